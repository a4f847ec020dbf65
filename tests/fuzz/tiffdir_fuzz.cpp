// The own TIFF directory reader: the first directory, its GeoTIFF keys, their records
// and their WKT through libgeotiff, and the directory written again.
#include <cstddef>
#include <cstdint>

#include "kxf_fuzzSupport.h"
#include "readers/kxi_geoTIFFMetadata.h"
#include "readers/kxi_tiffMetadata.h"
#include "support/kx_ioMemoryStream.h"
#include "support/kxi_metadataDatabase.h"

using namespace Kestrimond;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  KXIODynamicMemStream in;
  if (!kxf::fillStream(in, data, size))
    return 0;
  IFD ifd;
  if (ifd.readFirstIFD(in) != KX_STS_Success)
    return 0;
  GeoTIFFDirectory keys;
  keys.load(ifd);
  KXIMetadataDatabase db;
  KXIGeoTIFFMetadata::loadMetadata(ifd, db);
  char* wkt = nullptr;
  KXIGeoTIFFMetadata::getWKT(ifd, wkt);
  delete[] wkt;
  KXIODynamicMemStream out;
  if (out.initialize(1024, 2.0f) == KX_STS_Success && out.open() == KX_STS_Success)
    ifd.writeFirstIFD(out, size > 0 && (data[0] & 1), size > 1 && (data[1] & 1));
  return 0;
}
