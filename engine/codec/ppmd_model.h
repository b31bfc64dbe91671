// PpmdModel: the PPM model (variant G) behind compression algorithm PPM.
//
// Prediction by partial matching: every byte is coded in the longest context
// (the preceding 1..order bytes) that has seen it before, escaping to shorter
// contexts otherwise; the order-0 context holds every byte value, and an
// escape out of it is the end-of-stream mark. What makes this variant strong:
//   - information inheritance: a new context starts its first symbol with a
//     frequency derived from that symbol's standing in the shorter context;
//   - binary contexts (one symbol seen so far) are coded with adaptive
//     probabilities indexed by the symbol's count, the recent success and the
//     shape of the neighbourhood;
//   - escapes out of contexts whose other symbols are excluded are estimated
//     by secondary escape estimation (SEE): adaptive counters chosen by the
//     context's size, fill and history rather than a fixed formula.
// The model lives entirely in a PpmdSubAllocator arena (see there for the
// memory layout of contexts and states); when the arena is full the model
// starts again from nothing, exactly as encoder and decoder both see it, so
// the coded form depends only on the input, the order and the arena size.
//
// In the arena a context is 12 bytes:
//   offset 0  u16  number of symbols (1..256)
//   offset 2  u16  total frequency, escape included  } with one symbol these
//   offset 4  u32  offset of the symbol table         } six bytes hold the
//   offset 8  u32  offset of the suffix context (the one a byte shorter; 0 for order 0)
// and a symbol state is 6 bytes:
//   offset 0  u8   symbol
//   offset 1  u8   frequency
//   offset 2  u32  successor: the context one byte longer, or (when it lies in
//                  the text area) the text position where it would begin
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "engine/codec/byte_io.h"
#include "engine/codec/ppmd_sub_allocator.h"
#include "engine/codec/range_coder.h"

namespace qel {

class PpmdModel {
 public:
  static constexpr int kMinOrder = 2;
  static constexpr int kMaxOrder = 16;
  // The end-of-stream mark's symbol value; DecodeSymbol returns kDamaged for
  // a stream that cannot have come from the encoder.
  static constexpr int kEndMark = -1;
  static constexpr int kDamaged = -2;

  explicit PpmdModel(PpmdSubAllocator& allocator) : alloc_(allocator) {}

  // Starts from the empty model with the given maximum order (kMinOrder ..
  // kMaxOrder); the allocator must already hold its arena.
  void Restart(int max_order);

  // Codes a byte (0..255) or kEndMark. False only if the model could not
  // express the symbol, which would be an internal fault.
  bool EncodeSymbol(PpmRangeEncoder& rc, int symbol);
  // The next byte, kEndMark, or kDamaged.
  int DecodeSymbol(PpmRangeDecoder& rc);

 private:
  // Secondary escape estimation counter: the mean escape frequency is
  // summ >> shift, adapted after every use.
  struct See {
    uint16_t summ;
    uint8_t shift;
    uint8_t count;
  };

  static constexpr uint32_t kStateSize = 6;
  static constexpr uint32_t kMaxFreq = 124;

  // Arena access.
  uint16_t NumStats(uint32_t c) const { return LoadLE<uint16_t>(m_ + c); }
  void SetNumStats(uint32_t c, uint32_t v) { StoreLE<uint16_t>(m_ + c, static_cast<uint16_t>(v)); }
  uint16_t SummFreq(uint32_t c) const { return LoadLE<uint16_t>(m_ + c + 2); }
  void SetSummFreq(uint32_t c, uint32_t v) {
    StoreLE<uint16_t>(m_ + c + 2, static_cast<uint16_t>(v));
  }
  uint32_t Stats(uint32_t c) const { return LoadLE<uint32_t>(m_ + c + 4); }
  void SetStats(uint32_t c, uint32_t v) { StoreLE<uint32_t>(m_ + c + 4, v); }
  uint32_t Suffix(uint32_t c) const { return LoadLE<uint32_t>(m_ + c + 8); }
  void SetSuffix(uint32_t c, uint32_t v) { StoreLE<uint32_t>(m_ + c + 8, v); }
  static uint32_t OneState(uint32_t c) { return c + 2; }

  uint8_t Sym(uint32_t s) const { return m_[s]; }
  uint8_t& Freq(uint32_t s) { return m_[s + 1]; }
  uint32_t Successor(uint32_t s) const { return LoadLE<uint32_t>(m_ + s + 2); }
  void SetSuccessor(uint32_t s, uint32_t v) { StoreLE<uint32_t>(m_ + s + 2, v); }
  void SetState(uint32_t s, uint8_t sym, uint8_t freq, uint32_t successor) {
    m_[s] = sym;
    m_[s + 1] = freq;
    SetSuccessor(s, successor);
  }
  void CopyState(uint32_t dst, uint32_t src) { std::memmove(m_ + dst, m_ + src, kStateSize); }
  void SwapStates(uint32_t a, uint32_t b) {
    uint8_t t[kStateSize];
    std::memcpy(t, m_ + a, kStateSize);
    std::memcpy(m_ + a, m_ + b, kStateSize);
    std::memcpy(m_ + b, t, kStateSize);
  }
  // The state of `symbol` in multi-symbol context c; 0 if absent.
  uint32_t FindState(uint32_t c, uint8_t symbol) const;

  void RestartModel();
  uint16_t& BinProbability();
  See* MakeEscapeFrequency(uint32_t num_masked, uint32_t* escape_freq);
  static void UpdateSee(See* see);

  void UpdateFirst();   // found as the first symbol of a multi-symbol context
  void UpdateOther();   // found further down a multi-symbol context
  void UpdateBinary();  // found in a binary context
  void UpdateMasked();  // found after an escape
  void NextContext();
  void UpdateModel();
  uint32_t CreateSuccessors(bool skip);
  void Rescale();

  PpmdSubAllocator& alloc_;
  uint8_t* m_ = nullptr;
  int max_order_ = kMinOrder;

  uint32_t min_context_ = 0;
  uint32_t max_context_ = 0;
  uint32_t found_state_ = 0;
  int order_fall_ = 0;
  int run_length_ = 0;
  int init_rl_ = 0;
  uint32_t init_esc_ = 0;
  uint32_t prev_success_ = 0;
  uint32_t hi_bits_flag_ = 0;

  std::array<uint8_t, 256> mask_{};
  See dummy_see_{};
  See see_[25][16]{};
  uint16_t bin_summ_[128][64]{};
};

}  // namespace qel
