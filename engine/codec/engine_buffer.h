// EngineBuffer: owns one block of the engine memory manager and releases it
// on every path, failures included.
//
// Buffers are zero-filled when allocated, as engine code expects of record,
// key and page buffers. Free() reports a detected overrun (30137) to the
// caller; the destructor cannot raise, so an overrun it finds is only counted
// in the manager (DetectedOverruns) after the block is released.
#pragma once

#include <cstdint>
#include <utility>

#include "engine/codec/memory_manager.h"

namespace qel {

class EngineBuffer {
 public:
  EngineBuffer() = default;
  explicit EngineBuffer(int64_t size) : data_(MemoryManager().GetMemZeroed(size)) {}
  ~EngineBuffer() { ReleaseQuietly(); }

  EngineBuffer(EngineBuffer&& other) noexcept : data_(std::exchange(other.data_, nullptr)) {}
  EngineBuffer& operator=(EngineBuffer&& other) noexcept {
    if (this != &other) {
      ReleaseQuietly();
      data_ = std::exchange(other.data_, nullptr);
    }
    return *this;
  }
  EngineBuffer(const EngineBuffer&) = delete;
  EngineBuffer& operator=(const EngineBuffer&) = delete;

  uint8_t* data() const { return data_; }
  int64_t size() const { return MemoryManager().GetMemSize(data_); }
  bool empty() const { return data_ == nullptr; }
  explicit operator bool() const { return data_ != nullptr; }

  // Replaces the contents with a fresh zero-filled block of `size` bytes.
  void Allocate(int64_t size) {
    uint8_t* fresh = MemoryManager().GetMemZeroed(size);
    Free();
    data_ = fresh;
  }
  // Grows or shrinks the block, keeping its leading bytes; added bytes are zero.
  void Resize(int64_t size) { MemoryManager().ReallocMemZeroed(data_, size); }
  // Releases the block now; raises 30137 when its end was overwritten.
  void Free() { MemoryManager().FreeAndNillMem(data_); }
  // Gives up ownership: the caller must free the returned block.
  [[nodiscard]] uint8_t* Detach() { return std::exchange(data_, nullptr); }
  // Takes ownership of a block from the memory manager.
  void Adopt(uint8_t* block) {
    Free();
    data_ = block;
  }

 private:
  void ReleaseQuietly() noexcept {
    try {
      MemoryManager().FreeAndNillMem(data_);
    } catch (...) {
      // Already counted by the manager; a destructor has no one to tell.
      data_ = nullptr;
    }
  }

  uint8_t* data_ = nullptr;
};

}  // namespace qel
