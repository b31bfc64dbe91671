// The stored forms of block compression, pinned by streams checked into
// testdata/. BLOBs and internal files keep these bytes on disk for as long as
// the file lives, so a change to a coder that still round-trips but codes
// differently would leave older files to be read by a decoder that was only
// ever tested against its own output. These files are never regenerated: a
// failure here means the stored form changed.
//
// Each row names an input (short_text.txt, or mixed.bin: English-like text,
// fixed-width records, random bytes and runs of one byte, about 4 KB) and the
// stream made of it by one algorithm at one mode, in <input>.<algorithm><mode>.
//
// The PPM coder is our own: its output must match byte for byte, always.
// zlib and bzip2 streams are compared byte for byte too, because a change in
// how we drive those libraries (level, block size, flush, buffer handling)
// shows there. Their output is the libraries' own, though, and a new release
// of zlib or libbz2 may legitimately code the same input differently: if
// compression of those two fails after a library upgrade while decompression
// of every golden stream still passes, renew just those zlib or bzip2 files
// (never the PPM ones) with the upgraded library. Decoding the golden streams
// must pass whatever the library version.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "engine/codec/block_compression.h"
#include "engine/codec/engine_buffer.h"

namespace qel {
namespace {

using Bytes = std::vector<uint8_t>;

const std::string kTestData = QEL_CODEC_TESTDATA;

Bytes ReadTestData(const std::string& name) {
  std::ifstream in(kTestData + "/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << "missing " << kTestData << "/" << name;
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

struct GoldenStream {
  const char* input;
  const char* stream;
  uint8_t algorithm;
  uint8_t mode;
};

void PrintTo(const GoldenStream& g, std::ostream* os) { *os << g.stream; }

constexpr GoldenStream kGolden[] = {
    {"short_text.txt", "short_text.zlib1", kCompressionZlib, 1},
    {"short_text.txt", "short_text.zlib9", kCompressionZlib, 9},
    {"short_text.txt", "short_text.bzip1", kCompressionBzip, 1},
    {"short_text.txt", "short_text.bzip9", kCompressionBzip, 9},
    {"short_text.txt", "short_text.ppm1", kCompressionPpm, 1},
    {"short_text.txt", "short_text.ppm5", kCompressionPpm, 5},
    {"short_text.txt", "short_text.ppm9", kCompressionPpm, 9},
    {"mixed.bin", "mixed.zlib1", kCompressionZlib, 1},
    {"mixed.bin", "mixed.zlib9", kCompressionZlib, 9},
    {"mixed.bin", "mixed.bzip1", kCompressionBzip, 1},
    {"mixed.bin", "mixed.bzip9", kCompressionBzip, 9},
    {"mixed.bin", "mixed.ppm1", kCompressionPpm, 1},
    {"mixed.bin", "mixed.ppm5", kCompressionPpm, 5},
    {"mixed.bin", "mixed.ppm9", kCompressionPpm, 9},
};

class GoldenStreamTest : public testing::TestWithParam<GoldenStream> {};

TEST_P(GoldenStreamTest, DecodesToItsInput) {
  const GoldenStream& g = GetParam();
  const Bytes input = ReadTestData(g.input);
  const Bytes stream = ReadTestData(g.stream);
  ASSERT_FALSE(input.empty());
  ASSERT_FALSE(stream.empty());
  // With the size a caller stores beside the stream, and without it.
  for (int64_t expected : {static_cast<int64_t>(input.size()), int64_t{0}}) {
    EngineBuffer out;
    int64_t size = expected;
    ASSERT_TRUE(DecompressBuffer(g.algorithm, stream.data(), static_cast<int64_t>(stream.size()),
                                 size, out))
        << "expected size " << expected;
    EXPECT_TRUE(Bytes(out.data(), out.data() + size) == input) << "expected size " << expected;
  }
}

TEST_P(GoldenStreamTest, CompressingItsInputGivesTheSameBytes) {
  const GoldenStream& g = GetParam();
  const Bytes input = ReadTestData(g.input);
  const Bytes stream = ReadTestData(g.stream);
  ASSERT_FALSE(input.empty());
  EngineBuffer out;
  int64_t size = 0;
  ASSERT_TRUE(
      CompressBuffer(g.algorithm, g.mode, input.data(), static_cast<int64_t>(input.size()), out,
                     size));
  const Bytes made(out.data(), out.data() + size);
  EXPECT_EQ(made.size(), stream.size());
  EXPECT_TRUE(made == stream) << (g.algorithm == kCompressionPpm
                                      ? "the PPM stored form changed"
                                      : "the stored form changed, or the library did (see the "
                                        "top of this file)");
}

INSTANTIATE_TEST_SUITE_P(StoredForms, GoldenStreamTest, testing::ValuesIn(kGolden),
                         [](const testing::TestParamInfo<GoldenStream>& info) {
                           std::string name = info.param.stream;
                           for (char& c : name) {
                             if (c == '.') c = '_';
                           }
                           return name;
                         });

// Every file in testdata/ is an input or a stream of the table, so none is
// left behind unchecked when a row is dropped.
TEST(GoldenStreamFilesTest, EveryFileIsInTheTable) {
  std::set<std::string> named;
  for (const GoldenStream& g : kGolden) {
    named.insert(g.input);
    named.insert(g.stream);
  }
  std::set<std::string> present;
  for (const auto& entry : std::filesystem::directory_iterator(kTestData)) {
    present.insert(entry.path().filename().string());
  }
  EXPECT_EQ(present, named);
}

// The empty input has no stored form: there is nothing to compress, and no
// stream decodes to nothing.
TEST(GoldenStreamFilesTest, EmptyInputHasNoStoredForm) {
  const uint8_t none = 0;
  for (const GoldenStream& g : kGolden) {
    EngineBuffer out;
    int64_t size = -1;
    EXPECT_FALSE(CompressBuffer(g.algorithm, g.mode, &none, 0, out, size)) << g.stream;
    EXPECT_EQ(size, 0) << g.stream;
    EXPECT_TRUE(out.empty()) << g.stream;
  }
  // Complete streams of nothing as zlib and bzip2 write them: well formed,
  // and still refused.
  const struct {
    uint8_t algorithm;
    Bytes stream;
  } empty_streams[] = {
      {kCompressionZlib, {0x78, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}},
      {kCompressionBzip,
       {'B', 'Z', 'h', '9', 0x17, 0x72, 0x45, 0x38, 0x50, 0x90, 0x00, 0x00, 0x00, 0x00}},
  };
  for (const auto& e : empty_streams) {
    for (int64_t expected : {int64_t{0}, int64_t{1}}) {
      EngineBuffer out;
      int64_t size = expected;
      EXPECT_FALSE(DecompressBuffer(e.algorithm, e.stream.data(),
                                    static_cast<int64_t>(e.stream.size()), size, out))
          << int{e.algorithm} << " expected " << expected;
      EXPECT_EQ(size, 0);
      EXPECT_TRUE(out.empty());
    }
  }
}

}  // namespace
}  // namespace qel
