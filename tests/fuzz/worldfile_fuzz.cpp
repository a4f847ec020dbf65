// World files: six numbers from a stream.
#include <cstddef>
#include <cstdint>

#include "image/kxi_geoCoord.h"
#include "support/kx_ioMemoryStream.h"

using namespace Kestrimond;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > KXIODynamicMemStream::MaxLength)
    return 0;
  KXIODynamicMemStream in;
  if (in.initialize(uint32_t(size > 0 ? size : 1), 2.0f) != KX_STS_Success || in.open() != KX_STS_Success)
    return 0;
  in.write(data, uint32_t(size));
  in.seek(0, KX_IO_SEEK_START);
  KXIGeoCoord coord;
  coord.readWorldFile(in);
  return 0;
}
