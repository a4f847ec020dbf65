// DOQ files, keyword or fixed header, opened clipped to the quadrangle and whole.
#include <cstddef>
#include <cstdint>

#include "kxf_fuzzSupport.h"
#include "readers/DOQImageReader.h"
#include "support/kx_fileSpec.h"

using namespace Kestrimond;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = kxf::writeScratch("image.doq", data, size);
  for (bool clip : {false, true})
    kxf::openAndRead<DOQImageReader>(
        [&](DOQImageReader& r) { return r.initialize(KXFileSpec(path.c_str()), clip, false); });
  return 0;
}
