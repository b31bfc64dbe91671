// TQELMemoryTableData and TQELMemoryDatabaseData: see memory_table_data.h.
#include "engine/core/memory_table_data.h"

#include "engine/codec/qel_exception.h"
#include "engine/core/session_context.h"
#include "engine/storage/page_manager.h"

namespace qel {

using Guard = platform::ScopedLock<platform::RecursiveMutex>;

// pages_ belongs to this object, so the table's index pages live and die with it. It is registered
// as the page manager before NewManagers runs.
TQELMemoryTableData::TQELMemoryTableData(TQELDatabaseData& database, std::string table_name,
                                         int32_t growth_step)
    : TQELTableData(database, std::move(table_name)), growth_step_(growth_step) {
  SetPageManager(&pages_);
  SetInMemory(true);
  NewManagers();
}

// pages_ is a member of this class, so it is destroyed before the base TQELTableData and its
// index_manager_. The index manager is therefore dropped here, while pages_ still exists.
TQELMemoryTableData::~TQELMemoryTableData() {
  // Index objects may still reach the page manager while they go.
  index_manager_.reset();
}

// The record size comes from the field definitions, so CreateTable calls this only after
// SetFieldDefs.
void TQELMemoryTableData::CreateRecordManager() {
  record_manager_ =
      std::make_unique<TQELMemoryRecordManager>(FieldDefs().RecordBufferSize(), growth_step_);
}

void TQELMemoryTableData::SetFieldDefs(const TQELFieldDefs& defs) {
  // A new field manager replaces any earlier one before the base applies the definitions.
  field_manager_ = std::make_unique<TQELBaseFieldManager>();
  TQELTableData::SetFieldDefs(defs);
}

void TQELMemoryTableData::SetIndexDefs(const TQELIndexDefs& defs) {
  // The index manager works on the table's own pages_, not on a database file.
  index_manager_ = std::make_unique<TQELBaseIndexManager>(*this, &pages_);
  TQELTableData::SetIndexDefs(defs);
}

void TQELMemoryTableData::CreateTable(TQELCursorState& cursor, const TQELFieldDefs& fields,
                                      const TQELIndexDefs& indexes,
                                      const TQELConstraintDefs& constraints) {
  Guard guard(Database().Lock);
  // A table must have at least one field.
  if (fields.Count() == 0) {
    throw EQELException(10025, "Error creating table - no fields were specified");
  }
  cursor.TableName = TableName();
  SetFieldDefs(fields);
  // The index list starts empty; the loop below adds each index to the index manager.
  SetIndexDefs(TQELIndexDefs());
  CreateRecordManager();
  // Indexes are built one by one so each gets its storage; their definitions
  // keep the IDs SetIndexDefs would have given.
  for (int32_t i = 0; i < indexes.Count(); ++i) {
    TQELIndexDef def;
    def.Assign(indexes.Item(i));
    def.SetObjectID(Database().NextObjectID());
    // The table state comes from the record manager, so CreateRecordManager has to run before this
    // loop.
    def.SetTableState(RecordManager().TableState());
    IndexManager().AddIndex(def, nullptr);
  }
  // Index storage made without a cursor belongs to the system session.
  CommitChanges(kSystemSessionID, false);
  // Constraints are set after the system-session commit, so the commit under the cursor's session
  // below covers them.
  constraint_manager_ = std::make_unique<TQELBaseConstraintManager>(*this);
  SetConstraintDefs(constraints);
  InitCursorRecordInfo(cursor);
  CommitChanges(cursor.SessionID(), false);
}

void TQELMemoryTableData::DeleteTable(int32_t session, bool forced) {
  Guard guard(Database().Lock);
  TQELTableData::DeleteTable(session, forced);
  // Once ReleaseTableData has run, this object may be gone; nothing may touch it afterwards.
  if (forced || CursorCount() == 0) Database().ReleaseTableData(this);
}

void TQELMemoryTableData::EmptyTable(TQELCursorState* cursor) {
  Guard guard(Database().Lock);
  // Blob storage is freed record by record before the records are erased. The loop starts with
  // First and keeps stepping with gdNext until GetRecord stops returning grFound.
  if (FieldManager().HasBlobFields() && RecordManager().RecordCount() > 0) {
    std::vector<uint8_t> record(static_cast<size_t>(RecordManager().RecordSize()));
    TQELRecordRequest request;
    request.First = true;
    request.Direction = gdNext;
    request.Buffer = record.data();
    for (RecordManager().GetRecord(-1, request); request.Result == grFound;
         RecordManager().GetRecord(-1, request)) {
      FreeRecordBlobs(record.data());
    }
  }
  TQELTableData::EmptyTable(cursor);
  // Without a cursor the record manager is emptied with session -1.
  RecordManager().EmptyTable(cursor ? cursor->SessionID() : -1);
}

int64_t TQELMemoryTableData::RecordCount(int32_t) { return RecordManager().RecordCount(); }

TQELRecordID TQELMemoryTableData::RecordNoToID(TQELCursorState&, int64_t n, bool& found) {
  // A record number with no slot gives found false and record ID 0.
  int64_t slot = MemoryRecords().SlotOfRecordNo(n);
  found = slot >= 0;
  return TQELRecordID{static_cast<int32_t>(slot < 0 ? 0 : slot), 0};
}

int64_t TQELMemoryTableData::RecordIDToNo(TQELCursorState& cursor) {
  return MemoryRecords().RecordNoOfSlot(cursor.RecordID.Number);
}

int64_t TQELMemoryTableData::LastAutoincValue(int32_t field_no, const TQELSessionContext* session) {
  // The read runs under the database lock, like the table's other operations.
  Guard guard(Database().Lock);
  return FieldManager().LastAutoincValue(session, field_no);
}

TQELMemoryDatabaseData::TQELMemoryDatabaseData() : TQELDatabaseData("MEMORY") {}

void TQELMemoryDatabaseData::AddSession(TQELSessionContext* session) {
  // Every session of the memory database gets ID 0 before the base registers it.
  session->SetSessionID(0);
  TQELDatabaseData::AddSession(session);
}

std::unique_ptr<TQELTableData> TQELMemoryDatabaseData::CreateTableData(
    const std::string& table_name) {
  // Each table gets kGrowthStep.
  return std::make_unique<TQELMemoryTableData>(*this, table_name, TQELMemoryTableData::kGrowthStep);
}

}  // namespace qel
