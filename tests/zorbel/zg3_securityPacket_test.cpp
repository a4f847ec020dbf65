// The security packet keeps its body whole; planes of an image without a usable lock
// are refused.
#include <gtest/gtest.h>

#include "support/kxt_zg3Bytes.h"
#include "zg3/zg3_planeKey.h"
#include "zg3/zg3_status.h"
#include "zorbel/zg3_securityPacket.h"

using namespace Kestrimond;

namespace {

KX_STATUS readInto(ZG3SecurityPacket& packet, const kxt::ZG3Bytes& body, int64_t length) {
  auto stream = kxt::memStream(body.data);
  KXIOStreamReader<true> reader(*stream);
  return packet.read(reader, length);
}

}  // namespace

TEST(ZG3SecurityPacket, BodyIsKeptAndWrittenBackUnchanged) {
  kxt::ZG3Bytes body;
  body.u8(1).u8(1).u8(2).u8(3).u8(1);  // cipher, digest, scale lock, its parameters
  for (int i = 0; i < 26; ++i) body.u8(uint8_t(i));
  ZG3SecurityPacket packet(ZG3PacketType(5, 0, 0, 0, 0, 0));
  ASSERT_EQ(0u, readInto(packet, body, int64_t(body.size())));
  EXPECT_EQ(2, packet.getLockKind());
  EXPECT_EQ(nullptr, packet.getLock());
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
  std::vector<Case> cases = {
      {"unknown lock kind", kxt::ZG3Bytes().u8(1).u8(1).u8(9), 3, KX_STS_ZorbelFormatError},
      {"kind byte missing", kxt::ZG3Bytes().u8(1).u8(1), 2, KX_STS_ZorbelReadError},
      {"length beyond the stream", kxt::ZG3Bytes().u8(1).u8(1).u8(1), int64_t(1) << 62, KX_STS_ZorbelReadError},
  };
  for (Case& c : cases) {
    ZG3SecurityPacket packet(ZG3PacketType(5, 0, 0, 0, 0, 0));
    EXPECT_EQ(c.status, readInto(packet, c.body, c.length)) << c.name;
  }
}

TEST(KXLock, UnlockWithoutLockIsASecurityError) {
  ZG3PlaneDesc plane;
  ZG3PlaneData data;
  EXPECT_EQ(KX_STS_ZorbelSecurityError, KXLock::MyUnlock(nullptr, plane, data));
}
