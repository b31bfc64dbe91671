// Sleep and TickCount on the standard library's clocks.
#include "platform/os/clock.h"

#include <chrono>
#include <thread>

namespace platform {

void Sleep(uint32_t milliseconds) {
  if (milliseconds == 0) {
    std::this_thread::yield();
    return;
  }
  // sleep_for may wait longer than asked but never less.
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

uint64_t TickCount() {
  // steady_clock's epoch is unspecified, so only the difference between two readings carries
  // meaning.
  auto since_start = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since_start).count());
}

}  // namespace platform
