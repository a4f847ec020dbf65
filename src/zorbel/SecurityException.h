// The exception of the lock code: a KXUtilException whose status is a lock status.
#pragma once

#include "support/kx_utilException.h"
#include "zorbel/kx_lockStatus.h"

namespace Kestrimond {

class KeyProvider;

class SecurityException : public KXUtilException {
public:
  explicit SecurityException(KX_STATUS status) : KXUtilException(status) {}
  // A provider's own "wrong key" failure.
  explicit SecurityException(const KeyProvider*) : KXUtilException(KX_STS_SecUnlockWrongKeyProvider) {}
};

}  // namespace Kestrimond
