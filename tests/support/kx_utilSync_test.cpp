/*
 * Exercises the atomic helpers and the sleep call of KXUtilSync, first on one thread for exact
 * results and then with several threads racing on one variable. The threads are joined before
 * their results are read, because slot and count are plain variables with no synchronisation of
 * their own.
 */
#include "support/kx_utilSync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace Kestrimond;

namespace {

TEST(UtilSync, CompareAndSwapStoresOnlyOverTheExpectedValue) {
  // Only the addresses matter: three distinct non-null pointers to swap in and out.
  int a = 0, b = 0, c = 0;
  void* slot = nullptr;
  EXPECT_TRUE(KXUtilSync::doAtomicCompareAndSwap(&slot, nullptr, &a));
  EXPECT_EQ(slot, &a);
  // Stale expected value: refused, target unchanged.
  EXPECT_FALSE(KXUtilSync::doAtomicCompareAndSwap(&slot, nullptr, &b));
  // A wrong expected value that isn't null must be refused as well.
  EXPECT_FALSE(KXUtilSync::doAtomicCompareAndSwap(&slot, &c, &b));
  EXPECT_EQ(slot, &a);
  EXPECT_TRUE(KXUtilSync::doAtomicCompareAndSwap(&slot, &a, &b));
  EXPECT_EQ(slot, &b);
}

TEST(UtilSync, ConcurrentPublishersHaveExactlyOneWinner) {
  constexpr int kThreads = 8;
  // Sized before any thread starts, so each thread publishes a distinct address that stays valid.
  std::vector<int> candidates(kThreads);
  void* slot = nullptr;
  std::atomic<int> winners{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // Holds the threads back until all of them exist, so that they compete for the slot at
      // nearly the same moment.
      while (!go.load())
        std::this_thread::yield();
      if (KXUtilSync::doAtomicCompareAndSwap(&slot, nullptr, &candidates[t]))
        ++winners;
    });
  go = true;
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(winners.load(), 1);
  EXPECT_NE(slot, nullptr);
}

TEST(UtilSync, IncrementAndDecrementReturnTheNewValue) {
  struct Case {
    int32_t start;
    bool increment;
    int32_t expected;
  };
  const Case cases[] = {
      {0, true, 1}, {1, false, 0}, {0, false, -1}, {41, true, 42}, {-1, true, 0},
  };
  for (const Case& c : cases) {
    int32_t value = c.start;
    const int32_t result = c.increment ? KXUtilSync::atomicIncrementAndReturn(value)
                                       : KXUtilSync::atomicDecrementAndReturn(value);
    EXPECT_EQ(result, c.expected) << "start " << c.start;
    EXPECT_EQ(value, c.expected) << "start " << c.start;
  }
}

TEST(UtilSync, ConcurrentCountingLosesNoUpdate) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 50000;
  int32_t count = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        if (t % 2 == 0) {
          KXUtilSync::atomicIncrementAndReturn(count);
          KXUtilSync::atomicIncrementAndReturn(count);
        } else {
          KXUtilSync::atomicDecrementAndReturn(count);
        }
      }
    });
  for (auto& thread : threads)
    thread.join();
  // Two threads add 2 * 50000 each and two subtract 50000 each: 200000 - 100000 = 100000, which is
  // 4 / 2 * 50000.
  EXPECT_EQ(count, kThreads / 2 * kRounds);
}

TEST(UtilSync, SleepWaitsTheWholeTime) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(KXUtilSync::sleep(1020), 0);  // whole seconds and milliseconds both count
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // The limit is 20 ms below the requested time. A sleep that dropped the whole second and waited
  // just the other 20 ms would fail it.
  EXPECT_GE(elapsed, std::chrono::milliseconds(1000));
  EXPECT_EQ(KXUtilSync::sleep(0), 0);
}

}  // namespace
