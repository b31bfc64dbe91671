// Processes killed while they allocate, free and commit: children of the
// storage_lock_probe program work on a database in loops and are killed
// with SIGKILL at random instants. The parent then opens the database
// exclusively, which rolls back a hot journal and gives back the pages dead
// processes allocated and never committed, and checks that every page of
// the file is a map page, a page that committed data refers to, or free,
// and that the free-space map agrees with the file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/codec/byte_io.h"
#include "engine/storage/pages/commit_journal.h"
#include "engine/storage/pages/database_header.h"
#include "engine/storage/pages/disk_page_manager.h"
#include "engine/storage/pages/internal_file_header.h"
#include "engine/storage/pages/system_directory.h"
#include "engine/storage/pages/transacted_internal_file.h"
#include "platform/os/file_system.h"
#include "testing/platform/scratch_directory.h"

extern char** environ;

namespace qel {
namespace {

// With 1024-byte pages a PFS page covers 984 * 8 = 7872 pages: the second
// PFS page is page 7872 and, with 2 pages per extent, the second EAM page
// (which would fall on it) is page 7873.
constexpr uint16_t kPageSize = 1024;
constexpr uint16_t kPagesPerExtent = 2;
constexpr int32_t kSecondPFSPage = 7872;
constexpr int32_t kSecondEAMPage = 7873;
constexpr int32_t kRootPage = 3;
constexpr int64_t kPageAreaOffset =
    kSignatureHeaderSize + kCryptoHeaderSize + kLockAreaSize + kNextObjectIDSize;

// What refers to a page in use, in the maps the checks build: a root page
// number (a worker's page), or one of these.
constexpr int32_t kSystemPage = -1;    // the system directory or a root page
constexpr int32_t kListFilePage = -2;  // a page of the churn's list file
constexpr int32_t kListedPage = -3;    // a page the churn's list holds

std::string Referrer(int32_t code) {
  switch (code) {
    case kSystemPage:
      return "a system page";
    case kListFilePage:
      return "a page of the list file";
    case kListedPage:
      return "a listed page";
    default:
      return "a page of root " + std::to_string(code);
  }
}

// The header fields the parent watches while a child runs, read straight
// from the file.
struct HeaderWatch {
  int32_t total_pages = 0;
  int32_t change_count = 0;
};

HeaderWatch WatchHeader(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char bytes[12] = {};
  in.seekg(30);  // TotalPageCount, LastUsedPageNo, ChangeCount
  in.read(bytes, sizeof bytes);
  return {LoadLE<int32_t>(bytes), LoadLE<int32_t>(bytes + 8)};
}

int64_t FileLength(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// The first data word of a page as it is in the file now (a plain,
// unencrypted database).
int32_t FirstDataWordInFile(const std::string& path, int32_t page_no) {
  std::ifstream in(path, std::ios::binary);
  char bytes[4] = {};
  in.seekg(kPageAreaOffset + int64_t{page_no} * kPageSize + PageHeaderLayout::kSize);
  in.read(bytes, sizeof bytes);
  return LoadLE<int32_t>(bytes);
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A storage_lock_probe child whose standard output is appended to a log
// file. It is killed when the object goes.
class ProbeChild {
 public:
  ProbeChild(std::vector<std::string> args, const std::string& log) : log_(log) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    args.insert(args.begin(), STORAGE_LOCK_PROBE);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, STORAGE_LOCK_PROBE, &actions, nullptr, argv.data(), environ) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
  }
  ~ProbeChild() {
    if (pid_ > 0 && !reaped_) Kill();
  }
  ProbeChild(const ProbeChild&) = delete;
  ProbeChild& operator=(const ProbeChild&) = delete;

  bool Started() const { return pid_ > 0; }
  // Whether the child ended by itself (it is reaped then).
  bool Ended() {
    if (reaped_) return true;
    if (waitpid(pid_, &status_, WNOHANG) != pid_) return false;
    reaped_ = true;
    return true;
  }
  // Kills and reaps the child; false when it had ended by itself.
  bool Kill() {
    if (Ended()) return false;
    kill(pid_, SIGKILL);
    waitpid(pid_, &status_, 0);
    reaped_ = true;
    return WIFSIGNALED(status_) && WTERMSIG(status_) == SIGKILL;
  }
  // For failure messages: how it ended and what it printed.
  std::string Account() const {
    std::ostringstream text;
    if (reaped_ && WIFEXITED(status_)) text << "exit status " << WEXITSTATUS(status_) << ", ";
    text << "output: " << ReadText(log_);
    return text.str();
  }

 private:
  std::string log_;
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
};

template <typename T>
std::string FirstFew(const std::vector<T>& values) {
  std::ostringstream text;
  text << values.size() << " [";
  for (size_t i = 0; i < values.size() && i < 12; ++i) text << (i ? " " : "") << values[i];
  text << (values.size() > 12 ? " ...]" : "]");
  return text.str();
}

void ExpectSoundMap(TQELDiskPageManager& manager, const std::string& when) {
  const auto report = manager.FreeSpace().Check();
  EXPECT_FALSE(report.EndsInMapPage) << when << ": the file ends in a map page";
  EXPECT_TRUE(report.LengthMatches) << when << ": the file holds " << report.FilePages
                                    << " pages, the header says " << report.TotalPageCount;
  EXPECT_TRUE(report.Leaked.empty()) << when << ": leaked " << FirstFew(report.Leaked);
  EXPECT_TRUE(report.Damaged.empty()) << when << ": damaged " << FirstFew(report.Damaged);
  EXPECT_TRUE(report.MapPagesFree.empty())
      << when << ": map pages free " << FirstFew(report.MapPagesFree);
  EXPECT_TRUE(report.UsedPastEnd.empty())
      << when << ": used past the end " << FirstFew(report.UsedPastEnd);
  EXPECT_TRUE(report.WrongExtents.empty())
      << when << ": wrong extent codes " << FirstFew(report.WrongExtents);
}

// Opens exclusively, which rolls back a hot journal and reclaims what dead
// processes allocated; the file must then be in a committed state.
void OpenExclusively(TQELDiskPageManager& manager, const std::string& path) {
  TQELPassword password;
  bool multi_user = false, needs_repair = true, read_only = false;
  manager.OpenDatabaseFile(path, password, multi_user, true, needs_repair, read_only);
  EXPECT_FALSE(needs_repair);
  EXPECT_FALSE(read_only);
  EXPECT_EQ(manager.SignatureHeader().State, kStateConsistent);
  EXPECT_FALSE(platform::FileExists(TQELCommitJournal::PathFor(path)));
}

// Every page the map has in use must be a map page or one of `known`
// (pages committed data refers to).
void ExpectOnlyKnownPagesUsed(TQELDiskPageManager& manager, const std::map<int32_t, int32_t>& known,
                              const std::string& when) {
  std::vector<int32_t> unexpected;
  const int32_t total = manager.SignatureHeader().TotalPageCount;
  for (int32_t p = 0; p < total; ++p) {
    if (manager.FreeSpace().IsMapPage(p) || known.count(p) != 0) continue;
    if (manager.FreeSpace().IsPageUsed(p)) unexpected.push_back(p);
  }
  EXPECT_TRUE(unexpected.empty()) << when << ": pages in use that nothing refers to "
                                  << FirstFew(unexpected);
}

// The map still hands out a page nothing owns and takes it back.
void ExpectCanAllocateAndFree(TQELDiskPageManager& manager, int32_t session,
                              const std::map<int32_t, int32_t>& known, const std::string& when) {
  TQELPage* page = manager.AddPage(session, kTableRecordPage);
  const int32_t p = page->PageNo;
  StoreLE<int32_t>(page->Data(), p);
  manager.ReleasePage(page);
  manager.CommitSession(session);
  EXPECT_EQ(known.count(p), 0u) << when << ": page " << p << " handed out while in use";
  EXPECT_FALSE(manager.FreeSpace().IsMapPage(p)) << when << ": map page " << p << " handed out";
  EXPECT_TRUE(manager.FreeSpace().IsPageUsed(p)) << when;
  manager.RemovePage(session, p);
  manager.CommitSession(session);
  EXPECT_FALSE(manager.FreeSpace().IsPageUsed(p)) << when;
  ExpectSoundMap(manager, when + ", after allocating and freeing");
}

// --- A shrinking churn killed at random instants -------------------------

struct ChurnState {
  int32_t counter = 0;
  int32_t total_pages = 0;
};

// The checks after one killed shrink-churn child.
ChurnState CheckShrinkChurnDatabase(const std::string& path, const std::string& when) {
  TQELDiskPageManager manager;
  // The check reads thousands of pages once each; a full cache would pay a
  // scan of itself for every page it takes in.
  manager.SetCacheCapacity(32);
  OpenExclusively(manager, path);
  ChurnState state;
  std::map<int32_t, int32_t> known;  // page -> what refers to it
  known[kSystemDirectoryPageNo] = kSystemPage;
  known[kRootPage] = kSystemPage;

  TQELPage* root = manager.GetPage(1, kRootPage, true, kTableRecordPage);
  state.counter = LoadLE<int32_t>(root->Data());
  const int32_t list_start = LoadLE<int32_t>(root->Data() + 4);
  manager.ReleasePage(root);

  // The list file's chain.
  int64_t chain_pages = 0;
  for (int32_t p = list_start; p != -1 && chain_pages <= manager.SignatureHeader().TotalPageCount;
       ++chain_pages) {
    EXPECT_TRUE(manager.FreeSpace().IsPageUsed(p)) << when << ": list page " << p << " is free";
    EXPECT_EQ(known.count(p), 0u) << when << ": list page " << p << " is also "
                                  << Referrer(known[p]);
    known[p] = kListFilePage;
    TQELPage* page = manager.GetPage(1, p, true, kTableMetaDataPage);
    p = page->NextPageNo();
    manager.ReleasePage(page);
  }
  TQELInternalDBTransactedAccessFile list(manager, kTableMetaDataPage);
  list.Open(list_start);
  const auto size = list.GetSize(1);
  EXPECT_EQ(chain_pages, InternalFilePageCount(size.FileSize, manager.DataSize())) << when;
  std::vector<uint8_t> bytes(static_cast<size_t>(size.UncompressedSize));
  list.ReadFile(1, bytes.data(), static_cast<int32_t>(bytes.size()));
  EXPECT_EQ(bytes.size() % 8, 0u) << when;

  // Every listed page is in use and holds its tag and its own number.
  for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
    const int32_t p = LoadLE<int32_t>(&bytes[i]);
    const int32_t tag = LoadLE<int32_t>(&bytes[i + 4]);
    EXPECT_TRUE(tag >= 1 && tag <= state.counter) << when << ": page " << p << " tag " << tag;
    if (known.count(p) != 0) {
      ADD_FAILURE() << when << ": listed page " << p << " is also " << Referrer(known[p]);
      continue;
    }
    known[p] = kListedPage;
    EXPECT_FALSE(manager.FreeSpace().IsMapPage(p)) << when << ": listed map page " << p;
    EXPECT_TRUE(manager.FreeSpace().IsPageUsed(p)) << when << ": listed page " << p << " is free";
    TQELPage* page = manager.GetPage(1, p, true, kTableRecordPage);
    EXPECT_EQ(LoadLE<int32_t>(page->Data()), tag) << when << ": page " << p;
    EXPECT_EQ(LoadLE<int32_t>(page->Data() + 4), p) << when;
    manager.ReleasePage(page);
  }
  state.total_pages = manager.SignatureHeader().TotalPageCount;
  ExpectSoundMap(manager, when);
  ExpectOnlyKnownPagesUsed(manager, known, when);
  ExpectCanAllocateAndFree(manager, 1, known, when);
  return state;
}

TEST(StorageCrashProcessTest, KilledCommitsThatShrinkTheFileLeaveACommittedState) {
  platform::ScratchDirectory dir;
  const std::string path = dir.File("shrink.QEL");
  const std::string log = dir.File("shrink-churn.log");
  {
    TQELDiskPageManager manager;
    manager.CreateDatabaseFile(path, TQELPassword{}, kPagesPerExtent, kPageSize);
    ASSERT_EQ(manager.FreeSpace().PFSPageNo(1), kSecondPFSPage);
    ASSERT_EQ(manager.FreeSpace().EAMPageNo(1), kSecondEAMPage);
    TQELSystemDirectory directory(manager);
    directory.Create();
    directory.Save();
    TQELPage* root = manager.AddPage(kSystemSessionID, kTableRecordPage);
    ASSERT_EQ(root->PageNo, kRootPage);
    TQELInternalDBTransactedAccessFile list(manager, kTableMetaDataPage);
    list.Create(kSystemSessionID);
    StoreLE<int32_t>(root->Data(), 0);
    StoreLE<int32_t>(root->Data() + 4, list.StartPageNo());
    manager.ReleasePage(root);
    manager.CommitSession(kSystemSessionID);
  }

  std::mt19937 random(20260611);
  int32_t last_counter = 0;
  int crossings = 0;     // rounds whose file's end moved from past the second map pages to before
  int hot_journals = 0;  // kills that left a journal behind
  int length_off = 0;    // kills that left the file's length off its header
  int max_total = 0;
#ifdef __SANITIZE_ADDRESS__
  constexpr int kRounds = 24;  // the sanitized engine is several times slower
#else
  constexpr int kRounds = 50;
#endif
  for (int round = 0; round < kRounds; ++round) {
    const std::string when = "round " + std::to_string(round);
    const HeaderWatch before = WatchHeader(path);
    bool past_map_pages = before.total_pages > kSecondEAMPage + 1;
    bool crossed = false;
    auto watch = [&](int32_t total) {
      max_total = std::max(max_total, total);
      if (total > kSecondEAMPage + 1) past_map_pages = true;
      if (past_map_pages && total < kSecondPFSPage) crossed = true;
    };
    ProbeChild child({path, "shrink-churn", std::to_string(round)}, log);
    ASSERT_TRUE(child.Started());
    // A second commit's header means the first one is wholly done (its
    // journal deleted), so this round must advance the counter. The kill
    // then falls somewhere into the commit after it: the delay is drawn
    // from about as long as the second commit took. (The deadline only
    // keeps a stuck child from hanging the test; the counter check below
    // reports it.)
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    auto first_commit = std::chrono::steady_clock::now();
    bool first_seen = false;
    while (std::chrono::steady_clock::now() < deadline) {
      const HeaderWatch now = WatchHeader(path);
      watch(now.total_pages);
      const int32_t advanced = now.change_count - before.change_count;
      if (advanced >= 1 && !first_seen) {
        first_seen = true;
        first_commit = std::chrono::steady_clock::now();
      }
      if (advanced >= 2) break;
      ASSERT_FALSE(child.Ended()) << when << ": the churn stopped, " << child.Account();
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    const auto commit_us = std::chrono::duration_cast<std::chrono::microseconds>(
                               std::chrono::steady_clock::now() - first_commit)
                               .count();
    std::this_thread::sleep_for(
        std::chrono::microseconds(random() % static_cast<uint32_t>(commit_us * 3 / 2 + 4000)));
    ASSERT_TRUE(child.Kill()) << when << ": the churn stopped by itself, " << child.Account();

    const HeaderWatch killed = WatchHeader(path);
    watch(killed.total_pages);
    if (platform::FileExists(TQELCommitJournal::PathFor(path))) ++hot_journals;
    if (FileLength(path) != kPageAreaOffset + int64_t{killed.total_pages} * kPageSize) {
      ++length_off;
    }
    const ChurnState state = CheckShrinkChurnDatabase(path, when);
    ASSERT_FALSE(testing::Test::HasFailure()) << when;
    watch(state.total_pages);
    EXPECT_GT(state.counter, last_counter) << when << ": a committed state was lost";
    last_counter = state.counter;
    if (crossed) ++crossings;
  }
  std::cout << "[ churn    ] " << kRounds << " rounds, " << last_counter << " commits, "
            << crossings << " rounds shrank from past page " << kSecondEAMPage << " to before page "
            << kSecondPFSPage << ", largest file " << max_total << " pages, " << hot_journals
            << " kills left a journal, " << length_off
            << " left the file's length off its header\n";
  RecordProperty("boundary_crossings", crossings);
  // The churn aims at the map pages: without such shrinks this test would
  // not test what it is for. About a third of the rounds have one.
  EXPECT_GE(crossings, kRounds / 10);
}

// --- Four processes sharing the file, killed and restarted ----------------

constexpr int32_t kWorkers = 4;
constexpr int32_t kFirstWorkerRoot = 3;

TEST(StorageCrashProcessTest, FourProcessesWithKillsNeverShareOrLeakPages) {
  platform::ScratchDirectory dir;
  const std::string path = dir.File("workers.QEL");
  {
    TQELDiskPageManager manager;
    manager.CreateDatabaseFile(path, TQELPassword{}, kPagesPerExtent, kPageSize);
    TQELSystemDirectory directory(manager);
    directory.Create();
    directory.Save();
    for (int32_t w = 0; w < kWorkers; ++w) {
      TQELPage* root = manager.AddPage(kSystemSessionID, kTableRecordPage);
      ASSERT_EQ(root->PageNo, kFirstWorkerRoot + w);
      manager.ReleasePage(root);
    }
    manager.CommitSession(kSystemSessionID);
  }

  std::mt19937 random(20260612);
  int seed = 0;
  std::vector<std::unique_ptr<ProbeChild>> workers(kWorkers);
  auto start = [&](int32_t w) {
    const int32_t root = kFirstWorkerRoot + w;
    workers[w] = std::make_unique<ProbeChild>(
        std::vector<std::string>{path, "worker", std::to_string(root), std::to_string(++seed)},
        dir.File("worker" + std::to_string(root) + ".log"));
    return workers[w]->Started();
  };
  for (int32_t w = 0; w < kWorkers; ++w) ASSERT_TRUE(start(w));

  // Every 50 to 350 ms one worker is killed and started again. A kill that
  // falls into the victim's commit leaves a hot journal, which another
  // worker rolls back in the middle of its own transaction.
  int kills = 0;
  const auto stop = std::chrono::steady_clock::now() + std::chrono::milliseconds(8000);
  while (std::chrono::steady_clock::now() < stop) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50 + random() % 300));
    for (int32_t w = 0; w < kWorkers; ++w) {
      ASSERT_FALSE(workers[w]->Ended())
          << "worker " << kFirstWorkerRoot + w << " stopped, " << workers[w]->Account();
    }
    const int32_t victim = static_cast<int32_t>(random() % kWorkers);
    ASSERT_TRUE(workers[victim]->Kill()) << workers[victim]->Account();
    ++kills;
    ASSERT_TRUE(start(victim));
  }
  // Every worker must have committed something for the checks to mean much;
  // they run until each has (its root's counter is written by its commits
  // only). The deadline only keeps stuck workers from hanging the test: the
  // counter checks below report them.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (int32_t w = 0; w < kWorkers; ++w) {
    while (FirstDataWordInFile(path, kFirstWorkerRoot + w) == 0 &&
           std::chrono::steady_clock::now() < deadline) {
      ASSERT_FALSE(workers[w]->Ended())
          << "worker " << kFirstWorkerRoot + w << " stopped, " << workers[w]->Account();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  for (int32_t w = 0; w < kWorkers; ++w) {
    ASSERT_TRUE(workers[w]->Kill())
        << "worker " << kFirstWorkerRoot + w << " stopped, " << workers[w]->Account();
  }

  // Before the reclaim: a shared open rolls back a hot journal but leaves
  // the dead processes' allocations alone.
  size_t leaked_before = 0;
  {
    TQELDiskPageManager manager;
    TQELPassword password;
    bool multi_user = true, needs_repair = true, read_only = false;
    ASSERT_NO_THROW(
        manager.OpenDatabaseFile(path, password, multi_user, false, needs_repair, read_only));
    leaked_before = manager.FreeSpace().Check().Leaked.size();
  }
  RecordProperty("leaked_before_reclaim", static_cast<int>(leaked_before));

  TQELDiskPageManager manager;
  ASSERT_NO_THROW(OpenExclusively(manager, path));
  std::map<int32_t, int32_t> owner;  // page -> the root listing it
  owner[kSystemDirectoryPageNo] = kSystemPage;
  for (int32_t w = 0; w < kWorkers; ++w) owner[kFirstWorkerRoot + w] = kSystemPage;
  int64_t commits = 0;  // that stand: rolled back and undone ones leave no trace
  for (int32_t w = 0; w < kWorkers; ++w) {
    const int32_t root_page = kFirstWorkerRoot + w;
    TQELPage* root = manager.GetPage(1, root_page, true, kTableRecordPage);
    const int32_t counter = LoadLE<int32_t>(root->Data());
    const int32_t n = LoadLE<int32_t>(root->Data() + 4);
    std::vector<int32_t> listed;
    ASSERT_TRUE(n >= 0 && n <= (manager.DataSize() - 8) / 4) << "root " << root_page << ": " << n;
    for (int32_t i = 0; i < n; ++i) listed.push_back(LoadLE<int32_t>(root->Data() + 8 + 4 * i));
    manager.ReleasePage(root);
    EXPECT_GT(counter, 0) << "root " << root_page;
    commits += counter;
    for (int32_t p : listed) {
      const auto [it, inserted] = owner.emplace(p, root_page);
      if (!inserted) {
        ADD_FAILURE() << "page " << p << " is listed by root " << root_page << " and is also "
                      << Referrer(it->second);
        continue;
      }
      EXPECT_FALSE(manager.FreeSpace().IsMapPage(p)) << "root " << root_page << " lists " << p;
      EXPECT_TRUE(manager.FreeSpace().IsPageUsed(p))
          << "page " << p << " of root " << root_page << " is free";
      TQELPage* page = manager.GetPage(1, p, true, kTableRecordPage);
      EXPECT_EQ(LoadLE<int32_t>(page->Data()), root_page) << "page " << p;
      EXPECT_EQ(LoadLE<int32_t>(page->Data() + 4), p);
      const int32_t tag = LoadLE<int32_t>(page->Data() + 8);
      EXPECT_TRUE(tag >= 1 && tag <= counter) << "page " << p << " tag " << tag;
      manager.ReleasePage(page);
    }
  }
  std::cout << "[ workers  ] " << commits << " commits, " << kills
            << " workers killed and restarted, " << leaked_before
            << " pages leaked before the reclaim, " << owner.size() - 1 - kWorkers
            << " pages owned, file of " << manager.SignatureHeader().TotalPageCount << " pages\n";
  ExpectOnlyKnownPagesUsed(manager, owner, "after the reclaim");
  ExpectSoundMap(manager, "after the reclaim");
  ExpectCanAllocateAndFree(manager, 1, owner, "after the reclaim");
}

}  // namespace
}  // namespace qel
