// JPEG files, 8 and 12 bits, from memory.
#include <cstddef>
#include <cstdint>

#include "kxf_fuzzSupport.h"
#include "readers/JpegImageReader.h"
#include "support/kx_ioMemoryStream.h"

using namespace Kestrimond;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > KXIODynamicMemStream::MaxLength)
    return 0;
  KXIODynamicMemStream stream;
  if (stream.initialize(uint32_t(size > 0 ? size : 1), 2.0f) != KX_STS_Success || stream.open() != KX_STS_Success)
    return 0;
  stream.write(data, uint32_t(size));
  stream.seek(0, KX_IO_SEEK_START);
  JpegImageReader* reader = JpegImageReader::create();
  if (reader == nullptr)
    return 0;
  if (reader->initialize(&stream, false) == KX_STS_Success)
    kxf::readScenes(*reader);
  reader->release();
  return 0;
}
