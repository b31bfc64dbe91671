// The temporary page manager: pages in memory up to the limit, in the spill
// file beyond it, sessions through the base class, and the file's life.
#include "engine/storage/pages/temporary_page_manager.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/codec/memory_manager.h"
#include "platform/os/temp_file.h"
#include "testing/engine/storage_test_util.h"
#include "testing/platform/faulty_file_handle.h"
#include "testing/platform/scratch_directory.h"

namespace qel {
namespace {

using testing_util::CaughtFrom;
using testing_util::ReadAll;

// Two session ids, so one session can change pages while the other sees only committed data.
constexpr int32_t kA = 1;
constexpr int32_t kB = 2;

// The memory figure that gives a limit of `pages` pages.
constexpr int64_t FigureFor(int32_t pages) { return int64_t{pages} * 10 * kMemoryPageSize; }

// Adds a page in the session, fills its data bytes with `value`, and releases it. It returns the
// number the manager handed out.
int32_t AddFilled(TQELPageManager& manager, int32_t session, uint8_t value) {
  TQELPage* page = manager.AddPage(session, kTableIndexPage);
  std::memset(page->Data(), value, page->DataSize());
  const int32_t no = page->PageNo;
  manager.ReleasePage(page);
  return no;
}

// The page is marked dirty, so the change stays the session's own until it commits or rolls back.
void Fill(TQELPageManager& manager, int32_t session, int32_t page_no, uint8_t value) {
  TQELPage* page = manager.GetPage(session, page_no, false, kAnyPageType);
  std::memset(page->Data(), value, page->DataSize());
  page->Dirty = true;
  manager.ReleasePage(page);
}

// The page's first and last data bytes, as the session sees them.
std::pair<uint8_t, uint8_t> Ends(TQELPageManager& manager, int32_t session, int32_t page_no) {
  // The first and last data bytes together show that the whole page came back, not only its start.
  TQELPage* page = manager.GetPage(session, page_no, false, kAnyPageType);
  const std::pair<uint8_t, uint8_t> ends{page->Data()[0], page->Data()[page->DataSize() - 1]};
  manager.ReleasePage(page);
  return ends;
}

uint8_t DataByte(TQELPageManager& manager, int32_t session, int32_t page_no) {
  return Ends(manager, session, page_no).first;
}

int64_t FileSize(const std::string& path) {
  return static_cast<int64_t>(std::filesystem::file_size(path));
}

TEST(TemporaryPageManagerTest, LimitIsATenthOfTheMemoryFigureInPages) {
  struct Case {
    int64_t figure;
    int32_t limit;
  };
  // The cases check each step of the limit: -1 is clamped to 0, one byte short of a page rounds
  // down to 0, anything below the next ten pages still gives 4, and the int64 maximum is capped at
  // the int32 maximum.
  const Case cases[] = {
      {-1, 0},
      {0, 0},
      {FigureFor(1) - 1, 0},
      {FigureFor(1), 1},
      {FigureFor(4) + 10 * kMemoryPageSize - 1, 4},
      {FigureFor(250000), 250000},
      {std::numeric_limits<int64_t>::max(), std::numeric_limits<int32_t>::max()},
  };
  for (const Case& c : cases) {
    TQELTemporaryPageManager manager(false, c.figure);
    EXPECT_EQ(manager.MemoryLimit(), c.limit) << c.figure;
    EXPECT_FALSE(manager.MemoryOnly());
  }
}

TEST(TemporaryPageManagerTest, DefaultLimitComesFromTheMemoryManagersFigure) {
  // The source is reset right after the manager is made. The assertion below then shows the limit
  // was taken once, at construction, and other tests see the default source.
  MemoryManager().SetAvailableMemorySource([] { return FigureFor(7); });
  std::optional<TQELTemporaryPageManager> manager;
  manager.emplace();
  MemoryManager().SetAvailableMemorySource({});
  EXPECT_EQ(manager->MemoryLimit(), 7);
}

TEST(TemporaryPageManagerTest, SpillsPastTheLimitAndReadsEveryPageBack) {
  TQELTemporaryPageManager manager(false, FigureFor(4));
  // Nothing cached: every read below comes from memory or the file.
  manager.SetCacheCapacity(0);
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(AddFilled(manager, kA, uint8_t(i + 1)), i);
  EXPECT_TRUE(manager.SpillFilePath().empty()) << "no file while the pages fit";
  // With a limit of 4, pages 4 to 11 go to spill slots 0 to 7.
  for (int32_t i = 4; i < 12; ++i) EXPECT_EQ(AddFilled(manager, kA, uint8_t(i + 1)), i);
  EXPECT_EQ(manager.SpilledPageCount(), 8);
  EXPECT_EQ(manager.MemoryPages().AllocatedPageCount(), 4);
  manager.CommitSession(kA);

  for (int32_t i = 0; i < 12; ++i) {
    EXPECT_EQ(manager.IsSpillPage(i), i >= 4) << i;
    // Session B sees the data session A committed, whether the page is in memory or in the file.
    EXPECT_EQ(Ends(manager, kB, i), std::make_pair(uint8_t(i + 1), uint8_t(i + 1))) << i;
  }
  // The file holds the spilled pages from its start, each whole.
  const std::string path = manager.SpillFilePath();
  const auto bytes = ReadAll(path);
  ASSERT_GE(bytes.size(), 8u * kMemoryPageSize);
  for (int32_t slot = 0; slot < 8; ++slot) {
    const uint8_t* page = &bytes[size_t(slot) * kMemoryPageSize];
    // Each slot begins with the page header's tag, so whole pages are written, header included,
    // not only their data.
    EXPECT_EQ(std::memcmp(page, "QELP", 4), 0) << slot;
    // Slot s holds page s + 4, which was filled with the value s + 5.
    EXPECT_EQ(page[PageHeaderLayout::kSize], slot + 5) << slot;
    EXPECT_EQ(page[kMemoryPageSize - 1], slot + 5) << slot;
  }
}

TEST(TemporaryPageManagerTest, SpillFileIsPrivateAndGoesWithTheManager) {
  std::string path;
  {
    // With a limit of 1, the second page spills and makes the file.
    TQELTemporaryPageManager manager(false, FigureFor(1));
    AddFilled(manager, kA, 1);
    AddFilled(manager, kA, 2);
    manager.CommitSession(kA);
    path = manager.SpillFilePath();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(std::filesystem::path(path).parent_path(), platform::TempDirectory());
    EXPECT_EQ(std::filesystem::path(path).filename().string().rfind("QEL", 0), 0u) << path;
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // Only the owner may read or write the file.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  }
  // Destroying the manager removes the file.
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(TemporaryPageManagerTest, SpillFileGrowsByHalfAgain) {
  // With a limit of 2, the first two pages stay in memory and the loop's pages take slots 0 to 9.
  // Slot 2 needs 3 pages (giving 5), slot 5 needs 6 (giving 9) and slot 9 needs 10 (giving 15).
  TQELTemporaryPageManager manager(false, FigureFor(2));
  AddFilled(manager, kA, 1);
  AddFilled(manager, kA, 1);
  // Pages of file after each further page: grown to 1.5 times the pages
  // needed whenever a page lies past the end.
  const int64_t expected_pages[] = {2, 2, 5, 5, 5, 9, 9, 9, 9, 15};
  for (int64_t pages : expected_pages) {
    const int32_t no = AddFilled(manager, kA, 1);
    EXPECT_EQ(FileSize(manager.SpillFilePath()), pages * kMemoryPageSize) << "page " << no;
  }
  manager.CommitSession(kA);
}

TEST(TemporaryPageManagerTest, MemoryOnlyKeepsEveryPageInMemory) {
  // The limit of 2 is ignored: all 60 pages stay in memory.
  TQELTemporaryPageManager manager(true, FigureFor(2));
  manager.SetCacheCapacity(0);
  EXPECT_TRUE(manager.MemoryOnly());
  for (int32_t i = 0; i < 60; ++i) EXPECT_EQ(AddFilled(manager, kA, uint8_t(i)), i);
  manager.CommitSession(kA);
  EXPECT_TRUE(manager.SpillFilePath().empty());
  EXPECT_EQ(manager.SpilledPageCount(), 0);
  EXPECT_EQ(manager.MemoryPages().AllocatedPageCount(), 60);
  for (int32_t i = 0; i < 60; ++i) {
    EXPECT_FALSE(manager.IsSpillPage(i));
    EXPECT_EQ(DataByte(manager, kB, i), i);
  }
  // The page count here is the memory manager's own figure, not the number of pages in use.
  EXPECT_EQ(manager.GetPageCount(), 100);
}

TEST(TemporaryPageManagerTest, ZeroLimitSpillsFromTheFirstPage) {
  // A zero limit sends every page to the file, so page 0 is slot 0.
  TQELTemporaryPageManager manager(false, 0);
  manager.SetCacheCapacity(0);
  EXPECT_EQ(AddFilled(manager, kA, 0x31), 0);
  EXPECT_EQ(AddFilled(manager, kA, 0x32), 1);
  manager.CommitSession(kA);
  EXPECT_TRUE(manager.IsSpillPage(0));
  EXPECT_EQ(manager.MemoryPages().AllocatedPageCount(), 0);
  EXPECT_EQ(manager.GetPageCount(), 2);
  EXPECT_EQ(DataByte(manager, kB, 0), 0x31);
  EXPECT_EQ(DataByte(manager, kB, 1), 0x32);
}

TEST(TemporaryPageManagerTest, FreedNumbersAreHandedOutAgain) {
  // With a limit of 4, pages 0 to 3 are in memory and pages 4 to 7 are in slots 0 to 3 of a 5-page
  // file.
  TQELTemporaryPageManager manager(false, FigureFor(4));
  manager.SetCacheCapacity(0);
  for (int32_t i = 0; i < 8; ++i) AddFilled(manager, kA, uint8_t(i));
  manager.CommitSession(kA);
  const int64_t file_size = FileSize(manager.SpillFilePath());
  // Removing page 1 leaves memory one below the limit. Removing pages 5 and 6 frees slots 1 and 2.
  for (int32_t page_no : {1, 5, 6}) manager.RemovePage(kA, page_no);
  manager.CommitSession(kA);
  EXPECT_FALSE(manager.IsPageAllocated(1));
  EXPECT_FALSE(manager.IsPageAllocated(5));
  EXPECT_EQ(manager.SpilledPageCount(), 2);

  // Memory first while it holds fewer pages than the limit, then the lowest
  // free slot of the file, then a new one.
  EXPECT_EQ(AddFilled(manager, kA, 0xA1), 1);
  EXPECT_EQ(AddFilled(manager, kA, 0xA5), 5);
  EXPECT_EQ(AddFilled(manager, kA, 0xA6), 6);
  EXPECT_EQ(FileSize(manager.SpillFilePath()), file_size) << "reused slots need no growth";
  // All slots are in use again, so page 8 takes new slot 4. That slot still fits in the 5-page
  // file.
  EXPECT_EQ(AddFilled(manager, kA, 0xA8), 8);
  manager.CommitSession(kA);
  const std::pair<int32_t, uint8_t> expected[] = {{0, 0},    {1, 0xA1}, {2, 2}, {3, 3},   {4, 4},
                                                  {5, 0xA5}, {6, 0xA6}, {7, 7}, {8, 0xA8}};
  for (auto [page_no, value] : expected) {
    EXPECT_EQ(DataByte(manager, kB, page_no), value) << page_no;
  }
}

TEST(TemporaryPageManagerTest, SessionsSeeCommittedPagesOnBothSidesOfTheLimit) {
  // With a limit of 2, pages 0 and 1 are in memory and pages 2 and 3 are in the spill file.
  TQELTemporaryPageManager manager(false, FigureFor(2));
  manager.SetCacheCapacity(0);
  for (int32_t i = 0; i < 4; ++i) AddFilled(manager, kA, uint8_t(i + 1));
  manager.CommitSession(kA);

  Fill(manager, kA, 0, 0x70);
  Fill(manager, kA, 3, 0x73);
  EXPECT_EQ(DataByte(manager, kA, 3), 0x73);
  EXPECT_EQ(DataByte(manager, kB, 0), 1);
  EXPECT_EQ(DataByte(manager, kB, 3), 4) << "the file still holds the committed page";
  // Memory is full, so the added page takes the next spill slot, slot 2, which is page 4.
  const int32_t added = AddFilled(manager, kA, 0x74);
  EXPECT_TRUE(manager.IsSpillPage(added));
  manager.RollbackSession(kA);
  EXPECT_FALSE(manager.IsPageAllocated(added)) << "given back at rollback";
  EXPECT_EQ(DataByte(manager, kA, 0), 1);
  EXPECT_EQ(DataByte(manager, kA, 3), 4);

  Fill(manager, kA, 3, 0x83);
  manager.CommitSession(kA);
  EXPECT_EQ(DataByte(manager, kB, 3), 0x83);
  // Memory is still full and slot 2 is the lowest free slot, so session B gets page 4 again.
  EXPECT_EQ(AddFilled(manager, kB, 1), added) << "the rolled back number is free again";
  manager.CommitSession(kB);
}

TEST(TemporaryPageManagerTest, EmptyGivesEveryPageAndTheFileBack) {
  const int64_t before = MemoryManager().AllocatedBytes();
  // With a limit of 2 and five pages, three pages spill.
  TQELTemporaryPageManager manager(false, FigureFor(2));
  for (int32_t i = 0; i < 5; ++i) AddFilled(manager, kA, 1);
  manager.CommitSession(kA);
  const std::string first_file = manager.SpillFilePath();
  AddFilled(manager, kB, 1);
  // Session B's uncommitted page makes Empty refuse with 20097.
  EXPECT_EQ(CaughtFrom([&] { manager.Empty(); }).NativeError(), 20097);
  manager.RollbackSession(kB);
  TQELPage* pinned = manager.GetPage(kA, 3, false, kAnyPageType);
  // A page still pinned by session A makes Empty refuse with 20152.
  EXPECT_EQ(CaughtFrom([&] { manager.Empty(); }).NativeError(), 20152);
  manager.ReleasePage(pinned);
  EXPECT_EQ(manager.SpilledPageCount(), 3) << "refused: nothing changed";

  manager.Empty();
  EXPECT_FALSE(std::filesystem::exists(first_file));
  EXPECT_TRUE(manager.SpillFilePath().empty());
  EXPECT_EQ(manager.SpilledPageCount(), 0);
  EXPECT_EQ(manager.GetPageCount(), 0);
  // The memory pages and the cached copies have all been given back.
  EXPECT_EQ(MemoryManager().AllocatedBytes(), before);
  // Page 3 no longer exists after Empty, so asking for it fails.
  EXPECT_EQ(CaughtFrom([&] { manager.GetPage(kA, 3, false, kAnyPageType); }).NativeError(), 20299);

  // Filled again, it spills to a new file from the first slot on.
  manager.SetCacheCapacity(0);
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(AddFilled(manager, kA, uint8_t(0x50 + i)), i);
  manager.CommitSession(kA);
  ASSERT_FALSE(manager.SpillFilePath().empty());
  // The third page takes slot 0 of a new file, which is 2 pages long.
  EXPECT_EQ(FileSize(manager.SpillFilePath()), 2 * kMemoryPageSize);
  EXPECT_EQ(DataByte(manager, kB, 2), 0x52);
}

TEST(TemporaryPageManagerTest, PagesNotInUseAreRefused) {
  // With a limit of 2, page 1 is a memory page and page 3 is spill slot 1. Both are removed and
  // committed below.
  TQELTemporaryPageManager manager(false, FigureFor(2));
  for (int32_t i = 0; i < 4; ++i) AddFilled(manager, kA, 1);
  manager.CommitSession(kA);
  manager.RemovePage(kA, 1);
  manager.RemovePage(kA, 3);
  manager.CommitSession(kA);

  struct Case {
    int32_t page_no;
    int32_t read_code;
    int32_t write_code;
  };
  // The same freed page gives a memory code for page 1 and a spill code for page 3.
  const Case cases[] = {{1, 10392, 10396}, {3, 10393, 10397}};
  for (const Case& c : cases) {
    TQELPage page(&manager, kMemoryPageSize);
    page.PageNo = c.page_no;
    page.AllocBuffer();
    // The storage slots run under the manager's lock, as the base calls them.
    const auto read = CaughtFrom([&] {
      platform::ScopedLock hold(manager.Lock);
      manager.ReadPage(&page);
    });
    EXPECT_EQ(read.NativeError(), c.read_code) << c.page_no;
    EXPECT_EQ(read.Text(), "Page allocation not released");
    const auto write = CaughtFrom([&] {
      platform::ScopedLock hold(manager.Lock);
      manager.WritePage(&page);
    });
    EXPECT_EQ(write.NativeError(), c.write_code) << c.page_no;
    EXPECT_EQ(write.Text(), "Page allocation not released");
  }
  // Page 4 is slot 2 and page 40 is slot 38. Neither was ever handed out, so both read as false,
  // just as -1 does. GetPage reports all three as 20299.
  for (int32_t never : {4, 40, -1}) {
    EXPECT_EQ(CaughtFrom([&] { manager.GetPage(kA, never, false, kAnyPageType); }).NativeError(),
              20299)
        << never;
  }
  const struct {
    int32_t page_no;
    int32_t code;
  } frees[] = {{1, 30427}, {3, 30427}, {4, 30430}, {-1, 30430}, {50, 30430}};
  for (const auto& f : frees) {
    const auto freed = CaughtFrom([&] {
      platform::ScopedLock hold(manager.Lock);
      manager.FreePage(f.page_no);
    });
    EXPECT_EQ(freed.NativeError(), f.code) << f.page_no;
  }
}

TEST(TemporaryPageManagerTest, MemoryIsReturned) {
  const int64_t before = MemoryManager().AllocatedBytes();
  {
    // With a limit of 3 and six pages, three pages are in memory and three are in the file.
    TQELTemporaryPageManager manager(false, FigureFor(3));
    for (int32_t i = 0; i < 6; ++i) AddFilled(manager, kA, 1);
    manager.CommitSession(kA);
    const int64_t with_pages = MemoryManager().AllocatedBytes();
    // Three pages in memory plus the cached copies of all six.
    EXPECT_GE(with_pages - before, 9 * kMemoryPageSize);
    for (int32_t i = 0; i < 6; ++i) manager.RemovePage(kA, i);
    manager.CommitSession(kA);
    // Removing and committing every page gives back both the memory pages and the cached copies.
    EXPECT_EQ(MemoryManager().AllocatedBytes(), before);
    for (int32_t i = 0; i < 6; ++i) AddFilled(manager, kA, 1);
    manager.CommitSession(kA);
  }
  // Destroying a manager that still holds pages also gives back all of its memory.
  EXPECT_EQ(MemoryManager().AllocatedBytes(), before);
}

// Puts a handle that fails as told in front of the real spill file.
class FaultyTemporaryPageManager : public TQELTemporaryPageManager {
 public:
  FaultyTemporaryPageManager(int32_t limit, std::function<void(platform::FaultyFileHandle&)> plan)
      : TQELTemporaryPageManager(false, FigureFor(limit)), plan_(std::move(plan)) {}

  platform::FaultyFileHandle* Handle() const { return handle_; }

 protected:
  // The plan is applied when the spill file is made, so the first file operation can already fail.
  std::unique_ptr<platform::IFileHandle> CreateSpillFile() override {
    auto handle =
        std::make_unique<platform::FaultyFileHandle>(TQELTemporaryPageManager::CreateSpillFile());
    plan_(*handle);
    // The manager owns the handle. The raw pointer lets a test change its faults after the file
    // exists.
    handle_ = handle.get();
    return handle;
  }

 private:
  std::function<void(platform::FaultyFileHandle&)> plan_;
  platform::FaultyFileHandle* handle_ = nullptr;
};

TEST(TemporaryPageManagerTest, FailedSpillWriteIsReported) {
  // With a limit of 1, pages 1 and 2 take slots 0 and 1. The second write to the file is page 2's,
  // at position 4096.
  FaultyTemporaryPageManager manager(1, [](platform::FaultyFileHandle& handle) {
    handle.FailCall(platform::FileOperation::Write, 2, EIO);
  });
  manager.SetCacheCapacity(0);
  AddFilled(manager, kA, 1);
  AddFilled(manager, kA, 2);
  AddFilled(manager, kA, 3);
  const auto e = CaughtFrom([&] { manager.CommitSession(kA); });
  EXPECT_EQ(e.NativeError(), 10469);
  EXPECT_EQ(e.Text().rfind("Cannot Write to file: '" + manager.SpillFilePath() +
                               "' Position = 4096, Count = 4096",
                           0),
            0u)
      << e.Text();
  // The failed page is still the session's: a second commit writes it.
  EXPECT_TRUE(manager.SessionHasChanges(kA));
  manager.CommitSession(kA);
  EXPECT_EQ(DataByte(manager, kB, 2), 3);
}

TEST(TemporaryPageManagerTest, FailedSpillReadIsAPageThatCannotBeRead) {
  struct Case {
    const char* what;
    std::function<void(platform::FaultyFileHandle&)> fault;
  };
  const Case cases[] = {
      {"error", [](auto& h) { h.FailCall(platform::FileOperation::Read, 1, EIO); }},
      {"short", [](auto& h) { h.ShortCall(platform::FileOperation::Read, 1, 100); }},
  };
  for (const Case& c : cases) {
    // The plan does nothing, so the commit's writes succeed. The read fault is set only
    // afterwards.
    FaultyTemporaryPageManager manager(1, [](platform::FaultyFileHandle&) {});
    manager.SetCacheCapacity(0);
    AddFilled(manager, kA, 1);
    AddFilled(manager, kA, 2);
    manager.CommitSession(kA);
    c.fault(*manager.Handle());
    // The first read of page 1 (slot 0) fails or returns only 100 bytes, and GetPage reports
    // 20299.
    EXPECT_EQ(CaughtFrom([&] { manager.GetPage(kB, 1, false, kAnyPageType); }).NativeError(), 20299)
        << c.what;
    EXPECT_EQ(DataByte(manager, kB, 1), 2) << c.what << ": the next read succeeds";
  }
}

TEST(TemporaryPageManagerTest, FileThatCannotGrowLeavesNoPageBehind) {
  // With a limit of 1, the second page needs the file to grow. The first truncate fails with
  // ENOSPC.
  FaultyTemporaryPageManager manager(1, [](platform::FaultyFileHandle& handle) {
    handle.FailCall(platform::FileOperation::Truncate, 1, ENOSPC);
  });
  AddFilled(manager, kA, 1);
  EXPECT_EQ(CaughtFrom([&] { manager.AddPage(kA, kTableIndexPage); }).NativeError(), 10469);
  EXPECT_EQ(manager.SpilledPageCount(), 0);
  // Only the first truncate fails, so the retry grows the file and takes slot 0, which is page 1.
  EXPECT_EQ(AddFilled(manager, kA, 2), 1) << "the next try gets the same number";
  manager.CommitSession(kA);
  // With nothing cached, the read of page 1 below comes from the file.
  manager.SetCacheCapacity(0);
  EXPECT_EQ(DataByte(manager, kB, 1), 2);
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  // The previous value is saved so the destructor can restore it, or unset the variable if it had
  // no value.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(TemporaryPageManagerTest, SpillFileThatCannotBeMadeIsReported) {
  platform::ScratchDirectory dir;
  const std::string missing = dir.File("missing");
  TQELTemporaryPageManager manager(false, FigureFor(1));
  AddFilled(manager, kA, 1);
  {
    // TMPDIR names a directory that does not exist, so the spill file cannot be made. The error
    // names the file template the spill file was to take.
    ScopedEnv tmpdir("TMPDIR", missing);
    const auto e = CaughtFrom([&] { manager.AddPage(kA, kTableIndexPage); });
    EXPECT_EQ(e.NativeError(), 10104);
    EXPECT_EQ(e.Text(), "Cannot create file. FileName = " + missing + "/QELXXXXXX");
  }
  EXPECT_EQ(manager.SpilledPageCount(), 0);
  EXPECT_TRUE(manager.SpillFilePath().empty());
  // With TMPDIR restored, the next spill makes the file and gets page 1, the number the failed try
  // would have had.
  EXPECT_EQ(AddFilled(manager, kA, 2), 1);
  manager.CommitSession(kA);
}

}  // namespace
}  // namespace qel
