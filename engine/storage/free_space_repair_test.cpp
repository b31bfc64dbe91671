// Where a database file may end and what survives a grow, a shrink or a
// commit cut short: the file never ends between a map page and the pages it
// maps, a header never claims pages the file lacks, a journal only ever
// rolls back into its own file, and pages of allocations that were never
// committed come back.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "engine/codec/byte_io.h"
#include "engine/codec/qel_exception.h"
#include "engine/storage/commit_journal.h"
#include "engine/storage/disk_page_manager.h"
#include "engine/storage/page_header.h"
#include "engine/storage/pinned_page.h"
#include "engine/storage/system_directory.h"
#include "platform/os/file_system.h"
#include "platform/os/os_error.h"
#include "platform/os/scoped_file_opener.h"
#include "testing/engine/storage_test_util.h"
#include "testing/platform/scratch_directory.h"

namespace qel {
namespace {

using testing_util::ReadAll;
using testing_util::WriteAll;
using MapReport = TQELDatabaseFreeSpaceManager::MapReport;

constexpr int32_t kSession = 1;

void Create(const std::string& path, uint16_t pages_per_extent, uint16_t page_size) {
  TQELDiskPageManager manager;
  manager.CreateDatabaseFile(path, TQELPassword{}, pages_per_extent, page_size);
  TQELSystemDirectory directory(manager);
  directory.Create();
  directory.Save();
  manager.CommitSession(kSystemSessionID);
}

void Open(TQELDiskPageManager& manager, const std::string& path, bool exclusive = false,
          bool* read_only_out = nullptr) {
  TQELPassword password;
  bool multi_user = true, needs_repair = false, read_only = false;
  manager.OpenDatabaseFile(path, password, multi_user, exclusive, needs_repair, read_only);
  EXPECT_FALSE(needs_repair);
  if (read_only_out != nullptr) *read_only_out = read_only;
}

// Pages added in one commit, each holding its own number.
std::vector<int32_t> AddPages(TQELDiskPageManager& manager, int count) {
  std::vector<int32_t> added;
  for (int i = 0; i < count; ++i) {
    TQELPinnedPage page(manager, manager.AddPage(kSession, kTableRecordPage));
    StoreLE<int32_t>(page->Data(), page->PageNo);
    added.push_back(page->PageNo);
  }
  manager.CommitSession(kSession);
  return added;
}

void RemovePages(TQELDiskPageManager& manager, const std::vector<int32_t>& pages) {
  for (int32_t p : pages) manager.RemovePage(kSession, p);
  manager.CommitSession(kSession);
}

// Every defect the map check knows of, as text (empty when sound).
std::string Defects(const MapReport& r) {
  std::string text;
  auto list = [&](const char* what, const auto& items) {
    if (items.empty()) return;
    text += std::string(what) + ":";
    for (size_t i = 0; i < items.size() && i < 8; ++i) text += " " + std::to_string(items[i]);
    text += items.size() > 8 ? " ...; " : "; ";
  };
  if (!r.LengthMatches) {
    text += "file has " + std::to_string(r.FilePages) + " pages, header " +
            std::to_string(r.TotalPageCount) + "; ";
  }
  if (r.EndsInMapPage) text += "the file ends in a map page; ";
  list("leaked", r.Leaked);
  list("damaged", r.Damaged);
  list("map pages free", r.MapPagesFree);
  list("used past end", r.UsedPastEnd);
  list("wrong extents", r.WrongExtents);
  return text;
}

// The map agrees with the pages in use: the used bits are exactly the map
// pages, the system directory and `owned`.
void ExpectMapMatches(TQELDiskPageManager& manager, const std::set<int32_t>& owned) {
  EXPECT_EQ(Defects(manager.FreeSpace().Check()), "");
  const int32_t total = manager.GetPageCount();
  for (int32_t p = 0; p < total; ++p) {
    // Map pages are checked by Check() (the used-page query calls every
    // page free whose PFS page lies past LastUsedPageNo, map pages too).
    if (manager.FreeSpace().IsMapPage(p)) continue;
    ASSERT_EQ(manager.FreeSpace().IsPageUsed(p), p == 2 || owned.count(p) > 0) << "page " << p;
  }
  for (int32_t p : owned) ASSERT_LT(p, total);
}

// A file can still allocate and free after whatever happened to it.
void ExpectCanAllocateAndFree(TQELDiskPageManager& manager) {
  const std::vector<int32_t> added = AddPages(manager, 3);
  for (int32_t p : added) EXPECT_FALSE(manager.FreeSpace().IsMapPage(p));
  RemovePages(manager, added);
}

class FreeSpaceRepairTest : public testing::Test {
 protected:
  platform::ScratchDirectory dir_;
  std::string path_ = dir_.File("Ptdata.QEL");
};

// Grow, free the tail, free the middle and reopen, at random, with page
// counts that cross the second PFS and EAM pages. PageSize 1024 puts PFS
// page 1 at 7872; the EAM page follows it (even E) or sits elsewhere (odd E).
class RandomRunTest : public FreeSpaceRepairTest, public testing::WithParamInterface<int> {};

TEST_P(RandomRunTest, MapAgreesWithThePagesInUseAndTheFileCanAlwaysGrow) {
  const uint16_t extent = static_cast<uint16_t>(GetParam());
  Create(path_, extent, 1024);
  std::mt19937 random(4711 + extent);
  std::set<int32_t> owned;
  auto manager = std::make_unique<TQELDiskPageManager>();
  Open(*manager, path_);
  const int32_t eam1 = static_cast<int32_t>(manager->FreeSpace().EAMPageNo(1));
  const int32_t pfs1 = static_cast<int32_t>(manager->FreeSpace().PFSPageNo(1));
  int crossings = 0;
  for (int step = 0; step < 60; ++step) {
    const int32_t before = manager->GetPageCount();
    switch (random() % 5) {
      case 0:
      case 4: {  // grow, often past the second map pages
        const int count = static_cast<int>(500 + random() % 4000);
        for (int32_t p : AddPages(*manager, count)) owned.insert(p);
        break;
      }
      case 1: {  // free a tail: everything above a random point
        if (owned.empty()) break;
        const int32_t top = *owned.rbegin();
        const int32_t cut = top - static_cast<int32_t>(random() % (top / 3 + 1));
        std::vector<int32_t> tail(owned.lower_bound(cut), owned.end());
        RemovePages(*manager, tail);
        for (int32_t p : tail) owned.erase(p);
        break;
      }
      case 2: {  // free some pages anywhere
        std::vector<int32_t> some;
        for (int32_t p : owned) {
          if (random() % 3 == 0) some.push_back(p);
        }
        RemovePages(*manager, some);
        for (int32_t p : some) owned.erase(p);
        break;
      }
      default:  // reopen
        manager = std::make_unique<TQELDiskPageManager>();
        Open(*manager, path_);
        break;
    }
    const int32_t after = manager->GetPageCount();
    for (int32_t b : {pfs1 + 2, eam1 + 2}) {
      if ((before > b) != (after > b)) ++crossings;
    }
    ExpectMapMatches(*manager, owned);
    ASSERT_FALSE(HasFailure()) << "extent " << extent << ", step " << step;
  }
  EXPECT_GE(crossings, 2) << "the run never grew or shrank across the map pages";
  ExpectCanAllocateAndFree(*manager);
  manager->TruncateTrailingFreePages();
  ExpectMapMatches(*manager, owned);
}

INSTANTIATE_TEST_SUITE_P(PagesPerExtent, RandomRunTest, testing::Values(1, 2, 3));

// Freeing the tail down to just below a map page (or between a PFS page and
// the EAM page after it) must leave a file that grows again past it.
struct CutCase {
  uint16_t extent;
  int32_t keep_below_offset;  // last kept page relative to the second EAM page
};

class CutAtMapPageTest : public FreeSpaceRepairTest,
                         public testing::WithParamInterface<CutCase> {};

TEST_P(CutAtMapPageTest, FileGrowsAgainPastTheCut) {
  const CutCase c = GetParam();
  Create(path_, c.extent, 1024);
  TQELDiskPageManager manager;
  Open(manager, path_);
  const int32_t eam1 = static_cast<int32_t>(manager.FreeSpace().EAMPageNo(1));
  std::set<int32_t> owned;
  while (manager.GetPageCount() <= eam1 + 2) {
    for (int32_t p : AddPages(manager, 500)) owned.insert(p);
  }
  std::vector<int32_t> tail(owned.lower_bound(eam1 + c.keep_below_offset), owned.end());
  RemovePages(manager, tail);
  for (int32_t p : tail) owned.erase(p);
  manager.TruncateTrailingFreePages();
  EXPECT_FALSE(manager.FreeSpace().IsMapPage(manager.GetPageCount() - 1))
      << "the file ends in a map page";
  ExpectMapMatches(manager, owned);
  for (int32_t p : AddPages(manager, 3000)) owned.insert(p);
  ExpectMapMatches(manager, owned);
  TQELDiskPageManager reopened;
  Open(reopened, path_);
  ExpectCanAllocateAndFree(reopened);
}

INSTANTIATE_TEST_SUITE_P(Cuts, CutAtMapPageTest,
                         testing::Values(CutCase{1, -3}, CutCase{1, 0}, CutCase{1, 1},
                                         CutCase{2, -1}, CutCase{2, 0}, CutCase{2, 1},
                                         CutCase{3, -5}, CutCase{3, 0}, CutCase{3, 1}));

// Bytes of a database file with every page's ModificationCount blanked: a
// rollback gives restored pages a newer counter on purpose.
std::vector<uint8_t> WithoutCounters(std::vector<uint8_t> bytes, int32_t page_size) {
  for (size_t at = 380; at + page_size <= bytes.size(); at += static_cast<size_t>(page_size)) {
    std::memset(&bytes[at + PageHeaderLayout::kModificationCount], 0, 4);
  }
  return bytes;
}

// A commit that frees the file's tail across the second map pages, failing
// at its k-th write for every k: afterwards the file is what it was before,
// map pages included, and allocation and freeing work.
TEST_F(FreeSpaceRepairTest, FailedCommitThatFreesTheTailRestoresTheFile) {
  Create(path_, 2, 1024);
  std::vector<int32_t> pages;
  {
    TQELDiskPageManager manager;
    Open(manager, path_);
    while (manager.GetPageCount() < 8669) {
      const auto more = AddPages(manager, 500);
      pages.insert(pages.end(), more.begin(), more.end());
    }
    std::vector<int32_t> beyond;
    for (int32_t p : pages) {
      if (p >= 7874) beyond.push_back(p);
    }
    RemovePages(manager, beyond);
  }
  const std::vector<uint8_t> before = ReadAll(path_);
  bool committed = false;
  for (int k = 1; !committed && k < 200; k += 7) {
    {
      testing_util::FaultyOpener opener(path_);
      TQELDiskPageManager manager;
      Open(manager, path_);
      for (int32_t p : pages) {
        if (p >= 7000 && p < 7872) manager.RemovePage(kSession, p);
      }
      {
        TQELPinnedPage page(manager, manager.GetPage(kSession, 100, true, kTableRecordPage));
        page->Data()[0] ^= 1;
        page->Dirty = true;
      }
      platform::FaultyFileHandle* faulty = opener.Last();
      faulty->FailCall(platform::FileOperation::Write,
                       faulty->Calls(platform::FileOperation::Write) + k, EIO);
      try {
        manager.CommitSession(kSession);
        committed = true;
      } catch (const EQELException&) {
      }
    }
    if (committed) break;
    const std::vector<uint8_t> now = ReadAll(path_);
    ASSERT_EQ(now.size(), before.size()) << "k = " << k;
    ASSERT_TRUE(WithoutCounters(now, 1024) == WithoutCounters(before, 1024)) << "k = " << k;
    // The restored page 100 carries a counter past both its old value and
    // the one the failed commit wrote.
    const int32_t old_count = LoadLE<int32_t>(&before[380 + 100 * 1024 + 4]);
    EXPECT_EQ(LoadLE<int32_t>(&now[380 + 100 * 1024 + 4]), old_count + 2) << "k = " << k;
    TQELDiskPageManager check;
    Open(check, path_);
    EXPECT_EQ(Defects(check.FreeSpace().Check()), "") << "k = " << k;
    ASSERT_FALSE(HasFailure());
  }
  ASSERT_TRUE(committed);
  TQELDiskPageManager after;
  Open(after, path_);
  EXPECT_LT(after.GetPageCount(), 7872) << "the commit freed the tail: the file shrank";
  EXPECT_EQ(Defects(after.FreeSpace().Check()), "");
  ExpectCanAllocateAndFree(after);
}

// A leftover journal is rolled back only into the file it was written for.
struct JournalCase {
  const char* name;
  bool rolled_back;
};

class LeftoverJournalTest : public FreeSpaceRepairTest,
                            public testing::WithParamInterface<JournalCase> {};

TEST_P(LeftoverJournalTest, RollsBackOnlyIntoItsOwnFile) {
  const std::string name = GetParam().name;
  const std::string journal = TQELCommitJournal::PathFor(path_);
  Create(path_, 8, 4096);
  std::vector<int32_t> pages;
  {
    TQELDiskPageManager manager;
    Open(manager, path_);
    pages = AddPages(manager, 5);
  }
  const std::vector<uint8_t> committed = ReadAll(path_);
  // A commit whose writes and undo both fail leaves a hot journal.
  {
    testing_util::FaultyOpener opener(path_);
    TQELDiskPageManager manager;
    Open(manager, path_);
    for (int32_t p : pages) {
      TQELPinnedPage page(manager, manager.GetPage(kSession, p, true, kTableRecordPage));
      StoreLE<int32_t>(page->Data(), -1);
      page->Dirty = true;
    }
    platform::FaultyFileHandle* faulty = opener.Last();
    faulty->FailCallsFrom(platform::FileOperation::Write,
                          faulty->Calls(platform::FileOperation::Write) + 3, EIO);
    EXPECT_THROW(manager.CommitSession(kSession), EQELException);
  }
  ASSERT_TRUE(platform::FileExists(journal));
  std::vector<uint8_t> expected = committed;
  if (name == "new database") {
    const std::vector<uint8_t> saved = ReadAll(journal);
    TQELDiskPageManager fresh;
    fresh.CreateDatabaseFile(path_, TQELPassword{});
    EXPECT_FALSE(platform::FileExists(journal)) << "creating a file removes a leftover journal";
    fresh.CloseDatabaseFile();
    WriteAll(journal, saved);  // as if it came back: it must still be ignored
    expected = ReadAll(path_);
  } else if (name == "another database") {
    const std::string other = dir_.File("other.QEL");
    Create(other, 8, 4096);
    expected = ReadAll(other);
    WriteAll(path_, expected);
  }
  {
    TQELDiskPageManager manager;
    Open(manager, path_);
  }
  EXPECT_FALSE(platform::FileExists(journal));
  const std::vector<uint8_t> now = ReadAll(path_);
  if (GetParam().rolled_back) {
    EXPECT_TRUE(WithoutCounters(now, 4096) == WithoutCounters(committed, 4096));
  } else {
    EXPECT_TRUE(now == expected) << "a stale journal changed the file";
  }
}

INSTANTIATE_TEST_SUITE_P(Files, LeftoverJournalTest,
                         testing::Values(JournalCase{"same file", true},
                                         JournalCase{"new database", false},
                                         JournalCase{"another database", false}),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           std::replace(n.begin(), n.end(), ' ', '_');
                           return n;
                         });

// A journal whose saved ChangeCount is older than the file's by more than
// the one commit it describes belongs to an earlier state of the file (an
// older copy was put back, then committed to): it is stale.
TEST_F(FreeSpaceRepairTest, JournalOfAnOlderStateIsStale) {
  const std::string journal = TQELCommitJournal::PathFor(path_);
  Create(path_, 8, 4096);
  std::vector<int32_t> pages;
  {
    TQELDiskPageManager manager;
    Open(manager, path_);
    pages = AddPages(manager, 3);
  }
  {
    testing_util::FaultyOpener opener(path_);
    TQELDiskPageManager manager;
    Open(manager, path_);
    TQELPinnedPage page(manager, manager.GetPage(kSession, pages[0], true, kTableRecordPage));
    StoreLE<int32_t>(page->Data(), -1);
    page->Dirty = true;
    page.Release();
    platform::FaultyFileHandle* faulty = opener.Last();
    faulty->FailCallsFrom(platform::FileOperation::Write,
                          faulty->Calls(platform::FileOperation::Write) + 3, EIO);
    EXPECT_THROW(manager.CommitSession(kSession), EQELException);
  }
  const std::vector<uint8_t> saved = ReadAll(journal);
  {
    TQELDiskPageManager manager;
    Open(manager, path_);  // rolls it back
    AddPages(manager, 2);
    AddPages(manager, 2);
  }
  WriteAll(journal, saved);
  const std::vector<uint8_t> newer = ReadAll(path_);
  {
    TQELDiskPageManager manager;
    Open(manager, path_);
  }
  EXPECT_FALSE(platform::FileExists(journal));
  EXPECT_TRUE(ReadAll(path_) == newer) << "two newer commits were overwritten";
}

// A directory where no file can be created means no commit can write its
// journal: the database opens read-only. Run as an unprivileged user in a
// child process, since permissions do not bind the superuser.
TEST_F(FreeSpaceRepairTest, DirectoryWithoutRoomForAJournalOpensReadOnly) {
  const std::string sub = dir_.File("locked");
  ASSERT_EQ(mkdir(sub.c_str(), 0777), 0);
  const std::string path = sub + "/x.QEL";
  Create(path, 8, 4096);
  ASSERT_EQ(chmod(path.c_str(), 0666), 0);
  ASSERT_EQ(chmod(sub.c_str(), 0555), 0);
  ASSERT_EQ(chmod(dir_.Path().c_str(), 0755), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    int status = 3;
    try {
      TQELDiskPageManager manager;
      bool read_only = false;
      Open(manager, path, false, &read_only);
      status = read_only ? 0 : 1;
    } catch (...) {
      status = 4;
    }
    _exit(status);
  }
  int status = 0;
  waitpid(child, &status, 0);
  chmod(sub.c_str(), 0755);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: opened read/write; 2: could not drop privileges";
  // Where a journal can be created, the same file opens read/write.
  TQELDiskPageManager manager;
  bool read_only = true;
  Open(manager, path, false, &read_only);
  EXPECT_FALSE(read_only);
}

// A manager closed and opened on another file starts afresh: nothing of the
// first file's cache or sessions reaches the second.
TEST_F(FreeSpaceRepairTest, ReopeningOnAnotherFileForgetsTheFirst) {
  const std::string other = dir_.File("other.QEL");
  Create(path_, 8, 4096);
  Create(other, 8, 4096);
  {
    TQELDiskPageManager manager;
    Open(manager, other);
    TQELPinnedPage page(manager, manager.GetPage(kSession, 2, true, kAnyPageType));
    page->Data()[100] = 0xBB;
    page->Dirty = true;
    page.Release();
    manager.CommitSession(kSession);
  }
  TQELDiskPageManager manager;
  Open(manager, path_);
  {
    TQELPinnedPage page(manager, manager.GetPage(5, 2, true, kAnyPageType));
    page->Data()[101] = 0xCC;  // an uncommitted change of the first file
    page->Dirty = true;
  }
  manager.CloseDatabaseFile();
  Open(manager, other);
  {
    TQELPinnedPage page(manager, manager.GetPage(kSession, 2, true, kAnyPageType));
    EXPECT_EQ(page->Data()[100], 0xBB) << "read from the cache of the first file";
  }
  manager.CommitSession(5);
  manager.CloseDatabaseFile();
  TQELDiskPageManager reader;
  Open(reader, other);
  TQELPinnedPage page(reader, reader.GetPage(kSession, 2, true, kAnyPageType));
  EXPECT_EQ(page->Data()[101], 0) << "the first file's change was committed into the second";
}

// A re-read of a changed page that fails leaves nothing half-read behind.
TEST_F(FreeSpaceRepairTest, FailedRereadDropsThePageFromTheCache) {
  Create(path_, 8, 4096);
  int32_t page_no;
  {
    TQELDiskPageManager manager;
    Open(manager, path_);
    page_no = AddPages(manager, 1)[0];
  }
  testing_util::FaultyOpener opener(path_);
  TQELDiskPageManager reader;
  Open(reader, path_);
  platform::FaultyFileHandle* faulty = opener.Last();
  { TQELPinnedPage page(reader, reader.GetPage(kSession, page_no, true, kTableRecordPage)); }
  {
    TQELDiskPageManager writer;
    Open(writer, path_);
    TQELPinnedPage page(writer, writer.GetPage(kSession, page_no, true, kTableRecordPage));
    std::memset(page->Data(), 0x77, 64);
    page->Dirty = true;
    page.Release();
    writer.CommitSession(kSession);
  }
  // The counter read succeeds, the page read comes back short.
  faulty->ShortCall(platform::FileOperation::Read,
                    faulty->Calls(platform::FileOperation::Read) + 2, 100);
  EXPECT_THROW(reader.GetPage(kSession, page_no, true, kTableRecordPage), EQELException);
  EXPECT_FALSE(reader.IsInSharedCache(page_no));
  TQELPinnedPage page(reader, reader.GetPage(kSession, page_no, true, kTableRecordPage));
  EXPECT_EQ(page->Data()[63], 0x77);
}

// A rollback gives back the pages it allocated; when they were the file's
// tail the file shrinks, header first: a shrink whose truncation fails
// leaves only a file longer than its header, which the next allocation
// trims.
TEST_F(FreeSpaceRepairTest, RollbackShrinkCutShortLeavesAConsistentFile) {
  Create(path_, 8, 4096);
  std::set<int32_t> owned;
  {
    TQELDiskPageManager manager;
    Open(manager, path_);
    for (int32_t p : AddPages(manager, 100)) owned.insert(p);
  }
  {
    testing_util::FaultyOpener opener(path_);
    TQELDiskPageManager manager;
    Open(manager, path_);
    for (int i = 0; i < 300; ++i) manager.ReleasePage(manager.AddPage(kSession, kTableRecordPage));
    platform::FaultyFileHandle* faulty = opener.Last();
    faulty->FailCallsFrom(platform::FileOperation::Truncate,
                          faulty->Calls(platform::FileOperation::Truncate) + 1, EIO);
    EXPECT_THROW(manager.RollbackSession(kSession), EQELException);
  }
  TQELDiskPageManager check;
  Open(check, path_);
  ExpectMapMatches(check, owned);
  ExpectCanAllocateAndFree(check);
}

// Files written before these rules may have a header that claims pages the
// file lacks, map pages among them: opening cuts the header back to the
// whole pages there are, and the file allocates, frees and commits again.
TEST_F(FreeSpaceRepairTest, HeaderClaimingPagesBeyondTheFileIsRepaired) {
  for (const uint16_t extent : {uint16_t{2}, uint16_t{8}}) {
    Create(path_, extent, 1024);
    std::set<int32_t> owned;
    {
      TQELDiskPageManager manager;
      Open(manager, path_);
      while (manager.GetPageCount() < 7900) {
        for (int32_t p : AddPages(manager, 500)) owned.insert(p);
      }
    }
    // Cut the file inside the second map pages, and half a page more: the
    // pages from 7872 on are gone with it.
    std::vector<uint8_t> bytes = ReadAll(path_);
    ASSERT_GT(LoadLE<int32_t>(&bytes[30]), 7874);
    bytes.resize(380 + 7873 * 1024 + 512);
    WriteAll(path_, bytes);
    owned.erase(owned.lower_bound(7872), owned.end());
    TQELDiskPageManager manager;
    Open(manager, path_);
    EXPECT_EQ(manager.GetPageCount(), 7872);
    ExpectMapMatches(manager, owned);
    // A page allocated past the old end and freed in the same session commits.
    std::vector<int32_t> added;
    while (added.empty() || added.back() < 7900) {
      TQELPage* page = manager.AddPage(kSession, kTableRecordPage);
      added.push_back(page->PageNo);
      manager.ReleasePage(page);
    }
    manager.RemovePage(kSession, added.back());
    manager.CommitSession(kSession);
    added.pop_back();
    owned.insert(added.begin(), added.end());
    ExpectMapMatches(manager, owned);
    manager.CloseDatabaseFile();
    platform::RemoveFile(path_);
  }
}

// Fails the header write that ends an allocation which grew the file, as a
// process dying there would leave it: the file grown, the map bits written.
class FailHeaderAfterGrow : public platform::IFileHandle {
 public:
  explicit FailHeaderAfterGrow(std::unique_ptr<platform::IFileHandle> inner)
      : inner_(std::move(inner)) {}
  static inline bool armed = false;
  const std::string& Path() const override { return inner_->Path(); }
  platform::FileAccess Access() const override { return inner_->Access(); }
  bool IsOpen() const override { return inner_->IsOpen(); }
  size_t ReadAt(int64_t o, void* b, size_t c) override { return inner_->ReadAt(o, b, c); }
  size_t WriteAt(int64_t o, const void* b, size_t c) override {
    if (armed && grown_ && o == 0) throw platform::OsError(EIO, "write", Path(), "injected");
    return inner_->WriteAt(o, b, c);
  }
  int64_t Size() override { return inner_->Size(); }
  void Truncate(int64_t s) override {
    if (armed && s > inner_->Size()) grown_ = true;
    inner_->Truncate(s);
  }
  void Flush() override { inner_->Flush(); }
  bool TryLock(int64_t o, int64_t l) override { return inner_->TryLock(o, l); }
  bool Unlock(int64_t o, int64_t l) override { return inner_->Unlock(o, l); }
  bool IsLockedByOther(int64_t o, int64_t l) override { return inner_->IsLockedByOther(o, l); }
  void Close() override { inner_->Close(); }

 private:
  std::unique_ptr<platform::IFileHandle> inner_;
  bool grown_ = false;
};

// A process that dies inside an allocation that grew the file leaves the
// file longer than its header and a used bit past its page count; the next
// release of another connection clears both instead of leaking the page.
TEST_F(FreeSpaceRepairTest, GrowCutShortBeforeItsHeaderLeavesNoStrayPage) {
  Create(path_, 8, 4096);
  std::set<int32_t> owned;
  TQELDiskPageManager other;
  Open(other, path_);
  while (other.GetPageCount() < 60 || other.SignatureHeader().LastUsedPageNo <
                                          other.SignatureHeader().TotalPageCount - 1) {
    for (int32_t p : AddPages(other, 1)) owned.insert(p);
  }
  const int32_t total = other.GetPageCount();
  {
    platform::ScopedFileOpener opener(
        [&](const std::string& path, platform::FileAccess access, platform::FileShare share,
            platform::FileCreation creation, bool hint) -> std::unique_ptr<platform::IFileHandle> {
          auto real = platform::OpenPosixFile(path, access, share, creation, hint);
          if (path != path_) return real;
          return std::make_unique<FailHeaderAfterGrow>(std::move(real));
        });
    TQELDiskPageManager dying;
    Open(dying, path_);
    FailHeaderAfterGrow::armed = true;
    EXPECT_THROW(dying.AddPage(kSession, kTableRecordPage), EQELException);
    FailHeaderAfterGrow::armed = false;
  }
  EXPECT_GT(ReadAll(path_).size(), 380u + total * 4096u) << "the grow did not happen";
  EXPECT_FALSE(other.FreeSpace().Check().UsedPastEnd.empty()) << "no stray bit to clear";
  // The other connection frees one of its pages: no stray page survives.
  RemovePages(other, {*owned.begin()});
  owned.erase(owned.begin());
  ExpectMapMatches(other, owned);
  ExpectCanAllocateAndFree(other);
}

// Pages allocated by a connection that went away without committing or
// rolling back stay marked used; the next exclusive open gives them back.
TEST_F(FreeSpaceRepairTest, ExclusiveOpenReclaimsPagesOfDeadAllocations) {
  Create(path_, 8, 4096);
  std::set<int32_t> owned;
  {
    TQELDiskPageManager manager;
    Open(manager, path_);
    for (int32_t p : AddPages(manager, 20)) owned.insert(p);
    // Freed, stamped, then taken again by a session that never ends...
    RemovePages(manager, {*owned.begin()});
    owned.erase(owned.begin());
  }
  {
    TQELDiskPageManager dying;
    Open(dying, path_);
    for (int i = 0; i < 30; ++i) dying.ReleasePage(dying.AddPage(kSession, kTableRecordPage));
    dying.CloseDatabaseFile();  // ...as a process that died would leave them
  }
  {
    TQELDiskPageManager shared;
    Open(shared, path_);
    EXPECT_EQ(shared.FreeSpace().Check().Leaked.size(), 30u);
  }
  TQELDiskPageManager exclusive;
  Open(exclusive, path_, /*exclusive=*/true);
  ExpectMapMatches(exclusive, owned);
  // Pending allocations of this connection's own sessions are kept.
  TQELPage* pending = exclusive.AddPage(kSession, kTableRecordPage);
  exclusive.ReleasePage(pending);
  EXPECT_EQ(exclusive.ReclaimLeakedPages(), 0);
  EXPECT_TRUE(exclusive.FreeSpace().IsPageUsed(pending->PageNo));
  exclusive.RollbackSession(kSession);
}

}  // namespace
}  // namespace qel

namespace qel {
namespace {

// A page a session has pinned and is changing when another connection's
// dead commit is rolled back (the rollback gives up every cached page)
// keeps the session's changes: they reach the file with its commit.
TEST_F(FreeSpaceRepairTest, ChangesToAPinnedPageSurviveAJournalRollback) {
  Create(path_, 8, 4096);
  std::vector<int32_t> pages;
  {
    TQELDiskPageManager manager;
    Open(manager, path_);
    pages = AddPages(manager, 2);
  }
  TQELDiskPageManager editor;
  Open(editor, path_);
  TQELPage* pinned = editor.GetPage(kSession, pages[0], true, kTableRecordPage);
  {
    // Another connection's commit dies with its journal hot.
    testing_util::FaultyOpener opener(path_);
    TQELDiskPageManager dying;
    Open(dying, path_);
    {
      TQELPinnedPage page(dying, dying.GetPage(kSession, pages[1], true, kTableRecordPage));
      StoreLE<int32_t>(page->Data(), -1);
      page->Dirty = true;
    }
    platform::FaultyFileHandle* faulty = opener.Last();
    faulty->FailCallsFrom(platform::FileOperation::Write,
                          faulty->Calls(platform::FileOperation::Write) + 3, EIO);
    EXPECT_THROW(dying.CommitSession(kSession), EQELException);
  }
  ASSERT_TRUE(platform::FileExists(TQELCommitJournal::PathFor(path_)));
  // The editor's next allocation takes the database lock and rolls it back.
  TQELPage* added = editor.AddPage(kSession, kTableRecordPage);
  editor.ReleasePage(added);
  EXPECT_FALSE(platform::FileExists(TQELCommitJournal::PathFor(path_)));
  StoreLE<int32_t>(pinned->Data(), 4242);
  pinned->Dirty = true;
  editor.ReleasePage(pinned);
  editor.CommitSession(kSession);
  TQELDiskPageManager reader;
  Open(reader, path_);
  TQELPinnedPage page(reader, reader.GetPage(kSession, pages[0], true, kTableRecordPage));
  EXPECT_EQ(LoadLE<int32_t>(page->Data()), 4242) << "the session's change was dropped";
  TQELPinnedPage other(reader, reader.GetPage(kSession, pages[1], true, kTableRecordPage));
  EXPECT_EQ(LoadLE<int32_t>(other->Data()), pages[1]) << "the dead commit was not undone";
}

}  // namespace
}  // namespace qel
