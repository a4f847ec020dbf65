// DOQ files, keyword or fixed header, opened clipped to the quadrangle and whole.
#include <cstddef>
#include <cstdint>

#include "kxf_fuzzSupport.h"
#include "readers/DOQImageReader.h"
#include "support/kx_fileSpec.h"

using namespace Kestrimond;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = kxf::writeScratch("image.doq", data, size);
  for (bool clip : {false, true}) {
    DOQImageReader* reader = DOQImageReader::create();
    if (reader == nullptr)
      return 0;
    if (reader->initialize(KXFileSpec(path.c_str()), clip, false) == KX_STS_Success)
      kxf::readScenes(*reader);
    reader->release();
  }
  return 0;
}
