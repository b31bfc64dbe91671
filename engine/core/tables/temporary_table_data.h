// TQELTemporaryDatabaseData and TQELTemporaryTableData: the process-wide
// "TEMP" database and its tables, which hold the intermediate and final
// results of SQL statements (joins, sorts, grouping, materialised result
// sets).
//
// A temporary table is written once and read: records are inserted and read
// back, never updated or deleted (the record store refuses both). Records sit
// in a TQELTemporaryRecordManager and index pages in a
// TQELTemporaryPageManager of the table's own, both in memory up to a limit
// and in temporary files beyond it; the files go with the table, so a
// deleted or emptied table leaves nothing on disk.
//
// BLOB values are appended to the table's BLOB stream (a temporary stream,
// which stays in memory for memory-only tables) as the stored form of the
// value (blob_value.h) behind a 20-byte header:
//   i32 BlockCount, i64 UncompressedSize, i64 StoredSize, stored bytes
// and the record keeps the i64 offset of that header in the first eight
// bytes of the field's slot (the rest zero; NULL bit set for no value).
// The stream only grows: a value replaced before its record is inserted
// stays in it unused until the table is emptied or goes. Everything read
// back is checked against the stream's size first (10144).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/codec/temporary_stream.h"
#include "engine/core/tables/database_data.h"
#include "engine/core/tables/table_data.h"
#include "engine/core/tables/temporary_record_manager.h"
#include "engine/storage/pages/temporary_page_manager.h"
#include "engine/storage/tables/blob_value.h"

namespace qel {

// Where a temporary table's records stop living in memory: a tenth of the
// available memory (the default), or fixed figures a test or a caller that
// knows better gives.
struct TQELTemporaryStorageLimits {
  // Records kept in memory; TQELTemporaryRecordManager::kLimitFromAvailableMemory
  // takes a tenth of the available memory.
  int64_t RecordLimit = TQELTemporaryRecordManager::kLimitFromAvailableMemory;
  // The available-memory figure the page limit is taken from; negative asks
  // the engine memory manager.
  int64_t PageMemory = -1;
};

class TQELTemporaryTableData : public TQELTableData {
 public:
  static constexpr int32_t kGrowthStep = 1000;
  static constexpr int32_t kSpillBlock = 10;

  TQELTemporaryTableData(TQELDatabaseData& database, std::string table_name,
                         int32_t growth_step = kGrowthStep, int32_t spill_block = kSpillBlock,
                         TQELTemporaryStorageLimits limits = {});
  ~TQELTemporaryTableData() override;

  void CreateRecordManager() override;
  void SetFieldDefs(const TQELFieldDefs& defs) override;
  void SetIndexDefs(const TQELIndexDefs& defs) override;
  // Makes the table's page manager (memory-only when the creating cursor
  // asks for it), then the definitions, the record store and the indexes.
  void CreateTable(TQELCursorState& cursor, const TQELFieldDefs& fields,
                   const TQELIndexDefs& indexes, const TQELConstraintDefs& constraints) override;
  // Frees the table data, its records and its files (when forced or no
  // cursor remains): the caller must not use it afterwards.
  void DeleteTable(int32_t session, bool forced) override;
  // Empties the indexes and the record store; the record spill file goes.
  void EmptyTable(TQELCursorState* cursor) override;
  int64_t RecordCount(int32_t session) override;
  int64_t RecordIDToPosition(const TQELRecordID& id) override {
    return TQELTemporaryRecordManager::NumberOfID(id);
  }
  TQELRecordID PositionToRecordID(int64_t position) override {
    return TQELTemporaryRecordManager::IDOfNumber(position);
  }
  // Refused: a temporary table is insert-and-read only.
  bool UpdateRecord(TQELCursorState& cursor) override;
  bool DeleteRecord(TQELCursorState& cursor) override;
  TQELRecordID RecordNoToID(TQELCursorState& cursor, int64_t n, bool& found) override;
  int64_t RecordIDToNo(TQELCursorState& cursor) override;
  int64_t LastAutoincValue(int32_t field_no, const TQELSessionContext* session) override;
  bool ProcessLocal() const override { return true; }
  void SetBlobFromStream(uint8_t* record, int32_t field_no, TQELStream& stream) override;
  // Makes the field NULL (its bytes stay in the stream).
  void FreeBlob(uint8_t* record, int32_t field_no) override;
  // 10420 for a field block size of 0.
  std::unique_ptr<TQELStream> CreateBlobStream(TQELCursorState& cursor, bool read_only,
                                               int32_t field_no) override;
  uint8_t* GetBlobData(TQELCursorState& cursor, const uint8_t* record, int32_t field_no,
                       int32_t header[3], int64_t& size) override;
  void SetBlobData(int32_t field_no, const uint8_t* data, const int32_t header[3], int64_t size,
                   uint8_t* record) override;
  // Null for a table without BLOB fields.
  TQELTemporaryStream* BlobStream() const { return blob_stream_.get(); }

  bool MemoryOnly() const { return memory_only_; }
  TQELTemporaryRecordManager& TemporaryRecords() const {
    return static_cast<TQELTemporaryRecordManager&>(RecordManager());
  }
  // Null until CreateTable.
  TQELTemporaryPageManager* TemporaryPages() const { return pages_.get(); }

 private:
  int32_t growth_step_;
  int32_t spill_block_;
  TQELTemporaryStorageLimits limits_;
  bool memory_only_ = false;
  static constexpr int32_t kBlobHeaderSize = 20;
  uint8_t* BlobSlot(uint8_t* record, int32_t field_no) const;
  // The stored value the field names (empty for a NULL field).
  TQELStoredBlob ReadFieldValue(const uint8_t* record, int32_t field_no);
  void AppendFieldValue(uint8_t* record, int32_t field_no, const TQELStoredBlob& value);

  std::unique_ptr<TQELTemporaryPageManager> pages_;
  std::unique_ptr<TQELTemporaryStream> blob_stream_;
};

class TQELTemporaryDatabaseData : public TQELDatabaseData {
 public:
  explicit TQELTemporaryDatabaseData(TQELTemporaryStorageLimits limits = {});
  // Tables get a growth step of 1,000 records and a spill block of 10.
  std::unique_ptr<TQELTableData> CreateTableData(const std::string& table_name) override;

  const TQELTemporaryStorageLimits& Limits() const { return limits_; }

 private:
  TQELTemporaryStorageLimits limits_;
};

}  // namespace qel
