// PpmdModel: symbol coding, model update and rescaling of the PPM model.
//
// Encoder and decoder run the same update code after every symbol, so the
// model stays identical on both sides; the decoder's only extra duty is to
// notice a cumulative count that no symbol owns (a damaged stream).
#include "engine/codec/ppmd_model.h"

namespace qel {

namespace {

constexpr int kIntBits = 7;
constexpr int kPeriodBits = 7;
// The amount a binary probability gains on success before its own mean is subtracted: 128.
constexpr uint32_t kInterval = 1u << kIntBits;
// Binary probabilities are scaled to 2^14 = 16384. Each bin_summ_ entry holds the chance of the
// context's single symbol (bit 0) on that scale.
constexpr uint32_t kBinScale = 1u << 14;

// Initial escape estimates of binary contexts, by the low three bits of the
// probability index (the neighbourhood), refined by the symbol's count.
constexpr uint16_t kInitBinEsc[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3,
                                     0x64A1, 0x5ABC, 0x6632, 0x6051};
// The escape share a binary context passes on when it gains a second symbol,
// by how likely its single symbol had become.
constexpr uint8_t kExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};

// Lookup tables that BuildTables fills at compile time.
struct Tables {
  uint8_t ns_to_index[256];     // SEE row by number of unmasked symbols
  uint8_t ns_to_bs_index[256];  // binary probability column by suffix size
  uint8_t hb_to_flag[256];      // 8 for bytes 0x40 and up (letters, high text)
};

constexpr Tables BuildTables() {
  Tables t{};
  t.ns_to_bs_index[0] = 0;
  t.ns_to_bs_index[1] = 2;
  // Indexed by suffix size minus one. A suffix of 1 symbol gives 0, of 2 gives 2, of 3 to 11 gives
  // 4, and of 12 or more gives 6. These even values share the low three column bits with
  // prev_success_.
  for (int i = 2; i < 11; ++i) t.ns_to_bs_index[i] = 4;
  for (int i = 11; i < 256; ++i) t.ns_to_bs_index[i] = 6;
  int i = 0;
  // Unmasked counts 1, 2 and 3 (indexes 0..2) get rows 0, 1 and 2 of their own.
  for (; i < 3; ++i) t.ns_to_index[i] = static_cast<uint8_t>(i);
  // Rows widen as contexts grow: row m covers m - 1 consecutive sizes.
  for (int m = i, k = 1; i < 256; ++i) {
    t.ns_to_index[i] = static_cast<uint8_t>(m);
    // Trace from index 3: k starts at 1, so index 3 gets row 3. Then m becomes 4 with k = 2, so
    // indexes 4-5 get row 4. Then row 5 covers 6-8 and row 6 covers 9-12, each row one size wider
    // than the last.
    if (--k == 0) k = ++m - 2;
  }
  // The flag value 8 is added straight into SEE and binary columns, so it occupies bit 3 of those
  // indexes.
  for (int j = 0; j < 256; ++j) t.hb_to_flag[j] = j < 0x40 ? 0 : 8;
  return t;
}

constexpr Tables kTables = BuildTables();
// Index 255 must land below 25, the number of see_ rows.
static_assert(kTables.ns_to_index[255] < 25, "SEE rows");

// The mean step of a binary probability is (prob + 32) >> 7. For prob 16000 that is 16032 >> 7 =
// 125.
constexpr uint32_t MeanOf(uint32_t prob) {
  return (prob + (1u << (kPeriodBits - 2))) >> kPeriodBits;
}

}  // namespace

void PpmdModel::Restart(int max_order) {
  max_order_ = max_order;
  RestartModel();
}

void PpmdModel::RestartModel() {
  alloc_.Restart();
  // Every context and state offset below is relative to m_, so it is re-read after the arena
  // restart.
  m_ = alloc_.mem();
  // A nonzero mask entry means unmasked, so every symbol starts codable.
  mask_.fill(0xFF);

  // order_fall_ counts how far below full order the model stands. NextContext jumps straight to a
  // built successor only at 0, so a fresh model goes through UpdateModel first.
  order_fall_ = max_order_;
  // Worked: order 6 gives -7, and order 16 gives -13 because the order is capped at 12. A negative
  // run length adds 0x20 to the binary column; successes count it up, and UpdateMasked sets it
  // back to init_rl_.
  run_length_ = init_rl_ = -(max_order_ < 12 ? max_order_ : 12) - 1;
  prev_success_ = 0;
  init_esc_ = 0;
  hi_bits_flag_ = 0;

  // The order-0 context: every byte once, plus one for the escape (the end mark).
  const uint32_t root = alloc_.AllocContext();
  min_context_ = max_context_ = root;
  SetSuffix(root, 0);
  SetNumStats(root, 256);
  // 256 symbols at count 1, plus 1 for the escape, gives 257.
  SetSummFreq(root, 257);
  // The root's 256 states take a 128-unit block, matching the (ns + 1) >> 1 units per ns states
  // that Rescale assumes when it frees or shrinks tables.
  const uint32_t stats = alloc_.AllocUnits(PpmdSubAllocator::UnitsToIndex(128));
  SetStats(root, stats);
  // found_state_ must name a real symbol before the first coding, because BinProbability and the
  // escape paths read Sym(found_state_).
  found_state_ = stats;
  for (uint32_t i = 0; i < 256; ++i)
    SetState(stats + i * kStateSize, static_cast<uint8_t>(i), 1, 0);

  for (int i = 0; i < 128; ++i) {
    for (int k = 0; k < 8; ++k) {
      // Row i serves symbol count i + 1, so the growing divisor i + 2 shrinks the escape share as
      // the count rises. Column k is copied into all eight groups of higher bits (m = 0, 8, ...,
      // 56), so every flag combination starts out alike.
      const uint16_t v = static_cast<uint16_t>(kBinScale - kInitBinEsc[k] / (i + 2));
      for (int m = 0; m < 64; m += 8) bin_summ_[i][k + m] = v;
    }
  }
  for (int i = 0; i < 25; ++i) {
    for (int k = 0; k < 16; ++k) {
      // Every counter starts with mean 5i + 10. Row 0 has summ 80 at shift 3 (mean 10), and row 24
      // has summ 1040 (mean 130). Count 4 is the number of uses before UpdateSee's first precision
      // step.
      see_[i][k] = See{static_cast<uint16_t>((5 * i + 10) << (kPeriodBits - 4)),
                       static_cast<uint8_t>(kPeriodBits - 4), 4};
    }
  }
  // Used only for full 256-symbol contexts. Shift kPeriodBits makes UpdateSee leave it alone.
  dummy_see_ = See{0, kPeriodBits, 64};
}

// Linear scan over NumStats(c) states; 0 doubles as "absent".
uint32_t PpmdModel::FindState(uint32_t c, uint8_t symbol) const {
  uint32_t s = Stats(c);
  for (uint32_t n = NumStats(c); n != 0; --n, s += kStateSize) {
    if (Sym(s) == symbol) return s;
  }
  return 0;
}

// Returns a reference so the caller adapts the same cell after coding the bit. Example:
// prev_success_ 1, a 5-symbol suffix (+4), previous byte 'a' (+8), current symbol 'b' (+16) and a
// negative run length (+32) give column 61. The row is the symbol's count minus one.
uint16_t& PpmdModel::BinProbability() {
  const uint32_t s = OneState(min_context_);
  // Sym(found_state_) is still the previous byte here. Its flag is kept for the SEE lookups if
  // this context escapes.
  hi_bits_flag_ = kTables.hb_to_flag[Sym(found_state_)];
  const uint32_t suffix = Suffix(min_context_);
  // A missing suffix counts as 256, which maps to column offset 6.
  const uint32_t suffix_stats = suffix != 0 ? NumStats(suffix) : 256;
  const uint32_t column = prev_success_ + kTables.ns_to_bs_index[suffix_stats - 1] + hi_bits_flag_ +
                          2 * kTables.hb_to_flag[Sym(s)] + (run_length_ < 0 ? 0x20 : 0);
  return bin_summ_[Freq(s) - 1][column];
}

// Expects min_context_ on a suffix that has unmasked symbols; num_masked is the size of the
// context just escaped from.
PpmdModel::See* PpmdModel::MakeEscapeFrequency(uint32_t num_masked, uint32_t* escape_freq) {
  const uint32_t ns = NumStats(min_context_);
  if (ns == 256) {
    // Nothing can be missing from a full context: the escape is the end mark.
    *escape_freq = 1;
    return &dummy_see_;
  }
  const uint32_t non_masked = ns - num_masked;
  const uint32_t suffix = Suffix(min_context_);
  const uint32_t suffix_gain = suffix != 0 ? NumStats(suffix) - ns : 0;
  // Column bits: 1 when the suffix adds more symbols than remain unmasked here, 2 when the total
  // is under 11 per symbol, 4 when masked symbols outnumber unmasked ones, and 8 for the previous
  // byte's flag. The row comes from the unmasked count.
  See* see =
      &see_[kTables.ns_to_index[non_masked - 1]]
           [(non_masked < suffix_gain ? 1 : 0) + 2 * (SummFreq(min_context_) < 11 * ns ? 1 : 0) +
            4 * (num_masked > non_masked ? 1 : 0) + hi_bits_flag_];
  // The mean is taken out of summ now, and the caller credits summ with the total on escape, so
  // summ follows the observed escape cost. A fresh row 0 gives r = 80 >> 3 = 10 and leaves 70.
  const uint32_t r = see->summ >> see->shift;
  see->summ = static_cast<uint16_t>(see->summ - r);
  *escape_freq = r + (r == 0 ? 1 : 0);
  return see;
}

// Doubling summ while raising shift keeps the mean summ >> shift but gives finer steps. At shift 3
// after 4 uses, summ 80 becomes 160 at shift 4, and the next step comes after 3 << 3 = 24 uses.
void PpmdModel::UpdateSee(See* see) {
  if (see->shift < kPeriodBits && --see->count == 0) {
    see->summ = static_cast<uint16_t>(see->summ << 1);
    see->count = static_cast<uint8_t>(3 << see->shift++);
  }
}

bool PpmdModel::EncodeSymbol(PpmRangeEncoder& rc, int symbol) {
  const uint32_t mc = min_context_;
  if (NumStats(mc) != 1) {
    uint32_t s = Stats(mc);
    const uint32_t total = SummFreq(mc);
    // The first state is tested on its own because a hit there has its own update, UpdateFirst.
    if (Sym(s) == symbol) {
      rc.Encode(0, Freq(s), total);
      found_state_ = s;
      UpdateFirst();
      return true;
    }
    // Missing the first symbol ends the success streak that binary contexts use.
    prev_success_ = 0;
    uint32_t sum = Freq(s);
    for (uint32_t i = NumStats(mc) - 1; i != 0; --i) {
      s += kStateSize;
      if (Sym(s) == symbol) {
        rc.Encode(sum, Freq(s), total);
        found_state_ = s;
        UpdateOther();
        return true;
      }
      sum += Freq(s);
    }
    // With no room above the symbols there is no escape range, so the symbol cannot be coded.
    if (sum >= total) return false;
    // Sym(found_state_) is still the previous byte; MakeEscapeFrequency needs its flag.
    hi_bits_flag_ = kTables.hb_to_flag[Sym(found_state_)];
    mask_.fill(0xFF);
    // Every symbol of this context is excluded from the shorter ones, since the coded symbol is
    // not among them.
    for (uint32_t i = NumStats(mc), t = Stats(mc); i != 0; --i, t += kStateSize) mask_[Sym(t)] = 0;
    rc.Encode(sum, total - sum, total);
  } else {
    uint16_t& prob = BinProbability();
    const uint32_t s = OneState(mc);
    if (Sym(s) == symbol) {
      rc.EncodeBit(prob, 0);
      // Worked: prob 16000 becomes 16000 + 128 - 125 = 16003.
      prob = static_cast<uint16_t>(prob + kInterval - MeanOf(prob));
      found_state_ = s;
      UpdateBinary();
      return true;
    }
    rc.EncodeBit(prob, 1);
    // Worked: prob 16000 becomes 16000 - 125 = 15875.
    prob = static_cast<uint16_t>(prob - MeanOf(prob));
    // prob stays below 16384, so prob >> 10 is 0..15; 15875 gives index 15. UpdateModel reads
    // init_esc_ when a binary context gains its second symbol.
    init_esc_ = kExpEscape[prob >> 10];
    mask_.fill(0xFF);
    mask_[Sym(s)] = 0;
    prev_success_ = 0;
  }

  for (;;) {
    const uint32_t num_masked = NumStats(min_context_);
    do {
      ++order_fall_;
      const uint32_t suffix = Suffix(min_context_);
      // Escaping out of order 0 is the end mark; a byte must never get here.
      if (suffix == 0) return symbol < 0;
      min_context_ = suffix;
    } while (NumStats(min_context_) == num_masked);

    uint32_t escape_freq;
    See* see = MakeEscapeFrequency(num_masked, &escape_freq);
    uint32_t sum = 0;
    uint32_t low = 0;
    uint32_t found = 0;
    uint32_t s = Stats(min_context_);
    // A single pass sums the unmasked counts, notes where the symbol starts and masks each symbol
    // seen, so a further escape excludes them. kEndMark never equals a byte, so it always escapes.
    for (uint32_t i = NumStats(min_context_); i != 0; --i, s += kStateSize) {
      const uint8_t c = Sym(s);
      if (mask_[c] == 0) continue;
      if (c == symbol) {
        found = s;
        low = sum;
      }
      sum += Freq(s);
      mask_[c] = 0;
    }
    const uint32_t total = sum + escape_freq;
    if (found != 0) {
      rc.Encode(low, Freq(found), total);
      // Only a hit counts toward the counter's precision step.
      UpdateSee(see);
      found_state_ = found;
      UpdateMasked();
      return true;
    }
    rc.Encode(sum, escape_freq, total);
    // The escape credits summ with the whole total, raising the mean for the next use of this
    // counter.
    see->summ = static_cast<uint16_t>(see->summ + total);
  }
}

int PpmdModel::DecodeSymbol(PpmRangeDecoder& rc) {
  const uint32_t mc = min_context_;
  if (NumStats(mc) != 1) {
    uint32_t s = Stats(mc);
    const uint32_t total = SummFreq(mc);
    // The total must match the encoder's before the threshold is read.
    const uint32_t count = rc.GetThreshold(total);
    uint32_t high = Freq(s);
    if (count < high) {
      rc.Decode(0, high);
      found_state_ = s;
      const int symbol = Sym(s);
      UpdateFirst();
      return symbol;
    }
    prev_success_ = 0;
    for (uint32_t i = NumStats(mc) - 1; i != 0; --i) {
      s += kStateSize;
      high += Freq(s);
      if (high > count) {
        rc.Decode(high - Freq(s), Freq(s));
        found_state_ = s;
        const int symbol = Sym(s);
        UpdateOther();
        return symbol;
      }
    }
    // A threshold at or beyond the total lies outside every range the encoder could write.
    if (count >= total) return kDamaged;
    hi_bits_flag_ = kTables.hb_to_flag[Sym(found_state_)];
    // Mirrors the encoder's escape. Masking after decoding gives the same result, since the mask
    // is read only in later contexts.
    rc.Decode(high, total - high);
    mask_.fill(0xFF);
    for (uint32_t i = NumStats(mc), t = Stats(mc); i != 0; --i, t += kStateSize) mask_[Sym(t)] = 0;
  } else {
    uint16_t& prob = BinProbability();
    const uint32_t s = OneState(mc);
    // The same cell and the same adaptation as the encoder keep both sides in step.
    if (rc.DecodeBit(prob) == 0) {
      prob = static_cast<uint16_t>(prob + kInterval - MeanOf(prob));
      found_state_ = s;
      const int symbol = Sym(s);
      UpdateBinary();
      return symbol;
    }
    prob = static_cast<uint16_t>(prob - MeanOf(prob));
    init_esc_ = kExpEscape[prob >> 10];
    mask_.fill(0xFF);
    mask_[Sym(s)] = 0;
    prev_success_ = 0;
  }

  for (;;) {
    const uint32_t num_masked = NumStats(min_context_);
    do {
      ++order_fall_;
      const uint32_t suffix = Suffix(min_context_);
      if (suffix == 0) return kEndMark;
      min_context_ = suffix;
    } while (NumStats(min_context_) == num_masked);

    uint32_t escape_freq;
    See* see = MakeEscapeFrequency(num_masked, &escape_freq);
    uint32_t sum = 0;
    const uint32_t stats = Stats(min_context_);
    const uint32_t ns = NumStats(min_context_);
    uint32_t s = stats;
    // Two passes are needed because the total must be known before the threshold can be read, and
    // only then can the owner be found.
    for (uint32_t i = ns; i != 0; --i, s += kStateSize) {
      if (mask_[Sym(s)] != 0) sum += Freq(s);
    }
    const uint32_t total = sum + escape_freq;
    const uint32_t count = rc.GetThreshold(total);
    if (count < sum) {
      uint32_t high = 0;
      s = stats;
      for (uint32_t i = ns; i != 0; --i, s += kStateSize) {
        if (mask_[Sym(s)] == 0) continue;
        high += Freq(s);
        // Leaves s on the state whose range holds count.
        if (high > count) break;
      }
      rc.Decode(high - Freq(s), Freq(s));
      UpdateSee(see);
      found_state_ = s;
      const int symbol = Sym(s);
      UpdateMasked();
      return symbol;
    }
    if (count >= total) return kDamaged;
    rc.Decode(sum, escape_freq);
    see->summ = static_cast<uint16_t>(see->summ + total);
    s = stats;
    // The encoder masked these while summing; the decoder masks them now.
    for (uint32_t i = ns; i != 0; --i, s += kStateSize) mask_[Sym(s)] = 0;
  }
}

void PpmdModel::UpdateFirst() {
  const uint32_t mc = min_context_;
  // Worked: freq 30 in a total of 50 gives 60 > 50, so prev_success_ is 1 and the run grows.
  prev_success_ = 2u * Freq(found_state_) > SummFreq(mc) ? 1 : 0;
  run_length_ += static_cast<int>(prev_success_);
  // Symbol and total grow by 4 together, so the escape share is unchanged.
  SetSummFreq(mc, SummFreq(mc) + 4);
  Freq(found_state_) = static_cast<uint8_t>(Freq(found_state_) + 4);
  // Counts live in a byte; past kMaxFreq (124) the whole context is halved.
  if (Freq(found_state_) > kMaxFreq) Rescale();
  NextContext();
}

void PpmdModel::UpdateOther() {
  uint32_t s = found_state_;
  Freq(s) = static_cast<uint8_t>(Freq(s) + 4);
  SetSummFreq(min_context_, SummFreq(min_context_) + 4);
  // Keep the table roughly sorted by frequency so frequent symbols are
  // found (and coded) first.
  if (Freq(s) > Freq(s - kStateSize)) {
    SwapStates(s, s - kStateSize);
    found_state_ = s -= kStateSize;
    if (Freq(s) > kMaxFreq) Rescale();
  }
  NextContext();
}

void PpmdModel::UpdateBinary() {
  // Capped at 128 because BinProbability uses count - 1 as a row of the 128-row bin_summ_.
  Freq(found_state_) =
      static_cast<uint8_t>(Freq(found_state_) + (Freq(found_state_) < 128 ? 1 : 0));
  prev_success_ = 1;
  ++run_length_;
  NextContext();
}

void PpmdModel::UpdateMasked() {
  SetSummFreq(min_context_, SummFreq(min_context_) + 4);
  Freq(found_state_) = static_cast<uint8_t>(Freq(found_state_) + 4);
  if (Freq(found_state_) > kMaxFreq) Rescale();
  // A symbol found only after escaping ends the success run.
  run_length_ = init_rl_;
  // Always goes to UpdateModel rather than the direct jump, since the escaped contexts must learn
  // the symbol.
  UpdateModel();
}

void PpmdModel::NextContext() {
  const uint32_t c = Successor(found_state_);
  // A successor above the text area is a built context; at full order the
  // model just moves on to it.
  if (order_fall_ == 0 && c > alloc_.text()) {
    min_context_ = max_context_ = c;
  } else {
    UpdateModel();
  }
}

// Walks the suffix chain from min_context_, collecting states of the found symbol whose successor
// is still the text position up_branch. It stops at the first suffix whose successor differs. With
// skip, found_state_ is left for the caller to link. Returns the longest new context, or 0 on
// failure.
uint32_t PpmdModel::CreateSuccessors(bool skip) {
  uint32_t c = min_context_;
  const uint32_t up_branch = Successor(found_state_);
  const uint8_t symbol = Sym(found_state_);
  uint32_t ps[kMaxOrder + 2];
  int num_ps = 0;
  if (!skip) ps[num_ps++] = found_state_;
  while (Suffix(c) != 0) {
    c = Suffix(c);
    uint32_t s;
    if (NumStats(c) != 1) {
      s = FindState(c, symbol);
      if (s == 0) return 0;  // cannot happen: a suffix knows every symbol of its extensions
    } else {
      s = OneState(c);
    }
    const uint32_t successor = Successor(s);
    if (successor != up_branch) {
      c = successor;
      // Nothing to build, so the differing successor is the answer.
      if (num_ps == 0) return c;
      break;
    }
    if (num_ps == kMaxOrder + 2) return 0;
    ps[num_ps++] = s;
  }

  // The new contexts each start with the byte that followed in the text,
  // its count inherited from the context found above.
  const uint8_t up_symbol = m_[up_branch];
  // The new state points at the next text position, so a later visit can build one step further.
  const uint32_t up_successor = up_branch + 1;
  uint8_t up_freq;
  if (NumStats(c) == 1) {
    up_freq = Freq(OneState(c));
  } else {
    const uint32_t s = FindState(c, up_symbol);
    if (s == 0) {
      // The byte is unknown to c, so it starts at the minimum count.
      up_freq = 1;
    } else {
      // Inheritance worked: cf 9 and s0 30 give 18 <= 30 and 45 > 30, so the count is 2. cf 40 and
      // s0 10 give (80 + 29) / 20 = 5, so the count is 6.
      const uint32_t cf = Freq(s) - 1u;
      uint32_t s0 = SummFreq(c) - NumStats(c) - cf;
      // Avoids a division by zero below.
      if (s0 == 0) s0 = 1;
      up_freq = static_cast<uint8_t>(
          1 + ((2 * cf <= s0) ? (5 * cf > s0 ? 1 : 0) : ((2 * cf + 3 * s0 - 1) / (2 * s0))));
    }
  }

  // ps was filled longest first, so popping from the end builds the shortest new context first,
  // linking each to the previous one as its suffix.
  do {
    const uint32_t c1 = alloc_.AllocContext();
    if (c1 == 0) return 0;
    SetNumStats(c1, 1);
    SetState(OneState(c1), up_symbol, up_freq, up_successor);
    SetSuffix(c1, c);
    SetSuccessor(ps[--num_ps], c1);
    c = c1;
  } while (num_ps != 0);
  return c;
}

void PpmdModel::UpdateModel() {
  // The found state's fields are read before any swap or reallocation below moves it.
  const uint32_t fs = found_state_;
  const uint8_t fsymbol = Sym(fs);
  const uint32_t ffreq = Freq(fs);
  uint32_t f_successor = Successor(fs);

  // The symbol also gains a little in the next shorter context.
  if (ffreq < kMaxFreq / 4 && Suffix(min_context_) != 0) {
    const uint32_t c = Suffix(min_context_);
    if (NumStats(c) == 1) {
      const uint32_t s = OneState(c);
      if (Freq(s) < 32) ++Freq(s);
    } else {
      uint32_t s = Stats(c);
      if (Sym(s) != fsymbol) {
        s = FindState(c, fsymbol);
        if (s == 0) {
          // A missing symbol is handled like a full arena: the model starts over.
          RestartModel();
          return;
        }
        // s is not the first state here, so a predecessor exists; s moves up one place.
        if (Freq(s) >= Freq(s - kStateSize)) {
          SwapStates(s, s - kStateSize);
          s -= kStateSize;
        }
      }
      // Stops short of kMaxFreq, so this bump never needs a rescale.
      if (Freq(s) < kMaxFreq - 9) {
        Freq(s) = static_cast<uint8_t>(Freq(s) + 2);
        SetSummFreq(c, SummFreq(c) + 2);
      }
    }
  }

  // Every escape raises order_fall_, so at 0 the symbol was found in max_context_ itself, and only
  // its successor chain needs building.
  if (order_fall_ == 0) {
    min_context_ = max_context_ = CreateSuccessors(true);
    if (min_context_ == 0) {
      RestartModel();
      return;
    }
    SetSuccessor(found_state_, min_context_);
    return;
  }

  if (!alloc_.PushText(fsymbol)) {
    RestartModel();
    return;
  }
  // States added below point at this text position until a context is built for it.
  uint32_t successor = alloc_.text();
  if (f_successor != 0) {
    if (f_successor <= successor) {
      // Still a text position: build the contexts it stands for.
      const uint32_t cs = CreateSuccessors(false);
      if (cs == 0) {
        RestartModel();
        return;
      }
      f_successor = cs;
    }
    // Back at full order, the new states link straight to f_successor, and the byte just pushed is
    // taken back when escaped contexts exist.
    if (--order_fall_ == 0) {
      successor = f_successor;
      if (max_context_ != min_context_) alloc_.DropLastText();
    }
  } else {
    SetSuccessor(found_state_, successor);
    f_successor = min_context_;
  }

  // Add the symbol to every context it escaped from.
  const uint32_t ns = NumStats(min_context_);
  // The found context's total, less one per symbol and less the found count above 1.
  const uint32_t s0 = SummFreq(min_context_) - ns - (ffreq - 1);
  for (uint32_t c = max_context_; c != min_context_; c = Suffix(c)) {
    const uint32_t ns1 = NumStats(c);
    if (ns1 != 1) {
      // Tables hold two states per unit, so an even count means the block is full: 4 states fill 2
      // units and need a third.
      if ((ns1 & 1) == 0) {
        const uint32_t stats = alloc_.ExpandUnits(Stats(c), ns1 >> 1);
        if (stats == 0) {
          RestartModel();
          return;
        }
        SetStats(c, stats);
      }
      // Adds 1 when this context has under half the found context's symbols, and 2 more when it
      // has at most a quarter and a total of at most 8 per symbol.
      SetSummFreq(c, SummFreq(c) + (2 * ns1 < ns ? 1 : 0) +
                         2 * ((4 * ns1 <= ns ? 1 : 0) & (SummFreq(c) <= 8 * ns1 ? 1 : 0)));
    } else {
      const uint32_t s = alloc_.AllocUnits(0);
      if (s == 0) {
        RestartModel();
        return;
      }
      CopyState(s, OneState(c));
      SetStats(c, s);
      // Worked: a count of 10 doubles to 20; counts of 30 or more become 120.
      if (Freq(s) < kMaxFreq / 4 - 1) {
        Freq(s) = static_cast<uint8_t>(Freq(s) * 2);
      } else {
        Freq(s) = kMaxFreq - 4;
      }
      SetSummFreq(c, Freq(s) + init_esc_ + (ns > 3 ? 1 : 0));
    }
    // The new symbol's count: its weight here relative to the context it
    // was found in.
    uint32_t cf = 2 * ffreq * (SummFreq(c) + 6u);
    const uint32_t sf = s0 + SummFreq(c);
    if (cf < 6 * sf) {
      cf = 1 + (cf > sf ? 1 : 0) + (cf >= 4 * sf ? 1 : 0);
      SetSummFreq(c, SummFreq(c) + 3);
    } else {
      cf = 4 + (cf >= 9 * sf ? 1 : 0) + (cf >= 12 * sf ? 1 : 0) + (cf >= 15 * sf ? 1 : 0);
      SetSummFreq(c, SummFreq(c) + cf);
    }
    SetState(Stats(c) + ns1 * kStateSize, fsymbol, static_cast<uint8_t>(cf), successor);
    SetNumStats(c, ns1 + 1);
  }
  max_context_ = min_context_ = f_successor;
}

void PpmdModel::Rescale() {
  const uint32_t mc = min_context_;
  const uint32_t stats = Stats(mc);
  const uint32_t ns = NumStats(mc);
  // The found state moves to the front; the states before it shift down one place.
  uint32_t s = found_state_;
  // The found symbol moves to the front.
  {
    uint8_t tmp[kStateSize];
    std::memcpy(tmp, m_ + s, kStateSize);
    for (; s != stats; s -= kStateSize) CopyState(s, s - kStateSize);
    std::memcpy(m_ + stats, tmp, kStateSize);
  }
  // The escape share is the total less every count, subtracted one by one below.
  uint32_t escape_freq = SummFreq(mc) - Freq(s);
  Freq(s) = static_cast<uint8_t>(Freq(s) + 4);
  // Counts are halved; rounding up keeps every symbol alive except at full
  // order. Order 0 always rounds up: it must keep all 256 bytes codable.
  const uint32_t adder = (order_fall_ != 0 || Suffix(mc) == 0) ? 1 : 0;
  // Worked: count 30 gets its +4, then with adder 1 becomes (34 + 1) >> 1 = 17.
  Freq(s) = static_cast<uint8_t>((Freq(s) + adder) >> 1);
  uint32_t sum = Freq(s);
  for (uint32_t i = ns - 1; i != 0; --i) {
    s += kStateSize;
    escape_freq -= Freq(s);
    Freq(s) = static_cast<uint8_t>((Freq(s) + adder) >> 1);
    sum += Freq(s);
    // Halving can break the order, so an insertion step restores descending counts. tmp[1] is the
    // saved state's count.
    if (Freq(s) > Freq(s - kStateSize)) {
      uint8_t tmp[kStateSize];
      std::memcpy(tmp, m_ + s, kStateSize);
      uint32_t s1 = s;
      do {
        CopyState(s1, s1 - kStateSize);
        s1 -= kStateSize;
      } while (s1 != stats && tmp[1] > Freq(s1 - kStateSize));
      std::memcpy(m_ + s1, tmp, kStateSize);
    }
  }

  // Descending order puts any zero counts at the end.
  if (Freq(s) == 0) {
    // Symbols whose count fell to zero are dropped from the end of the table.
    uint32_t removed = 0;
    do {
      ++removed;
      s -= kStateSize;
    } while (Freq(s) == 0);
    escape_freq += removed;
    const uint32_t new_ns = ns - removed;
    SetNumStats(mc, new_ns);
    // Worked: count 20 with escape 8 becomes 10 and 4, then 5 and 2, then 3 and 1, leaving count 3
    // stored in the context header.
    if (new_ns == 1) {
      uint8_t tmp[kStateSize];
      std::memcpy(tmp, m_ + stats, kStateSize);
      do {
        tmp[1] = static_cast<uint8_t>(tmp[1] - (tmp[1] >> 1));
        escape_freq >>= 1;
      } while (escape_freq > 1);
      alloc_.FreeUnits(stats, (ns + 1) >> 1);
      found_state_ = OneState(mc);
      std::memcpy(m_ + found_state_, tmp, kStateSize);
      return;
    }
    const uint32_t n0 = (ns + 1) >> 1;
    const uint32_t n1 = (new_ns + 1) >> 1;
    // 6 states and 5 states both need 3 units, so no shrink happens there.
    if (n0 != n1) SetStats(mc, alloc_.ShrinkUnits(stats, n0, n1));
  }
  // The escape is halved rounding up: sum 60 and escape 9 give 60 + 9 - 4 = 65.
  SetSummFreq(mc, sum + escape_freq - (escape_freq >> 1));
  found_state_ = Stats(mc);
}

}  // namespace qel
