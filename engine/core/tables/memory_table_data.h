// TQELMemoryDatabaseData and TQELMemoryTableData: the process-wide "MEMORY"
// database and its tables, which live in the process and support every
// record operation.
//
// Records sit in a TQELMemoryRecordManager, index pages in a memory page
// manager of the table's own.
//
// BLOB values sit in memory blocks of a registry of the table's own, each
// the stored form of the value (blob_value.h). The record keeps the
// block's u32 handle in the first four bytes of the field's slot (the rest
// zero; NULL bit set and handle 0 for no value): a pointer does not fit the
// slot, and a handle that names no block is refused rather than followed.
// A block set into a buffer is the buffer's until the record is posted;
// posting makes it the record's and frees the block the record had, and a
// record that goes frees its blocks. A block a copied buffer shares with
// another record is copied for the new record when it is inserted. Memory tables are not
// transactional: a record change is in the shared record array at once, so a rollback does not undo
// it (docs/in-memory-tables.md).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "engine/core/tables/database_data.h"
#include "engine/core/tables/memory_record_manager.h"
#include "engine/core/tables/table_data.h"
#include "engine/storage/pages/memory_page_manager.h"
#include "engine/storage/tables/blob_value.h"

namespace qel {

class TQELMemoryTableData : public TQELTableData {
 public:
  static constexpr int32_t kGrowthStep = 1000;

  TQELMemoryTableData(TQELDatabaseData& database, std::string table_name,
                      int32_t growth_step = kGrowthStep);
  ~TQELMemoryTableData() override;

  void CreateRecordManager() override;
  void SetFieldDefs(const TQELFieldDefs& defs) override;
  void SetIndexDefs(const TQELIndexDefs& defs) override;
  void CreateTable(TQELCursorState& cursor, const TQELFieldDefs& fields,
                   const TQELIndexDefs& indexes, const TQELConstraintDefs& constraints) override;
  // Frees the table data (when forced or no cursor remains): the caller
  // must not use it afterwards.
  void DeleteTable(int32_t session, bool forced) override;
  void EmptyTable(TQELCursorState* cursor) override;
  int64_t RecordCount(int32_t session) override;
  int64_t RecordIDToPosition(const TQELRecordID& id) override { return id.Number; }
  TQELRecordID PositionToRecordID(int64_t position) override {
    return TQELRecordID{static_cast<int32_t>(position), 0};
  }
  TQELRecordID RecordNoToID(TQELCursorState& cursor, int64_t n, bool& found) override;
  int64_t RecordIDToNo(TQELCursorState& cursor) override;
  int64_t LastAutoincValue(int32_t field_no, const TQELSessionContext* session) override;
  bool ProcessLocal() const override { return true; }
  bool InsertRecord(TQELCursorState& cursor) override;
  bool UpdateRecord(TQELCursorState& cursor) override;
  bool DeleteRecord(TQELCursorState& cursor) override;
  void SetBlobFromStream(uint8_t* record, int32_t field_no, TQELStream& stream) override;
  // Frees the field's block and makes the field NULL.
  void FreeBlob(uint8_t* record, int32_t field_no) override;
  // 10420 for a field block size of 0; 10118 for a field that is not NULL
  // but names no block.
  std::unique_ptr<TQELStream> CreateBlobStream(TQELCursorState& cursor, bool read_only,
                                               int32_t field_no) override;
  uint8_t* GetBlobData(TQELCursorState& cursor, const uint8_t* record, int32_t field_no,
                       int32_t header[3], int64_t& size) override;
  void SetBlobData(int32_t field_no, const uint8_t* data, const int32_t header[3], int64_t size,
                   uint8_t* record) override;
  // Blocks in the registry (posted and pending).
  int64_t BlobBlockCount() const { return static_cast<int64_t>(blobs_.size()); }

  TQELMemoryRecordManager& MemoryRecords() const {
    return static_cast<TQELMemoryRecordManager&>(RecordManager());
  }
  TQELMemoryPageManager& MemoryPages() { return pages_; }

 protected:
  int32_t NotImplementedConstraintCode() const override { return 30040; }

 private:
  struct Block {
    TQELStoredBlob Value;
    bool Posted = false;  // the value of a stored record
  };
  uint8_t* BlobSlot(uint8_t* record, int32_t field_no) const;
  uint32_t HandleOf(const uint8_t* record, int32_t field_no) const;
  // The field's block: null for a NULL field, 10118 for a handle naming none.
  const Block* BlockOf(const uint8_t* record, int32_t field_no) const;
  // Puts the value in a new pending block named by the field's slot; an
  // empty value makes the field NULL. A pending block the slot named goes.
  void SetFieldValue(uint8_t* record, int32_t field_no, TQELStoredBlob value);
  void FreeHandle(uint32_t handle);
  // Every handle of the record becomes posted.
  void MarkPosted(const uint8_t* record);

  int32_t growth_step_;
  TQELMemoryPageManager pages_;
  std::unordered_map<uint32_t, Block> blobs_;
  uint32_t next_blob_ = 1;
};

class TQELMemoryDatabaseData : public TQELDatabaseData {
 public:
  TQELMemoryDatabaseData();
  // Sessions of the memory database are marked as session 0.
  void AddSession(TQELSessionContext* session) override;
  std::unique_ptr<TQELTableData> CreateTableData(const std::string& table_name) override;
};

}  // namespace qel
