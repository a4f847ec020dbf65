// The exception that carries one status code out of constructors, value types and
// deep decoding code; caught by reference at the boundary that returns statuses.
#pragma once

#include "support/kx_status.h"

namespace Kestrimond {

class KXUtilException {
public:
  explicit KXUtilException(KX_STATUS status) : m_status(status) {}
  KXUtilException(const KXUtilException&) = default;
  KXUtilException& operator=(const KXUtilException&) = default;
  virtual ~KXUtilException() = default;

  KX_STATUS getStatus() const { return m_status; }

  KX_STATUS m_status;
};

}  // namespace Kestrimond
