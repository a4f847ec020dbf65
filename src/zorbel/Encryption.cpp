// Blowfish and SHA-1 come from the library's low-level interface, which the library
// marks deprecated; the cipher must stay Blowfish CFB-64 because stored files use it.
#define OPENSSL_SUPPRESS_DEPRECATED 1

#include "zorbel/Encryption.h"

#include <openssl/blowfish.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "support/kx_utilException.h"
#include "zorbel/SecurityException.h"
#include "zorbel/kx_lockConstants.h"

namespace Kestrimond {

// Wraps the library's key type so that the header can do without the library's own headers.
struct Encryption::Schedule {
  BF_KEY key;
};

void Encryption::ScheduleDeleter::operator()(Schedule* s) const {
  if (s) {
    OPENSSL_cleanse(s, sizeof(*s));
    delete s;
  }
}

// The length travels with the pointer so that the wipe covers the whole array; each new key
// therefore needs a deleter built with its own length.
void Encryption::KeyDeleter::operator()(uint8_t* p) const {
  if (p) {
    OPENSSL_cleanse(p, length);
    delete[] p;
  }
}

Encryption::Encryption() {
  Schedule* s = new (std::nothrow) Schedule;
  if (!s) throw KXUtilException(KX_STS_OutOfMemory);
  std::memset(s, 0, sizeof(*s));
  m_schedule.reset(s);
}

Encryption::~Encryption() = default;

// Judges the length alone and never reads the bytes, which is why the text overload can pass null
// for them.
int Encryption::checkKey(const uint8_t*, size_t length) {
  if (length == 0) return 0;
  if (length > MAX_KEY_LENGTH) return 1;
  return 2;
}

int Encryption::checkKey(const char* text) { return checkKey(nullptr, text ? std::strlen(text) : 0); }

void Encryption::setKey(const uint8_t* bytes, size_t length) {
  if (checkKey(bytes, length) != 2) throw SecurityException(KX_STS_SecKeyInvalid);
  // Copied before the old key goes: the bytes may be the cipher's own key.
  uint8_t* copy = new (std::nothrow) uint8_t[length];
  // Unlike an invalid length, a failed allocation drops the old key, so isKeySet turns false.
  if (!copy) {
    resetKey();
    throw KXUtilException(KX_STS_OutOfMemory);
  }
  std::memcpy(copy, bytes, length);
  // The assignment frees the old array with the old deleter, and so with the old length, before
  // the new deleter takes over.
  m_key = std::unique_ptr<uint8_t[], KeyDeleter>(copy, KeyDeleter{length});
  m_keyLength = static_cast<uint16_t>(length);
  // Reads the copy, because bytes may point into the array that was just freed.
  BF_set_key(&m_schedule->key, static_cast<int>(length), copy);
}

void Encryption::setKey(const char* text) {
  setKey(reinterpret_cast<const uint8_t*>(text), text ? std::strlen(text) : 0);
}

void Encryption::setRandomKey() {
  uint8_t bytes[MAX_KEY_LENGTH];
  randomKeyBytes(bytes, sizeof(bytes));
  setKey(bytes, sizeof(bytes));
  OPENSSL_cleanse(bytes, sizeof(bytes));
}

// Afterwards cfb64 returns without touching its buffer, since it tests m_key before it uses the
// schedule.
void Encryption::resetKey() {
  m_key.reset();
  m_keyLength = 0;
}

// Each call starts again from iv at position 0, so data enciphered in one call must be deciphered
// from the same starting point; two calls on its halves give another result.
void Encryption::cfb64(const uint8_t iv[8], uint8_t* buffer, size_t length, bool encipher) const {
  if (!isKeySet() || length == 0) return;
  std::vector<uint8_t> scratch;
  try {
    scratch.resize(length);
  } catch (const std::bad_alloc&) {
    throw KXUtilException(KX_STS_OutOfMemory);
  }
  unsigned char vector[8];
  std::memcpy(vector, iv, sizeof(vector));
  int position = 0;
  // The library takes a long length; split so that any size_t buffer is handled.
  size_t done = 0;
  // The vector and position carry over from chunk to chunk, so the split does not show in the
  // output. A chunk of at most 2^30 bytes also fits a 32-bit long; 3 GiB runs as three chunks.
  while (done < length) {
    const size_t chunk = std::min<size_t>(length - done, 1u << 30);
    BF_cfb64_encrypt(buffer + done, scratch.data() + done, static_cast<long>(chunk), &m_schedule->key,
                     vector, &position, encipher ? BF_ENCRYPT : BF_DECRYPT);
    done += chunk;
  }
  std::memcpy(buffer, scratch.data(), length);
  // After deciphering, the scratch buffer holds the plain content, so it is wiped before it is
  // freed.
  OPENSSL_cleanse(scratch.data(), length);
}

void Encryption::encrypt(uint8_t* buffer, size_t length) const { cfb64(KX_CIPHER_SEED, buffer, length, true); }

void Encryption::decrypt(uint8_t* buffer, size_t length) const { cfb64(KX_CIPHER_SEED, buffer, length, false); }

void Encryption::sha(const uint8_t* bytes, size_t length, uint8_t out[SHA_LENGTH]) {
  static const uint8_t empty = 0;
  SHA1(bytes ? bytes : &empty, length, out);
}

void Encryption::randomKeyBytes(uint8_t* out, size_t n) {
  // Stored key seeds never hold 255; rejecting it keeps the others uniform.
  size_t filled = 0;
  uint8_t pool[64];
  // A 72-byte key needs at least two pools of 64. If the generator fails on a later pool, out is
  // already partly filled when the exception leaves.
  while (filled < n) {
    if (RAND_bytes(pool, sizeof(pool)) != 1) {
      OPENSSL_cleanse(pool, sizeof(pool));
      throw KXUtilException(KX_STS_ThirdPartyLibraryError);
    }
    for (size_t i = 0; i < sizeof(pool) && filled < n; ++i)
      if (pool[i] != 255) out[filled++] = pool[i];
  }
  OPENSSL_cleanse(pool, sizeof(pool));
}

void Encryption::wipe(void* p, size_t n) {
  if (p && n) OPENSSL_cleanse(p, n);
}

}  // namespace Kestrimond
