// Two processes sharing one database in multi-user mode: allocation under
// the database lock byte and cached pages kept current through the on-disk
// modification count.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/codec/byte_io.h"
#include "engine/storage/pages/disk_page_manager.h"
#include "engine/storage/pages/system_directory.h"
#include "testing/engine/lock_probe_process.h"
#include "testing/platform/scratch_directory.h"

namespace qel {
namespace {

class PageManagerProcessTest : public testing::Test {
 protected:
  void SetUp() override {
    TQELDiskPageManager creator;
    creator.CreateDatabaseFile(path_, TQELPassword{});
    TQELSystemDirectory directory(creator);
    directory.Create();
    directory.Save();
    creator.CommitSession(kSystemSessionID);
    creator.CloseDatabaseFile();
    TQELPassword password;
    bool multi_user = true, needs_repair = false, read_only = false;
    manager_.OpenDatabaseFile(path_, password, multi_user, false, needs_repair, read_only);
    ASSERT_TRUE(manager_.MultiUser());
  }

  // Reads the first little-endian int32 of a page through session 1. The true validity check is
  // what the second test relies on to reread a copy cached before another process committed.
  int32_t FirstInt(int32_t page_no) {
    TQELPage* page = manager_.GetPage(1, page_no, true, kAnyPageType);
    const int32_t value = LoadLE<int32_t>(page->Data());
    manager_.ReleasePage(page);
    return value;
  }

  platform::ScratchDirectory dir_;
  std::string path_ = dir_.File("shared.QEL");
  TQELDiskPageManager manager_;
};

// The child process allocates 600 pages while this one does the same. Each commit after each page
// makes the two processes take the database lock in turn, so their allocations interleave. Every
// page stores its own number so that a page shared by the two processes would show below.
TEST_F(PageManagerProcessTest, ConcurrentAllocationNeverSharesAPage) {
  constexpr int kPages = 600;
  testing_util::Probe child({path_, "alloc", std::to_string(kPages)});
  std::vector<int32_t> mine;
  for (int i = 0; i < kPages; ++i) {
    TQELPage* page = manager_.AddPage(1, kTableRecordPage);
    StoreLE<int32_t>(page->Data(), page->PageNo);
    mine.push_back(page->PageNo);
    manager_.ReleasePage(page);
    manager_.CommitSession(1);
  }
  std::string output;
  // The child's exit code must be 0. Its output carries the numbers of the pages it allocated,
  // separated by whitespace.
  ASSERT_EQ(child.Wait(output), 0) << output;
  std::vector<int32_t> theirs;
  std::istringstream in(output);
  for (int32_t p; in >> p;) theirs.push_back(p);
  ASSERT_EQ(theirs.size(), static_cast<size_t>(kPages));

  std::set<int32_t> all(mine.begin(), mine.end());
  all.insert(theirs.begin(), theirs.end());
  // The set counts 1200 only if no page number occurs twice, either within one process or across
  // the two.
  EXPECT_EQ(all.size(), 2u * kPages) << "a page was handed to both processes";
  manager_.GetPageCount();  // the header as the other process left it
  for (int32_t p : all) {
    EXPECT_TRUE(manager_.FreeSpace().IsPageUsed(p)) << p;
    // A page handed to both processes would hold the number written by whichever wrote last. A
    // page whose write was lost would also fail this check.
    EXPECT_EQ(FirstInt(p), p) << "page " << p << " does not hold what its owner wrote";
  }
}

TEST_F(PageManagerProcessTest, CachedPageIsReadAgainAfterAnotherProcessCommits) {
  TQELPage* page = manager_.AddPage(1, kTableRecordPage);
  const int32_t p = page->PageNo;
  StoreLE<int32_t>(page->Data(), 1111);
  manager_.ReleasePage(page);
  manager_.CommitSession(1);
  // This read puts page p into this manager's cache with the value 1111. The child then changes
  // the page behind that cached copy.
  EXPECT_EQ(FirstInt(p), 1111);  // now cached here

  std::string output;
  // The child rewrites page p to 2222 and commits in its own process. Wait returns the child's
  // exit code and fills output with what it printed.
  ASSERT_EQ(testing_util::Probe({path_, "rewrite", std::to_string(p), "2222"}).Wait(output), 0)
      << output;
  EXPECT_EQ(FirstInt(p), 2222) << "the cached copy was trusted";
  // Without the validity check the cache answers as it is.
  page = manager_.GetPage(1, p, false, kAnyPageType);
  // The reread at 88 has already replaced the cached copy. Without the check, the cache therefore
  // answers with the new value 2222.
  EXPECT_EQ(LoadLE<int32_t>(page->Data()), 2222);
  manager_.ReleasePage(page);
}

}  // namespace
}  // namespace qel
