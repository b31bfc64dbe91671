// PpmdSubAllocator: unit blocks, free lists and gluing inside the PPM arena.
#include "engine/codec/ppmd_sub_allocator.h"

#include <cstring>

#include "engine/codec/memory_manager.h"

namespace qel {

namespace {

constexpr std::array<uint8_t, PpmdSubAllocator::kNumIndexes> BuildIndexToUnits() {
  std::array<uint8_t, PpmdSubAllocator::kNumIndexes> t{};
  uint32_t units = 0;
  for (int i = 0; i < PpmdSubAllocator::kNumIndexes; ++i) {
    // Classes are dense for small blocks (the common symbol tables) and
    // sparser for large ones, so a few lists cover 1..128 units.
    units += i < 12 ? i / 4 + 1 : 4;
    t[i] = static_cast<uint8_t>(units);
  }
  return t;
}

constexpr std::array<uint8_t, PpmdSubAllocator::kMaxUnits> BuildUnitsToIndex(
    const std::array<uint8_t, PpmdSubAllocator::kNumIndexes>& index_to_units) {
  std::array<uint8_t, PpmdSubAllocator::kMaxUnits> t{};
  int index = 0;
  for (uint32_t nu = 1; nu <= PpmdSubAllocator::kMaxUnits; ++nu) {
    while (index_to_units[index] < nu) ++index;
    t[nu - 1] = static_cast<uint8_t>(index);
  }
  return t;
}

}  // namespace

const std::array<uint8_t, PpmdSubAllocator::kNumIndexes> PpmdSubAllocator::kIndexToUnits =
    BuildIndexToUnits();
const std::array<uint8_t, PpmdSubAllocator::kMaxUnits> PpmdSubAllocator::kUnitsToIndex =
    BuildUnitsToIndex(BuildIndexToUnits());

PpmdSubAllocator::PpmdSubAllocator() = default;

PpmdSubAllocator::~PpmdSubAllocator() {
  try {
    MemoryManager().FreeAndNillMem(mem_);
  } catch (...) {
    // Counted by the manager; a destructor cannot report it.
  }
}

void PpmdSubAllocator::Reserve(uint32_t size) {
  if (mem_ != nullptr && size == size_) return;
  MemoryManager().FreeAndNillMem(mem_);
  size_ = 0;
  // Not zero-filled: the model reads only what it wrote, and untouched pages
  // of a large arena then cost nothing.
  mem_ = MemoryManager().GetMem(static_cast<int64_t>(size) + 1);
  size_ = size;
}

void PpmdSubAllocator::Restart() {
  free_list_.fill(0);
  text_ = 1;
  end_ = 1 + size_;
  hi_unit_ = end_;
  lo_unit_ = units_start_ = hi_unit_ - size_ / 8 / kUnitSize * 7 * kUnitSize;
  glue_count_ = 0;
}

void PpmdSubAllocator::InsertNode(uint32_t p, int index) {
  S16(p, 0);
  S16(p + 2, 0);
  S32(p + 4, IndexToUnits(index));
  S32(p + 8, free_list_[index]);
  free_list_[index] = p;
}

uint32_t PpmdSubAllocator::RemoveNode(int index) {
  const uint32_t p = free_list_[index];
  free_list_[index] = L32(p + 8);
  return p;
}

void PpmdSubAllocator::FreeRun(uint32_t p, uint32_t nu) {
  while (nu > kMaxUnits) {
    InsertNode(p, kNumIndexes - 1);
    p += kMaxUnits * kUnitSize;
    nu -= kMaxUnits;
  }
  int i = UnitsToIndex(nu);
  if (IndexToUnits(i) != nu) {
    // Between two classes: the largest class below plus a remainder of at
    // most three units, which the dense small classes hold exactly.
    const uint32_t k = IndexToUnits(--i);
    InsertNode(p + k * kUnitSize, static_cast<int>(nu - k - 1));
  }
  InsertNode(p, i);
}

void PpmdSubAllocator::SplitBlock(uint32_t p, int old_index, int new_index) {
  const uint32_t kept = IndexToUnits(new_index);
  FreeRun(p + kept * kUnitSize, IndexToUnits(old_index) - kept);
}

void PpmdSubAllocator::GlueFreeBlocks() {
  glue_count_ = 255;

  // One list of every free block.
  uint32_t head = 0;
  for (int i = 0; i < kNumIndexes; ++i) {
    while (free_list_[i] != 0) {
      const uint32_t p = RemoveNode(i);
      S32(p + 8, head);
      head = p;
    }
  }
  // The untouched gap must not look like a free block to its neighbour.
  if (lo_unit_ != hi_unit_) S16(lo_unit_, 1);

  // Each block swallows the free blocks that follow it in memory; a swallowed
  // block keeps its header but gets size 0.
  for (uint32_t p = head; p != 0; p = L32(p + 8)) {
    uint32_t nu = L32(p + 4);
    if (nu == 0) continue;
    for (;;) {
      const uint64_t q = p + static_cast<uint64_t>(nu) * kUnitSize;
      if (q >= end_ || L16(static_cast<uint32_t>(q)) != 0) break;
      const uint32_t qnu = L32(static_cast<uint32_t>(q) + 4);
      if (qnu == 0) break;
      nu += qnu;
      S32(static_cast<uint32_t>(q) + 4, 0);
    }
    S32(p + 4, nu);
  }

  // Relink the survivors only: their headers lie outside every other
  // survivor's run, so writing the pieces of one run cannot break the walk.
  uint32_t survivors = 0;
  for (uint32_t p = head, next; p != 0; p = next) {
    next = L32(p + 8);
    if (L32(p + 4) == 0) continue;
    S32(p + 8, survivors);
    survivors = p;
  }
  for (uint32_t p = survivors, next; p != 0; p = next) {
    next = L32(p + 8);
    FreeRun(p, L32(p + 4));
  }
}

uint32_t PpmdSubAllocator::AllocUnitsRare(int index) {
  if (glue_count_ == 0) {
    GlueFreeBlocks();
    if (free_list_[index] != 0) return RemoveNode(index);
  }
  int i = index;
  do {
    if (++i == kNumIndexes) {
      // Nothing large enough anywhere: borrow from the text area's spare end.
      const uint32_t bytes = IndexToUnits(index) * kUnitSize;
      --glue_count_;
      if (units_start_ - text_ > bytes) {
        units_start_ -= bytes;
        return units_start_;
      }
      return 0;
    }
  } while (free_list_[i] == 0);
  const uint32_t p = RemoveNode(i);
  SplitBlock(p, i, index);
  return p;
}

uint32_t PpmdSubAllocator::AllocContext() {
  if (hi_unit_ != lo_unit_) return hi_unit_ -= kUnitSize;
  if (free_list_[0] != 0) return RemoveNode(0);
  return AllocUnitsRare(0);
}

uint32_t PpmdSubAllocator::AllocUnits(int index) {
  if (free_list_[index] != 0) return RemoveNode(index);
  const uint32_t bytes = IndexToUnits(index) * kUnitSize;
  if (hi_unit_ - lo_unit_ >= bytes) {
    const uint32_t p = lo_unit_;
    lo_unit_ += bytes;
    return p;
  }
  return AllocUnitsRare(index);
}

uint32_t PpmdSubAllocator::ExpandUnits(uint32_t p, uint32_t old_nu) {
  const int i0 = UnitsToIndex(old_nu);
  const int i1 = UnitsToIndex(old_nu + 1);
  if (i0 == i1) return p;
  const uint32_t np = AllocUnits(i1);
  if (np != 0) {
    std::memcpy(mem_ + np, mem_ + p, old_nu * kUnitSize);
    InsertNode(p, i0);
  }
  return np;
}

uint32_t PpmdSubAllocator::ShrinkUnits(uint32_t p, uint32_t old_nu, uint32_t new_nu) {
  const int i0 = UnitsToIndex(old_nu);
  const int i1 = UnitsToIndex(new_nu);
  if (i0 == i1) return p;
  if (free_list_[i1] != 0) {
    const uint32_t np = RemoveNode(i1);
    std::memcpy(mem_ + np, mem_ + p, new_nu * kUnitSize);
    InsertNode(p, i0);
    return np;
  }
  SplitBlock(p, i0, i1);
  return p;
}

}  // namespace qel
