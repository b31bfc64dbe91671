// TQELFileStream: opening and creating by name with their failures, the
// stream operations on a real file, and how a file that refuses a transfer
// shows in the counts.
#include "engine/codec/file_stream.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "testing/engine/storage_test_util.h"
#include "testing/platform/scratch_directory.h"

namespace qel {
namespace {

using testing_util::CaughtFrom;
using testing_util::FaultyOpener;
using testing_util::ReadAll;
using testing_util::WriteAll;

// Each test gets its own scratch directory and builds its file paths in it with File().
class FileStreamTest : public ::testing::Test {
 protected:
  platform::ScratchDirectory dir_;
};

TEST_F(FileStreamTest, CreateWritesAFileThatOpensAgain) {
  const std::string path = dir_.File("value.bin");
  {
    // Scoped so the stream's destructor closes the file before it is read back and reopened.
    TQELFileStream stream(path, TQELFileMode::kCreate);
    EXPECT_EQ(stream.Write("hello, file", 11), 11);
    EXPECT_EQ(stream.Size(), 11);
    EXPECT_EQ(stream.Position(), 11);
    // Written past the end, the gap reads as zeros.
    ASSERT_TRUE(stream.SetPosition(14));
    EXPECT_EQ(stream.Write("!", 1), 1);
    EXPECT_EQ(stream.Size(), 15);
  }
  // Eleven written bytes, then the gap from 11 to 14 as three zeros, then '!' at 14.
  EXPECT_EQ(ReadAll(path), (std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o', ',', ' ', 'f', 'i', 'l',
                                                 'e', 0, 0, 0, '!'}));
  TQELFileStream stream(path, TQELFileMode::kOpenRead);
  EXPECT_EQ(stream.Size(), 15);
  // 15 minus 8 puts the position at 7, where "file" starts.
  ASSERT_EQ(stream.Seek(-8, TQELSeekOrigin::kEnd), 7);
  char part[8] = {};
  EXPECT_EQ(stream.Read(part, 8), 8);
  EXPECT_EQ(std::string(part, 4), "file");
  // The position is now 15, equal to the size, so Read returns 0 without asking the file.
  EXPECT_EQ(stream.Read(part, 1), 0) << "at the end";
  // The kOpenRead handle refuses the write; the stream returns 0 and keeps the OS error text.
  EXPECT_EQ(stream.Write("x", 1), 0) << "a read-only stream takes nothing";
  EXPECT_FALSE(stream.LastError().empty());
}

TEST_F(FileStreamTest, SetSizeEndsTheFileThere) {
  const std::string path = dir_.File("cut.bin");
  WriteAll(path, {1, 2, 3, 4, 5, 6, 7, 8});
  TQELFileStream stream(path, TQELFileMode::kOpenReadWrite);
  stream.SetPosition(6);
  stream.SetSize(3);
  EXPECT_EQ(stream.Size(), 3);
  EXPECT_EQ(stream.Position(), 3) << "moved back to the new end";
  EXPECT_EQ(ReadAll(path), (std::vector<uint8_t>{1, 2, 3}));
  stream.SetSize(5);
  // Growing appends zero bytes after the three that survived.
  EXPECT_EQ(ReadAll(path), (std::vector<uint8_t>{1, 2, 3, 0, 0}));
}

TEST_F(FileStreamTest, OpenAndCreateFailuresNameTheFile) {
  // Each case pairs a path and mode with the exact code and text expected, including the mode
  // number that 10105 shows.
  struct Case {
    const char* name;
    std::string path;
    TQELFileMode mode;
    int32_t code;
    std::string text;
  };
  const std::string missing = dir_.File("missing.bin");
  // Its parent directories do not exist, so kCreate cannot make the file.
  const std::string no_dir = dir_.File("no/such/dir.bin");
  const Case cases[] = {
      {"open read", missing, TQELFileMode::kOpenRead, 10105,
       "Cannot open file. FileName = " + missing + ", Mode = 2"},
      {"open read-write", missing, TQELFileMode::kOpenReadWrite, 10105,
       "Cannot open file. FileName = " + missing + ", Mode = 3"},
      {"create", no_dir, TQELFileMode::kCreate, 10104, "Cannot create file. FileName = " + no_dir},
  };
  for (const Case& c : cases) {
    // CaughtFrom runs the lambda and hands back the EQELException it raised.
    const auto e = CaughtFrom([&] { TQELFileStream stream(c.path, c.mode); });
    EXPECT_EQ(e.NativeError(), c.code) << c.name;
    EXPECT_EQ(e.Text(), c.text) << c.name;
  }
}

TEST_F(FileStreamTest, AWriteTheFileRefusesIsAShortTransfer) {
  const std::string path = dir_.File("full.bin");
  // Handles opened at this path fail writes with ENOSPC from the second one on; the expectations
  // below show the first write still succeeds.
  FaultyOpener opener(path, [](platform::FaultyFileHandle& handle) {
    handle.FailCallsFrom(platform::FileOperation::Write, 2, ENOSPC);
  });
  TQELFileStream stream(path, TQELFileMode::kCreate);
  EXPECT_EQ(stream.Write("abc", 3), 3);
  EXPECT_EQ(stream.Write("def", 3), 0);
  // The failed write leaves size and position at 3, since the stream asks the file for its size
  // again.
  EXPECT_EQ(stream.Size(), 3);
  EXPECT_EQ(stream.Position(), 3);
  EXPECT_NE(stream.LastError().find("No space"), std::string::npos) << stream.LastError();
  // WriteStreamBytes turns the short count into an exception carrying the caller's code, here 777.
  const auto e = CaughtFrom([&] { WriteStreamBytes(stream, "def", 3, 777); });
  EXPECT_EQ(e.NativeError(), 777);
}

}  // namespace
}  // namespace qel
