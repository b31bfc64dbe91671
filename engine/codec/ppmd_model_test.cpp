// Tests of the PPM model, its arena allocator and the range coder, driven
// directly rather than through CompressBuffer, so that small arenas and odd
// inputs reach the restart, gluing and carry paths.
#include "engine/codec/ppmd_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "engine/codec/ppmd_sub_allocator.h"
#include "engine/codec/range_coder.h"
#include "testing/engine/compression_test_data.h"

namespace qel {
namespace {

// ---------------------------------------------------------------- range coder

struct CodedStep {
  // A step is either a frequency step or a binary step; only the fields of its kind are set.
  bool is_bit;
  uint32_t start, size, total;  // frequency step
  uint32_t prob0;               // bit step
  int bit;
};

// About one step in three is binary. Plain steps always fit their total (start < total, size 1 ..
// total - start) and use probabilities 1..16383. Skewed steps code bit 0 at 16000 of 16384, or a
// 59999-of-60000 range, so the range barely narrows.
std::vector<CodedStep> RandomSteps(size_t count, uint32_t seed, bool skewed) {
  std::mt19937 rng(seed);
  std::vector<CodedStep> steps;
  for (size_t i = 0; i < count; ++i) {
    CodedStep s{};
    if (rng() % 3 == 0) {
      s.is_bit = true;
      s.prob0 = skewed ? 16000 : 1 + rng() % 16383;
      s.bit = skewed ? 0 : static_cast<int>(rng() % 2);
    } else {
      s.total = skewed ? 60000 : 1 + rng() % 70000;
      s.start = skewed ? 0 : rng() % s.total;
      s.size = skewed ? 59999 : 1 + rng() % (s.total - s.start);
    }
    steps.push_back(s);
  }
  return steps;
}

TEST(PpmRangeCoderTest, DecodesWhatWasEncoded) {
  // Skewed steps keep the range wide for long stretches, which is where
  // carries run through chains of 0xFF bytes.
  for (bool skewed : {false, true}) {
    const auto steps = RandomSteps(20000, skewed ? 7 : 3, skewed);
    std::vector<uint8_t> buf(200000);
    PpmRangeEncoder enc(buf.data(), static_cast<int64_t>(buf.size()));
    for (const auto& s : steps) {
      if (s.is_bit) {
        enc.EncodeBit(s.prob0, s.bit);
      } else {
        enc.Encode(s.start, s.size, s.total);
      }
    }
    enc.Flush();
    ASSERT_FALSE(enc.overflow());
    // The encoder's first output byte is expected to be 0.
    EXPECT_EQ(buf[0], 0);

    // The decoder is given only the bytes actually written.
    PpmRangeDecoder dec(buf.data(), enc.written());
    for (size_t i = 0; i < steps.size(); ++i) {
      const auto& s = steps[i];
      if (s.is_bit) {
        ASSERT_EQ(dec.DecodeBit(s.prob0), s.bit) << "step " << i;
      } else {
        const uint32_t count = dec.GetThreshold(s.total);
        // The threshold must fall inside the coded step's range before that range is consumed.
        ASSERT_GE(count, s.start) << "step " << i;
        ASSERT_LT(count, s.start + s.size) << "step " << i;
        dec.Decode(s.start, s.size);
      }
    }
    // Decoding exactly what was written must not flag damage.
    EXPECT_FALSE(dec.damaged());
  }
}

TEST(PpmRangeCoderTest, EncoderStopsAtItsCapacity) {
  const auto steps = RandomSteps(5000, 11, false);
  // The buffer is pre-filled with 0xA5 so that any byte written past the 100-byte capacity shows.
  std::vector<uint8_t> buf(300, 0xA5);
  const int64_t capacity = 100;
  PpmRangeEncoder enc(buf.data(), capacity);
  for (const auto& s : steps) {
    if (s.is_bit) {
      enc.EncodeBit(s.prob0, s.bit);
    } else {
      enc.Encode(s.start, s.size, s.total);
    }
  }
  enc.Flush();
  EXPECT_TRUE(enc.overflow());
  // 5000 random steps overflow 100 bytes, and the encoder must stop exactly at the limit.
  EXPECT_EQ(enc.written(), capacity);
  for (size_t i = capacity; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0xA5) << "byte " << i;
}

TEST(PpmRangeCoderTest, DecoderFlagsForeignAndShortInput) {
  const uint8_t foreign[] = {1, 2, 3, 4, 5, 6};
  // A first byte other than the encoder's 0 is expected to be flagged at construction.
  EXPECT_TRUE(PpmRangeDecoder(foreign, sizeof foreign).damaged());

  const uint8_t tiny[] = {0, 0x40};
  // Two bytes pass the first check but run out almost at once.
  PpmRangeDecoder dec(tiny, sizeof tiny);
  EXPECT_FALSE(dec.damaged());
  // Every step of a wide total consumes bytes; far past the end the decoder
  // must admit it is reading nothing.
  for (int i = 0; i < 20; ++i) {
    dec.GetThreshold(60000);
    dec.Decode(0, 1);
  }
  EXPECT_TRUE(dec.damaged());
}

// ---------------------------------------------------------------- sub-allocator

TEST(PpmdSubAllocatorTest, BlocksStayInsideTheArenaAndApart) {
  PpmdSubAllocator alloc;
  // 64 KiB is small enough for the random mix to exhaust it.
  alloc.Reserve(64 * 1024);
  alloc.Restart();
  std::mt19937 rng(5);
  struct Block {
    uint32_t offset, units;
  };
  std::vector<Block> live;
  int exhausted = 0;
  for (int round = 0; round < 20000; ++round) {
    if (!live.empty() && rng() % 3 == 0) {
      const size_t i = rng() % live.size();
      alloc.FreeUnits(live[i].offset, live[i].units);
      // Freeing swaps the freed block with the last one, so removal from the live list is constant
      // time.
      live[i] = live.back();
      live.pop_back();
      continue;
    }
    const bool context = rng() % 2 == 0;
    // Contexts are counted as index 0 for the size check.
    const int index = context ? 0 : static_cast<int>(rng() % PpmdSubAllocator::kNumIndexes);
    const uint32_t p = context ? alloc.AllocContext() : alloc.AllocUnits(index);
    if (p == 0) {
      ++exhausted;
      continue;
    }
    const uint32_t units = PpmdSubAllocator::IndexToUnits(index);
    ASSERT_GE(p, alloc.units_start());
    // Blocks must start at or after units_start() and end within the arena.
    ASSERT_LE(p + units * PpmdSubAllocator::kUnitSize, alloc.size() + 1);
    // Mark the block so that overlapping blocks would show.
    std::memset(alloc.mem() + p, 0x5C, units * PpmdSubAllocator::kUnitSize);
    live.push_back({p, units});
  }
  EXPECT_GT(exhausted, 0) << "the test should drive the arena to exhaustion";
  std::sort(live.begin(), live.end(), [](auto a, auto b) { return a.offset < b.offset; });
  // After sorting by offset, each block must end at or before the next begins.
  for (size_t i = 1; i < live.size(); ++i) {
    ASSERT_LE(live[i - 1].offset + live[i - 1].units * PpmdSubAllocator::kUnitSize, live[i].offset);
  }
}

TEST(PpmdSubAllocatorTest, GluingRejoinsFreedSmallBlocks) {
  PpmdSubAllocator alloc;
  alloc.Reserve(48 * 1024);
  alloc.Restart();
  std::vector<uint32_t> small;
  // Single units are taken until the arena has none left.
  for (uint32_t p; (p = alloc.AllocUnits(0)) != 0;) small.push_back(p);
  ASSERT_GT(small.size(), 1000u);
  // All of them are returned, so only single-unit free blocks exist.
  for (uint32_t p : small) alloc.FreeUnits(p, 1);
  // Only freed single units remain; 128-unit blocks exist only if gluing
  // merged them back together. Gluing runs once per 255 failed requests, so
  // the first requests may fail.
  int big = 0;
  for (int attempt = 0; attempt < 600; ++attempt) {
    if (alloc.AllocUnits(PpmdSubAllocator::kNumIndexes - 1) != 0) ++big;
  }
  // Allows two fewer blocks than the freed units could form.
  EXPECT_GE(big, static_cast<int>(small.size() / 128) - 2);
}

// ---------------------------------------------------------------- model

std::vector<uint8_t> Encode(PpmdSubAllocator& alloc, int order, const std::vector<uint8_t>& in) {
  PpmdModel model(alloc);
  model.Restart(order);
  // 2n + 64 bytes leaves room for input that does not compress; the overflow check catches
  // anything more.
  std::vector<uint8_t> out(in.size() * 2 + 64);
  PpmRangeEncoder rc(out.data(), static_cast<int64_t>(out.size()));
  for (uint8_t b : in) EXPECT_TRUE(model.EncodeSymbol(rc, b));
  // The end mark must be codable after any input.
  EXPECT_TRUE(model.EncodeSymbol(rc, PpmdModel::kEndMark));
  rc.Flush();
  EXPECT_FALSE(rc.overflow());
  // Trimmed to what the coder wrote, since the decoder must see only that.
  out.resize(static_cast<size_t>(rc.written()));
  return out;
}

// Decodes until the end mark; returns false on damage.
bool Decode(PpmdSubAllocator& alloc, int order, const std::vector<uint8_t>& coded,
            std::vector<uint8_t>& out, size_t max_size) {
  PpmdModel model(alloc);
  model.Restart(order);
  PpmRangeDecoder rc(coded.data(), static_cast<int64_t>(coded.size()));
  out.clear();
  for (;;) {
    const int sym = model.DecodeSymbol(rc);
    // Both the model's verdict and the coder's own flag count as damage.
    if (sym == PpmdModel::kDamaged || rc.damaged()) return false;
    if (sym == PpmdModel::kEndMark) return true;
    // max_size stops a damaged stream from decoding without end.
    if (out.size() == max_size) return false;
    out.push_back(static_cast<uint8_t>(sym));
  }
}

// Four rounds of all 256 bytes ascending, 5000 copies of one byte (0, 77, 154, 231), then all
// bytes descending. The runs push counts past kMaxFreq, so Rescale runs.
std::vector<uint8_t> AllByteValuesAndRuns() {
  std::vector<uint8_t> v;
  for (int round = 0; round < 4; ++round) {
    for (int b = 0; b < 256; ++b) v.push_back(static_cast<uint8_t>(b));
    v.insert(v.end(), 5000, static_cast<uint8_t>(round * 77));
    for (int b = 255; b >= 0; --b) v.push_back(static_cast<uint8_t>(b));
  }
  return v;
}

struct ModelCase {
  const char* name;
  uint32_t arena;
  int order;
  std::vector<uint8_t> (*data)();
};

// Text, random bytes, records and runs are joined into 1,000,000 bytes, so the model meets abrupt
// changes of data.
std::vector<uint8_t> MixedMegabyte() {
  std::vector<uint8_t> v = testdata::EnglishLikeText(400000, 1);
  const auto r = testdata::RandomBytes(200000, 2);
  const auto rec = testdata::RepeatedRecords(300000, 3);
  const auto runs = testdata::RepeatedRuns(100000, 4);
  v.insert(v.end(), r.begin(), r.end());
  v.insert(v.end(), rec.begin(), rec.end());
  v.insert(v.end(), runs.begin(), runs.end());
  return v;
}
std::vector<uint8_t> Text300k() { return testdata::EnglishLikeText(300000, 9); }

// gtest prints each case by its name.
void PrintTo(const ModelCase& c, std::ostream* os) { *os << c.name; }

class PpmdModelRoundTrip : public testing::TestWithParam<ModelCase> {};

TEST_P(PpmdModelRoundTrip, DecodesToTheInput) {
  const ModelCase& c = GetParam();
  const std::vector<uint8_t> in = c.data();
  PpmdSubAllocator alloc;
  alloc.Reserve(c.arena);
  const std::vector<uint8_t> coded = Encode(alloc, c.order, in);
  std::vector<uint8_t> out;
  // The input size bounds decoding.
  ASSERT_TRUE(Decode(alloc, c.order, coded, out, in.size()));
  ASSERT_EQ(out.size(), in.size());
  EXPECT_TRUE(out == in);
}

// Small arenas under high orders run out of memory many times over, so the
// model restarts and the allocator glues and borrows from the text area.
INSTANTIATE_TEST_SUITE_P(
    Cases, PpmdModelRoundTrip,
    testing::Values(ModelCase{"AllBytesOrder2", 1 << 20, 2, AllByteValuesAndRuns},
                    ModelCase{"AllBytesOrder16", 1 << 20, 16, AllByteValuesAndRuns},
                    ModelCase{"MixedTinyArenaOrder16", 64 << 10, 16, MixedMegabyte},
                    ModelCase{"MixedSmallArenaOrder6", 256 << 10, 6, MixedMegabyte},
                    ModelCase{"MixedLargeArenaOrder16", 16 << 20, 16, MixedMegabyte},
                    ModelCase{"TextTinyArenaOrder4", 32 << 10, 4, Text300k}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PpmdModelTest, HigherOrdersCodeTextSmaller) {
  // Not a speed figure: a model whose contexts or inheritance were broken
  // would still round-trip but lose this ordering.
  const auto text = testdata::EnglishLikeText(200000, 21);
  PpmdSubAllocator alloc;
  alloc.Reserve(16 << 20);
  // Each Encode restarts the model and its shared arena, so the two runs do not affect each other.
  const size_t order2 = Encode(alloc, 2, text).size();
  const size_t order6 = Encode(alloc, 6, text).size();
  // Order 2 must already code the text below 45% of its size.
  EXPECT_LT(order2, text.size() * 45 / 100);
  EXPECT_LT(order6, order2);
}

TEST(PpmdModelTest, RandomBytesCostAboutEightBitsEach) {
  const auto data = testdata::RandomBytes(100000, 8);
  PpmdSubAllocator alloc;
  alloc.Reserve(4 << 20);
  const size_t coded = Encode(alloc, 4, data).size();
  // Random data cannot shrink, and the model's overhead must stay under 10%.
  EXPECT_GT(coded, data.size());
  EXPECT_LT(coded, data.size() + data.size() / 10);
}

}  // namespace
}  // namespace qel
