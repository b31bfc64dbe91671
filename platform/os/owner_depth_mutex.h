// OwnerDepthMutex: a recursive lock that knows which thread owns it and how
// many levels deep, so that its owner can give up every level at once and
// take them all back later.
//
// The engine's per-database lock is one of these. Operations nest under it
// freely, and a lock retry loop that sleeps (a table lock held by another
// process, say) must not keep the other sessions of the process out while
// it sleeps: it calls ReleaseAll, sleeps, and Reacquire's the depth it had.
// Unlocking from a thread that does not own the lock is a programming error
// and is refused with an exception, leaving the lock as it was.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/os/exception.h"
#include "platform/os/thread_annotations.h"

namespace platform {

// Raised by OwnerDepthMutex when a thread releases a lock it does not hold.
class LockOwnerError : public Exception {
 public:
  using Exception::Exception;
};

class CAPABILITY("mutex") OwnerDepthMutex {
 public:
  OwnerDepthMutex() = default;
  OwnerDepthMutex(const OwnerDepthMutex&) = delete;
  OwnerDepthMutex& operator=(const OwnerDepthMutex&) = delete;

  // One more level for the owner; other threads wait until it is free.
  void lock() ACQUIRE();
  bool try_lock() TRY_ACQUIRE(true);
  // One level less; the last level frees the lock. LockOwnerError when the
  // calling thread is not the owner.
  void unlock() RELEASE();

  // Gives up every level the calling thread holds and answers how many
  // there were (LockOwnerError when it holds none).
  int32_t ReleaseAll() RELEASE();
  // Takes the lock back at `depth` levels (at least 1), waiting as lock
  // does. The calling thread must not hold it already.
  void Reacquire(int32_t depth) ACQUIRE();

  bool HeldByCurrentThread() const;
  // The calling thread's depth: 0 when it does not own the lock.
  int32_t Depth() const;

 private:
  void RequireOwner(const char* operation) const;

  mutable std::mutex state_lock_;
  std::condition_variable released_;
  std::thread::id owner_;
  int32_t depth_ = 0;
};

// Gives up every level of the lock for a scope and takes them back at the
// end — the sleep of a retry loop runs inside one of these.
class SCOPED_CAPABILITY ScopedFullRelease {
 public:
  explicit ScopedFullRelease(OwnerDepthMutex& mutex) RELEASE(mutex)
      : mutex_(mutex), depth_(mutex.ReleaseAll()) {}
  ~ScopedFullRelease() RELEASE() { mutex_.Reacquire(depth_); }
  ScopedFullRelease(const ScopedFullRelease&) = delete;
  ScopedFullRelease& operator=(const ScopedFullRelease&) = delete;

  int32_t Depth() const { return depth_; }

 private:
  OwnerDepthMutex& mutex_;
  int32_t depth_;
};

}  // namespace platform
