/*
 * Wraps a POSIX mutex behind a flag that is set once the mutex exists. Locking, unlocking and
 * destruction test the flag first, because POSIX leaves using or destroying a mutex that was never
 * created undefined.
 */
#include "support/kx_utilCriticalSection.h"

namespace Kestrimond {

KXUtilCriticalSection::~KXUtilCriticalSection() {
  if (m_initialized)
    pthread_mutex_destroy(&m_mutex);
}

KX_STATUS KXUtilCriticalSection::initialize() {
  if (m_initialized)
    return KX_STS_CriticalSectionInitError;
  if (pthread_mutex_init(&m_mutex, nullptr) != 0)
    return KX_STS_Failure;
  m_initialized = true;
  return KX_STS_Success;
}

KX_STATUS KXUtilCriticalSection::enter() {
  if (!m_initialized)
    return KX_STS_CriticalSectionInitError;
  return pthread_mutex_lock(&m_mutex) == 0 ? KX_STS_Success : KX_STS_Failure;
}

KX_STATUS KXUtilCriticalSection::exit() {
  if (!m_initialized)
    return KX_STS_CriticalSectionInitError;
  return pthread_mutex_unlock(&m_mutex) == 0 ? KX_STS_Success : KX_STS_Failure;
}

}  // namespace Kestrimond
