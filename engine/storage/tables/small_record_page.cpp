// Record pages of disk tables; see small_record_page.h.
#include "engine/storage/tables/small_record_page.h"

#include <bit>
#include <cstring>

#include "engine/codec/qel_exception.h"

namespace qel {

// Example: D = 4056, R = 100 gives 8 × 4055 / 801 = 32440 / 801, truncated to 40; 40 records plus
// a 5-byte bitmap take 4005 bytes. Products are taken in 64 bits so that large sizes cannot
// overflow.
int32_t TQELSmallRecordPage::RecordsPerPageFor(int32_t data_size, int32_t record_size) {
  if (record_size <= 0 || data_size <= 1) return 0;
  // (D - 1) / (R + 1/8) in whole numbers: 8 (D - 1) / (8 R + 1).
  return static_cast<int32_t>((int64_t{8} * (data_size - 1)) / (int64_t{8} * record_size + 1));
}

TQELSmallRecordPage::TQELSmallRecordPage(TQELPage* page, int32_t record_size,
                                         int32_t records_per_page)
    : page_(page),
      record_size_(record_size),
      records_per_page_(records_per_page),
      bitmap_size_(BitmapSizeFor(records_per_page)) {
  // The sum is formed in 64 bits, since records_per_page × record_size can pass the 32-bit range.
  // Example: 41 slots of 100 bytes need a 6-byte bitmap plus 4100 bytes.
  if (records_per_page <= 0 || record_size <= 0 ||
      int64_t{bitmap_size_} + int64_t{records_per_page} * record_size > page->DataSize()) {
    throw EQELException(20140, "Invalid number of records on page");
  }
}

bool TQELSmallRecordPage::SlotUsed(int32_t slot) const {
  // A slot outside 0..records_per_page−1 reads as unused. This is what makes UpdateRecord,
  // DeleteRecord and ReadRecord answer false for such a slot instead of touching the bitmap.
  return ValidSlot(slot) && (page_->Data()[slot / 8] >> (slot % 8) & 1) != 0;
}

// No range check: callers pass a slot from FindFreeSlot or one SlotUsed has already accepted.
void TQELSmallRecordPage::SetSlot(int32_t slot, bool used) {
  uint8_t& byte = page_->Data()[slot / 8];
  const auto bit = static_cast<uint8_t>(1u << (slot % 8));
  byte = used ? static_cast<uint8_t>(byte | bit) : static_cast<uint8_t>(byte & ~bit);
}

uint8_t* TQELSmallRecordPage::RecordAt(int32_t slot) const {
  return page_->Data() + bitmap_size_ + static_cast<size_t>(slot) * record_size_;
}

int32_t TQELSmallRecordPage::FindFreeSlot() const {
  for (int32_t slot = 0; slot < records_per_page_; ++slot) {
    if (!SlotUsed(slot)) return slot;
  }
  return -1;
}

int32_t TQELSmallRecordPage::RecordCount() const {
  int32_t count = 0;
  const uint8_t* bitmap = page_->Data();
  // Whole bitmap bytes are counted with popcount; the slots of a last, partial byte are tested one
  // by one, so bits past records_per_page are never counted. Example: 45 slots gives 5 whole
  // bytes, then slots 40 to 44.
  for (int32_t i = 0; i < records_per_page_ / 8; ++i) count += std::popcount(bitmap[i]);
  for (int32_t slot = records_per_page_ / 8 * 8; slot < records_per_page_; ++slot) {
    count += SlotUsed(slot) ? 1 : 0;
  }
  return count;
}

int32_t TQELSmallRecordPage::AddRecord(const uint8_t* stored_record) {
  const int32_t slot = FindFreeSlot();
  if (slot < 0) throw EQELException(20141, "Cannot add record to page. Page is full");
  SetSlot(slot, true);
  std::memcpy(RecordAt(slot), stored_record, static_cast<size_t>(record_size_));
  page_->Dirty = true;
  return slot;
}

bool TQELSmallRecordPage::UpdateRecord(const uint8_t* stored_record, int32_t slot) {
  if (!SlotUsed(slot)) return false;
  std::memcpy(RecordAt(slot), stored_record, static_cast<size_t>(record_size_));
  page_->Dirty = true;
  return true;
}

bool TQELSmallRecordPage::DeleteRecord(int32_t slot) {
  if (!SlotUsed(slot)) return false;
  SetSlot(slot, false);
  page_->Dirty = true;
  return true;
}

bool TQELSmallRecordPage::ReadRecord(int32_t slot, uint8_t* buffer) const {
  if (!SlotUsed(slot)) return false;
  std::memcpy(buffer, RecordAt(slot), static_cast<size_t>(record_size_));
  return true;
}

// NextRecord(-1) starts the scan at slot 0.
int32_t TQELSmallRecordPage::FirstRecord() const {
  const int32_t slot = NextRecord(-1);
  if (slot < 0) {
    throw EQELException(20143, "Record not found. PageNo=%d, PageRecordCount=%d",
                        {PageNo(), RecordCount()});
  }
  return slot;
}

int32_t TQELSmallRecordPage::LastRecord() const {
  // Starting from records_per_page_, the scan begins at the last slot.
  const int32_t slot = PriorRecord(records_per_page_);
  if (slot < 0) throw EQELException(20144, "Record not found");
  return slot;
}

int32_t TQELSmallRecordPage::NextRecord(int32_t slot) const {
  for (int32_t s = slot + 1; s < records_per_page_; ++s) {
    if (SlotUsed(s)) return s;
  }
  return -1;
}

int32_t TQELSmallRecordPage::PriorRecord(int32_t slot) const {
  // A slot past the end is clamped, so the scan starts at the last slot; slot 0 or a negative slot
  // finds nothing.
  for (int32_t s = (slot > records_per_page_ ? records_per_page_ : slot) - 1; s >= 0; --s) {
    if (SlotUsed(s)) return s;
  }
  return -1;
}

// Ordinals count used slots only, from 0; an ordinal at or past RecordCount() ends the scan and
// throws.
int32_t TQELSmallRecordPage::RecordByOrdinal(int32_t ordinal) const {
  int32_t seen = 0;
  for (int32_t s = 0; s < records_per_page_; ++s) {
    if (!SlotUsed(s)) continue;
    if (seen == ordinal) return s;
    ++seen;
  }
  throw EQELException(20146, "Record not found");
}

// The scan stops at the last slot, so a slot past the end answers RecordCount().
int32_t TQELSmallRecordPage::OrdinalOf(int32_t slot) const {
  int32_t before = 0;
  for (int32_t s = 0; s < slot && s < records_per_page_; ++s) before += SlotUsed(s) ? 1 : 0;
  return before;
}

}  // namespace qel
