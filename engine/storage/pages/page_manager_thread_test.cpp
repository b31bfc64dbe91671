// Several sessions of one database file, each on its own thread, on one page
// manager: adding, reading, rewriting and removing pages, committing and
// rolling back, and reading the other sessions' committed pages, while a
// small shared cache keeps evicting. Afterwards every committed page holds
// what its writer last committed, in the manager and in the file, and the
// free-space map agrees with the pages. Run under the tsan preset, the same
// run also shows any access to shared state outside the manager's lock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <latch>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/codec/byte_io.h"
#include "engine/codec/qel_exception.h"
#include "engine/storage/pages/disk_page_manager.h"
#include "engine/storage/pages/page_header.h"
#include "engine/storage/pages/pinned_page.h"
#include "testing/platform/scratch_directory.h"

namespace qel {
namespace {

constexpr int kThreads = 4;
constexpr int kIterations = 300;
constexpr int kAnchorsPerThread = 3;
// Small, so that every thread's pins and commits evict other threads' pages.
constexpr size_t kCacheCapacity = 12;
constexpr int32_t kCheckSession = 99;
constexpr int32_t kPageUsedByOtherSession = 20090;

// A page's data: its writer's session and the version written, then one
// byte derived from both over the rest, so that a torn, foreign or stale
// image shows.
uint8_t Filler(int32_t session, int32_t version) {
  return static_cast<uint8_t>(session * 37 + version * 11 + 1);
}

void Stamp(TQELPage* page, int32_t session, int32_t version) {
  StoreLE<int32_t>(page->Data(), session);
  StoreLE<int32_t>(page->Data() + 4, version);
  std::memset(page->Data() + 8, Filler(session, version), page->DataSize() - 8);
  page->Dirty = true;
}

// "session/version" of a whole stamp, or what is wrong with the page.
std::string StampOf(const TQELPage* page) {
  const int32_t session = LoadLE<int32_t>(page->Data());
  const int32_t version = LoadLE<int32_t>(page->Data() + 4);
  const uint8_t filler = Filler(session, version);
  for (int32_t i = 8; i < page->DataSize(); ++i) {
    if (page->Data()[i] != filler) {
      return "torn page " + std::to_string(page->PageNo) + " (byte " + std::to_string(i) + ")";
    }
  }
  return std::to_string(session) + "/" + std::to_string(version);
}

std::string StampText(int32_t session, int32_t version) {
  return std::to_string(session) + "/" + std::to_string(version);
}

// One session's run. Its pages are its own, except that it reads the
// anchors of the other sessions; a page another session has pinned at that
// moment is refused with 20090 (the table locks above keep that apart in
// the engine), and the step is skipped.
class Worker {
 public:
  // foreign_anchors: the other sessions' anchors and their writers.
  Worker(TQELDiskPageManager& manager, int32_t session,
         std::vector<std::pair<int32_t, int32_t>> foreign_anchors,
         std::map<int32_t, int32_t> committed)
      : manager_(manager),
        session_(session),
        foreign_anchors_(std::move(foreign_anchors)),
        committed_(std::move(committed)),
        random_(static_cast<uint32_t>(session)) {
    for (const auto& [page_no, version] : committed_) anchors_.push_back(page_no);
  }

  void Run() {
    try {
      for (int i = 0; i < kIterations && failure_.empty(); ++i) Iteration(i);
    } catch (const EQELException& e) {
      Fail("session " + std::to_string(session_) + ": " + e.Text() + " (" +
           std::to_string(e.NativeError()) + ")");
    }
  }

  const std::string& Failure() const { return failure_; }
  int32_t Session() const { return session_; }
  const std::map<int32_t, int32_t>& Committed() const { return committed_; }
  int Commits() const { return commits_; }
  int Rollbacks() const { return rollbacks_; }
  int CrossReads() const { return cross_reads_; }

 private:
  void Fail(const std::string& what) {
    if (failure_.empty()) failure_ = what;
  }

  // The page pinned, or null when another session holds it.
  TQELPage* TryPin(int32_t page_no) {
    try {
      return manager_.GetPage(session_, page_no, /*check_validity=*/true, kTableRecordPage);
    } catch (const EQELException& e) {
      if (e.NativeError() == kPageUsedByOtherSession) return nullptr;
      throw;
    }
  }

  void Expect(int32_t page_no, int32_t version, const char* when) {
    TQELPage* raw = TryPin(page_no);
    if (raw == nullptr) return;
    TQELPinnedPage page(manager_, raw);
    const std::string found = StampOf(page.get());
    if (found != StampText(session_, version)) {
      Fail("session " + std::to_string(session_) + ", page " + std::to_string(page_no) + " " +
           when + ": " + found + ", expected " + StampText(session_, version));
    }
  }

  void Iteration(int i) {
    std::map<int32_t, int32_t> pending;  // what a commit makes of committed_
    std::vector<int32_t> removed;

    // New pages, read back from the session's own list.
    const int adds = 1 + static_cast<int>(random_() % 3);
    for (int a = 0; a < adds; ++a) {
      TQELPinnedPage page(manager_, manager_.AddPage(session_, kTableRecordPage));
      const int32_t version = next_version_++;
      Stamp(page.get(), session_, version);
      pending[page->PageNo] = version;
    }
    for (const auto& [page_no, version] : pending) Expect(page_no, version, "after adding");

    // A committed page rewritten: first it must hold what was committed.
    std::vector<int32_t> owned;
    for (const auto& [page_no, version] : committed_) owned.push_back(page_no);
    const int32_t rewrite = owned[random_() % owned.size()];
    if (TQELPage* raw = TryPin(rewrite)) {
      TQELPinnedPage page(manager_, raw);
      const std::string found = StampOf(page.get());
      if (found != StampText(session_, committed_[rewrite])) {
        Fail("session " + std::to_string(session_) + ", page " + std::to_string(rewrite) +
             " before rewriting: " + found + ", expected " +
             StampText(session_, committed_[rewrite]));
        return;
      }
      const int32_t version = next_version_++;
      Stamp(page.get(), session_, version);
      pending[rewrite] = version;
    }
    if (pending.count(rewrite)) Expect(rewrite, pending[rewrite], "after rewriting");

    // Now and then a committed page that is no anchor goes.
    if (i % 4 == 3) {
      for (int32_t page_no : owned) {
        if (std::find(anchors_.begin(), anchors_.end(), page_no) != anchors_.end()) continue;
        if (pending.count(page_no)) continue;
        manager_.RemovePage(session_, page_no);
        removed.push_back(page_no);
        break;
      }
    }

    // Another session's anchor: some committed image of its own, never an
    // older one than this session saw before.
    const auto [foreign, owner] = foreign_anchors_[random_() % foreign_anchors_.size()];
    if (TQELPage* raw = TryPin(foreign)) {
      TQELPinnedPage page(manager_, raw);
      const int32_t version = LoadLE<int32_t>(page->Data() + 4);
      const std::string found = StampOf(page.get());
      if (found != StampText(owner, version)) {
        Fail("session " + std::to_string(session_) + ", foreign page " +
             std::to_string(foreign) + ": " + found);
      } else if (version < seen_[foreign]) {
        Fail("session " + std::to_string(session_) + ", foreign page " +
             std::to_string(foreign) + " went back from version " +
             std::to_string(seen_[foreign]) + " to " + std::to_string(version));
      }
      seen_[foreign] = version;
      ++cross_reads_;
    }

    if (random_() % 3 == 0) {
      manager_.RollbackSession(session_);
      ++rollbacks_;
      if (manager_.SessionHasChanges(session_)) Fail("changes left after a rollback");
      Expect(rewrite, committed_[rewrite], "after a rollback");
    } else {
      manager_.CommitSession(session_);
      ++commits_;
      for (const auto& [page_no, version] : pending) committed_[page_no] = version;
      for (int32_t page_no : removed) committed_.erase(page_no);
      for (const auto& [page_no, version] : pending) Expect(page_no, version, "after commit");
    }
    if (i % 8 == 0) {
      const std::string breaches = manager_.CheckInvariants();
      if (!breaches.empty()) Fail("session " + std::to_string(session_) + ": " + breaches);
    }
    // The map straight through the free-space manager, which holds the
    // database lock and with it the manager's lock: consistent whatever the
    // other sessions do. (Their uncommitted pages count as leaked here.)
    if (i % 16 == 5) {
      const auto report = manager_.FreeSpace().Check();
      if (!report.LengthMatches || !report.Damaged.empty() || !report.MapPagesFree.empty() ||
          !report.UsedPastEnd.empty() || !report.WrongExtents.empty()) {
        Fail("session " + std::to_string(session_) + ": the map disagrees with the file");
      }
    }
  }

  TQELDiskPageManager& manager_;
  int32_t session_;
  std::vector<std::pair<int32_t, int32_t>> foreign_anchors_;
  std::vector<int32_t> anchors_;
  std::map<int32_t, int32_t> committed_;  // page -> version last committed
  std::map<int32_t, int32_t> seen_;       // foreign page -> newest version read
  std::mt19937 random_;
  // Above the anchors' first versions (0 to kAnchorsPerThread - 1).
  int32_t next_version_ = 1000;
  std::string failure_;
  int commits_ = 0;
  int rollbacks_ = 0;
  int cross_reads_ = 0;
};

class PageManagerThreadTest : public testing::TestWithParam<bool> {
 protected:
  void Open(TQELDiskPageManager& manager, bool multi_user) {
    TQELPassword password;
    bool needs_repair = false, read_only = false;
    manager.OpenDatabaseFile(path_, password, multi_user, /*exclusive=*/false, needs_repair,
                             read_only);
    ASSERT_EQ(manager.MultiUser(), GetParam());
  }

  // Every committed page holds its writer's last version, read through a
  // session that never touched it.
  void ExpectCommitted(TQELDiskPageManager& manager,
                       const std::vector<std::unique_ptr<Worker>>& workers) {
    std::set<int32_t> pages;
    for (const auto& worker : workers) {
      for (const auto& [page_no, version] : worker->Committed()) {
        EXPECT_TRUE(pages.insert(page_no).second) << "page " << page_no << " has two writers";
        TQELPinnedPage page(manager,
                            manager.GetPage(kCheckSession, page_no, true, kTableRecordPage));
        EXPECT_EQ(StampOf(page.get()), StampText(worker->Session(), version))
            << "page " << page_no;
        EXPECT_TRUE(manager.FreeSpace().IsPageUsed(page_no)) << "page " << page_no;
      }
    }
    EXPECT_EQ(manager.CheckInvariants(), "");
    const auto report = manager.FreeSpace().Check();
    EXPECT_TRUE(report.LengthMatches);
    EXPECT_EQ(report.Leaked, std::vector<int32_t>{});
    EXPECT_EQ(report.Damaged, std::vector<int32_t>{});
    EXPECT_EQ(report.MapPagesFree, std::vector<int32_t>{});
    EXPECT_EQ(report.UsedPastEnd, std::vector<int32_t>{});
    EXPECT_EQ(report.WrongExtents, std::vector<int64_t>{});
  }

  platform::ScratchDirectory dir_;
  std::string path_ = dir_.File("threads.QEL");
};

TEST_P(PageManagerThreadTest, SessionsOnThreadsShareOneManager) {
  const bool multi_user = GetParam();
  {
    TQELDiskPageManager creator;
    creator.CreateDatabaseFile(path_, TQELPassword{});
    creator.CloseDatabaseFile();
  }
  TQELDiskPageManager manager;
  Open(manager, multi_user);
  manager.SetCacheCapacity(kCacheCapacity);

  // Each session starts with a few committed pages of its own, the anchors
  // the others read; they are rewritten but never removed.
  std::vector<std::map<int32_t, int32_t>> start(kThreads);
  std::vector<std::vector<int32_t>> anchors(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    const int32_t session = t + 1;
    for (int a = 0; a < kAnchorsPerThread; ++a) {
      TQELPinnedPage page(manager, manager.AddPage(session, kTableRecordPage));
      Stamp(page.get(), session, a);
      start[t][page->PageNo] = a;
      anchors[t].push_back(page->PageNo);
    }
    manager.CommitSession(session);
  }
  std::vector<std::unique_ptr<Worker>> workers;
  for (int t = 0; t < kThreads; ++t) {
    std::vector<std::pair<int32_t, int32_t>> foreign;
    for (int o = 0; o < kThreads; ++o) {
      if (o == t) continue;
      for (int32_t page_no : anchors[o]) foreign.emplace_back(page_no, o + 1);
    }
    workers.push_back(std::make_unique<Worker>(manager, t + 1, foreign, start[t]));
  }

  // All start together, so that their operations interleave from the first.
  std::latch start_line(kThreads);
  std::vector<std::thread> threads;
  for (auto& worker : workers) {
    threads.emplace_back([&worker, &start_line] {
      start_line.arrive_and_wait();
      worker->Run();
    });
  }
  for (auto& thread : threads) thread.join();

  int commits = 0;
  for (const auto& worker : workers) {
    EXPECT_EQ(worker->Failure(), "");
    EXPECT_EQ(worker->Commits() + worker->Rollbacks(), kIterations);
    EXPECT_FALSE(manager.SessionHasChanges(worker->Session()));
    commits += worker->Commits();
  }
  EXPECT_GT(commits, 0);
  ExpectCommitted(manager, workers);

  // The same from the file, through a manager that cached nothing.
  manager.CloseDatabaseFile();
  TQELDiskPageManager reader;
  Open(reader, multi_user);
  ExpectCommitted(reader, workers);
}

INSTANTIATE_TEST_SUITE_P(MultiUser, PageManagerThreadTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("On") : std::string("Off");
                         });

}  // namespace
}  // namespace qel
