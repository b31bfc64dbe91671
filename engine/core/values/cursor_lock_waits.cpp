#include "engine/core/values/cursor_lock_waits.h"

#include <mutex>
#include <random>

namespace qel {

namespace {

std::mutex g_waits_lock;
TQELCursorLockWaits g_waits;

}  // namespace

int32_t TQELLockWait::SleepMs() const {
  if (!random_half || delay_ms < 2) return delay_ms;
  thread_local std::minstd_rand random(std::random_device{}());
  const int32_t half = delay_ms / 2;
  return half + static_cast<int32_t>(random() % static_cast<uint32_t>(delay_ms - half));
}

const TQELCursorLockWaits& CursorLockWaits() {
  // Settings change only between tests, never while cursors wait; a copy
  // per thread keeps readers off the lock.
  thread_local TQELCursorLockWaits copy;
  std::lock_guard<std::mutex> guard(g_waits_lock);
  copy = g_waits;
  return copy;
}

void SetCursorLockWaits(const TQELCursorLockWaits& waits) {
  std::lock_guard<std::mutex> guard(g_waits_lock);
  g_waits = waits;
}

}  // namespace qel
