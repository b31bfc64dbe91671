// Files as the engine sees them: an open handle with positioned reads and
// writes, size, truncation, flushing and exclusive byte-range locks, opened
// with an access mode, a share mode and a creation disposition.
//
// IFileHandle is an interface so that tests can put a handle in front of the
// real one that fails or writes short at a chosen call (see
// testing/platform/faulty_file_handle.h). Everything opens files through
// OpenFile, which a test can redirect with a ScopedFileOpener
// (scoped_file_opener.h); the real POSIX handle is posix_file_handle.h.
//
// Errors are thrown as OsError with the errno of the failing call. Every
// operation on a closed handle throws OsError(EBADF).
//
// Share modes. Linux has no mandatory share modes, so they are emulated with
// advisory locks taken when the file is opened. Only opens made through this
// layer take part; any other program can open the file regardless.
//   - Exclusive: flock(LOCK_EX | LOCK_NB). It is refused while any other
//     handle of the file is open, and refuses every later open.
//   - DenyNone and DenyWrite: flock(LOCK_SH | LOCK_NB). Shared opens coexist
//     and are refused by (and refuse) an Exclusive one.
//   - A handle opened with ReadWrite access in a shared mode also takes an
//     open-file-description read lock (F_OFD_SETLK, F_RDLCK) on the writer
//     marker byte; a DenyWrite handle takes one on the deny-write marker byte.
//     Both bytes lie in the reserved top of the offset space
//     (kFirstReservedLockOffset), out of reach of TryLock. After taking its
//     own marker, a ReadWrite open tests the deny-write marker with
//     F_OFD_GETLK, and a DenyWrite open tests the writer marker; if another
//     handle holds it, the open is refused. Read locks never conflict with
//     each other, so markers of many handles coexist.
//   - A refused open throws OsError(EBUSY).
// flock and fcntl locks are separate on local file systems, so share locks and
// byte-range locks do not interfere. They are not separate on NFS, where flock
// is emulated with whole-file fcntl locks; database files there are not
// supported.
// Races: two opens that conflict only through the markers and run at the same
// moment may both be refused, because each marks itself before it looks at
// the other; they can never both succeed. An open with CreateNew can be
// refused if an Exclusive open of the same, just created file slips in
// between its creation and its share lock; the file then stays created. A
// CreateAlways of a read-only file gives the owner write permission before
// the share check, so when that open is refused the file keeps its content
// but is writable.
//
// Read access. A Read handle of a writable file holds an O_RDWR descriptor, so
// that its byte-range locks are real exclusive (F_WRLCK) locks; writes and
// truncation through it are refused by the handle with EBADF. Only when the
// file is read-only (see IsFileReadOnly) does the descriptor become O_RDONLY;
// locks through it are then taken as shared F_RDLCK locks: they conflict with
// the exclusive locks of writable handles but not with the locks of other
// read-only handles.
//
// Byte-range locks are exclusive, non-blocking and may lie anywhere below
// kFirstReservedLockOffset, also far beyond the end of file. They belong to
// the handle (F_OFD_SETLK), so two handles of one process conflict like two
// processes do, and they are released when the handle is closed or the
// process ends. A handle remembers the ranges it holds, so that locking a
// range that overlaps one it holds is refused and unlocking must name a held
// range exactly. Descriptors are opened O_CLOEXEC and are never duplicated:
// a duplicate would share the locks and keep them alive after Close.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

namespace platform {

enum class FileAccess { Read, ReadWrite };

// What other handles of the same file may do while this one is open.
enum class FileShare {
  Exclusive,  // no other open of the file at all
  DenyNone,   // others may read and write
  DenyWrite,  // others may only read
};

enum class FileCreation {
  OpenExisting,  // fail with ENOENT when the file is missing
  CreateAlways,  // create, or empty an existing file (made writable first)
  CreateNew,     // fail with EEXIST when the file exists
};

// Byte-range locks must end at or before this offset; the bytes from here to
// the top of the offset space carry the share-mode markers.
inline constexpr int64_t kFirstReservedLockOffset = std::numeric_limits<int64_t>::max() - 15;

class IFileHandle {
 public:
  virtual ~IFileHandle() = default;

  virtual const std::string& Path() const = 0;
  virtual FileAccess Access() const = 0;
  virtual bool IsOpen() const = 0;

  // Reads up to count bytes at offset, retrying interrupted and partial
  // reads. Returns the number of bytes read, less than count only when the
  // end of file was reached.
  virtual size_t ReadAt(int64_t offset, void* buffer, size_t count) = 0;
  // Writes all count bytes at offset, extending the file if needed, retrying
  // interrupted and partial writes. Returns count.
  virtual size_t WriteAt(int64_t offset, const void* buffer, size_t count) = 0;
  virtual int64_t Size() = 0;
  // Sets the file's size, cutting or zero-extending it.
  virtual void Truncate(int64_t size) = 0;
  // Forces written data (and the size) to the device (fdatasync).
  virtual void Flush() = 0;

  // Takes an exclusive lock on [offset, offset + length) without waiting.
  // false when another handle holds an overlapping lock, or this handle
  // does. length <= 0 or a range reaching kFirstReservedLockOffset throws
  // OsError(EINVAL).
  virtual bool TryLock(int64_t offset, int64_t length) = 0;
  // Releases a range that TryLock took with exactly these bounds; false when
  // this handle holds no such range.
  virtual bool Unlock(int64_t offset, int64_t length) = 0;
  // Whether another handle (of this or another process) holds a lock that
  // overlaps the range. Locks of this handle do not count.
  virtual bool IsLockedByOther(int64_t offset, int64_t length) = 0;

  // Releases the locks and the descriptor. A second Close does nothing.
  virtual void Close() = 0;
};

// Opens a file through the current ScopedFileOpener, or OpenPosixFile when
// none is installed. This is the one way the project opens files.
std::unique_ptr<IFileHandle> OpenFile(const std::string& path, FileAccess access, FileShare share,
                                      FileCreation creation, bool sequential_hint = false);

// Opens the real file, never redirected: what a ScopedFileOpener's function
// calls to obtain the handle it wraps. sequential_hint tells the kernel the
// file will be read front to back (posix_fadvise).
std::unique_ptr<IFileHandle> OpenPosixFile(const std::string& path, FileAccess access,
                                           FileShare share, FileCreation creation,
                                           bool sequential_hint = false);

// Wraps a descriptor the caller opened, taking ownership of it. No share-mode
// locks are taken. A ReadWrite handle needs a descriptor opened for writing;
// otherwise OsError(EINVAL) is thrown and the descriptor stays the caller's.
std::unique_ptr<IFileHandle> CreateFileHandleFromFd(int fd, std::string path, FileAccess access);

// Whether the file cannot be written: no write permission bit is set (which
// counts even for root, who could write it regardless), or this process may
// not write it, or it lies on a read-only file system. Throws OsError when the
// file cannot be examined (for instance ENOENT).
bool IsFileReadOnly(const std::string& path);

}  // namespace platform
