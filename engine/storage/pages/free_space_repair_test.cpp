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
#include "engine/storage/pages/commit_journal.h"
#include "engine/storage/pages/disk_page_manager.h"
#include "engine/storage/pages/page_header.h"
#include "engine/storage/pages/pinned_page.h"
#include "engine/storage/pages/system_directory.h"
#include "platform/os/file_system.h"
#include "platform/os/os_error.h"
#include "platform/os/scoped_file_opener.h"
#include "testing/engine/repair_test_util.h"
#include "testing/engine/storage_test_util.h"
#include "testing/platform/scratch_directory.h"

namespace qel {
namespace {

using namespace repair_test;
using testing_util::ReadAll;
using testing_util::WriteAll;
using MapReport = TQELDatabaseFreeSpaceManager::MapReport;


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
