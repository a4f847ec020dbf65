// The ZG3 packet database alone: every packet header and body loaded, then the whole
// database written again.
#include <cstddef>
#include <cstdint>

#include "kxf_fuzzSupport.h"
#include "support/kx_ioMemoryStream.h"
#include "support/kx_ioStreamReader.h"
#include "zg3/zg3_packetDB.h"

using namespace Kestrimond;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  KXIODynamicMemStream in;
  if (!kxf::fillStream(in, data, size))
    return 0;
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
