// TQELBitsArray: see bits_array.h.
#include "engine/core/values/bits_array.h"

#include <algorithm>
#include <bit>
#include <stdexcept>

#include "engine/codec/qel_exception.h"
#include "engine/codec/qel_stream.h"

namespace qel {

namespace {

// Rounds up to whole 64-bit words: 0 bits take no word, 1 to 64 bits take one and 65 bits take
// two.
constexpr int64_t WordsFor(int64_t bits) { return (bits + 63) / 64; }

}  // namespace

void TQELBitsArray::SetSize(int64_t size) {
  if (size < 0) size = 0;
  words_.resize(static_cast<size_t>(WordsFor(size)), 0);
  // Example: size 100 keeps two words and masks word 1 to its low 36 bits (100 % 64), so bits 100
  // to 127 read clear again after a later growth.
  if (size % 64 != 0 && !words_.empty()) {
    // Bits cut off inside the last word must not come back when it grows.
    words_.back() &= (uint64_t{1} << (size % 64)) - 1;
  }
  size_ = size;
  // Every size change marks the block counts stale; Count, Rank and Select rebuild them on their
  // next call.
  MarkChanged();
}

void TQELBitsArray::SetBit(int64_t position) {
  // Negative positions are ignored, with no growth.
  if (position < 0) return;
  if (position >= size_) {
    // Grow geometrically in words so that a bitmap filled front to back does
    // not reallocate per bit.
    int64_t words = WordsFor(position + 1);
    if (static_cast<size_t>(words) > words_.capacity()) {
      words_.reserve(static_cast<size_t>(std::max<int64_t>(words, 2 * words_.capacity())));
    }
    // New words are zero, and the old last word is clear past the old size, so every bit between
    // the old end and `position` reads clear.
    words_.resize(static_cast<size_t>(words), 0);
    // The size becomes exactly position + 1, not a whole number of words: bit 130 gives size 131
    // in three words.
    size_ = position + 1;
  }
  // Bit p is bit p % 64 of word p / 64, least significant first; bit 70 is bit 6 of word 1.
  words_[position / 64] |= uint64_t{1} << (position % 64);
  MarkChanged();
}

void TQELBitsArray::ClearBit(int64_t position) {
  // Outside the array nothing changes, so the cached counts stay valid.
  if (position < 0 || position >= size_) return;
  words_[position / 64] &= ~(uint64_t{1} << (position % 64));
  MarkChanged();
}

bool TQELBitsArray::Bit(int64_t position) const {
  if (position < 0 || position >= size_) return false;
  return (words_[position / 64] >> (position % 64)) & 1;
}

void TQELBitsArray::ClearAll() {
  // The size is kept; only the contents become zero.
  std::fill(words_.begin(), words_.end(), 0);
  MarkChanged();
}

void TQELBitsArray::SetAll(int64_t size) {
  SetSize(size);
  // The fill also sets the padding bits past `size` in the last word; the second SetSize masks
  // them. SetAll(77) leaves word 1 with its low 13 bits set.
  std::fill(words_.begin(), words_.end(), ~uint64_t{0});
  SetSize(size);  // clears the bits past the end again
}

void TQELBitsArray::RebuildCounts() const {
  // A block is kWordsPerBlock words, 512 bits: 10 words give 2 blocks and 3 entries. An empty
  // array gives no blocks and one entry of 0, so Count() is 0.
  int64_t blocks = (static_cast<int64_t>(words_.size()) + kWordsPerBlock - 1) / kWordsPerBlock;
  block_counts_.assign(static_cast<size_t>(blocks + 1), 0);
  int64_t total = 0;
  for (int64_t b = 0; b < blocks; ++b) {
    // Entry b is stored before block b's own words are added, so it covers only the earlier
    // blocks.
    block_counts_[b] = total;
    int64_t end = std::min<int64_t>((b + 1) * kWordsPerBlock, words_.size());
    for (int64_t w = b * kWordsPerBlock; w < end; ++w) total += std::popcount(words_[w]);
  }
  block_counts_[blocks] = total;
  counts_valid_ = true;
}

int64_t TQELBitsArray::Count() const {
  if (!counts_valid_) RebuildCounts();
  return block_counts_.back();
}

int64_t TQELBitsArray::Rank(int64_t position) const {
  if (position <= 0) return 0;
  if (position >= size_) return Count();
  if (!counts_valid_) RebuildCounts();
  // Example: position 600 is word 9 in block 1, so the rank is block_counts_[1] plus the popcount
  // of word 8 plus the set bits among the low 24 bits (600 % 64) of word 9.
  int64_t word = position / 64;
  int64_t block = word / kWordsPerBlock;
  int64_t rank = block_counts_[block];
  for (int64_t w = block * kWordsPerBlock; w < word; ++w) rank += std::popcount(words_[w]);
  uint64_t partial = words_[word] & ((uint64_t{1} << (position % 64)) - 1);
  return rank + std::popcount(partial);
}

int64_t TQELBitsArray::Select(int64_t k) const {
  // Count() also rebuilds stale counts, which the search below reads.
  if (k < 1 || k > Count()) return -1;
  // The last block whose preceding count is below k holds the k-th bit.
  auto it = std::lower_bound(block_counts_.begin(), block_counts_.end() - 1, k);
  // Entry 0 is 0 and k is at least 1, so the search never stops at index 0. Example: entries {0,
  // 5, 9, ...} and k = 6 stop at index 2, giving block 1 and remaining 1.
  int64_t block = (it - block_counts_.begin()) - 1;
  int64_t remaining = k - block_counts_[block];
  for (int64_t w = block * kWordsPerBlock; w < static_cast<int64_t>(words_.size()); ++w) {
    uint64_t bits = words_[w];
    int64_t ones = std::popcount(bits);
    if (remaining > ones) {
      remaining -= ones;
      continue;
    }
    // Each round clears the lowest set bit; with 0b10110 and remaining 2, one round leaves 0b10100
    // and countr_zero gives offset 2.
    for (int64_t i = 1; i < remaining; ++i) bits &= bits - 1;  // drop lower set bits
    return w * 64 + std::countr_zero(bits);
  }
  return -1;
}

int64_t TQELBitsArray::NextSet(int64_t position) const {
  int64_t start = position < 0 ? 0 : position + 1;
  if (start >= size_) return -1;
  int64_t word = start / 64;
  // Bits below `start` are masked off in the first word only; later words are taken whole, because
  // the bits past the size are kept clear.
  uint64_t bits = words_[word] & (~uint64_t{0} << (start % 64));
  while (true) {
    if (bits != 0) return word * 64 + std::countr_zero(bits);
    if (++word >= static_cast<int64_t>(words_.size())) return -1;
    bits = words_[word];
  }
}

int64_t TQELBitsArray::PriorSet(int64_t position) const {
  // A position above the size is clamped to it, so the search then begins at the last bit.
  int64_t start = std::min(position, size_) - 1;
  if (start < 0) return -1;
  int64_t word = start / 64;
  // The shift keeps bits 0 to start % 64: start 70 gives shift 57 and keeps the low 7 bits of word
  // 1.
  int64_t shift = 63 - (start % 64);
  uint64_t bits = words_[word] & (~uint64_t{0} >> shift);
  while (true) {
    // 63 - countl_zero is the index of the highest set bit in the word.
    if (bits != 0) return word * 64 + 63 - std::countl_zero(bits);
    if (--word < 0) return -1;
    bits = words_[word];
  }
}

void TQELBitsArray::SaveToStream(TQELStream& stream, int32_t write_code) const {
  // A bitmap of more than 2^31 bits is 256 MB: the form has no room for it.
  if (size_ > INT32_MAX) throw std::length_error("bits array too long for its persisted form");
  WriteStreamI32(stream, static_cast<int32_t>(size_), write_code);
  std::vector<uint8_t> bytes(static_cast<size_t>((size_ + 7) / 8));
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Byte i holds bits 8i to 8i+7, which are byte i % 8 of word i / 8; bit 9 lands in byte 1 as
    // 0x02.
    bytes[i] = static_cast<uint8_t>(words_[i / 8] >> (8 * (i % 8)));
  }
  WriteStreamBytes(stream, bytes.data(), static_cast<int64_t>(bytes.size()), write_code);
}

void TQELBitsArray::LoadFromStream(TQELStream& stream, int32_t read_code) {
  int64_t start = stream.Position();
  int32_t count = ReadStreamI32(stream, read_code);
  // A negative count is reported as a read error over the 4 count bytes, from where the count
  // starts.
  if (count < 0) RaiseStreamReadError(stream, start, 4, 4, read_code);
  // Widened to 64 bits so that count + 7 cannot overflow when the count is near INT32_MAX.
  std::vector<uint8_t> bytes(static_cast<size_t>((int64_t{count} + 7) / 8));
  ReadStreamBytes(stream, bytes.data(), static_cast<int64_t>(bytes.size()), read_code);
  std::vector<uint64_t> words(static_cast<size_t>(WordsFor(count)), 0);
  for (size_t i = 0; i < bytes.size(); ++i) words[i / 8] |= uint64_t{bytes[i]} << (8 * (i % 8));
  // The array changes only after every byte has been read, so a read that raises keeps the old
  // bits and size.
  words_ = std::move(words);
  // Clears the bits that the last byte carries past `count`, sets the size and marks the counts
  // stale.
  SetSize(count);
}

}  // namespace qel
