// TQELTableLocksFile; see table_locks_file.h.
#include "engine/storage/tables/table_locks_file.h"

#include <algorithm>

#include "engine/codec/qel_exception.h"
#include "engine/core/tables/table_locking.h"
#include "engine/storage/pages/page_header.h"
#include "engine/storage/tables/table_lock_list.h"

namespace qel {

// The stream is sized at kBytesPerSlot bytes a slot, so 10 slots make a 120-byte stream.
int32_t TQELTableLocksFile::CreateFile(TQELDiskPageManager& pages, int32_t slots) {
  TQELInternalDBDirectAccessFile file(pages, kTableLocksPage);
  file.Create(kBytesPerSlot * slots);
  return file.StartPageNo();
}

void TQELTableLocksFile::Open(int32_t start_page_no) {
  auto file = std::make_unique<TQELInternalDBDirectAccessFile>(pages_, kTableLocksPage);
  file->Open(start_page_no);
  // The size as stored, no more than what the chain opened holds (a
  // single-page file offers its whole page).
  const int32_t size = std::min(file->GetSize(), file->FileSize());
  // Integer division drops a partial slot, so 125 bytes give 10 slots. A negative size gives no
  // slots, and then every lock call throws 20200.
  slots_ = std::max(size, 0) / kBytesPerSlot;
  // file_ is set only after Open succeeded, so a throwing Open leaves the object unchanged.
  file_ = std::move(file);
}

void TQELTableLocksFile::Delete() {
  // The handle and slot count are cleared only after the pages were freed without an exception.
  Need(10483).Delete();
  file_.reset();
  slots_ = 0;
}

TQELInternalDBDirectAccessFile& TQELTableLocksFile::Need(int32_t code) const {
  if (!file_) throw EQELException(code, "Nil pointer occured");
  return *file_;
}

int32_t TQELTableLocksFile::TableKey() const { return Need(10483).StartPageNo(); }

bool TQELTableLocksFile::LockFile() { return Need(10483).LockFile(); }

bool TQELTableLocksFile::UnlockFile() { return Need(10483).UnlockFile(); }

// With 10 slots, slot 3 and kind 2 lock byte 2 * 10 + 3 = 23. The exclusive kind has no byte and
// answers false without touching the file.
bool TQELTableLocksFile::LockKindByte(int32_t slot, uint8_t kind) {
  TQELInternalDBDirectAccessFile& file = Need(10489);
  if (slot >= slots_) {
    throw EQELException(20200,
                        "Cannot set table lock. Try to repair database or to increase number of "
                        "allowed connections");
  }
  if (kind == tlkExclusive) return false;
  return file.LockByte(static_cast<int32_t>(KindBytePosition(slot, kind)));
}

bool TQELTableLocksFile::UnlockKindByte(int32_t slot, uint8_t kind) {
  TQELInternalDBDirectAccessFile& file = Need(10494);
  // Unlike the lock calls, an out-of-range slot answers false here instead of throwing.
  if (kind == tlkExclusive || slot >= slots_) return false;
  return file.UnlockByte(static_cast<int32_t>(KindBytePosition(slot, kind)));
}

// The own byte is skipped by probing two ranges around it: with 10 slots, slot 3 and base 20, it
// probes bytes 20..22 and 24..29. A slot of 10 or more clamps to 10, so the first range covers
// every byte and the second is empty. Both callers run Need first, so file_ is set here.
bool TQELTableLocksFile::OthersLocked(int32_t slot, int32_t kind_base) {
  TQELInternalDBDirectAccessFile& file = *file_;
  const int32_t own = std::clamp(slot, 0, slots_);
  if (own > 0 && file.IsRegionLocked(kind_base, own)) return true;
  const int32_t after = std::min(own + 1, slots_);
  return slots_ - after > 0 && file.IsRegionLocked(kind_base + after, slots_ - after);
}

bool TQELTableLocksFile::IsKindLockedByOthers(int32_t slot, uint8_t kind) {
  Need(10490);
  if (kind == tlkExclusive) return false;
  return OthersLocked(slot, kind * slots_);
}

bool TQELTableLocksFile::IsCompatible(int32_t slot, uint8_t kind, bool shared_with_editors) {
  for (uint8_t held = 0; held < kTableLockKindCount; ++held) {
    if (TableLockKindsCompatible(held, kind)) continue;
    if (held == tlkEdit && kind == tlkEditInTransaction && shared_with_editors) continue;
    // Each conflicting kind is probed in turn, and the first one held by another slot refuses the
    // request.
    if (IsKindLockedByOthers(slot, held)) return false;
  }
  return true;
}

bool TQELTableLocksFile::LockRecordEntry(int32_t slot, const TQELRecordID& id) {
  TQELInternalDBDirectAccessFile& file = Need(10491);
  if (slot >= slots_) {
    throw EQELException(20200,
                        "Cannot set table lock. Try to repair database or to increase number of "
                        "allowed connections");
  }
  // A byte that is already held answers false with nothing written.
  if (!file.LockByte(static_cast<int32_t>(KindBytePosition(slot, tlkRecord)))) return false;
  uint8_t entry[TQELRecordID::kSize];
  id.Store(entry);
  try {
    // Entries start after the six kind-byte runs: with 10 slots, slot 3's entry starts at byte 78.
    // If the write throws, the byte is released, so it is never held over an entry that was not
    // written.
    file.DirectWriteBuffer(entry, TQELRecordID::kSize, 6 * slots_ + 6 * slot);
  } catch (...) {
    file.UnlockByte(static_cast<int32_t>(KindBytePosition(slot, tlkRecord)));
    throw;
  }
  return true;
}

bool TQELTableLocksFile::UnlockRecordEntry(int32_t slot) {
  TQELInternalDBDirectAccessFile& file = Need(10492);
  if (slot >= slots_) return false;
  // The entry bytes stay as they were; once the byte is free, IsRecordLockedByOthers no longer
  // reads them.
  return file.UnlockByte(static_cast<int32_t>(KindBytePosition(slot, tlkRecord)));
}

bool TQELTableLocksFile::IsRecordLockedByOthers(int32_t slot, const TQELRecordID& id) {
  TQELInternalDBDirectAccessFile& file = Need(10493);
  const int32_t base = tlkRecord * slots_;
  // A single range probe runs first; the per-slot scan and the entry reads happen only when some
  // other slot holds its record byte.
  if (!OthersLocked(slot, base)) return false;
  for (int32_t other = 0; other < slots_; ++other) {
    if (other == slot || !file.IsByteLocked(base + other)) continue;
    uint8_t entry[TQELRecordID::kSize];
    file.DirectReadBuffer(entry, TQELRecordID::kSize, 6 * slots_ + 6 * other);
    if (TQELRecordID::Load(entry) == id) return true;
  }
  return false;
}

}  // namespace qel
