// TQELBitsArray: a growable array of bits with rank and select, the storage
// of a cursor's record bitmap (record_bitmap.h).
//
// Bits are numbered from 0. Rank and select answer "how many set bits lie
// before this position" and "where is the k-th set bit" so that a filtered
// view can number its records without walking them; both use per-block
// counts of 512 bits that are rebuilt lazily after a change, so a burst of
// changes followed by many queries costs one pass.
//
// Persisted form (SaveToStream / LoadFromStream), little-endian:
//
//   0  i32  bit count N
//   4  ceil(N / 8) bytes, bit i in byte i div 8, least significant first
#pragma once

#include <cstdint>
#include <vector>

namespace qel {

class TQELStream;

class TQELBitsArray {
 public:
  int64_t Size() const { return size_; }
  // Grows with clear bits or cuts off the bits at and beyond `size`.
  void SetSize(int64_t size);

  // Positions at or beyond Size() grow the array first.
  void SetBit(int64_t position);
  // Positions at or beyond Size() are already clear: nothing happens.
  void ClearBit(int64_t position);
  void SetBitTo(int64_t position, bool value) {
    if (value) {
      SetBit(position);
    } else {
      ClearBit(position);
    }
  }
  // False outside the array.
  bool Bit(int64_t position) const;
  void ClearAll();
  // Every bit of [0, size) set; the array becomes `size` long.
  void SetAll(int64_t size);

  int64_t Count() const;
  // Set bits at positions below `position` (any position; beyond the end
  // counts every set bit).
  int64_t Rank(int64_t position) const;
  // The position of the k-th set bit, k counted from 1; -1 when k is below 1
  // or above Count().
  int64_t Select(int64_t k) const;
  // The first set bit after `position` (-1: from the start), or -1.
  int64_t NextSet(int64_t position) const;
  // The last set bit before `position` (Size() or more: from the end), or -1.
  int64_t PriorSet(int64_t position) const;
  int64_t First() const { return NextSet(-1); }
  int64_t Last() const { return PriorSet(size_); }

  // `read_code` / `write_code` name the caller's element in the stream
  // messages of a short transfer.
  void SaveToStream(TQELStream& stream, int32_t write_code) const;
  void LoadFromStream(TQELStream& stream, int32_t read_code);

 private:
  static constexpr int64_t kWordsPerBlock = 8;

  void MarkChanged() { counts_valid_ = false; }
  void RebuildCounts() const;

  std::vector<uint64_t> words_;
  int64_t size_ = 0;
  // block_counts_[b] = set bits in blocks before b; one extra entry holds
  // the total.
  mutable std::vector<int64_t> block_counts_;
  mutable bool counts_valid_ = false;
};

}  // namespace qel
