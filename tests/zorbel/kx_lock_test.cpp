// Image locks of ZG3/ZG4 planes: key ids by lock kind, stored key-id widths, and the
// lock-write-read-unlock cycle of planes through the security packet.
#include "zorbel/kx_lock.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "support/kxt_zg2Lock.h"
#include "support/kxt_zg3Bytes.h"
#include "zg3/zg3_imageInfo.h"
#include "zg3/zg3_planeKey.h"
#include "zg3/zg3_status.h"
#include "zorbel/zg3_securityPacket.h"

using namespace Kestrimond;

namespace {

ZG3PlaneDesc planeOf(uint8_t subband, uint32_t subblock = 0) { return ZG3PlaneDesc(subband, subblock, 0, 3); }

// A plane record over a caller-owned buffer.
struct Plane {
  std::vector<uint8_t> bytes;
  ZG3PlaneData data;
  explicit Plane(size_t n, uint32_t keyId = 0) : bytes(n) {
    for (size_t i = 0; i < n; ++i) bytes[i] = uint8_t(i * 7 + 1);
    data.data = bytes.data();
    data.length = uint32_t(n);
    data.keyId = keyId;
  }
  ~Plane() { data.data = nullptr; }
  std::vector<uint8_t> plain() const {
    std::vector<uint8_t> p(bytes.size());
    for (size_t i = 0; i < p.size(); ++i) p[i] = uint8_t(i * 7 + 1);
    return p;
  }
};

// The body of a packet holding `lock`, locked with the password (lock type 1).
std::vector<uint8_t> lockedBody(KXLock* lock, const char* password) {
  kxt::CountingPasswordDelegate locker(password);
  locker.registerProvider();
  lock->setKeyProviderType(KeyProvider::LOCK_TYPE_PASSWORD);
  ZG3SecurityPacket packet(ZG3PacketType(5, 0, 0, 0, 0, 0));
  EXPECT_TRUE(packet.setLock(lock, false));
  auto out = kxt::emptyMemStream();
  KXIOStreamWriter<true> writer(*out);
  EXPECT_EQ(0u, packet.write(writer));
  return kxt::streamBytes(*out);
}

KX_STATUS readPacket(ZG3SecurityPacket& packet, const std::vector<uint8_t>& body) {
  auto stream = kxt::memStream(body);
  KXIOStreamReader<true> reader(*stream);
  return packet.read(reader, int64_t(body.size()));
}

}  // namespace

TEST(KXLock, KeyIdsOfTheLockKinds) {
  KXLockImage image;
  KXLockScale scale(2, 3);
  struct Case {
    uint8_t subband;
    int32_t key;
  } cases[] = {{9, 0}, {10, 0}, {5, 2}, {6, 1}, {2, 2}, {1, -1}, {0, -1}, {13, 0}, {14, -1}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.key, scale.getKeyID(planeOf(c.subband))) << int(c.subband);
    EXPECT_EQ(0, image.getKeyID(planeOf(c.subband))) << int(c.subband);
  }
  EXPECT_EQ(3u, scale.getNumKeys());
  EXPECT_EQ("this image", image.getKeyName(0));
  EXPECT_EQ("scale 2", scale.getKeyName(2));
  EXPECT_EQ(1, image.getType());
  EXPECT_EQ(2, scale.getType());
  EXPECT_FALSE(scale.storeKeyIDWithPlane());
  KXLockScene scene;
  EXPECT_TRUE(scene.storeKeyIDWithPlane());
  EXPECT_EQ(3, scene.getType());
}

TEST(KXLock, StoredKeyIdWidths) {
  ZG3ImageInfo info;
  KXLockScene::Rect rect;
  KXLockScene few(253, 0, rect, info), many(255, 0, rect, info);
  EXPECT_EQ(1, few.getNumKeyIdBytes());
  EXPECT_EQ(-1, few.decompressKeyId(255));
  EXPECT_EQ(254, few.decompressKeyId(254));
  EXPECT_EQ(2, many.getNumKeyIdBytes());
  EXPECT_EQ(255, many.decompressKeyId(255));
  EXPECT_EQ(-1, many.decompressKeyId(65535));
  EXPECT_EQ(-1, few.decompressKeyId(few.compressKeyId(-1)));
}

TEST(KXLock, RegistryMakesTheThreeKinds) {
  for (int kind = 0; kind <= 4; ++kind) {
    std::unique_ptr<KXLock> lock(KXLockRegistry::create(kind));
    if (kind >= 1 && kind <= 3) {
      ASSERT_NE(nullptr, lock) << kind;
      EXPECT_EQ(kind, lock->getType());
    } else {
      EXPECT_EQ(nullptr, lock) << kind;
    }
  }
}

TEST(KXLock, LockedPlanesOpenOnlyWithThePassword) {
  KXLockScale scaleLock(1, 3);  // keys 0 and 1
  const std::vector<uint8_t> body = lockedBody(&scaleLock, "secret");
  ASSERT_EQ(3u + 2u + 2u * 26u, body.size());
  EXPECT_EQ(2, body[2]);

  // Planes of key 0 (subband 9), key 1 (subband 6) and a plain one (subband 0).
  Plane k0(40), k1(33), plain(12);
  EXPECT_EQ(0u, KXLock::MyLock(&scaleLock, planeOf(9), k0.data));
  EXPECT_EQ(0u, KXLock::MyLock(&scaleLock, planeOf(6), k1.data));
  EXPECT_EQ(0u, KXLock::MyLock(&scaleLock, planeOf(0), plain.data));
  EXPECT_NE(k0.plain(), k0.bytes);
  EXPECT_NE(k1.plain(), k1.bytes);
  EXPECT_EQ(plain.plain(), plain.bytes);
  const std::vector<uint8_t> locked0 = k0.bytes;

  {  // no provider: refused, data unchanged; a plain plane passes even so
    ZG3SecurityPacket packet(ZG3PacketType(5, 0, 0, 0, 0, 0));
    ASSERT_EQ(0u, readPacket(packet, body));
    EXPECT_EQ(KX_STS_ZorbelSecurityError, KXLock::MyUnlock(packet.getLock(), planeOf(9), k0.data));
    EXPECT_EQ(locked0, k0.bytes);
    EXPECT_EQ(0u, KXLock::MyUnlock(packet.getLock(), planeOf(0), plain.data));
    EXPECT_EQ(plain.plain(), plain.bytes);
  }
  {  // wrong password: one request and one report per attempt, nothing remembered
    kxt::CountingPasswordDelegate wrong("guess");
    wrong.registerProvider();
    ZG3SecurityPacket packet(ZG3PacketType(5, 0, 0, 0, 0, 0));
    ASSERT_EQ(0u, readPacket(packet, body));
    EXPECT_EQ(KX_STS_ZorbelSecurityError, KXLock::MyUnlock(packet.getLock(), planeOf(9), k0.data));
    EXPECT_EQ(1, wrong.requests);
    EXPECT_EQ(1, wrong.incorrect);
    EXPECT_EQ(locked0, k0.bytes);
    EXPECT_EQ(KX_STS_ZorbelSecurityError, KXLock::MyUnlock(packet.getLock(), planeOf(10), k0.data));
    EXPECT_EQ(2, wrong.requests);
    EXPECT_EQ(2, wrong.incorrect);
  }
  {  // empty password: refused and never asked again for that key
    kxt::CountingPasswordDelegate empty("");
    empty.registerProvider();
    ZG3SecurityPacket packet(ZG3PacketType(5, 0, 0, 0, 0, 0));
    ASSERT_EQ(0u, readPacket(packet, body));
    EXPECT_EQ(KX_STS_ZorbelSecurityError, KXLock::MyUnlock(packet.getLock(), planeOf(9), k0.data));
    EXPECT_EQ(KX_STS_ZorbelSecurityError, KXLock::MyUnlock(packet.getLock(), planeOf(9), k0.data));
    EXPECT_EQ(1, empty.requests);
    EXPECT_EQ(0, empty.incorrect);
  }
  {  // right password: one request per key, planes come back plain
    kxt::CountingPasswordDelegate right("secret");
    right.registerProvider();
    ZG3SecurityPacket packet(ZG3PacketType(5, 0, 0, 0, 0, 0));
    ASSERT_EQ(0u, readPacket(packet, body));
    EXPECT_EQ(0u, KXLock::MyUnlock(packet.getLock(), planeOf(9), k0.data));
    EXPECT_EQ(0u, KXLock::MyUnlock(packet.getLock(), planeOf(6), k1.data));
    EXPECT_EQ(k0.plain(), k0.bytes);
    EXPECT_EQ(k1.plain(), k1.bytes);
    EXPECT_EQ(2, right.requests);
    EXPECT_EQ(0, right.incorrect);
    // Re-locked with the keys the packet obtained, and written back byte for byte.
    ASSERT_EQ(0u, KXLock::MyLock(packet.getLock(), planeOf(9), k0.data));
    EXPECT_EQ(locked0, k0.bytes);
    auto out = kxt::emptyMemStream();
    KXIOStreamWriter<true> writer(*out);
    ASSERT_EQ(0u, packet.write(writer));
    EXPECT_EQ(body, kxt::streamBytes(*out));
  }
}

TEST(KXLock, SceneLockKeepsKeyIdsWithThePlanes) {
  ZG3ImageInfo info;
  info.width = 64;
  info.height = 64;
  info.numLevels = 2;
  info.subblockSize = 8;
  ASSERT_EQ(0u, info.setup_subbands());
  KXLockScene::Rect rect;
  rect.x0 = rect.y0 = 0;
  rect.x1 = rect.y1 = 7;
  KXLockScene scene(0, 2, rect, info);
  ASSERT_TRUE(scene.hasLocator());
  // Subband 8 (finest, high in both directions, 32 x 32): only the first subblock
  // column and row meet the top-left 8 x 8 pixels.
  EXPECT_EQ(0, scene.getKeyID(planeOf(8, 0)));
  EXPECT_EQ(-1, scene.getKeyID(planeOf(8, 1)));
  EXPECT_EQ(-1, scene.getKeyID(planeOf(8, 5)));

  const std::vector<uint8_t> body = lockedBody(&scene, "pw");
  ASSERT_EQ(3u + 18u + 26u, body.size());
  Plane in(20), out(20);
  ASSERT_EQ(0u, KXLock::MyLock(&scene, planeOf(8, 0), in.data));
  ASSERT_EQ(0u, KXLock::MyLock(&scene, planeOf(8, 1), out.data));
  EXPECT_EQ(0u, in.data.keyId);
  EXPECT_EQ(255u, out.data.keyId & 0xFF);
  EXPECT_NE(in.plain(), in.bytes);
  EXPECT_EQ(out.plain(), out.bytes);

  kxt::CountingPasswordDelegate right("pw");
  right.registerProvider();
  ZG3SecurityPacket packet(ZG3PacketType(5, 0, 0, 0, 0, 0));
  ASSERT_EQ(0u, readPacket(packet, body));
  KXLock* read = packet.getLock();
  ASSERT_NE(nullptr, read);
  // The packet's lock has no locator: the stored key id decides, for unlocking and
  // for enciphering the plane again.
  const std::vector<uint8_t> locked = in.bytes;
  ASSERT_EQ(0u, KXLock::MyUnlock(read, planeOf(8, 0), in.data));
  EXPECT_EQ(in.plain(), in.bytes);
  ASSERT_EQ(0u, KXLock::MyLock(read, planeOf(8, 0), in.data));
  EXPECT_EQ(locked, in.bytes);
  EXPECT_EQ(0u, in.data.keyId);
  out.data.keyId = 255;
  ASSERT_EQ(0u, KXLock::MyLock(read, planeOf(8, 1), out.data));
  EXPECT_EQ(out.plain(), out.bytes);
  // A stored key id that names no key of the lock is refused.
  Plane bad(8, 7);
  EXPECT_EQ(KX_STS_ZorbelSecurityError, KXLock::MyUnlock(read, planeOf(8, 0), bad.data));
  EXPECT_EQ(bad.plain(), bad.bytes);
}

TEST(KXLock, LockingNeedsAUsableUserKey) {
  KXLockImage lock;
  lock.setKeyProviderType(KeyProvider::LOCK_TYPE_PASSWORD);
  EXPECT_FALSE(lock.init(KeyProvider::LOCK_DIR_LOCK));  // no provider
  kxt::CountingPasswordDelegate empty("");
  empty.registerProvider();
  ZG3SecurityPacket packet(ZG3PacketType(5, 0, 0, 0, 0, 0));
  EXPECT_FALSE(packet.setLock(&lock, false));
  EXPECT_EQ(nullptr, packet.getLock());
  EXPECT_FALSE(lock.init(7));
  // Without kept bytes or a lock a packet has nothing to write.
  auto out = kxt::emptyMemStream();
  KXIOStreamWriter<true> writer(*out);
  EXPECT_EQ(KX_STS_ZorbelWriteError, packet.write(writer));
}
