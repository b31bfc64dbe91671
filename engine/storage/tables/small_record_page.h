// TQELSmallRecordPage: the view of one pinned record page (page type 10) of
// a disk table, whose data area is a slot bitmap followed by fixed-size
// records:
//
//   0                      ceil(RecordsPerPage / 8) bytes: bit i (byte i / 8,
//                          least significant bit first) set when slot i is used
//   bitmap + i * RecordSize  the stored record of slot i
//
// RecordsPerPage = trunc((D - 1) / (RecordSize + 1/8)) for a data size D:
// each record costs its bytes and one bit, and one byte is kept for rounding.
// The view does not own the pin; it marks the page dirty when it changes it.
#pragma once

#include <cstdint>

#include "engine/storage/pages/page.h"

namespace qel {

class TQELSmallRecordPage {
 public:
  // 0 when a record of this size does not fit a page of `data_size` bytes.
  static int32_t RecordsPerPageFor(int32_t data_size, int32_t record_size);
  static int32_t BitmapSizeFor(int32_t records_per_page) { return (records_per_page + 7) / 8; }

  // 20140 when the slots would not fit the page.
  TQELSmallRecordPage(TQELPage* page, int32_t record_size, int32_t records_per_page);

  TQELPage* Page() const { return page_; }
  int32_t PageNo() const { return page_->PageNo; }
  int32_t RecordsPerPage() const { return records_per_page_; }

  bool SlotUsed(int32_t slot) const;
  // The lowest free slot, or -1.
  int32_t FindFreeSlot() const;
  int32_t RecordCount() const;

  // Stores the record in the lowest free slot and answers the slot; 20141
  // when the page is full.
  int32_t AddRecord(const uint8_t* stored_record);
  // false when the slot holds no record.
  bool UpdateRecord(const uint8_t* stored_record, int32_t slot);
  bool DeleteRecord(int32_t slot);
  bool ReadRecord(int32_t slot, uint8_t* buffer) const;

  // Used slots: the first (20143) and last (20144) one, the nearest one after
  // or before a slot (-1 when none), the n-th from 0 (20146) and how many come
  // before a slot.
  int32_t FirstRecord() const;
  int32_t LastRecord() const;
  int32_t NextRecord(int32_t slot) const;
  int32_t PriorRecord(int32_t slot) const;
  int32_t RecordByOrdinal(int32_t ordinal) const;
  int32_t OrdinalOf(int32_t slot) const;

 private:
  bool ValidSlot(int32_t slot) const { return slot >= 0 && slot < records_per_page_; }
  uint8_t* RecordAt(int32_t slot) const;
  void SetSlot(int32_t slot, bool used);

  TQELPage* page_;
  int32_t record_size_;
  int32_t records_per_page_;
  int32_t bitmap_size_;
};

}  // namespace qel
