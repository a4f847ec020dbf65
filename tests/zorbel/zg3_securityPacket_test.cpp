// The security packet keeps its body whole; planes of an image without a usable lock
// are refused.
#include <gtest/gtest.h>

#include <cstring>

#include "support/kxt_zg3Bytes.h"
#include "zorbel/Encryption.h"
#include "zg3/zg3_planeKey.h"
#include "zg3/zg3_status.h"
#include "zorbel/zg3_securityPacket.h"

using namespace Kestrimond;

namespace {

// The length is passed apart from the stream's real size so that tests can make them disagree.
// Stream and reader are gone on return, so the packet must hold whatever it needs later.
KX_STATUS readInto(ZG3SecurityPacket& packet, const kxt::ZG3Bytes& body, int64_t length) {
  auto stream = kxt::memStream(body.data);
  KXIOStreamReader<true> reader(*stream);
  return packet.read(reader, length);
}

}  // namespace

TEST(ZG3SecurityPacket, BodyIsKeptAndWrittenBackUnchanged) {
  kxt::ZG3Bytes body;
  body.u8(1).u8(1).u8(1);  // cipher, digest, image lock
  body.u16(20).u16(0).u8(1);  // one key record: length, reserved, provider type
  for (int i = 0; i < 20; ++i) body.u8(uint8_t(i));
  body.u8(0);
  ZG3SecurityPacket packet(ZG3PacketType(5, 0, 0, 0, 0, 0));
  ASSERT_EQ(0u, readInto(packet, body, int64_t(body.size())));
  ASSERT_NE(nullptr, packet.getLock());
  EXPECT_EQ(1, packet.getLock()->getType());
  // In major version 0, this record of provider type 1 does not yield a content key by being read.
  EXPECT_FALSE(packet.getLock()->getKey(0).haveContentKey());
  // The second pass shows that write() does not use up the kept body.
  for (int pass = 0; pass < 2; ++pass) {
    auto out = kxt::emptyMemStream();
    KXIOStreamWriter<true> writer(*out);
    ASSERT_EQ(0u, packet.write(writer));
    EXPECT_EQ(body.data, kxt::streamBytes(*out)) << pass;
  }
  std::unique_ptr<DBObject> copy(packet.createCopy());
  ASSERT_NE(nullptr, copy);
  EXPECT_TRUE(packet == static_cast<const ZG3Packet&>(*copy));
}

TEST(ZG3SecurityPacket, ReadFailures) {
  struct Case {
    const char* name;
    kxt::ZG3Bytes body;
    int64_t length;
    KX_STATUS status;
  };
  // A record that states 20 bytes but has 4 is a format error, while a missing kind byte is a read
  // error. Length 8 covers the 3 lead bytes and the 5-byte record head, so the 21 bytes behind it
  // are out of bounds. A length of 1 << 62 must fail as a status, not as an attempt to hold that
  // much.
  std::vector<Case> cases = {
      {"unknown lock kind", kxt::ZG3Bytes().u8(1).u8(1).u8(4), 3, KX_STS_ZorbelFormatError},
      {"key record cut short", kxt::ZG3Bytes().u8(1).u8(1).u8(1).u16(20).u16(0).u8(1).u32(0), 12,
       KX_STS_ZorbelFormatError},
      {"scale parameters missing", kxt::ZG3Bytes().u8(1).u8(1).u8(2).u8(0), 4, KX_STS_ZorbelFormatError},
      // Key records beyond the stated body are not read, even when the stream has them.
      {"records past the body", kxt::ZG3Bytes().u8(1).u8(1).u8(1).u16(20).u16(0).u8(1).bytes(std::vector<uint8_t>(21)),
       8, KX_STS_ZorbelFormatError},
      {"kind byte missing", kxt::ZG3Bytes().u8(1).u8(1), 2, KX_STS_ZorbelReadError},
      {"length beyond the stream", kxt::ZG3Bytes().u8(1).u8(1).u8(1), int64_t(1) << 62, KX_STS_ZorbelReadError},
  };
  for (Case& c : cases) {
    ZG3SecurityPacket packet(ZG3PacketType(5, 0, 0, 0, 0, 0));
    EXPECT_EQ(c.status, readInto(packet, c.body, c.length)) << c.name;
  }
}

TEST(ZG3SecurityPacket, ClearContentKeyOpensWithoutAProvider) {
  // Major version 1: the key record of provider type 5 holds its content key.
  const uint8_t content[4] = {11, 22, 33, 44};
  kxt::ZG3Bytes body;
  // The record has no reserved field here: length 4, provider type 5, then the key at once.
  body.u8(1).u8(1).u8(1).u16(4).u8(5).u8(content[0]).u8(content[1]).u8(content[2]).u8(content[3]);
  ZG3SecurityPacket packet(ZG3PacketType(5, 0, 0, 0, 1, 0));
  ASSERT_EQ(0u, readInto(packet, body, int64_t(body.size())));
  uint8_t plane[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  uint8_t expected[16];
  std::memcpy(expected, plane, 16);
  Encryption cipher;
  cipher.setKey(content, 4);
  // Encrypts in place with the same 4 key bytes as the packet, so the unlock must restore the copy
  // in expected.
  cipher.encrypt(plane, 16);
  ZG3PlaneData data;
  data.data = plane;
  data.length = 16;
  EXPECT_EQ(0u, KXLock::MyUnlock(packet.getLock(), ZG3PlaneDesc(3, 0, 0, 0), data));
  // plane is a stack array; take it back before data is destroyed, so that data never ends its
  // life holding memory it does not own.
  data.data = nullptr;
  EXPECT_EQ(0, std::memcmp(plane, expected, 16));
}

TEST(KXLock, UnlockWithoutLockIsASecurityError) {
  ZG3PlaneDesc plane;
  ZG3PlaneData data;
  // The lock is an argument of a static function, so a null one can be answered with a status, and
  // the plane is refused instead of being passed on as unencrypted.
  EXPECT_EQ(KX_STS_ZorbelSecurityError, KXLock::MyUnlock(nullptr, plane, data));
}
