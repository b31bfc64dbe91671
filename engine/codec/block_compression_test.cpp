// Tests of the block compression operations: round trips for every algorithm
// and mode, the stream formats the other tools read, the PPM header, the
// bounds on output buffers, damaged, truncated and hostile input, and memory
// that cannot be had.
#include "engine/codec/block_compression.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/codec/byte_io.h"
#include "engine/codec/memory_manager.h"
#include "engine/codec/qel_exception.h"
#include "testing/engine/compression_test_data.h"
#include "testing/engine/memory_fault.h"

namespace qel {
namespace {

using Bytes = std::vector<uint8_t>;

// Holds the outcome of one CompressBuffer call. `data` is a copy of the compressed bytes and stays
// empty whenever `ok` is false.
struct Compressed {
  bool ok = false;
  Bytes data;
};

// Runs CompressBuffer and checks what the header promises about the output. On success the size is
// positive and matches the EngineBuffer exactly. On failure the size is 0 and the buffer is empty.
// The bytes are copied out, so the EngineBuffer can go when the helper returns.
Compressed Compress(uint8_t algorithm, uint8_t mode, const Bytes& in) {
  EngineBuffer out;
  // -1 is a value neither branch accepts, so a call that never writes `size` fails one of the
  // checks below.
  int64_t size = -1;
  Compressed c;
  c.ok = CompressBuffer(algorithm, mode, in.data(), static_cast<int64_t>(in.size()), out, size);
  if (c.ok) {
    EXPECT_GT(size, 0);
    EXPECT_EQ(out.size(), size) << "the buffer is sized to the result";
    c.data.assign(out.data(), out.data() + size);
  } else {
    EXPECT_EQ(size, 0);
    EXPECT_TRUE(out.empty());
  }
  return c;
}

// Holds the outcome of one DecompressBuffer call. `size` goes in as the expected size (0 for
// unknown) and comes back as the decoded size.
struct Decompressed {
  bool ok = false;
  int64_t size = 0;
  Bytes data;
};

// Passes `expected` through `d.size`, as DecompressBuffer reads and writes the same variable. On
// failure only the empty buffer is checked here; tests that care check the size themselves.
Decompressed Decompress(uint8_t algorithm, const Bytes& in, int64_t expected) {
  EngineBuffer out;
  Decompressed d;
  d.size = expected;
  d.ok = DecompressBuffer(algorithm, in.data(), static_cast<int64_t>(in.size()), d.size, out);
  if (d.ok) {
    EXPECT_GT(d.size, 0);
    // The output buffer is sized exactly to the decoded result, never to a capacity.
    EXPECT_EQ(out.size(), d.size);
    d.data.assign(out.data(), out.data() + d.size);
  } else {
    EXPECT_TRUE(out.empty());
  }
  return d;
}

// ---------------------------------------------------------------- names

TEST(AlgorithmFromNameTest, MatchesNamesIgnoringCase) {
  // A name matches only as a whole word after upper-casing. A leading space, a longer name such as
  // "PPMD" or "bzip2", and the empty text all give 0. So does "NONE", the same id as no match.
  const struct {
    const char* text;
    uint8_t id;
  } cases[] = {{"NONE", 0}, {"zlib", 1}, {"ZLIB", 1}, {"Bzip", 2}, {"BZIP", 2},  {"ppm", 3},
               {"PPM", 3},  {"LZ", 0},   {"", 0},     {"PPMD", 0}, {" zlib", 0}, {"bzip2", 0}};
  for (const auto& c : cases) EXPECT_EQ(AlgorithmFromName(c.text), c.id) << c.text;
}

// ---------------------------------------------------------------- round trips

enum class Kind { kRandom, kText, kRecords, kRuns };

// Seeded generators make every call with the same arguments return the same bytes. The trailing
// return is reached only for a value outside the enum.
Bytes Sample(Kind kind, size_t n, uint32_t seed) {
  switch (kind) {
    case Kind::kRandom:
      return testdata::RandomBytes(n, seed);
    case Kind::kText:
      return testdata::EnglishLikeText(n, seed);
    case Kind::kRecords:
      return testdata::RepeatedRecords(n, seed);
    case Kind::kRuns:
      return testdata::RepeatedRuns(n, seed);
  }
  return {};
}

// Feeds both PrintTo and the generated test names, so each result must be usable inside a test
// identifier.
const char* KindName(Kind k) {
  switch (k) {
    case Kind::kRandom:
      return "Random";
    case Kind::kText:
      return "Text";
    case Kind::kRecords:
      return "Records";
    case Kind::kRuns:
      return "Runs";
  }
  return "";
}

// One row of the round-trip table: the algorithm, the mode, and which kind of input to generate.
struct RoundTripCase {
  uint8_t algorithm;
  uint8_t mode;
  Kind kind;
};

// gtest finds this overload through the parameter's namespace and prints it in failure messages
// instead of raw bytes.
void PrintTo(const RoundTripCase& c, std::ostream* os) {
  *os << "algorithm " << int{c.algorithm} << " mode " << int{c.mode} << " " << KindName(c.kind);
}

class BlockCompressionRoundTrip : public testing::TestWithParam<RoundTripCase> {};

TEST_P(BlockCompressionRoundTrip, DecodesToTheInput) {
  const RoundTripCase& c = GetParam();
  // Random data that PPM cannot shrink by the 5 % margin is refused (tested
  // below); a random stream over a smaller alphabet still exercises the
  // model's escapes on every byte value it uses.
  Bytes in = Sample(c.kind, 50000 + c.mode * 1000, 100 + c.mode);
  // Masking each byte with 0x7F leaves 128 of the 256 values. At about 7 bits a byte, PPM output
  // fits n + n/20 + 50; mode 3, for example, gives 53000 bytes with seed 103. zlib and bzip2 keep
  // the full random bytes.
  if (c.kind == Kind::kRandom && c.algorithm == kCompressionPpm) {
    for (auto& b : in) b &= 0x7F;
  }
  const Compressed z = Compress(c.algorithm, c.mode, in);
  ASSERT_TRUE(z.ok);
  // Random input is not expected to shrink. Text, records and runs must come out under half their
  // size.
  if (c.kind != Kind::kRandom) {
    EXPECT_LT(z.data.size(), in.size() / 2);
  }

  // First with the size a caller stores beside the stream, which must be met exactly.
  const Decompressed known = Decompress(c.algorithm, z.data, static_cast<int64_t>(in.size()));
  ASSERT_TRUE(known.ok);
  EXPECT_EQ(known.size, static_cast<int64_t>(in.size()));
  EXPECT_TRUE(known.data == in);

  // Streams describe themselves: no mode is needed, nor the size.
  const Decompressed unknown = Decompress(c.algorithm, z.data, 0);
  // At most 59000 bytes, so this path never comes near kMaxUnknownDecompressedSize.
  ASSERT_TRUE(unknown.ok);
  EXPECT_EQ(unknown.size, static_cast<int64_t>(in.size()));
  EXPECT_TRUE(unknown.data == in);
}

// 3 algorithms × 9 modes × 4 kinds gives 108 cases. NONE is left out because every operation
// refuses it.
std::vector<RoundTripCase> AllRoundTrips() {
  std::vector<RoundTripCase> v;
  for (uint8_t a : {kCompressionZlib, kCompressionBzip, kCompressionPpm}) {
    for (uint8_t mode = 1; mode <= 9; ++mode) {
      for (Kind k : {Kind::kRandom, Kind::kText, Kind::kRecords, Kind::kRuns}) {
        v.push_back({a, mode, k});
      }
    }
  }
  return v;
}

std::string RoundTripName(const testing::TestParamInfo<RoundTripCase>& info) {
  // Indexed directly by the algorithm id, so the order must follow the constants 0..3. Only ids
  // 1..3 reach it through AllRoundTrips.
  static const char* const kAlgorithm[] = {"None", "Zlib", "Bzip", "Ppm"};
  return std::string(kAlgorithm[info.param.algorithm]) + "Mode" + std::to_string(info.param.mode) +
         KindName(info.param.kind);
}

INSTANTIATE_TEST_SUITE_P(AllAlgorithmsAndModes, BlockCompressionRoundTrip,
                         testing::ValuesIn(AllRoundTrips()), RoundTripName);

// One byte is the smallest accepted input. For PPM its capacity is 1 + 0 + 50 = 51 bytes, room for
// the 4-byte Info word and the coded symbols.
TEST(BlockCompressionTest, SingleByteRoundTrips) {
  const Bytes in = {0x42};
  for (uint8_t a : {kCompressionZlib, kCompressionBzip, kCompressionPpm}) {
    const Compressed z = Compress(a, 5, in);
    ASSERT_TRUE(z.ok) << int{a};
    const Decompressed d = Decompress(a, z.data, 1);
    ASSERT_TRUE(d.ok) << int{a};
    EXPECT_TRUE(d.data == in) << int{a};
  }
}

// ---------------------------------------------------------------- refusals

TEST(BlockCompressionTest, EmptyInputNoneAndUnknownAlgorithmsFail) {
  const Bytes some = testdata::EnglishLikeText(1000, 1);
  const uint8_t byte = 0;
  // Every id fails on an empty input, valid or not, and so does decoding zero bytes. Both outputs
  // must be reset to 0.
  for (uint8_t a : {kCompressionNone, kCompressionZlib, kCompressionBzip, kCompressionPpm,
                    uint8_t{4}, uint8_t{255}}) {
    EngineBuffer out;
    // Nonzero on purpose, so the check below shows the failure wrote 0 rather than leaving the old
    // value.
    int64_t size = 77;
    EXPECT_FALSE(CompressBuffer(a, 1, &byte, 0, out, size)) << int{a};
    EXPECT_EQ(size, 0);
    EXPECT_TRUE(out.empty());
    int64_t expected = 10;
    EXPECT_FALSE(DecompressBuffer(a, &byte, 0, expected, out)) << int{a};
    EXPECT_EQ(expected, 0);
  }
  // With a real input only NONE and unknown ids are refused. The 1000 bytes of text double as a
  // stream that no algorithm should even try.
  for (uint8_t a : {kCompressionNone, uint8_t{4}, uint8_t{255}}) {
    EXPECT_FALSE(Compress(a, 1, some).ok) << int{a};
    EXPECT_FALSE(Decompress(a, some, 1000).ok) << int{a};
  }
}

TEST(BlockCompressionTest, ModesOutsideTheTableFail) {
  const Bytes in = testdata::EnglishLikeText(2000, 2);
  // Mode 0 is a valid zlib level. For bzip2 the mode is a block size and for PPM an index into
  // kPpmModes, and neither has a 0. Mode 10 is out of range for all three.
  const struct {
    uint8_t algorithm, mode;
    bool ok;
  } cases[] = {{kCompressionZlib, 0, true},  {kCompressionZlib, 10, false},
               {kCompressionBzip, 0, false}, {kCompressionBzip, 10, false},
               {kCompressionPpm, 0, false},  {kCompressionPpm, 10, false}};
  for (const auto& c : cases) {
    const Compressed z = Compress(c.algorithm, c.mode, in);
    EXPECT_EQ(z.ok, c.ok) << int{c.algorithm} << " mode " << int{c.mode};
    if (z.ok) {
      EXPECT_TRUE(Decompress(c.algorithm, z.data, 2000).data == in);
    }
  }
}

// ---------------------------------------------------------------- formats

TEST(BlockCompressionTest, ZlibStreamsCarryTheLevelAndAreReadByZlib) {
  // zlib's header byte 2 holds the level class: 0 fastest (level 1), 1 fast
  // (2..5), 2 default (6), 3 maximum (7..9), plus check bits.
  const uint8_t kSecondByte[10] = {0, 0x01, 0x5E, 0x5E, 0x5E, 0x5E, 0x9C, 0xDA, 0xDA, 0xDA};
  const Bytes in = testdata::EnglishLikeText(30000, 3);
  for (uint8_t mode = 1; mode <= 9; ++mode) {
    const Compressed z = Compress(kCompressionZlib, mode, in);
    ASSERT_TRUE(z.ok);
    // 0x78 is zlib's usual first header byte: deflate with a 32 KB window.
    EXPECT_EQ(z.data[0], 0x78) << int{mode};
    EXPECT_EQ(z.data[1], kSecondByte[mode]) << int{mode};
    // Ten spare bytes let uncompress report the true length instead of stopping at a full buffer
    // when the result is only slightly too long.
    Bytes back(in.size() + 10);
    uLongf len = back.size();
    // zlib's own one-shot decoder reads the stream, showing it is a plain zlib stream other tools
    // can open.
    ASSERT_EQ(uncompress(back.data(), &len, z.data.data(), z.data.size()), Z_OK) << int{mode};
    ASSERT_EQ(len, in.size());
    back.resize(len);
    EXPECT_TRUE(back == in);
  }
}

// bzip2 streams start with "BZh" and one digit naming the block size. The mode maps straight to
// that digit, so mode 4 gives "BZh4".
TEST(BlockCompressionTest, BzipStreamsNameTheirBlockSize) {
  const Bytes in = testdata::RepeatedRecords(20000, 4);
  for (uint8_t mode = 1; mode <= 9; ++mode) {
    const Compressed z = Compress(kCompressionBzip, mode, in);
    ASSERT_TRUE(z.ok);
    ASSERT_GE(z.data.size(), 4u);
    EXPECT_EQ(std::string(z.data.begin(), z.data.begin() + 3), "BZh");
    EXPECT_EQ(z.data[3], '0' + mode);
  }
}

// Checks both the constexpr PpmInfoHeader and the first four bytes of real output. Index 0 of
// kInfo is unused so the mode indexes it directly. For mode 4 (order 5, 16 MiB): 6 << 12 | 15 << 4
// | 4 = 0x60F4.
TEST(BlockCompressionTest, PpmHeaderEncodesVariantMemoryAndOrder) {
  // Info = (variant - 'A') << 12 | (memory MiB - 1) << 4 | (order - 1),
  // worked out from the mode table: order 2..16, memory 2..100 MiB.
  const uint32_t kInfo[10] = {0,      0x6011, 0x6022, 0x6063, 0x60F4,
                              0x6156, 0x6187, 0x6279, 0x663C, 0x663F};
  const Bytes in = testdata::EnglishLikeText(5000, 5);
  for (uint8_t mode = 1; mode <= 9; ++mode) {
    EXPECT_EQ(PpmInfoHeader(mode), kInfo[mode]);
    const Compressed z = Compress(kCompressionPpm, mode, in);
    ASSERT_TRUE(z.ok);
    EXPECT_EQ(LoadLE<uint32_t>(z.data.data()), kInfo[mode]) << int{mode};
  }
}

// Mode 3 output is checked to decode before any header is changed, so each later failure comes
// from the change alone.
TEST(BlockCompressionTest, PpmHeaderOfAnotherVariantOrOrderOneFails) {
  const Bytes in = testdata::EnglishLikeText(5000, 6);
  const Compressed z = Compress(kCompressionPpm, 3, in);
  ASSERT_TRUE(z.ok);
  ASSERT_TRUE(Decompress(kCompressionPpm, z.data, 5000).ok);
  const uint32_t info = LoadLE<uint32_t>(z.data.data());
  for (uint32_t variant :
       {uint32_t{'A'}, uint32_t{'F'}, uint32_t{'H'}, uint32_t{'I'}, uint32_t{'G' + 16}}) {
    Bytes bad = z.data;
    // Keeps the low 12 bits (memory and order) and replaces only the variant field. 'G' + 16 gives
    // the field 22, whose low four bits equal those of 'G', so the whole field must be compared,
    // not just one nibble.
    StoreLE<uint32_t>(bad.data(), (info & 0xFFF) | (variant - 'A') << 12);
    EXPECT_FALSE(Decompress(kCompressionPpm, bad, 5000).ok) << char(variant);
  }
  Bytes order1 = z.data;
  // Clearing the low nibble sets order - 1 to 0, which is order 1. That is below the table's
  // smallest order of 2.
  StoreLE<uint32_t>(order1.data(), info & ~0xFu);
  EXPECT_FALSE(Decompress(kCompressionPpm, order1, 5000).ok);
  // Three bytes cannot hold the 4-byte Info word.
  EXPECT_FALSE(Decompress(kCompressionPpm, Bytes{0x11, 0x60, 0}, 5000).ok) << "shorter than header";
}

// The model is restarted for every call. Two calls at other modes in between change its arena and
// order, and the mode 4 output must still match byte for byte.
TEST(BlockCompressionTest, PpmOutputDependsOnlyOnInputAndMode) {
  const Bytes text = testdata::EnglishLikeText(40000, 7);
  const Bytes records = testdata::RepeatedRecords(40000, 7);
  const Compressed first = Compress(kCompressionPpm, 4, text);
  // Another mode in between changes the model's arena and order.
  ASSERT_TRUE(Compress(kCompressionPpm, 9, records).ok);
  ASSERT_TRUE(Compress(kCompressionPpm, 1, records).ok);
  const Compressed again = Compress(kCompressionPpm, 4, text);
  ASSERT_TRUE(first.ok);
  EXPECT_TRUE(first.data == again.data);
}

// On 200000 bytes of text, PPM at mode 5 must come out smaller than zlib at its strongest level.
TEST(BlockCompressionTest, PpmBeatsZlibOnText) {
  const Bytes text = testdata::EnglishLikeText(200000, 8);
  const Compressed zlib9 = Compress(kCompressionZlib, 9, text);
  const Compressed ppm5 = Compress(kCompressionPpm, 5, text);
  ASSERT_TRUE(zlib9.ok && ppm5.ok);
  EXPECT_LT(ppm5.data.size(), zlib9.data.size());
}

// ---------------------------------------------------------------- bounds

TEST(BlockCompressionTest, PpmKeepsIncompressibleInputWithinItsBuffer) {
  // Random bytes cost the model a little over eight bits each; whatever it
  // makes of them must fit n + n/20 + 50 bytes or be refused, never overrun.
  const int64_t overruns = MemoryManager().DetectedOverruns();
  // Capacities: n = 1 gives 51 bytes, 1000 gives 1100, and 70000 gives 73550.
  for (size_t n : {size_t{1}, size_t{1000}, size_t{70000}}) {
    const Bytes noise = testdata::RandomBytes(n, 9);
    for (uint8_t mode : {1, 5, 9}) {
      const Compressed z = Compress(kCompressionPpm, mode, noise);
      // Refusing incompressible input is allowed. Only output that was accepted has to fit the
      // capacity and decode back.
      if (!z.ok) continue;
      EXPECT_LE(static_cast<int64_t>(z.data.size()), PpmOutputCapacity(static_cast<int64_t>(n)));
      EXPECT_TRUE(Decompress(kCompressionPpm, z.data, static_cast<int64_t>(n)).data == noise);
    }
  }
  // The buffers' guard words would show a write past their end (and the
  // asan build would stop at it).
  EXPECT_EQ(MemoryManager().DetectedOverruns(), overruns);
}

TEST(BlockCompressionTest, PpmRefusesOutputThatDoesNotFit) {
  const Bytes noise = testdata::RandomBytes(5000, 15);
  const Bytes text = testdata::EnglishLikeText(5000, 15);
  for (const Bytes* in : {&noise, &text}) {
    const int64_t n = static_cast<int64_t>(in->size());
    Bytes room(static_cast<size_t>(PpmOutputCapacity(n)));
    // A buffer of full capacity tells how many bytes this input needs at mode 9.
    const int64_t needed = PpmEncodeInto(9, in->data(), n, room.data(), PpmOutputCapacity(n));
    // More than 4 means the Info word plus at least one coded byte.
    ASSERT_GT(needed, 4);
    // Each capacity is short of what is needed, down to 3, which cannot even hold the Info word.
    // Every call must return 0 and write nothing past the vector.
    for (int64_t capacity : {needed - 1, needed - 7, needed / 2, int64_t{5}, int64_t{3}}) {
      // Exactly `capacity` bytes on the heap: asan sees any write past them.
      std::vector<uint8_t> out(static_cast<size_t>(capacity));
      EXPECT_EQ(PpmEncodeInto(9, in->data(), n, out.data(), capacity), 0) << capacity;
    }
    std::vector<uint8_t> exact(static_cast<size_t>(needed));
    // An exact-size buffer succeeds and gives the same bytes as the roomy one, so the capacity
    // never changes the coding.
    ASSERT_EQ(PpmEncodeInto(9, in->data(), n, exact.data(), needed), needed);
    EXPECT_TRUE(std::equal(exact.begin(), exact.end(), room.begin()));
  }
}

TEST(BlockCompressionTest, DecodingStopsAtTheExpectedSize) {
  const Bytes in = testdata::EnglishLikeText(20000, 10);
  for (uint8_t a : {kCompressionZlib, kCompressionBzip, kCompressionPpm}) {
    const Compressed z = Compress(a, 6, in);
    ASSERT_TRUE(z.ok);
    // Only exactly the right size works: a stream that ends before the
    // expected size is as wrong as one that runs past it.
    for (int64_t expected :
         {int64_t{1}, int64_t{5000}, int64_t{19999}, int64_t{20001}, int64_t{30000}}) {
      EXPECT_FALSE(Decompress(a, z.data, expected).ok) << int{a} << " expected " << expected;
    }
    const Decompressed exact = Decompress(a, z.data, 20000);
    ASSERT_TRUE(exact.ok) << int{a};
    EXPECT_EQ(exact.size, 20000);
  }
}

TEST(BlockCompressionTest, UnknownSizeIsBoundedByTheLimit) {
  const Bytes zeros(1 << 20, 0);
  for (uint8_t a : {kCompressionZlib, kCompressionBzip, kCompressionPpm}) {
    const Compressed z = Compress(a, 9, zeros);
    ASSERT_TRUE(z.ok);
    // Under 5000 bytes for 1 MiB of zeros makes this a stream that expands more than a
    // hundredfold.
    ASSERT_LT(z.data.size(), 5000u) << "a tiny stream that expands a thousandfold";
    // The limit is inclusive: exactly 1 MiB decodes, and one byte less is already a failure.
    for (const auto& [limit, ok] :
         {std::pair{int64_t{1} << 20, true}, std::pair{(int64_t{1} << 20) - 1, false},
          std::pair{int64_t{100000}, false}}) {
      EngineBuffer out;
      // A size of 0 is what makes the explicit limit apply.
      int64_t size = 0;
      const bool result = DecompressBufferWithLimit(
          a, z.data.data(), static_cast<int64_t>(z.data.size()), size, out, limit);
      EXPECT_EQ(result, ok) << int{a} << " limit " << limit;
      if (ok) {
        EXPECT_EQ(size, int64_t{1} << 20);
        EXPECT_TRUE(std::memcmp(out.data(), zeros.data(), zeros.size()) == 0);
      }
    }
  }
}

// ---------------------------------------------------------------- damage

// A damaged stream may decode to false or to a result of the wrong length,
// which the caller rejects; if it decodes to the right length the damage
// must have been harmless.
void ExpectRejectedOrHarmless(uint8_t algorithm, const Bytes& damaged, const Bytes& original,
                              const std::string& what) {
  // Each damaged stream is decoded twice: once with the original size and once with the size
  // unknown.
  for (int64_t expected : {static_cast<int64_t>(original.size()), int64_t{0}}) {
    const Decompressed d = Decompress(algorithm, damaged, expected);
    // With the size known, success means exactly that size.
    if (expected > 0 && d.ok) {
      EXPECT_EQ(d.size, expected) << what;
    }
    // A result of another length is left to the caller to reject. A result of the right length
    // must be the original bytes.
    if (d.ok && d.size == static_cast<int64_t>(original.size())) {
      EXPECT_TRUE(d.data == original) << what << " expected " << expected;
    }
  }
}

TEST(BlockCompressionTest, TruncatedLibraryStreamsFail) {
  // Every cut of a zlib or bzip2 stream before its end mark is a failure, not
  // the partial data, with or without the expected size.
  const Bytes in = testdata::EnglishLikeText(8000, 11);
  for (uint8_t a : {kCompressionZlib, kCompressionBzip}) {
    const Compressed z = Compress(a, 9, in);
    ASSERT_TRUE(z.ok);
    // Every prefix, from 1 byte to one short of the whole stream.
    for (size_t cut = 1; cut < z.data.size(); ++cut) {
      const Bytes part(z.data.begin(), z.data.begin() + cut);
      EXPECT_FALSE(Decompress(a, part, 0).ok) << int{a} << " cut " << cut;
      EXPECT_FALSE(Decompress(a, part, 8000).ok) << int{a} << " cut " << cut;
    }
  }
}

TEST(BlockCompressionTest, DamageTableIsRejected) {
  const Bytes in = testdata::EnglishLikeText(30000, 12);
  // A plain function pointer, which the captureless lambdas below convert to.
  struct Damage {
    const char* name;
    void (*apply)(Bytes&);
  };
  // Each damage is applied to a copy of a mode 7 stream of 30000 bytes. Bytes 4 and 5 lie past the
  // zlib header and, for PPM, are the first bytes after the Info word.
  const Damage damages[] = {
      {"cut to 5 bytes", [](Bytes& b) { b.resize(5); }},
      {"cut in half", [](Bytes& b) { b.resize(b.size() / 2); }},
      {"last 6 bytes lost", [](Bytes& b) { b.resize(b.size() - 6); }},
      {"bit 7 of byte 4", [](Bytes& b) { b[4] ^= 0x80; }},
      {"bit 0 of byte 5", [](Bytes& b) { b[5] ^= 0x01; }},
      {"middle byte inverted", [](Bytes& b) { b[b.size() / 2] ^= 0xFF; }},
      {"middle zeroed",
       [](Bytes& b) { std::fill(b.begin() + b.size() / 3, b.begin() + b.size() / 2, 0); }},
      {"tail replaced by 0xFF", [](Bytes& b) { std::fill(b.end() - 20, b.end(), 0xFF); }},
      {"second half repeated first",
       [](Bytes& b) {
         // For a 1000-byte stream this copies bytes [8, 500) over [500, 992). The length is
         // unchanged and the tail stays, but the data is out of order.
         std::copy(b.begin() + 8, b.begin() + 8 + b.size() / 2 - 8, b.begin() + b.size() / 2);
       }},
  };
  for (uint8_t a : {kCompressionZlib, kCompressionBzip, kCompressionPpm}) {
    const Compressed z = Compress(a, 7, in);
    ASSERT_TRUE(z.ok);
    for (const Damage& d : damages) {
      Bytes damaged = z.data;
      d.apply(damaged);
      ExpectRejectedOrHarmless(a, damaged, in, std::string(d.name) + " alg " + std::to_string(a));
      // A shortened PPM stream has no end-of-stream mark where the data stopped, so it must never
      // give back the full input.
      if (damaged.size() < z.data.size() && a == kCompressionPpm) {
        // A cut PPM stream has no end mark where the data ended.
        const Decompressed dd = Decompress(a, damaged, static_cast<int64_t>(in.size()));
        EXPECT_FALSE(dd.ok && dd.data == in) << d.name;
      }
    }
  }
}

TEST(BlockCompressionTest, RandomBitFlipsNeverCrash) {
  const Bytes in = testdata::RepeatedRecords(12000, 13);
  std::mt19937 rng(14);
  for (uint8_t a : {kCompressionPpm, kCompressionZlib, kCompressionBzip}) {
    // PPM runs at mode 9 with 300 flips, the others at mode 5 with 100.
    const Compressed z = Compress(a, a == kCompressionPpm ? 9 : 5, in);
    ASSERT_TRUE(z.ok);
    const int flips = a == kCompressionPpm ? 300 : 100;
    int rejected = 0;
    for (int i = 0; i < flips; ++i) {
      Bytes damaged = z.data;
      // PPM: leave the header, its refusal is tested above.
      const size_t first = a == kCompressionPpm ? 4 : 0;
      // The position lies in [first, size). One random bit of that byte is then flipped.
      const size_t pos = first + rng() % (damaged.size() - first);
      damaged[pos] ^= static_cast<uint8_t>(1u << (rng() % 8));
      const Decompressed d = Decompress(a, damaged, static_cast<int64_t>(in.size()));
      if (d.ok) {
        EXPECT_EQ(d.size, static_cast<int64_t>(in.size())) << "flip at " << pos;
      }
      // A flip counts as noticed when decoding fails or gives the wrong length. Any other result
      // must be the input itself.
      if (!d.ok || d.size != static_cast<int64_t>(in.size())) {
        ++rejected;
      } else {
        EXPECT_TRUE(d.data == in) << "alg " << int{a} << " flip at " << pos;
      }
    }
    // Almost every flip must be noticed; only the last bits are slack.
    EXPECT_GT(rejected, flips * 9 / 10) << int{a};
  }
}

// ---------------------------------------------------------------- memory

// Memory that cannot be had is raised as the memory manager's error (30015,
// or 30014 when a growing buffer meets it), never turned into the false that
// callers report as a damaged stream.
void ExpectMemoryError(const EQELException& e, const std::string& what) {
  // Accepts either memory code, and requires the message to name the cause.
  EXPECT_TRUE(e.NativeError() == 30015 || e.NativeError() == 30014)
      << what << ": " << e.Message();
  EXPECT_NE(e.Text().find("out of memory"), std::string::npos) << what << ": " << e.Message();
}

// One memory case: the algorithm and the expected size to decode with.
struct MemoryCase {
  uint8_t algorithm;
  int64_t expected;  // 0: decode with the size unknown
};

TEST(BlockCompressionMemoryTest, RefusedBuffersAreRaisedNotReportedAsFailure) {
  const Bytes in = testdata::EnglishLikeText(200000, 16);
  const MemoryCase cases[] = {{kCompressionZlib, 200000}, {kCompressionZlib, 0},
                              {kCompressionBzip, 200000}, {kCompressionBzip, 0},
                              {kCompressionPpm, 200000},  {kCompressionPpm, 0}};
  for (const MemoryCase& c : cases) {
    const std::string what =
        "algorithm " + std::to_string(c.algorithm) + " expected " + std::to_string(c.expected);
    // The stream is made before the fault is armed, so decoding has real input to work on.
    const Compressed z = Compress(c.algorithm, 1, in);
    ASSERT_TRUE(z.ok) << what;
    // Every output buffer of these sizes is larger than this.
    testing_util::ScopedMemoryFault fault(testing_util::ScopedMemoryFault::AtLeast(64 << 10));

    // Starts holding 16 bytes, so the emptiness checked after each raise shows that the call
    // cleared the caller's buffer.
    EngineBuffer out(16);
    int64_t size = -1;
    try {
      // The result is ignored. Reaching the next line means nothing was raised.
      CompressBuffer(c.algorithm, 1, in.data(), static_cast<int64_t>(in.size()), out, size);
      ADD_FAILURE() << what << ": compression without memory did not raise";
    } catch (const EQELException& e) {
      ExpectMemoryError(e, what + " compressing");
    }
    EXPECT_TRUE(out.empty()) << what;
    EXPECT_EQ(size, 0) << what;

    int64_t decoded = c.expected;
    try {
      DecompressBuffer(c.algorithm, z.data.data(), static_cast<int64_t>(z.data.size()), decoded,
                       out);
      ADD_FAILURE() << what << ": decompression without memory did not raise";
    } catch (const EQELException& e) {
      ExpectMemoryError(e, what + " decompressing");
    }
    EXPECT_TRUE(out.empty()) << what;
    EXPECT_EQ(decoded, 0) << what;
    // At least one refusal for each of the two calls.
    EXPECT_GE(fault.Refused(), 2) << what;
  }
}

TEST(BlockCompressionMemoryTest, RefusedPpmArenaIsRaisedAndTheCoderRecovers) {
  const Bytes in = testdata::EnglishLikeText(3000, 17);
  const Compressed mode1 = Compress(kCompressionPpm, 1, in);
  ASSERT_TRUE(mode1.ok);
  for (const bool decoding : {false, true}) {
    // Mode 2 leaves a 3 MiB arena, so mode 1 must ask for its 2 MiB anew.
    ASSERT_TRUE(Compress(kCompressionPpm, 2, in).ok);
    {
      // Refuses any request of 1 MiB or more, which covers the mode 1 model memory.
      testing_util::ScopedMemoryFault fault(testing_util::ScopedMemoryFault::AtLeast(1 << 20));
      EngineBuffer out;
      // When decoding, the stored size goes in. When compressing, this is only an output.
      int64_t size = decoding ? static_cast<int64_t>(in.size()) : 0;
      try {
        if (decoding) {
          DecompressBuffer(kCompressionPpm, mode1.data.data(),
                           static_cast<int64_t>(mode1.data.size()), size, out);
        } else {
          CompressBuffer(kCompressionPpm, 1, in.data(), static_cast<int64_t>(in.size()), out,
                         size);
        }
        ADD_FAILURE() << "no error without the model's memory, decoding " << decoding;
      } catch (const EQELException& e) {
        EXPECT_EQ(e.NativeError(), 30015) << e.Message();
        // The text is compared in full, exactly as the memory manager words it, which shows the
        // coder passes the error on unchanged.
        EXPECT_EQ(e.Text(), "GetMem error: out of memory allocating 2097166 bytes");
      }
      EXPECT_TRUE(out.empty());
      // Exactly one refusal: the model memory. Nothing else of that size is asked for first.
      EXPECT_EQ(fault.Refused(), 1);
    }
    // With memory back the model is built afresh and codes as before.
    const Compressed again = Compress(kCompressionPpm, 1, in);
    ASSERT_TRUE(again.ok);
    // Identical output after the fault shows the refused attempt left no half-built model behind.
    EXPECT_TRUE(again.data == mode1.data);
    EXPECT_TRUE(Decompress(kCompressionPpm, mode1.data, static_cast<int64_t>(in.size())).data ==
                in);
  }
}

TEST(BlockCompressionMemoryTest, ExpectedSizeBeyondAnyBlockIsNotAStreamOfOurs) {
  const Bytes in = testdata::EnglishLikeText(1000, 18);
  for (uint8_t a : {kCompressionZlib, kCompressionBzip, kCompressionPpm}) {
    const Compressed z = Compress(a, 5, in);
    ASSERT_TRUE(z.ok);
    // Expected sizes beyond an engine block, up to 1 TiB, must be plain failures rather than
    // memory errors.
    for (int64_t expected : {TQELMemoryManager::kMaxBlockSize + 1, int64_t{1} << 40}) {
      EXPECT_FALSE(Decompress(a, z.data, expected).ok) << int{a} << " expected " << expected;
    }
  }
}

// ---------------------------------------------------------------- threads

TEST(BlockCompressionTest, ConcurrentCallsGetCorrectResults) {
  struct Job {
    uint8_t algorithm, mode;
    Bytes input;
    Bytes reference;
  };
  std::vector<Job> jobs;
  // Jobs 3 and 7 use zlib and the rest PPM. The modes 1 + 4i mod 9 run 1, 5, 9, 4, 8, 3, 7, 2, so
  // the PPM jobs use modes 1, 5, 9, 8, 3 and 7 and contend for the shared model with different
  // orders and memory.
  for (int i = 0; i < 8; ++i) {
    const uint8_t alg = i % 4 == 3 ? kCompressionZlib : kCompressionPpm;
    const uint8_t mode = static_cast<uint8_t>(1 + (i * 4) % 9);
    Bytes input =
        i % 2 ? testdata::EnglishLikeText(60000, 20 + i) : testdata::RepeatedRecords(60000, 20 + i);
    // Each reference is made on this thread before any worker starts, so the threads are compared
    // with serial output.
    jobs.push_back({alg, mode, input, Compress(alg, mode, input).data});
    ASSERT_FALSE(jobs.back().reference.empty());
  }
  // One counter per thread, so no two threads write the same element.
  std::vector<int> failures(jobs.size(), 0);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < jobs.size(); ++t) {
    // `t` is taken by value, as the loop variable changes before the thread reads it.
    threads.emplace_back([&, t] {
      const Job& job = jobs[t];
      for (int round = 0; round < 3; ++round) {
        EngineBuffer out;
        int64_t size = 0;
        // Every round must reproduce the serial bytes exactly, whatever the other threads are
        // doing to the model.
        if (!CompressBuffer(job.algorithm, job.mode, job.input.data(),
                            static_cast<int64_t>(job.input.size()), out, size) ||
            Bytes(out.data(), out.data() + size) != job.reference) {
          ++failures[t];
          continue;
        }
        EngineBuffer back;
        int64_t back_size = static_cast<int64_t>(job.input.size());
        if (!DecompressBuffer(job.algorithm, out.data(), size, back_size, back) ||
            Bytes(back.data(), back.data() + back_size) != job.input) {
          ++failures[t];
        }
      }
    });
  }
  // All threads are joined before `failures` is read.
  for (auto& th : threads) th.join();
  for (size_t t = 0; t < jobs.size(); ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace qel
