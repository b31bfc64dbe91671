// TQELDatabaseFile: the one object that touches a database file.
//
// It wraps a platform file handle with the engine's access and share modes,
// positioned transfers, size changes, flushing and byte-range locks, and it
// turns every failure into an EQELException with the code of the caller.
// A failing operation is retried once after Reconnect, which re-opens the file
// when the handle no longer answers (a file on a share that dropped away).
//
// Transfers are positioned (pread/pwrite); the "file position" the messages
// report is the position the last Seek or transfer left, kept here.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/os/file_handle.h"

namespace qel {

class TQELDatabaseFile {
 public:
  enum AccessMode : uint8_t { kAccessRead = 0, kAccessReadWrite = 1 };
  enum ShareMode : uint8_t { kShareExclusive = 0, kShareReadWrite = 1, kShareRead = 2 };

  TQELDatabaseFile() = default;
  ~TQELDatabaseFile();
  TQELDatabaseFile(const TQELDatabaseFile&) = delete;
  TQELDatabaseFile& operator=(const TQELDatabaseFile&) = delete;

  // Creates the file, read/write and exclusive. An existing one, read-only
  // or not, is replaced; without replace_existing it is left alone and the
  // create fails (30361, "File exists").
  void CreateFile(const std::string& file_name, bool replace_existing = true);
  void OpenFile(const std::string& file_name, uint8_t access_mode, uint8_t share_mode);
  void CloseFile();

  bool Seek(int64_t position);
  void SetPosition(int64_t position, int32_t error_code);
  int64_t GetPosition();
  void SetSize(int64_t size);
  int64_t GetSize();

  // Reads exactly count bytes; false on any failure, a short read included.
  bool ReadBuffer(void* buffer, int64_t position, int64_t count);
  // Reads exactly count bytes or raises the read message with error_code.
  void Read(void* buffer, int32_t error_code, int64_t position, int64_t count);
  // ReadBuffer for a scan: the bytes come from the block an earlier such
  // read took when they lie in it; otherwise, with `ahead` past count, up
  // to `ahead` bytes from `position` on are read in one call (fewer at the
  // end of the file) and kept for the reads that follow, else the bytes
  // alone are read. Any write, resize, open or close through this object
  // forgets the block. Only sound while no other handle can write the file:
  // the caller decides that.
  bool ReadBufferAhead(void* buffer, int64_t position, int64_t count, int64_t ahead);
  // Forgets the block ReadBufferAhead keeps.
  void DropReadAhead();
  // Writes exactly count bytes or raises the write message with error_code.
  void WriteBuffer(const void* buffer, int32_t error_code, int64_t position, int64_t count);
  void FlushFileBuffers();

  // Exclusive, non-blocking byte-range locks; false when refused.
  bool LockByte(int64_t count, int64_t position);
  bool UnlockByte(int64_t count, int64_t position);
  bool IsByteLocked(int64_t position) { return IsRegionLocked(1, position); }
  // True when the range cannot be locked now (probe: lock, then unlock).
  bool IsRegionLocked(int64_t count, int64_t position);

  // Looks for the database signature; see the .cpp for the scan.
  bool FindSignature(int64_t& base_offset);

  // Transient-handle mode: the handle is open only between the outermost
  // BeginAccess and its EndAccess. Outside that mode both do nothing.
  void BeginAccess();
  void EndAccess();
  static void SetTransientHandleMode(bool on);
  static bool TransientHandleMode();

  bool IsOpen() const { return is_open_; }
  const std::string& FileName() const { return file_name_; }
  uint8_t Access() const { return access_mode_; }
  uint8_t Share() const { return share_mode_; }
  bool NetworkErrorLatched() const { return network_error_latched_; }

  // Pause between re-open attempts of Reconnect (tests shorten it).
  void SetReconnectDelayMs(uint32_t ms) { reconnect_delay_ms_ = ms; }

 private:
  void CheckOpen(const char* operation) const;
  void CheckClosed(const char* operation) const;
  platform::IFileHandle& Handle();
  void OpenHandle(platform::FileCreation creation);
  bool Reconnect();
  bool TryLockOnce(int64_t count, int64_t position);
  bool TryUnlockOnce(int64_t count, int64_t position);
  void NoteError(int error_number, std::string text);
  int64_t SizeForMessage();
  [[noreturn]] void RaiseTransferError(const char* verb, int32_t error_code, int64_t position,
                                       int64_t count);

  std::string file_name_;
  uint8_t access_mode_ = kAccessRead;
  uint8_t share_mode_ = kShareExclusive;
  std::unique_ptr<platform::IFileHandle> handle_;
  bool is_open_ = false;
  int32_t open_count_ = 0;
  // Byte-range locks this object holds. They belong to the handle, so a
  // handle that holds any is never closed between operations (transient
  // mode) nor replaced by a Reconnect: either would drop them unseen.
  int32_t held_locks_ = 0;
  bool network_error_latched_ = false;
  int64_t position_ = 0;
  int last_errno_ = 0;
  std::string last_error_text_;
  uint32_t reconnect_delay_ms_ = 1000;
  // The block of ReadBufferAhead: ahead_size_ bytes of the file from
  // ahead_position_ on. The buffer stays allocated for the next block and is
  // never cleared: only the bytes a read put there are used.
  std::unique_ptr<uint8_t[]> ahead_;
  int64_t ahead_capacity_ = 0;
  int64_t ahead_size_ = 0;
  int64_t ahead_position_ = -1;
};

// Brackets file operations for transient-handle mode: the handle is open
// from construction to destruction (outside that mode it does nothing).
class TQELFileAccessGuard {
 public:
  explicit TQELFileAccessGuard(TQELDatabaseFile& file) : file_(file) { file_.BeginAccess(); }
  ~TQELFileAccessGuard() { file_.EndAccess(); }
  TQELFileAccessGuard(const TQELFileAccessGuard&) = delete;
  TQELFileAccessGuard& operator=(const TQELFileAccessGuard&) = delete;

 private:
  TQELDatabaseFile& file_;
};

}  // namespace qel
