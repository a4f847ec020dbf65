// The security packet (type id 5) of a ZG3/ZG4 file: cipher, digest and lock-kind bytes
// followed by the lock's parameters and key records. The whole body is kept so that a
// rewrite reproduces it byte for byte.
#pragma once

#include <cstdint>
#include <memory>

#include "zg3/zg3_packetDB.h"
#include "zorbel/kx_lock.h"

namespace Kestrimond {

class ZG3SecurityPacket : public ZG3Packet {
public:
  explicit ZG3SecurityPacket(const ZG3PacketType& type) : ZG3Packet(type) {}
  ~ZG3SecurityPacket() override;

  static uint32_t getDefaultSubType() { return 0; }
  static uint32_t getDefaultSubSubType() { return 0; }
  static uint8_t getDefaultMajorVersion() { return 0; }
  static uint8_t getDefaultMinorVersion() { return 0; }

  uint8_t getCipher() const { return cipher; }
  void setCipher(uint8_t value) { cipher = value; }
  uint8_t getSha() const { return sha; }
  void setSha(uint8_t value) { sha = value; }
  // The lock the packet holds, null when it holds none.
  KXLock* getLock() const { return lock; }
  // Readies the lock for locking and takes it (owned or not); false, and the lock is
  // not taken, when it cannot be readied. A lock held before is released.
  bool setLock(KXLock* newLock, bool owned);
  KXIOStreamInf* getRawDataStream() const { return rawData.get(); }
  // Takes ownership of the stream; the kept bytes go out unchanged on write.
  void setRawDataStream(KXIOStreamInf* stream) { rawData.reset(stream); }

  DBObject* createCopy() const override;
  KX_STATUS read(KXIOStreamReader<true>& reader, int64_t length) override;
  KX_STATUS write(KXIOStreamWriter<true>& writer) override;
  bool operator==(const ZG3Packet& other) const override;

private:
  KX_STATUS readFields(KXIOStreamReader<true>& body);

  KXLock* lock = nullptr;
  bool ownsLock = false;
  uint8_t cipher = 1;
  uint8_t sha = 1;
  std::unique_ptr<KXIOStreamInf> rawData;
};

}  // namespace Kestrimond
