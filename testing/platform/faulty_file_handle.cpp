// FaultyFileHandle: call counting, fault plans and the forwarding calls.
#include "testing/platform/faulty_file_handle.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/os/os_error.h"

namespace platform {

namespace {

// Gives the operation name for the OsError of an injected fault. The return after the switch
// covers values outside the enum.
const char* OperationName(FileOperation operation) {
  switch (operation) {
    case FileOperation::Read:
      return "read";
    case FileOperation::Write:
      return "write";
    case FileOperation::Size:
      return "size";
    case FileOperation::Truncate:
      return "truncate";
    case FileOperation::Flush:
      return "flush";
    case FileOperation::Lock:
      return "lock";
    case FileOperation::Unlock:
      return "unlock";
    case FileOperation::TestLock:
      return "test lock";
    case FileOperation::Close:
      return "close";
  }
  return "file operation";
}

// Turns an operation into its slot in calls_. A value past the enum throws invalid_argument
// instead of indexing beyond the array.
size_t Index(FileOperation operation) {
  auto index = static_cast<size_t>(operation);
  if (index >= kFileOperationCount) throw std::invalid_argument("unknown file operation");
  return index;
}

// This check is shared by FailCall and FailCallsFrom. The errno must be positive because a Fault
// with error_number 0 means a short transfer, not a failure.
void CheckPlan(int64_t call_number, int error_number) {
  if (call_number < 1) throw std::invalid_argument("call numbers count from 1");
  if (error_number <= 0) throw std::invalid_argument("an injected fault needs a positive errno");
}

}  // namespace

// Rejecting null here lets every later call dereference inner_ without a check.
FaultyFileHandle::FaultyFileHandle(std::unique_ptr<IFileHandle> inner) : inner_(std::move(inner)) {
  if (!inner_) throw std::invalid_argument("FaultyFileHandle needs a handle to wrap");
}

void FaultyFileHandle::FailCall(FileOperation operation, int64_t call_number, int error_number) {
  // Called only for its range check; the index itself is not needed.
  Index(operation);
  CheckPlan(call_number, error_number);
  std::lock_guard<std::mutex> guard(mutex_);
  // A single-call plan has first_call equal to last_call; short_bytes stays 0 since the errno is
  // nonzero.
  faults_.push_back({operation, call_number, call_number, error_number, 0});
}

void FaultyFileHandle::FailCallsFrom(FileOperation operation, int64_t first_call_number,
                                     int error_number) {
  Index(operation);
  CheckPlan(first_call_number, error_number);
  std::lock_guard<std::mutex> guard(mutex_);
  // The upper bound of int64 max means the range never ends.
  faults_.push_back(
      {operation, first_call_number, std::numeric_limits<int64_t>::max(), error_number, 0});
}

// The plan is stored with error_number 0, which is what makes Enter treat it as short. A bytes
// value of 0 turns that call into a zero-length transfer.
void FaultyFileHandle::ShortCall(FileOperation operation, int64_t call_number, size_t bytes) {
  if (operation != FileOperation::Read && operation != FileOperation::Write) {
    throw std::invalid_argument("only reads and writes can be short");
  }
  if (call_number < 1) throw std::invalid_argument("call numbers count from 1");
  std::lock_guard<std::mutex> guard(mutex_);
  faults_.push_back({operation, call_number, call_number, 0, bytes});
}

void FaultyFileHandle::ClearFaults() {
  std::lock_guard<std::mutex> guard(mutex_);
  faults_.clear();
}

// Takes the lock so a count read from another thread never sees a half-done update.
int64_t FaultyFileHandle::Calls(FileOperation operation) const {
  std::lock_guard<std::mutex> guard(mutex_);
  return calls_[Index(operation)];
}

FaultyFileHandle::Decision FaultyFileHandle::Enter(FileOperation operation) {
  std::lock_guard<std::mutex> guard(mutex_);
  Decision decision;
  // The counter goes up before any plan is looked at, so faulted calls are counted too and the
  // first call gets number 1.
  decision.call_number = ++calls_[Index(operation)];
  // The first plan that covers the call wins, so the order of setting them
  // decides between overlapping plans.
  auto fault = std::find_if(faults_.begin(), faults_.end(), [&](const Fault& f) {
    return f.operation == operation && f.first_call <= decision.call_number &&
           decision.call_number <= f.last_call;
  });
  if (fault != faults_.end()) {
    decision.error_number = fault->error_number;
    // Only ShortCall plans carry error_number 0, so that alone marks a short call.
    decision.is_short = fault->error_number == 0;
    decision.short_bytes = fault->short_bytes;
  }
  return decision;
}

// The message carries the call number, for example "injected fault at call 2", and the path comes
// from the wrapped handle.
void FaultyFileHandle::ThrowInjected(FileOperation operation, const Decision& decision) const {
  throw OsError(decision.error_number, OperationName(operation), inner_->Path(),
                "injected fault at call " + std::to_string(decision.call_number));
}

// Used by the operations that can fail but cannot be short.
void FaultyFileHandle::ThrowIfFails(FileOperation operation) {
  Decision decision = Enter(operation);
  if (decision.error_number != 0) ThrowInjected(operation, decision);
}

size_t FaultyFileHandle::ReadAt(int64_t offset, void* buffer, size_t count) {
  Decision decision = Enter(FileOperation::Read);
  if (decision.error_number != 0) ThrowInjected(FileOperation::Read, decision);
  // A request of 4 bytes under a 3-byte plan reaches the wrapped handle as 3. A request of 2 stays
  // at 2, because min keeps the smaller count.
  if (decision.is_short) count = std::min(count, decision.short_bytes);
  // Whatever the wrapped handle returns is passed back, so a short read near the end of the file
  // can return even fewer bytes.
  return inner_->ReadAt(offset, buffer, count);
}

size_t FaultyFileHandle::WriteAt(int64_t offset, const void* buffer, size_t count) {
  Decision decision = Enter(FileOperation::Write);
  if (decision.error_number != 0) ThrowInjected(FileOperation::Write, decision);
  if (decision.is_short) count = std::min(count, decision.short_bytes);
  return inner_->WriteAt(offset, buffer, count);
}

int64_t FaultyFileHandle::Size() {
  ThrowIfFails(FileOperation::Size);
  return inner_->Size();
}

void FaultyFileHandle::Truncate(int64_t size) {
  ThrowIfFails(FileOperation::Truncate);
  inner_->Truncate(size);
}

void FaultyFileHandle::Flush() {
  ThrowIfFails(FileOperation::Flush);
  inner_->Flush();
}

bool FaultyFileHandle::TryLock(int64_t offset, int64_t length) {
  ThrowIfFails(FileOperation::Lock);
  return inner_->TryLock(offset, length);
}

bool FaultyFileHandle::Unlock(int64_t offset, int64_t length) {
  ThrowIfFails(FileOperation::Unlock);
  return inner_->Unlock(offset, length);
}

bool FaultyFileHandle::IsLockedByOther(int64_t offset, int64_t length) {
  ThrowIfFails(FileOperation::TestLock);
  return inner_->IsLockedByOther(offset, length);
}

void FaultyFileHandle::Close() {
  // The decision is made before the real close, and its error is thrown after it.
  Decision decision = Enter(FileOperation::Close);
  // Like close(2), a failing Close still lets go of the file.
  inner_->Close();
  if (decision.error_number != 0) ThrowInjected(FileOperation::Close, decision);
}

}  // namespace platform
