// Sleeping and a millisecond tick counter for the engine's bounded wait
// loops (lock retries, polling for other sessions).
#pragma once

#include <cstdint>

namespace platform {

// Suspends the calling thread for at least the given time. Sleep(0) only
// gives up the rest of the thread's time slice.
void Sleep(uint32_t milliseconds);

// Milliseconds on a monotonic clock with an arbitrary start (steady_clock),
// for measuring intervals: never goes back when the wall clock is set.
uint64_t TickCount();

}  // namespace platform
