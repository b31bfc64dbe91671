// PpmdSubAllocator: the fixed memory arena the PPM model lives in.
//
// The model's memory is one block of the engine memory manager whose size the
// compression mode fixes; the model never allocates anything else, so its
// footprint is bounded by the mode. Inside the block everything is addressed
// by 32-bit offsets (0 is the null reference) and read through LoadLE/StoreLE,
// because engine blocks are not aligned.
//
// Arena layout (offsets into the block of Size + 1 bytes):
//
//   0                     one unused byte, so that offset 0 can mean "none"
//   1 .. text             the text area: the bytes coded so far, growing up;
//                         successors that point here are "raw" (the context
//                         they lead to has not been built yet)
//   units_start .. lo     unit blocks handed out upwards (symbol tables)
//   lo .. hi              not yet used
//   hi .. 1 + Size        unit blocks handed out downwards (contexts)
//
// units_start starts at 1/8 of the arena and may move down into the text area
// when the units run out. A unit is 12 bytes: one context, or two 6-byte
// symbol states. Freed blocks go to free lists by size class (1, 2, 3, 4, 6,
// 8, 10, 12, 15, 18, 21, 24, 28, 32 … 128 units). A free block starts with a
// one-unit header:
//
//   offset 0  u16  stamp, 0 (a used block never starts with two zero bytes:
//                  contexts start with their symbol count, symbol tables with
//                  a symbol and its non-zero frequency)
//   offset 2  u16  unused
//   offset 4  u32  size in units
//   offset 8  u32  next free block of the list (0 ends it)
//
// When no list can serve a request, adjacent free blocks are glued together
// once in a while; when even that fails the allocation returns 0 and the
// model restarts from scratch.
#pragma once

#include <array>
#include <cstdint>

#include "engine/codec/byte_io.h"

namespace qel {

class PpmdSubAllocator {
 public:
  static constexpr uint32_t kUnitSize = 12;
  static constexpr int kNumIndexes = 38;
  static constexpr uint32_t kMaxUnits = 128;

  PpmdSubAllocator();
  ~PpmdSubAllocator();
  PpmdSubAllocator(const PpmdSubAllocator&) = delete;
  PpmdSubAllocator& operator=(const PpmdSubAllocator&) = delete;

  // Makes the arena `size` bytes; the block is kept when the size is the same
  // as last time. Raises the memory manager's error when it cannot be had.
  void Reserve(uint32_t size);
  uint32_t size() const { return size_; }

  // Forgets every allocation: an empty text area and an empty units area.
  void Restart();

  uint8_t* mem() const { return mem_; }

  // Text area.
  uint32_t text() const { return text_; }
  uint32_t units_start() const { return units_start_; }
  // Appends a coded byte; false when the text area has run into the units.
  bool PushText(uint8_t b) {
    mem_[text_++] = b;
    return text_ < units_start_;
  }
  void DropLastText() { --text_; }

  // A one-unit block (a context), 0 when memory is exhausted.
  uint32_t AllocContext();
  // A block of IndexToUnits(index) units, 0 when memory is exhausted.
  uint32_t AllocUnits(int index);
  // Returns p (old_nu units) or a copy of it in a block of old_nu + 1 units,
  // releasing p; 0 when memory is exhausted (p is then still valid).
  uint32_t ExpandUnits(uint32_t p, uint32_t old_nu);
  // Returns a block of new_nu < old_nu units holding p's first new_nu units.
  uint32_t ShrinkUnits(uint32_t p, uint32_t old_nu, uint32_t new_nu);
  void FreeUnits(uint32_t p, uint32_t nu) { InsertNode(p, UnitsToIndex(nu)); }

  static int UnitsToIndex(uint32_t nu) { return kUnitsToIndex[nu - 1]; }
  static uint32_t IndexToUnits(int index) { return kIndexToUnits[index]; }

 private:
  uint16_t L16(uint32_t off) const { return LoadLE<uint16_t>(mem_ + off); }
  uint32_t L32(uint32_t off) const { return LoadLE<uint32_t>(mem_ + off); }
  void S16(uint32_t off, uint16_t v) { StoreLE<uint16_t>(mem_ + off, v); }
  void S32(uint32_t off, uint32_t v) { StoreLE<uint32_t>(mem_ + off, v); }

  void InsertNode(uint32_t p, int index);
  uint32_t RemoveNode(int index);
  // Puts the units of a block of class old_index beyond the first
  // IndexToUnits(new_index) back on the free lists.
  void SplitBlock(uint32_t p, int old_index, int new_index);
  // Frees `nu` units at p, in pieces that fit the size classes.
  void FreeRun(uint32_t p, uint32_t nu);
  void GlueFreeBlocks();
  uint32_t AllocUnitsRare(int index);

  static const std::array<uint8_t, kNumIndexes> kIndexToUnits;
  static const std::array<uint8_t, kMaxUnits> kUnitsToIndex;

  uint8_t* mem_ = nullptr;
  uint32_t size_ = 0;
  uint32_t end_ = 0;
  uint32_t text_ = 0;
  uint32_t units_start_ = 0;
  uint32_t lo_unit_ = 0;
  uint32_t hi_unit_ = 0;
  uint32_t glue_count_ = 0;
  std::array<uint32_t, kNumIndexes> free_list_{};
};

}  // namespace qel
