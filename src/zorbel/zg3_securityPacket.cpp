// Security packet body: kept whole, with its cipher, digest and lock-kind bytes.
#include "zorbel/zg3_securityPacket.h"

#include <new>
#include <vector>

#include "support/kx_ioMemoryStream.h"
#include "support/kx_ioStreamUtils.h"
#include "zg3/zg3_fieldIO.h"
#include "zg3/zg3_status.h"

namespace Kestrimond {

// A lock that is not owned is left for its owner to delete.
ZG3SecurityPacket::~ZG3SecurityPacket() {
  if (ownsLock) delete lock;
}

bool ZG3SecurityPacket::setLock(KXLock* newLock, bool owned) {
  // On failure nothing in the packet has changed and the caller still owns newLock.
  if (!newLock || !newLock->init(KeyProvider::LOCK_DIR_LOCK)) return false;
  // Passing the lock already held must not delete it; only the ownership flag is then updated.
  if (lock != newLock && ownsLock) delete lock;
  lock = newLock;
  ownsLock = owned;
  return true;
}

DBObject* ZG3SecurityPacket::createCopy() const {
  try {
    std::unique_ptr<ZG3SecurityPacket> copy(new ZG3SecurityPacket(getPacketType()));
    copy->cipher = cipher;
    copy->sha = sha;
    if (rawData) {
      const int64_t length = KXIOStreamUtils::getEndPos(*rawData);
      if (length < 0 || rawData->seek(0, KX_IO_SEEK_START) != KX_STS_Success) return nullptr;
      // The copy is rebuilt by parsing the kept bytes, which gives it a lock and a stream of its
      // own. The source stream is rewound afterwards whether or not that worked.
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
  // A negative length means everything left in the stream.
  if (length < 0) length = remaining;
  // The body is copied into memory: its length must be there before it is allocated.
  if (length > remaining) return KX_STS_ZorbelReadError;

  std::unique_ptr<KXIOStreamInf> kept(KXIOStreamUtils::openTempStream());
  if (!kept) return KX_STS_ZorbelOutOfMemory;
  KX_STATUS status = KXIOStreamUtils::copyStream(*kept, stream, uint64_t(length));
  if (status != KX_STS_Success) return status;
  if (kept->tell() != length) return KX_STS_ZorbelReadError;
  // The source goes back to the start of the body, so the caller has to step over the packet
  // itself.
  if (kept->seek(0, KX_IO_SEEK_START) != KX_STS_Success || stream.seek(position, KX_IO_SEEK_START) != KX_STS_Success)
    return KX_STS_ZorbelReadError;
  // Stored before the fields are parsed, so write can still output the bytes of a body whose
  // fields were refused.
  rawData = std::move(kept);

  // The fields are read from the kept body, so no record can reach past the packet.
  KXIOStreamReader<true> body(*rawData);
  KX_STATUS result = readFields(body);
  // A failed rewind is reported only if parsing succeeded, so the first error wins.
  if (rawData->seek(0, KX_IO_SEEK_START) != KX_STS_Success && result == KX_STS_Success) result = KX_STS_ZorbelReadError;
  return result;
}

KX_STATUS ZG3SecurityPacket::readFields(KXIOStreamReader<true>& body) {
  uint8_t kind = 0;
  if (!zg3Read(body, cipher) || !zg3Read(body, sha) || !zg3Read(body, kind)) return KX_STS_ZorbelReadError;
  // made keeps the lock until setLock has accepted it, and release then leaves the packet as the
  // one owner. If loading fails after that, the packet still holds the lock and its destructor
  // frees it.
  std::unique_ptr<KXLock> made(KXLockRegistry::create(kind));
  if (!made) return KX_STS_ZorbelFormatError;
  if (!setLock(made.get(), true)) return KX_STS_ZorbelFormatError;
  KXLock* held = made.release();
  if (!held->loadFrom(body, getVersionMajor() == 0) || !held->init(KeyProvider::LOCK_DIR_UNLOCK))
    return KX_STS_ZorbelFormatError;
  return KX_STS_Success;
}

KX_STATUS ZG3SecurityPacket::write(KXIOStreamWriter<true>& writer) {
  // Kept bytes win over the fields, so a packet that was read comes out byte for byte, and later
  // changes to cipher, sha or lock do not show.
  if (rawData) {
    // From the start every time, so that a packet can be written more than once.
    if (rawData->seek(0, KX_IO_SEEK_START) != KX_STS_Success) return KX_STS_ZorbelWriteError;
    return KXIOStreamUtils::copyStream(writer.getStream(), *rawData) == KX_STS_Success ? KX_STS_Success
                                                                                      : KX_STS_ZorbelWriteError;
  }
  // Neither kept bytes nor a lock: there is no body to write.
  if (!lock) return KX_STS_ZorbelWriteError;
  // The order must match readFields: cipher, digest, lock kind, lock data.
  if (!writer.writeUint8(cipher) || !writer.writeUint8(sha) || !writer.writeUint8(uint8_t(lock->getType())) ||
      !lock->saveTo(writer))
    return KX_STS_ZorbelWriteError;
  return KX_STS_Success;
}

bool ZG3SecurityPacket::operator==(const ZG3Packet& other) const {
  // The type test makes the cast below valid. Lock and kept bytes are not compared, so packets
  // with different lock data can be equal.
  if (other.getPacketTypeEnum() != ZG3_PACKET_SECURITY) return false;
  const auto& o = static_cast<const ZG3SecurityPacket&>(other);
  return cipher == o.cipher && sha == o.sha;
}

}  // namespace Kestrimond
