// FaultyFileHandle over real files: forwarding and counting, failing and
// short calls at chosen call numbers, and installation through
// ScopedFileOpener.
#include "testing/platform/faulty_file_handle.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>

#include "platform/os/os_error.h"
#include "platform/os/scoped_file_opener.h"
#include "testing/platform/scratch_directory.h"

namespace platform {
namespace {

// Reads the whole file through its stream buffer, so tests can compare its contents with the bytes
// they expect.
std::string ReadWholeFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Returns 0 when f throws no OsError; any other exception propagates to the test.
int ErrnoOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const OsError& e) {
    return e.Errno();
  }
  return 0;
}

class FaultyFileHandleTest : public ::testing::Test {
 protected:
  // Every test starts from the ten bytes "0123456789" in a fresh file, opened read/write and
  // wrapped without any plan.
  void SetUp() override {
    path_ = scratch_.File("data.db");
    // The temporary stream writes and closes at the end of this statement, before the file is
    // opened below.
    std::ofstream(path_) << "0123456789";
    faulty_ = std::make_unique<FaultyFileHandle>(OpenPosixFile(
        path_, FileAccess::ReadWrite, FileShare::DenyNone, FileCreation::OpenExisting));
  }

  ScratchDirectory scratch_;
  std::string path_;
  std::unique_ptr<FaultyFileHandle> faulty_;
};

// One call of each operation, made so that it succeeds on the real file.
struct OperationCase {
  const char* name;
  FileOperation operation;
  std::function<void(IFileHandle&)> call;
};

// Built once and shared by the tests. Close is not among these calls because it ends the handle.
// Truncate(10) keeps the file at its own size, and the locks at offset 500 lie past the end of the
// file.
const std::vector<OperationCase>& Operations() {
  static const std::vector<OperationCase> operations = {
      {"Read", FileOperation::Read,
       [](IFileHandle& f) {
         char buffer[4];
         f.ReadAt(0, buffer, 4);
       }},
      {"Write", FileOperation::Write, [](IFileHandle& f) { f.WriteAt(2, "ab", 2); }},
      {"Size", FileOperation::Size, [](IFileHandle& f) { f.Size(); }},
      {"Truncate", FileOperation::Truncate, [](IFileHandle& f) { f.Truncate(10); }},
      {"Flush", FileOperation::Flush, [](IFileHandle& f) { f.Flush(); }},
      {"Lock", FileOperation::Lock, [](IFileHandle& f) { f.TryLock(500, 1); }},
      {"Unlock", FileOperation::Unlock, [](IFileHandle& f) { f.Unlock(500, 1); }},
      {"TestLock", FileOperation::TestLock, [](IFileHandle& f) { f.IsLockedByOther(0, 1); }},
  };
  return operations;
}

TEST_F(FaultyFileHandleTest, WithoutAPlanCallsReachTheFile) {
  EXPECT_EQ(faulty_->Path(), path_);
  EXPECT_EQ(faulty_->Access(), FileAccess::ReadWrite);
  // Writing at offset 10 appends to the ten-byte file, which makes it 13 bytes.
  EXPECT_EQ(faulty_->WriteAt(10, "ABC", 3), 3u);
  EXPECT_EQ(faulty_->Size(), 13);
  char buffer[5];
  // Reading 5 bytes from offset 8 gives the original "89" followed by the appended "ABC".
  EXPECT_EQ(faulty_->ReadAt(8, buffer, 5), 5u);
  EXPECT_EQ(std::string(buffer, 5), "89ABC");
  faulty_->Truncate(12);
  faulty_->Flush();
  EXPECT_EQ(ReadWholeFile(path_), "0123456789AB");
  EXPECT_TRUE(faulty_->TryLock(0, 1));
  auto other =
      OpenPosixFile(path_, FileAccess::ReadWrite, FileShare::DenyNone, FileCreation::OpenExisting);
  // A second real handle cannot take the byte that faulty_ locked, which shows the lock reached
  // the file itself.
  EXPECT_FALSE(other->TryLock(0, 1));
  EXPECT_TRUE(other->IsLockedByOther(0, 1));
  EXPECT_TRUE(faulty_->Unlock(0, 1));
  EXPECT_TRUE(other->TryLock(0, 1));
  faulty_->Close();
  EXPECT_FALSE(faulty_->IsOpen());
  EXPECT_FALSE(faulty_->Inner().IsOpen());
}

TEST_F(FaultyFileHandleTest, EachOperationIsCountedOnItsOwn) {
  for (size_t i = 0; i < Operations().size(); ++i) {
    // Operation i is called i + 1 times, so every counter ends at a different value, from Read at
    // 1 to TestLock at 8. A mix-up between the counters would show in the checks below.
    for (size_t repeat = 0; repeat <= i; ++repeat) Operations()[i].call(*faulty_);
  }
  for (size_t i = 0; i < Operations().size(); ++i) {
    EXPECT_EQ(faulty_->Calls(Operations()[i].operation), static_cast<int64_t>(i + 1))
        << Operations()[i].name;
  }
  // Close is not in Operations(), so its counter stays at 0 until the explicit Close.
  EXPECT_EQ(faulty_->Calls(FileOperation::Close), 0);
  faulty_->Close();
  EXPECT_EQ(faulty_->Calls(FileOperation::Close), 1);
}

TEST_F(FaultyFileHandleTest, FailCallFailsExactlyThatCallOfEachOperation) {
  for (const OperationCase& c : Operations()) {
    // Calling SetUp again replaces faulty_ and rewrites the file, so each operation starts
    // counting from 1.
    SetUp();  // a fresh handle and file per operation
    faulty_->FailCall(c.operation, 2, EIO);
    EXPECT_EQ(ErrnoOf([&] { c.call(*faulty_); }), 0) << c.name << " call 1";
    EXPECT_EQ(ErrnoOf([&] { c.call(*faulty_); }), EIO) << c.name << " call 2";
    EXPECT_EQ(ErrnoOf([&] { c.call(*faulty_); }), 0) << c.name << " call 3";
    // All three calls count, the failed second one included.
    EXPECT_EQ(faulty_->Calls(c.operation), 3) << c.name;
  }
}

TEST_F(FaultyFileHandleTest, FailedWriteLeavesTheFileUntouched) {
  faulty_->FailCall(FileOperation::Write, 2, ENOSPC);
  faulty_->WriteAt(0, "A", 1);
  try {
    faulty_->WriteAt(1, "B", 1);
    FAIL() << "second write went through";
  } catch (const OsError& e) {
    EXPECT_EQ(e.Errno(), ENOSPC);
    EXPECT_EQ(e.Path(), path_);
    EXPECT_NE(e.Message().find("injected"), std::string::npos) << e.Message();
    EXPECT_NE(e.Message().find("call 2"), std::string::npos) << e.Message();
  }
  faulty_->WriteAt(2, "C", 1);
  // "A" lands at offset 0 and "C" at offset 2, while the failed "B" never reaches offset 1. That
  // gives "A1C3456789".
  EXPECT_EQ(ReadWholeFile(path_), "A1C3456789");
}

TEST_F(FaultyFileHandleTest, FailCallsFromBreaksEveryLaterCall) {
  faulty_->FailCallsFrom(FileOperation::Flush, 3, EIO);
  EXPECT_EQ(ErrnoOf([&] { faulty_->Flush(); }), 0);
  EXPECT_EQ(ErrnoOf([&] { faulty_->Flush(); }), 0);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(ErrnoOf([&] { faulty_->Flush(); }), EIO) << i;
  // The plan is bound to Flush; writes have their own counter and no plan.
  EXPECT_EQ(ErrnoOf([&] { faulty_->WriteAt(0, "x", 1); }), 0) << "other operations unaffected";
}

TEST_F(FaultyFileHandleTest, ShortWriteWritesOnlyThePrefixAndSaysSo) {
  faulty_->ShortCall(FileOperation::Write, 2, 3);
  EXPECT_EQ(faulty_->WriteAt(0, "abcdef", 6), 6u);
  // Write call 2 is cut from 4 bytes to 3, so "WXY" fills offsets 6 to 8 and the original '9'
  // stays at offset 9.
  EXPECT_EQ(faulty_->WriteAt(6, "WXYZ", 4), 3u);
  EXPECT_EQ(ReadWholeFile(path_), "abcdefWXY9");
  // Call 3 has no plan and writes all 4 bytes.
  EXPECT_EQ(faulty_->WriteAt(6, "WXYZ", 4), 4u);
  EXPECT_EQ(ReadWholeFile(path_), "abcdefWXYZ");
}

TEST_F(FaultyFileHandleTest, ShortReadFillsOnlyThePrefix) {
  faulty_->ShortCall(FileOperation::Read, 1, 4);
  std::string buffer(8, '#');
  EXPECT_EQ(faulty_->ReadAt(2, buffer.data(), 8), 4u);
  // Only offsets 2 to 5 were read, and the rest of the buffer keeps its '#' bytes.
  EXPECT_EQ(buffer, "2345####");
  EXPECT_EQ(faulty_->ReadAt(2, buffer.data(), 8), 8u);
  EXPECT_EQ(buffer, "23456789");
}

TEST_F(FaultyFileHandleTest, ShortPlanLargerThanTheRequestChangesNothing) {
  // A limit of 100 is larger than the 3-byte request, so min keeps 3.
  faulty_->ShortCall(FileOperation::Write, 1, 100);
  EXPECT_EQ(faulty_->WriteAt(0, "xyz", 3), 3u);
  EXPECT_EQ(ReadWholeFile(path_), "xyz3456789");
}

TEST_F(FaultyFileHandleTest, EarlierPlanWinsWhereTwoCoverACall) {
  // FailCall is set first, so it wins call 1. FailCallsFrom decides call 2 and every later call.
  faulty_->FailCall(FileOperation::Write, 1, EDQUOT);
  faulty_->FailCallsFrom(FileOperation::Write, 1, EIO);
  EXPECT_EQ(ErrnoOf([&] { faulty_->WriteAt(0, "x", 1); }), EDQUOT);
  EXPECT_EQ(ErrnoOf([&] { faulty_->WriteAt(0, "x", 1); }), EIO);
}

TEST_F(FaultyFileHandleTest, PlansCountCallsMadeBeforeThem) {
  faulty_->Size();
  faulty_->Size();
  // The Size counter is already at 2, so this plan can never fire; the next call is number 3.
  faulty_->FailCall(FileOperation::Size, 2, EIO);  // already past
  faulty_->FailCall(FileOperation::Size, 3, EBADF);
  EXPECT_EQ(ErrnoOf([&] { faulty_->Size(); }), EBADF);
}

TEST_F(FaultyFileHandleTest, ClearFaultsKeepsTheCounters) {
  faulty_->FailCallsFrom(FileOperation::Truncate, 1, EFBIG);
  EXPECT_EQ(ErrnoOf([&] { faulty_->Truncate(3); }), EFBIG);
  faulty_->ClearFaults();
  EXPECT_EQ(ErrnoOf([&] { faulty_->Truncate(3); }), 0);
  // The second Truncate(3) reached the file, so its size is now 3.
  EXPECT_EQ(faulty_->Size(), 3);
  // Both truncates are counted, including the one that failed.
  EXPECT_EQ(faulty_->Calls(FileOperation::Truncate), 2);
}

TEST_F(FaultyFileHandleTest, FailedCloseStillClosesTheFile) {
  // A lock is held before the failing Close. Another handle taking the same lock afterwards shows
  // that the real file was closed and the lock released.
  ASSERT_TRUE(faulty_->TryLock(0, 1));
  faulty_->FailCall(FileOperation::Close, 1, EIO);
  EXPECT_EQ(ErrnoOf([&] { faulty_->Close(); }), EIO);
  EXPECT_FALSE(faulty_->IsOpen());
  auto other =
      OpenPosixFile(path_, FileAccess::ReadWrite, FileShare::Exclusive, FileCreation::OpenExisting);
  EXPECT_TRUE(other->TryLock(0, 1));
}

TEST_F(FaultyFileHandleTest, BadPlansAreRejected) {
  // Each of these breaks one rule: Flush cannot be short, call numbers start at 1, an errno must
  // be positive, and the wrapped handle must not be null.
  EXPECT_THROW(faulty_->ShortCall(FileOperation::Flush, 1, 1), std::invalid_argument);
  EXPECT_THROW(faulty_->FailCall(FileOperation::Write, 0, EIO), std::invalid_argument);
  EXPECT_THROW(faulty_->FailCall(FileOperation::Write, 1, 0), std::invalid_argument);
  EXPECT_THROW(faulty_->FailCallsFrom(FileOperation::Read, -3, EIO), std::invalid_argument);
  EXPECT_THROW(faulty_->ShortCall(FileOperation::Read, 0, 1), std::invalid_argument);
  EXPECT_THROW(FaultyFileHandle(nullptr), std::invalid_argument);
  // None of them became a plan.
  EXPECT_EQ(ErrnoOf([&] { faulty_->WriteAt(0, "x", 1); }), 0);
  EXPECT_EQ(ErrnoOf([&] { faulty_->Flush(); }), 0);
}

TEST_F(FaultyFileHandleTest, OpenFileHandsOutTheFaultyHandleThroughTheSeam) {
  // Dropping the fixture's handle leaves the file opened through OpenFile as the only one in use.
  faulty_.reset();
  FaultyFileHandle* installed = nullptr;
  // While scope lives, OpenFile goes through this lambda, and ASSERT_EQ below checks that the
  // handle comes from it. The plans are set before the handle is handed out, so they already hold
  // for its first write.
  ScopedFileOpener scope([&](const std::string& path, FileAccess access, FileShare share,
                             FileCreation creation, bool sequential_hint) {
    auto handle = std::make_unique<FaultyFileHandle>(
        OpenPosixFile(path, access, share, creation, sequential_hint));
    handle->FailCall(FileOperation::Write, 1, EIO);
    handle->ShortCall(FileOperation::Write, 2, 1);
    installed = handle.get();
    return std::unique_ptr<IFileHandle>(std::move(handle));
  });

  auto file =
      OpenFile(path_, FileAccess::ReadWrite, FileShare::DenyNone, FileCreation::OpenExisting);
  ASSERT_EQ(file.get(), installed);
  // Write call 1 fails with EIO, and nothing is written.
  EXPECT_EQ(ErrnoOf([&] { file->WriteAt(0, "QQ", 2); }), EIO);
  // Write call 2 is cut to 1 byte, so only "Q" lands at offset 0.
  EXPECT_EQ(file->WriteAt(0, "QQ", 2), 1u);
  EXPECT_EQ(file->WriteAt(5, "RR", 2), 2u);
  EXPECT_EQ(installed->Calls(FileOperation::Write), 3);
  file->Close();
  // The single "Q" at offset 0 and "RR" at offsets 5 and 6 give "Q1234RR789".
  EXPECT_EQ(ReadWholeFile(path_), "Q1234RR789");
}

}  // namespace
}  // namespace platform
