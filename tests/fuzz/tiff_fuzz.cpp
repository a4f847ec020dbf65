// TIFF and GeoTIFF files through the readers over libtiff.
#include <cstddef>
#include <cstdint>

#include "kxf_fuzzSupport.h"
#include "readers/TIFFXImageReader.h"
#include "support/kx_fileSpec.h"

using namespace Kestrimond;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = kxf::writeScratch("image.tif", data, size);
  const KXFileSpec spec(path.c_str());
  // Both readers get the same file, as a GeoTIFF is also a plain TIFF. The lambdas hide from
  // openAndRead that the two initialize calls take different arguments.
  kxf::openAndRead<TIFFImageReader>([&](TIFFImageReader& r) { return r.initialize(spec, false); });
  kxf::openAndRead<GeoTIFFImageReader>([&](GeoTIFFImageReader& r) { return r.initialize(spec); });
  return 0;
}
