// libgeotiff's key-handle construction over caller-supplied tag methods. Kept apart
// because libgeotiff's protected header brings its own copies of GDAL's CPL
// declarations, which clash with GDAL's: this is the only file that includes it.
#pragma once

#include <cstddef>
#include <cstdint>

#include <geotiff.h>
#include <tiffio.h>

namespace Kestrimond {

struct KXIGeoTIFFTagMethods {
  int (*get)(TIFF* handle, uint16_t tag, int* count, void* values);
  int (*set)(TIFF* handle, uint16_t tag, int count, void* values);
  tagtype_t (*type)(TIFF* handle, uint16_t tag);
};

// A key handle reading and writing its tags through the methods; null when libgeotiff
// refuses the key directory or memory runs out.
GTIF* kxiNewGTIF(void* handle, const KXIGeoTIFFTagMethods& methods);
// Memory that libgeotiff frees itself (values handed out by a get method).
void* kxiGTIFAlloc(size_t bytes);

}  // namespace Kestrimond
