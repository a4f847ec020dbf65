/*
 * Obtains, checks and stores one content key, and runs the lock's cipher with it. When locking,
 * init draws a random key, which tryToGetContentKey may replace with the start of a provider's
 * user key. When unlocking, loadFrom reads a digest and, in the later layout, an enciphered
 * content key; tryToGetContentKey then accepts a user key whose digest matches. init has to come
 * before tryToGetContentKey and the content transforms, since they need the cipher it stores. A
 * stored digest still being present is what marks the content key as unknown.
 */
#include "zorbel/kx_zg3Key.h"

#include <algorithm>
#include <cstring>

#include "zorbel/Encryption.h"
#include "zorbel/SecurityException.h"

namespace Kestrimond {

bool KXZG3Key::init(int32_t dir, Encryption* cipher) {
  // The direction is checked before a field changes. For unlocking, the content key is left alone,
  // so a record loaded earlier survives.
  if (dir != KeyProvider::LOCK_DIR_LOCK && dir != KeyProvider::LOCK_DIR_UNLOCK) return false;
  m_cipher = cipher;
  if (dir == KeyProvider::LOCK_DIR_LOCK) {
    try {
      m_contentKey.assign(Encryption::MAX_KEY_LENGTH, 0);
    } catch (const std::bad_alloc&) {
      return false;
    }
    Encryption::randomKeyBytes(m_contentKey.data(), m_contentKey.size());
  }
  m_direction = dir;
  return true;
}

void KXZG3Key::decryptContent(uint8_t* buffer, size_t length) const {
  if (!m_cipher || Encryption::checkKey(m_contentKey.data(), m_contentKey.size()) != 2)
    throw SecurityException(KX_STS_SecKeyInvalid);
  // The cipher object is shared by the records of a lock and may hold another key, so the key is
  // set before each transform. For the same reason two records of one lock must not run at the
  // same time.
  m_cipher->setKey(m_contentKey.data(), m_contentKey.size());
  m_cipher->decrypt(buffer, length);
}

void KXZG3Key::encryptContent(uint8_t* buffer, size_t length) const {
  if (!m_cipher || Encryption::checkKey(m_contentKey.data(), m_contentKey.size()) != 2)
    throw SecurityException(KX_STS_SecKeyInvalid);
  m_cipher->setKey(m_contentKey.data(), m_contentKey.size());
  m_cipher->encrypt(buffer, length);
}

bool KXZG3Key::tryToGetContentKey(const char* name) {
  if (!m_keepAsking || !m_cipher) return false;
  KeyProviderPtr provider = KeyProviderRegistry::get(m_providerType);
  if (!provider) return false;
  const auto dir = KeyProvider::LOCK_DIR(m_direction);
  BinaryKey key;
  bool usable = false;
  // Repeats only for a key of unusable length. A wrong but well-formed key ends the call below and
  // leaves m_keepAsking set, so the next plane asks again.
  for (int attempt = 0; attempt < 3 && !usable; ++attempt) {
    key = provider->getBinaryKey(name, dir);
    if (key.empty()) {
      m_keepAsking = false;  // the provider has nothing: never ask again
      return false;
    }
    usable = key.size() <= 65535 && Encryption::checkKey(key.data(), size_t(key.size())) == 2;
    // A lock's content key is the user key's first 20 bytes: a shorter key is refused.
    if (dir == KeyProvider::LOCK_DIR_LOCK && key.size() < kLockUserKeyLength) usable = false;
  }
  if (!usable) return false;

  if (dir == KeyProvider::LOCK_DIR_LOCK) {
    m_userKey.assign(key.data(), key.data() + key.size());
    Encryption::sha(m_userKey.data(), kLockUserKeyLength, m_computedDigest.data());
    m_hasComputedDigest = true;
    m_contentKey.assign(m_userKey.begin(), m_userKey.begin() + kLockUserKeyLength);
    return true;
  }
  std::array<uint8_t, kDigestLength> digest;
  Encryption::sha(key.data(), size_t(key.size()), digest.data());
  // The digest has to match before the content key is deciphered in place below; a wrong user key
  // would destroy the stored bytes. Without a stored digest the call fails too, so the key is not
  // deciphered twice.
  if (!m_hasStoredDigest || digest != m_storedDigest) {
    try {
      provider->notifyKeyIncorrect();
    } catch (...) {
    }
    return false;
  }
  // In layout 0 the user key is itself the content key; in the later layout it deciphers the
  // content key read from the record.
  if (m_layoutV0) {
    m_contentKey.assign(key.data(), key.data() + key.size());
  } else {
    m_cipher->setKey(key.data(), size_t(key.size()));
    m_cipher->decrypt(m_contentKey.data(), m_contentKey.size());
  }
  // The stored digest goes; the matching digest stays so that the record can be saved.
  m_computedDigest = digest;
  m_hasComputedDigest = true;
  m_hasStoredDigest = false;
  Encryption::wipe(m_storedDigest.data(), m_storedDigest.size());
  return true;
}

bool KXZG3Key::saveTo(KXIOStreamWriter<true>& w) const {
  // A record that was loaded but not opened still has its stored digest, so it can be written back
  // without its password. A record with neither digest fails.
  const std::array<uint8_t, kDigestLength>* digest =
      m_hasComputedDigest ? &m_computedDigest : m_hasStoredDigest ? &m_storedDigest : nullptr;
  if (!digest) return false;
  const uint16_t length = m_userKey.empty() ? m_recordKeyLength : uint16_t(m_userKey.size());
  return w.writeUint16(length) && w.writeUint16(0) && w.writeUint8(uint8_t(m_providerType)) &&
         w.writeBytes(digest->data(), kDigestLength) && w.writeUint8(0);
}

bool KXZG3Key::loadFrom(KXIOStreamReader<true>& r, bool layoutV0) {
  m_layoutV0 = layoutV0;
  uint16_t length;
  uint8_t type;
  if (!r.readUint16(length)) return false;
  if (layoutV0) {
    uint16_t reserved;
    if (!r.readUint16(reserved)) return false;
  }
  if (!r.readUint8(type)) return false;
  m_providerType = type;
  m_recordKeyLength = length;
  m_hasStoredDigest = false;
  if (!layoutV0) {
    // The stored content key is the cipher key of the planes: a length the cipher
    // cannot take makes the record unusable, refused here rather than at the first plane.
    if (Encryption::checkKey(nullptr, length) != 2) return false;
    try {
      m_contentKey.assign(length, 0);
    } catch (const std::bad_alloc&) {
      return false;
    }
    if (length && !r.readBytes(m_contentKey.data(), length)) return false;
    // Without a provider type no digest follows, so m_hasStoredDigest stays false and
    // haveContentKey() accepts the key just read as it is.
    if (type != KeyProvider::LOCK_TYPE_NONE) {
      if (!r.readBytes(m_storedDigest.data(), kDigestLength)) return false;
      m_hasStoredDigest = true;
    }
    return true;
  }
  uint8_t reserved;
  if (!r.readBytes(m_storedDigest.data(), kDigestLength) || !r.readUint8(reserved)) return false;
  m_hasStoredDigest = true;
  return true;
}

}  // namespace Kestrimond
