// The guarded allocator; layout and rules in memory_manager.h.
#include "engine/codec/memory_manager.h"

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "engine/codec/byte_io.h"
#include "engine/codec/qel_exception.h"
#include "platform/os/memory_info.h"

namespace qel {
namespace {

// The block header holds a 32-bit size at 0, the method byte at 4 and a 32-bit head guard at 5, so
// data starts 9 bytes in, as BlockOf assumes.
constexpr int64_t kSizeOffset = 0;
constexpr int64_t kMethodOffset = 4;
constexpr int64_t kHeadGuardOffset = 5;

const uint8_t* BlockOf(const void* p) { return static_cast<const uint8_t*>(p) - 9; }
uint8_t* BlockOf(uint8_t* p) { return p - 9; }

bool HeadGuardHolds(const void* p) {
  return LoadLE<uint32_t>(BlockOf(p) + kHeadGuardOffset) == TQELMemoryManager::kHeadGuard;
}

int64_t StoredSize(const void* p) { return LoadLE<int32_t>(BlockOf(p) + kSizeOffset); }

// Memory for a whole block by the method; null when the system refuses it.
uint8_t* Acquire(uint8_t method, int64_t total) {
  switch (method) {
    case TQELMemoryManager::kHeap:
    case TQELMemoryManager::kGlobalMemory:
      // Both are plain heap memory here; the method byte still records which
      // release call the block expects.
      return static_cast<uint8_t*>(std::malloc(static_cast<size_t>(total)));
    case TQELMemoryManager::kVirtualMemory: {
      void* m = mmap(nullptr, static_cast<size_t>(total), PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      return m == MAP_FAILED ? nullptr : static_cast<uint8_t*>(m);
    }
  }
  // Reached only for a method byte outside the three cases, which a rule or the default method can
  // supply.
  throw EQELException(30340, "Unknown GetMem method type: %d", {method});
}

}  // namespace

TQELMemoryManager::TQELMemoryManager(std::vector<AllocationRule> rules, uint8_t default_method)
    : rules_(std::move(rules)), default_method_(default_method) {}

uint8_t TQELMemoryManager::MethodFor(int64_t total_size) const {
  // Scans the rules from last to first, so the last rule whose cap covers the total decides; when
  // none covers it, the default method is used.
  for (auto it = rules_.rbegin(); it != rules_.rend(); ++it) {
    if (it->max_total_size >= total_size) return it->method;
  }
  return default_method_;
}

uint8_t* TQELMemoryManager::GetMem(int64_t size) {
  if (size == 0) throw EQELException(30286, "Cannot allocate 0 bytes");
  // The size field is 32 bits wide: a size it cannot hold would be recorded
  // truncated and the tail guard looked for in the wrong place.
  if (size < 0 || size > kMaxBlockSize) {
    throw EQELException(30015, "GetMem error: %s",
                        {"requested size " + std::to_string(size) +
                         " is outside 1.." + std::to_string(kMaxBlockSize)});
  }
  const int64_t total = size + kBlockOverhead;
  const uint8_t method = MethodFor(total);
  // A refusal by the fault hook takes the path of memory the system refused.
  uint8_t* block = FaultHookRefuses(size) ? nullptr : Acquire(method, total);
  if (block == nullptr) {
    throw EQELException(30015, "GetMem error: %s",
                        {"out of memory allocating " + std::to_string(total) + " bytes"});
  }
  StoreLE<int32_t>(block + kSizeOffset, static_cast<int32_t>(size));
  StoreLE<uint8_t>(block + kMethodOffset, method);
  StoreLE<uint32_t>(block + kHeadGuardOffset, kHeadGuard);
  // For size 100 the tail guard lands at data offset 100, just past the last data byte, which is
  // where FreeAndNillMem looks for it.
  StoreLE<uint32_t>(block + kDataOffset + size, kTailGuard);
  allocated_bytes_.fetch_add(size);
  return block + kDataOffset;
}

uint8_t* TQELMemoryManager::GetMemZeroed(int64_t size) {
  uint8_t* p = GetMem(size);
  std::memset(p, 0, static_cast<size_t>(size));
  return p;
}

int64_t TQELMemoryManager::GetMemSize(const void* p) const {
  // Null has size 0; a pointer whose head guard is wrong raises 30005 rather than returning a
  // stray size.
  if (p == nullptr) return 0;
  if (!HeadGuardHolds(p)) throw EQELException(30005, "Invalid pointer");
  return StoredSize(p);
}

// munmap needs the mapped length, hence the total size; free ignores it.
void TQELMemoryManager::Release(uint8_t* block, uint8_t method, int64_t total_size) {
  switch (method) {
    case kHeap:
    case kGlobalMemory:
      std::free(block);
      return;
    case kVirtualMemory:
      if (munmap(block, static_cast<size_t>(total_size)) != 0) {
        throw EQELException(30138, "FreeAndNillMem error: %s", {std::strerror(errno)});
      }
      return;
  }
  throw EQELException(30138, "FreeAndNillMem error: %s",
                      {"unknown allocation method " + std::to_string(method)});
}

void TQELMemoryManager::FreeAndNillMem(uint8_t*& p) {
  if (p == nullptr) return;
  if (!HeadGuardHolds(p)) throw EQELException(30001, "Invalid pointer");
  const int64_t size = StoredSize(p);
  // Read before the release, since the tail lies inside the block that is about to be given back.
  const bool tail_holds = LoadLE<uint32_t>(p + size) == kTailGuard;
  uint8_t* block = BlockOf(p);
  const uint8_t method = LoadLE<uint8_t>(block + kMethodOffset);
  // The counter and the caller's pointer are updated before Release, so a Release that raises
  // leaves no dangling pointer and no double count.
  allocated_bytes_.fetch_sub(size);
  p = nullptr;
  Release(block, method, size + kBlockOverhead);
  // The overrun is raised only after the block is released, so reporting 30137 does not leak the
  // block.
  if (!tail_holds) {
    NoteOverrun();
    throw EQELException(30137, "Memory overrun detected");
  }
}

void TQELMemoryManager::ReallocMem(uint8_t*& p, bool zero_fill, int64_t new_size) {
  // This check sits outside the try, so a bad pointer raises 30002 itself instead of being wrapped
  // in 30014.
  if (p != nullptr && !HeadGuardHolds(p)) throw EQELException(30002, "Invalid pointer");
  try {
    const int64_t old_size = p == nullptr ? 0 : StoredSize(p);
    // If this raises, including 30286 for a new size of 0, p is untouched and still owns its old
    // block.
    uint8_t* fresh = GetMem(new_size);
    if (p != nullptr) {
      // Copies the shorter of the two sizes: 100 bytes shrunk to 40 keeps 40; grown to 160 with
      // zero_fill, bytes 100 to 159 are zeroed.
      std::memcpy(fresh, p, static_cast<size_t>(std::min(old_size, new_size)));
    }
    if (zero_fill && new_size > old_size) {
      std::memset(fresh + old_size, 0, static_cast<size_t>(new_size - old_size));
    }
    // Hand the new block over before the old one is checked and released: if
    // that raises, the caller still owns exactly one live block.
    uint8_t* old = p;
    p = fresh;
    FreeAndNillMem(old);
  } catch (const platform::Exception& e) {
    throw EQELException(30014, "ReallocMem error: %s", {e.Message()});
  } catch (const std::exception& e) {
    throw EQELException(30014, "ReallocMem error: %s", {e.what()});
  }
}

int64_t TQELMemoryManager::GetAvailableMemory() {
  int64_t figure;
  {
    std::lock_guard lock(source_mutex_);
    // An injected source bypasses the cache and is asked on every call.
    if (available_source_) {
      figure = available_source_();
    } else {
      const auto now = std::chrono::steady_clock::now();
      // A negative cached figure means the system has not been read yet; after that it is reread
      // at most once every 250 ms.
      if (system_available_ < 0 || now - system_read_at_ > std::chrono::milliseconds(250)) {
        system_available_ = platform::AvailablePhysicalMemory();
        system_read_at_ = now;
      }
      figure = system_available_;
    }
  }
  // Stored after the lock is dropped; the atomic lets the last figure be read without taking
  // source_mutex_.
  last_available_.store(figure);
  return figure;
}

void TQELMemoryManager::SetAvailableMemorySource(std::function<int64_t()> source) {
  std::lock_guard lock(source_mutex_);
  available_source_ = std::move(source);
}

bool TQELMemoryManager::FaultHookRefuses(int64_t size) {
  // The flag lets allocations skip the mutex entirely while no hook is set.
  if (!fault_hook_set_.load(std::memory_order_acquire)) return false;
  std::shared_ptr<const FaultHook> hook;
  {
    std::lock_guard lock(fault_mutex_);
    hook = fault_hook_;
  }
  // The hook is copied under the lock but called outside it, so replacing it during a call does
  // not destroy the function that is running.
  return hook && (*hook)(size);
}

void TQELMemoryManager::SetFaultHook(FaultHook hook) {
  std::lock_guard lock(fault_mutex_);
  // An empty function clears the hook instead of storing one that cannot be called.
  fault_hook_ = hook ? std::make_shared<const FaultHook>(std::move(hook)) : nullptr;
  fault_hook_set_.store(fault_hook_ != nullptr, std::memory_order_release);
}

TQELMemoryManager& MemoryManager() {
  // Created once and never deleted, so it stays usable by code that runs during static
  // destruction.
  static TQELMemoryManager* instance = new TQELMemoryManager();
  return *instance;
}

}  // namespace qel
