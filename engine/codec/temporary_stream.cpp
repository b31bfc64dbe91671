// TQELTemporaryStream; see temporary_stream.h.
#include "engine/codec/temporary_stream.h"

#include "engine/codec/file_stream.h"
#include "engine/codec/qel_exception.h"
#include "platform/os/os_error.h"
#include "platform/os/temp_file.h"

namespace qel {
namespace {

constexpr char kTemporaryPrefix[] = "QEL";

[[noreturn]] void RaiseCannotCreate(const std::string& name) {
  throw EQELException(10104, "Cannot create file. FileName = %s", {name});
}

}  // namespace

TQELTemporaryStream::TQELTemporaryStream(bool use_temporary_files)
    : use_temporary_files_(use_temporary_files), current_(std::make_unique<TQELMemoryStream>()) {
  // The stream is created in memory with the default copy block size.
  SetCopyBlockSize(kDefaultCopyBlockSize);
}

TQELTemporaryStream::~TQELTemporaryStream() = default;

int64_t TQELTemporaryStream::Read(void* buffer, int64_t count) {
  const int64_t n = current_->Read(buffer, count);
  // position_ mirrors the inner stream after each call, so MakeRoomFor can restore the position
  // after the content moves.
  position_ = current_->Position();
  return n;
}

int64_t TQELTemporaryStream::Write(const void* buffer, int64_t count) {
  // Empty or negative writes return 0 before MakeRoomFor, so they never trigger a move.
  if (count <= 0) return 0;
  // The size that counts is where the write ends. For example, 1 byte at position 1048576 ends at
  // 1048577, which is past the limit, so the content moves first.
  MakeRoomFor(position_ + count);
  const int64_t n = current_->Write(buffer, count);
  position_ = current_->Position();
  return n;
}

int64_t TQELTemporaryStream::Seek(int64_t offset, TQELSeekOrigin origin) {
  const int64_t target = current_->Seek(offset, origin);
  if (target >= 0) position_ = target;
  return target;
}

void TQELTemporaryStream::SetSize(int64_t size) {
  MakeRoomFor(size);
  current_->SetSize(size);
  position_ = current_->Position();
}

void TQELTemporaryStream::MakeRoomFor(int64_t size) {
  // There is at most one move. A size exactly equal to the limit stays in memory.
  if (on_file_ || !use_temporary_files_ || size <= kTemporaryStreamMemoryLimit) return;
  std::unique_ptr<platform::IFileHandle> handle;
  try {
    handle = platform::CreateTempFile(kTemporaryPrefix, platform::TempFileName::RemovedAtOnce);
  } catch (const platform::OsError& e) {
    // If the OS error carries no path, the message names the directory and prefix the file was
    // meant to have.
    const std::string name =
        e.Path().empty() ? platform::TempDirectory() + "/" + kTemporaryPrefix : e.Path();
    RaiseCannotCreate(name);
  }
  auto file = std::make_unique<TQELFileStream>(std::move(handle));
  file->SetCopyBlockSize(CopyBlockSize());
  // A file that cannot take what memory holds is a file that could not be
  // made: the stream stays in memory, unchanged.
  const auto& memory = static_cast<const TQELMemoryStream&>(*current_);
  // If the file takes fewer bytes than memory holds, 10104 is raised before current_ is replaced,
  // so the stream keeps its memory content.
  if (file->Write(memory.Memory(), memory.Size()) != memory.Size()) {
    RaiseCannotCreate(file->FileName());
  }
  // The copy leaves the file at its end, so the caller's position is put back.
  file->SetPosition(position_);
  file_name_ = file->FileName();
  // Replacing current_ frees the memory stream and its block.
  current_ = std::move(file);
  on_file_ = true;
}

}  // namespace qel
