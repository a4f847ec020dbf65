// Fixed constants of the image-lock formats. They are part of every build and of every
// locked file, like a magic number: they add no secrecy (the passwords do), they only
// have to stay the same, because an image locked under one set of values opens only
// under the same values.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Kestrimond {

// Initial vector of every CFB-64 run of the content cipher.
inline constexpr uint8_t KX_CIPHER_SEED[8] = {0x5A, 0x47, 0x32, 0x4C, 0x6F, 0x63, 0x6B, 0x21};

// Appended to a password of lock type 1 before the text key is derived (75 characters).
inline constexpr char KX_PADDING_LOCK_TYPE_PASSWORD[] =
    "Kestrimond image lock: password padding, fixed for the life of the format.#";
// Appended for every other lock type (74 characters).
inline constexpr char KX_PADDING_LOCK_TYPE_UNKNOWN[] =
    "Kestrimond image lock: generic key padding, fixed for the format's life.##";

// The check text that a correct content key deciphers from the signature record.
inline constexpr char KX_SECURITY_SIGNATURE[] = "Kestrimond ZG2 lock check text.#";

inline constexpr size_t KX_CIPHER_SEED_LENGTH = sizeof(KX_CIPHER_SEED);
inline constexpr size_t KX_SECURITY_SIGNATURE_LENGTH = sizeof(KX_SECURITY_SIGNATURE) - 1;

static_assert(KX_CIPHER_SEED_LENGTH == 8);
static_assert(sizeof(KX_PADDING_LOCK_TYPE_PASSWORD) - 1 == 75);
static_assert(sizeof(KX_PADDING_LOCK_TYPE_UNKNOWN) - 1 == 74);
static_assert(KX_SECURITY_SIGNATURE_LENGTH == 32);

}  // namespace Kestrimond
