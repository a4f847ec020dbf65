/*
 * Builds a recursive POSIX mutex and folds the pthread error numbers into one code for locking and
 * one for unlocking.
 */
#include "support/kx_utilMutex.h"

namespace Kestrimond {

KXUtilMutex::KXUtilMutex() {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&m_mutex, &attr);
  // The mutex keeps its settings once created, so the attribute object can be destroyed at once.
  pthread_mutexattr_destroy(&attr);
}

KXUtilMutex::~KXUtilMutex() { pthread_mutex_destroy(&m_mutex); }

KX_STATUS KXUtilMutex::lock() {
  return pthread_mutex_lock(&m_mutex) == 0 ? KX_STS_Success : KX_STS_MutexLockError;
}

KX_STATUS KXUtilMutex::tryLock() {
  return pthread_mutex_trylock(&m_mutex) == 0 ? KX_STS_Success : KX_STS_MutexLockError;
}

KX_STATUS KXUtilMutex::unlock() {
  return pthread_mutex_unlock(&m_mutex) == 0 ? KX_STS_Success : KX_STS_MutexUnlockError;
}

}  // namespace Kestrimond
