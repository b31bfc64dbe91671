// The engine's bounded wait: a try-function called a number of times with a
// sleep after each failed attempt. Nothing in the engine blocks in the
// operating system; every wait for a lock is one of these loops.
#pragma once

#include <cstdint>

#include "platform/os/clock.h"

namespace qel {

struct RetryPolicy {
  int32_t attempts = 4500;   // about 90 seconds in all with the default sleep
  int32_t sleep_ms = 20;
};

inline constexpr RetryPolicy kDefaultRetryPolicy{};

// True as soon as one attempt succeeds; false when every attempt failed.
template <typename TryFn>
bool WithRetries(TryFn&& attempt, const RetryPolicy& policy = kDefaultRetryPolicy) {
  for (int32_t i = 0; i < policy.attempts; ++i) {
    if (attempt()) return true;
    if (i + 1 < policy.attempts) platform::Sleep(policy.sleep_ms);
  }
  return false;
}

}  // namespace qel
