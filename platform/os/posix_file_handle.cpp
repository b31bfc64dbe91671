// PosixFileHandle: the descriptor calls, the share-mode emulation taken at
// open, and the per-handle registry of held byte ranges that sits on top of
// the kernel's open-file-description locks.
#include "platform/os/posix_file_handle.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

#include "platform/os/os_error.h"

namespace platform {

namespace {

// The share-mode marker bytes (see file_handle.h). Each is only ever read
// locked, by every handle that has the property it marks.
constexpr int64_t kWriterMarker = kFirstReservedLockOffset;
constexpr int64_t kDenyWriteMarker = kFirstReservedLockOffset + 1;

constexpr mode_t kAnyWriteBit = S_IWUSR | S_IWGRP | S_IWOTH;

struct flock MakeFlock(short type, int64_t offset, int64_t length) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = offset;
  lock.l_len = length;
  lock.l_pid = 0;  // required by the F_OFD_* commands
  return lock;
}

// 0 on success, else the errno of F_OFD_SETLK.
int SetOfdLock(int fd, short type, int64_t offset, int64_t length) {
  struct flock lock = MakeFlock(type, offset, length);
  int result;
  do {
    result = fcntl(fd, F_OFD_SETLK, &lock);
  } while (result != 0 && errno == EINTR);
  return result == 0 ? 0 : errno;
}

// Whether a write lock on the range would conflict with a lock of another
// open file description. Locks of fd's own description never count.
bool HeldByOtherDescription(int fd, int64_t offset, int64_t length, const std::string& path) {
  struct flock lock = MakeFlock(F_WRLCK, offset, length);
  int result;
  do {
    result = fcntl(fd, F_OFD_GETLK, &lock);
  } while (result != 0 && errno == EINTR);
  if (result != 0) throw OsError(errno, "test lock", path);
  return lock.l_type != F_UNLCK;
}

bool Overlaps(int64_t a_offset, int64_t a_length, int64_t b_offset, int64_t b_length) {
  return a_offset < b_offset + b_length && b_offset < a_offset + a_length;
}

// Errors for which a descriptor for reading may still be had when one for
// writing was refused.
bool IsWriteRefusal(int error_number) {
  return error_number == EACCES || error_number == EROFS || error_number == EPERM ||
         error_number == ETXTBSY;
}

int OpenRetrying(const std::string& path, int flags) {
  int fd;
  do {
    fd = open(path.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

PosixFileHandle::PosixFileHandle(int fd, std::string path, FileAccess access,
                                 bool descriptor_writable)
    : fd_(fd), path_(std::move(path)), access_(access), descriptor_writable_(descriptor_writable) {}

PosixFileHandle::~PosixFileHandle() {
  try {
    PosixFileHandle::Close();
  } catch (const OsError&) {
    // Nothing can be reported from a destructor; the descriptor is released
    // by close even when it reports an error.
  }
}

std::unique_ptr<PosixFileHandle> PosixFileHandle::Open(const std::string& path, FileAccess access,
                                                       FileShare share, FileCreation creation,
                                                       bool sequential_hint) {
  struct stat before = {};
  bool exists = stat(path.c_str(), &before) == 0;
  if (!exists && errno != ENOENT) throw OsError(errno, "open", path);
  if (exists && S_ISDIR(before.st_mode)) throw OsError(EISDIR, "open", path);
  bool read_only_mode = exists && (before.st_mode & kAnyWriteBit) == 0;

  int flags = O_CLOEXEC | O_NOCTTY;
  bool descriptor_writable = true;
  if (creation != FileCreation::OpenExisting) {
    if (creation == FileCreation::CreateAlways && read_only_mode) {
      // Replacing a read-only file is what the caller asked for: give the
      // owner write permission back, as a delete-and-create would.
      if (chmod(path.c_str(), (before.st_mode & 07777) | S_IWUSR) != 0) {
        throw OsError(errno, "make writable", path);
      }
    }
    flags |= O_RDWR | O_CREAT;
    if (creation == FileCreation::CreateNew) flags |= O_EXCL;
  } else if (access == FileAccess::ReadWrite) {
    // Root could write the file anyway; a file without write bits stays
    // read-only for everyone, so that marking a file read-only protects it.
    if (read_only_mode) throw OsError(EACCES, "open", path, "the file is read-only");
    flags |= O_RDWR;
  } else {
    descriptor_writable = !read_only_mode;
    flags |= descriptor_writable ? O_RDWR : O_RDONLY;
  }

  int write_refusal = read_only_mode ? EACCES : 0;
  int fd = OpenRetrying(path, flags);
  if (fd < 0 && access == FileAccess::Read && creation == FileCreation::OpenExisting &&
      descriptor_writable && IsWriteRefusal(errno)) {
    write_refusal = errno;
    descriptor_writable = false;
    fd = OpenRetrying(path, (flags & ~O_RDWR) | O_RDONLY);
  }
  if (fd < 0) throw OsError(errno, "open", path);
  auto handle = std::make_unique<PosixFileHandle>(fd, path, access, descriptor_writable);
  handle->write_refusal_ = write_refusal;

  // The path may have changed between stat and open; judge what was opened.
  struct stat opened = {};
  if (fstat(fd, &opened) != 0) throw OsError(errno, "open", path);
  if (S_ISDIR(opened.st_mode)) throw OsError(EISDIR, "open", path);
  if (creation == FileCreation::OpenExisting && access == FileAccess::ReadWrite &&
      (opened.st_mode & kAnyWriteBit) == 0) {
    throw OsError(EACCES, "open", path, "the file is read-only");
  }

  handle->ApplyShareMode(share);

  // Emptied only now, so that a file another handle may not share is left
  // intact. An empty file is left alone: on ext4 truncating a file to zero
  // arms a flush of its data at close (a guard for programs that rewrite
  // files in place), and a new commit journal would pay a device write for
  // it at every commit.
  if (creation == FileCreation::CreateAlways && opened.st_size > 0) {
    int result;
    do {
      result = ftruncate(fd, 0);
    } while (result != 0 && errno == EINTR);
    if (result != 0) throw OsError(errno, "truncate", path);
  }
  if (sequential_hint) {
    // Only advice: a failure changes nothing but read-ahead.
    (void)posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  }
  return handle;
}

void PosixFileHandle::ApplyShareMode(FileShare share) {
  int operation = (share == FileShare::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
  int result;
  do {
    result = flock(fd_, operation);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    if (errno == EWOULDBLOCK) {
      throw OsError(EBUSY, "open", path_, "the file is open elsewhere in a conflicting share mode");
    }
    throw OsError(errno, "open", path_, "share lock");
  }
  if (share == FileShare::Exclusive) return;

  bool writer = access_ == FileAccess::ReadWrite;
  bool denies_write = share == FileShare::DenyWrite;
  // Markers first, tests second: of two conflicting opens racing each other
  // at least one sees the other's marker.
  for (auto [wanted, marker] :
       {std::pair{writer, kWriterMarker}, std::pair{denies_write, kDenyWriteMarker}}) {
    if (!wanted) continue;
    int error_number = SetOfdLock(fd_, F_RDLCK, marker, 1);
    if (error_number == EAGAIN || error_number == EACCES) {
      throw OsError(EBUSY, "open", path_, "the file's share markers are locked elsewhere");
    }
    if (error_number != 0) throw OsError(error_number, "open", path_, "share marker");
  }
  if (writer && HeldByOtherDescription(fd_, kDenyWriteMarker, 1, path_)) {
    throw OsError(EBUSY, "open", path_, "the file is open elsewhere with writing denied");
  }
  if (denies_write && HeldByOtherDescription(fd_, kWriterMarker, 1, path_)) {
    throw OsError(EBUSY, "open", path_,
                  "the file is open elsewhere for writing, which this open would deny");
  }
}

int PosixFileHandle::CheckedFd(const char* operation) const {
  if (fd_ < 0) throw OsError(EBADF, operation, path_, "the handle is closed");
  return fd_;
}

// A write through a Read handle of a file the system would not let anyone
// write names the system's reason (EACCES, EROFS): that, not the handle, is
// what the user can act on.
void PosixFileHandle::CheckWritable(const char* operation) const {
  CheckedFd(operation);
  if (access_ != FileAccess::ReadWrite) {
    if (write_refusal_ != 0) {
      throw OsError(write_refusal_, operation, path_, "the file cannot be written");
    }
    throw OsError(EBADF, operation, path_, "the handle was opened for reading only");
  }
}

void PosixFileHandle::CheckLockRange(const char* operation, int64_t offset, int64_t length) const {
  if (length <= 0 || offset < 0 || offset > kFirstReservedLockOffset - length) {
    throw OsError(EINVAL, operation, path_,
                  "bad lock range " + std::to_string(offset) + "+" + std::to_string(length));
  }
}

size_t PosixFileHandle::ReadAt(int64_t offset, void* buffer, size_t count) {
  int fd = CheckedFd("read");
  if (offset < 0 || count > static_cast<uint64_t>(INT64_MAX - offset)) {
    throw OsError(EINVAL, "read", path_);
  }
  auto* bytes = static_cast<unsigned char*>(buffer);
  size_t done = 0;
  while (done < count) {
    ssize_t moved = pread(fd, bytes + done, count - done, offset + static_cast<int64_t>(done));
    if (moved < 0) {
      if (errno == EINTR) continue;
      throw OsError(errno, "read", path_);
    }
    if (moved == 0) break;  // end of file
    done += static_cast<size_t>(moved);
  }
  return done;
}

size_t PosixFileHandle::WriteAt(int64_t offset, const void* buffer, size_t count) {
  CheckWritable("write");
  if (offset < 0 || count > static_cast<uint64_t>(INT64_MAX - offset)) {
    throw OsError(EINVAL, "write", path_);
  }
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  size_t done = 0;
  while (done < count) {
    ssize_t moved = pwrite(fd_, bytes + done, count - done, offset + static_cast<int64_t>(done));
    if (moved < 0) {
      if (errno == EINTR) continue;
      throw OsError(errno, "write", path_);
    }
    // A regular file never accepts nothing without an error; looping on it
    // would never end.
    if (moved == 0) throw OsError(EIO, "write", path_, "no bytes were written");
    done += static_cast<size_t>(moved);
  }
  return done;
}

int64_t PosixFileHandle::Size() {
  struct stat status = {};
  if (fstat(CheckedFd("size"), &status) != 0) throw OsError(errno, "size", path_);
  return status.st_size;
}

void PosixFileHandle::Truncate(int64_t size) {
  CheckWritable("truncate");
  if (size < 0) throw OsError(EINVAL, "truncate", path_);
  int result;
  do {
    result = ftruncate(fd_, size);
  } while (result != 0 && errno == EINTR);
  if (result != 0) throw OsError(errno, "truncate", path_);
}

void PosixFileHandle::Flush() {
  int fd = CheckedFd("flush");
  int result;
  do {
    result = fdatasync(fd);
  } while (result != 0 && errno == EINTR);
  if (result != 0) throw OsError(errno, "flush", path_);
}

bool PosixFileHandle::TryLock(int64_t offset, int64_t length) {
  std::lock_guard<std::mutex> guard(locks_mutex_);
  int fd = CheckedFd("lock");
  CheckLockRange("lock", offset, length);
  // The kernel would merge this with an overlapping lock of the same
  // description; a handle must not lock what it already holds.
  for (const LockRange& held : held_locks_) {
    if (Overlaps(held.offset, held.length, offset, length)) return false;
  }
  int error_number = SetOfdLock(fd, descriptor_writable_ ? F_WRLCK : F_RDLCK, offset, length);
  if (error_number == EAGAIN || error_number == EACCES) return false;
  if (error_number != 0) throw OsError(error_number, "lock", path_);
  held_locks_.push_back({offset, length});
  return true;
}

bool PosixFileHandle::Unlock(int64_t offset, int64_t length) {
  std::lock_guard<std::mutex> guard(locks_mutex_);
  int fd = CheckedFd("unlock");
  CheckLockRange("unlock", offset, length);
  for (auto it = held_locks_.begin(); it != held_locks_.end(); ++it) {
    if (it->offset != offset || it->length != length) continue;
    int error_number = SetOfdLock(fd, F_UNLCK, offset, length);
    if (error_number != 0) throw OsError(error_number, "unlock", path_);
    held_locks_.erase(it);
    return true;
  }
  // The kernel accepts unlocking a range that is not held; a caller that
  // does so has lost track of its locks and must be told.
  return false;
}

bool PosixFileHandle::IsLockedByOther(int64_t offset, int64_t length) {
  int fd = CheckedFd("test lock");
  CheckLockRange("test lock", offset, length);
  return HeldByOtherDescription(fd, offset, length, path_);
}

void PosixFileHandle::Close() {
  if (fd_ < 0) return;
  int fd = fd_;
  {
    std::lock_guard<std::mutex> guard(locks_mutex_);
    fd_ = -1;
    held_locks_.clear();  // the kernel drops them with the description
  }
  // Linux releases the descriptor even when close reports an error, so it is
  // never retried; EINTR means only that the flush was interrupted.
  if (close(fd) != 0 && errno != EINTR) throw OsError(errno, "close", path_);
}

}  // namespace platform
