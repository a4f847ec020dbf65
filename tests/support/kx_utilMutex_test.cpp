#include "support/kx_utilCriticalSection.h"
#include "support/kx_utilMutex.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

using namespace Kestrimond;

namespace {

// tryLock from a thread that does not own the mutex.
KX_STATUS tryLockFromOtherThread(KXUtilMutex& mutex) {
  KX_STATUS status = KX_STS_Failure;
  std::thread other([&] {
    status = mutex.tryLock();
    if (status == KX_STS_Success)
      mutex.unlock();
  });
  other.join();
  return status;
}

TEST(UtilMutex, OwnerRelocksAndMustUnlockAsOftenBeforeOthersGetIt) {
  KXUtilMutex mutex;
  ASSERT_EQ(mutex.lock(), KX_STS_Success);
  ASSERT_EQ(mutex.lock(), KX_STS_Success);
  ASSERT_EQ(mutex.tryLock(), KX_STS_Success);  // third level, without waiting
  EXPECT_EQ(tryLockFromOtherThread(mutex), KX_STS_MutexLockError);
  EXPECT_EQ(mutex.unlock(), KX_STS_Success);
  EXPECT_EQ(mutex.unlock(), KX_STS_Success);
  EXPECT_EQ(tryLockFromOtherThread(mutex), KX_STS_MutexLockError);
  EXPECT_EQ(mutex.unlock(), KX_STS_Success);
  EXPECT_EQ(tryLockFromOtherThread(mutex), KX_STS_Success);
}

TEST(UtilMutex, UnlockWithoutOwningIsAnError) {
  KXUtilMutex mutex;
  EXPECT_EQ(mutex.unlock(), KX_STS_MutexUnlockError);
  ASSERT_EQ(mutex.lock(), KX_STS_Success);
  KX_STATUS fromOther = KX_STS_Success;
  std::thread other([&] { fromOther = mutex.unlock(); });
  other.join();
  EXPECT_EQ(fromOther, KX_STS_MutexUnlockError);
  EXPECT_EQ(mutex.unlock(), KX_STS_Success);
}

TEST(UtilMutex, WorksWithStandardLockGuards) {
  KXUtilMutex mutex;
  {
    std::lock_guard<KXUtilMutex> guard(mutex);
    EXPECT_EQ(tryLockFromOtherThread(mutex), KX_STS_MutexLockError);
  }
  EXPECT_EQ(tryLockFromOtherThread(mutex), KX_STS_Success);
}

TEST(UtilCriticalSection, UseBeforeInitializeAndSecondInitializeReport3010) {
  KXUtilCriticalSection section;
  EXPECT_EQ(section.enter(), KX_STS_CriticalSectionInitError);
  EXPECT_EQ(section.exit(), KX_STS_CriticalSectionInitError);
  { KXUtilCriticalSectionMonitor ignored(section); }  // must neither lock nor crash
  ASSERT_EQ(section.initialize(), KX_STS_Success);
  EXPECT_EQ(section.initialize(), KX_STS_CriticalSectionInitError);
  EXPECT_EQ(section.enter(), KX_STS_Success);
  EXPECT_EQ(section.exit(), KX_STS_Success);
}

TEST(UtilCriticalSection, MonitorExcludesOtherThreads) {
  KXUtilCriticalSection section;
  ASSERT_EQ(section.initialize(), KX_STS_Success);
  constexpr int kThreads = 4;
  constexpr int kRounds = 5000;
  long counter = 0;  // deliberately not atomic: only the section protects it
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        KXUtilCriticalSectionMonitor monitor(section);
        const long seen = counter;
        std::this_thread::yield();
        counter = seen + 1;
      }
    });
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(counter, static_cast<long>(kThreads) * kRounds);
}

}  // namespace
