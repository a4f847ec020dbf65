// The content cipher of image locks: Blowfish in 64-bit CFB mode where every call is an
// independent stream from the fixed initial vector, plus SHA-1 and cryptographic random
// bytes. The only door to the crypto library; key material is wiped when it is freed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace Kestrimond {

class Encryption {
public:
  static constexpr uint8_t MIN_KEY_LENGTH = 1;
  static constexpr uint8_t MAX_KEY_LENGTH = 72;
  static constexpr size_t SHA_LENGTH = 20;

  // Throws KXUtilException 8 when the key schedule cannot be allocated.
  Encryption();
  virtual ~Encryption();
  Encryption(const Encryption&) = delete;
  Encryption& operator=(const Encryption&) = delete;

  // 0: empty, 1: longer than MAX_KEY_LENGTH, 2: valid.
  static int checkKey(const uint8_t* bytes, size_t length);
  static int checkKey(const char* text);

  // Throws SecurityException 4009 for an invalid length (the old key stays).
  void setKey(const uint8_t* bytes, size_t length);
  void setKey(const char* text);
  // A fresh 72-byte key; every byte lies in 0..254 (the stored key-seed format).
  void setRandomKey();
  bool isKeySet() const { return m_key != nullptr; }
  void resetKey();
  const uint8_t* getKey() const { return m_key.get(); }
  uint16_t getKeyLength() const { return m_keyLength; }

  // In place; without a key the buffer is left as it is.
  void encrypt(uint8_t* buffer, size_t length) const;
  void decrypt(uint8_t* buffer, size_t length) const;

  static void sha(const uint8_t* bytes, size_t length, uint8_t out[SHA_LENGTH]);
  // n bytes from the cryptographic generator, each in 0..254. Throws KXUtilException 5
  // when the generator fails.
  static void randomKeyBytes(uint8_t* out, size_t n);
  // Overwrites memory that held key material in a way the compiler keeps.
  static void wipe(void* p, size_t n);

  // The CFB-64 run with an explicit initial vector; encrypt/decrypt use the fixed one.
  // Kept apart so that known-answer vectors can be checked.
  void cfb64(const uint8_t iv[8], uint8_t* buffer, size_t length, bool encipher) const;

private:
  struct Schedule;
  struct ScheduleDeleter {
    void operator()(Schedule* s) const;
  };
  struct KeyDeleter {
    size_t length;
    void operator()(uint8_t* p) const;
  };

  std::unique_ptr<Schedule, ScheduleDeleter> m_schedule;
  std::unique_ptr<uint8_t[], KeyDeleter> m_key{nullptr, KeyDeleter{0}};
  uint16_t m_keyLength = 0;
};

}  // namespace Kestrimond
