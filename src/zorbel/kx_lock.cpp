// Unlocking planes of protected images.
#include "zorbel/kx_lock.h"

#include "zg3/zg3_status.h"

namespace Kestrimond {

KX_STATUS KXLock::MyUnlock(KXLock* lock, const ZG3PlaneDesc& plane, ZG3PlaneData& data) {
  if (!lock) return KX_STS_ZorbelSecurityError;
  return lock->unlockPlane(plane, data);
}

// A lock that knows no content keys can decipher nothing.
KX_STATUS KXLock::unlockPlane(const ZG3PlaneDesc&, ZG3PlaneData&) { return KX_STS_ZorbelSecurityError; }

}  // namespace Kestrimond
