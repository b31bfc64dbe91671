// The range coder under the PPM model: an arithmetic coder on 32-bit ranges
// that moves whole bytes, with carry propagation on the encoding side.
//
// The encoder writes into a fixed window of the caller's buffer and never past
// it: when the coded form does not fit, it stops writing and reports overflow,
// so the caller turns the whole compression into a failure. The decoder reads
// from a fixed window; reads past its end yield zero bytes (the encoder's last
// bytes may be implied), and a decoder that needs more than a few such bytes
// is looking at a truncated stream and says so.
//
// Frequencies are coded as (start, size, total) with total below 2^16 plus an
// escape share, far under the 2^24 the normalised range guarantees, so
// range / total never reaches zero. Binary decisions use a 14-bit probability.
#pragma once

#include <cstdint>

namespace qel {

class PpmRangeEncoder {
 public:
  PpmRangeEncoder(uint8_t* out, int64_t capacity) : out_(out), capacity_(capacity) {}

  void Encode(uint32_t start, uint32_t size, uint32_t total) {
    range_ /= total;
    low_ += static_cast<uint64_t>(start) * range_;
    range_ *= size;
    Normalize();
  }

  // prob0 is the probability of a 0 in units of 2^-14.
  void EncodeBit(uint32_t prob0, int bit) {
    const uint32_t bound = (range_ >> 14) * prob0;
    if (bit == 0) {
      range_ = bound;
    } else {
      low_ += bound;
      range_ -= bound;
    }
    Normalize();
  }

  // Writes out the bytes that pin the final interval.
  void Flush() {
    for (int i = 0; i < 5; ++i) ShiftLow();
  }

  bool overflow() const { return overflow_; }
  int64_t written() const { return written_; }

 private:
  void Normalize() {
    while (range_ < kTop) {
      range_ <<= 8;
      ShiftLow();
    }
  }

  // Holds back a byte (and a run of 0xFF after it) until it is known whether
  // a carry will still change it.
  void ShiftLow() {
    if (static_cast<uint32_t>(low_) < 0xFF000000u || (low_ >> 32) != 0) {
      const uint8_t carry = static_cast<uint8_t>(low_ >> 32);
      uint8_t pending = cache_;
      do {
        Put(static_cast<uint8_t>(pending + carry));
        pending = 0xFF;
      } while (--cache_size_ != 0);
      cache_ = static_cast<uint8_t>(static_cast<uint32_t>(low_) >> 24);
    }
    ++cache_size_;
    low_ = static_cast<uint32_t>(low_) << 8;
  }

  void Put(uint8_t b) {
    if (written_ >= capacity_) {
      overflow_ = true;
      return;
    }
    out_[written_++] = b;
  }

  static constexpr uint32_t kTop = 1u << 24;
  uint8_t* out_;
  int64_t capacity_;
  int64_t written_ = 0;
  bool overflow_ = false;
  uint64_t low_ = 0;
  uint32_t range_ = 0xFFFFFFFFu;
  uint8_t cache_ = 0;
  uint64_t cache_size_ = 1;
};

class PpmRangeDecoder {
 public:
  // A stream needs at most this many implied zero bytes past its end; more
  // means it was cut short.
  static constexpr int64_t kMaxImpliedBytes = 8;

  PpmRangeDecoder(const uint8_t* in, int64_t size) : in_(in), size_(size) {
    // The encoder's first byte is always the empty carry cache.
    if (Next() != 0) damaged_ = true;
    for (int i = 0; i < 4; ++i) code_ = (code_ << 8) | Next();
  }

  // The cumulative count the next symbol lies at, in 0..total for sound data;
  // a value >= total proves the stream damaged.
  uint32_t GetThreshold(uint32_t total) {
    range_ /= total;
    return code_ / range_;
  }

  // Completes a GetThreshold with the chosen symbol's interval.
  void Decode(uint32_t start, uint32_t size) {
    code_ -= start * range_;
    range_ *= size;
    Normalize();
  }

  int DecodeBit(uint32_t prob0) {
    const uint32_t bound = (range_ >> 14) * prob0;
    int bit;
    if (code_ < bound) {
      range_ = bound;
      bit = 0;
    } else {
      code_ -= bound;
      range_ -= bound;
      bit = 1;
    }
    Normalize();
    return bit;
  }

  bool damaged() const { return damaged_ || pos_ > size_ + kMaxImpliedBytes; }

 private:
  void Normalize() {
    while (range_ < (1u << 24)) {
      code_ = (code_ << 8) | Next();
      range_ <<= 8;
    }
  }

  uint32_t Next() {
    const int64_t p = pos_++;
    return p < size_ ? in_[p] : 0;
  }

  const uint8_t* in_;
  int64_t size_;
  int64_t pos_ = 0;
  bool damaged_ = false;
  uint32_t code_ = 0;
  uint32_t range_ = 0xFFFFFFFFu;
};

}  // namespace qel
