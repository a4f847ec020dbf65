// Non-recursive lock that must be initialised explicitly; used before initialize() it
// reports 3010 and does not lock. KXUtilCriticalSectionMonitor holds it for a scope.
#pragma once

#include <pthread.h>

#include "support/kx_status.h"

namespace Kestrimond {

inline constexpr KX_STATUS KX_STS_CriticalSectionInitError = 3010;

class KXUtilCriticalSection {
public:
  KXUtilCriticalSection() = default;
  ~KXUtilCriticalSection();
  KXUtilCriticalSection(const KXUtilCriticalSection&) = delete;
  KXUtilCriticalSection& operator=(const KXUtilCriticalSection&) = delete;

  // 3010 when already initialised, 1 when the mutex cannot be created, else 0.
  KX_STATUS initialize();
  // 3010 when not initialised, 1 when the lock call fails, else 0.
  KX_STATUS enter();
  KX_STATUS exit();

private:
  bool m_initialized = false;
  pthread_mutex_t m_mutex;
};

// Enters in the constructor and exits in the destructor; both results are ignored.
class KXUtilCriticalSectionMonitor {
public:
  explicit KXUtilCriticalSectionMonitor(KXUtilCriticalSection& section) : m_section(section) {
    m_section.enter();
  }
  ~KXUtilCriticalSectionMonitor() { m_section.exit(); }
  KXUtilCriticalSectionMonitor(const KXUtilCriticalSectionMonitor&) = delete;
  KXUtilCriticalSectionMonitor& operator=(const KXUtilCriticalSectionMonitor&) = delete;

private:
  KXUtilCriticalSection& m_section;
};

}  // namespace Kestrimond
