// Lock bytes against a real second process: the storage_lock_probe program
// opens the same database and asks for what the test holds.
#include <gtest/gtest.h>

#include <string>

#include "engine/storage/pages/disk_page_manager.h"
#include "testing/engine/lock_probe_process.h"
#include "testing/platform/scratch_directory.h"

namespace qel {
namespace {

// Exit status and everything the probe printed, filled in by RunProbe.
struct ProbeResult {
  int exit_status;
  std::string output;
};

// Starts the probe on the file with the operation and the number of attempts it may make, then
// waits; the -1 is replaced by what Wait returns.
ProbeResult RunProbe(const std::string& file, const std::string& operation, int attempts) {
  ProbeResult result{-1, {}};
  result.exit_status =
      testing_util::Probe({file, operation, std::to_string(attempts)}).Wait(result.output);
  return result;
}

TEST(DiskPageManagerProcessTest, ChildIsRefusedWhileTheDatabaseLockIsHeld) {
  platform::ScratchDirectory dir;
  const std::string path = dir.File("shared.QEL");
  TQELDiskPageManager owner;
  owner.CreateDatabaseFile(path, TQELPassword{});
  // The creating handle is exclusive, so the file is closed and opened again shared before a child
  // can open it at all.
  owner.CloseDatabaseFile();

  TQELPassword password;
  bool multi_user = true, needs_repair = false, read_only = false;
  owner.OpenDatabaseFile(path, password, multi_user, false, needs_repair, read_only);
  ASSERT_TRUE(owner.LockDatabase());
  // With the byte held, the child's page-count gives up after its attempts, exiting with 3 and the
  // engine's lock message.
  auto locked = RunProbe(path, "page-count", 5);
  EXPECT_EQ(locked.exit_status, 3);
  EXPECT_NE(locked.output.find("Database is locked"), std::string::npos) << locked.output;

  owner.UnlockDatabase();
  auto free = RunProbe(path, "page-count", 5);
  EXPECT_EQ(free.exit_status, 0) << free.output;
  // A new file has no pages.
  EXPECT_EQ(free.output, "0\n");

  ASSERT_TRUE(owner.LockNextObjectID());
  auto id_locked = RunProbe(path, "object-id", 5);
  EXPECT_EQ(id_locked.exit_status, 3);
  EXPECT_NE(id_locked.output.find("Cannot get NextObjectID. File area is Locked."),
            std::string::npos);
  owner.UnlockNextObjectID();
  // The child takes the first id from the counter create wrote as 0.
  EXPECT_EQ(RunProbe(path, "object-id", 5).output, "1\n");

  // Closing releases every lock of the handle.
  ASSERT_TRUE(owner.LockDatabase());
  // Closed while the database lock is still held at depth 1; the child still gets in.
  owner.CloseDatabaseFile();
  EXPECT_EQ(RunProbe(path, "page-count", 5).exit_status, 0);
}

}  // namespace
}  // namespace qel
