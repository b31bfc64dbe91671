// TQELTemporaryRecordManager: the record store of temporary tables, the
// intermediate and final results of SQL statements. Records are only
// appended and read back; they are never changed or removed one by one.
//
// Records are kept in record-buffer layout and numbered from 0 in insertion
// order. The first `memory limit` records live in one array in memory; the
// rest go through a small block buffer to a spill file, record n at offset
// (n - limit) * record size, so the records still in the block are the last
// ones inserted. The limit is a tenth of the available physical memory in
// records unless the caller gives one (tests force a small limit); a
// memory-only store never spills.
//
// The spill file is made on the first spill with platform::CreateTempFile
// (prefix "QEL", mode 0600, a name nobody can guess), since result tables
// hold patient data, and it is removed when the store is emptied or goes.
//
// Record IDs carry the record number: its low 31 bits in the number and the
// bits above in the sub-number, so that every ID is valid (number >= 0) and
// IDs order by record number.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/codec/engine_buffer.h"
#include "engine/core/tables/record_manager.h"
#include "platform/os/file_handle.h"

namespace qel {

class TQELTemporaryRecordManager : public TQELBaseRecordManager {
 public:
  static constexpr int64_t kLimitFromAvailableMemory = -1;
  // Records the in-memory array holds after its first allocation.
  static constexpr int64_t kFirstAllocation = 8;

  // A record size of 0 or less fails with 10124 "Invalid record size = 0".
  // A spill block of 0 records counts as 1. `memory_limit` is in records;
  // kLimitFromAvailableMemory takes a tenth of the engine memory manager's
  // available-memory figure.
  TQELTemporaryRecordManager(int32_t record_size, int32_t growth_step, int32_t spill_block,
                             bool memory_only, int64_t memory_limit = kLimitFromAvailableMemory);
  ~TQELTemporaryRecordManager() override;

  // Frees the records and removes the spill file.
  void EmptyTable(int32_t session) override;
  // Appends the record; its ID is the previous record count. False when the
  // in-memory array cannot grow; a spill file that cannot be made or
  // written raises (10104, 10128, 10125).
  bool InsertRecord(int32_t session, const uint8_t* record, TQELRecordID& id) override;
  // Temporary tables are insert-and-read only: always false.
  bool UpdateRecord(int32_t session, const uint8_t* record, const TQELRecordID& id) override;
  bool DeleteRecord(int32_t session, const TQELRecordID& id) override;
  // First is record 0, last the final record; next and prior move by one
  // (after the last: 2, before the first: 1); an ID outside the records
  // answers 3. A spill file that cannot be read raises (10128, 10019).
  void GetRecord(int32_t session, TQELRecordRequest& request) override;
  int32_t CompareRecordIDs(const TQELRecordID& a, const TQELRecordID& b) const override;
  // Record number + 1 for a stored record, else -1.
  int64_t ApproximateRecordNo(int32_t session, const TQELRecordID& id) override;

  static TQELRecordID IDOfNumber(int64_t number);
  static int64_t NumberOfID(const TQELRecordID& id);

  int64_t MemoryLimit() const { return memory_limit_; }
  bool MemoryOnly() const { return memory_only_; }
  int32_t SpillBlockSize() const { return block_size_; }
  // Records in the array, in the spill block and written to the file.
  int64_t MemoryRecordCount() const { return memory_count_; }
  int32_t BlockRecordCount() const { return block_used_; }
  int64_t FileRecordCount() const { return file_records_; }
  // Empty while no record has spilled.
  const std::string& SpillFilePath() const { return spill_path_; }

 protected:
  // The spill file; tests put a handle that fails on purpose in front of it.
  virtual std::unique_ptr<platform::IFileHandle> CreateSpillFile();

 private:
  bool StoreInMemory(const uint8_t* record);
  void Spill(const uint8_t* record);
  void OpenSpillFile();
  void WriteSpillBlock();
  void ReadSpilled(int64_t number, uint8_t* buffer);
  void CloseSpillFile();

  int32_t growth_step_;
  int32_t block_size_;
  bool memory_only_;
  int64_t memory_limit_;
  EngineBuffer records_;
  int64_t memory_allocated_ = 0;
  int64_t memory_count_ = 0;
  EngineBuffer block_;
  int32_t block_used_ = 0;
  std::unique_ptr<platform::IFileHandle> spill_;
  std::string spill_path_;
  int64_t file_records_ = 0;
};

}  // namespace qel
