// TQELCompressedBLOBStream: the block layout a value is stored in (sizes,
// CRCs, distances), the default block sizes, reading only the blocks a read
// needs, shortening and extending, writes anywhere in the value, and what a
// damaged header or block gives: an engine error, never data.
#include "engine/storage/tables/compressed_blob_stream.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "engine/codec/block_compression.h"
#include "engine/codec/byte_io.h"
#include "engine/codec/engine_crc32.h"
#include "engine/codec/memory_manager.h"
#include "testing/engine/compression_test_data.h"
#include "testing/engine/storage_test_util.h"
#include "testing/platform/scratch_directory.h"

namespace qel {
namespace {

using Bytes = std::vector<uint8_t>;
using testing_util::CaughtFrom;

// The four algorithms RoundTripCases pairs with each size; kCompressionNone stores the value
// uncompressed and without blocks, as RoundTripTest and the raw test check.
constexpr uint8_t kAlgorithms[] = {kCompressionNone, kCompressionZlib, kCompressionBzip,
                                   kCompressionPpm};

// Text with some random runs: compressible, but not to nothing.
Bytes SampleValue(size_t n, uint32_t seed) {
  // Starts from generated text, then puts a noise byte at every 24th position: i steps by 3 over
  // the noise and writes to i*8, so with n = 10000 it touches 0, 24, 48 and so on up to 9984, and
  // the i*8 < n bound keeps every write inside the text.
  Bytes text = testdata::EnglishLikeText(n, seed);
  const Bytes noise = testdata::RandomBytes(n / 8 + 1, seed + 1);
  for (size_t i = 0; i < noise.size() && i * 8 < n; i += 3) text[i * 8] = noise[i];
  // Fixes the length at exactly n whatever the text generator returned, so callers can compare
  // sizes with n.
  text.resize(n);
  return text;
}

// Copies the stored bytes from offset `from` to the end; RoundTripTest passes 6 to skip the prefix
// written before the value.
Bytes StoredBytes(const TQELMemoryStream& stream, int64_t from = 0) {
  return {stream.Memory() + from, stream.Memory() + stream.Size()};
}

// Writes a value into `stored` through a new stream and answers the figures
// a record would keep.
struct Written {
  // Size and block count as the stream reports them after the write; tests pass both back to the
  // constructor to reopen the value.
  int64_t UncompressedSize;
  int32_t BlockCount;
};
// Opening with size 0 and 0 blocks starts an empty value at the stored stream's current position;
// the figures are read before the stream goes out of scope at return.
Written WriteValue(TQELMemoryStream& stored, const Bytes& value, uint8_t algorithm, uint8_t mode,
                   int64_t block_size) {
  TQELCompressedBLOBStream stream(stored, algorithm, mode, block_size, 0, 0);
  EXPECT_EQ(stream.Write(value.data(), static_cast<int64_t>(value.size())),
            static_cast<int64_t>(value.size()));
  return {stream.UncompressedSize(), stream.BlockCount()};
}

Bytes ReadAllOf(TQELCompressedBLOBStream& stream) {
  // Sizes the buffer from Size(), then rewinds, so the result is the whole value wherever the
  // stream's position stood before.
  Bytes out(static_cast<size_t>(stream.Size()));
  stream.SetPosition(0);
  EXPECT_EQ(stream.Read(out.data(), stream.Size()), stream.Size());
  return out;
}

TEST(CompressedBlobStreamTest, DefaultBlockSizeFollowsTheMode) {
  // Mode 0 gives 100 KiB, modes 1 to 3 give 512 KiB, modes 4 to 6 give 1 MiB and modes 7 to 9 give
  // 1.5 MiB.
  const int64_t expected[10] = {102400,  524288,  524288,  524288,  1048576,
                                1048576, 1048576, 1572864, 1572864, 1572864};
  for (uint8_t mode = 0; mode <= 9; ++mode) {
    EXPECT_EQ(TQELCompressedBLOBStream::DefaultBlockSize(mode), expected[mode]) << int{mode};
    TQELMemoryStream stored;
    // Passing kModeBlockSize as the block size makes the constructor take the mode's default,
    // which BlockSize() must then report.
    TQELCompressedBLOBStream stream(stored, kCompressionZlib, mode,
                                    TQELCompressedBLOBStream::kModeBlockSize, 0, 0);
    EXPECT_EQ(stream.BlockSize(), expected[mode]) << int{mode};
  }
}

// 5,000,000 bytes at mode 5, the value most of the layout tests look at.
class FiveMillionTest : public ::testing::Test {
 protected:
  // Built once for the whole suite and shared by its tests; those that change the stored form copy
  // it first, so stored_ keeps the value as written.
  static void SetUpTestSuite() {
    value_ = new Bytes(SampleValue(5000000, 11));
    stored_ = new TQELMemoryStream;
    // Mode 5 means 1 MiB blocks, so 5,000,000 bytes give four full blocks of 1048576 and a last
    // one of 5000000 − 4 × 1048576 = 805696.
    written_ = WriteValue(*stored_, *value_, kCompressionZlib, 5,
                          TQELCompressedBLOBStream::kModeBlockSize);
  }
  static void TearDownTestSuite() {
    delete value_;
    delete stored_;
  }

  static Bytes* value_;
  static TQELMemoryStream* stored_;
  static Written written_;
};

Bytes* FiveMillionTest::value_ = nullptr;
TQELMemoryStream* FiveMillionTest::stored_ = nullptr;
Written FiveMillionTest::written_{};

TEST_F(FiveMillionTest, FiveBlocksTheLastHolding805696Bytes) {
  EXPECT_EQ(written_.BlockCount, 5);
  EXPECT_EQ(written_.UncompressedSize, 5000000);
  stored_->SetPosition(0);
  // Reopens from the start of the stored bytes with the figures the write reported.
  TQELCompressedBLOBStream stream(*stored_, kCompressionZlib, 5,
                                  TQELCompressedBLOBStream::kModeBlockSize, 5000000, 5);
  ASSERT_EQ(stream.Headers().Count(), 5);
  int64_t position = 0;
  for (int64_t i = 0; i < 5; ++i) {
    const auto& item = stream.Headers()[i];
    // Every block but the last holds exactly one block size of plain bytes.
    const int64_t plain = i < 4 ? 1048576 : 805696;
    EXPECT_EQ(item.Header.UncompressedSize, plain) << i;
    EXPECT_EQ(item.Position, position) << i;
    // The distance to the next header is the 20-byte header plus the compressed data, so summing
    // distances walks from header to header.
    EXPECT_EQ(item.Header.Distance, 20 + item.Header.CompressedSize) << i;
    // The CRC covers the block's plain bytes, which for block i start at i × 1048576 in the value.
    EXPECT_EQ(item.Header.Crc32,
              EngineCrc32(value_->data() + i * 1048576, static_cast<size_t>(plain)))
        << i;
    // The header as bytes, where the stream said it is.
    const uint8_t* raw = stored_->Memory() + position;
    // The header layout in little-endian: compressed size at 0, plain size at 4, CRC at 8 and the
    // 8-byte distance at 12, twenty bytes in all.
    EXPECT_EQ(LoadLE<int32_t>(raw), item.Header.CompressedSize) << i;
    EXPECT_EQ(LoadLE<int32_t>(raw + 4), plain) << i;
    EXPECT_EQ(LoadLE<uint32_t>(raw + 8), item.Header.Crc32) << i;
    EXPECT_EQ(LoadLE<int64_t>(raw + 12), 20 + item.Header.CompressedSize) << i;
    position += item.Header.Distance;
  }
  // Headers follow one another with no gap, and the last block ends exactly at the end of the
  // stored bytes.
  EXPECT_EQ(position, stored_->Size());
  EXPECT_EQ(stream.StoredSize(), stored_->Size());
  // Bounded only loosely, since the figure depends on how well the sample text compresses.
  EXPECT_GT(stream.CompressionRate(), 30.0);
  EXPECT_LT(stream.CompressionRate(), 100.0);
  EXPECT_EQ(ReadAllOf(stream), *value_);
}

TEST_F(FiveMillionTest, ShorteningTo1500000KeepsBlock0AndRewritesBlock1) {
  // Works on a copy so the suite's shared stored bytes keep the full five-block value for the
  // other tests.
  TQELMemoryStream copy;
  copy.Write(stored_->Memory(), stored_->Size());
  copy.SetPosition(0);
  const Bytes before = StoredBytes(copy);
  TQELCompressedBLOBStream stream(copy, kCompressionZlib, 5,
                                  TQELCompressedBLOBStream::kModeBlockSize, 5000000, 5);
  const auto block0 = stream.Headers()[0];
  // The position stands past the new size so the test can see SetSize pull it back.
  stream.SetPosition(4000000);
  stream.SetSize(1500000);
  EXPECT_EQ(stream.Size(), 1500000);
  EXPECT_EQ(stream.Position(), 1500000) << "moved back to the new end";
  ASSERT_EQ(stream.BlockCount(), 2);
  const auto block1 = stream.Headers()[1];
  // 1500000 − 1048576 = 451424 plain bytes are left in block 1, which is recompressed with a new
  // CRC while block 0 stays as it was.
  EXPECT_EQ(block1.Header.UncompressedSize, 451424);
  EXPECT_EQ(block1.Position, block0.Header.Distance);
  EXPECT_EQ(block1.Header.Crc32, EngineCrc32(value_->data() + 1048576, 451424));
  // Nothing stored after block 1 remains; the old blocks 2 to 4 are truncated away.
  EXPECT_EQ(copy.Size(), block1.Position + block1.Header.Distance) << "the rest is cut off";
  EXPECT_TRUE(std::equal(copy.Memory(), copy.Memory() + block0.Header.Distance, before.begin()))
      << "block 0 is untouched";

  copy.SetPosition(0);
  // Reopening with the new figures, 1500000 bytes in 2 blocks, must read back the first 1500000
  // bytes of the original value.
  TQELCompressedBLOBStream reopened(copy, kCompressionZlib, 5,
                                    TQELCompressedBLOBStream::kModeBlockSize, 1500000, 2);
  EXPECT_EQ(ReadAllOf(reopened), Bytes(value_->begin(), value_->begin() + 1500000));
}

TEST_F(FiveMillionTest, WritingNearTheStartKeepsTheMegabytesAfterIt) {
  // The 5 MB after the written range are kept aside in a temporary file on
  // the way; it must not outlive the write.
  platform::ScratchDirectory dir;
  // The old value is copied into a string because setenv may change the memory getenv returned;
  // afterwards the pointer is only tested against null.
  const char* old_tmpdir = getenv("TMPDIR");
  const std::string saved = old_tmpdir != nullptr ? old_tmpdir : "";
  // Points temporary files at the scratch directory so the test can see whether any is left
  // behind.
  setenv("TMPDIR", dir.Path().c_str(), 1);
  TQELMemoryStream copy;
  copy.Write(stored_->Memory(), stored_->Size());
  copy.SetPosition(0);
  {
    // The stream lives in its own scope so its destructor has run before the directory is checked.
    TQELCompressedBLOBStream stream(copy, kCompressionZlib, 5,
                                    TQELCompressedBLOBStream::kModeBlockSize, 5000000, 5);
    // 1048570 is 6 bytes before the end of block 0, so the 12 bytes fall 6 in block 0 and 6 in
    // block 1; both blocks must be rewritten while blocks 2 to 4 are kept.
    stream.SetPosition(1048570);  // across the end of block 0
    ASSERT_EQ(stream.Write("0123456789ab", 12), 12);
    // An overwrite inside the value changes neither its size nor its block count.
    EXPECT_EQ(stream.Size(), 5000000);
    EXPECT_EQ(stream.BlockCount(), 5);
  }
  // TMPDIR is put back, or removed if it was unset, before the directory check.
  if (old_tmpdir != nullptr) {
    setenv("TMPDIR", saved.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
  Bytes expected = *value_;
  std::memcpy(expected.data() + 1048570, "0123456789ab", 12);
  copy.SetPosition(0);
  TQELCompressedBLOBStream reopened(copy, kCompressionZlib, 5,
                                    TQELCompressedBLOBStream::kModeBlockSize, 5000000, 5);
  EXPECT_EQ(ReadAllOf(reopened), expected);
}

struct RoundTripCase {
  uint8_t algorithm;
  size_t size;
};

class RoundTripTest : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTripTest, WhatIsWrittenReadsBackAfterReopening) {
  const auto [algorithm, size] = GetParam();
  const Bytes value = SampleValue(size, static_cast<uint32_t>(size) + algorithm);
  TQELMemoryStream stored;
  // The prefix puts the value at offset 6, so StoredSize must count only what follows it and
  // reopening must start at 6.
  stored.Write("prefix", 6);  // the value starts where the stream stands
  const Written written = WriteValue(stored, value, algorithm, 6, 100000);
  EXPECT_EQ(written.UncompressedSize, static_cast<int64_t>(size));
  // With 100000-byte blocks the count is the size rounded up to whole blocks: 0 gives 0, 1, 4056
  // and 100000 give 1, and 2500001 gives 26; an uncompressed value has no blocks.
  EXPECT_EQ(written.BlockCount,
            algorithm == kCompressionNone ? 0 : static_cast<int32_t>((size + 99999) / 100000));
  stored.SetPosition(6);
  TQELCompressedBLOBStream stream(stored, algorithm, 6, 100000, written.UncompressedSize,
                                  written.BlockCount);
  EXPECT_EQ(stream.Size(), static_cast<int64_t>(size));
  EXPECT_EQ(stream.StoredSize(), stored.Size() - 6);
  EXPECT_EQ(ReadAllOf(stream), value);
  if (algorithm == kCompressionNone) {
    // Without compression the stored bytes after the prefix are the value byte for byte.
    EXPECT_EQ(StoredBytes(stored, 6), value) << "stored as it is";
  }
}

std::vector<RoundTripCase> RoundTripCases() {
  std::vector<RoundTripCase> cases;
  for (uint8_t algorithm : kAlgorithms) {
    // The sizes cover empty, a single byte, less than a block, exactly one block, and one byte
    // past 25 blocks.
    for (size_t size : {size_t{0}, size_t{1}, size_t{4056}, size_t{100000}, size_t{2500001}}) {
      cases.push_back({algorithm, size});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryAlgorithm, RoundTripTest, ::testing::ValuesIn(RoundTripCases()),
                         [](const auto& info) {
                           // Names join the algorithm's number and the size so each instance shows
                           // which pair it ran.
                           return "Alg" + std::to_string(info.param.algorithm) + "_" +
                                  std::to_string(info.param.size);
                         });

// Ten blocks of 1,000 bytes.
class SmallBlocksTest : public ::testing::Test {
 protected:
  // Clears the stored stream first, because the write test calls SetUp again between its cases and
  // each case must start from the unchanged ten blocks.
  void SetUp() override {
    stored_.Clear();
    value_ = SampleValue(10000, 3);
    // 10000 bytes in 1000-byte blocks give exactly ten full blocks.
    WriteValue(stored_, value_, kCompressionZlib, 1, 1000);
    stored_.SetPosition(0);
  }
  // Each call rewinds and reopens with the fixed figures, 10000 bytes in 10 blocks; for_append is
  // passed through to the constructor.
  std::unique_ptr<TQELCompressedBLOBStream> Open(bool for_append = false) {
    stored_.SetPosition(0);
    return std::make_unique<TQELCompressedBLOBStream>(stored_, kCompressionZlib, 1, 1000, 10000, 10,
                                                      for_append);
  }

  Bytes value_;
  TQELMemoryStream stored_;
};

TEST_F(SmallBlocksTest, SeeksAndPartialReadsDecompressOnlyTheBlocksTheyTouch) {
  auto stream = Open();
  EXPECT_EQ(stream->BlockReads(), 0) << "opening reads headers only";
  struct Step {
    int64_t position;
    int64_t count;
    int64_t reads_after;
  };
  // BlockReads counts decompressed blocks: block 4 once, reused while reads stay in it, then only
  // block 5 for the read from 4990 to 5009; 9999 is in block 9, 0 in block 0, and a read at 10000
  // decompresses nothing.
  const Step steps[] = {
      {4500, 10, 1},   // block 4
      {4510, 400, 1},  // still block 4
      {4990, 20, 2},   // blocks 4 and 5: 4 is at hand
      {9999, 5, 3},    // the last byte, in block 9
      {0, 1, 4},       // block 0
      {10000, 5, 4},   // the end: nothing to read
  };
  for (const Step& s : steps) {
    ASSERT_EQ(stream->Seek(s.position, TQELSeekOrigin::kBeginning), s.position);
    Bytes out(static_cast<size_t>(s.count));
    // A read is cut at the end of the value: at 9999 only one of the 5 bytes exists, and at 10000
    // none.
    const int64_t expected = std::min<int64_t>(s.count, 10000 - s.position);
    ASSERT_EQ(stream->Read(out.data(), s.count), expected) << s.position;
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + expected, value_.begin() + s.position))
        << s.position;
    EXPECT_EQ(stream->BlockReads(), s.reads_after) << s.position;
  }
}

TEST_F(SmallBlocksTest, WritingBeforeTheEndRewritesFromTheBlockOnAndKeepsTheRest) {
  struct Case {
    int64_t position;
    int64_t count;
  };
  // Cases: the first byte, inside block 4, across blocks 2 and 3, past the end to 10020, nearly
  // the whole value from 500, and an empty write that must change nothing.
  const Case cases[] = {{0, 1}, {4500, 10}, {2999, 2}, {9990, 30}, {500, 9500}, {7000, 0}};
  for (const Case& c : cases) {
    // Rebuilds the stored value so each case starts from the same ten blocks.
    SetUp();
    auto stream = Open();
    // auto deduces a value type, so the headers are copied and later changes to the stream cannot
    // alter what they are compared with.
    const auto headers_before = stream->Headers();
    Bytes expected = value_;
    const Bytes patch = testdata::RandomBytes(static_cast<size_t>(c.count), 99);
    // A write running past the end grows the value: 9990 + 30 = 10020 bytes, so the expected value
    // grows too.
    if (static_cast<size_t>(c.position + c.count) > expected.size()) {
      expected.resize(static_cast<size_t>(c.position + c.count));
    }
    std::copy(patch.begin(), patch.end(), expected.begin() + c.position);
    stream->SetPosition(c.position);
    EXPECT_EQ(stream->Write(patch.data(), c.count), c.count) << c.position;
    EXPECT_EQ(stream->Position(), c.position + c.count);
    EXPECT_EQ(ReadAllOf(*stream), expected) << c.position;
    // Blocks before the one written in keep their place and content.
    const int64_t first = c.count == 0 ? 10 : c.position / 1000;
    for (int64_t i = 0; i < first; ++i) {
      EXPECT_EQ(stream->Headers()[i].Position, headers_before[i].Position) << i;
      EXPECT_EQ(stream->Headers()[i].Header.Crc32, headers_before[i].Header.Crc32) << i;
    }
    // And the stored form reads back on its own.
    const int64_t size = stream->Size();
    const int32_t blocks = stream->BlockCount();
    // The first stream is destroyed before the stored bytes are reopened, so the second reads what
    // the first left in place.
    stream.reset();
    stored_.SetPosition(0);
    TQELCompressedBLOBStream reopened(stored_, kCompressionZlib, 1, 1000, size, blocks);
    EXPECT_EQ(ReadAllOf(reopened), expected) << c.position;
  }
}

TEST_F(SmallBlocksTest, SmallAppendsRecompressTheLastBlock) {
  TQELMemoryStream stored;
  // A stream of its own with bzip at mode 3 and 1000-byte blocks, fed 7 bytes at a time.
  TQELCompressedBLOBStream stream(stored, kCompressionBzip, 3, 1000, 0, 0);
  // 10000 bytes arrive as 1428 writes of 7 and a final write of 4.
  for (size_t at = 0; at < value_.size(); at += 7) {
    const int64_t n = std::min<int64_t>(7, static_cast<int64_t>(value_.size() - at));
    ASSERT_EQ(stream.Write(value_.data() + at, n), n);
  }
  // Each block is filled across many small writes and still ends with exactly 1000 plain bytes.
  EXPECT_EQ(stream.BlockCount(), 10);
  EXPECT_EQ(stream.StoredSize(), stored.Size()) << "no stale bytes behind the value";
  for (int64_t i = 0; i < 10; ++i) {
    EXPECT_EQ(stream.Headers()[i].Header.UncompressedSize, 1000) << i;
  }
  stored.SetPosition(0);
  TQELCompressedBLOBStream reopened(stored, kCompressionBzip, 3, 1000, 10000, 10);
  EXPECT_EQ(ReadAllOf(reopened), value_);
}

TEST_F(SmallBlocksTest, GapsAndLongerSizesAreZeros) {
  auto stream = Open();
  // 12500 lies 2500 bytes past the end; writing there leaves a gap from 10000 to 12499.
  stream->SetPosition(12500);
  ASSERT_EQ(stream->Write("end", 3), 3);
  EXPECT_EQ(stream->Size(), 12503);
  // 12503 bytes need 13 blocks of 1000, the last holding 503.
  EXPECT_EQ(stream->BlockCount(), 13);
  // Lengthening with SetSize adds zeros up to 14000, as the gap does; the expected value mirrors
  // both with resize.
  stream->SetSize(14000);
  EXPECT_EQ(stream->Size(), 14000);
  Bytes expected = value_;
  expected.resize(14000, 0);
  std::memcpy(expected.data() + 12500, "end", 3);
  EXPECT_EQ(ReadAllOf(*stream), expected);
}

TEST_F(SmallBlocksTest, OpenedForAppendingAValueCutInAHeaderEndsBeforeIt) {
  // A block header cut after 7 of its 20 bytes, as a write that died would
  // leave it.
  const Bytes tail{1, 2, 3, 4, 5, 6, 7};
  // The 7 bytes go after the tenth block, where an eleventh header would start.
  stored_.SetPosition(stored_.Size());
  stored_.Write(tail.data(), 7);
  const auto e = CaughtFrom([&] {
    stored_.SetPosition(0);
    // Without for_append the figures claim 11 blocks and 10001 bytes, and the cut header makes the
    // constructor throw.
    TQELCompressedBLOBStream stream(stored_, kCompressionZlib, 1, 1000, 10001, 11);
  });
  EXPECT_EQ(e.NativeError(), 10082);
  stored_.SetPosition(0);
  // With for_append the same figures open, ending the value after the last whole block: 10 blocks
  // and 10000 bytes.
  TQELCompressedBLOBStream appending(stored_, kCompressionZlib, 1, 1000, 10001, 11, true);
  EXPECT_EQ(appending.BlockCount(), 10);
  EXPECT_EQ(appending.Size(), 10000);
  appending.SetPosition(10000);
  ASSERT_EQ(appending.Write("x", 1), 1);
  // After the append the stored bytes end where the stream's stored form ends, so the seven cut
  // bytes did not survive.
  EXPECT_EQ(stored_.Size(), appending.StoredSize()) << "the cut header is gone";
  Bytes expected = value_;
  expected.push_back('x');
  EXPECT_EQ(ReadAllOf(appending), expected);
}

TEST(CompressedBlobStreamTest, RawValuesAreTheStoredBytesFromWhereTheyStart) {
  TQELMemoryStream stored;
  // The five bytes before the value show that a raw value begins where the stored stream stood.
  stored.Write("head:", 5);
  TQELCompressedBLOBStream stream(stored, kCompressionNone, 0, 100, 0, 0);
  EXPECT_EQ(stream.Write("plain value", 11), 11);
  EXPECT_EQ(stream.Size(), 11);
  EXPECT_EQ(stream.BlockCount(), 0);
  // A raw value reports a compression rate of 0 and no blocks.
  EXPECT_EQ(stream.CompressionRate(), 0.0);
  // Value position 6 is stored offset 11, the v of "value", so the write gives "plain VALUE".
  stream.SetPosition(6);
  EXPECT_EQ(stream.Write("VALUE", 5), 5);
  // Cutting to 8 leaves "plain VA", 13 stored bytes with the prefix.
  stream.SetSize(8);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(stored.Memory()), stored.Size()), "head:plain VA");
  EXPECT_EQ(stream.Seek(0, TQELSeekOrigin::kEnd), 8);
  // Growing to 10 adds zeros: 5 + 10 = 15 stored bytes, the one at offset 14 being 0.
  stream.SetSize(10);
  EXPECT_EQ(stored.Size(), 15);
  EXPECT_EQ(stored.Memory()[14], 0);
}

// ------------------------------------------------------------ damage

TEST(CompressedBlobStreamDamageTest, ADamagedByteInABlockIsAnErrorNeverData) {
  // kCompressionNone is left out since a raw value has no blocks or CRC to damage.
  for (uint8_t algorithm : {kCompressionZlib, kCompressionBzip, kCompressionPpm}) {
    const Bytes value = SampleValue(30000, 21);
    TQELMemoryStream pristine;
    // 30000 bytes in 10000-byte blocks at mode 2 give three blocks; block 1 is the one damaged.
    WriteValue(pristine, value, algorithm, 2, 10000);
    pristine.SetPosition(0);
    const auto headers =
        TQELCompressedBLOBStream(pristine, algorithm, 2, 10000, 30000, 3).Headers();
    const auto& block1 = headers[1];
    // The bytes of block 1's CRC, and a spread of its data bytes, one at a
    // time.
    std::vector<int64_t> targets;
    // Offsets 8 to 11 of the header hold the CRC.
    for (int64_t i = 8; i < 12; ++i) targets.push_back(block1.Position + i);
    const int64_t data_size = block1.Header.CompressedSize;
    // The step is a 97th of the data size, never below 1, so about 97 bytes spread over the data
    // are hit.
    for (int64_t i = 0; i < data_size; i += std::max<int64_t>(1, data_size / 97)) {
      targets.push_back(block1.Position + 20 + i);
    }
    // Position + Distance − 1 is the last data byte of block 1, since Distance is the header plus
    // the data.
    targets.push_back(block1.Position + block1.Header.Distance - 1);
    int undamaged = 0;
    int refused = 0;
    for (int64_t at : targets) {
      TQELMemoryStream damaged;
      damaged.Write(pristine.Memory(), pristine.Size());
      // XOR with 0x24 flips two bits of a single byte in each copy.
      damaged.Memory()[at] ^= 0x24;
      damaged.SetPosition(0);
      TQELCompressedBLOBStream stream(damaged, algorithm, 2, 10000, 30000, 3);
      // 0xEE fills the buffer so any byte the stream hands out shows.
      Bytes out(10000, 0xEE);
      stream.SetPosition(0);
      // Reading block 0 first proves the damage stays in block 1, and leaves the position at 10000
      // for the read of block 1.
      EXPECT_EQ(stream.Read(out.data(), 10000), 10000) << "block 0 is intact";
      EXPECT_TRUE(std::equal(out.begin(), out.end(), value.begin()));
      std::fill(out.begin(), out.end(), 0xEE);
      // A byte the coder never looks at (padding bits at the end of a
      // bzip2 stream) may leave the block as it was: then the right bytes
      // come back. Any other damage is an error, and the caller's buffer
      // gets nothing of the block.
      int64_t read = -1;
      int32_t code = 0;
      try {
        read = stream.Read(out.data(), 10000);
      } catch (const EQELException& e) {
        code = e.NativeError();
      }
      if (code == 0) {
        ++undamaged;
        EXPECT_EQ(read, 10000);
        EXPECT_TRUE(std::equal(out.begin(), out.end(), value.begin() + 10000))
            << int{algorithm} << " at " << at << ": damaged data given out";
        continue;
      }
      ++refused;
      EXPECT_TRUE(code == 10087 || code == 10088 || code == 10089)
          << int{algorithm} << " at " << at << ": " << code;
      EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0xEE; }))
          << "nothing of the damaged block was given out";
      EXPECT_EQ(stream.Position(), 10000) << "the position stays before the damaged block";
    }
    // At most two of the targets may go unnoticed.
    EXPECT_GE(refused, static_cast<int>(targets.size()) - 2) << int{algorithm};
    EXPECT_LE(undamaged, 2) << int{algorithm};
  }
}

TEST(CompressedBlobStreamDamageTest, ACrcMismatchNamesBothValues) {
  const Bytes value = SampleValue(3000, 5);
  TQELMemoryStream stored;
  WriteValue(stored, value, kCompressionZlib, 1, 10000);
  // The value fits one block, so the only header is at offset 0 and its CRC at offset 8.
  const uint32_t crc = EngineCrc32(value.data(), value.size());
  // Flipping the lowest bit makes the stored CRC differ from the checksum of the decompressed
  // bytes.
  StoreLE<uint32_t>(stored.Memory() + 8, crc ^ 1);
  stored.SetPosition(0);
  TQELCompressedBLOBStream stream(stored, kCompressionZlib, 1, 10000, 3000, 1);
  Bytes out(3000);
  const auto e = CaughtFrom([&] { stream.Read(out.data(), 3000); });
  EXPECT_EQ(e.NativeError(), 10089);
  // The message gives the computed checksum first and the header's value second.
  EXPECT_EQ(e.Text(), "Decompress buffer failed. CheckSum = " + std::to_string(crc) +
                          ", Header.Crc32 = " + std::to_string(crc ^ 1));
}

TEST(CompressedBlobStreamDamageTest, DamagedHeadersAreRefusedWhenOpening) {
  const Bytes value = SampleValue(25000, 8);
  TQELMemoryStream pristine;
  WriteValue(pristine, value, kCompressionZlib, 1, 10000);  // blocks of 10000, 10000, 5000
  pristine.SetPosition(0);
  const auto headers =
      TQELCompressedBLOBStream(pristine, kCompressionZlib, 1, 10000, 25000, 3).Headers();
  // Most cases damage block 1's header, whose position comes from the undamaged stream.
  const int64_t h1 = headers[1].Position;
  struct Case {
    const char* name;
    int64_t offset;  // where to put the value, -1: nothing
    int64_t value;
    int width;
    int32_t block_count;
    int64_t cut_to;  // stored size to cut to, -1: keep
    int32_t code;
  };
  // Each case writes one 4- or 8-byte value at a header offset, changes only the block count
  // passed, or cuts the stored bytes short; "cut inside a header" stops at headers[2].Position +
  // 19, one byte short of 20, and the last case leaves the final block one data byte short.
  const Case cases[] = {
      {"compressed size past the end", h1, 0x7FFFFFF0, 4, 3, -1, 10083},
      {"compressed size negative", h1, -5, 4, 3, -1, 10083},
      {"compressed size far above the block's", h1, 200000, 4, 3, -1, 10083},
      {"distance not 20 + compressed size", h1 + 12, int64_t{1} << 40, 8, 3, -1, 10083},
      {"distance at the top of the range", h1 + 12, std::numeric_limits<int64_t>::max() - 45, 8, 3,
       -1, 10083},
      {"plain size above the block size", h1 + 4, 10001, 4, 3, -1, 10088},
      {"plain size below the block size, not last", h1 + 4, 9999, 4, 3, -1, 10088},
      {"plain size negative", h1 + 4, -1, 4, 3, -1, 10088},
      {"plain size zero", headers[2].Position + 4, 0, 4, 3, -1, 10088},
      {"more blocks than the bytes can hold", -1, 0, 0, 1 << 30, -1, 10081},
      {"one block more than stored, the last not full", -1, 0, 0, 4, -1, 10088},
      {"stream cut inside a header", -1, 0, 0, 3, headers[2].Position + 19, 10082},
      {"stream cut inside the last block", -1, 0, 0, 3, pristine.Size() - 1, 10083},
      {"negative block count", -1, 0, 0, -1, -1, 20248},
  };
  for (const Case& c : cases) {
    TQELMemoryStream damaged;
    damaged.Write(pristine.Memory(), pristine.Size());
    if (c.width == 4) StoreLE<int32_t>(damaged.Memory() + c.offset, static_cast<int32_t>(c.value));
    if (c.width == 8) StoreLE<int64_t>(damaged.Memory() + c.offset, c.value);
    if (c.cut_to >= 0) damaged.SetSize(c.cut_to);
    damaged.SetPosition(0);
    // The allocation count before opening is compared afterwards, so a refused open must hand back
    // whatever it took from the memory manager.
    const int64_t allocated = MemoryManager().AllocatedBytes();
    const auto e = CaughtFrom([&] {
      TQELCompressedBLOBStream stream(damaged, kCompressionZlib, 1, 10000, 25000, c.block_count);
    });
    EXPECT_EQ(e.NativeError(), c.code) << c.name << ": " << e.Text();
    EXPECT_EQ(MemoryManager().AllocatedBytes(), allocated) << c.name;
  }
}

TEST(CompressedBlobStreamDamageTest, BadOpeningFiguresAreRefused) {
  TQELMemoryStream stored;
  struct Case {
    int64_t block_size;
    int64_t uncompressed_size;
    int32_t code;
  };
  // A block size of 0 and a negative size are refused while opening; the stored stream is empty,
  // so no stored byte could be read.
  for (const Case& c : {Case{0, 0, 20149}, Case{100, -1, 20248}}) {
    const auto e = CaughtFrom([&] {
      TQELCompressedBLOBStream stream(stored, kCompressionZlib, 1, c.block_size,
                                      c.uncompressed_size, 0);
    });
    EXPECT_EQ(e.NativeError(), c.code);
  }
}

}  // namespace
}  // namespace qel
