// TIFF and GeoTIFF files through the readers over libtiff.
#include <cstddef>
#include <cstdint>

#include "kxf_fuzzSupport.h"
#include "readers/TIFFXImageReader.h"
#include "support/kx_fileSpec.h"

using namespace Kestrimond;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = kxf::writeScratch("image.tif", data, size);
  TIFFImageReader* tiff = TIFFImageReader::create();
  if (tiff != nullptr) {
    if (tiff->initialize(KXFileSpec(path.c_str()), false) == KX_STS_Success)
      kxf::readScenes(*tiff);
    tiff->release();
  }
  GeoTIFFImageReader* geo = GeoTIFFImageReader::create();
  if (geo != nullptr) {
    if (geo->initialize(KXFileSpec(path.c_str())) == KX_STS_Success)
      kxf::readScenes(*geo);
    geo->release();
  }
  return 0;
}
