// Byte-range locks and share modes between processes. The test program
// starts copies of itself as probes: a probe opens the file with its own,
// fresh descriptor, tries what it was told to, and reports through its exit
// status (or, for a probe that keeps its lock, through a pipe). Descriptors
// of the file are never inherited: they are O_CLOEXEC and the probe is
// started with posix_spawn, which execs at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/os/file_handle.h"
#include "platform/os/os_error.h"
#include "testing/platform/scratch_directory.h"

namespace platform {
namespace {

// Exit statuses of a probe.
constexpr int kGranted = 0;
constexpr int kRefused = 10;
constexpr int kFailed = 20;
constexpr int kBadRequest = 30;

// For the holding probe: it reads the parent's pipe on this descriptor and
// reports on the next.
constexpr int kProbeInputFd = 3;
constexpr int kProbeReportFd = 4;

constexpr char kActionVariable[] = "QEL_FILE_PROBE_ACTION";
constexpr char kPathVariable[] = "QEL_FILE_PROBE_PATH";
constexpr char kAccessVariable[] = "QEL_FILE_PROBE_ACCESS";
constexpr char kShareVariable[] = "QEL_FILE_PROBE_SHARE";
constexpr char kOffsetVariable[] = "QEL_FILE_PROBE_OFFSET";

std::string Variable(const char* name) {
  const char* value = getenv(name);
  return value != nullptr ? value : "";
}

// Actions: "open" opens the file; "lock" opens it and locks one byte at the
// offset; "hold" does the same, reports 'L' (locked) or 'R' (refused) and
// keeps everything until its input pipe closes or it is killed.
int RunProbe(const std::string& action) {
  try {
    FileAccess access =
        Variable(kAccessVariable) == "write" ? FileAccess::ReadWrite : FileAccess::Read;
    std::string share_name = Variable(kShareVariable);
    FileShare share = share_name == "exclusive"   ? FileShare::Exclusive
                      : share_name == "denywrite" ? FileShare::DenyWrite
                                                  : FileShare::DenyNone;
    auto file = OpenFile(Variable(kPathVariable), access, share, FileCreation::OpenExisting);
    if (action == "open") return kGranted;
    int64_t offset = std::strtoll(Variable(kOffsetVariable).c_str(), nullptr, 10);
    bool locked = file->TryLock(offset, 1);
    if (action == "lock") return locked ? kGranted : kRefused;
    if (action != "hold") return kBadRequest;
    char report = locked ? 'L' : 'R';
    if (write(kProbeReportFd, &report, 1) != 1) return kFailed;
    char ignored;
    while (read(kProbeInputFd, &ignored, 1) < 0 && errno == EINTR) {
    }
    return kGranted;
  } catch (const OsError& e) {
    return e.Errno() == EBUSY ? kRefused : kFailed;
  } catch (...) {
    return kFailed;
  }
}

// A copy of this program started as a probe does its work here, before any
// test runs, and leaves without running the tests or exit handlers.
[[maybe_unused]] const bool kStartedAsProbe = [] {
  std::string action = Variable(kActionVariable);
  if (!action.empty()) _exit(RunProbe(action));
  return false;
}();

struct ProbeRequest {
  std::string action;
  std::string path;
  FileAccess access = FileAccess::Read;
  FileShare share = FileShare::DenyNone;
  int64_t offset = 0;
};

// Starts a probe; the pipe descriptors, when given, become its input and
// report descriptors.
pid_t StartProbe(const ProbeRequest& request, int input_fd = -1, int report_fd = -1) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::string(*entry).rfind("QEL_FILE_PROBE_", 0) != 0) environment.emplace_back(*entry);
  }
  environment.push_back(std::string(kActionVariable) + "=" + request.action);
  environment.push_back(std::string(kPathVariable) + "=" + request.path);
  environment.push_back(std::string(kAccessVariable) + "=" +
                        (request.access == FileAccess::ReadWrite ? "write" : "read"));
  environment.push_back(std::string(kShareVariable) + "=" +
                        (request.share == FileShare::Exclusive   ? "exclusive"
                         : request.share == FileShare::DenyWrite ? "denywrite"
                                                                 : "denynone"));
  environment.push_back(std::string(kOffsetVariable) + "=" + std::to_string(request.offset));
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (input_fd >= 0) posix_spawn_file_actions_adddup2(&actions, input_fd, kProbeInputFd);
  if (report_fd >= 0) posix_spawn_file_actions_adddup2(&actions, report_fd, kProbeReportFd);
  char program[] = "/proc/self/exe";
  char name[] = "qel-file-probe";
  char* argv[] = {name, nullptr};
  pid_t pid = -1;
  int result = posix_spawn(&pid, program, &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (result != 0) throw OsError(result, "start probe");
  return pid;
}

// The probe's exit status, or -1 when it did not exit normally.
int WaitForProbe(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw OsError(errno, "wait for probe");
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int RunProbeToEnd(const ProbeRequest& request) { return WaitForProbe(StartProbe(request)); }

// A pipe end moved above the descriptors a probe is given, so that the
// dup2 onto 3 and 4 never meets a descriptor already in that place.
int HighDescriptor(int fd) {
  int high = fcntl(fd, F_DUPFD_CLOEXEC, 10);
  close(fd);
  if (high < 0) throw OsError(errno, "move pipe");
  return high;
}

// A probe that holds its lock until it is killed.
class HoldingProbe {
 public:
  explicit HoldingProbe(const ProbeRequest& request) {
    int to_probe[2];
    int from_probe[2];
    if (pipe2(to_probe, O_CLOEXEC) != 0 || pipe2(from_probe, O_CLOEXEC) != 0) {
      throw OsError(errno, "pipe");
    }
    for (int* fd : {&to_probe[0], &to_probe[1], &from_probe[0], &from_probe[1]}) {
      *fd = HighDescriptor(*fd);
    }
    ProbeRequest holding = request;
    holding.action = "hold";
    pid_ = StartProbe(holding, to_probe[0], from_probe[1]);
    close(to_probe[0]);
    close(from_probe[1]);
    input_fd_ = to_probe[1];
    ssize_t got;
    do {
      got = read(from_probe[0], &report_, 1);
    } while (got < 0 && errno == EINTR);
    close(from_probe[0]);
    if (got != 1) report_ = '?';  // the probe ended without reporting
  }
  ~HoldingProbe() { Kill(); }

  char Report() const { return report_; }

  // Ends the probe the hard way, as a crash would.
  void Kill() {
    if (pid_ < 0) return;
    kill(pid_, SIGKILL);
    WaitForProbe(pid_);
    pid_ = -1;
    close(input_fd_);
  }

 private:
  pid_t pid_ = -1;
  int input_fd_ = -1;
  char report_ = '?';
};

class FileProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = scratch_.File("shared.db");
    std::ofstream(path_) << "database";
  }

  std::unique_ptr<IFileHandle> Open(FileAccess access, FileShare share = FileShare::DenyNone) {
    return OpenFile(path_, access, share, FileCreation::OpenExisting);
  }

  ProbeRequest Lock(int64_t offset, FileAccess access = FileAccess::ReadWrite) const {
    return {"lock", path_, access, FileShare::DenyNone, offset};
  }
  ProbeRequest OpenRequest(FileAccess access, FileShare share) const {
    return {"open", path_, access, share, 0};
  }

  ScratchDirectory scratch_;
  std::string path_;
};

TEST_F(FileProcessTest, ChildIsRefusedAByteTheParentHoldsUntilItIsUnlocked) {
  auto file = Open(FileAccess::ReadWrite);
  ASSERT_TRUE(file->TryLock(4096, 1));
  EXPECT_EQ(RunProbeToEnd(Lock(4096)), kRefused);
  EXPECT_EQ(RunProbeToEnd(Lock(4096, FileAccess::Read)), kRefused);
  EXPECT_EQ(RunProbeToEnd(Lock(4097)), kGranted);
  ASSERT_TRUE(file->Unlock(4096, 1));
  EXPECT_EQ(RunProbeToEnd(Lock(4096)), kGranted);
}

TEST_F(FileProcessTest, ChildGetsTheByteOnceTheParentCloses) {
  auto file = Open(FileAccess::Read);
  const int64_t far = int64_t{1} << 40;  // far beyond the end of file
  ASSERT_TRUE(file->TryLock(far, 1));
  EXPECT_EQ(RunProbeToEnd(Lock(far)), kRefused);
  file->Close();
  EXPECT_EQ(RunProbeToEnd(Lock(far)), kGranted);
}

TEST_F(FileProcessTest, ParentIsRefusedAByteTheChildHoldsUntilTheChildDies) {
  HoldingProbe child(Lock(77));
  ASSERT_EQ(child.Report(), 'L');
  auto file = Open(FileAccess::ReadWrite);
  EXPECT_TRUE(file->IsLockedByOther(77, 1));
  EXPECT_FALSE(file->TryLock(77, 1));
  EXPECT_FALSE(file->TryLock(0, 100));
  EXPECT_TRUE(file->TryLock(78, 1));
  child.Kill();
  EXPECT_FALSE(file->IsLockedByOther(77, 1));
  EXPECT_TRUE(file->TryLock(77, 1));
}

TEST_F(FileProcessTest, ChildHoldingProbeIsRefusedTooWhileTheParentHolds) {
  auto file = Open(FileAccess::ReadWrite);
  ASSERT_TRUE(file->TryLock(5, 1));
  HoldingProbe child(Lock(5));
  EXPECT_EQ(child.Report(), 'R');
}

TEST_F(FileProcessTest, ReadOnlyFileLocksAreSharedAcrossProcesses) {
  ASSERT_EQ(chmod(path_.c_str(), 0444), 0);
  auto file = Open(FileAccess::Read);
  ASSERT_TRUE(file->TryLock(3, 1));
  EXPECT_EQ(RunProbeToEnd(Lock(3, FileAccess::Read)), kGranted);
  HoldingProbe child(Lock(9, FileAccess::Read));
  ASSERT_EQ(child.Report(), 'L');
  EXPECT_TRUE(file->IsLockedByOther(9, 1));
  EXPECT_TRUE(file->TryLock(9, 1)) << "shared with the child's read lock";
}

struct ProcessShareCase {
  const char* name;
  FileAccess parent_access;
  FileShare parent_share;
  FileAccess child_access;
  FileShare child_share;
  int expected;
};

void PrintTo(const ProcessShareCase& c, std::ostream* os) { *os << c.name; }

class ProcessShareModeTest : public FileProcessTest,
                             public ::testing::WithParamInterface<ProcessShareCase> {};

TEST_P(ProcessShareModeTest, ChildOpenFollowsTheParentsShareMode) {
  const ProcessShareCase& c = GetParam();
  auto file = Open(c.parent_access, c.parent_share);
  EXPECT_EQ(RunProbeToEnd(OpenRequest(c.child_access, c.child_share)), c.expected);
  file->Close();
  EXPECT_EQ(RunProbeToEnd(OpenRequest(c.child_access, c.child_share)), kGranted);
}

constexpr FileAccess kR = FileAccess::Read;
constexpr FileAccess kRW = FileAccess::ReadWrite;

INSTANTIATE_TEST_SUITE_P(
    Pairs, ProcessShareModeTest,
    ::testing::Values(ProcessShareCase{"ExclusiveKeepsReadersOut", kRW, FileShare::Exclusive, kR,
                                       FileShare::DenyNone, kRefused},
                      ProcessShareCase{"SharedOpensCoexist", kRW, FileShare::DenyNone, kRW,
                                       FileShare::DenyNone, kGranted},
                      ProcessShareCase{"SharedOpenKeepsExclusiveOut", kR, FileShare::DenyNone, kR,
                                       FileShare::Exclusive, kRefused},
                      ProcessShareCase{"DenyWriteKeepsWritersOut", kR, FileShare::DenyWrite, kRW,
                                       FileShare::DenyNone, kRefused},
                      ProcessShareCase{"DenyWriteLetsReadersIn", kR, FileShare::DenyWrite, kR,
                                       FileShare::DenyNone, kGranted},
                      ProcessShareCase{"WriterKeepsDenyWriteOut", kRW, FileShare::DenyNone, kR,
                                       FileShare::DenyWrite, kRefused}),
    [](const ::testing::TestParamInfo<ProcessShareCase>& info) {
      return std::string(info.param.name);
    });

}  // namespace
}  // namespace platform
