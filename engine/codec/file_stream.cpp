// TQELFileStream; see file_stream.h.
#include "engine/codec/file_stream.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "engine/codec/qel_exception.h"
#include "platform/os/os_error.h"

namespace qel {

// Each mode maps to one access, sharing and creation triple; any OsError inside the try, including
// one from reading the size, becomes 10104 for kCreate and 10105 for the other modes.
TQELFileStream::TQELFileStream(const std::string& file_name, TQELFileMode mode)
    : file_name_(file_name) {
  try {
    switch (mode) {
      case TQELFileMode::kCreate:
        handle_ = platform::OpenFile(file_name, platform::FileAccess::ReadWrite,
                                     platform::FileShare::Exclusive,
                                     platform::FileCreation::CreateAlways);
        break;
      case TQELFileMode::kOpenRead:
        handle_ = platform::OpenFile(file_name, platform::FileAccess::Read,
                                     platform::FileShare::DenyWrite,
                                     platform::FileCreation::OpenExisting);
        break;
      case TQELFileMode::kOpenReadWrite:
        handle_ = platform::OpenFile(file_name, platform::FileAccess::ReadWrite,
                                     platform::FileShare::Exclusive,
                                     platform::FileCreation::OpenExisting);
        break;
    }
    // A mode value outside the enum leaves handle_ null; raising OsError sends it through the same
    // catch, so it surfaces as 10105.
    if (!handle_) throw platform::OsError(EINVAL, "open file stream", file_name, "unknown mode");
    size_ = handle_->Size();
  } catch (const platform::OsError&) {
    // Closes any handle that was already opened, so a failed Size() leaves no file held once the
    // exception escapes.
    handle_.reset();
    if (mode == TQELFileMode::kCreate) {
      throw EQELException(10104, "Cannot create file. FileName = %s", {file_name});
    }
    throw EQELException(10105, "Cannot open file. FileName = %s, Mode = %d",
                        {file_name, static_cast<int32_t>(mode)});
  }
}

TQELFileStream::TQELFileStream(std::unique_ptr<platform::IFileHandle> handle)
    : file_name_(handle->Path()), handle_(std::move(handle)) {
  try {
    size_ = handle_->Size();
  } catch (const platform::OsError&) {
    throw EQELException(10105, "Cannot open file. FileName = %s, Mode = %d",
                        {file_name_, static_cast<int32_t>(TQELFileMode::kOpenReadWrite)});
  }
}

TQELFileStream::~TQELFileStream() {
  try {
    handle_->Close();
  } catch (const platform::OsError&) {
    // A destructor cannot report; the handle's destructor releases it anyway.
  }
}

int64_t TQELFileStream::Read(void* buffer, int64_t count) {
  if (count <= 0 || position_ >= size_) return 0;
  // Clamped to the bytes left: at position 7 of a 15-byte file, asking for 20 reads 8.
  const int64_t wanted = std::min(count, size_ - position_);
  try {
    const auto n =
        static_cast<int64_t>(handle_->ReadAt(position_, buffer, static_cast<size_t>(wanted)));
    // Advances by what the handle delivered, which may be fewer bytes than wanted.
    position_ += n;
    return n;
  } catch (const platform::OsError& e) {
    last_error_ = e.Message();
    return 0;
  }
}

int64_t TQELFileStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  int64_t written = 0;
  try {
    // Written past the end, the file's gap reads as zeros.
    written = static_cast<int64_t>(handle_->WriteAt(position_, buffer, static_cast<size_t>(count)));
  } catch (const platform::OsError& e) {
    last_error_ = e.Message();
    // What reached the file before the failure is unknown; the size is
    // asked again so that Size() stays true.
    try {
      size_ = handle_->Size();
    } catch (const platform::OsError&) {
    }
    return 0;
  }
  position_ += written;
  // The cached size grows only when the write ran past the old end.
  size_ = std::max(size_, position_);
  return written;
}

void TQELFileStream::SetSize(int64_t size) {
  // A negative size is ignored without touching the file or LastError.
  if (size < 0) return;
  try {
    handle_->Truncate(size);
  } catch (const platform::OsError& e) {
    last_error_ = e.Message();
    return;
  }
  size_ = size;
  // Pulls the position back onto a shortened end, so position 6 with new size 3 gives 3; growing
  // leaves the position where it was.
  position_ = std::min(position_, size_);
}

}  // namespace qel
