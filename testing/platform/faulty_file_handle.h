// A file handle that passes every call to another handle, except the calls a
// test told it to spoil: the k-th write fails with a chosen errno, the k-th
// read comes back short, every flush from the k-th on fails, and so on. Crash
// and I/O-error tests install it through a ScopedFileOpener so that the code
// under test meets the fault at exactly the point the test chose.
//
// Calls are counted per operation from 1 for the life of the handle, faulted
// or not, and a plan set later still counts the calls made before it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/os/file_handle.h"

namespace platform {

enum class FileOperation {
  Read,      // ReadAt
  Write,     // WriteAt
  Size,      // Size
  Truncate,  // Truncate
  Flush,     // Flush
  Lock,      // TryLock
  Unlock,    // Unlock
  TestLock,  // IsLockedByOther
  Close,     // Close; the wrapped handle is closed before the error is thrown
};
inline constexpr size_t kFileOperationCount = 9;
static_assert(static_cast<size_t>(FileOperation::Close) + 1 == kFileOperationCount);

class FaultyFileHandle : public IFileHandle {
 public:
  explicit FaultyFileHandle(std::unique_ptr<IFileHandle> inner);

  // The call_number-th call of the operation throws OsError(error_number)
  // without reaching the wrapped handle.
  void FailCall(FileOperation operation, int64_t call_number, int error_number);
  // Like FailCall for that call and every later one: a device that broke.
  void FailCallsFrom(FileOperation operation, int64_t first_call_number, int error_number);
  // The call_number-th Read or Write moves only the first `bytes` bytes of
  // its request and returns that count, as a torn write or a truncated read
  // would. A request no larger than `bytes` is passed on whole.
  void ShortCall(FileOperation operation, int64_t call_number, size_t bytes);
  // Forgets every plan; the counters go on.
  void ClearFaults();

  int64_t Calls(FileOperation operation) const;
  IFileHandle& Inner() { return *inner_; }

  const std::string& Path() const override { return inner_->Path(); }
  FileAccess Access() const override { return inner_->Access(); }
  bool IsOpen() const override { return inner_->IsOpen(); }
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
  struct Fault {
    FileOperation operation;
    int64_t first_call;
    int64_t last_call;
    int error_number;  // 0 for a short transfer
    size_t short_bytes;
  };
  struct Decision {
    int64_t call_number = 0;
    int error_number = 0;
    bool is_short = false;
    size_t short_bytes = 0;
  };

  // Counts the call and returns what the plan says about it.
  Decision Enter(FileOperation operation);
  [[noreturn]] void ThrowInjected(FileOperation operation, const Decision& decision) const;
  void ThrowIfFails(FileOperation operation);

  std::unique_ptr<IFileHandle> inner_;
  mutable std::mutex mutex_;
  std::array<int64_t, kFileOperationCount> calls_ = {};  // guarded by mutex_
  std::vector<Fault> faults_;                            // guarded by mutex_
};

}  // namespace platform
