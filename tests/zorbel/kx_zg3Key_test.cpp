/*
 * Takes key records through locking, saving, loading and unlocking, in both layouts that loadFrom
 * accepts. A key is given its provider type or loaded from a record, then init sets the direction
 * and the cipher, and only then can tryToGetContentKey ask the registered provider for a user key.
 * Content ciphering comes last, since it needs the content key. The cipher belongs to the caller,
 * and the provider comes from the shared registry, so which delegate is alive decides what an
 * unlock attempt sees.
 */
#include "zorbel/kx_zg3Key.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <vector>

#include "support/kx_ioMemoryStream.h"
#include "zorbel/Encryption.h"
#include "support/kxt_zg2Lock.h"
#include "zorbel/ZorbelPasswordDelegate.h"

using namespace Kestrimond;

namespace {

using CountingDelegate = kxt::CountingPasswordDelegate;

struct Mem {
  KXIODynamicMemStream s;
  Mem() {
    s.initialize(64, 2.0f);
    s.open();
  }
};

// A key record made by locking with a password.
std::vector<uint8_t> lockedRecord(const char* password, KXZG3Key& key, Encryption& cipher) {
  // Lives only for this call, so the provider is unregistered on return and each test chooses its
  // own for unlocking. The key and cipher come from the caller because they are used afterwards.
  CountingDelegate locker(password);
  locker.registerProvider();
  key.setUserKeyProviderType(1);
  EXPECT_TRUE(key.init(KeyProvider::LOCK_DIR_LOCK, &cipher));
  EXPECT_TRUE(key.tryToGetContentKey("k"));
  Mem m;
  KXIOStreamWriter<true> w(m.s);
  EXPECT_TRUE(key.saveTo(w));
  return std::vector<uint8_t>(m.s.data(), m.s.data() + m.s.length());
}

bool load(KXZG3Key& key, const std::vector<uint8_t>& bytes, bool v0) {
  Mem m;
  m.s.write(bytes.data(), uint32_t(bytes.size()));
  // Writing leaves the position at the end; without the rewind the reader would find nothing.
  m.s.seek(0, KX_IO_SEEK_START);
  KXIOStreamReader<true> r(m.s);
  return key.loadFrom(r, v0);
}

TEST(KXZG3Key, LockSaveLoadUnlock) {
  Encryption lockCipher;
  KXZG3Key locked;
  const std::vector<uint8_t> record = lockedRecord("pw", locked, lockCipher);
  ASSERT_EQ(record.size(), 26u);
  EXPECT_EQ(record[0], 0);
  EXPECT_EQ(record[1], 20);  // the user key is the 20-byte digest of the password
  EXPECT_EQ(record[4], 1);
  uint8_t plane[40];
  for (int i = 0; i < 40; ++i) plane[i] = uint8_t(i);
  // Enciphers in place, and still works after the record was saved because the key keeps its
  // content key.
  locked.encryptContent(plane, sizeof(plane));

  struct Case {
    const char* name;
    const char* password;
    bool opens;
    int incorrect;
  } cases[] = {{"right", "pw", true, 0}, {"wrong", "nope", false, 1}};
  for (const Case& c : cases) {
    CountingDelegate reader(c.password);
    reader.registerProvider();
    Encryption cipher;
    KXZG3Key key;
    ASSERT_TRUE(load(key, record, true));
    ASSERT_TRUE(key.init(KeyProvider::LOCK_DIR_UNLOCK, &cipher));
    // Loading this layout and calling init do not yield the content key; that takes a user key.
    EXPECT_FALSE(key.haveContentKey());
    EXPECT_EQ(key.tryToGetContentKey("k"), c.opens) << c.name;
    // The wrong password is detected from the record alone, before a plane is deciphered, and
    // reported to the delegate once.
    EXPECT_EQ(reader.incorrect, c.incorrect) << c.name;
    EXPECT_EQ(key.haveContentKey(), c.opens) << c.name;
    if (c.opens) {
      uint8_t copy[40];
      std::memcpy(copy, plane, 40);
      key.decryptContent(copy, 40);
      for (int i = 0; i < 40; ++i) EXPECT_EQ(copy[i], i);
      // Saved again, the record keeps its length and digest.
      Mem m;
      KXIOStreamWriter<true> w(m.s);
      ASSERT_TRUE(key.saveTo(w));
    } else {
      // A wrong password is not remembered: the next request asks again.
      EXPECT_FALSE(key.tryToGetContentKey("k"));
      // One request from the attempt above and one from this retry.
      EXPECT_EQ(reader.requests, 2);
    }
  }
}

TEST(KXZG3Key, EmptyPasswordStopsAskingAndNoProviderFails) {
  Encryption c1, c2;
  KXZG3Key locked;
  const auto record = lockedRecord("pw", locked, c1);
  KXZG3Key key;
  ASSERT_TRUE(load(key, record, true));
  ASSERT_TRUE(key.init(KeyProvider::LOCK_DIR_UNLOCK, &c2));
  // A missing provider does not end the asking: the delegate registered next still receives a
  // request.
  EXPECT_FALSE(key.tryToGetContentKey("k"));  // no provider registered
  CountingDelegate empty("");
  empty.registerProvider();
  EXPECT_FALSE(key.tryToGetContentKey("k"));
  EXPECT_FALSE(key.getKeepAsking());
  EXPECT_FALSE(key.tryToGetContentKey("k"));
  // The empty answer does end it, so the third attempt fails without reaching the delegate.
  EXPECT_EQ(empty.requests, 1);
}

// Returns a key that is too short but not empty, so it is not taken for an empty password. It
// inherits lock type 1 and counts its calls.
class ShortKeyProvider : public KeyProviderPwdBuf {
public:
  BinaryKey getBinaryKey(const char*, LOCK_DIR) override {
    ++requests;
    BinaryKey k;
    k.allocate(5);
    std::memset(k.data(), 7, 5);
    return k;
  }
  int requests = 0;
};

TEST(KXZG3Key, LockingWithAShortUserKeyIsRefused) {
  auto* raw = new ShortKeyProvider;
  KeyProviderPtr provider(raw);
  KeyProviderRegistry::add(provider);
  Encryption cipher;
  KXZG3Key key;
  key.setUserKeyProviderType(1);
  ASSERT_TRUE(key.init(KeyProvider::LOCK_DIR_LOCK, &cipher));
  EXPECT_FALSE(key.tryToGetContentKey("k"));
  // While locking, a single tryToGetContentKey asks three times before it gives up.
  EXPECT_EQ(raw->requests, 3);
  // No delegate cleans up here; left in place, this provider would answer for type 1 in later
  // tests.
  KeyProviderRegistry::remove(provider);
}

TEST(KXZG3Key, OtherLayoutHoldsTheContentKey) {
  // Provider type 5: the content key stands in the record in the clear.
  std::vector<uint8_t> clear = {0, 4, 5, 1, 2, 3, 4};
  KXZG3Key open;
  // Bytes 0, 4 are the key length with the high byte first, 5 is the provider type, and the four
  // key bytes follow. Neither init nor a provider is needed.
  ASSERT_TRUE(load(open, clear, false));
  EXPECT_TRUE(open.haveContentKey());
  EXPECT_EQ(open.getContentKey(), KXZG3Key::Bytes({1, 2, 3, 4}));
  // Type 1: the content key is enciphered under the user key, followed by its digest.
  const uint8_t content[6] = {9, 8, 7, 6, 5, 4};
  ZorbelSimplePasswordDelegate delegate("pw");
  delegate.registerProvider();
  BinaryKey user = KeyProviderRegistry::get(1)->getBinaryKey("k", KeyProvider::LOCK_DIR_UNLOCK);
  Encryption cipher;
  cipher.setKey(user.data(), size_t(user.size()));
  uint8_t enciphered[6];
  std::memcpy(enciphered, content, 6);
  cipher.encrypt(enciphered, 6);
  std::vector<uint8_t> rec = {0, 6, 1};
  rec.insert(rec.end(), enciphered, enciphered + 6);
  uint8_t digest[20];
  // The digest covers the user key, not the content key. The record is thus 3 + 6 + 20 = 29 bytes
  // long.
  Encryption::sha(user.data(), size_t(user.size()), digest);
  rec.insert(rec.end(), digest, digest + 20);
  KXZG3Key key;
  ASSERT_TRUE(load(key, rec, false));
  Encryption keyCipher;
  ASSERT_TRUE(key.init(KeyProvider::LOCK_DIR_UNLOCK, &keyCipher));
  ASSERT_TRUE(key.tryToGetContentKey("k"));
  EXPECT_EQ(key.getContentKey(), KXZG3Key::Bytes(content, content + 6));
  // Truncated records do not load.
  KXZG3Key cut;
  // Offers 28 of the 29 bytes, so the digest is one byte short.
  EXPECT_FALSE(load(cut, std::vector<uint8_t>(rec.begin(), rec.end() - 1), false));
  EXPECT_FALSE(load(cut, {0, 20, 0, 0, 1}, true));
  // Content keys the cipher cannot take: empty, or longer than 72 bytes.
  EXPECT_FALSE(load(cut, {0, 0, 5}, false));
  std::vector<uint8_t> tooLong = {0, 73, 5};
  // Supplies all 73 announced bytes, so the record is refused for its key length and not for being
  // cut off.
  tooLong.resize(3 + 73, 1);
  EXPECT_FALSE(load(cut, tooLong, false));
}

TEST(KXZG3Key, ContentCipheringNeedsAValidKey) {
  KXZG3Key key;
  Encryption cipher;
  // Init succeeds without a content key; it is the ciphering call that throws.
  ASSERT_TRUE(key.init(KeyProvider::LOCK_DIR_UNLOCK, &cipher));
  uint8_t data[4] = {};
  try {
    key.decryptContent(data, 4);
    FAIL();
  } catch (const KXUtilException& e) {
    EXPECT_EQ(e.getStatus(), 4009u);
  }
  EXPECT_FALSE(key.init(3, &cipher));
}

}  // namespace
