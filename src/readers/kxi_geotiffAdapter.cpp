/*
 * Builds libgeotiff key handles from a method table that starts with the library's defaults, then
 * has its get, set and type entries replaced by the caller's.
 */
#include "readers/kxi_geotiffAdapter.h"

#include <geo_tiffp.h>

namespace Kestrimond {

GTIF* kxiNewGTIF(void* handle, const KXIGeoTIFFTagMethods& methods) {
  TIFFMethod table;
  _GTIFSetDefaultTIFF(&table);
  table.get = methods.get;
  table.set = methods.set;
  table.type = methods.type;
  // libgeotiff copies the table into the handle.
  return GTIFNewWithMethods(static_cast<TIFF*>(handle), &table);
}

void* kxiGTIFAlloc(size_t bytes) { return _GTIFcalloc(static_cast<gsize_t>(bytes)); }

}  // namespace Kestrimond
