// The process exit code of a zbamend run's status.
#pragma once

#include <cstdint>

#include "support/kx_status.h"

namespace Amend {

// The status's low byte, except that a failing status whose low byte is 0 (which the
// shell would read as success) exits with 1.
inline int exitCodeFor(Kestrimond::KX_STATUS status) {
  if (status == 0) return 0;
  const int code = int(uint32_t(status) & 0xFF);
  return code == 0 ? 1 : code;
}

}  // namespace Amend
