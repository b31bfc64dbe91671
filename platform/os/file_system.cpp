// Whole-file services; see file_system.h.
#include "platform/os/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <utility>

#include "platform/os/os_error.h"

namespace platform {

// Only whether stat succeeds: a broken symlink or an unreachable path reports false like a missing
// file.
bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

namespace {

// This is the process-wide slot for the installed DirectoryOps. The mutex guards the pointer, not
// calls through it.
struct DirectoryOpsSlot {
  std::mutex mutex;
  std::shared_ptr<const DirectoryOps> ops;
};

// A function-local static is built on first use, so its initialization does not depend on the
// order of static initialization across files.
DirectoryOpsSlot& Slot() {
  static DirectoryOpsSlot slot;
  return slot;
}

// A shared_ptr copy is taken under the lock, so the ops stay alive during a call even if their
// scope ends meanwhile. The lock is not held while they run.
std::shared_ptr<const DirectoryOps> CurrentDirectoryOps() {
  DirectoryOpsSlot& slot = Slot();
  std::lock_guard<std::mutex> guard(slot.mutex);
  return slot.ops;
}

}  // namespace

ScopedDirectoryOps::ScopedDirectoryOps(DirectoryOps ops) {
  auto installed = std::make_shared<const DirectoryOps>(std::move(ops));
  DirectoryOpsSlot& slot = Slot();
  std::lock_guard<std::mutex> guard(slot.mutex);
  // The replaced ops are kept and the destructor puts them back, so nested scopes must end in
  // reverse order of creation.
  previous_ = std::exchange(slot.ops, std::move(installed));
}

ScopedDirectoryOps::~ScopedDirectoryOps() {
  DirectoryOpsSlot& slot = Slot();
  std::lock_guard<std::mutex> guard(slot.mutex);
  slot.ops = std::move(previous_);
}

bool RemoveFile(const std::string& path) {
  auto ops = CurrentDirectoryOps();
  // A DirectoryOps without remove falls back to the real call, so a scope may redirect just one
  // operation.
  if (ops && ops->remove) return ops->remove(path);
  return RemovePosixFile(path);
}

void SyncDirectoryOf(const std::string& file_path) {
  auto ops = CurrentDirectoryOps();
  if (ops && ops->sync_directory_of) return ops->sync_directory_of(file_path);
  SyncPosixDirectoryOf(file_path);
}

bool RemovePosixFile(const std::string& path) {
  if (unlink(path.c_str()) == 0) return true;
  // Only ENOENT becomes false. Other errors, e.g. EISDIR for a directory, throw with the path.
  if (errno == ENOENT) return false;
  throw OsError(errno, "remove", path);
}

namespace {

std::string DirectoryOf(const std::string& file_path) {
  const size_t slash = file_path.find_last_of('/');
  // For example, "a.db" gives ".", "/a.db" gives "/", and "d/a.db" gives "d".
  return slash == std::string::npos ? "." : slash == 0 ? "/" : file_path.substr(0, slash);
}

}  // namespace

bool CanCreateFileBeside(const std::string& file_path) {
  const std::string dir = DirectoryOf(file_path);
  const int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) {
    close(fd);
    return true;
  }
  // EOPNOTSUPP, EISDIR: no unnamed files here; the access rules answer.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return false;
  return access(dir.c_str(), W_OK | X_OK) == 0;
}

void SyncPosixDirectoryOf(const std::string& file_path) {
  const std::string dir = DirectoryOf(file_path);
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw OsError(errno, "open directory", dir);
  int result;
  // fsync is retried while a signal interrupts it. errno is saved before close can overwrite it.
  do {
    result = fsync(fd);
  } while (result != 0 && errno == EINTR);
  const int error_number = errno;
  close(fd);
  if (result != 0) throw OsError(error_number, "sync directory", dir);
}

}  // namespace platform
