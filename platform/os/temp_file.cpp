// Temporary file creation with mkostemp and removal on close.
#include "platform/os/temp_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "platform/os/os_error.h"

namespace platform {

TempFile::TempFile(int fd, std::string path)
    : PosixFileHandle(fd, std::move(path), FileAccess::ReadWrite, true) {}

TempFile::~TempFile() {
  try {
    TempFile::Close();
  } catch (const OsError&) {
    // A destructor cannot report; the descriptor is released regardless.
  }
}

void TempFile::Close() {
  if (!IsOpen()) return;
  // An unlinked file's name may belong to someone else's file by now: it is
  // never touched again.
  if (!named_) {
    PosixFileHandle::Close();
    return;
  }
  // Removed before the descriptor goes, so that the name never refers to a
  // file nobody holds.
  int unlink_error = unlink(Path().c_str()) == 0 || errno == ENOENT ? 0 : errno;
  named_ = false;
  PosixFileHandle::Close();
  if (unlink_error != 0) throw OsError(unlink_error, "remove temporary file", Path());
}

std::string TempDirectory() {
  const char* from_environment = getenv("TMPDIR");
  std::string directory =
      from_environment != nullptr && *from_environment != '\0' ? from_environment : "/tmp";
  while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
  return directory;
}

std::unique_ptr<IFileHandle> CreateTempFile(const std::string& prefix, TempFileName name_mode) {
  if (prefix.find('/') != std::string::npos) {
    throw OsError(EINVAL, "create temporary file", prefix, "the prefix contains '/'");
  }
  std::string directory = TempDirectory();
  std::string pattern = directory + (directory == "/" ? "" : "/") + prefix + "XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) throw OsError(errno, "create temporary file", pattern);
  auto handle = std::make_unique<TempFile>(fd, std::string(name.data()));
  // mkostemp's 0600 still passes through the umask; the owner must keep both
  // permissions whatever the umask says.
  if (fchmod(fd, S_IRUSR | S_IWUSR) != 0) {
    throw OsError(errno, "create temporary file", handle->Path(), "chmod");
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    throw OsError(errno == EWOULDBLOCK ? EBUSY : errno, "create temporary file", handle->Path(),
                  "share lock");
  }
  if (name_mode == TempFileName::RemovedAtOnce) {
    // The handle's Close removes the name if this fails, so a failure still
    // leaves nothing behind.
    if (unlink(handle->Path().c_str()) != 0) {
      throw OsError(errno, "create temporary file", handle->Path(), "unlink");
    }
    handle->MarkUnnamed();
  }
  return handle;
}

}  // namespace platform
