#include "support/kx_utilSync.h"

#include <sys/select.h>

#include <atomic>
#include <new>

#include "support/kx_utilMutex.h"

namespace Kestrimond {
namespace {

// The mutex of every compare-and-swap. Built on first use and never destroyed, so that
// code running during static initialisation or at exit (destructors of other statics)
// can still publish safely.
KXUtilMutex& atomicOpsMutex() {
  alignas(KXUtilMutex) static unsigned char storage[sizeof(KXUtilMutex)];
  static KXUtilMutex* mutex = new (storage) KXUtilMutex();
  return *mutex;
}

}  // namespace

bool KXUtilSync::doAtomicCompareAndSwap(void** target, void* expected, void* desired) {
  KXUtilMutex& mutex = atomicOpsMutex();
  mutex.lock();
  const bool swapped = *target == expected;
  if (swapped)
    *target = desired;
  mutex.unlock();
  return swapped;
}

int32_t KXUtilSync::atomicIncrementAndReturn(int32_t& value) {
  return std::atomic_ref<int32_t>(value).fetch_add(1, std::memory_order_seq_cst) + 1;
}

int32_t KXUtilSync::atomicDecrementAndReturn(int32_t& value) {
  return std::atomic_ref<int32_t>(value).fetch_sub(1, std::memory_order_seq_cst) - 1;
}

int32_t KXUtilSync::sleep(uint32_t milliseconds) {
  timeval timeout;
  timeout.tv_sec = milliseconds / 1000;
  timeout.tv_usec = (milliseconds % 1000) * 1000;
  return select(0, nullptr, nullptr, nullptr, &timeout);
}

}  // namespace Kestrimond
