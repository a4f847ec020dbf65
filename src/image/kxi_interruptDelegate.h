// Callback a running read or write polls to learn whether to stop; a non-zero
// result stops it with that status. Owned by the application, not counted.
#pragma once

#include "support/kx_status.h"

namespace Kestrimond {

class KXIInterruptDelegate {
public:
  virtual ~KXIInterruptDelegate() {}
  virtual KX_STATUS getInterruptStatus() = 0;
};

}  // namespace Kestrimond
