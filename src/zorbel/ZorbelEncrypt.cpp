/*
 * Writes and checks the lock records of an image's metadata, with a cipher that moves from the
 * user's text key to the content key. For locking, the seed from insertKey goes through setVIDKey
 * first, and insertSignature then uses the re-keyed cipher. unlockCipher runs the same derivation
 * from the stored seed and accepts the result when the stored signature deciphers to the check
 * text. unlock drops the records and deciphers nothing.
 */
#include "zorbel/ZorbelEncrypt.h"

#include <cstring>

#include "support/kx_utilException.h"
#include "support/kxi_metadataDatabase.h"
#include "support/kxi_metadataRecord.h"
#include "zorbel/Encryption.h"
#include "zorbel/SecurityException.h"
#include "zorbel/kx_lockConstants.h"

namespace Kestrimond {

namespace {

// The UINT8 values of a record; status 50503 when absent, 50021-like mismatch as 50505.
KX_STATUS bytesOf(const KXIMetadataDatabase& db, KXIMetadataTag tag, std::vector<uint8_t>& out) {
  const KXIMetadataRecord* record = nullptr;
  if (const KX_STATUS s = db.get(tag, record)) return s;
  uint32_t count = 0;
  const void* data = record->getDataType() == KXI_METADATA_DATATYPE_UINT8 ? record->getVectorData(count) : nullptr;
  if (!data && count) return KX_STS_MetadataClassicalFormatError;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  out.assign(p, p + count);
  return 0;
}

}  // namespace

bool ZorbelEncrypt::isLocked(const KXIMetadataDatabase& db) { return db.has(ZG2_TAG_FILE_IS_LOCKED); }

uint8_t ZorbelEncrypt::getLockType(const KXIMetadataDatabase& db) {
  std::vector<uint8_t> v;
  // A record that is present but not UINT8 comes back from bytesOf as status 0 with an empty
  // vector, so the size is tested as well as the status.
  if (bytesOf(db, ZG2_TAG_FILE_IS_LOCKED, v) != 0 || v.empty()) return KeyProvider::LOCK_TYPE_ERROR;
  return v[0];
}

void ZorbelEncrypt::lock(KXIMetadataDatabase& db, int32_t type) {
  // The low 8 bits are kept: 258 is stored as 2.
  const uint8_t value = uint8_t(type & 0xFF);
  db.add(KXIMetadataRecord(ZG2_TAG_FILE_IS_LOCKED, KXI_METADATA_DATATYPE_UINT8, &value));
}

KX_STATUS ZorbelEncrypt::unlock(KXIMetadataDatabase& db) {
  // The results of these two removals are dropped, so a missing signature or key does not keep the
  // lock record in place.
  db.remove(ZG2_TAG_SIGNATURE);
  db.remove(ZG2_TAG_KEY);
  return db.remove(ZG2_TAG_FILE_IS_LOCKED);
}

std::vector<uint8_t> ZorbelEncrypt::insertKey(KXIMetadataDatabase& db) {
  Encryption fresh;
  fresh.setRandomKey();
  std::vector<uint8_t> seed(fresh.getKey(), fresh.getKey() + fresh.getKeyLength());
  db.add(KXIMetadataRecord(ZG2_TAG_KEY, KXI_METADATA_DATATYPE_UINT8, seed.data(), uint32_t(seed.size())));
  return seed;
}

std::vector<uint8_t> ZorbelEncrypt::extractKey(const KXIMetadataDatabase& db) {
  std::vector<uint8_t> v;
  // The status is dropped: a missing record gives an empty vector, which setVIDKey rejects by
  // throwing.
  bytesOf(db, ZG2_TAG_KEY, v);
  return v;
}

void ZorbelEncrypt::setVIDKey(Encryption& cipher, const std::vector<uint8_t>& seed) {
  if (Encryption::checkKey(seed.data(), seed.size()) != 2) throw SecurityException(KX_STS_SecKeyInvalid);
  // encrypt works in place, so a copy keeps the caller's seed as it was. Afterwards the cipher no
  // longer holds the user key, and a second call with the same seed would encipher it under the
  // content key instead.
  std::vector<uint8_t, KXWipingAllocator<uint8_t>> copy(seed.begin(), seed.end());
  cipher.encrypt(copy.data(), copy.size());
  cipher.setKey(copy.data(), copy.size());
}

void ZorbelEncrypt::insertSignature(KXIMetadataDatabase& db, const Encryption& cipher) {
  uint8_t sig[KX_SECURITY_SIGNATURE_LENGTH];
  std::memcpy(sig, KX_SECURITY_SIGNATURE, sizeof(sig));
  cipher.encrypt(sig, sizeof(sig));
  db.add(KXIMetadataRecord(ZG2_TAG_SIGNATURE, KXI_METADATA_DATATYPE_UINT8, sig, uint32_t(sizeof(sig))));
}

bool ZorbelEncrypt::keyMatchesLock(uint8_t* buffer, size_t length, const Encryption& cipher) {
  if (length < KX_SECURITY_SIGNATURE_LENGTH) return false;
  cipher.decrypt(buffer, KX_SECURITY_SIGNATURE_LENGTH);
  return std::memcmp(buffer, KX_SECURITY_SIGNATURE, KX_SECURITY_SIGNATURE_LENGTH) == 0;
}

bool ZorbelEncrypt::keyMatchesLock(const KXIMetadataDatabase& db, const Encryption& cipher) {
  try {
    std::vector<uint8_t> copy;
    // The other overload deciphers in place, so it gets this copy and the record stays intact.
    if (bytesOf(db, ZG2_TAG_SIGNATURE, copy) != 0) return false;
    return keyMatchesLock(copy.data(), copy.size(), cipher);
  } catch (...) {
    return false;
  }
}

KX_STATUS ZorbelEncrypt::unlockCipher(const KXIMetadataDatabase& db, Encryption& cipher) {
  // A cipher that already holds the content key passes here without a provider being asked.
  if (keyMatchesLock(db, cipher)) return 0;
  std::vector<uint8_t> lockType;
  if (const KX_STATUS s = bytesOf(db, ZG2_TAG_FILE_IS_LOCKED, lockType)) return s;
  if (lockType.empty()) return KX_STS_MetadataTagNotFound;
  KeyProviderPtr provider = KeyProviderRegistry::get(lockType[0]);
  if (!provider) return KX_STS_SecUnlockNoProvider;
  try {
    const KeyText key = provider->getKey(KeyProvider::LOCK_DIR_UNLOCK);
    if (key.empty()) return KX_STS_SecUnlockNoKey;
    if (Encryption::checkKey(key.c_str()) != 2) return KX_STS_SecKeyInvalid;
    cipher.setKey(key.c_str());
    std::vector<uint8_t> seed;
    // The user key is already set at this point, so a return from here leaves that key in the
    // cipher, not the content key.
    if (const KX_STATUS s = bytesOf(db, ZG2_TAG_KEY, seed)) return s;
    setVIDKey(cipher, seed);
    if (keyMatchesLock(db, cipher)) return 0;
    provider->notifyKeyIncorrect();
    return KX_STS_SecUnlockWrongKey;
  } catch (...) {
    // A seed rejected by setVIDKey also ends here, without notifyKeyIncorrect.
    return KX_STS_SecUnlockWrongKey;
  }
}

}  // namespace Kestrimond
