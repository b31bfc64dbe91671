// The ways to obtain a file handle, and the read-only test that decides how a
// file may be opened.
#include "platform/os/file_handle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/os/os_error.h"
#include "platform/os/posix_file_handle.h"
#include "platform/os/scoped_file_opener.h"

namespace platform {

std::unique_ptr<IFileHandle> OpenFile(const std::string& path, FileAccess access, FileShare share,
                                      FileCreation creation, bool sequential_hint) {
  std::shared_ptr<const FileOpener> opener = CurrentFileOpener();
  if (!opener) return OpenPosixFile(path, access, share, creation, sequential_hint);
  std::unique_ptr<IFileHandle> handle = (*opener)(path, access, share, creation, sequential_hint);
  if (!handle) throw Exception("The installed file opener returned no handle for '" + path + "'");
  return handle;
}

std::unique_ptr<IFileHandle> OpenPosixFile(const std::string& path, FileAccess access,
                                           FileShare share, FileCreation creation,
                                           bool sequential_hint) {
  return PosixFileHandle::Open(path, access, share, creation, sequential_hint);
}

std::unique_ptr<IFileHandle> CreateFileHandleFromFd(int fd, std::string path, FileAccess access) {
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0) throw OsError(errno, "adopt descriptor", path);
  int mode = flags & O_ACCMODE;
  bool writable = mode == O_RDWR || mode == O_WRONLY;
  if (access == FileAccess::ReadWrite && !writable) {
    throw OsError(EINVAL, "adopt descriptor", path, "the descriptor is not open for writing");
  }
  return std::make_unique<PosixFileHandle>(fd, std::move(path), access, writable);
}

bool IsFileReadOnly(const std::string& path) {
  struct stat status = {};
  if (stat(path.c_str(), &status) != 0) throw OsError(errno, "stat", path);
  if ((status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return true;
  // Judged with the effective ids, which are the ones open uses. A file on a
  // read-only mount fails here with EROFS, for root as well.
  if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
    if (errno == EACCES || errno == EROFS || errno == EPERM || errno == ETXTBSY) return true;
    throw OsError(errno, "check write access", path);
  }
  return false;
}

}  // namespace platform
