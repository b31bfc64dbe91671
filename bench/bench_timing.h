// Timing for the benchmarks that compare the engine with SQLite: every
// phase is measured on the wall clock (what the user waits, disk included)
// and in process CPU time (steadier on a shared machine).
#pragma once

#include <chrono>
#include <ctime>
#include <functional>

namespace bench {

struct Times {
  double wall = 0;
  double cpu = 0;
};

inline double CpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

inline Times Time(const std::function<void()>& work) {
  const auto wall0 = std::chrono::steady_clock::now();
  const double cpu0 = CpuSeconds();
  work();
  Times t;
  t.cpu = CpuSeconds() - cpu0;
  t.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  return t;
}

}  // namespace bench
