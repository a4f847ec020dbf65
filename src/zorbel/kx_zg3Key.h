// One content key of a locked ZG3/ZG4 image and its key record: the key becomes known
// once the user key from the provider of the record's type matches the stored SHA-1
// digest. Key bytes are wiped when freed.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "support/kx_ioStreamReader.h"
#include "zorbel/kx_keyProvider.h"

namespace Kestrimond {

class Encryption;

class KXZG3Key {
public:
  using Bytes = std::vector<uint8_t, KXWipingAllocator<uint8_t>>;
  static constexpr size_t kDigestLength = 20;
  // The user key of a lock is a password provider's binary key: a 20-byte digest.
  static constexpr size_t kLockUserKeyLength = 20;

  KXZG3Key() = default;
  virtual ~KXZG3Key() = default;

  // Keeps the cipher; for LOCK_DIR_LOCK draws a random 72-byte content key. False for a
  // direction other than lock and unlock.
  bool init(int32_t dir, Encryption* cipher);
  bool haveContentKey() const { return !m_hasStoredDigest; }
  // Set the content key on the cipher, then transform in place. SecurityException 4009
  // for a content key of 0 or more than 72 bytes.
  void decryptContent(uint8_t* buffer, size_t length) const;
  void encryptContent(uint8_t* buffer, size_t length) const;
  bool tryToGetContentKey(const char* name);
  // The major-version-0 record (26 bytes); false on a short write or without a digest.
  bool saveTo(KXIOStreamWriter<true>& writer) const;
  bool loadFrom(KXIOStreamReader<true>& reader, bool layoutV0);

  void setUserKeyProviderType(int32_t type) { m_providerType = type; }
  int32_t getUserKeyProviderType() const { return m_providerType; }
  const Bytes& getContentKey() const { return m_contentKey; }
  bool getKeepAsking() const { return m_keepAsking; }

private:
  Bytes m_contentKey;
  Bytes m_userKey;
  uint16_t m_recordKeyLength = 0;  // the key length a loaded record states
  std::array<uint8_t, kDigestLength> m_storedDigest{};
  bool m_hasStoredDigest = false;
  int32_t m_providerType = KeyProvider::LOCK_TYPE_NONE;
  Encryption* m_cipher = nullptr;
  int32_t m_direction = 0;
  bool m_layoutV0 = true;
  std::array<uint8_t, kDigestLength> m_computedDigest{};
  bool m_hasComputedDigest = false;
  bool m_keepAsking = true;
};

}  // namespace Kestrimond
