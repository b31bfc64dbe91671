// Whole-file services beside the file handle: existence, removal, and
// forcing a directory's entries to the device (needed before a file's
// creation or removal can be relied on after a power loss).
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace platform {

bool FileExists(const std::string& path);
// Removes the file; false when there was none. Other failures throw OsError.
// Goes through the installed ScopedDirectoryOps, if any.
bool RemoveFile(const std::string& path);
// fsync of the directory that holds the file; through ScopedDirectoryOps.
void SyncDirectoryOf(const std::string& file_path);
// The real operations, never redirected.
bool RemovePosixFile(const std::string& path);
void SyncPosixDirectoryOf(const std::string& file_path);

// The seam for directory operations, beside ScopedFileOpener for files:
// while one lives, RemoveFile and SyncDirectoryOf call its functions (which
// usually call the Posix ones). Power-loss tests use it to learn which
// removals and creations reached the device. Scopes nest like openers.
struct DirectoryOps {
  std::function<bool(const std::string& path)> remove;
  std::function<void(const std::string& file_path)> sync_directory_of;
};

class ScopedDirectoryOps {
 public:
  explicit ScopedDirectoryOps(DirectoryOps ops);
  ~ScopedDirectoryOps();
  ScopedDirectoryOps(const ScopedDirectoryOps&) = delete;
  ScopedDirectoryOps& operator=(const ScopedDirectoryOps&) = delete;

 private:
  std::shared_ptr<const DirectoryOps> previous_;
};
// Whether a new file can be created beside `file_path` (in its directory):
// tried for real with an unnamed file, which leaves nothing behind, where
// the file system offers one; else asked of the access rules.
bool CanCreateFileBeside(const std::string& file_path);

}  // namespace platform
