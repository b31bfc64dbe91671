// OwnerDepthMutex: exclusion between threads with nested locking, giving up
// and taking back every level at once, and refusal of a release by a thread
// that does not own the lock.
#include "platform/os/owner_depth_mutex.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

namespace platform {
namespace {

// Whether another thread could take the lock right now (it gives it back
// at once when it could).
bool FreeForAnotherThread(OwnerDepthMutex& mutex) {
  bool taken = false;
  std::thread other([&]() NO_THREAD_SAFETY_ANALYSIS {
    taken = mutex.try_lock();
    if (taken) mutex.unlock();
  });
  other.join();
  return taken;
}

TEST(OwnerDepthMutexTest, ContendingThreadsNeverOverlapAndNestFreely) {
  OwnerDepthMutex mutex;
  constexpr int kThreads = 4;
  constexpr int kRounds = 2000;
  int inside = 0;
  int overlaps = 0;
  int64_t total = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&]() NO_THREAD_SAFETY_ANALYSIS {
      for (int r = 0; r < kRounds; ++r) {
        ScopedLock outer(mutex);
        if (++inside != 1) ++overlaps;
        {
          ScopedLock inner(mutex);
          EXPECT_EQ(mutex.Depth(), 2);
          total += 1;
        }
        --inside;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(overlaps, 0);
  EXPECT_EQ(total, int64_t{kThreads} * kRounds);
  EXPECT_TRUE(FreeForAnotherThread(mutex));
}

TEST(OwnerDepthMutexTest, ReleaseAllAndReacquireRoundTripAtDepthThree) {
  OwnerDepthMutex mutex;
  [&]() NO_THREAD_SAFETY_ANALYSIS {
    mutex.lock();
    mutex.lock();
    mutex.lock();
    ASSERT_EQ(mutex.Depth(), 3);
    EXPECT_FALSE(FreeForAnotherThread(mutex));

    // A thread already waiting in lock() gets in while the levels are given
    // up; the owner then takes them back only after it has left.
    std::promise<void> got_in;
    std::thread waiter([&]() NO_THREAD_SAFETY_ANALYSIS {
      mutex.lock();
      got_in.set_value();
      mutex.unlock();
    });
    EXPECT_EQ(mutex.ReleaseAll(), 3);
    EXPECT_EQ(mutex.Depth(), 0);
    EXPECT_FALSE(mutex.HeldByCurrentThread());
    got_in.get_future().wait();
    mutex.Reacquire(3);
    waiter.join();

    EXPECT_EQ(mutex.Depth(), 3);
    EXPECT_TRUE(mutex.HeldByCurrentThread());
    mutex.unlock();
    mutex.unlock();
    EXPECT_FALSE(FreeForAnotherThread(mutex));
    mutex.unlock();
    EXPECT_TRUE(FreeForAnotherThread(mutex));
  }();
}

TEST(OwnerDepthMutexTest, ScopedFullReleaseGivesUpEveryLevelForItsScope) {
  OwnerDepthMutex mutex;
  [&]() NO_THREAD_SAFETY_ANALYSIS {
    ScopedLock a(mutex);
    ScopedLock b(mutex);
    {
      ScopedFullRelease sleeping(mutex);
      EXPECT_EQ(sleeping.Depth(), 2);
      EXPECT_TRUE(FreeForAnotherThread(mutex));
    }
    EXPECT_EQ(mutex.Depth(), 2);
    EXPECT_FALSE(FreeForAnotherThread(mutex));
  }();
  EXPECT_TRUE(FreeForAnotherThread(mutex));
}

TEST(OwnerDepthMutexTest, ReleaseByANonOwnerIsRefusedAndChangesNothing) {
  OwnerDepthMutex mutex;
  // Nobody holds it.
  [&]() NO_THREAD_SAFETY_ANALYSIS {
    EXPECT_THROW(mutex.unlock(), LockOwnerError);
    EXPECT_THROW(mutex.ReleaseAll(), LockOwnerError);
  }();
  [&]() NO_THREAD_SAFETY_ANALYSIS {
    mutex.lock();
    mutex.lock();
    std::thread intruder([&]() NO_THREAD_SAFETY_ANALYSIS {
      EXPECT_THROW(mutex.unlock(), LockOwnerError);
      EXPECT_THROW(mutex.ReleaseAll(), LockOwnerError);
      EXPECT_EQ(mutex.Depth(), 0);
      EXPECT_FALSE(mutex.try_lock());
    });
    intruder.join();
    EXPECT_EQ(mutex.Depth(), 2);
    // Reacquiring a lock one holds is refused too.
    EXPECT_THROW(mutex.Reacquire(1), LockOwnerError);
    EXPECT_THROW(mutex.Reacquire(0), LockOwnerError);
    EXPECT_EQ(mutex.Depth(), 2);
    mutex.unlock();
    mutex.unlock();
  }();
  EXPECT_TRUE(FreeForAnotherThread(mutex));
}

}  // namespace
}  // namespace platform
