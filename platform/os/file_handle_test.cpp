// Opening real files: positioned I/O, size and truncation, creation
// dispositions, read-only files, closed handles and the share-mode
// emulation between handles of this process.
#include "platform/os/file_handle.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <sstream>
#include <vector>

#include "platform/os/os_error.h"
#include "platform/os/posix_file_handle.h"
#include "testing/platform/scratch_directory.h"

namespace platform {
namespace {

std::string ReadWholeFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The unnamed ofstream is a temporary that is flushed and closed at the end of the statement, so
// the content is on disk before the next line opens the file.
void WriteWholeFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type
// bits. If stat fails, a test failure is recorded and the zero-initialized status yields 0.
mode_t PermissionBits(const std::string& path) {
  struct stat status = {};
  EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

// Runs f and returns the errno of the OsError it throws, or 0.
int ErrnoOf(const std::function<void()>& f) {
  // Only OsError is turned into its errno; any other exception passes through to the test, so 0
  // means f returned normally.
  try {
    f();
  } catch (const OsError& e) {
    return e.Errno();
  }
  return 0;
}

// Each test gets a fresh scratch directory. Open resolves bare names inside it and defaults to an
// existing file with no share restriction.
class FileHandleTest : public ::testing::Test {
 protected:
  std::unique_ptr<IFileHandle> Open(const std::string& name, FileAccess access,
                                    FileShare share = FileShare::DenyNone,
                                    FileCreation creation = FileCreation::OpenExisting) {
    return OpenFile(scratch_.File(name), access, share, creation);
  }

  ScratchDirectory scratch_;
};

// Writing at 100 past a 6-byte end grows the file to 104 (100 + 4). The 2-byte write at offset 2
// overwrites "AD" in place to give "HEadER" and does not move the end.
TEST_F(FileHandleTest, WritesAndReadsAtPositions) {
  auto file = Open("a.db", FileAccess::ReadWrite, FileShare::DenyNone, FileCreation::CreateNew);
  EXPECT_EQ(file->WriteAt(0, "HEADER", 6), 6u);
  EXPECT_EQ(file->WriteAt(100, "PAGE", 4), 4u);
  EXPECT_EQ(file->WriteAt(2, "ad", 2), 2u);
  EXPECT_EQ(file->Size(), 104);

  char buffer[6] = {};
  EXPECT_EQ(file->ReadAt(0, buffer, 6), 6u);
  EXPECT_EQ(std::string(buffer, 6), "HEadER");
  EXPECT_EQ(file->ReadAt(100, buffer, 4), 4u);
  EXPECT_EQ(std::string(buffer, 4), "PAGE");
  // The gap between the writes reads back as zeros.
  std::vector<char> gap(94, 'x');
  EXPECT_EQ(file->ReadAt(6, gap.data(), gap.size()), gap.size());
  EXPECT_EQ(gap, std::vector<char>(94, '\0'));

  std::string expected = std::string("HEadER") + std::string(94, '\0') + "PAGE";
  // Path() names the file the handle was opened on, so this independent whole-file read
  // cross-checks the handle's own reads.
  EXPECT_EQ(ReadWholeFile(file->Path()), expected);
}

TEST_F(FileHandleTest, LargeTransfersMoveEveryByte) {
  auto file = Open("big.db", FileAccess::ReadWrite, FileShare::DenyNone, FileCreation::CreateNew);
  // The size is just over 3 MiB and the write starts at a nonzero offset. The byte pattern varies
  // with position, so any piece written or read at the wrong place fails the comparison.
  std::vector<unsigned char> data(3 * 1024 * 1024 + 17);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 131 + i / 7);
  EXPECT_EQ(file->WriteAt(4096, data.data(), data.size()), data.size());
  std::vector<unsigned char> back(data.size());
  EXPECT_EQ(file->ReadAt(4096, back.data(), back.size()), back.size());
  EXPECT_EQ(back, data);
}

// One ShortReadTest row: a read of count bytes at offset from a 100-byte file, and the count
// ReadAt must report.
struct ShortReadCase {
  int64_t offset;
  size_t count;
  size_t expected;
};

// gtest prints a failing parameter with this, as count@offset, e.g. "50@80".
void PrintTo(const ShortReadCase& c, std::ostream* os) { *os << c.count << "@" << c.offset; }

class ShortReadTest : public FileHandleTest, public ::testing::WithParamInterface<ShortReadCase> {};

TEST_P(ShortReadTest, ReadsLessOnlyAtTheEndOfFile) {
  WriteWholeFile(scratch_.File("hundred"), std::string(100, 'q'));
  auto file = Open("hundred", FileAccess::Read);
  // The buffer has one spare slot past count, prefilled with '#', so a write beyond the reported
  // count is caught. For the zero-length row it is a single '#'.
  std::vector<char> buffer(GetParam().count + 1, '#');
  EXPECT_EQ(file->ReadAt(GetParam().offset, buffer.data(), GetParam().count), GetParam().expected);
  // Bytes past what was read are left alone.
  EXPECT_EQ(std::string(buffer.data(), GetParam().expected), std::string(GetParam().expected, 'q'));
  EXPECT_EQ(buffer[GetParam().expected], '#');
}

// Rows cover a whole-file read and reads running over the end: 80 + 50 yields 20, and 99 + 10
// yields 1. They also cover reads starting exactly at the end and far beyond it, both of which
// yield 0 without throwing, plus a zero-length read.
INSTANTIATE_TEST_SUITE_P(Ranges, ShortReadTest,
                         ::testing::Values(ShortReadCase{0, 100, 100}, ShortReadCase{80, 50, 20},
                                           ShortReadCase{99, 10, 1}, ShortReadCase{100, 10, 0},
                                           ShortReadCase{1 << 20, 10, 0}, ShortReadCase{0, 0, 0}));

// Shrinking from 10 to 4 keeps "0123", and growing to 8 appends four zero bytes. A refused
// negative size leaves the size at 8.
TEST_F(FileHandleTest, TruncateCutsAndExtendsWithZeros) {
  auto file = Open("t.db", FileAccess::ReadWrite, FileShare::DenyNone, FileCreation::CreateNew);
  file->WriteAt(0, "0123456789", 10);
  file->Truncate(4);
  EXPECT_EQ(file->Size(), 4);
  EXPECT_EQ(ReadWholeFile(file->Path()), "0123");
  file->Truncate(8);
  EXPECT_EQ(file->Size(), 8);
  EXPECT_EQ(ReadWholeFile(file->Path()), std::string("0123") + std::string(4, '\0'));
  EXPECT_EQ(ErrnoOf([&] { file->Truncate(-1); }), EINVAL);
  EXPECT_EQ(file->Size(), 8);
}

// The reader is a second handle opened after Flush, so the bytes must be visible through the file
// itself. The test also shows that a DenyNone writer admits a DenyNone reader.
TEST_F(FileHandleTest, FlushKeepsDataReadableThroughAnotherHandle) {
  auto writer = Open("f.db", FileAccess::ReadWrite, FileShare::DenyNone, FileCreation::CreateNew);
  writer->WriteAt(0, "durable", 7);
  writer->Flush();
  auto reader = Open("f.db", FileAccess::Read);
  char buffer[7];
  ASSERT_EQ(reader->ReadAt(0, buffer, 7), 7u);
  EXPECT_EQ(std::string(buffer, 7), "durable");
  reader->Flush();  // allowed on a handle for reading too
}

TEST_F(FileHandleTest, NegativeOffsetsAreRefused) {
  auto file = Open("n.db", FileAccess::ReadWrite, FileShare::DenyNone, FileCreation::CreateNew);
  char buffer[1] = {'x'};
  EXPECT_EQ(ErrnoOf([&] { file->ReadAt(-1, buffer, 1); }), EINVAL);
  EXPECT_EQ(ErrnoOf([&] { file->WriteAt(-1, buffer, 1); }), EINVAL);
  // Size stays 0 after the refused write, so the bad offset was rejected before anything reached
  // the file.
  EXPECT_EQ(file->Size(), 0);
}

// After Close, IsOpen is false and each listed operation must throw OsError with EBADF. The name
// paired with each call labels the one that failed.
TEST_F(FileHandleTest, EveryOperationOnAClosedHandleThrowsEbadf) {
  auto file = Open("c.db", FileAccess::ReadWrite, FileShare::DenyNone, FileCreation::CreateNew);
  file->Close();
  EXPECT_FALSE(file->IsOpen());
  file->Close();  // a second Close is harmless
  char buffer[4] = {};
  std::vector<std::pair<const char*, std::function<void()>>> calls = {
      {"ReadAt", [&] { file->ReadAt(0, buffer, 4); }},
      {"WriteAt", [&] { file->WriteAt(0, buffer, 4); }},
      {"Size", [&] { file->Size(); }},
      {"Truncate", [&] { file->Truncate(0); }},
      {"Flush", [&] { file->Flush(); }},
      {"TryLock", [&] { file->TryLock(0, 1); }},
      {"Unlock", [&] { file->Unlock(0, 1); }},
      {"IsLockedByOther", [&] { file->IsLockedByOther(0, 1); }},
  };
  // Each call runs on its own, so every call that fails to throw EBADF is reported by name.
  for (const auto& [name, call] : calls) EXPECT_EQ(ErrnoOf(call), EBADF) << name;
}

// The refusal here comes from the handle's Read access. A read handle of a writable file holds a
// writable descriptor (see ReadHandleOfAWritableFileHasAWritableDescriptor), yet writing and
// truncation still fail with EBADF.
TEST_F(FileHandleTest, ReadHandleRefusesWritesWithEbadf) {
  WriteWholeFile(scratch_.File("r.db"), "original");
  auto file = Open("r.db", FileAccess::Read);
  EXPECT_EQ(file->Access(), FileAccess::Read);
  EXPECT_EQ(ErrnoOf([&] { file->WriteAt(0, "XX", 2); }), EBADF);
  EXPECT_EQ(ErrnoOf([&] { file->Truncate(0); }), EBADF);
  EXPECT_EQ(ReadWholeFile(scratch_.File("r.db")), "original");
}

// One disposition row gives whether x.db exists beforehand and the creation mode to use. It also
// gives the errno expected from OpenFile, with 0 meaning success.
struct CreationCase {
  const char* name;
  bool exists_before;
  FileCreation creation;
  int expected_errno;
  const char* content_after;  // when the open succeeds
};

void PrintTo(const CreationCase& c, std::ostream* os) { *os << c.name; }

class CreationTest : public FileHandleTest, public ::testing::WithParamInterface<CreationCase> {};

// On failure the test checks that the file's existence and content are unchanged. A refused
// CreateNew must not truncate the existing file, and a refused OpenExisting must not create one.
TEST_P(CreationTest, FollowsTheDisposition) {
  const CreationCase& c = GetParam();
  std::string path = scratch_.File("x.db");
  if (c.exists_before) WriteWholeFile(path, "content");
  std::unique_ptr<IFileHandle> file;
  int error_number = ErrnoOf(
      [&] { file = OpenFile(path, FileAccess::ReadWrite, FileShare::DenyNone, c.creation); });
  EXPECT_EQ(error_number, c.expected_errno);
  if (c.expected_errno == 0) {
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->IsOpen());
    EXPECT_EQ(file->Path(), path);
    EXPECT_EQ(ReadWholeFile(path), c.content_after);
  } else {
    // access with F_OK tests existence only, not permission.
    EXPECT_EQ(access(path.c_str(), F_OK) == 0, c.exists_before);
    if (c.exists_before) {
      EXPECT_EQ(ReadWholeFile(path), "content");
    }
  }
}

// OpenExisting keeps the old content and gives ENOENT when the file is missing. CreateNew gives
// EEXIST for an existing file. CreateAlways succeeds either way and leaves an empty file even
// where content existed.
INSTANTIATE_TEST_SUITE_P(
    Dispositions, CreationTest,
    ::testing::Values(
        CreationCase{"OpenExistingFound", true, FileCreation::OpenExisting, 0, "content"},
        CreationCase{"OpenExistingMissing", false, FileCreation::OpenExisting, ENOENT, ""},
        CreationCase{"CreateNewMissing", false, FileCreation::CreateNew, 0, ""},
        CreationCase{"CreateNewFound", true, FileCreation::CreateNew, EEXIST, ""},
        CreationCase{"CreateAlwaysMissing", false, FileCreation::CreateAlways, 0, ""},
        CreationCase{"CreateAlwaysFound", true, FileCreation::CreateAlways, 0, ""}),
    [](const ::testing::TestParamInfo<CreationCase>& info) {
      // The row name becomes the test-name suffix, so each disposition is reported by name.
      return std::string(info.param.name);
    });

class UmaskTest : public FileHandleTest, public ::testing::WithParamInterface<mode_t> {};

// umask is process-wide, so the old mask is restored right after the open. For example, umask 0022
// gives 0666 & ~0022 = 0644.
TEST_P(UmaskTest, CreatedFilesGet0666LessTheUmask) {
  mode_t saved = umask(GetParam());
  auto file = Open("m.db", FileAccess::ReadWrite, FileShare::DenyNone, FileCreation::CreateNew);
  umask(saved);
  EXPECT_EQ(PermissionBits(file->Path()), 0666 & ~GetParam());
}

INSTANTIATE_TEST_SUITE_P(Masks, UmaskTest, ::testing::Values(0000, 0022, 0077));

// Opening the scratch directory itself must give EISDIR for both access modes. The Read case is
// the one a plain read-only open(2) of a directory would let through.
TEST_F(FileHandleTest, OpeningADirectoryFails) {
  for (FileAccess access : {FileAccess::Read, FileAccess::ReadWrite}) {
    EXPECT_EQ(ErrnoOf([&] {
                OpenFile(scratch_.Path(), access, FileShare::DenyNone, FileCreation::OpenExisting);
              }),
              EISDIR);
  }
}

// The trailing argument is only a hint about the access pattern; this checks that reading works as
// usual with it set.
TEST_F(FileHandleTest, SequentialHintOpensNormally) {
  WriteWholeFile(scratch_.File("s.db"), "abc");
  auto file = OpenFile(scratch_.File("s.db"), FileAccess::Read, FileShare::DenyNone,
                       FileCreation::OpenExisting, /*sequential_hint=*/true);
  char buffer[3];
  ASSERT_EQ(file->ReadAt(0, buffer, 3), 3u);
  EXPECT_EQ(std::string(buffer, 3), "abc");
}

// Read-only files. The tests run as root on CI, where permission bits bind
// nobody; the layer itself must treat a file without write bits as read-only.
class ReadOnlyFileTest : public FileHandleTest {
 protected:
  // SetUp runs before each test and leaves a fresh "frozen" file with mode 0444. The ASSERT stops
  // the test if chmod fails.
  void SetUp() override {
    path_ = scratch_.File("ro.db");
    WriteWholeFile(path_, "frozen");
    ASSERT_EQ(chmod(path_.c_str(), 0444), 0);
  }
  std::string path_;
};

// Each share mode gets EACCES, and the content is untouched afterwards.
TEST_F(ReadOnlyFileTest, ReadWriteOpenFailsWithEacces) {
  for (FileShare share : {FileShare::DenyNone, FileShare::DenyWrite, FileShare::Exclusive}) {
    EXPECT_EQ(
        ErrnoOf([&] { OpenFile(path_, FileAccess::ReadWrite, share, FileCreation::OpenExisting); }),
        EACCES);
  }
  EXPECT_EQ(ReadWholeFile(path_), "frozen");
}

// This is the counterpart of ReadHandleRefusesWritesWithEbadf: the same calls on a read handle
// give EACCES when the file itself has no write bits, and the descriptor was opened without write
// access.
TEST_F(ReadOnlyFileTest, ReadOpenWorksWithAReadOnlyDescriptor) {
  auto file = OpenFile(path_, FileAccess::Read, FileShare::DenyNone, FileCreation::OpenExisting);
  char buffer[6];
  ASSERT_EQ(file->ReadAt(0, buffer, 6), 6u);
  EXPECT_EQ(std::string(buffer, 6), "frozen");
  // The file's own refusal, not the handle's access, is the cause given.
  EXPECT_EQ(ErrnoOf([&] { file->WriteAt(0, "x", 1); }), EACCES);
  EXPECT_EQ(ErrnoOf([&] { file->Truncate(0); }), EACCES);
  EXPECT_EQ(ReadWholeFile(path_), "frozen");
  // dynamic_cast reaches the POSIX implementation to inspect its descriptor. A null result means
  // OpenFile returned another IFileHandle type, and the ASSERT stops before dereferencing it.
  auto* posix = dynamic_cast<PosixFileHandle*>(file.get());
  ASSERT_NE(posix, nullptr);
  EXPECT_FALSE(posix->DescriptorWritable());
}

// CreateAlways on a 0444 file succeeds and empties it. It also sets the owner write bit, so
// IsFileReadOnly turns false. The file is reread from disk after Close.
TEST_F(ReadOnlyFileTest, CreateAlwaysMakesItWritableAndEmptiesIt) {
  auto file =
      OpenFile(path_, FileAccess::ReadWrite, FileShare::Exclusive, FileCreation::CreateAlways);
  EXPECT_EQ(file->Size(), 0);
  EXPECT_NE(PermissionBits(path_) & S_IWUSR, 0u);
  EXPECT_FALSE(IsFileReadOnly(path_));
  file->WriteAt(0, "new", 3);
  file->Close();
  EXPECT_EQ(ReadWholeFile(path_), "new");
}

// A Read handle of a file that has write bits holds a writable descriptor, unlike the 0444 case
// above.
TEST_F(FileHandleTest, ReadHandleOfAWritableFileHasAWritableDescriptor) {
  WriteWholeFile(scratch_.File("w.db"), "x");
  auto file = Open("w.db", FileAccess::Read);
  auto* posix = dynamic_cast<PosixFileHandle*>(file.get());
  ASSERT_NE(posix, nullptr);
  EXPECT_TRUE(posix->DescriptorWritable());
}

// A permission mode, and whether IsFileReadOnly must call a file with that mode read-only.
struct ReadOnlyCase {
  mode_t mode;
  bool read_only;
};

// The mode is printed in octal so the test name matches the literals below, e.g. 644.
void PrintTo(const ReadOnlyCase& c, std::ostream* os) { *os << std::oct << c.mode; }

class IsFileReadOnlyTest : public FileHandleTest,
                           public ::testing::WithParamInterface<ReadOnlyCase> {};

TEST_P(IsFileReadOnlyTest, FollowsTheWriteBits) {
  std::string path = scratch_.File("p");
  // The file is written before chmod, so it exists even for modes that forbid writing it.
  WriteWholeFile(path, "");
  ASSERT_EQ(chmod(path.c_str(), GetParam().mode), 0);
  EXPECT_EQ(IsFileReadOnly(path), GetParam().read_only) << std::oct << GetParam().mode;
}

// Every writable row has the owner write bit, even without read (0200). Every row with no write
// bit at all, including 0000 and 0555, is read-only.
INSTANTIATE_TEST_SUITE_P(Modes, IsFileReadOnlyTest,
                         ::testing::Values(ReadOnlyCase{0644, false}, ReadOnlyCase{0200, false},
                                           ReadOnlyCase{0604, false}, ReadOnlyCase{0444, true},
                                           ReadOnlyCase{0400, true}, ReadOnlyCase{0000, true},
                                           ReadOnlyCase{0555, true}));

// A missing path is an error with ENOENT rather than a read-only or writable answer.
TEST_F(FileHandleTest, IsFileReadOnlyOfAMissingFileThrows) {
  EXPECT_EQ(ErrnoOf([&] { IsFileReadOnly(scratch_.File("missing")); }), ENOENT);
}

// Share modes: a second open of a file already open with a given access and
// share mode. Compatibility is symmetric, so each case is also run the other
// way round.
struct ShareCase {
  const char* name;
  FileAccess first_access;
  FileShare first_share;
  FileAccess second_access;
  FileShare second_share;
  // False means the second open must fail with EBUSY.
  bool compatible;
};

void PrintTo(const ShareCase& c, std::ostream* os) { *os << c.name; }

class ShareModeTest : public FileHandleTest, public ::testing::WithParamInterface<ShareCase> {
 protected:
  // The file exists before each open, so Open's default OpenExisting works.
  void SetUp() override { WriteWholeFile(scratch_.File("s.db"), "shared"); }

  // errno of the second open while the first is open, then whether the
  // second open works once the first is closed.
  int SecondOpen(FileAccess first_access, FileShare first_share, FileAccess second_access,
                 FileShare second_share) {
    auto first = Open("s.db", first_access, first_share);
    // The second handle is a discarded temporary, released at the end of this statement, so only
    // first can block the retry below.
    int error_number = ErrnoOf([&] { Open("s.db", second_access, second_share); });
    // The explicit Close, not destruction of first, must release the share claim; the retry checks
    // it.
    first->Close();
    EXPECT_EQ(ErrnoOf([&] { Open("s.db", second_access, second_share); }), 0)
        << "a closed handle still blocks";
    return error_number;
  }
};

TEST_P(ShareModeTest, SecondOpenIsRefusedExactlyWhenTheModesConflict) {
  const ShareCase& c = GetParam();
  // Conflicts are reported as EBUSY. For example, ExclusiveVsReader expects EBUSY with the
  // exclusive writer opened first and also with the reader opened first.
  int expected = c.compatible ? 0 : EBUSY;
  EXPECT_EQ(SecondOpen(c.first_access, c.first_share, c.second_access, c.second_share), expected);
  EXPECT_EQ(SecondOpen(c.second_access, c.second_share, c.first_access, c.first_share), expected)
      << "reversed";
}

constexpr FileAccess kR = FileAccess::Read;
constexpr FileAccess kRW = FileAccess::ReadWrite;
constexpr FileShare kExclusive = FileShare::Exclusive;
constexpr FileShare kDenyNone = FileShare::DenyNone;
constexpr FileShare kDenyWrite = FileShare::DenyWrite;

// Each Exclusive row conflicts, and DenyNone handles coexist. DenyWrite admits readers but not
// writers. A DenyWrite request also conflicts with a writer that is already open.
INSTANTIATE_TEST_SUITE_P(
    Pairs, ShareModeTest,
    ::testing::Values(
        ShareCase{"ExclusiveVsReader", kRW, kExclusive, kR, kDenyNone, false},
        ShareCase{"ExclusiveReaderVsExclusiveReader", kR, kExclusive, kR, kExclusive, false},
        ShareCase{"ExclusiveVsDenyWriteReader", kR, kExclusive, kR, kDenyWrite, false},
        ShareCase{"WritersSharing", kRW, kDenyNone, kRW, kDenyNone, true},
        ShareCase{"ReaderAndWriterSharing", kR, kDenyNone, kRW, kDenyNone, true},
        ShareCase{"DenyWriteReaders", kR, kDenyWrite, kR, kDenyWrite, true},
        ShareCase{"DenyWriteReaderVsReader", kR, kDenyWrite, kR, kDenyNone, true},
        ShareCase{"DenyWriteReaderVsWriter", kR, kDenyWrite, kRW, kDenyNone, false},
        ShareCase{"DenyWriteWriterVsReader", kRW, kDenyWrite, kR, kDenyNone, true},
        ShareCase{"DenyWriteWriterVsWriter", kRW, kDenyWrite, kRW, kDenyNone, false},
        ShareCase{"DenyWriteWriterVsDenyWriteReader", kRW, kDenyWrite, kR, kDenyWrite, false},
        ShareCase{"DenyWriteWriters", kRW, kDenyWrite, kRW, kDenyWrite, false}),
    [](const ::testing::TestParamInfo<ShareCase>& info) { return std::string(info.param.name); });

// CreateAlways against an exclusive owner must fail without truncating: the owner still sees 7
// bytes. FAIL() inside the try is reached only if OpenFile returns.
TEST_F(FileHandleTest, ShareConflictNamesTheFileAndLeavesItIntact) {
  std::string path = scratch_.File("busy.db");
  WriteWholeFile(path, "keep me");
  auto owner = Open("busy.db", FileAccess::ReadWrite, FileShare::Exclusive);
  try {
    OpenFile(path, FileAccess::ReadWrite, FileShare::DenyNone, FileCreation::CreateAlways);
    FAIL() << "CreateAlways went through an exclusive open";
  } catch (const OsError& e) {
    EXPECT_EQ(e.Errno(), EBUSY);
    // The message must name both the path and the share-mode conflict, not just carry the errno.
    EXPECT_NE(e.Message().find(path), std::string::npos) << e.Message();
    EXPECT_NE(e.Message().find("share mode"), std::string::npos) << e.Message();
  }
  EXPECT_EQ(owner->Size(), 7);
  EXPECT_EQ(ReadWholeFile(path), "keep me");
}

// Writers stay out while any DenyWrite reader is open. Closing one of the two is not enough. Only
// after reset destroys the second, without an explicit Close, does a writer get in.
TEST_F(FileHandleTest, ManyDenyWriteReadersKeepWritersOutUntilTheLastCloses) {
  WriteWholeFile(scratch_.File("m.db"), "x");
  auto first = Open("m.db", FileAccess::Read, FileShare::DenyWrite);
  auto second = Open("m.db", FileAccess::Read, FileShare::DenyWrite);
  EXPECT_EQ(ErrnoOf([&] { Open("m.db", FileAccess::ReadWrite); }), EBUSY);
  first->Close();
  EXPECT_EQ(ErrnoOf([&] { Open("m.db", FileAccess::ReadWrite); }), EBUSY);
  second.reset();
  EXPECT_EQ(ErrnoOf([&] { Open("m.db", FileAccess::ReadWrite); }), 0);
}

}  // namespace
}  // namespace platform
