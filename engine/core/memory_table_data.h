// TQELMemoryDatabaseData and TQELMemoryTableData: the process-wide "MEMORY"
// database and its tables, which live in the process and support every
// record operation.
//
// Records sit in a TQELMemoryRecordManager, index pages in a memory page
// manager of the table's own. Memory tables are not transactional: a
// record change is in the shared record array at once, so a rollback does
// not undo it (docs/in-memory-tables.md).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/database_data.h"
#include "engine/core/memory_record_manager.h"
#include "engine/core/table_data.h"
#include "engine/storage/memory_page_manager.h"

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

  TQELMemoryRecordManager& MemoryRecords() const {
    return static_cast<TQELMemoryRecordManager&>(RecordManager());
  }
  TQELMemoryPageManager& MemoryPages() { return pages_; }

 protected:
  int32_t NotImplementedConstraintCode() const override { return 30040; }

 private:
  int32_t growth_step_;
  TQELMemoryPageManager pages_;
};

class TQELMemoryDatabaseData : public TQELDatabaseData {
 public:
  TQELMemoryDatabaseData();
  // Sessions of the memory database are marked as session 0.
  void AddSession(TQELSessionContext* session) override;
  std::unique_ptr<TQELTableData> CreateTableData(const std::string& table_name) override;
};

}  // namespace qel
