// TQELDatabaseFile; see database_file.h.
#include "engine/storage/pages/database_file.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include "engine/codec/byte_io.h"
#include "engine/codec/qel_exception.h"
#include "engine/storage/pages/database_header.h"
#include "platform/os/clock.h"
#include "platform/os/os_error.h"

namespace qel {
namespace {

std::atomic<bool> g_transient_handle_mode{false};

// Errors after which a handle is considered broken rather than refused: the
// file went away underneath it (a dropped network share, a stale NFS handle).
bool IsBrokenHandleError(int error_number) {
  switch (error_number) {
    case EBADF: case EIO: case ESTALE: case ENOLCK: case ENETDOWN: case ENETUNREACH:
    case ENETRESET: case ECONNABORTED: case ECONNRESET: case ENOTCONN: case EHOSTDOWN:
    case EHOSTUNREACH: case ENXIO: case ENODEV:
      return true;
  }
  return false;
}

platform::FileAccess ToAccess(uint8_t access_mode) {
  return access_mode == TQELDatabaseFile::kAccessRead ? platform::FileAccess::Read
                                                      : platform::FileAccess::ReadWrite;
}

platform::FileShare ToShare(uint8_t share_mode) {
  switch (share_mode) {
    case TQELDatabaseFile::kShareExclusive: return platform::FileShare::Exclusive;
    case TQELDatabaseFile::kShareReadWrite: return platform::FileShare::DenyNone;
    default: return platform::FileShare::DenyWrite;
  }
}

constexpr int kSignatureLength = 16;
// The signature and the 16-bit header size that must follow it.
constexpr int kSignatureProbe = kSignatureLength + 2;
constexpr int64_t kScanChunk = 10000;

bool SignatureAt(const uint8_t* p) {
  return std::memcmp(p, kDatabaseSignature.data(), kSignatureLength) == 0 &&
         LoadLE<int16_t>(p + kSignatureLength) == kSignatureHeaderSize;
}

}  // namespace

TQELDatabaseFile::~TQELDatabaseFile() {
  if (handle_) {
    try {
      handle_->Close();
    } catch (...) {
      // A destructor cannot report; the descriptor is released regardless.
    }
  }
}

void TQELDatabaseFile::SetTransientHandleMode(bool on) { g_transient_handle_mode.store(on); }
bool TQELDatabaseFile::TransientHandleMode() { return g_transient_handle_mode.load(); }

void TQELDatabaseFile::CheckOpen(const char* operation) const {
  if (!is_open_) {
    throw EQELException(30376, "Cannot perform this operation (%s) on a closed file",
                        {operation});
  }
}

void TQELDatabaseFile::CheckClosed(const char* operation) const {
  if (is_open_) {
    throw EQELException(30377, "Cannot perform this operation (%s) on a opened file",
                        {operation});
  }
}

void TQELDatabaseFile::NoteError(int error_number, std::string text) {
  last_errno_ = error_number;
  last_error_text_ = std::move(text);
}

void TQELDatabaseFile::OpenHandle(platform::FileCreation creation) {
  handle_ = platform::OpenFile(file_name_, ToAccess(access_mode_), ToShare(share_mode_), creation,
                               /*sequential_hint=*/true);
}

platform::IFileHandle& TQELDatabaseFile::Handle() {
  if (!handle_ || !handle_->IsOpen()) {
    // Transient mode, or a handle Reconnect could not restore: open it.
    try {
      OpenHandle(platform::FileCreation::OpenExisting);
    } catch (const platform::OsError& e) {
      throw EQELException(30364, "Cannot open file:'%s' Error code: %d. ErrorMessage: %s",
                          {file_name_, e.Errno(), e.ErrorText()});
    }
  }
  return *handle_;
}

void TQELDatabaseFile::CreateFile(const std::string& file_name, bool replace_existing) {
  DropReadAhead();
  CheckClosed("CreateFile");
  if (file_name.find_first_not_of(" \t") == std::string::npos) {
    throw EQELException(30374, "Cannot create file with blank FileName");
  }
  file_name_ = file_name;
  access_mode_ = kAccessReadWrite;
  share_mode_ = kShareExclusive;
  try {
    OpenHandle(replace_existing ? platform::FileCreation::CreateAlways
                                : platform::FileCreation::CreateNew);
  } catch (const platform::OsError& e) {
    throw EQELException(30361, "Cannot create file: '%s' Error code: %d. ErrorMessage: %s",
                        {file_name, e.Errno(), e.ErrorText()});
  }
  is_open_ = true;
  position_ = 0;
  network_error_latched_ = false;
  if (TransientHandleMode()) handle_->Close();
}

void TQELDatabaseFile::OpenFile(const std::string& file_name, uint8_t access_mode,
                                uint8_t share_mode) {
  DropReadAhead();
  CheckClosed("OpenFile");
  if (access_mode > kAccessReadWrite) {
    throw EQELException(30366, "Unknown Access mode: '%d'", {access_mode});
  }
  if (share_mode > kShareRead) {
    throw EQELException(30367, "Unknown Share mode: '%d'", {share_mode});
  }
  file_name_ = file_name;
  access_mode_ = access_mode;
  share_mode_ = share_mode;
  try {
    OpenHandle(platform::FileCreation::OpenExisting);
  } catch (const platform::OsError& e) {
    throw EQELException(30364, "Cannot open file:'%s' Error code: %d. ErrorMessage: %s",
                        {file_name, e.Errno(), e.ErrorText()});
  }
  is_open_ = true;
  position_ = 0;
  network_error_latched_ = false;
  if (TransientHandleMode()) handle_->Close();
}

void TQELDatabaseFile::CloseFile() {
  DropReadAhead();
  CheckOpen("CloseFile");
  is_open_ = false;
  open_count_ = 0;
  held_locks_ = 0;  // closing the handle releases them
  auto handle = std::move(handle_);
  if (!handle) return;
  try {
    handle->Close();
  } catch (const platform::OsError& e) {
    throw EQELException(30365, "Cannot close file:'%s' Error code: %d. ErrorMessage: %s",
                        {file_name_, e.Errno(), e.ErrorText()});
  }
}

void TQELDatabaseFile::BeginAccess() {
  if (!TransientHandleMode()) return;
  CheckOpen("BeginAccess");
  if (open_count_++ == 0) Handle();
}

void TQELDatabaseFile::EndAccess() {
  if (!TransientHandleMode() || open_count_ == 0) return;
  if (--open_count_ == 0 && held_locks_ == 0 && handle_) handle_->Close();
}

bool TQELDatabaseFile::Reconnect() {
  try {
    if (handle_ && handle_->IsOpen()) {
      handle_->Size();
      return true;
    }
  } catch (const platform::OsError&) {
    // The handle is broken: open the file again below.
  }
  // A new handle would not hold the locks this one held: fail rather than
  // let their holder go on believing it has them.
  if (held_locks_ > 0) return false;
  for (int attempt = 0; attempt < 3; ++attempt) {
    try {
      if (handle_) handle_->Close();
    } catch (const platform::OsError&) {
      // Closing a broken handle may fail; the re-open below is what counts.
    }
    try {
      OpenHandle(platform::FileCreation::OpenExisting);
      return true;
    } catch (const platform::OsError& e) {
      NoteError(e.Errno(), e.ErrorText());
    }
    if (attempt < 2) platform::Sleep(reconnect_delay_ms_);
  }
  return false;
}

bool TQELDatabaseFile::Seek(int64_t position) {
  CheckOpen("Seek");
  if (position < 0) return false;
  position_ = position;
  return true;
}

void TQELDatabaseFile::SetPosition(int64_t position, int32_t error_code) {
  if (Seek(position)) return;
  throw EQELException(
      error_code == 0 ? 30372 : error_code,
      "Cannot Set File Position to %d. FileName='%s'. FilePosition = %d, FileSize = %d",
      {position, file_name_, position_, SizeForMessage()});
}

int64_t TQELDatabaseFile::GetPosition() {
  CheckOpen("GetPosition");
  return position_;
}

void TQELDatabaseFile::SetSize(int64_t size) {
  DropReadAhead();
  CheckOpen("SetSize");
  TQELFileAccessGuard access(*this);
  for (int attempt = 0;; ++attempt) {
    try {
      Handle().Truncate(size);
      position_ = size;
      return;
    } catch (const platform::OsError& e) {
      if (attempt == 0 && Reconnect()) continue;
      throw EQELException(30370, "Cannot Truncate File '%s' to %d bytes. ErrorCode:%d. "
                          "ErrorMessage: %s", {file_name_, size, e.Errno(), e.ErrorText()});
    }
  }
}

int64_t TQELDatabaseFile::GetSize() {
  CheckOpen("GetSize");
  TQELFileAccessGuard access(*this);
  for (int attempt = 0;; ++attempt) {
    try {
      return Handle().Size();
    } catch (const platform::OsError& e) {
      if (attempt == 0 && Reconnect()) continue;
      throw EQELException(30371,
                          "Cannot Get File Size for file: '%s'. ErrorCode:%d. ErrorMessage: %s",
                          {file_name_, e.Errno(), e.ErrorText()});
    }
  }
}

int64_t TQELDatabaseFile::SizeForMessage() {
  try {
    return handle_ && handle_->IsOpen() ? handle_->Size() : -1;
  } catch (const platform::OsError&) {
    return -1;
  }
}

bool TQELDatabaseFile::ReadBuffer(void* buffer, int64_t position, int64_t count) {
  CheckOpen("ReadBuffer");
  TQELFileAccessGuard access(*this);
  if (count < 0 || !Seek(position)) return false;
  for (int attempt = 0;; ++attempt) {
    try {
      size_t got = Handle().ReadAt(position, buffer, static_cast<size_t>(count));
      position_ = position + static_cast<int64_t>(got);
      if (got == static_cast<size_t>(count)) return true;
      // A short read means the bytes are not there: never success.
      NoteError(0, "end of file after " + std::to_string(got) + " of " +
                       std::to_string(count) + " bytes");
      return false;
    } catch (const platform::OsError& e) {
      NoteError(e.Errno(), e.ErrorText());
      if (attempt == 0 && Reconnect()) continue;
      return false;
    }
  }
}

void TQELDatabaseFile::DropReadAhead() {
  ahead_size_ = 0;
  ahead_position_ = -1;
}

bool TQELDatabaseFile::ReadBufferAhead(void* buffer, int64_t position, int64_t count,
                                       int64_t ahead) {
  CheckOpen("ReadBufferAhead");
  if (count < 0) return false;
  const auto within = [&] {
    return ahead_position_ >= 0 && position >= ahead_position_ &&
           position + count <= ahead_position_ + ahead_size_;
  };
  if (!within()) {
    // A read elsewhere keeps the block: the scan may come back to it.
    if (ahead <= count) return ReadBuffer(buffer, position, count);
    DropReadAhead();
    TQELFileAccessGuard access(*this);
    if (!Seek(position)) return false;
    if (ahead_capacity_ < ahead) {
      ahead_ = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(ahead));
      ahead_capacity_ = ahead;
    }
    size_t got = 0;
    try {
      got = Handle().ReadAt(position, ahead_.get(), static_cast<size_t>(ahead));
    } catch (const platform::OsError&) {
      // The plain read below retries and reports as it always does.
      got = 0;
    }
    if (got < static_cast<size_t>(count)) return ReadBuffer(buffer, position, count);
    position_ = position + static_cast<int64_t>(got);
    ahead_size_ = static_cast<int64_t>(got);
    ahead_position_ = position;
  }
  std::memcpy(buffer, ahead_.get() + (position - ahead_position_), static_cast<size_t>(count));
  position_ = position + count;
  return true;
}

void TQELDatabaseFile::RaiseTransferError(const char* verb, int32_t error_code,
                                          int64_t position, int64_t count) {
  const std::string format = std::string("Cannot ") + verb +
                             " file: '%s' Position = %d, Count = %d, FilePosition = %d, "
                             "FileSize = %d, ErrorCode:%d. ErrorMessage: %s";
  throw EQELException(error_code, format,
                      {file_name_, position, count, position_, SizeForMessage(), last_errno_,
                       last_error_text_});
}

void TQELDatabaseFile::Read(void* buffer, int32_t error_code, int64_t position, int64_t count) {
  for (int round = 0; round < 2; ++round) {
    if (ReadBuffer(buffer, position, count)) return;
    // Another handle's lock on the range may have refused the read: probe it
    // and read once more.
    IsRegionLocked(count, position);
    if (ReadBuffer(buffer, position, count)) return;
    if (round == 0 && !Reconnect()) break;
  }
  RaiseTransferError("Read from", error_code, position, count);
}

void TQELDatabaseFile::WriteBuffer(const void* buffer, int32_t error_code, int64_t position,
                                   int64_t count) {
  DropReadAhead();
  CheckOpen("WriteBuffer");
  TQELFileAccessGuard access(*this);
  SetPosition(position, error_code);
  for (int attempt = 0;; ++attempt) {
    try {
      size_t put = Handle().WriteAt(position, buffer, static_cast<size_t>(count));
      position_ = position + static_cast<int64_t>(put);
      if (put == static_cast<size_t>(count)) return;
      // A short write leaves the file without the bytes: never success.
      NoteError(EIO, "wrote " + std::to_string(put) + " of " + std::to_string(count) + " bytes");
      break;
    } catch (const platform::OsError& e) {
      NoteError(e.Errno(), e.ErrorText());
      if (attempt == 0 && Reconnect()) continue;
      break;
    }
  }
  RaiseTransferError("Write to", error_code, position, count);
}

void TQELDatabaseFile::FlushFileBuffers() {
  CheckOpen("FlushFileBuffers");
  TQELFileAccessGuard access(*this);
  // Never retried: after a failed fsync the kernel may have dropped the
  // written pages and a second fsync reports success over the loss.
  try {
    Handle().Flush();
  } catch (const platform::OsError& e) {
    throw EQELException(30379,
                        "Cannot flush file buffers for file: '%s'. ErrorCode:%d. "
                        "ErrorMessage: %s",
                        {file_name_, e.Errno(), e.ErrorText()});
  }
}

bool TQELDatabaseFile::TryLockOnce(int64_t count, int64_t position) {
  try {
    return Handle().TryLock(position, count);
  } catch (const platform::OsError& e) {
    NoteError(e.Errno(), e.ErrorText());
    if (!network_error_latched_) network_error_latched_ = IsBrokenHandleError(e.Errno());
    return false;
  }
}

bool TQELDatabaseFile::TryUnlockOnce(int64_t count, int64_t position) {
  try {
    return Handle().Unlock(position, count);
  } catch (const platform::OsError& e) {
    NoteError(e.Errno(), e.ErrorText());
    if (!network_error_latched_) network_error_latched_ = IsBrokenHandleError(e.Errno());
    return false;
  }
}

// A refused lock is reported as refused, also when the handle broke: the
// caller's retry loop waits, and the reconnect below gives a broken handle
// one more chance at once.
bool TQELDatabaseFile::LockByte(int64_t count, int64_t position) {
  CheckOpen("LockByte");
  TQELFileAccessGuard access(*this);
  bool locked = TryLockOnce(count, position);
  if (!locked && network_error_latched_ && Reconnect()) {
    network_error_latched_ = false;
    locked = TryLockOnce(count, position);
  }
  if (locked) ++held_locks_;
  return locked;
}

bool TQELDatabaseFile::UnlockByte(int64_t count, int64_t position) {
  CheckOpen("UnlockByte");
  TQELFileAccessGuard access(*this);
  bool unlocked = TryUnlockOnce(count, position);
  if (!unlocked && network_error_latched_ && Reconnect()) {
    network_error_latched_ = false;
    unlocked = TryUnlockOnce(count, position);
  }
  if (unlocked && held_locks_ > 0) --held_locks_;
  // The handle stays open while locks live; with the last one gone it may
  // close again (the access guard closes it when no operation is running).
  return unlocked;
}

bool TQELDatabaseFile::IsRegionLocked(int64_t count, int64_t position) {
  if (!LockByte(count, position)) return true;
  UnlockByte(count, position);
  return false;
}

// The signature normally starts the file. A file that carries other data in
// front of it (a database appended to another file) is scanned in chunks of
// 10000 bytes for the first offset holding the signature followed by the
// 16-bit value 76; consecutive chunks overlap by the probe length less one,
// so every offset is tried exactly once, also across chunk ends.
bool TQELDatabaseFile::FindSignature(int64_t& base_offset) {
  CheckOpen("FindSignature");
  TQELFileAccessGuard access(*this);
  const int64_t saved_position = position_;
  base_offset = 0;
  bool found = false;
  uint8_t head[kSignatureLength + kSignatureHeaderSize];
  if (ReadBuffer(head, 0, sizeof head) && SignatureAt(head)) {
    found = true;
  } else {
    const int64_t size = GetSize();
    std::vector<uint8_t> chunk(kScanChunk);
    for (int64_t start = 0; !found && start + kSignatureProbe <= size;) {
      const int64_t length = std::min(kScanChunk, size - start);
      if (!ReadBuffer(chunk.data(), start, length)) break;
      for (int64_t i = 0; i + kSignatureProbe <= length; ++i) {
        if (chunk[i] == static_cast<uint8_t>(kDatabaseSignature[0]) &&
            SignatureAt(chunk.data() + i)) {
          base_offset = start + i;
          found = true;
          break;
        }
      }
      start += length - (kSignatureProbe - 1);
    }
  }
  position_ = saved_position;
  return found;
}

}  // namespace qel
