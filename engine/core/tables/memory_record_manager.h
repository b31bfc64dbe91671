// TQELMemoryRecordManager: the record store of an in-memory table — fixed
// size slots in one array, records in record-buffer layout, found by
// multiplication.
//
// A free bitmap marks deleted and never-used slots (bit i of byte i div 8,
// least significant first; set = free). New records always go after the
// highest used slot, so slot order is insertion order and record IDs
// (slot, 0) stay stable; deleted slots are not reused, except that the
// slots above the highest used one are taken again. While nothing has been
// deleted the table is dense and record numbers are slot + 1; afterwards
// they are counted over the free bitmap a byte at a time.
#pragma once

#include <array>
#include <cstdint>

#include "engine/codec/engine_buffer.h"
#include "engine/core/tables/record_manager.h"

namespace qel {

class TQELMemoryRecordManager : public TQELBaseRecordManager {
 public:
  // Size 0 fails with 10011 "Invalid record size = 0".
  TQELMemoryRecordManager(int32_t record_size, int32_t growth_step);

  void EmptyTable(int32_t session) override;
  bool InsertRecord(int32_t session, const uint8_t* record, TQELRecordID& id) override;
  // False outside lowest...highest and for a deleted slot.
  bool UpdateRecord(int32_t session, const uint8_t* record, const TQELRecordID& id) override;
  bool DeleteRecord(int32_t session, const TQELRecordID& id) override;
  void GetRecord(int32_t session, TQELRecordRequest& request) override;
  int32_t CompareRecordIDs(const TQELRecordID& a, const TQELRecordID& b) const override;
  int64_t ApproximateRecordNo(int32_t session, const TQELRecordID& id) override;

  // Record numbers (1-based, physical order): of a slot (-1 at or beyond the
  // capacity or for a free slot), and the slot of the n-th record (-1
  // beyond the count).
  int64_t RecordNoOfSlot(int64_t slot) const;
  int64_t SlotOfRecordNo(int64_t n) const;

  bool IsUsed(int64_t slot) const;
  int64_t Capacity() const { return capacity_; }
  int64_t Lowest() const { return lowest_; }
  int64_t Highest() const { return highest_; }
  bool Dense() const { return dense_; }

 private:
  void Grow();
  uint8_t* Slot(int64_t slot) const { return slots_.data() + slot * record_size_; }
  int64_t NextUsed(int64_t slot) const;
  int64_t PriorUsed(int64_t slot) const;

  int32_t growth_step_;
  EngineBuffer slots_;
  EngineBuffer free_bits_;
  int64_t capacity_ = 0;
  int64_t lowest_ = 0;
  int64_t highest_ = 0;
  bool dense_ = true;
  static const std::array<uint8_t, 256> kZeroBits;
};

}  // namespace qel
