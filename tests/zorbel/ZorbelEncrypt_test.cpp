/*
 * Checks the lock records held in a metadata database and the path from a user's password to a
 * cipher holding the content key. The lock type, key seed and signature are separate records, and
 * unlocking reads them together. unlockCipher asks the registered password delegate, then accepts
 * the resulting key if it matches the stored signature. Records and delegate must therefore be in
 * place before that call.
 */
#include "zorbel/ZorbelEncrypt.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/kxi_metadataDatabase.h"
#include "support/kxi_metadataRecord.h"
#include "support/kxt_zg2Synth.h"
#include "zorbel/Encryption.h"
#include "support/kxt_zg2Lock.h"
#include "zorbel/ZorbelPasswordDelegate.h"
#include "zorbel/kx_lockConstants.h"

using namespace Kestrimond;

namespace {

using CountingDelegate = kxt::CountingPasswordDelegate;

void addBytes(KXIMetadataDatabase& db, KXIMetadataTag tag, std::vector<uint8_t> v) {
  db.add(KXIMetadataRecord(tag, KXI_METADATA_DATATYPE_UINT8, v.data(), uint32_t(v.size())));
}

TEST(ZorbelEncrypt, RecordsLockAndUnlock) {
  KXIMetadataDatabase db;
  addBytes(db, ZG2_TAG_KEY, std::vector<uint8_t>(72, 1));
  addBytes(db, ZG2_TAG_SIGNATURE, std::vector<uint8_t>(32, 2));
  EXPECT_FALSE(ZorbelEncrypt::isLocked(db));
  EXPECT_EQ(ZorbelEncrypt::getLockType(db), 0);
  // unlock of an unlocked database still removes 122 and 123.
  EXPECT_EQ(ZorbelEncrypt::unlock(db), 50503u);
  EXPECT_EQ(db.getIndexCount(), 0u);

  ZorbelEncrypt::lock(db, 1);
  // The second lock is refused without an error and type 1 stays.
  ZorbelEncrypt::lock(db, 5);
  EXPECT_TRUE(ZorbelEncrypt::isLocked(db));
  EXPECT_EQ(ZorbelEncrypt::getLockType(db), 1);

  const std::vector<uint8_t> first = ZorbelEncrypt::insertKey(db);
  // insertKey returns its fresh bytes even when the database already has a key, so the return
  // value can differ from what is stored. extractKey gives the stored one.
  const std::vector<uint8_t> second = ZorbelEncrypt::insertKey(db);
  ASSERT_EQ(first.size(), 72u);
  EXPECT_NE(first, second);
  EXPECT_EQ(ZorbelEncrypt::extractKey(db), first);  // the second add was refused
  for (uint8_t b : first) EXPECT_NE(b, 255);
  EXPECT_EQ(ZorbelEncrypt::unlock(db), 0u);
  EXPECT_FALSE(ZorbelEncrypt::isLocked(db));
}

TEST(ZorbelEncrypt, SignatureMatchingNeedsTheContentKeyAnd32Bytes) {
  KXIMetadataDatabase db;
  Encryption cipher;
  kxt::zg2LockRecords(db, 1, "secret", cipher);
  EXPECT_TRUE(ZorbelEncrypt::keyMatchesLock(db, cipher));
  Encryption keyless;
  // Without a key the cipher leaves bytes as they are, so the enciphered signature cannot equal
  // the plain constant.
  EXPECT_FALSE(ZorbelEncrypt::keyMatchesLock(db, keyless));
  // A keyless cipher matches only a signature stored in the clear.
  KXIMetadataDatabase clear;
  addBytes(clear, ZG2_TAG_SIGNATURE, std::vector<uint8_t>(KX_SECURITY_SIGNATURE, KX_SECURITY_SIGNATURE + 32));
  EXPECT_TRUE(ZorbelEncrypt::keyMatchesLock(clear, keyless));
  KXIMetadataDatabase shortSig;
  // These 31 bytes are a correct prefix, so it is the length that causes the refusal.
  addBytes(shortSig, ZG2_TAG_SIGNATURE, std::vector<uint8_t>(KX_SECURITY_SIGNATURE, KX_SECURITY_SIGNATURE + 31));
  EXPECT_FALSE(ZorbelEncrypt::keyMatchesLock(shortSig, keyless));
  // Matching leaves the database as it was, with the three records zg2LockRecords made.
  EXPECT_EQ(db.getIndexCount(), 3u);
}

TEST(ZorbelEncrypt, UnlockProcedure) {
  struct Case {
    const char* name;
    const char* password;  // null: no delegate registered
    // An empty password gives 4005 and is not reported as incorrect, while a wrong one gives 4006
    // and is reported once. Without a provider the result is 4011.
    KX_STATUS expected;
    int incorrectReports;
  } cases[] = {
      {"right password", "secret", 0, 0},
      {"wrong password", "guess", 4006, 1},
      {"empty password", "", 4005, 0},
      {"no provider", nullptr, 4011, 0},
  };
  for (const Case& c : cases) {
    KXIMetadataDatabase db;
    Encryption locker;
    kxt::zg2LockRecords(db, 1, "secret", locker);
    // Lives for one pass of the loop. The last row expects no provider, so it relies on
    // registration ending when the earlier delegates are destroyed.
    std::unique_ptr<CountingDelegate> delegate;
    if (c.password) {
      delegate = std::make_unique<CountingDelegate>(c.password);
      delegate->registerProvider();
    }
    Encryption reader;
    EXPECT_EQ(ZorbelEncrypt::unlockCipher(db, reader), c.expected) << c.name;
    if (delegate) {
      EXPECT_EQ(delegate->requests, 1) << c.name;
      EXPECT_EQ(delegate->incorrect, c.incorrectReports) << c.name;
    }
    if (c.expected == 0) {
      // The cipher now holds the content key: it deciphers what the locker enciphered.
      uint8_t data[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
      uint8_t work[16];
      std::memcpy(work, data, 16);
      locker.encrypt(work, 16);
      reader.decrypt(work, 16);
      EXPECT_EQ(std::memcmp(work, data, 16), 0);
      // A second unlock needs no request.
      EXPECT_EQ(ZorbelEncrypt::unlockCipher(db, reader), 0u);
      EXPECT_EQ(delegate->requests, 1);
    }
  }
}

TEST(ZorbelEncrypt, LockTypesWithoutProvidersAndMissingSeed) {
  ZorbelSimplePasswordDelegate delegate("secret");
  delegate.registerProvider();
  // A delegate is registered, but not for types 0 and 5, so the correct password is never used.
  for (int type : {0, 5}) {
    KXIMetadataDatabase db;
    Encryption locker, reader;
    kxt::zg2LockRecords(db, type, "secret", locker);
    EXPECT_EQ(ZorbelEncrypt::unlockCipher(db, reader), 4011u) << type;
  }
  KXIMetadataDatabase db;
  Encryption locker, reader;
  kxt::zg2LockRecords(db, 1, "secret", locker);
  // The lock record remains, so unlocking gets past the lock type and fails on the missing seed,
  // with the status used for a missing record.
  db.remove(ZG2_TAG_KEY);
  EXPECT_EQ(ZorbelEncrypt::unlockCipher(db, reader), 50503u);
}

TEST(ZorbelEncrypt, SetVIDKeyRefusesBadSeeds) {
  Encryption cipher;
  cipher.setKey("user");
  // These lengths lie just outside the accepted range of 1 to 72.
  for (size_t n : {size_t(0), size_t(73)}) {
    try {
      ZorbelEncrypt::setVIDKey(cipher, std::vector<uint8_t>(n, 1));
      // ADD_FAILURE records the failure without leaving the test, so the second length is still
      // tried.
      ADD_FAILURE() << n;
    } catch (const KXUtilException& e) {
      EXPECT_EQ(e.getStatus(), 4009u);
    }
  }
}

}  // namespace
