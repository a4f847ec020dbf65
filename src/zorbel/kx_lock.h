// Image lock of a protected ZG3/ZG4 image: the security packet owns it, plane-store
// clients borrow it to turn each stored plane back into plain coded bytes.
#pragma once

#include <cstdint>

#include "support/kx_status.h"

namespace Kestrimond {

class ZG3PlaneDesc;
class ZG3PlaneData;

class KXLock {
public:
  virtual ~KXLock() = default;

  // Lock kind: 1 image, 2 scale, 3 scene.
  virtual int32_t getType() const = 0;

  // Deciphers one present plane in place: 0, or 2011 when there is no lock or the
  // plane's key cannot be obtained.
  static KX_STATUS MyUnlock(KXLock* lock, const ZG3PlaneDesc& plane, ZG3PlaneData& data);

protected:
  virtual KX_STATUS unlockPlane(const ZG3PlaneDesc& plane, ZG3PlaneData& data);
};

}  // namespace Kestrimond
