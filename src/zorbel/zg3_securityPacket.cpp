// Security packet body: kept whole, with its cipher, digest and lock-kind bytes.
#include "zorbel/zg3_securityPacket.h"

#include <new>
#include <vector>

#include "support/kx_ioMemoryStream.h"
#include "support/kx_ioStreamUtils.h"
#include "zg3/zg3_fieldIO.h"
#include "zg3/zg3_status.h"

namespace Kestrimond {

namespace {

// Lock kinds of the format: image, scale and scene locks.
bool isKnownLockKind(uint8_t kind) { return kind >= 1 && kind <= 3; }

}  // namespace

ZG3SecurityPacket::~ZG3SecurityPacket() {
  if (ownsLock) delete lock;
}

DBObject* ZG3SecurityPacket::createCopy() const {
  try {
    std::unique_ptr<ZG3SecurityPacket> copy(new ZG3SecurityPacket(getPacketType()));
    copy->cipher = cipher;
    copy->sha = sha;
    if (rawData) {
      const int64_t length = KXIOStreamUtils::getEndPos(*rawData);
      if (length < 0 || rawData->seek(0, KX_IO_SEEK_START) != KX_STS_Success) return nullptr;
      KXIOStreamReader<true> reader(*rawData);
      const KX_STATUS status = copy->read(reader, length);
      rawData->seek(0, KX_IO_SEEK_START);
      if (status != KX_STS_Success) return nullptr;
    }
    return copy.release();
  } catch (...) {
    return nullptr;
  }
}

KX_STATUS ZG3SecurityPacket::read(KXIOStreamReader<true>& reader, int64_t length) {
  KXIOStreamInf& stream = reader.getStream();
  const int64_t position = stream.tell();
  if (position < 0) return KX_STS_ZorbelReadError;
  const int64_t remaining = zg3RemainingBytes(stream);
  if (remaining < 0) return KX_STS_ZorbelReadError;
  if (length < 0) length = remaining;
  // The body is copied into memory: its length must be there before it is allocated.
  if (length > remaining) return KX_STS_ZorbelReadError;

  std::unique_ptr<KXIOStreamInf> kept(KXIOStreamUtils::openTempStream());
  if (!kept) return KX_STS_ZorbelOutOfMemory;
  KX_STATUS status = KXIOStreamUtils::copyStream(*kept, stream, uint64_t(length));
  if (status != KX_STS_Success) return status;
  if (kept->tell() != length) return KX_STS_ZorbelReadError;
  if (kept->seek(0, KX_IO_SEEK_START) != KX_STS_Success || stream.seek(position, KX_IO_SEEK_START) != KX_STS_Success)
    return KX_STS_ZorbelReadError;
  rawData = std::move(kept);

  if (!zg3Read(reader, cipher) || !zg3Read(reader, sha) || !zg3Read(reader, lockKind))
    return KX_STS_ZorbelReadError;
  if (!isKnownLockKind(lockKind)) return KX_STS_ZorbelFormatError;
  // The lock's own record stays in the kept body; without a lock object every
  // protected plane is refused with 2011 when it is unlocked.
  return KX_STS_Success;
}

KX_STATUS ZG3SecurityPacket::write(KXIOStreamWriter<true>& writer) {
  if (!rawData) return KX_STS_ZorbelWriteError;
  // From the start every time, so that a packet can be written more than once.
  if (rawData->seek(0, KX_IO_SEEK_START) != KX_STS_Success) return KX_STS_ZorbelWriteError;
  return KXIOStreamUtils::copyStream(writer.getStream(), *rawData) == KX_STS_Success ? KX_STS_Success
                                                                                    : KX_STS_ZorbelWriteError;
}

bool ZG3SecurityPacket::operator==(const ZG3Packet& other) const {
  if (other.getPacketTypeEnum() != ZG3_PACKET_SECURITY) return false;
  const auto& o = static_cast<const ZG3SecurityPacket&>(other);
  return cipher == o.cipher && sha == o.sha;
}

}  // namespace Kestrimond
