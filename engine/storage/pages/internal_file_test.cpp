// Transacted and direct internal files and the system directory, on a real
// database file.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "engine/codec/qel_exception.h"
#include "engine/storage/pages/direct_internal_file.h"
#include "engine/storage/pages/disk_page_manager.h"
#include "engine/storage/pages/system_directory.h"
#include "engine/storage/pages/transacted_internal_file.h"
#include "testing/engine/memory_fault.h"
#include "testing/engine/storage_test_util.h"
#include "testing/platform/scratch_directory.h"

namespace qel {
namespace {

using testing_util::CaughtFrom;
using testing_util::ReadAll;
using testing_util::WriteAll;

// Builds n bytes from a seed: 7*i alone would repeat every 256 bytes, and the i/251 term shifts
// that sequence, so bytes read from a wrong page or offset are unlikely to match by chance.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + i / 251);
  return bytes;
}

// Each test starts on a fresh database file in a scratch directory, holding only the committed
// system directory. That one page is why the used-page counts below are the chain length plus one.
class InternalFileTest : public testing::Test {
 protected:
  void SetUp() override {
    // The directory is saved and committed under the system session before any test runs, so later
    // commits in session 1 start with nothing pending from it.
    manager_.CreateDatabaseFile(path_, TQELPassword{});
    TQELSystemDirectory directory(manager_);
    directory.Create();
    directory.Save();
    manager_.CommitSession(kSystemSessionID);
  }

  // The chain of a transacted file, read straight from the file.
  std::vector<int32_t> Chain(int32_t start) {
    // Follows NextPageNo through the page headers read straight from the file, not through the
    // file object, so the tests check what is stored on disk; -1 ends the chain.
    std::vector<int32_t> pages;
    for (int32_t p = start; p != -1;) {
      pages.push_back(p);
      uint8_t next[4];
      manager_.ReadPagePart(next, p, 4, PageHeaderLayout::kNextPageNo);
      p = LoadLE<int32_t>(next);
    }
    return pages;
  }

  // Pages the free map has in use, map pages aside.
  size_t UsedPages() {
    // Scans every page number and skips the free map's own pages, so only data pages such as
    // chains and the directory are counted.
    size_t used = 0;
    for (int32_t p = 0; p < manager_.GetPageCount(); ++p) {
      if (!manager_.FreeSpace().IsMapPage(p) && manager_.FreeSpace().IsPageUsed(p)) ++used;
    }
    return used;
  }

  platform::ScratchDirectory dir_;
  std::string path_ = dir_.File("internal.QEL");
  TQELDiskPageManager manager_;
  // D, the page data size: a first page holds D - 10 = 4046 stream bytes after the internal-file
  // header.
  const int32_t d_ = 4056;
};

// Checks that stream positions map to chain pages as the header's page rule says.
TEST_F(InternalFileTest, StreamPositionsMapToChainPages) {
  // Positions where (p + 10) is a multiple of D start a page at data offset 0.
  TQELInternalDBTransactedAccessFile file(manager_, kTableMetaDataPage);
  file.Create(1);
  // 12163 bytes: (12163 + 10) / 4056 rounds up to 4 pages, with the last page holding only 5
  // bytes.
  const int32_t size = 3 * d_ - 10 + 5;  // four pages
  std::vector<uint8_t> bytes(size, 0);
  // Position k*D - 10 gives (p + 10) = k*D, so markers 0xA1..0xA3 should open pages 1..3 at data
  // offset 0.
  for (int k = 1; k <= 3; ++k) bytes[k * d_ - 10] = static_cast<uint8_t>(0xA0 + k);
  file.WriteFile(1, bytes.data(), size, 0, 0);
  manager_.CommitSession(1);
  const auto chain = Chain(file.StartPageNo());
  ASSERT_EQ(chain.size(), 4u);
  for (int k = 1; k <= 3; ++k) {
    uint8_t at = 0;
    // Offset PageHeaderLayout::kSize is the first data byte, just past the page header.
    manager_.ReadPagePart(&at, chain[k], 1, PageHeaderLayout::kSize);
    EXPECT_EQ(at, 0xA0 + k) << "page " << k;
  }
}

TEST_F(InternalFileTest, TransactedFileGrowsAndShrinksKeepingItsBytes) {
  TQELInternalDBTransactedAccessFile file(manager_, kTableMetaDataPage);
  file.Create(1);
  struct Step {
    int32_t size;
    size_t pages;
  };
  // Page counts follow ceil((n + 10) / 4056): 100 gives 1, 20000 gives 5, 4046 exactly fills 1,
  // 4047 spills into 2, 9000 gives 3, 0 still needs 1 for the header, and 12345 gives 4.
  for (Step step : {Step{100, 1}, Step{20000, 5}, Step{d_ - 10, 1}, Step{d_ - 9, 2},
                    Step{9000, 3}, Step{0, 1}, Step{12345, 4}}) {
    // Each step uses its size as the seed, so a read that returned leftovers from an earlier,
    // longer write would not match.
    const auto bytes = Pattern(static_cast<size_t>(step.size), static_cast<uint8_t>(step.size));
    file.WriteFile(1, bytes.data(), step.size, 0, 0);
    manager_.CommitSession(1);
    EXPECT_EQ(Chain(file.StartPageNo()).size(), step.pages) << step.size;
    // Pages cut off the chain are freed with the commit: only the chain and
    // the system directory are in use.
    EXPECT_EQ(UsedPages(), step.pages + 1) << step.size;
    // Session 2 reads after the commit. An uncompressed transacted write stores UncompressedSize
    // equal to FileSize.
    const auto size = file.GetSize(2);
    EXPECT_EQ(size.FileSize, step.size);
    EXPECT_EQ(size.UncompressedSize, step.size);
    std::vector<uint8_t> back(static_cast<size_t>(step.size));
    file.ReadFile(2, back.data(), step.size);
    EXPECT_EQ(back, bytes) << step.size;
  }
  // The message carries the last committed size, 12345, from the final step.
  std::vector<uint8_t> too_much(20000);
  EXPECT_EQ(CaughtFrom([&] { file.ReadFile(1, too_much.data(), 20000); }).Text(),
            "Cannot Read internal file. FileSize=12345. ReadSize=20000");
  // A cleared file keeps its chain until it is written again; then the old
  // pages past the new content go back.
  file.Clear(1);
  manager_.CommitSession(1);
  const auto bytes = Pattern(5000, 9);
  file.WriteFile(1, bytes.data(), 5000, 0, 0);
  manager_.CommitSession(1);
  // 5000 bytes need ceil(5010 / 4056) = 2 pages.
  EXPECT_EQ(Chain(file.StartPageNo()).size(), 2u);
  // Two chain pages plus the directory: the other two pages of the old four-page chain were freed
  // by this commit.
  EXPECT_EQ(UsedPages(), 3u);
}

// Checks that uncommitted writes stay with their session until commit or rollback.
TEST_F(InternalFileTest, TransactedChangesAreVisibleAfterCommitOnly) {
  TQELInternalDBTransactedAccessFile file(manager_, kTableListPage);
  file.Create(1);
  const auto first = Pattern(500, 1);
  file.WriteFile(1, first.data(), 500, 0, 0);
  manager_.CommitSession(1);
  const auto second = Pattern(9000, 2);
  file.WriteFile(1, second.data(), 9000, 0, 0);
  // The 9000-byte write is still uncommitted in session 1.
  EXPECT_EQ(file.GetSize(2).FileSize, 500) << "session 2 sees the committed size";
  std::vector<uint8_t> back(500);
  file.ReadFile(2, back.data(), 500);
  EXPECT_EQ(back, first);
  // Rollback drops the 9000-byte write, so even the writing session is back to the committed 500
  // bytes.
  manager_.RollbackSession(1);
  EXPECT_EQ(file.GetSize(1).FileSize, 500);
}

// A file object that was neither created nor opened refuses every operation. A second Create on an
// open file is refused too.
TEST_F(InternalFileTest, ClearDeleteAndClosedFiles) {
  TQELInternalDBTransactedAccessFile file(manager_, kTableMetaDataPage);
  EXPECT_EQ(CaughtFrom([&] { file.GetSize(1); }).Text(),
            "Cannot perform this operation (GetSize) on closed internal file");
  EXPECT_EQ(CaughtFrom([&] { file.Clear(1); }).NativeError(), 20301);
  file.Create(1);
  EXPECT_EQ(CaughtFrom([&] { file.Create(1); }).NativeError(), 30383);
  const auto bytes = Pattern(10000, 3);
  file.WriteFile(1, bytes.data(), 10000, 0, 0);
  manager_.CommitSession(1);
  // The chain is captured before Delete, which sets StartPageNo to -1 and leaves nothing to
  // follow.
  const auto chain = Chain(file.StartPageNo());
  file.Clear(1);
  // The writing session sees the cleared size before any commit.
  EXPECT_EQ(file.GetSize(1).FileSize, 0);
  file.Delete(1);
  EXPECT_EQ(file.StartPageNo(), -1);
  manager_.CommitSession(1);
  // Every page of the former three-page chain is free once the delete is committed.
  for (int32_t p : chain) EXPECT_FALSE(manager_.FreeSpace().IsPageUsed(p)) << p;
}

// Checks that the system directory maps file ids to start pages and survives a reload.
TEST_F(InternalFileTest, SystemDirectoryLivesOnPageTwo) {
  TQELSystemDirectory directory(manager_);
  directory.Load();
  // SetUp created and saved an empty directory.
  EXPECT_TRUE(directory.Entries().empty());
  directory.Add(kSessionsFile, 17);
  directory.Add(kTableListFile, 23);
  directory.Save();
  manager_.CommitSession(kSystemSessionID);
  TQELSystemDirectory again(manager_);
  again.Load();
  // A second object loads the committed entries. An id never added, such as 9, gives -1.
  EXPECT_EQ(again.Find(kTableListFile), 23);
  EXPECT_EQ(again.Find(kSessionsFile), 17);
  EXPECT_EQ(again.Find(9), -1);
  // A second directory cannot be created: page 2 is taken.
  TQELSystemDirectory another(manager_);
  const auto e = CaughtFrom([&] { another.Create(); });
  EXPECT_EQ(e.NativeError(), 30392);
  manager_.RollbackSession(kSystemSessionID);
}

// Two extra managers on the same file act as separate handles, so direct writes and locks can be
// seen from the other side.
class DirectFileTest : public InternalFileTest {
 protected:
  void OpenSecond() {
    TQELPassword password;
    bool multi_user = true, needs_repair = false, read_only = false;
    // The fixture's own manager is closed first; both handles then open the file with the same
    // settings.
    manager_.CloseDatabaseFile();
    first_.OpenDatabaseFile(path_, password, multi_user, false, needs_repair, read_only);
    second_.OpenDatabaseFile(path_, password, multi_user, false, needs_repair, read_only);
  }

  TQELDiskPageManager first_;
  TQELDiskPageManager second_;
};

TEST_F(DirectFileTest, WritesAreVisibleToAnotherHandleAtOnce) {
  int32_t start = -1;
  {
    // The file object lives in its own scope, so it is gone before OpenSecond closes manager_.
    // 10000 bytes need ceil(10010 / 4056) = 3 pages.
    TQELInternalDBDirectAccessFile file(manager_, kActiveSessionListPage);
    file.Create(10000);
    EXPECT_EQ(file.Pages().size(), 3u);
    start = file.StartPageNo();
    // Committed under the system session, so the pages are on disk when the other handles open the
    // file.
    manager_.CommitSession(kSystemSessionID);
  }
  OpenSecond();
  TQELInternalDBDirectAccessFile a(first_, kActiveSessionListPage);
  TQELInternalDBDirectAccessFile b(second_, kActiveSessionListPage);
  a.Open(start);
  b.Open(start);
  EXPECT_EQ(a.GetSize(), 10000);
  const auto bytes = Pattern(6000, 9);
  // Positions 3000 to 8999 run from page 0 offset 3010 to page 2 offset 897, crossing the starts
  // of pages 1 and 2.
  a.DirectWriteBuffer(bytes.data(), 6000, 3000);  // spans a page boundary
  std::vector<uint8_t> back(6000);
  // Handle b reads a's bytes with no commit in between.
  b.DirectReadBuffer(back.data(), 6000, 3000);
  EXPECT_EQ(back, bytes);
  // 9995 + 10 = 10005 runs past the 10000 stored bytes.
  EXPECT_EQ(CaughtFrom([&] { a.DirectWriteBuffer(bytes.data(), 10, 9995); }).Text(),
            "Cannot write after end of file. FileSize=10000. Position=9995, Count=10");
  EXPECT_EQ(CaughtFrom([&] { a.DirectReadBuffer(back.data(), 1, 10001); }).NativeError(), 20159);

  // Byte locks on stream positions, between the two handles.
  ASSERT_TRUE(a.LockByte(4100));
  EXPECT_TRUE(b.IsByteLocked(4100));
  EXPECT_FALSE(b.LockByte(4100));
  EXPECT_TRUE(b.IsRegionLocked(4000, 200));
  EXPECT_FALSE(b.IsRegionLocked(4101, 500));
  EXPECT_FALSE(b.IsRegionLocked(4000, 0));
  EXPECT_TRUE(a.UnlockByte(4100));
  EXPECT_TRUE(b.LockByte(4100));
  // a's file lock is granted even though b holds the lock on byte 4100; b's file lock is then
  // refused.
  ASSERT_TRUE(a.LockFile());
  EXPECT_FALSE(b.LockFile());
  // Opening skips the locked first byte of the first page.
  TQELInternalDBDirectAccessFile c(second_, kActiveSessionListPage);
  c.Open(start);
  // c opens while a holds the file lock and reports the stored 10000 for this three-page file.
  EXPECT_EQ(c.FileSize(), 10000);
  a.UnlockFile();
}

// Checks that a file created with one page offers all of that page's data bytes.
TEST_F(DirectFileTest, OnePageFileOffersItsWholePage) {
  int32_t start = -1;
  {
    TQELInternalDBDirectAccessFile file(manager_, kTableLocksPage);
    file.Create(16);
    start = file.StartPageNo();
    manager_.CommitSession(kSystemSessionID);
  }
  OpenSecond();
  TQELInternalDBDirectAccessFile file(first_, kTableLocksPage);
  file.Open(start);
  EXPECT_EQ(file.GetSize(), 16) << "the stored size is unchanged";
  // One page of 4056 data bytes gives 4046 usable bytes after the header, well past the 16 that
  // were asked for.
  EXPECT_EQ(file.FileSize(), d_ - 10);
  const auto bytes = Pattern(100, 4);
  // Writes positions 3946..4045, ending on the page's last byte and far beyond the stored size of
  // 16.
  file.DirectWriteBuffer(bytes.data(), 100, d_ - 110);
  std::vector<uint8_t> back(100);
  file.DirectReadBuffer(back.data(), 100, d_ - 110);
  EXPECT_EQ(back, bytes);
  // The file was created with kTableLocksPage. The numbers in the message are the page types found
  // and expected.
  TQELInternalDBDirectAccessFile wrong(first_, kActiveSessionListPage);
  EXPECT_EQ(CaughtFrom([&] { wrong.Open(start); }).Text(),
            "Invalid PageType found: 7 but expecting: 5");
  // An object that was never opened refuses byte locks.
  TQELInternalDBDirectAccessFile closed(first_, kTableLocksPage);
  EXPECT_EQ(CaughtFrom([&] { closed.LockByte(0); }).Text(),
            "Cannot perform this operation (LockByte) on closed internal file");
}

}  // namespace
}  // namespace qel

namespace qel {
namespace {

// Checks that compressed content round-trips for algorithms 1 to 3.
TEST_F(InternalFileTest, CompressedContentRoundTripsForEveryAlgorithm) {
  // Text that compresses well, so the file takes fewer pages than its size.
  std::string text;
  // Only 97 distinct patient numbers repeat over about 30000 bytes, so the text compresses well.
  for (int i = 0; text.size() < 30000; ++i) {
    text += "Patient " + std::to_string(i % 97) + " measured BP 132/84, target 130/80. ";
  }
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t size = static_cast<int32_t>(text.size());
  for (uint8_t algorithm : {1, 2, 3}) {
    TQELInternalDBTransactedAccessFile file(manager_, kTableMetaDataPage);
    file.Create(1);
    file.WriteFile(1, bytes, size, 1, algorithm);
    manager_.CommitSession(1);
    const auto info = file.GetSize(2);
    EXPECT_EQ(info.CompressionAlgorithm, algorithm);
    EXPECT_EQ(info.UncompressedSize, size);
    // The stored stream is under a third of the original length.
    EXPECT_LT(info.FileSize, size / 3) << int(algorithm);
    // The chain is sized by the stored, compressed FileSize, not by UncompressedSize.
    EXPECT_EQ(Chain(file.StartPageNo()).size(),
              static_cast<size_t>(InternalFilePageCount(info.FileSize, d_)));
    std::string back(static_cast<size_t>(size), '\0');
    file.ReadFile(2, reinterpret_cast<uint8_t*>(back.data()), size);
    EXPECT_EQ(back, text) << int(algorithm);
    std::string prefix(100, '\0');
    // A read shorter than the content returns its first bytes.
    file.ReadFile(2, reinterpret_cast<uint8_t*>(prefix.data()), 100);
    EXPECT_EQ(prefix, text.substr(0, 100));
  }
}

// Decompressed contents are remembered by their stored bytes (opening a
// table reads its metadata every time): a content changed by another
// session, before and after its commit, or by another file object on the
// same pages, must read as it now is, never as it was remembered.
TEST_F(InternalFileTest, RememberedContentNeverHidesAChange) {
  // Both contents differ only in their letter and have equal lengths, so size alone cannot tell
  // them apart.
  auto text = [](char letter) {
    std::string t;
    for (int i = 0; t.size() < 6000; ++i) t += letter + std::to_string(i % 31) + " target 130. ";
    return t;
  };
  const std::string first = text('A');
  const std::string second = text('B');
  ASSERT_EQ(first.size(), second.size());
  const int32_t size = static_cast<int32_t>(first.size());
  auto read = [&](TQELInternalDBTransactedAccessFile& file, int32_t session) {
    std::string back(static_cast<size_t>(size), '\0');
    file.ReadFile(session, reinterpret_cast<uint8_t*>(back.data()), size);
    return back;
  };
  for (uint8_t algorithm : {1, 2, 3}) {
    SCOPED_TRACE(int(algorithm));
    TQELInternalDBTransactedAccessFile writer(manager_, kTableMetaDataPage);
    writer.Create(1);
    writer.WriteFile(1, reinterpret_cast<const uint8_t*>(first.data()), size, 1, algorithm);
    manager_.CommitSession(1);
    TQELInternalDBTransactedAccessFile reader(manager_, kTableMetaDataPage);
    // A second object on the same start page, so a change made through the writer must show
    // through the reader.
    reader.Open(writer.StartPageNo());
    ASSERT_EQ(read(reader, 2), first);
    // The repeated read is the one that could be served from remembered content.
    ASSERT_EQ(read(reader, 2), first);
    // Uncommitted: the writer's session sees its change, the other does not.
    writer.WriteFile(1, reinterpret_cast<const uint8_t*>(second.data()), size, 1, algorithm);
    EXPECT_EQ(read(writer, 1), second);
    EXPECT_EQ(read(reader, 2), first);
    manager_.CommitSession(1);
    EXPECT_EQ(read(reader, 2), second);
    // Back to the first content: the remembered one is right again.
    writer.WriteFile(1, reinterpret_cast<const uint8_t*>(first.data()), size, 1, algorithm);
    // The rollback drops the uncommitted return to the first text; both sessions still see the
    // second.
    manager_.RollbackSession(1);
    EXPECT_EQ(read(reader, 2), second);
    EXPECT_EQ(read(writer, 1), second);
    writer.WriteFile(1, reinterpret_cast<const uint8_t*>(first.data()), size, 1, algorithm);
    manager_.CommitSession(1);
    EXPECT_EQ(read(reader, 2), first);
    // A prefix of a remembered content.
    std::string prefix(50, '\0');
    reader.ReadFile(2, reinterpret_cast<uint8_t*>(prefix.data()), 50);
    EXPECT_EQ(prefix, first.substr(0, 50));
  }
}

// Checks that damaged compressed content raises an error instead of returning bytes.
TEST_F(InternalFileTest, DamagedCompressedContentIsReportedNotReturned) {
  std::string text(20000, 'a');
  TQELInternalDBTransactedAccessFile file(manager_, kTableMetaDataPage);
  file.Create(1);
  // 20000 identical bytes stored with algorithm 1.
  file.WriteFile(1, reinterpret_cast<const uint8_t*>(text.data()), 20000, 1, 1);
  manager_.CommitSession(1);
  // Damage the stored stream right after the internal-file header.
  TQELPage* page = manager_.GetPage(1, file.StartPageNo(), true, kTableMetaDataPage);
  // Flips the fourth byte of the stored compressed stream, just past the 10-byte internal-file
  // header.
  page->Data()[TQELInternalFileHeader::kSize + 3] ^= 0x5A;
  // Marked dirty so the commit writes the damaged image back.
  page->Dirty = true;
  manager_.ReleasePage(page);
  manager_.CommitSession(1);
  std::vector<uint8_t> back(20000);
  EXPECT_EQ(CaughtFrom([&] { file.ReadFile(1, back.data(), 20000); }).Text(),
            "Table file decompression error. Possible table corruption");
  // A write with algorithm number 9, outside the 1 to 3 used above, fails with the compression
  // message.
  EXPECT_EQ(CaughtFrom([&] { file.WriteFile(1, back.data(), 10, 1, 9); }).Text(),
            "Table file compression error");
  manager_.RollbackSession(1);
}

}  // namespace
}  // namespace qel

namespace qel {
namespace {

// Checks that running out of memory is reported as a memory error, not as corruption.
TEST_F(InternalFileTest, MemoryShortageIsReportedAsSuchNotAsCorruption) {
  std::string text;
  for (int i = 0; text.size() < 200000; ++i) {
    text += "Patient " + std::to_string(i % 89) + " seen, HbA1c " + std::to_string(i % 13) + ". ";
  }
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t size = static_cast<int32_t>(text.size());
  // Pages and the stored streams are far smaller than this; the content's
  // own buffers are not.
  const auto refuse = testing_util::ScopedMemoryFault::AtLeast(128 << 10);
  for (uint8_t algorithm : {1, 2, 3}) {
    TQELInternalDBTransactedAccessFile file(manager_, kTableMetaDataPage);
    file.Create(1);
    {
      testing_util::ScopedMemoryFault fault(refuse);
      const EQELException e = CaughtFrom([&] { file.WriteFile(1, bytes, size, 1, algorithm); });
      // 30015 comes back whatever the algorithm.
      EXPECT_EQ(e.NativeError(), 30015) << int(algorithm) << ": " << e.Message();
      // Confirms that the refusal really happened, so the error came from it.
      EXPECT_GT(fault.Refused(), 0);
    }
    // Once the fault's scope ends, the same write succeeds: the failed attempt left the file
    // usable.
    file.WriteFile(1, bytes, size, 1, algorithm);
    manager_.CommitSession(1);
    // The stored stream stays under the threshold, so the read below fails only on the
    // decompression buffers.
    ASSERT_LT(file.GetSize(1).FileSize, 128 << 10);
    std::string back(static_cast<size_t>(size), '\0');
    {
      testing_util::ScopedMemoryFault fault(refuse);
      const EQELException e = CaughtFrom(
          [&] { file.ReadFile(1, reinterpret_cast<uint8_t*>(back.data()), size); });
      // Either memory code is accepted, but the text must not say corruption, unlike the
      // damaged-stream message.
      EXPECT_TRUE(e.NativeError() == 30015 || e.NativeError() == 30014)
          << int(algorithm) << ": " << e.Message();
      EXPECT_EQ(e.Text().find("corruption"), std::string::npos) << e.Message();
      EXPECT_GT(fault.Refused(), 0);
    }
    // Nothing was harmed: with memory back the content reads as written.
    file.ReadFile(1, reinterpret_cast<uint8_t*>(back.data()), size);
    EXPECT_EQ(back, text) << int(algorithm);
  }
}

// Checks that a chain cut after its first page is reported on read.
TEST_F(InternalFileTest, ChainCutShortIsReportedOnRead) {
  TQELInternalDBTransactedAccessFile file(manager_, kTableMetaDataPage);
  file.Create(1);
  const auto bytes = Pattern(10000, 5);
  file.WriteFile(1, bytes.data(), 10000, 0, 0);
  manager_.CommitSession(1);
  TQELPage* first = manager_.GetPage(1, file.StartPageNo(), true, kTableMetaDataPage);
  // The 10000-byte file has three pages; the first now claims to be the last.
  first->SetNextPageNo(-1);
  first->Dirty = true;
  manager_.ReleasePage(first);
  manager_.CommitSession(1);
  std::vector<uint8_t> back(10000);
  // Only the first page's 4046 bytes are read, leaving 10000 - 4046 = 5954 bytes the read could
  // not find.
  EXPECT_EQ(testing_util::CaughtFrom([&] { file.ReadFile(1, back.data(), 10000); }).Text(),
            "Cannot Read 5954 bytes from internal file. FileSize=10000. ReadSize=4046, "
            "Count=10000");
}

}  // namespace
}  // namespace qel
