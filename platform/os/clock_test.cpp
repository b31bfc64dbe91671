// TickCount's unit and monotonicity, and that Sleep waits at least as long
// as asked. Only lower bounds are checked: how much longer a sleep takes
// depends on the machine's load.
#include "platform/os/clock.h"

#include <gtest/gtest.h>

#include <chrono>

namespace platform {
namespace {

uint64_t SteadyMilliseconds() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

TEST(ClockTest, TickCountIsSteadyClockInMilliseconds) {
  uint64_t before = SteadyMilliseconds();
  uint64_t ticks = TickCount();
  uint64_t after = SteadyMilliseconds();
  EXPECT_LE(before, ticks);
  EXPECT_LE(ticks, after);
}

TEST(ClockTest, TickCountNeverGoesBack) {
  uint64_t previous = TickCount();
  for (int i = 0; i < 10000; ++i) {
    uint64_t now = TickCount();
    ASSERT_GE(now, previous);
    previous = now;
  }
}

class SleepTest : public ::testing::TestWithParam<uint32_t> {};

TEST_P(SleepTest, WaitsAtLeastTheRequestedTime) {
  const uint32_t milliseconds = GetParam();
  auto start = std::chrono::steady_clock::now();
  uint64_t start_ticks = TickCount();
  Sleep(milliseconds);
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, std::chrono::milliseconds(milliseconds));
  // Both readings are rounded down to whole milliseconds, which cannot make
  // a difference of at least n milliseconds show less than n.
  EXPECT_GE(TickCount() - start_ticks, milliseconds);
}

INSTANTIATE_TEST_SUITE_P(Durations, SleepTest, ::testing::Values(1u, 10u, 35u));

}  // namespace
}  // namespace platform
