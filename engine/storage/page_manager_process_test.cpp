// Two processes sharing one database in multi-user mode: allocation under
// the database lock byte and cached pages kept current through the on-disk
// modification count.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/codec/byte_io.h"
#include "engine/storage/disk_page_manager.h"
#include "engine/storage/system_directory.h"
#include "platform/os/scratch_directory.h"

// Handed to posix_spawn so the probe runs with this process's environment.
extern char** environ;

namespace qel {
namespace {

// A probe process whose output is collected when it is waited for.
class Probe {
 public:
  // The child's stdout becomes the write end of the pipe, and the child closes its copy of the
  // read end. STORAGE_LOCK_PROBE is used both as the executable path and as argv[0].
  explicit Probe(std::vector<std::string> args) {
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    args.insert(args.begin(), STORAGE_LOCK_PROBE);
    std::vector<char*> argv;
    // The pointers point into the strings held by args, which outlive the posix_spawn call that
    // reads them.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    spawned_ = posix_spawn(&pid_, STORAGE_LOCK_PROBE, &actions, nullptr, argv.data(),
                           environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its own write end, or the read loop in Wait would never see end of file
    // after the child exits.
    close(out[1]);
    fd_ = out[0];
  }

  // Waits for the process; its exit status, or -1.
  int Wait(std::string& output) {
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd_, buffer, sizeof buffer)) > 0) output.append(buffer, n);
    close(fd_);
    // The read end is closed even when the spawn failed; the output is then whatever was read,
    // normally nothing.
    if (!spawned_) return -1;
    int status = 0;
    waitpid(pid_, &status, 0);
    // A child ended by a signal also answers -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = 0;
  int fd_ = -1;
  bool spawned_ = false;
};

class PageManagerProcessTest : public testing::Test {
 protected:
  // The database is built and committed by a separate single-user manager and closed, so that
  // manager_ can reopen the same file in multi-user mode.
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
    // Checks that multi-user mode was actually granted, not just asked for.
    ASSERT_TRUE(manager_.MultiUser());
  }

  // Reads the first four bytes of a page in session 1 with the validity check on, and unpins the
  // page before answering.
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

TEST_F(PageManagerProcessTest, ConcurrentAllocationNeverSharesAPage) {
  // Each process commits every page on its own, so the two processes interleave many separate
  // allocations.
  constexpr int kPages = 600;
  Probe child({path_, "alloc", std::to_string(kPages)});
  std::vector<int32_t> mine;
  for (int i = 0; i < kPages; ++i) {
    TQELPage* page = manager_.AddPage(1, kTableRecordPage);
    // Each page holds its own number: if both processes got the same page, the later writer's data
    // would overwrite the first, and the check below would see a wrong number.
    StoreLE<int32_t>(page->Data(), page->PageNo);
    mine.push_back(page->PageNo);
    manager_.ReleasePage(page);
    manager_.CommitSession(1);
  }
  std::string output;
  ASSERT_EQ(child.Wait(output), 0) << output;
  std::vector<int32_t> theirs;
  std::istringstream in(output);
  // The probe prints the page numbers it allocated, separated by whitespace.
  for (int32_t p; in >> p;) theirs.push_back(p);
  ASSERT_EQ(theirs.size(), static_cast<size_t>(kPages));

  std::set<int32_t> all(mine.begin(), mine.end());
  all.insert(theirs.begin(), theirs.end());
  // 1200 distinct numbers means neither process received a page the other also received.
  EXPECT_EQ(all.size(), 2u * kPages) << "a page was handed to both processes";
  manager_.GetPageCount();  // the header as the other process left it
  for (int32_t p : all) {
    EXPECT_TRUE(manager_.FreeSpace().IsPageUsed(p)) << p;
    EXPECT_EQ(FirstInt(p), p) << "page " << p << " does not hold what its owner wrote";
  }
}

TEST_F(PageManagerProcessTest, CachedPageIsReadAgainAfterAnotherProcessCommits) {
  TQELPage* page = manager_.AddPage(1, kTableRecordPage);
  const int32_t p = page->PageNo;
  StoreLE<int32_t>(page->Data(), 1111);
  manager_.ReleasePage(page);
  manager_.CommitSession(1);
  EXPECT_EQ(FirstInt(p), 1111);  // now cached here

  std::string output;
  // The probe writes 2222 into page p and commits it from another process.
  ASSERT_EQ(Probe({path_, "rewrite", std::to_string(p), "2222"}).Wait(output), 0) << output;
  // With check_validity the changed modification count on disk forces a fresh read of the cached
  // page.
  EXPECT_EQ(FirstInt(p), 2222) << "the cached copy was trusted";
  // Without the validity check the cache answers as it is.
  page = manager_.GetPage(1, p, false, kAnyPageType);
  // The checked read above already replaced the cached copy, so the unchecked read sees 2222 too.
  EXPECT_EQ(LoadLE<int32_t>(page->Data()), 2222);
  manager_.ReleasePage(page);
}

}  // namespace
}  // namespace qel
