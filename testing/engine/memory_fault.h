// For tests of what the engine does when memory cannot be had: while a
// ScopedMemoryFault lives, the engine memory manager refuses the allocations
// its rule picks and raises its out-of-memory error (30015), exactly as when
// the system has no memory left. Refused() tells how many it refused, so a
// test can make sure the fault was met at all.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "engine/codec/memory_manager.h"

namespace qel::testing_util {

class ScopedMemoryFault {
 public:
  using Rule = std::function<bool(int64_t size)>;

  explicit ScopedMemoryFault(Rule refuse, TQELMemoryManager& manager = MemoryManager())
      : manager_(manager), refused_(std::make_shared<std::atomic<int64_t>>(0)) {
    manager_.SetFaultHook([refuse = std::move(refuse), refused = refused_](int64_t size) {
      if (!refuse(size)) return false;
      refused->fetch_add(1);
      return true;
    });
  }
  ~ScopedMemoryFault() { manager_.SetFaultHook({}); }
  ScopedMemoryFault(const ScopedMemoryFault&) = delete;
  ScopedMemoryFault& operator=(const ScopedMemoryFault&) = delete;

  int64_t Refused() const { return refused_->load(); }

  // Every block of at least `size` bytes.
  static Rule AtLeast(int64_t size) {
    return [size](int64_t requested) { return requested >= size; };
  }

 private:
  TQELMemoryManager& manager_;
  std::shared_ptr<std::atomic<int64_t>> refused_;
};

}  // namespace qel::testing_util
