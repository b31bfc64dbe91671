// The page manager over a real database file: the free-space map, sessions
// with private page images, commit, rollback and the shared cache.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <vector>

#include "engine/codec/byte_io.h"
#include "engine/codec/debug_checks.h"
#include "engine/codec/qel_exception.h"
#include "engine/storage/pages/disk_page_manager.h"
#include "engine/storage/pages/system_directory.h"
#include "testing/engine/storage_test_util.h"
#include "testing/platform/scratch_directory.h"

namespace qel {
namespace {

using testing_util::CaughtFrom;
using testing_util::ReadAll;
using testing_util::WriteAll;

// Two session ids. In most tests kA writes and kB only reads, so kB shows the committed state.
constexpr int32_t kA = 1;
constexpr int32_t kB = 2;

class PageManagerTest : public testing::Test {
 protected:
  // A new database with its system directory on page 2, committed.
  void CreateStore(uint16_t extent = 8, uint16_t page_size = 4096) {
    // Each call replaces any earlier manager. The tests' file offsets assume the defaults: a
    // 380-byte header, then pages of 4096 bytes.
    manager_ = std::make_unique<TQELDiskPageManager>();
    manager_->CreateDatabaseFile(path_, TQELPassword{}, extent, page_size);
    TQELSystemDirectory directory(*manager_);
    directory.Create();
    directory.Save();
    // This is the first commit. After it the change count at byte 38 reads 1, as checked at 217.
    manager_->CommitSession(kSystemSessionID);
  }

  // A page of the session filled with one byte value, released.
  int32_t AddFilled(int32_t session, uint8_t value) {
    // AddPage returns the page pinned. It stays in the session's own changes until that session
    // commits or rolls back.
    TQELPage* page = manager_->AddPage(session, kTableRecordPage);
    std::memset(page->Data(), value, page->DataSize());
    const int32_t no = page->PageNo;
    manager_->ReleasePage(page);
    return no;
  }

  // The validity check is on, so the read reflects the latest commit.
  uint8_t FirstDataByte(int32_t session, int32_t page_no) {
    TQELPage* page = manager_->GetPage(session, page_no, true, kAnyPageType);
    const uint8_t value = page->Data()[0];
    manager_->ReleasePage(page);
    return value;
  }

  void Fill(int32_t session, int32_t page_no, uint8_t value) {
    TQELPage* page = manager_->GetPage(session, page_no, true, kAnyPageType);
    std::memset(page->Data(), value, page->DataSize());
    // Dirty is set by hand because the memset alone does not mark the page as changed. The session
    // commit relies on this flag.
    page->Dirty = true;
    manager_->ReleasePage(page);
  }

  // Reads the commit counter as stored in the file, not as held in memory. It rises by one for
  // each commit that writes something.
  int32_t ChangeCountOnDisk() { return LoadLE<int32_t>(ReadAll(path_).data() + 38); }

  // Whatever a test did, the manager's lists are left sound.
  void TearDown() override {
    // manager_ is null when a test never created a store. CheckInvariants returns an empty string
    // when nothing is broken.
    if (manager_) {
      EXPECT_EQ(manager_->CheckInvariants(), "");
    }
  }

  platform::ScratchDirectory dir_;
  std::string path_ = dir_.File("pages.QEL");
  std::unique_ptr<TQELDiskPageManager> manager_;
};

// With extent 8, a PFS page comes every 32448 pages and an EAM page every 4056 * 4 * 8 = 129792
// pages. That number is also 4 * 32448, a PFS page, so EAM page 1 moves one further, to 129793.
// Pages 0 and 1 are the first PFS and EAM pages.
TEST_F(PageManagerTest, MapPagePositions) {
  CreateStore();
  auto& fsm = manager_->FreeSpace();
  EXPECT_EQ(fsm.PFSInterval(), 32448);
  EXPECT_EQ(fsm.EAMInterval(), 129792);
  EXPECT_EQ(fsm.PFSPageNo(1), 32448);
  EXPECT_EQ(fsm.EAMPageNo(0), 1);
  EXPECT_EQ(fsm.EAMPageNo(1), 129793);
  for (int64_t p : {0, 1, 32448, 64896, 129792, 129793}) EXPECT_TRUE(fsm.IsMapPage(p)) << p;
  for (int64_t p : {2, 32447, 32449, 129794}) EXPECT_FALSE(fsm.IsMapPage(p)) << p;
  for (int32_t p : {0, 1}) {
    // Reading a map page is refused with the same error number and text as removing one. The text
    // speaks of deleting even for GetPage.
    const auto e = CaughtFrom([&] { manager_->GetPage(kA, p, false, kAnyPageType); });
    EXPECT_EQ(e.NativeError(), 30434);
    EXPECT_EQ(e.Text(), "Cannot delete PFS or EAM page. PageNo=" + std::to_string(p));
  }
  EXPECT_EQ(CaughtFrom([&] { manager_->RemovePage(kA, 1); }).NativeError(), 30434);
}

TEST_F(PageManagerTest, OddExtentPutsEamPagesOffThePfsGrid) {
  CreateStore(/*extent=*/3);
  auto& fsm = manager_->FreeSpace();
  // EAMInterval = 4056 * 4 * 3 = 48672 = 1.5 PFS intervals: every other EAM
  // page lands on a PFS page and moves one further.
  EXPECT_EQ(fsm.EAMInterval(), 48672);
  // 48672 is 1.5 PFS intervals, so no PFS page sits there. EAM page 2 would fall at 97344 = 3 *
  // 32448, a PFS page, and moves to 97345.
  EXPECT_EQ(fsm.EAMPageNo(1), 48672);
  EXPECT_EQ(fsm.EAMPageNo(2), 97345);
  EXPECT_TRUE(fsm.IsMapPage(48672));
  EXPECT_TRUE(fsm.IsMapPage(97345));
  EXPECT_FALSE(fsm.IsMapPage(48673));
}

TEST_F(PageManagerTest, FirstAllocationLaysOutTheMapPages) {
  CreateStore();
  const auto bytes = ReadAll(path_);
  // After creation the file holds six pages of 4096 bytes, of which pages 0 to 2 are in use.
  ASSERT_EQ(bytes.size(), 380u + 6 * 4096);
  // Byte 420 = 380 + 40 is the first bitmap byte of the PFS page (page 0). Bits 0 to 2 stand for
  // pages 0, 1 and 2.
  EXPECT_EQ(bytes[420], 0x07) << "pages 0, 1 and 2 in use";
  // The page type is a uint16 at offset 8 of each page.
  EXPECT_EQ(LoadLE<uint16_t>(bytes.data() + 380 + 8), kPFSPage);
  EXPECT_EQ(LoadLE<uint16_t>(bytes.data() + 380 + 4096 + 8), kEAMPage);
  // Offset 40 of the EAM page (page 1) holds extent 0's state in its low two bits.
  EXPECT_EQ(bytes[380 + 4096 + 40] & 3, 1) << "extent 0 has free pages";
  EXPECT_EQ(LoadLE<uint16_t>(bytes.data() + 380 + 2 * 4096 + 8), kFileSystemDirectoryPage);
  EXPECT_EQ(LoadLE<int32_t>(bytes.data() + 30), 6);  // TotalPageCount
  EXPECT_EQ(LoadLE<int32_t>(bytes.data() + 34), 2);  // LastUsedPageNo
  EXPECT_EQ(LoadLE<int32_t>(bytes.data() + 38), 1);  // one commit
  // Byte 42 is the header state. The pin test at 322 expects it to stay 2.
  EXPECT_EQ(bytes[42], 2);
}

// Each time TotalPageCount changes, it must grow by at least max(total / 10, 8): 8 pages from 6,
// but at least 50 once the file has 500. Each page is new and never a map page. After the commit
// the file length must equal 380 + total * 4096.
TEST_F(PageManagerTest, FileGrowsByAnExtentOrATenth) {
  CreateStore();
  int32_t total = manager_->SignatureHeader().TotalPageCount;
  std::set<int32_t> seen;
  for (int i = 0; i < 400; ++i) {
    const int32_t p = AddFilled(kA, 1);
    EXPECT_TRUE(seen.insert(p).second) << "page " << p << " handed out twice";
    EXPECT_FALSE(manager_->FreeSpace().IsMapPage(p));
    const int32_t now = manager_->SignatureHeader().TotalPageCount;
    if (now != total) {
      EXPECT_GE(now - total, std::max(total / 10, 8)) << "from " << total;
      total = now;
    }
  }
  manager_->CommitSession(kA);
  EXPECT_EQ(static_cast<int64_t>(ReadAll(path_).size()), 380 + int64_t{total} * 4096);
}

TEST_F(PageManagerTest, SessionsSeeCommittedStateOnly) {
  CreateStore();
  const int32_t p = AddFilled(kA, 0x11);
  manager_->CommitSession(kA);
  // The count right after p was committed. The uncommitted Fill below must leave it unchanged.
  const int32_t before = ChangeCountOnDisk();

  Fill(kA, p, 0x22);
  EXPECT_EQ(FirstDataByte(kA, p), 0x22) << "a session sees its own change";
  // kB sees the committed 0x11 even though kA holds a changed image of the same page.
  EXPECT_EQ(FirstDataByte(kB, p), 0x11) << "others see the committed state";
  EXPECT_EQ(ChangeCountOnDisk(), before);
  manager_->CommitSession(kA);
  EXPECT_EQ(ChangeCountOnDisk(), before + 1);
  EXPECT_EQ(FirstDataByte(kB, p), 0x22);

  // kB only read the page, and kA has nothing left since its last commit. Neither commit may write
  // or raise the count.
  manager_->CommitSession(kB);  // nothing changed: nothing written
  manager_->CommitSession(kA);
  EXPECT_EQ(ChangeCountOnDisk(), before + 1);

  // A fresh manager reads the committed bytes from the file.
  manager_->CloseDatabaseFile();
  // A read-only manager with an empty cache can only take byte 100 from the file. Checking 100
  // rather than 0 shows the whole page was written.
  TQELDiskPageManager reader;
  TQELPassword password;
  bool multi_user = false, needs_repair = false, read_only = true;
  reader.OpenDatabaseFile(path_, password, multi_user, false, needs_repair, read_only);
  TQELPage* page = reader.GetPage(kA, p, true, kTableRecordPage);
  EXPECT_EQ(page->Data()[100], 0x22);
  reader.ReleasePage(page);
}

TEST_F(PageManagerTest, RollbackFreesAddedPagesAtOnce) {
  CreateStore();
  const int32_t kept = AddFilled(kA, 1);
  manager_->CommitSession(kA);
  Fill(kA, kept, 9);
  const int32_t added = AddFilled(kA, 2);
  // The page is already marked used in the map before any commit, so no other session can be
  // handed it.
  EXPECT_TRUE(manager_->FreeSpace().IsPageUsed(added)) << "used while the session holds it";
  manager_->RollbackSession(kA);
  EXPECT_FALSE(manager_->FreeSpace().IsPageUsed(added));
  // 0x0F marks pages 0 to 3: the two map pages, the directory page and kept. The rolled-back page
  // (page 4) is cleared in the file right away, not at the next commit.
  EXPECT_EQ(ReadAll(path_)[380 + 40], 0x0F) << "pages 0-3 used, the added one free";
  EXPECT_EQ(FirstDataByte(kA, kept), 1) << "the change is gone";
  EXPECT_FALSE(manager_->SessionHasChanges(kA));
}

TEST_F(PageManagerTest, DeletedPagesAreFreedAtCommitAndStamped) {
  CreateStore();
  const int32_t p = AddFilled(kA, 5);
  const int32_t q = AddFilled(kA, 6);
  manager_->CommitSession(kA);
  // Removing p only records the removal in kA's changes. The map changes at commit.
  manager_->RemovePage(kA, p);
  EXPECT_TRUE(manager_->FreeSpace().IsPageUsed(p)) << "freed only at commit";
  manager_->CommitSession(kA);
  EXPECT_FALSE(manager_->FreeSpace().IsPageUsed(p));
  EXPECT_TRUE(manager_->FreeSpace().IsPageUsed(q));
  // At commit the freed page's int32 at offset 4 of its page header is written as 0x7FFFFFFF.
  EXPECT_EQ(LoadLE<int32_t>(ReadAll(path_).data() + manager_->PageOffset(p) + 4), 0x7FFFFFFF);
  // Added and deleted in one session: given back, never written.
  const int32_t r = AddFilled(kA, 7);
  manager_->RemovePage(kA, r);
  manager_->CommitSession(kA);
  EXPECT_FALSE(manager_->FreeSpace().IsPageUsed(r));
  // Freed pages are handed out again.
  EXPECT_EQ(AddFilled(kA, 8), p);
  manager_->CommitSession(kA);
}

TEST_F(PageManagerTest, PinRules) {
  CreateStore();
  const int32_t p = AddFilled(kA, 1);
  manager_->CommitSession(kA);
  TQELPage* page = manager_->GetPage(kA, p, false, kTableRecordPage);
  // While kA holds p pinned, kB is refused outright rather than given a second copy.
  EXPECT_EQ(CaughtFrom([&] { manager_->GetPage(kB, p, false, kAnyPageType); }).Text(),
            "Page is used by other session");
  const int32_t untouched = ChangeCountOnDisk();
  // The page is pinned but not yet dirtied, so this commit writes nothing.
  manager_->CommitSession(kA);  // nothing changed yet: nothing to commit
  EXPECT_EQ(ChangeCountOnDisk(), untouched);
  // The change is made through the pinned pointer. Dirty plus the release then record it for kA.
  page->Data()[0] = 3;
  page->Dirty = true;
  manager_->ReleasePage(page);
  const int32_t change_count = ChangeCountOnDisk();

  // Committing with a page still pinned is refused before the file is
  // touched: the header keeps State 2.
  page = manager_->GetPage(kA, p, false, kAnyPageType);
  // The commit is refused with 20086 while p is still pinned. The checks below show that neither
  // the header state nor the change count was written.
  EXPECT_EQ(CaughtFrom([&] { manager_->CommitSession(kA); }).NativeError(), 20086);
  EXPECT_EQ(ReadAll(path_)[42], 2);
  EXPECT_EQ(ChangeCountOnDisk(), change_count);
  manager_->ReleasePage(page);
  // Once the pin is released, the same commit goes through and raises the count by exactly one.
  manager_->CommitSession(kA);
  EXPECT_EQ(ChangeCountOnDisk(), change_count + 1);
  EXPECT_EQ(FirstDataByte(kB, p), 3);
}

TEST_F(PageManagerTest, ReadErrorsAndWrongTypes) {
  CreateStore();
  manager_->CloseDatabaseFile();
  TQELDiskPageManager fresh;  // nothing cached: every page comes from the file
  TQELPassword password;
  bool multi_user = false, needs_repair = false, read_only = false;
  fresh.OpenDatabaseFile(path_, password, multi_user, false, needs_repair, read_only);
  // Page 5000 lies past the end of the six-page file, so the read fails.
  EXPECT_EQ(CaughtFrom([&] { fresh.GetPage(kA, 5000, false, kAnyPageType); }).Text(),
            "Error reading database file page. Page No: 5000, type 255");
  // Page 2 is the system directory page. Asking for it as an index page fails the type comparison.
  EXPECT_EQ(CaughtFrom([&] { fresh.GetPage(kA, 2, false, kTableIndexPage); }).Text(),
            "Invalid page type. Possible data corruption. Expecting type 12, but found 4");
  // A session id of -1 is refused with 20186.
  EXPECT_EQ(CaughtFrom([&] { fresh.GetPage(-1, 2, false, kAnyPageType); }).NativeError(), 20186);
  // None of the three failed reads may leave a page behind in the shared cache.
  EXPECT_EQ(fresh.SharedCacheCount(), 0u) << "failed reads leave nothing cached";
}

TEST_F(PageManagerTest, SharedCacheStaysWithinItsCapacity) {
  CreateStore();
  std::vector<int32_t> pages;
  // 5000 committed pages, far more than the capacity of at most 1000, so reading them all through
  // kB must evict along the way.
  for (int i = 0; i < 5000; ++i) pages.push_back(AddFilled(kA, static_cast<uint8_t>(i)));
  manager_->CommitSession(kA);
  const size_t capacity = manager_->CacheCapacity();
  ASSERT_GT(capacity, 0u);
  ASSERT_LE(capacity, 1000u);
  for (size_t i = 0; i < pages.size(); ++i) {
    TQELPage* page = manager_->GetPage(kB, pages[i], true, kTableRecordPage);
    ASSERT_EQ(page->Data()[0], static_cast<uint8_t>(i));
    manager_->ReleasePage(page);
    // The bound must hold after every single release, not just at the end.
    ASSERT_LE(manager_->SharedCacheCount(), capacity);
  }
  // Pinned pages may hold the cache above capacity until they are released.
  manager_->SetCacheCapacity(3);
  std::vector<TQELPage*> pinned;
  // Pinned pages are never evicted, so five pins keep at least five pages cached above the
  // capacity of 3. After their release the cache drops back to the capacity.
  for (int i = 0; i < 5; ++i) pinned.push_back(manager_->GetPage(kB, pages[i], false, 255));
  EXPECT_GE(manager_->SharedCacheCount(), 5u);
  for (TQELPage* page : pinned) manager_->ReleasePage(page);
  EXPECT_LE(manager_->SharedCacheCount(), 3u);
}

TEST_F(PageManagerTest, FreeingTheTailShrinksInGrowthSteps) {
  CreateStore();
  std::vector<int32_t> pages;
  for (int i = 0; i < 300; ++i) pages.push_back(AddFilled(kA, 1));
  manager_->CommitSession(kA);
  const int32_t total = manager_->SignatureHeader().TotalPageCount;
  // The last 200 pages are removed, freeing the tail of the file.
  for (size_t i = 100; i < pages.size(); ++i) manager_->RemovePage(kA, pages[i]);
  manager_->CommitSession(kA);
  const int32_t after = manager_->SignatureHeader().TotalPageCount;
  const int32_t last = manager_->SignatureHeader().LastUsedPageNo;
  EXPECT_LT(after, total);
  // Pages were handed out in rising order here, so the highest page still used is pages[99].
  EXPECT_EQ(last, pages[99]);
  // after - 1 - last is the number of unused pages past the last used one. That slack must stay
  // below one growth step at the new size plus one at the old size.
  EXPECT_LT(after - 1 - last, std::max(after / 10, 8) + std::max(total / 10, 8));
  EXPECT_EQ(static_cast<int64_t>(ReadAll(path_).size()), 380 + int64_t{after} * 4096);
}

TEST_F(PageManagerTest, ReleasingAPageTwiceIsRefusedAndChangesNothing) {
  CreateStore();
  const int32_t p = AddFilled(kA, 1);
  manager_->CommitSession(kA);

  // A cached page: the second release would unpin it for nobody.
  TQELPage* page = manager_->GetPage(kA, p, false, kTableRecordPage);
  manager_->ReleasePage(page);
  ASSERT_TRUE(manager_->IsInSharedCache(p));
  // The page is cached with use count 0. A second release is refused with 10478 and leaves the
  // count at 0 rather than letting it go to -1.
  const auto cached = CaughtFrom([&] { manager_->ReleasePage(page); });
  EXPECT_EQ(cached.NativeError(), 10478);
  EXPECT_EQ(cached.Text(), "Page " + std::to_string(p) +
                               " released more often than it was pinned (use count 0)");
  EXPECT_EQ(page->UseCount, 0);
  EXPECT_EQ(manager_->CheckInvariants(), "");

  // A page in the session's list: the second release must not let a commit
  // or another pin believe it is free.
  Fill(kA, p, 2);
  // After Fill, p sits in kA's list with its change, so this double release is tested there too.
  page = manager_->GetPage(kA, p, false, kTableRecordPage);
  manager_->ReleasePage(page);
  EXPECT_EQ(CaughtFrom([&] { manager_->ReleasePage(page); }).NativeError(), 10478);
  EXPECT_EQ(page->UseCount, 0);
  EXPECT_EQ(manager_->CheckInvariants(), "");

  // A new page, pinned once by AddPage.
  TQELPage* added = manager_->AddPage(kA, kTableRecordPage);
  // AddPage pinned the new page once, so only one release is allowed.
  manager_->ReleasePage(added);
  EXPECT_EQ(CaughtFrom([&] { manager_->ReleasePage(added); }).NativeError(), 10478);

  manager_->CommitSession(kA);
  // The refused releases did not disturb kA's changes. The Fill value 2 still reaches kB after the
  // commit.
  EXPECT_EQ(FirstDataByte(kB, p), 2);
}

TEST_F(PageManagerTest, CheckInvariantsNamesWhatIsBroken) {
  CreateStore();
  const int32_t p = AddFilled(kA, 1);
  const int32_t q = AddFilled(kA, 2);
  manager_->CommitSession(kA);
  EXPECT_EQ(manager_->CheckInvariants(), "");

  // Pinned, with a use count gone negative behind the manager's back.
  TQELPage* page = manager_->GetPage(kA, p, false, kTableRecordPage);
  // Fields are broken directly and restored before the page is released. This way the release
  // itself meets a sound page.
  page->UseCount = -1;
  EXPECT_EQ(manager_->CheckInvariants(), "page " + std::to_string(p) + ": use count -1");
  // Restored to 1 so that the release below brings it back to 0.
  page->UseCount = 1;
  manager_->ReleasePage(page);

  // Unpinned in the shared cache, yet dirty: its change belongs nowhere.
  page = manager_->GetPage(kA, q, false, kTableRecordPage);
  manager_->ReleasePage(page);
  ASSERT_TRUE(manager_->IsInSharedCache(q));
  page->Dirty = true;
  EXPECT_EQ(manager_->CheckInvariants(),
            "page " + std::to_string(q) + ": unpinned and dirty in the shared cache");
  page->Dirty = false;

  // In a session's list under another session's id.
  Fill(kA, p, 3);
  page = manager_->GetPage(kA, p, false, kTableRecordPage);
  // The page is in kA's list, but its SessionID now names kB.
  page->SessionID = kB;
  EXPECT_EQ(manager_->CheckInvariants(), "page " + std::to_string(p) +
                                             ": in the list of another session than its own (" +
                                             std::to_string(kB) + ")");
  page->SessionID = kA;
  manager_->ReleasePage(page);
  EXPECT_EQ(manager_->CheckInvariants(), "");
  manager_->CommitSession(kA);
}

TEST_F(PageManagerTest, ChangingOperationsAssertTheInvariantsInCheckingBuilds) {
  // Only builds with debug checks run CheckInvariants inside the changing operations. There a
  // breach throws 10479 with the breach text after a fixed prefix.
  if (!kDebugChecks) GTEST_SKIP() << "built without debug checks";
  CreateStore();
  const int32_t p = AddFilled(kA, 1);
  const int32_t q = AddFilled(kA, 2);
  manager_->CommitSession(kA);

  // A pin checks the page it pins.
  Fill(kA, p, 3);
  TQELPage* page = manager_->GetPage(kA, p, false, kTableRecordPage);
  manager_->ReleasePage(page);
  page->Stale = true;  // only cached copies are ever stale
  // GetPage takes the pin before it checks, so the throw leaves UseCount at 1. The test releases
  // that pin at 472.
  auto e = CaughtFrom([&] { manager_->GetPage(kA, p, false, kTableRecordPage); });
  EXPECT_EQ(e.NativeError(), 10479);
  EXPECT_EQ(e.Text(), "Page manager invariant broken: page " + std::to_string(p) +
                          ": stale in the list of session " + std::to_string(kA));
  page->Stale = false;
  EXPECT_EQ(page->UseCount, 1) << "the check runs once the pin is taken";
  manager_->ReleasePage(page);

  // A rollback checks every list.
  page = manager_->GetPage(kB, q, false, kTableRecordPage);
  manager_->ReleasePage(page);
  page->Dirty = true;  // unpinned and dirty in the shared cache
  // The breach is on q in the shared cache, outside kA's list, yet kA's rollback still reports it.
  // It is reported after the rollback has done its work, as the read of p shows.
  e = CaughtFrom([&] { manager_->RollbackSession(kA); });
  EXPECT_EQ(e.NativeError(), 10479);
  EXPECT_EQ(e.Text(), "Page manager invariant broken: page " + std::to_string(q) +
                          ": unpinned and dirty in the shared cache");
  page->Dirty = false;
  EXPECT_EQ(FirstDataByte(kB, p), 1) << "the rollback itself went through";
}

TEST_F(PageManagerTest, LoweringTheCacheCapacityEvictsAtOnce) {
  CreateStore();
  std::vector<int32_t> pages;
  for (int i = 0; i < 10; ++i) pages.push_back(AddFilled(kA, static_cast<uint8_t>(i)));
  manager_->CommitSession(kA);
  // The 10 pages written by the commit remain in the shared cache afterwards.
  ASSERT_GE(manager_->SharedCacheCount(), 10u) << "a commit leaves its pages cached";
  TQELPage* pinned = manager_->GetPage(kB, pages[0], false, kTableRecordPage);
  manager_->SetCacheCapacity(2);
  // The capacity of 2 is met at once: pages[0] stays because it is pinned, and pages[9] because it
  // was cached last.
  EXPECT_EQ(manager_->SharedCacheCount(), 2u) << "the pinned page and the newest other one";
  EXPECT_TRUE(manager_->IsInSharedCache(pages[0]));
  EXPECT_TRUE(manager_->IsInSharedCache(pages[9]));
  manager_->ReleasePage(pinned);
  EXPECT_EQ(manager_->SharedCacheCount(), 2u);
  // Evicted pages are read again from the file, so all 10 still return their own byte.
  for (size_t i = 0; i < pages.size(); ++i) EXPECT_EQ(FirstDataByte(kB, pages[i]), i);
}

}  // namespace
}  // namespace qel
