// TQELTemporaryTableData and TQELTemporaryDatabaseData: see
// temporary_table_data.h.
#include "engine/core/temporary_table_data.h"

#include "engine/codec/qel_exception.h"
#include "engine/core/cursor_state.h"

namespace qel {

using Guard = platform::ScopedLock<platform::RecursiveMutex>;

TQELTemporaryTableData::TQELTemporaryTableData(TQELDatabaseData& database, std::string table_name,
                                               int32_t growth_step, int32_t spill_block,
                                               TQELTemporaryStorageLimits limits)
    : TQELTableData(database, std::move(table_name)),
      growth_step_(growth_step),
      spill_block_(spill_block),
      limits_(limits) {}

// The index manager is released here, ahead of any other member, because its index objects may
// still call into the page manager while they are destroyed.
TQELTemporaryTableData::~TQELTemporaryTableData() {
  // Index objects may still reach the page manager while they go.
  index_manager_.reset();
}

void TQELTemporaryTableData::CreateRecordManager() {
  // The record buffer size comes from the current field definitions, so this has to run after
  // SetFieldDefs. memory_only_ and the record limit are read at the moment of the call.
  record_manager_ =
      std::make_unique<TQELTemporaryRecordManager>(FieldDefs().RecordBufferSize(), growth_step_,
                                                   spill_block_, memory_only_, limits_.RecordLimit);
}

void TQELTemporaryTableData::SetFieldDefs(const TQELFieldDefs& defs) {
  // A fresh field manager replaces any earlier one before the base class applies the definitions.
  field_manager_ = std::make_unique<TQELBaseFieldManager>();
  TQELTableData::SetFieldDefs(defs);
}

void TQELTemporaryTableData::SetIndexDefs(const TQELIndexDefs& defs) {
  // The index manager is bound to whatever pages_ holds right now. CreateTable replaces pages_
  // before calling this, so the new indexes use the new page manager.
  index_manager_ = std::make_unique<TQELBaseIndexManager>(*this, pages_.get());
  TQELTableData::SetIndexDefs(defs);
}

void TQELTemporaryTableData::CreateTable(TQELCursorState& cursor, const TQELFieldDefs& fields,
                                         const TQELIndexDefs& indexes,
                                         const TQELConstraintDefs& constraints) {
  // The database lock is held for the whole rebuild, so no other call sees the managers half
  // replaced.
  Guard guard(Database().Lock);
  // An empty field list is rejected before any member changes, so a failing call leaves the
  // previous managers in place.
  if (fields.Count() == 0) {
    throw EQELException(10132, "Error creating table - no fields were specified");
  }
  cursor.TableName = TableName();
  memory_only_ = cursor.MemoryOnly;
  // The old index objects go before the pages they may live on.
  index_manager_ = std::make_unique<TQELBaseIndexManager>(*this, nullptr);
  SetPageManager(nullptr);
  // A negative PageMemory selects the constructor without a memory figure. Zero or more is passed
  // on as given.
  pages_ = limits_.PageMemory < 0
               ? std::make_unique<TQELTemporaryPageManager>(memory_only_)
               : std::make_unique<TQELTemporaryPageManager>(memory_only_, limits_.PageMemory);
  SetPageManager(pages_.get());
  SetFieldDefs(fields);
  // The index manager starts with an empty list; the real indexes are added one at a time in the
  // loop below.
  SetIndexDefs(TQELIndexDefs());
  // The record manager must exist before the loop, because each index takes its table state from
  // it.
  CreateRecordManager();
  // Indexes are built one by one so each gets its storage.
  for (int32_t i = 0; i < indexes.Count(); ++i) {
    TQELIndexDef def;
    def.Assign(indexes.Item(i));
    // Each index gets a new object ID from the database rather than keeping the one in the given
    // definition.
    def.SetObjectID(Database().NextObjectID());
    def.SetTableState(RecordManager().TableState());
    IndexManager().AddIndex(def, nullptr);
  }
  constraint_manager_ = std::make_unique<TQELBaseConstraintManager>(*this);
  SetConstraintDefs(constraints);
  InitCursorRecordInfo(cursor);
  CommitChanges(cursor.SessionID(), false);
}

void TQELTemporaryTableData::DeleteTable(int32_t session, bool forced) {
  Guard guard(Database().Lock);
  TQELTableData::DeleteTable(session, forced);
  // The table data is handed back to the database only when forced or when no cursor remains.
  // Otherwise it stays registered.
  if (forced || CursorCount() == 0) Database().ReleaseTableData(this);
}

void TQELTemporaryTableData::EmptyTable(TQELCursorState* cursor) {
  Guard guard(Database().Lock);
  TQELTableData::EmptyTable(cursor);
  // Without a cursor the record manager is given session -1.
  RecordManager().EmptyTable(cursor ? cursor->SessionID() : -1);
}

// The session argument is ignored; the count comes straight from the record manager.
int64_t TQELTemporaryTableData::RecordCount(int32_t) { return RecordManager().RecordCount(); }

bool TQELTemporaryTableData::UpdateRecord(TQELCursorState&) {
  Guard guard(Database().Lock);
  if (!HasRecordManager()) throw EQELException(10014, "Nil pointer occured");
  return false;
}

bool TQELTemporaryTableData::DeleteRecord(TQELCursorState&) {
  Guard guard(Database().Lock);
  if (!HasRecordManager()) throw EQELException(10013, "Nil pointer occured");
  return false;
}

TQELRecordID TQELTemporaryTableData::RecordNoToID(TQELCursorState&, int64_t n, bool& found) {
  // Record numbers start at 1 and IDs are built from 0-based numbers. For example, n = 3 gives
  // IDOfNumber(2). For n ≤ 0 the ID of number 0 is returned with found false; past the count an ID
  // is still returned, also with found false.
  found = n >= 1 && n <= RecordManager().RecordCount();
  return TQELTemporaryRecordManager::IDOfNumber(n < 1 ? 0 : n - 1);
}

int64_t TQELTemporaryTableData::RecordIDToNo(TQELCursorState& cursor) {
  // This is the reverse mapping. With 5 records, 0-based number 4 gives 5, while 5 or any negative
  // number gives -1.
  int64_t n = TQELTemporaryRecordManager::NumberOfID(cursor.RecordID);
  return n < 0 || n >= RecordManager().RecordCount() ? -1 : n + 1;
}

int64_t TQELTemporaryTableData::LastAutoincValue(int32_t field_no,
                                                 const TQELSessionContext* session) {
  Guard guard(Database().Lock);
  // The field manager takes the session first and the field number second, the reverse of this
  // method's parameters.
  return FieldManager().LastAutoincValue(session, field_no);
}

// The database is named "TEMP", and every table it creates receives the limits given here.
TQELTemporaryDatabaseData::TQELTemporaryDatabaseData(TQELTemporaryStorageLimits limits)
    : TQELDatabaseData("TEMP"), limits_(limits) {}

std::unique_ptr<TQELTableData> TQELTemporaryDatabaseData::CreateTableData(
    const std::string& table_name) {
  // Every table gets the class constants kGrowthStep and kSpillBlock plus this database's storage
  // limits.
  return std::make_unique<TQELTemporaryTableData>(*this, table_name,
                                                  TQELTemporaryTableData::kGrowthStep,
                                                  TQELTemporaryTableData::kSpillBlock, limits_);
}

}  // namespace qel
