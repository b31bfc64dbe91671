// TQELMemoryRecordManager: see memory_record_manager.h.
#include "engine/core/tables/memory_record_manager.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "engine/codec/qel_exception.h"

namespace qel {

// Each byte value maps to the count of its zero bits, that is, the used slots that byte of the
// free bitmap covers. Example: 0x04 has only bit 2 set (slot 2 free) and gives 7.
const std::array<uint8_t, 256> TQELMemoryRecordManager::kZeroBits = [] {
  std::array<uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i)
    t[i] = static_cast<uint8_t>(8 - std::popcount(static_cast<unsigned>(i)));
  return t;
}();

// A growth step of zero or less becomes 1, so Grow always adds at least one slot.
TQELMemoryRecordManager::TQELMemoryRecordManager(int32_t record_size, int32_t growth_step)
    : TQELBaseRecordManager(record_size), growth_step_(growth_step > 0 ? growth_step : 1) {
  if (record_size <= 0) throw EQELException(10011, "Invalid record size = 0");
}

// Slots outside the capacity count as unused; within it, a clear bit means used.
bool TQELMemoryRecordManager::IsUsed(int64_t slot) const {
  if (slot < 0 || slot >= capacity_) return false;
  return ((free_bits_.data()[slot / 8] >> (slot % 8)) & 1) == 0;
}

// Capacity rises by one growth step. The slot array and the bitmap are resized, then the new
// slots' bits are set so they read as free.
void TQELMemoryRecordManager::Grow() {
  int64_t capacity = capacity_ + growth_step_;
  slots_.Resize(capacity * record_size_);
  int64_t old_bytes = (capacity_ + 7) / 8;
  int64_t bytes = (capacity + 7) / 8;
  free_bits_.Resize(bytes);
  // New slots are free: set their bits (the zero-filled growth says used).
  for (int64_t s = capacity_; s < capacity; ++s) free_bits_.data()[s / 8] |= uint8_t(1u << (s % 8));
  (void)old_bytes;
  capacity_ = capacity;
}

// Besides releasing both buffers this resets dense_ to true, the only place that does. So after a
// single delete, record numbers are counted over the bitmap until the next empty.
void TQELMemoryRecordManager::EmptyTable(int32_t) {
  slots_.Free();
  free_bits_.Free();
  capacity_ = 0;
  record_count_ = 0;
  lowest_ = highest_ = 0;
  dense_ = true;
  Changed();
}

// The new slot is always one past the highest used one, or 0 in an empty table, so free slots
// below it are never refilled. A slot above INT32_MAX cannot form a record ID and is refused. An
// EQELException while growing also yields false.
bool TQELMemoryRecordManager::InsertRecord(int32_t, const uint8_t* record, TQELRecordID& id) {
  try {
    int64_t slot = record_count_ == 0 ? 0 : highest_ + 1;
    if (slot > INT32_MAX) return false;
    while (slot >= capacity_) Grow();
    std::memcpy(Slot(slot), record, static_cast<size_t>(record_size_));
    free_bits_.data()[slot / 8] &= uint8_t(~(1u << (slot % 8)));
    if (record_count_ == 0) lowest_ = slot;
    highest_ = slot;
    ++record_count_;
    Changed();
    id = TQELRecordID{static_cast<int32_t>(slot), 0};
    return true;
  } catch (const EQELException&) {
    return false;
  }
}

// Record IDs are (slot, 0), and only the first part is read.
bool TQELMemoryRecordManager::UpdateRecord(int32_t, const uint8_t* record, const TQELRecordID& id) {
  int64_t slot = id.Number;
  if (record_count_ == 0 || slot < lowest_ || slot > highest_ || !IsUsed(slot)) return false;
  std::memcpy(Slot(slot), record, static_cast<size_t>(record_size_));
  Changed();
  return true;
}

int64_t TQELMemoryRecordManager::NextUsed(int64_t slot) const {
  for (int64_t s = slot + 1; s <= highest_; ++s) {
    if (IsUsed(s)) return s;
  }
  return -1;
}

int64_t TQELMemoryRecordManager::PriorUsed(int64_t slot) const {
  for (int64_t s = slot - 1; s >= lowest_; --s) {
    if (IsUsed(s)) return s;
  }
  return -1;
}

// Example: with used slots 2, 5 and 9, deleting 9 lowers highest_ to 5 via PriorUsed, and the next
// insert takes slot 6. When the last record goes, both bounds reset to 0.
bool TQELMemoryRecordManager::DeleteRecord(int32_t, const TQELRecordID& id) {
  int64_t slot = id.Number;
  if (record_count_ == 0 || slot < lowest_ || slot > highest_ || !IsUsed(slot)) return false;
  free_bits_.data()[slot / 8] |= uint8_t(1u << (slot % 8));
  --record_count_;
  if (record_count_ == 0) {
    lowest_ = highest_ = 0;
  } else {
    if (slot == lowest_) lowest_ = NextUsed(slot);
    if (slot == highest_) highest_ = PriorUsed(slot);
  }
  dense_ = false;
  Changed();
  return true;
}

// First or Last with a direction that agrees starts at lowest_ or highest_. First with gdPrior
// gives before-first and Last with gdNext after-last. Otherwise the step starts from RecordID:
// moving next from below lowest_ lands on lowest_, moving prior from above highest_ lands on
// highest_. Any other direction reads RecordID itself. A found record clears First and Last and
// sets RecordID, so repeating the call walks the table.
void TQELMemoryRecordManager::GetRecord(int32_t, TQELRecordRequest& request) {
  if (record_count_ == 0) {
    request.Result = grAfterLast;
    return;
  }
  int64_t slot = request.RecordID.Number;
  if (request.First && request.Direction != gdPrior) {
    slot = lowest_;
  } else if (request.Last && request.Direction != gdNext) {
    slot = highest_;
  } else if (request.First) {
    request.Result = grBeforeFirst;
    return;
  } else if (request.Last) {
    request.Result = grAfterLast;
    return;
  } else if (request.Direction == gdNext) {
    slot = slot < lowest_ ? lowest_ : NextUsed(slot);
    if (slot < 0) {
      request.Result = grAfterLast;
      return;
    }
  } else if (request.Direction == gdPrior) {
    slot = slot > highest_ ? highest_ : PriorUsed(slot);
    if (slot < 0) {
      request.Result = grBeforeFirst;
      return;
    }
  }
  if (slot < lowest_ || slot > highest_ || !IsUsed(slot)) {
    request.Result = grNoRecord;
    return;
  }
  request.RecordID = TQELRecordID{static_cast<int32_t>(slot), 0};
  request.First = request.Last = false;
  if (request.Buffer) std::memcpy(request.Buffer, Slot(slot), static_cast<size_t>(record_size_));
  request.Result = grFound;
}

// Only slot numbers are compared, giving -1, 0 or 1 as a is below, equal to or above b.
int32_t TQELMemoryRecordManager::CompareRecordIDs(const TQELRecordID& a,
                                                  const TQELRecordID& b) const {
  return a.Number == b.Number ? 0 : (b.Number < a.Number ? 1 : -1);
}

// A linear guess from the slot's place between lowest_ and highest_. Example: lowest 10, highest
// 30, 5 records, slot 20 gives share 0.5, so round(0.5 × 4) + 1 = 3. The result is clamped to
// 1..count.
int64_t TQELMemoryRecordManager::ApproximateRecordNo(int32_t, const TQELRecordID& id) {
  int64_t slot = id.Number;
  if (record_count_ == 0 || slot < lowest_ || slot > highest_) return -1;
  if (record_count_ == 1 || highest_ == lowest_) return 1;
  double share = static_cast<double>(slot - lowest_) / static_cast<double>(highest_ - lowest_);
  int64_t n = std::llround(share * static_cast<double>(record_count_ - 1)) + 1;
  if (n < 1) n = 1;
  if (n > record_count_) n = record_count_;
  return n;
}

// Used slots up to and including this one are counted: whole bitmap bytes through kZeroBits, then
// bit by bit in the last byte. Example: with byte 0 equal to 0x04, asking for slot 5 counts used
// slots 0, 1, 3, 4 and 5, giving 5.
int64_t TQELMemoryRecordManager::RecordNoOfSlot(int64_t slot) const {
  if (slot < 0 || slot >= capacity_ || !IsUsed(slot)) return -1;
  if (dense_) return slot + 1;
  const uint8_t* bits = free_bits_.data();
  int64_t count = 0;
  for (int64_t b = 0; b < slot / 8; ++b) count += kZeroBits[bits[b]];
  uint8_t last = bits[slot / 8];
  for (int64_t i = 0; i <= slot % 8; ++i) count += ((last >> i) & 1) == 0;
  return count;
}

// Whole bytes whose used slots do not reach n are skipped, then the byte that does is walked.
// Example: n 3 with byte 0 equal to 0x04 has used slots 0, 1 and 3, so the result is slot 3.
int64_t TQELMemoryRecordManager::SlotOfRecordNo(int64_t n) const {
  if (n < 1 || n > record_count_) return -1;
  if (dense_) return n - 1;
  const uint8_t* bits = free_bits_.data();
  int64_t bytes = (capacity_ + 7) / 8;
  int64_t count = 0;
  for (int64_t b = 0; b < bytes; ++b) {
    if (count + kZeroBits[bits[b]] < n) {
      count += kZeroBits[bits[b]];
      continue;
    }
    // The layout is least significant first, so the walk goes up from bit 0.
    for (int64_t i = 0; i < 8; ++i) {
      if (((bits[b] >> i) & 1) == 0 && ++count == n) return b * 8 + i;
    }
  }
  return -1;
}

}  // namespace qel
