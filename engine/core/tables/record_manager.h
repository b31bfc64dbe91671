// TQELBaseRecordManager: the record store of one table, as the table data
// uses it — insert, update, delete and read records by ID or in physical
// order — behind which each storage (memory, temporary, disk) keeps its
// records its own way.
//
// Every insert, update and delete raises the table state counter; cursors'
// record bitmaps, index position caches and temporary indexes compare it to
// learn that they are stale. Record IDs are the store's own: only it can
// order two of them (CompareRecordIDs).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "engine/core/values/record_id.h"
#include "engine/core/values/record_request.h"

namespace qel {

class TQELBaseRecordManager {
 public:
  explicit TQELBaseRecordManager(int32_t record_size) : record_size_(record_size) {}
  virtual ~TQELBaseRecordManager() = default;
  TQELBaseRecordManager(const TQELBaseRecordManager&) = delete;
  TQELBaseRecordManager& operator=(const TQELBaseRecordManager&) = delete;

  int64_t RecordCount() const { return record_count_; }
  int32_t TableState() const { return table_state_; }
  // Unlike the table state, which a table reloaded from its file takes back
  // from there (after a rollback it may repeat a value it had before), this
  // number is new after every change and every reload, and never repeats in
  // the process: what was computed from the records under one serial still
  // holds while the serial is the same.
  uint64_t ChangeSerial() const { return change_serial_; }
  // Bytes of one record as the store keeps it.
  int32_t RecordSize() const { return record_size_; }

  // Removes every record.
  virtual void EmptyTable(int32_t session) = 0;
  // Stores a new record and gives its ID; false when the store refuses
  // (Refusal() then says why, when the store knows).
  virtual bool InsertRecord(int32_t session, const uint8_t* record, TQELRecordID& id) = 0;
  // Why the last InsertRecord was refused: the message of the failure that
  // stopped it (a file that cannot grow, say), or empty.
  const std::string& Refusal() const { return refusal_; }
  // False when the store refuses (no such record, or the store cannot
  // change records).
  virtual bool UpdateRecord(int32_t session, const uint8_t* record, const TQELRecordID& id) = 0;
  virtual bool DeleteRecord(int32_t session, const TQELRecordID& id) = 0;
  // Answers a request in physical order.
  virtual void GetRecord(int32_t session, TQELRecordRequest& request) = 0;
  // 0 equal, 1 when b orders before a, -1 when b orders after a.
  virtual int32_t CompareRecordIDs(const TQELRecordID& a, const TQELRecordID& b) const = 0;
  // A 1-based estimate of the record's place in physical order; -1 when
  // unknown.
  virtual int64_t ApproximateRecordNo(int32_t session, const TQELRecordID& id) = 0;

 protected:
  void Changed() {
    ++table_state_;
    change_serial_ = NextChangeSerial();
  }
  // The records may differ from what they were: counts loaded from the file,
  // an index rebuilt.
  void Reloaded() { change_serial_ = NextChangeSerial(); }

  int64_t record_count_ = 0;
  int32_t table_state_ = 0;
  int32_t record_size_;
  std::string refusal_;

 private:
  static uint64_t NextChangeSerial() {
    static std::atomic<uint64_t> serial{0};
    return ++serial;
  }

  uint64_t change_serial_ = NextChangeSerial();
};

}  // namespace qel
