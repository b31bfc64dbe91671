/*
 * Checks FileExists, RemoveFile and SyncDirectoryOf on a scratch file with no ScopedDirectoryOps
 * installed. Removing a missing file returns false. Syncing beside a missing directory throws
 * OsError, and so does removing a directory.
 */
#include "platform/os/file_system.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/os/os_error.h"
#include "testing/platform/scratch_directory.h"

namespace platform {
namespace {

TEST(FileSystemTest, ExistsRemoveAndSync) {
  ScratchDirectory dir;
  const std::string path = dir.File("a.txt");
  EXPECT_FALSE(FileExists(path));
  EXPECT_FALSE(RemoveFile(path));
  { std::ofstream(path) << "x"; }
  EXPECT_TRUE(FileExists(path));
  SyncDirectoryOf(path);
  EXPECT_TRUE(RemoveFile(path));
  EXPECT_FALSE(FileExists(path));
  EXPECT_THROW(SyncDirectoryOf(dir.File("no-such-dir/b.txt")), OsError);
  EXPECT_THROW(RemoveFile(dir.Path()), OsError) << "a directory is not removed as a file";
}

}  // namespace
}  // namespace platform
