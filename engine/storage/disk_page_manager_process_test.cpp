// Lock bytes against a real second process: the storage_lock_probe program
// opens the same database and asks for what the test holds.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <string>

#include "engine/storage/disk_page_manager.h"
#include "platform/os/scratch_directory.h"

// Declared here so posix_spawn can hand the test's own environment to the probe.
extern char** environ;

namespace qel {
namespace {

// exit_status stays -1 when the probe cannot be started or does not exit normally, for example
// when killed by a signal.
struct ProbeResult {
  int exit_status;
  std::string output;
};

// Runs the probe with the database path, operation name and attempt count as arguments, gathers
// everything it writes to stdout and returns that with its exit code.
ProbeResult RunProbe(const std::string& file, const std::string& operation, int attempts) {
  int out[2];
  EXPECT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  // The child keeps only the write end, now as its stdout, so it holds no copy of the read end.
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string attempts_text = std::to_string(attempts);
  std::array<char*, 5> argv = {const_cast<char*>(STORAGE_LOCK_PROBE),
                               const_cast<char*>(file.c_str()),
                               const_cast<char*>(operation.c_str()), attempts_text.data(),
                               nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, STORAGE_LOCK_PROBE, &actions, nullptr, argv.data(),
                                  environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write end before reading, or read never sees end-of-file and the loop
  // below blocks forever.
  close(out[1]);
  ProbeResult result{-1, {}};
  if (spawned != 0) {
    close(out[0]);
    ADD_FAILURE() << "cannot start the probe";
    return result;
  }
  char buffer[512];
  ssize_t n;
  while ((n = read(out[0], buffer, sizeof buffer)) > 0) result.output.append(buffer, n);
  close(out[0]);
  int status = 0;
  // Reaping happens after the pipe is drained, so a probe that writes more than the pipe holds is
  // not left blocked on a full pipe.
  waitpid(pid, &status, 0);
  result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

TEST(DiskPageManagerProcessTest, ChildIsRefusedWhileTheDatabaseLockIsHeld) {
  platform::ScratchDirectory dir;
  const std::string path = dir.File("shared.QEL");
  TQELDiskPageManager owner;
  // The file is created and closed first so the multi-user open below works on an existing
  // database.
  owner.CreateDatabaseFile(path, TQELPassword{});
  owner.CloseDatabaseFile();

  TQELPassword password;
  bool multi_user = true, needs_repair = false, read_only = false;
  owner.OpenDatabaseFile(path, password, multi_user, false, needs_repair, read_only);
  ASSERT_TRUE(owner.LockDatabase());
  auto locked = RunProbe(path, "page-count", 5);
  EXPECT_EQ(locked.exit_status, 3);
  EXPECT_NE(locked.output.find("Database is locked"), std::string::npos) << locked.output;

  owner.UnlockDatabase();
  auto free = RunProbe(path, "page-count", 5);
  EXPECT_EQ(free.exit_status, 0) << free.output;
  EXPECT_EQ(free.output, "0\n");

  ASSERT_TRUE(owner.LockNextObjectID());
  auto id_locked = RunProbe(path, "object-id", 5);
  EXPECT_EQ(id_locked.exit_status, 3);
  EXPECT_NE(id_locked.output.find("Cannot get NextObjectID. File area is Locked."),
            std::string::npos);
  owner.UnlockNextObjectID();
  // Once the lock is released, the probe expects to obtain object ID 1 from the new database.
  EXPECT_EQ(RunProbe(path, "object-id", 5).output, "1\n");

  // Closing releases every lock of the handle.
  ASSERT_TRUE(owner.LockDatabase());
  owner.CloseDatabaseFile();
  EXPECT_EQ(RunProbe(path, "page-count", 5).exit_status, 0);
}

}  // namespace
}  // namespace qel
