// Status codes of the image locks: 4000-4014 and 4100 on the ZG2 path, the container's
// 2001-2012 on the ZG3/ZG4 path.
#pragma once

#include "support/kx_status.h"

namespace Kestrimond {

inline constexpr KX_STATUS KX_STS_SecBase = 4000;
inline constexpr KX_STATUS KX_STS_SecDisabled = 4001;
inline constexpr KX_STATUS KX_STS_SecLockLocked = 4002;
inline constexpr KX_STATUS KX_STS_SecUnlockUnlocked = 4003;
inline constexpr KX_STATUS KX_STS_SecLockNoKey = 4004;
inline constexpr KX_STATUS KX_STS_SecUnlockNoKey = 4005;
inline constexpr KX_STATUS KX_STS_SecUnlockWrongKey = 4006;
// The numbering jumps from 4006 to 4008, so a code's value cannot be found by counting entries.
inline constexpr KX_STATUS KX_STS_SecPasswordInvalid = 4008;
// KXZG3Key throws this in a SecurityException when it has no cipher or its content key has a
// length the cipher refuses, before the buffer is touched.
inline constexpr KX_STATUS KX_STS_SecKeyInvalid = 4009;
inline constexpr KX_STATUS KX_STS_SecLockNoProvider = 4010;
inline constexpr KX_STATUS KX_STS_SecUnlockNoProvider = 4011;
inline constexpr KX_STATUS KX_STS_SecUnlockWrongKeyProvider = 4012;
inline constexpr KX_STATUS KX_STS_SecPromptEncrypt = 4013;
inline constexpr KX_STATUS KX_STS_SecPromptDecrypt = 4014;
inline constexpr KX_STATUS KX_STS_SecInternalError = 4100;

inline constexpr KX_STATUS KX_STS_ZG3ReadError = 2001;
inline constexpr KX_STATUS KX_STS_ZG3WriteError = 2002;
inline constexpr KX_STATUS KX_STS_ZG3FormatError = 2005;
// The number documented for KXLock::MyUnlock: no lock, a key id the lock does not hold, or a
// content key that cannot be obtained.
inline constexpr KX_STATUS KX_STS_ZG3SecurityError = 2011;
inline constexpr KX_STATUS KX_STS_ZG3OutOfMemory = 2012;

inline constexpr KX_STATUS KX_STS_NullPointer = 3001;
}  // namespace Kestrimond
