/*
 * Exercises TQELDatabaseFile on a real file in a scratch directory: state and mode checks,
 * positioned transfers and the size and position they leave, the ReadBufferAhead block, error
 * texts with the caller's code, retries, and byte-range locks. The fault tests create the file
 * while a testing_util::FaultyOpener lives, take the handle it made with Last(), and script
 * failing or short calls per operation.
 */
#include "engine/storage/pages/database_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <vector>

#include "engine/codec/qel_exception.h"
#include "testing/engine/storage_test_util.h"
#include "testing/platform/scratch_directory.h"

namespace qel {
namespace {

using testing_util::CaughtFrom;
using testing_util::ReadAll;
using testing_util::WriteAll;

class DatabaseFileTest : public testing::Test {
 protected:
  // Declared before path_ because path_'s initializer asks dir_ for the name, and members are
  // built in declaration order.
  platform::ScratchDirectory dir_;
  std::string path_ = dir_.File("db.qel");
};

TEST_F(DatabaseFileTest, StateAndModeChecks) {
  TQELDatabaseFile file;
  EXPECT_EQ(CaughtFrom([&] { file.GetSize(); }).Text(),
            "Cannot perform this operation (GetSize) on a closed file");
  EXPECT_EQ(CaughtFrom([&] { file.GetSize(); }).NativeError(), 30376);
  EXPECT_EQ(CaughtFrom([&] { file.CreateFile("  "); }).NativeError(), 30374);
  EXPECT_EQ(CaughtFrom([&] { file.OpenFile(path_, 1, 1); }).NativeError(), 30364);
  // Modes are checked before the file is looked for: path_ still does not exist, yet the error is
  // about the mode and shows the rejected number.
  EXPECT_EQ(CaughtFrom([&] { file.OpenFile(path_, 2, 1); }).Text(), "Unknown Access mode: '2'");
  EXPECT_EQ(CaughtFrom([&] { file.OpenFile(path_, 1, 3); }).Text(), "Unknown Share mode: '3'");
  file.CreateFile(path_);
  // CreateFile leaves the object open, so this open is refused; it also left read/write access and
  // exclusive sharing.
  EXPECT_EQ(CaughtFrom([&] { file.OpenFile(path_, 1, 1); }).Text(),
            "Cannot perform this operation (OpenFile) on a opened file");
  EXPECT_EQ(file.Access(), TQELDatabaseFile::kAccessReadWrite);
  EXPECT_EQ(file.Share(), TQELDatabaseFile::kShareExclusive);
}

TEST_F(DatabaseFileTest, TransfersSizesAndPositions) {
  TQELDatabaseFile file;
  file.CreateFile(path_);
  file.WriteBuffer("hello", 1, 100, 5);
  // Writing 5 bytes at 100 into an empty file grows it to 100 + 5 = 105, and the position is left
  // after the last byte written.
  EXPECT_EQ(file.GetSize(), 105);
  EXPECT_EQ(file.GetPosition(), 105);
  char back[5];
  file.Read(back, 2, 100, 5);
  EXPECT_EQ(std::memcmp(back, "hello", 5), 0);
  file.SetSize(50);
  EXPECT_EQ(file.GetSize(), 50);
  EXPECT_FALSE(file.ReadBuffer(back, 48, 5)) << "a short read is not success";
  // An error_code of 0 falls back to 30372; any other code is raised as given.
  EXPECT_EQ(CaughtFrom([&] { file.SetPosition(-1, 0); }).NativeError(), 30372);
  EXPECT_EQ(CaughtFrom([&] { file.SetPosition(-1, 12345); }).NativeError(), 12345);
  file.FlushFileBuffers();
  file.CloseFile();
  EXPECT_FALSE(file.IsOpen());
}

// A scan's read-ahead block must never answer with bytes the file no
// longer holds: every change through the file object drops it.
TEST_F(DatabaseFileTest, ReadAheadBlockNeverOutlivesAChange) {
  struct Case {
    const char* name;
    std::function<void(TQELDatabaseFile&)> change;
    bool readable;        // the bytes at 200 can still be read
    const char* expected;  // what they are then
  };
  const std::vector<Case> cases = {
      {"write inside the block", [](TQELDatabaseFile& f) { f.WriteBuffer("NEW!", 1, 200, 4); },
       true, "NEW!"},
      {"write outside the block", [](TQELDatabaseFile& f) { f.WriteBuffer("far", 1, 5000, 3); },
       true, "old2"},
      {"shrunk below the bytes", [](TQELDatabaseFile& f) { f.SetSize(202); }, false, ""},
      {"closed and reopened",
       [&](TQELDatabaseFile& f) {
         // f drops its handle so another object can write "othr" at 200 behind its back; the
         // reopened f must read that, not its old block.
         f.CloseFile();
         {
           TQELDatabaseFile other;
           other.OpenFile(path_, TQELDatabaseFile::kAccessReadWrite,
                          TQELDatabaseFile::kShareReadWrite);
           other.WriteBuffer("othr", 1, 200, 4);
           other.CloseFile();
         }
         f.OpenFile(path_, TQELDatabaseFile::kAccessReadWrite, TQELDatabaseFile::kShareReadWrite);
       },
       true, "othr"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TQELDatabaseFile file;
    file.CreateFile(path_);
    // "old1" at 100 and "old2" at 200 both fall in the 800-byte block the first read takes from
    // 100, bytes 100 to 899.
    std::vector<char> bytes(1000, 'x');
    std::memcpy(bytes.data() + 100, "old1", 4);
    std::memcpy(bytes.data() + 200, "old2", 4);
    file.WriteBuffer(bytes.data(), 1, 0, static_cast<int64_t>(bytes.size()));
    char back[5] = {};
    // The first read takes the block; the second is served from it.
    ASSERT_TRUE(file.ReadBufferAhead(back, 100, 4, 800));
    EXPECT_STREQ(back, "old1");
    ASSERT_TRUE(file.ReadBufferAhead(back, 200, 4, 0));
    EXPECT_STREQ(back, "old2");
    c.change(file);
    std::memset(back, 0, sizeof back);
    // After the shrink to 202 only 2 of the 4 bytes at 200 remain, so the read fails. The write at
    // 5000 lies outside the block, so "old2" is right either way.
    EXPECT_EQ(file.ReadBufferAhead(back, 200, 4, 0), c.readable);
    if (c.readable) {
      EXPECT_STREQ(back, c.expected);
    }
    file.CloseFile();
  }
}

TEST_F(DatabaseFileTest, ReadAheadStopsAtTheEndOfTheFile) {
  TQELDatabaseFile file;
  file.CreateFile(path_);
  file.WriteBuffer("abcdefghij", 1, 0, 10);
  char back[5] = {};
  // Asking for more than the file holds reads what is there.
  ASSERT_TRUE(file.ReadBufferAhead(back, 2, 4, 4096));
  EXPECT_STREQ(back, "cdef");
  ASSERT_TRUE(file.ReadBufferAhead(back, 6, 4, 0));
  EXPECT_STREQ(back, "ghij");
  // Past the end is a short read, as with ReadBuffer.
  EXPECT_FALSE(file.ReadBufferAhead(back, 8, 4, 0));
  EXPECT_FALSE(file.ReadBufferAhead(back, 20, 4, 4096));
}

TEST_F(DatabaseFileTest, ShortReadRaisesWithTheCallersCode) {
  TQELDatabaseFile file;
  file.CreateFile(path_);
  file.WriteBuffer("abc", 1, 0, 3);
  char buffer[10];
  const auto e = CaughtFrom([&] { file.Read(buffer, 10464, 0, 10); });
  EXPECT_EQ(e.NativeError(), 10464);
  EXPECT_EQ(e.Text().rfind("Cannot Read from file: '" + path_ + "' Position = 0, Count = 10,", 0),
            0u)
      << e.Text();
}

TEST_F(DatabaseFileTest, InjectedShortWriteRaisesItsError) {
  testing_util::FaultyOpener opener;
  TQELDatabaseFile file;
  file.CreateFile(path_);
  platform::FaultyFileHandle* faulty = opener.Last();
  ASSERT_NE(faulty, nullptr);
  faulty->ShortCall(platform::FileOperation::Write, 2, 3);
  file.WriteBuffer("first", 7, 0, 5);
  const auto e = CaughtFrom([&] { file.WriteBuffer("second", 10469, 5, 6); });
  EXPECT_EQ(e.NativeError(), 10469);
  EXPECT_EQ(e.Text().rfind("Cannot Write to file: '" + path_ + "' Position = 5, Count = 6,", 0),
            0u)
      << e.Text();
}

TEST_F(DatabaseFileTest, InjectedReadErrorIsRetriedAfterReconnect) {
  testing_util::FaultyOpener opener;
  TQELDatabaseFile file;
  file.CreateFile(path_);
  platform::FaultyFileHandle* faulty = opener.Last();
  file.WriteBuffer("data", 1, 0, 4);
  // Only the first read call fails with EIO; Read tries again after Reconnect and gets the data.
  faulty->FailCall(platform::FileOperation::Read, 1, EIO);
  char back[4];
  file.Read(back, 2, 0, 4);  // one failure, then the retry reads
  EXPECT_EQ(std::memcmp(back, "data", 4), 0);
}

TEST_F(DatabaseFileTest, BrokenHandleLockIsARefusalThenOneRetry) {
  testing_util::FaultyOpener opener;
  TQELDatabaseFile file;
  file.CreateFile(path_);
  platform::FaultyFileHandle* faulty = opener.Last();
  // One failure that looks like a lost network handle: reported to the
  // retry path, which gets the lock on its one extra try.
  faulty->FailCall(platform::FileOperation::Lock, 1, EIO);
  // The first lock call fails and the retry takes the lock: two Lock calls, and nothing latched as
  // a network error.
  EXPECT_TRUE(file.LockByte(1, 360));
  EXPECT_FALSE(file.NetworkErrorLatched());
  EXPECT_EQ(faulty->Calls(platform::FileOperation::Lock), 2);
  // A handle that keeps failing: a refusal, never an exception and never a
  // lock reported as held.
  faulty->FailCallsFrom(platform::FileOperation::Lock, 3, EIO);
  EXPECT_FALSE(file.LockByte(1, 361));
  // Unlock fails from its first call, so even the lock on 360 taken above is reported as not
  // released.
  faulty->FailCallsFrom(platform::FileOperation::Unlock, 1, EIO);
  EXPECT_FALSE(file.UnlockByte(1, 360));
}

TEST_F(DatabaseFileTest, LocksBetweenTwoFileObjects) {
  { std::ofstream(path_) << "x"; }
  TQELDatabaseFile a, b;
  a.OpenFile(path_, TQELDatabaseFile::kAccessReadWrite, TQELDatabaseFile::kShareReadWrite);
  b.OpenFile(path_, TQELDatabaseFile::kAccessReadWrite, TQELDatabaseFile::kShareReadWrite);
  ASSERT_TRUE(a.LockByte(1, 360));
  EXPECT_FALSE(b.LockByte(1, 360));
  // IsByteLocked probes by locking and unlocking, so b meets a's lock at 360 and finds 361 free.
  EXPECT_TRUE(b.IsByteLocked(360));
  EXPECT_FALSE(b.IsByteLocked(361));
  EXPECT_FALSE(b.NetworkErrorLatched()) << "a conflict is a refusal, not a broken handle";
  EXPECT_FALSE(b.UnlockByte(1, 360)) << "b does not hold it";
  EXPECT_TRUE(a.UnlockByte(1, 360));
  EXPECT_TRUE(b.LockByte(1, 360));
  a.CloseFile();
  b.CloseFile();
}

}  // namespace
}  // namespace qel
