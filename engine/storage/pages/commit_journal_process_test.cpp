// Commits killed at random instants: a child process commits in a loop and
// is killed with SIGKILL; the parent then opens the database and checks that
// it holds exactly the state of some complete commit.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/codec/byte_io.h"
#include "engine/storage/pages/commit_journal.h"
#include "engine/storage/pages/disk_page_manager.h"
#include "engine/storage/pages/system_directory.h"
#include "platform/os/file_system.h"
#include "testing/platform/scratch_directory.h"

extern char** environ;

namespace qel {
namespace {

constexpr int32_t kRootPage = 3;

// The header's ChangeCount as it is in the file now.
int32_t ChangeCountInFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char bytes[4] = {};
  in.seekg(38);
  in.read(bytes, 4);
  return LoadLE<int32_t>(bytes);
}

pid_t StartChurn(const std::string& path, int seed) {
  std::string seed_text = std::to_string(seed);
  std::string file = path;
  std::string operation = "churn";
  char* argv[] = {const_cast<char*>(STORAGE_LOCK_PROBE), file.data(), operation.data(),
                  seed_text.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, STORAGE_LOCK_PROBE, nullptr, nullptr, argv, environ) != 0) return -1;
  return pid;
}

// Opens the database (rolling back a hot journal) and checks the churn
// invariant; returns the root's counter.
int32_t CheckDatabase(const std::string& path) {
  TQELDiskPageManager manager;
  TQELPassword password;
  bool multi_user = false, needs_repair = true, read_only = false;
  manager.OpenDatabaseFile(path, password, multi_user, false, needs_repair, read_only);
  EXPECT_FALSE(needs_repair);
  EXPECT_EQ(manager.SignatureHeader().State, kStateConsistent);
  EXPECT_FALSE(platform::FileExists(TQELCommitJournal::PathFor(path)));
  TQELPage* root = manager.GetPage(1, kRootPage, true, kTableRecordPage);
  const int32_t counter = LoadLE<int32_t>(root->Data());
  const int32_t n = LoadLE<int32_t>(root->Data() + 4);
  std::vector<int32_t> listed;
  for (int32_t i = 0; i < n; ++i) listed.push_back(LoadLE<int32_t>(root->Data() + 8 + 4 * i));
  manager.ReleasePage(root);
  EXPECT_TRUE(manager.FreeSpace().IsPageUsed(kRootPage));
  for (int32_t p : listed) {
    EXPECT_TRUE(manager.FreeSpace().IsPageUsed(p)) << "listed page " << p << " is marked free";
    TQELPage* page = manager.GetPage(1, p, true, kTableRecordPage);
    EXPECT_EQ(LoadLE<int32_t>(page->Data()), counter) << "page " << p << " of another commit";
    EXPECT_EQ(LoadLE<int32_t>(page->Data() + 4), p);
    manager.ReleasePage(page);
  }
  return counter;
}

TEST(CommitJournalProcessTest, KilledCommitsLeaveACompleteCommittedState) {
  platform::ScratchDirectory dir;
  const std::string path = dir.File("churn.QEL");
  {
    TQELDiskPageManager manager;
    manager.CreateDatabaseFile(path, TQELPassword{});
    TQELSystemDirectory directory(manager);
    directory.Create();
    directory.Save();
    manager.CommitSession(kSystemSessionID);
    TQELPage* root = manager.AddPage(1, kTableRecordPage);
    ASSERT_EQ(root->PageNo, kRootPage);
    manager.ReleasePage(root);
    manager.CommitSession(1);
  }
  std::mt19937 random(20261213);
  int32_t last_counter = 0;
  for (int round = 0; round < 200; ++round) {
    const int32_t changes = ChangeCountInFile(path);
    const pid_t child = StartChurn(path, round);
    ASSERT_GT(child, 0);
    // Let the child get into its loop, then kill it at a random instant of
    // what follows. A second commit's header means the first one is wholly
    // done (its journal deleted), so this round must advance the counter.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (ChangeCountInFile(path) - changes < 2 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 4000));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the churn stopped by itself in round " << round;
    const int32_t counter = CheckDatabase(path);
    ASSERT_FALSE(testing::Test::HasFailure()) << "round " << round;
    EXPECT_GT(counter, last_counter) << "round " << round << ": a committed state was lost";
    last_counter = counter;
  }
}

}  // namespace
}  // namespace qel
