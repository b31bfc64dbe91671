// TQELTableLocksFile: the table-locks file of one table, a direct internal
// file (page type 7) whose bytes are lock targets, never data, except the
// record-lock entries.
//
// Stream layout, N being the slot count (the stream size div 12):
//   k * N + s        1 byte   lock byte of kind k (0..5) held by slot s
//   6 * N + 6 * s    6 bytes  record-lock entry of slot s: the RecordID
//                             (i32 page, u16 slot) slot s holds locked
// The first byte of the file's first page is the table's lock-file mutex:
// every test-and-set of the table's lock bytes happens while holding it, and
// a slot holding the table exclusively (kind 6, which has no byte) keeps it.
//
// A table is known to the lock manager by its TableKey, the start page of
// this file.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/core/values/record_id.h"
#include "engine/storage/pages/direct_internal_file.h"

namespace qel {

class TQELDiskPageManager;

class TQELTableLocksFile {
 public:
  static constexpr int32_t kBytesPerSlot = 12;

  explicit TQELTableLocksFile(TQELDiskPageManager& pages) : pages_(pages) {}

  // Makes the file for `slots` slots in the system session (the caller
  // commits) and answers its start page.
  static int32_t CreateFile(TQELDiskPageManager& pages, int32_t slots);

  void Open(int32_t start_page_no);
  void Close() { file_.reset(); }
  bool IsOpen() const { return file_ != nullptr; }
  // Frees the file's pages in the system session and closes it.
  void Delete();
  // 10483 when the file is not open.
  int32_t TableKey() const;
  int32_t SlotCount() const { return slots_; }

  // The lock-file mutex, one try each.
  bool LockFile();
  bool UnlockFile();

  // The byte of (slot, kind); kind 6 has none and answers false. A slot
  // beyond the file's slots cannot lock: 20200.
  bool LockKindByte(int32_t slot, uint8_t kind);
  bool UnlockKindByte(int32_t slot, uint8_t kind);
  // Whether any other slot holds `kind`; the slot's own byte is never probed.
  bool IsKindLockedByOthers(int32_t slot, uint8_t kind);
  // Whether no other slot holds a kind `kind` must not meet. A modify
  // request shared with editors ignores their edit locks.
  bool IsCompatible(int32_t slot, uint8_t kind, bool shared_with_editors);

  // The record byte of the slot, and its entry written when granted.
  bool LockRecordEntry(int32_t slot, const TQELRecordID& id);
  bool UnlockRecordEntry(int32_t slot);
  // Whether another slot holds a record lock on `id`. Entries are read only
  // for slots whose record byte is held, so a stale entry of a slot that
  // went is never believed.
  bool IsRecordLockedByOthers(int32_t slot, const TQELRecordID& id);

  // The stream position of a lock byte, for tools and tests that look at
  // the file from outside.
  int64_t KindBytePosition(int32_t slot, uint8_t kind) const {
    return int64_t{kind} * slots_ + slot;
  }

 private:
  TQELInternalDBDirectAccessFile& Need(int32_t code) const;
  // Probes the other slots' bytes of one kind (two ranges around the own).
  bool OthersLocked(int32_t slot, int32_t kind_base);

  TQELDiskPageManager& pages_;
  std::unique_ptr<TQELInternalDBDirectAccessFile> file_;
  int32_t slots_ = 0;
};

}  // namespace qel
