// JPEG files, 8 and 12 bits, from memory.
#include <cstddef>
#include <cstdint>

#include "kxf_fuzzSupport.h"
#include "readers/JpegImageReader.h"
#include "support/kx_ioMemoryStream.h"

using namespace Kestrimond;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  KXIODynamicMemStream stream;
  // Input the stream cannot hold ends the run normally. The stream is declared before the reader
  // is made, so it outlives the reader's release.
  if (!kxf::fillStream(stream, data, size))
    return 0;
  kxf::openAndRead<JpegImageReader>([&](JpegImageReader& r) { return r.initialize(&stream, false); });
  return 0;
}
