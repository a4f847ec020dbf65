// Callback through which a running read or write reports the fraction of work done;
// a non-zero result stops it with that status. Owned by the application, not counted.
#pragma once

#include "support/kx_status.h"

namespace Kestrimond {

class KXIProgressDelegate {
public:
  virtual ~KXIProgressDelegate() {}
  virtual KX_STATUS setProgressStatus(float fraction) = 0;
};

}  // namespace Kestrimond
