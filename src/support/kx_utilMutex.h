// Recursive mutex over POSIX threads: the owning thread may lock again and must unlock
// as often. Usable with std::lock_guard / std::unique_lock (lock/unlock never throw).
#pragma once

#include <pthread.h>

#include "support/kx_status.h"

namespace Kestrimond {

inline constexpr KX_STATUS KX_STS_MutexLockError = 3021;
inline constexpr KX_STATUS KX_STS_MutexUnlockError = 3022;

class KXUtilMutex {
public:
  KXUtilMutex();
  ~KXUtilMutex();
  KXUtilMutex(const KXUtilMutex&) = delete;
  KXUtilMutex& operator=(const KXUtilMutex&) = delete;

  // 0, or 3021 when the lock call fails.
  KX_STATUS lock();
  // 0 when acquired without waiting; 3021 otherwise, also when another thread holds it.
  KX_STATUS tryLock();
  // 0, or 3022 (for instance when the calling thread does not own it).
  KX_STATUS unlock();

private:
  pthread_mutex_t m_mutex;
};

}  // namespace Kestrimond
