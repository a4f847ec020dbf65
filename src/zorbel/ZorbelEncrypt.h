// The lock records of a ZG2 image: record 121 (lock type; its presence locks the image),
// record 122 (72-byte key seed) and record 123 (the check text enciphered under the
// content key). The content key is the seed enciphered under the user's text key; the
// same key deciphers the image's Huffman tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "support/kx_status.h"
#include "support/kxi_metadataTags.h"
#include "zorbel/kx_keyProvider.h"

namespace Kestrimond {

class Encryption;
class KXIMetadataDatabase;

inline constexpr KXIMetadataTag ZG2_TAG_FILE_IS_LOCKED = 121;
inline constexpr KXIMetadataTag ZG2_TAG_KEY = 122;
inline constexpr KXIMetadataTag ZG2_TAG_SIGNATURE = 123;

class ZorbelEncrypt {
public:
  ZorbelEncrypt() = delete;

  static bool isLocked(const KXIMetadataDatabase& db);
  // The lock type of record 121; LOCK_TYPE_ERROR (0) when the image is not locked.
  static uint8_t getLockType(const KXIMetadataDatabase& db);
  // Adds record 121; an existing record stays as it is.
  static void lock(KXIMetadataDatabase& db, int32_t type);
  // Removes records 123, 122, 121; the status of removing 121.
  static KX_STATUS unlock(KXIMetadataDatabase& db);
  // Adds 72 fresh random seed bytes as record 122 (unless it exists) and returns them.
  static std::vector<uint8_t> insertKey(KXIMetadataDatabase& db);
  static std::vector<uint8_t> extractKey(const KXIMetadataDatabase& db);
  // The cipher (holding the user key) enciphers a copy of the seed and takes it as key.
  // Throws SecurityException 4009 for an empty or over-long seed.
  static void setVIDKey(Encryption& cipher, const std::vector<uint8_t>& seed);
  // Adds the check text enciphered with the cipher (holding the content key) as 123.
  static void insertSignature(KXIMetadataDatabase& db, const Encryption& cipher);
  static KeyText transform(const char* text, int32_t type) { return KeyProvider::transform(text, type); }
  // True when record 123 deciphers to the check text; the database is not changed.
  static bool keyMatchesLock(const KXIMetadataDatabase& db, const Encryption& cipher);
  // Deciphers the first 32 bytes of buffer in place and compares them.
  static bool keyMatchesLock(uint8_t* buffer, size_t length, const Encryption& cipher);

  // The unlock procedure: gets the user key from the provider registered for the lock
  // type and leaves the content key in the cipher. 0, 4011 (no provider), 4005 (empty
  // key), 4009 (key too long), 4006 (wrong key, after one notifyKeyIncorrect; also any
  // exception while asking), or the status of a missing record.
  static KX_STATUS unlockCipher(const KXIMetadataDatabase& db, Encryption& cipher);
};

}  // namespace Kestrimond
