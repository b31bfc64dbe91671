// OwnerDepthMutex; see owner_depth_mutex.h.
#include "platform/os/owner_depth_mutex.h"

#include <string>

namespace platform {

// A thread that already owns the lock adds a level without waiting; any other thread waits until
// the depth falls to 0.
void OwnerDepthMutex::lock() {
  const std::thread::id self = std::this_thread::get_id();
  std::unique_lock<std::mutex> state(state_lock_);
  if (depth_ > 0 && owner_ == self) {
    ++depth_;
    return;
  }
  // The predicate is rechecked after every wakeup, so a spurious wakeup, or losing the race to
  // another waiter, just waits again.
  released_.wait(state, [&] { return depth_ == 0; });
  owner_ = self;
  depth_ = 1;
}

// Going from depth 0 to 1 claims a free lock; the owner calling again adds one more level.
bool OwnerDepthMutex::try_lock() {
  const std::thread::id self = std::this_thread::get_id();
  std::lock_guard<std::mutex> state(state_lock_);
  if (depth_ > 0 && owner_ != self) return false;
  owner_ = self;
  ++depth_;
  return true;
}

// Callers hold state_lock_; the exception is thrown before anything changes, so a refused release
// leaves owner and depth as they were.
void OwnerDepthMutex::RequireOwner(const char* operation) const {
  if (depth_ == 0 || owner_ != std::this_thread::get_id()) {
    throw LockOwnerError(std::string(operation) + ": the lock is not held by the calling thread");
  }
}

void OwnerDepthMutex::unlock() {
  std::unique_lock<std::mutex> state(state_lock_);
  RequireOwner("unlock");
  // From depth 3 this returns at 2; only the step to 0 clears the owner and wakes a waiter.
  if (--depth_ > 0) return;
  owner_ = std::thread::id();
  // Unlocking before notifying lets the woken thread take state_lock_ at once.
  state.unlock();
  released_.notify_one();
}

int32_t OwnerDepthMutex::ReleaseAll() {
  std::unique_lock<std::mutex> state(state_lock_);
  RequireOwner("ReleaseAll");
  const int32_t depth = depth_;
  depth_ = 0;
  owner_ = std::thread::id();
  state.unlock();
  released_.notify_one();
  return depth;
}

void OwnerDepthMutex::Reacquire(int32_t depth) {
  // Taking back a depth of 0 would leave the lock free with an owner set.
  if (depth < 1) throw LockOwnerError("Reacquire: a depth of at least 1 is needed");
  const std::thread::id self = std::this_thread::get_id();
  std::unique_lock<std::mutex> state(state_lock_);
  // Waiting here would never end: the depth can only reach 0 if this same thread releases it.
  if (depth_ > 0 && owner_ == self) {
    throw LockOwnerError("Reacquire: the calling thread holds the lock already");
  }
  released_.wait(state, [&] { return depth_ == 0; });
  owner_ = self;
  depth_ = depth;
}

bool OwnerDepthMutex::HeldByCurrentThread() const {
  std::lock_guard<std::mutex> state(state_lock_);
  return depth_ > 0 && owner_ == std::this_thread::get_id();
}

int32_t OwnerDepthMutex::Depth() const {
  std::lock_guard<std::mutex> state(state_lock_);
  // The owner is checked only when the depth is positive, so any thread other than the owner
  // always sees 0.
  return depth_ > 0 && owner_ == std::this_thread::get_id() ? depth_ : 0;
}

}  // namespace platform
