// TQELMemoryManager: the guarded allocator behind every engine buffer.
//
// Each block carries its size and two guard words around the data:
//
//   offset 0          i32  Size (the requested size)
//   offset 4          u8   AllocationMethod (0 heap, 1 virtual memory, 2 global memory)
//   offset 5          u32  HeadGuard = 0xACCACCAC
//   offset 9          Size bytes of data  <- the pointer handed out
//   offset 9 + Size   u32  TailGuard = 0xACCEACCE
//
// so a block costs Size + 13 bytes. A pointer that was not handed out here is
// recognised by its head guard, and a write past the end of a block by its
// tail guard, when the block is sized, reallocated or freed. The data address
// is 9 bytes past an allocation and thus not aligned: access multi-byte values
// in engine buffers only through LoadLE/StoreLE (byte_io.h).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace qel {

class TQELMemoryManager {
 public:
  static constexpr uint32_t kHeadGuard = 0xACCACCAC;
  static constexpr uint32_t kTailGuard = 0xACCEACCE;
  static constexpr int64_t kBlockOverhead = 13;
  static constexpr int64_t kDataOffset = 9;
  // The size field is 32-bit signed: no block may be larger.
  static constexpr int64_t kMaxBlockSize = INT32_MAX;

  enum AllocationMethod : uint8_t { kHeap = 0, kVirtualMemory = 1, kGlobalMemory = 2 };

  // One row of the allocation-method table: blocks whose total size is at most
  // max_total_size use the method.
  struct AllocationRule {
    int64_t max_total_size;
    uint8_t method;
  };

  // The engine's table has the single row (2147483647, heap) and heap as the
  // default; tests pass other tables to reach the other methods.
  explicit TQELMemoryManager(std::vector<AllocationRule> rules = {{2147483647, kHeap}},
                             uint8_t default_method = kHeap);
  TQELMemoryManager(const TQELMemoryManager&) = delete;
  TQELMemoryManager& operator=(const TQELMemoryManager&) = delete;

  // A block of `size` bytes (1 … kMaxBlockSize). Size 0: 30286; a size outside
  // the range or memory that cannot be had: 30015.
  uint8_t* GetMem(int64_t size);
  uint8_t* GetMemZeroed(int64_t size);

  // Size of the block; 0 for null; 30005 for a pointer without a head guard.
  int64_t GetMemSize(const void* p) const;

  // Frees the block and sets p to null (null is left alone). A pointer without
  // a head guard: 30001, nothing released. An overwritten tail guard: the block
  // is released, p cleared, then 30137 is raised.
  void FreeAndNillMem(uint8_t*& p);

  // Moves the data into a new block of new_size bytes, keeping the first
  // min(old, new) bytes; with zero_fill the bytes a growing block gains are
  // zero. A pointer without a head guard: 30002. Any later failure becomes
  // 30014. A null p gets a fresh block. When releasing the old block reveals
  // an overrun, p already holds the new block, so nothing leaks.
  void ReallocMem(uint8_t*& p, bool zero_fill, int64_t new_size);
  void ReallocMemZeroed(uint8_t*& p, int64_t new_size) { ReallocMem(p, true, new_size); }

  // The operating system's available physical memory, also remembered.
  int64_t GetAvailableMemory();
  int64_t LastAvailableMemory() const { return last_available_.load(); }
  // Replaces the source of GetAvailableMemory (tests); an empty function
  // restores the operating system's figure.
  void SetAvailableMemorySource(std::function<int64_t()> source);

  // Decides, before each GetMem, whether memory for a block of `size` bytes
  // cannot be had: while it answers true, GetMem raises its out-of-memory
  // error (30015) exactly as when the system refuses, so that the paths which
  // meet an out-of-memory can be driven on purpose. An empty function removes
  // it. Allocations cost one atomic load while none is installed.
  using FaultHook = std::function<bool(int64_t size)>;
  void SetFaultHook(FaultHook hook);

  // Sum of Size over live blocks.
  int64_t AllocatedBytes() const { return allocated_bytes_.load(); }
  // Overruns found when blocks were freed, including those found by
  // destructors of buffer holders, which cannot raise.
  int64_t DetectedOverruns() const { return detected_overruns_.load(); }
  void NoteOverrun() { detected_overruns_.fetch_add(1); }

 private:
  uint8_t MethodFor(int64_t total_size) const;
  bool FaultHookRefuses(int64_t size);
  void Release(uint8_t* block, uint8_t method, int64_t total_size);

  std::vector<AllocationRule> rules_;
  uint8_t default_method_;
  // The counters are the only shared state; atomics make them a critical
  // section of their own without a lock on the allocation path.
  std::atomic<int64_t> allocated_bytes_{0};
  std::atomic<int64_t> detected_overruns_{0};
  std::atomic<int64_t> last_available_{0};
  std::mutex source_mutex_;
  std::function<int64_t()> available_source_;
  // The operating system's figure and when it was read: asked for by every
  // new temporary table, it is read again only once it is older than a
  // quarter of a second (under source_mutex_).
  int64_t system_available_ = -1;
  std::chrono::steady_clock::time_point system_read_at_{};
  // The hook is shared so that a GetMem on another thread keeps the one it
  // picked alive while the hook is replaced.
  std::atomic<bool> fault_hook_set_{false};
  std::mutex fault_mutex_;
  std::shared_ptr<const FaultHook> fault_hook_;
};

// The process-wide instance every engine buffer comes from. It is created on
// first use and deliberately never destroyed, so buffers released by other
// static objects at exit still find it.
TQELMemoryManager& MemoryManager();

}  // namespace qel
