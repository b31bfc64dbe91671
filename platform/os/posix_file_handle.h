// The real file handle on a POSIX descriptor: pread/pwrite, fstat,
// ftruncate, fdatasync and open-file-description byte-range locks. How files
// are opened, and the share-mode and lock rules, are described in
// file_handle.h.
//
// Calls may come from several threads at once, except Close, which must not
// overlap any other call on the same handle.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/os/file_handle.h"

namespace platform {

class PosixFileHandle : public IFileHandle {
 public:
  // Takes ownership of fd. descriptor_writable says whether fd was opened
  // for writing; it decides between exclusive and shared byte-range locks.
  PosixFileHandle(int fd, std::string path, FileAccess access, bool descriptor_writable);
  ~PosixFileHandle() override;

  PosixFileHandle(const PosixFileHandle&) = delete;
  PosixFileHandle& operator=(const PosixFileHandle&) = delete;

  // Opens path with the share-mode emulation of file_handle.h.
  static std::unique_ptr<PosixFileHandle> Open(const std::string& path, FileAccess access,
                                               FileShare share, FileCreation creation,
                                               bool sequential_hint);

  const std::string& Path() const override { return path_; }
  FileAccess Access() const override { return access_; }
  bool IsOpen() const override { return fd_ >= 0; }
  // Whether the descriptor was opened for writing. A Read handle of a
  // read-only file has an O_RDONLY descriptor, so its locks are shared.
  bool DescriptorWritable() const { return descriptor_writable_; }

  size_t ReadAt(int64_t offset, void* buffer, size_t count) override;
  size_t WriteAt(int64_t offset, const void* buffer, size_t count) override;
  int64_t Size() override;
  void Truncate(int64_t size) override;
  void Flush() override;
  bool TryLock(int64_t offset, int64_t length) override;
  bool Unlock(int64_t offset, int64_t length) override;
  bool IsLockedByOther(int64_t offset, int64_t length) override;
  void Close() override;

 private:
  struct LockRange {
    int64_t offset;
    int64_t length;
  };

  void ApplyShareMode(FileShare share);
  int CheckedFd(const char* operation) const;
  void CheckWritable(const char* operation) const;
  void CheckLockRange(const char* operation, int64_t offset, int64_t length) const;

  int fd_;
  std::string path_;
  FileAccess access_;
  bool descriptor_writable_;
  // Why a Read handle of this file could not write even if it were asked
  // to: the system's refusal (the file has no write permission, a read-only
  // file system), or 0 when only the handle's own access stands in the way.
  int write_refusal_ = 0;
  std::mutex locks_mutex_;
  std::vector<LockRange> held_locks_;  // guarded by locks_mutex_; never overlapping
};

}  // namespace platform
