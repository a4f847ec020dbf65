// The ZG3 packet database alone: every packet header and body loaded, then the whole
// database written again.
#include <cstddef>
#include <cstdint>

#include "support/kx_ioMemoryStream.h"
#include "support/kx_ioStreamReader.h"
#include "zg3/zg3_packetDB.h"

using namespace Kestrimond;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > KXIODynamicMemStream::MaxLength)
    return 0;
  KXIODynamicMemStream in;
  if (in.initialize(uint32_t(size > 0 ? size : 1), 2.0f) != KX_STS_Success || in.open() != KX_STS_Success)
    return 0;
  in.write(data, uint32_t(size));
  in.seek(0, KX_IO_SEEK_START);
  KXIOStreamReader<true> reader(in);
  ZG3PacketDB db;
  if (db.initialize() != KX_STS_Success || db.loadImage(reader) != KX_STS_Success)
    return 0;
  if (db.loadAllObjects() != KX_STS_Success)
    return 0;
  KXIODynamicMemStream out;
  if (out.initialize(1024, 2.0f) != KX_STS_Success || out.open() != KX_STS_Success)
    return 0;
  KXIOStreamWriter<true> writer(out);
  db.write(writer);
  return 0;
}
