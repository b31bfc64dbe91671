// TQELTemporaryStream: memory up to 1 MiB, a nameless temporary file beyond
// it (or never, when temporary files are off), the content and position
// carried across the move, and nothing left in the temporary directory.
#include "engine/codec/temporary_stream.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/codec/file_stream.h"
#include "testing/engine/compression_test_data.h"
#include "testing/engine/storage_test_util.h"
#include "testing/platform/scratch_directory.h"

namespace qel {
namespace {

using testing_util::CaughtFrom;

// Points TMPDIR at a directory for one test and puts the old value back.
class ScopedTmpdir {
 public:
  explicit ScopedTmpdir(const std::string& value) {
    // Remembers whether TMPDIR was set at all, so that the destructor can unset it rather than set
    // it to an empty value.
    if (const char* old = getenv("TMPDIR")) saved_ = old;
    setenv("TMPDIR", value.c_str(), 1);
  }
  ~ScopedTmpdir() {
    if (saved_) {
      setenv("TMPDIR", saved_->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }

 private:
  std::optional<std::string> saved_;
};

// Moves the position to 0 and reads the whole stream.
std::vector<uint8_t> ReadBack(TQELStream& stream) {
  std::vector<uint8_t> bytes(static_cast<size_t>(stream.Size()));
  stream.SetPosition(0);
  EXPECT_EQ(stream.Read(bytes.data(), stream.Size()), stream.Size());
  return bytes;
}

class TemporaryStreamTest : public ::testing::Test {
 protected:
  platform::ScratchDirectory dir_;
  // dir_ is declared first, so TMPDIR points at it only while it exists and is restored before the
  // directory goes.
  ScopedTmpdir tmpdir_{dir_.Path()};
};

TEST_F(TemporaryStreamTest, StaysInMemoryUpToTheLimitAndMovesPastIt) {
  const auto bytes = testdata::RandomBytes(kTemporaryStreamMemoryLimit + 1, 5);
  TQELTemporaryStream stream;
  // A temporary stream starts with a copy block size of 102400 bytes.
  EXPECT_EQ(stream.CopyBlockSize(), 102400);
  EXPECT_EQ(stream.Write(bytes.data(), kTemporaryStreamMemoryLimit), kTemporaryStreamMemoryLimit);
  EXPECT_FALSE(stream.OnFile()) << "exactly 1 MiB stays in memory";
  EXPECT_TRUE(stream.FileName().empty());
  // Back in the middle first: the move must keep the position.
  ASSERT_TRUE(stream.SetPosition(10));
  char head[4];
  EXPECT_EQ(stream.Read(head, 4), 4);
  ASSERT_TRUE(stream.SetPosition(kTemporaryStreamMemoryLimit));
  EXPECT_EQ(stream.Write(bytes.data() + kTemporaryStreamMemoryLimit, 1), 1);
  EXPECT_TRUE(stream.OnFile());
  EXPECT_EQ(stream.Position(), kTemporaryStreamMemoryLimit + 1);
  EXPECT_EQ(stream.Size(), kTemporaryStreamMemoryLimit + 1);
  EXPECT_EQ(std::filesystem::path(stream.FileName()).parent_path().string(), dir_.Path());
  EXPECT_EQ(std::filesystem::path(stream.FileName()).filename().string().rfind("QEL", 0), 0u);
  // The file is already unlinked, so the directory is empty while the stream still uses it.
  EXPECT_TRUE(std::filesystem::is_empty(dir_.Path())) << "the file has no name while in use";
  EXPECT_EQ(ReadBack(stream), bytes);
}

TEST_F(TemporaryStreamTest, GrowingBySetSizeOrAGapMovesToo) {
  struct Case {
    const char* name;
    bool by_set_size;
  };
  for (const Case c : {Case{"SetSize", true}, Case{"write past the end", false}}) {
    TQELTemporaryStream stream;
    stream.Write("abc", 3);
    if (c.by_set_size) {
      // Growing to 2 MiB without writing moves to a file, and bytes 3 onwards read as zeros.
      stream.SetSize(2 * kTemporaryStreamMemoryLimit);
    } else {
      // A one-byte write at 2 MiB - 1 makes the size 2 MiB and leaves a zero-filled gap before it.
      stream.SetPosition(2 * kTemporaryStreamMemoryLimit - 1);
      stream.Write("z", 1);
    }
    EXPECT_TRUE(stream.OnFile()) << c.name;
    ASSERT_EQ(stream.Size(), 2 * kTemporaryStreamMemoryLimit) << c.name;
    const auto back = ReadBack(stream);
    EXPECT_EQ(std::string(back.begin(), back.begin() + 3), "abc") << c.name;
    EXPECT_EQ(back[kTemporaryStreamMemoryLimit], 0) << c.name;
    EXPECT_EQ(back.back(), c.by_set_size ? 0 : 'z') << c.name;
  }
}

TEST_F(TemporaryStreamTest, WithoutTemporaryFilesEverythingStaysInMemory) {
  const auto bytes = testdata::RandomBytes(3 * kTemporaryStreamMemoryLimit, 6);
  // With temporary files off, 3 MiB stays in memory and nothing appears in the directory.
  TQELTemporaryStream stream(false);
  EXPECT_FALSE(stream.UsesTemporaryFiles());
  EXPECT_EQ(stream.Write(bytes.data(), static_cast<int64_t>(bytes.size())),
            static_cast<int64_t>(bytes.size()));
  EXPECT_FALSE(stream.OnFile());
  EXPECT_EQ(ReadBack(stream), bytes);
  EXPECT_TRUE(std::filesystem::is_empty(dir_.Path()));
}

TEST_F(TemporaryStreamTest, NothingIsLeftAfterClose) {
  const auto bytes = testdata::RandomBytes(3 * kTemporaryStreamMemoryLimit, 7);
  {
    TQELTemporaryStream stream;
    stream.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
    ASSERT_TRUE(stream.OnFile());
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir_.Path()));
}

TEST_F(TemporaryStreamTest, AFileThatCannotBeMadeLeavesTheStreamInMemory) {
  const std::string missing = dir_.File("gone");
  // TMPDIR names a path that does not exist, so the temporary file cannot be made.
  ScopedTmpdir nowhere(missing);
  TQELTemporaryStream stream;
  stream.Write("kept", 4);
  const auto big = testdata::RandomBytes(kTemporaryStreamMemoryLimit, 8);
  // 4 + 1048576 bytes pass the limit, so a move is attempted before the write. It fails with 10104
  // and the write does not happen.
  const auto e = CaughtFrom([&] { stream.Write(big.data(), static_cast<int64_t>(big.size())); });
  EXPECT_EQ(e.NativeError(), 10104);
  EXPECT_EQ(e.Text().rfind("Cannot create file. FileName = " + missing + "/QEL", 0), 0u)
      << e.Text();
  // The stream is still in memory with its 4 bytes, and its position is unchanged.
  EXPECT_FALSE(stream.OnFile());
  EXPECT_EQ(stream.Size(), 4);
  EXPECT_EQ(stream.Position(), 4);
}

}  // namespace
}  // namespace qel
