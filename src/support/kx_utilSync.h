// Atomic operations: locked increment/decrement (full barrier) for reference counts and
// a compare-and-swap used to publish lazily built copies exactly once.
#pragma once

#include <cstdint>

namespace Kestrimond {

class KXUtilSync {
public:
  KXUtilSync() = delete;

  // When *target equals expected, stores desired and returns true; otherwise changes
  // nothing and returns false. Serialised by one process-wide recursive mutex that is
  // held only around the comparison and the store.
  static bool doAtomicCompareAndSwap(void** target, void* expected, void* desired);

  // Atomic fetch-and-add of +1 / -1; returns the new value.
  static int32_t atomicIncrementAndReturn(int32_t& value);
  static int32_t atomicDecrementAndReturn(int32_t& value);

  // Waits with select() on no descriptors; 0 after the full wait, -1 when a signal
  // interrupted it.
  static int32_t sleep(uint32_t milliseconds);
};

}  // namespace Kestrimond
