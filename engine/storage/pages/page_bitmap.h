// TQELPageBitmap: which page numbers of an in-process page manager are in
// use. Bit i is bit (i mod 8), least significant first, of byte i div 8: the
// same order the memory page manager saves (see docs/in-process-pages.md).
//
// The in-process managers keep it beside their pages; FirstClear starts at a
// hint below which every bit is known to be set, so allocation after a run of
// allocations does not rescan the front of the map.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace qel {

class TQELPageBitmap {
 public:
  int32_t Size() const { return size_; }
  // New bits are clear; bits beyond a smaller size are dropped.
  void Resize(int32_t bits) {
    bytes_.resize((static_cast<size_t>(bits) + 7) / 8, 0);
    // Bits past the end of the last byte stay clear, so byte-wise counting
    // and saving never see a stale bit.
    if (bits % 8 != 0) bytes_.back() &= static_cast<uint8_t>((1u << (bits % 8)) - 1);
    size_ = bits;
    if (hint_ > size_) hint_ = size_;
  }

  bool Test(int32_t i) const {
    return i >= 0 && i < size_ && (bytes_[static_cast<size_t>(i) / 8] >> (i % 8) & 1) != 0;
  }
  void Set(int32_t i) { bytes_[static_cast<size_t>(i) / 8] |= static_cast<uint8_t>(1u << (i % 8)); }
  void Clear(int32_t i) {
    bytes_[static_cast<size_t>(i) / 8] &= static_cast<uint8_t>(~(1u << (i % 8)));
    if (i < hint_) hint_ = i;
  }

  // The lowest clear bit at or above `from`, or -1 when every bit from there
  // on is set.
  int32_t FirstClear(int32_t from = 0) {
    const bool from_front = from <= hint_;
    if (from_front) from = hint_;
    for (int32_t i = from; i < size_; ++i) {
      if (i % 8 == 0 && bytes_[static_cast<size_t>(i) / 8] == 0xFF && i + 8 <= size_) {
        i += 7;
        continue;
      }
      if (!Test(i)) {
        if (from_front) hint_ = i;
        return i;
      }
    }
    if (from_front) hint_ = size_;
    return -1;
  }

  // The highest set bit below `before`, or -1.
  int32_t LastSet(int32_t before) const {
    for (int32_t i = before - 1; i >= 0; --i) {
      if (Test(i)) return i;
    }
    return -1;
  }

  int32_t CountSet() const {
    int32_t count = 0;
    for (uint8_t byte : bytes_) count += std::popcount(byte);
    return count;
  }

  const std::vector<uint8_t>& Bytes() const { return bytes_; }
  // Takes saved bytes for `bits` bits; false when the byte count does not
  // fit or a bit beyond the last is set.
  bool Assign(std::vector<uint8_t> bytes, int32_t bits) {
    if (bits < 0 || bytes.size() != (static_cast<size_t>(bits) + 7) / 8) return false;
    if (bits % 8 != 0 && (bytes.back() >> (bits % 8)) != 0) return false;
    bytes_ = std::move(bytes);
    size_ = bits;
    hint_ = 0;
    return true;
  }

 private:
  std::vector<uint8_t> bytes_;
  int32_t size_ = 0;
  int32_t hint_ = 0;  // every bit below it is set
};

}  // namespace qel
