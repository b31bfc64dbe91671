// TQELLocalCursor's operations (local_cursor.h). The file is a little over
// 900 lines and stays whole: each operation is one step of the same cursor
// through its table data, sharing the lock waits, the position bookkeeping
// and the checks of where a move left the cursor.
#include "engine/core/sessions/local_cursor.h"

#include <cstring>

#include "engine/codec/debug_checks.h"
#include "engine/codec/qel_exception.h"
#include "engine/core/sessions/base_session.h"
#include "engine/core/tables/database_data.h"
#include "engine/core/tables/table_data.h"
#include "engine/core/tables/table_locking.h"
#include "engine/core/tables/temporary_table_data.h"
#include "engine/core/values/expression_compiler.h"
#include "engine/core/values/field_values_condition.h"
#include "engine/core/values/meta_object_def.h"
#include "engine/core/values/record_field_value.h"
#include "engine/core/values/record_key_compare.h"
#include "engine/core/values/record_layout.h"
#include "engine/core/values/record_request.h"
#include "engine/core/values/scan_search_condition.h"
#include "engine/storage/tables/disk_table_data.h"
#include "platform/os/clock.h"
#include "platform/text/identifier.h"

namespace qel {

namespace {

using Guard = platform::ScopedLock<platform::OwnerDepthMutex>;

// Marked noreturn so that callers can go on as if the table was found once the call is behind
// them.
[[noreturn]] void TableNotFound(int32_t code, const std::string& name) {
  throw EQELException(code, "Table '%s' not found", {name});
}

}  // namespace

TQELLocalCursor::TQELLocalCursor(TQELBaseSession& session) : TQELCursor(session) {}

// Close takes the database lock and may cancel a batch, either of which can throw; nothing may
// leave a destructor. On a closed cursor Close returns at once.
TQELLocalCursor::~TQELLocalCursor() {
  try {
    Close();
  } catch (...) {
    // A destructor reports nothing; the table data has dropped the cursor.
  }
}

// ---------------------------------------------------------------- helpers

TQELDatabaseData& TQELLocalCursor::ConnectedDatabase() {
  // The session is connected on first need. The database pointer is kept in the cursor because
  // SleepWithoutDatabaseLock and BatchDatabase read it later.
  if (!session_.IsConnected()) session_.SetConnected(true);
  database_ = session_.DatabaseData();
  if (database_ == nullptr) throw EQELException(10260, "Nil pointer occured");
  return *database_;
}

// The code to throw is the caller's choice: Unlock and UnlockTable pass 10261, the rest 10260. A
// closed cursor and a missing table data give the same error.
TQELTableData& TQELLocalCursor::OpenedTable(int32_t nil_code) const {
  if (!opened_ || table_ == nullptr) throw EQELException(nil_code, "Nil pointer occured");
  return *table_;
}

// Answers null rather than throwing when the database has no such table, so each caller can pick
// its own error code.
TQELTableData* TQELLocalCursor::ExistingTable(const std::string& name) {
  TQELDatabaseData& database = ConnectedDatabase();
  if (!database.TableExists(name)) return nullptr;
  return &database.OpenTableData(name);
}

// dynamic_cast of a null table_ gives null, so a closed cursor never counts as temporary.
bool TQELLocalCursor::IsTemporaryTable() const {
  return dynamic_cast<const TQELTemporaryTableData*>(table_) != nullptr;
}

// Only multi-user sessions over disk tables take table and record locks; in every other case the
// lock calls below answer true at once.
bool TQELLocalCursor::SharedDiskTable() const {
  return session_.MultiUser() && dynamic_cast<const TQELDiskTableData*>(table_) != nullptr;
}

void TQELLocalCursor::SleepWithoutDatabaseLock(int32_t sleep_ms) NO_THREAD_SAFETY_ANALYSIS {
  // Whether this thread holds the lock is known only at run time, which the
  // scope-based analysis cannot follow.
  if (database_ != nullptr && database_->Lock.HeldByCurrentThread()) {
    // The session holding the lock we wait for may need the database lock
    // to finish; give up every level of it while asleep.
    platform::ScopedFullRelease released(database_->Lock);
    platform::Sleep(sleep_ms);
  } else {
    platform::Sleep(sleep_ms);
  }
}

template <typename TryFn>
bool TQELLocalCursor::WaitFor(TryFn&& attempt, const TQELLockWait& wait) {
  // Tries `attempts` times and sleeps between tries but not after the last: attempts 3 means three
  // tries and two sleeps. With attempts of zero or less nothing is tried and the answer is false.
  for (int32_t i = 0; i < wait.attempts; ++i) {
    if (attempt()) return true;
    if (i + 1 == wait.attempts) break;
    SleepWithoutDatabaseLock(wait.SleepMs());
  }
  return false;
}

// Each granted kind is listed in held_table_locks_ so that ReleaseChangeLocks can give it back; a
// kind taken twice is listed twice.
bool TQELLocalCursor::TakeTableLock(uint8_t kind, const TQELLockWait& wait) {
  TQELTableData& table = *table_;
  const int32_t session = state_.SessionID();
  const bool granted = WaitFor(
      [&] { return table.Locking().LockTable(table.TableName(), session, kind); }, wait);
  if (granted) held_table_locks_.push_back(kind);
  return granted;
}

bool TQELLocalCursor::TakeRecordLock(const TQELLockWait& wait) {
  TQELTableData& table = *table_;
  const int32_t session = state_.SessionID();
  const TQELRecordID id = state_.RecordID;
  // The cursor holds at most one record lock; when it already holds the one for this record, the
  // lock is not asked for again, so a second call on the same record answers true at once.
  if (record_locked_ && locked_record_ == id) return true;
  const bool granted =
      WaitFor([&] { return table.Locking().LockRecord(table.TableName(), session, id); }, wait);
  if (granted) {
    record_locked_ = true;
    locked_record_ = id;
  }
  return granted;
}

// Gives back the record lock, then the table locks the cursor listed. Inside a transaction only
// the transaction kind is forgotten; other kinds stay listed until a call outside a transaction
// releases them.
void TQELLocalCursor::ReleaseChangeLocks() {
  if (table_ == nullptr) return;
  TQELTableLocking& locking = table_->Locking();
  const int32_t session = state_.SessionID();
  if (record_locked_) {
    locking.UnlockRecord(table_->TableName(), session, locked_record_);
    record_locked_ = false;
  }
  if (session_.InTransaction()) {
    // Modify locks belong to the transaction, which releases them when it
    // ends; the cursor forgets them.
    std::erase(held_table_locks_, static_cast<uint8_t>(tlkEditInTransaction));
    return;
  }
  // Released in the reverse of the order they were taken.
  for (auto it = held_table_locks_.rbegin(); it != held_table_locks_.rend(); ++it) {
    if (*it == tlkEditInTransaction) {
      // The edit began inside a transaction that has ended since: its end
      // gave the modify lock back and left an edit lock in its place (none
      // when that could not be had).
      locking.UnlockTable(table_->TableName(), session, tlkEdit, true);
    } else {
      locking.UnlockTable(table_->TableName(), session, *it, false);
    }
  }
  held_table_locks_.clear();
}

// False when the cursor stands on no valid record or the table no longer finds it; the record is
// read into `into` as stored.
bool TQELLocalCursor::ReadStoredRecord(uint8_t* into) {
  if (!state_.RecordID.IsValid()) return false;
  return table_->ReadRecordForIndex(state_.SessionID(), state_.RecordID, into) == grFound;
}

// TrimStrings zeroes text tails in both buffers in place, so bytes left after a terminator cannot
// make two equal records look different. Callers pass copies or the move buffer, never a buffer
// they still need as it was.
bool TQELLocalCursor::SameRecord(uint8_t* a, uint8_t* b) const {
  TrimStrings(a);
  TrimStrings(b);
  return table_->FieldManager().SameRecord(a, b);
}

// Does nothing unless kDebugChecks is set. `landed` says the move claims to stand on a record;
// only then is that record reread under the database lock to prove it exists.
void TQELLocalCursor::AssertPosition(const char* move, bool landed) {
  if constexpr (kDebugChecks) {
    std::string fault = state_.PositionFault();
    if (fault.empty() && landed && state_.Positioned()) {
      TQELTableData& table = OpenedTable(10260);
      Guard guard(table.Database().Lock);
      EngineBuffer stored(FullBufferSize());
      if (table.ReadRecordForIndex(state_.SessionID(), state_.RecordID, stored.data()) != grFound) {
        fault = "on record " + std::to_string(state_.RecordID.Number) + "/" +
                std::to_string(state_.RecordID.Sub) + ", which is not there to read";
      }
    }
    if (!fault.empty()) {
      throw EQELException(10481, "Cursor invariant broken after %s: %s",
                          {std::string(move), fault});
    }
  }
}

// Returns the status so callers can write `return SetStatus(...)`; the default empty message
// clears the message of an earlier failure.
int32_t TQELLocalCursor::SetStatus(int32_t status, std::string message) {
  state_.Status = status;
  status_message_ = std::move(message);
  return status;
}

// After the table's indexes change, the cursor's copy is replaced; an active index name the table
// no longer has is cleared. The active index ID in the state is left as it is.
void TQELLocalCursor::RefreshDefinitions() {
  index_defs_.Assign(table_->IndexManager().IndexDefs());
  if (!active_index_name_.empty() && index_defs_.FindIndex(active_index_name_) == nullptr) {
    active_index_name_.clear();
  }
}

// ---------------------------------------------------------------- 0-6

void TQELLocalCursor::CreateTable(const TQELFieldDefs& fields, const TQELIndexDefs& indexes,
                                  const TQELConstraintDefs& constraints) {
  // An existing table of the same name is deleted first, so creating replaces it.
  TQELDatabaseData& database = ConnectedDatabase();
  Guard guard(database.Lock);
  if (TQELTableData* existing = ExistingTable(TableName)) {
    existing->DeleteTable(state_.SessionID(), false);
  }
  TQELTableData& table = database.OpenTableData(TableName);
  try {
    table.CreateTable(state_, fields, indexes, constraints);
  } catch (...) {
    // When creation fails, the table data is released only when no cursor uses it and it has no
    // record manager.
    if (table.CursorCount() == 0 && !table.HasRecordManager()) database.ReleaseTableData(&table);
    throw;
  }
}

// Closes this cursor first when it stands on the table, then deletes the named object of each
// field by its object ID before the table itself goes.
void TQELLocalCursor::DeleteTable() {
  TQELDatabaseData& database = ConnectedDatabase();
  Guard guard(database.Lock);
  TQELTableData* table = ExistingTable(TableName);
  if (table == nullptr) TableNotFound(20132, TableName);
  if (opened_ && table == table_) Close();
  if (table->HasFieldManager()) {
    for (int32_t i = 0; i < table->FieldDefs().Count(); ++i) {
      session_.DeleteNamedObjectByID(table->FieldDefs().Field(i).ObjectID());
    }
  }
  table->DeleteTable(state_.SessionID(), false);
}

// Works on the cursor's own table when open, otherwise on the table named. Afterwards the cursor
// stands before the first record and its bitmap and position cache are dropped, as every record
// they described is gone.
void TQELLocalCursor::EmptyTable() {
  TQELDatabaseData& database = ConnectedDatabase();
  Guard guard(database.Lock);
  TQELTableData* table = opened_ ? table_ : ExistingTable(TableName);
  if (table == nullptr) TableNotFound(20133, TableName);
  table->EmptyTable(&state_);
  state_.SetBeforeFirst();
  state_.Bitmap.Invalidate();
  state_.PositionCache.Clear();
}

// Every refusal uses 20134: a missing table, a new name that platform::SameIdentifier finds equal
// to the old, or a name already taken. TableName follows the table so later opens find it.
void TQELLocalCursor::RenameTable(const std::string& new_name) {
  TQELDatabaseData& database = ConnectedDatabase();
  Guard guard(database.Lock);
  TQELTableData* table = ExistingTable(TableName);
  if (table == nullptr) TableNotFound(20134, TableName);
  if (platform::SameIdentifier(TableName, new_name)) {
    throw EQELException(20134, "Cannot rename table '%s' into itself", {TableName});
  }
  if (database.TableExists(new_name)) {
    throw EQELException(20134, "Table %s already exists", {new_name});
  }
  table->RenameTable(new_name);
  TableName = new_name;
}

// Checks that both tables exist, differ and that the retired name is free, then hands the exchange
// to the table data with the copy and the retired name.
void TQELLocalCursor::ReplaceTable(const std::string& copy_name, const std::string& retired_name) {
  TQELDatabaseData& database = ConnectedDatabase();
  Guard guard(database.Lock);
  TQELTableData* table = ExistingTable(TableName);
  if (table == nullptr) TableNotFound(20134, TableName);
  TQELTableData* copy = ExistingTable(copy_name);
  if (copy == nullptr) TableNotFound(20134, copy_name);
  if (table == copy) {
    throw EQELException(20134, "Cannot rename table '%s' into itself", {TableName});
  }
  if (database.TableExists(retired_name)) {
    throw EQELException(20134, "Table %s already exists", {retired_name});
  }
  table->ReplaceBy(*copy, retired_name);
}

// Re-reads the table's field and constraint definitions into the cursor's copies; a projection set
// earlier is kept, otherwise every table field becomes visible again.
void TQELLocalCursor::InitFieldDefs() {
  TQELTableData& table = OpenedTable(10260);
  Guard guard(table.Database().Lock);
  table.InitCursorRecordInfo(state_);
  field_defs_.Assign(table.FieldDefs());
  field_defs_.RecalculateOffsets();
  constraint_defs_.Assign(table.ConstraintManager().ConstraintDefs());
  if (!projection_set_) ResetVisibleFields();
}

// A second Open of an open cursor does nothing.
void TQELLocalCursor::Open() {
  if (opened_) return;
  TQELDatabaseData& database = ConnectedDatabase();
  Guard guard(database.Lock);
  TQELTableData* table = database.FindTableData(TableName);
  // A table is treated as disk when its data is a disk table data, or when there is none yet and
  // the database has a page manager and is neither the temporary nor the memory database. Disk
  // tables must already exist; only other tables can be made by CreateIfMissing.
  const bool disk = dynamic_cast<TQELDiskTableData*>(table) != nullptr ||
                    (table == nullptr && database.PageManager() != nullptr &&
                     dynamic_cast<TQELTemporaryDatabaseData*>(&database) == nullptr &&
                     database.Name() != "MEMORY");
  bool created = false;
  if (disk) {
    table = ExistingTable(TableName);
    if (table == nullptr) {
      throw EQELException(10028, "Table not found, table name = %s", {TableName});
    }
  } else if (table == nullptr || !table->HasRecordManager()) {
    if (!CreateIfMissing) {
      throw EQELException(10028, "Table not found, table name = %s", {TableName});
    }
    table = &database.OpenTableData(TableName);
    try {
      table->CreateTable(state_, CreateFieldDefs, CreateIndexDefs, CreateConstraintDefs);
    } catch (...) {
      // A table data made by this call is released again when no cursor uses it.
      if (table->CursorCount() == 0) database.ReleaseTableData(table);
      throw;
    }
    created = true;
  }
  // From AddCursor on the table data knows the cursor, so any failure below removes it again
  // before passing the exception on.
  table->AddCursor(&state_);
  table_ = table;
  try {
    table->InitCursorRecordInfo(state_);
    field_defs_.Assign(table->FieldDefs());
    field_defs_.RecalculateOffsets();
    constraint_defs_.Assign(table->ConstraintManager().ConstraintDefs());
    index_defs_.Assign(table->IndexManager().IndexDefs());
    if (!projection_set_) ResetVisibleFields();
    // An index name set before opening takes effect here.
    if (!active_index_name_.empty()) table->SetActiveIndex(state_, active_index_name_);
  } catch (...) {
    table->RemoveCursor(&state_);
    table_ = nullptr;
    throw;
  }
  // Only a temporary table this Open created is marked, so that Close deletes just what this
  // cursor made.
  if (created && IsTemporaryTable()) TemporaryCreated = true;
  state_.SetBeforeFirst();
  state_.RecordID.Invalidate();
  state_.Bitmap.Invalidate();
  state_.PositionCache.Clear();
  opened_ = true;
}

// The order matters: streams and change locks go, and a pending batch is rolled back, while the
// cursor is still open, since CancelBatch needs OpenedTable. The temporary table is deleted only
// after the cursor has left it.
void TQELLocalCursor::Close() {
  if (!opened_) return;
  Guard guard(table_->Database().Lock);
  blob_streams_.clear();
  ReleaseChangeLocks();
  if (state_.BatchPending) CancelBatch();
  TQELTableData* table = table_;
  table->RemoveCursor(&state_);
  opened_ = false;
  table_ = nullptr;
  editing_ = false;
  inserting_ = false;
  state_.Filter = nullptr;
  filter_.reset();
  if (TemporaryCreated) {
    TemporaryCreated = false;
    table->DeleteTable(state_.SessionID(), false);
  }
}

// ---------------------------------------------------------------- 7-20

// Held across calls by design (a statement keeps it for its whole run), which
// the scope-based analysis cannot follow.
void TQELLocalCursor::Lock() NO_THREAD_SAFETY_ANALYSIS {
  // Taken without a guard and held until Unlock; Unlock finds the lock through the opened table,
  // so it must come while the cursor is still open.
  OpenedTable(10260).Database().Lock.lock();
}

void TQELLocalCursor::Unlock() NO_THREAD_SAFETY_ANALYSIS {
  OpenedTable(10261).Database().Lock.unlock();
}

// A closed cursor throws 10260 even where no locking applies.
bool TQELLocalCursor::LockTable(uint8_t kind, int32_t attempts, int32_t delay_ms) {
  OpenedTable(10260);
  if (!SharedDiskTable()) return true;
  return TakeTableLock(kind, TQELLockWait{attempts, delay_ms, true});
}

// A single try without waiting; a granted lock is listed like any other so that ReleaseChangeLocks
// can give it back.
bool TQELLocalCursor::LockTableAgainstEditors(uint8_t kind) {
  TQELTableData& table = OpenedTable(10260);
  if (!SharedDiskTable()) return true;
  const bool granted =
      table.Locking().LockTableAgainstEditors(table.TableName(), state_.SessionID(), kind);
  if (granted) held_table_locks_.push_back(kind);
  return granted;
}

// Removes one listed entry of that kind, then asks the table to unlock even when none was listed.
bool TQELLocalCursor::UnlockTable(uint8_t kind) {
  OpenedTable(10261);
  if (!SharedDiskTable()) return true;
  for (auto it = held_table_locks_.begin(); it != held_table_locks_.end(); ++it) {
    if (*it == kind) {
      held_table_locks_.erase(it);
      break;
    }
  }
  return table_->Locking().UnlockTable(table_->TableName(), state_.SessionID(), kind, false);
}

// The base renames in the cursor's copy first and throws on a missing or taken name, so a refused
// rename never reaches the table.
void TQELLocalCursor::RenameField(const std::string& old_name, const std::string& new_name) {
  TQELTableData& table = OpenedTable(10260);
  Guard guard(table.Database().Lock);
  TQELCursor::RenameField(old_name, new_name);
  table.RenameField(old_name, new_name);
  RefreshDefinitions();
}

// The duplicate check reads the table's definitions, not the cursor's copy, which may be older.
// The constraint copy is re-read after the change, as it is in DeleteIndex.
void TQELLocalCursor::AddIndex(const TQELIndexDef& def) {
  TQELTableData& table = OpenedTable(10260);
  Guard guard(table.Database().Lock);
  if (table.IndexManager().IndexDefs().FindIndex(def.Name()) != nullptr) {
    throw EQELException(20022, "Cannot create index '%s'. Index already exists", {def.Name()});
  }
  table.AddIndex(def, &state_);
  RefreshDefinitions();
  constraint_defs_.Assign(table.ConstraintManager().ConstraintDefs());
}

void TQELLocalCursor::DeleteIndex(const std::string& name) {
  TQELTableData& table = OpenedTable(10260);
  Guard guard(table.Database().Lock);
  const TQELIndexDef* def = table.IndexManager().IndexDefs().FindIndex(name);
  if (def == nullptr) {
    throw EQELException(20021, "Cannot delete index '%s'. Index not found", {name});
  }
  table.DeleteIndex(def->ObjectID(), &state_);
  RefreshDefinitions();
  constraint_defs_.Assign(table.ConstraintManager().ConstraintDefs());
}

// The names are copied first because each DeleteIndex changes the definitions being walked.
// DeleteIndex takes the database lock again inside this guard.
void TQELLocalCursor::DeleteAllIndexes() {
  TQELTableData& table = OpenedTable(10260);
  Guard guard(table.Database().Lock);
  std::vector<std::string> names;
  const TQELIndexDefs& defs = table.IndexManager().IndexDefs();
  for (int32_t i = 0; i < defs.Count(); ++i) names.push_back(defs.GetIndexDef(i).Name());
  for (const std::string& name : names) DeleteIndex(name);
}

namespace {

// Visible names to the table's own names (a projection may rename).
std::vector<std::string> TableNames(const TQELCursor& cursor,
                                    const std::vector<std::string>& names) {
  // Names that match no visible field pass through unchanged; with a projection showing table
  // field CUST_ID as Id, the list {"Id", "Total"} becomes {"CUST_ID", "Total"}.
  std::vector<std::string> mapped;
  for (const std::string& name : names) {
    std::string table_name = name;
    for (const TQELVisibleField& v : cursor.VisibleFields()) {
      if (platform::SameIdentifier(v.name, name)) {
        table_name = cursor.FieldDefs().Field(v.table_field_no).Name();
        break;
      }
    }
    mapped.push_back(table_name);
  }
  return mapped;
}

}  // namespace

// Answers the name of the index found or made; `created` tells which.
std::string TQELLocalCursor::FindOrCreateIndex(const std::vector<std::string>& names,
                                               const std::vector<std::string>& directions,
                                               const std::vector<std::string>& case_words,
                                               bool& created) {
  TQELTableData& table = OpenedTable(10260);
  Guard guard(table.Database().Lock);
  std::string name =
      table.FindOrCreateIndex(state_, TableNames(*this, names), directions, case_words, created);
  RefreshDefinitions();
  return name;
}

bool TQELLocalCursor::HasIndexFor(const std::vector<std::string>& names,
                                  const std::vector<std::string>& directions,
                                  const std::vector<std::string>& case_words) {
  TQELTableData& table = OpenedTable(10260);
  Guard guard(table.Database().Lock);
  const std::vector<std::string> mapped = TableNames(*this, names);
  return table.IndexManager().IndexDefs().HasIndexForColumns(
      &mapped, &directions, table.FieldDefs(), state_.SessionID(), &case_words);
}

// Both field numbers use the same numbering. A NULL source sets the target NULL with its bytes
// zeroed; BLOB to BLOB copies the stored bytes; a non-BLOB of the same base type and size is
// copied byte for byte; anything else goes through a TQELVariant, converting between types.
void TQELLocalCursor::CopyFieldValue(int32_t field_no, bool visible_numbering, TQELCursor& target,
                                     int32_t target_field_no) {
  TQELTableData& table = OpenedTable(10260);
  const int32_t source_count = visible_numbering ? VisibleFieldCount() : field_defs_.Count();
  if (field_no < 0 || field_no >= source_count) {
    throw EQELException(10502, "Invalid field number - FieldNo = %d, FieldCount = %d",
                        {field_no, source_count});
  }
  const int32_t target_count =
      visible_numbering ? target.VisibleFieldCount() : target.FieldDefs().Count();
  if (target_field_no < 0 || target_field_no >= target_count) {
    throw EQELException(20191, "Invalid field number - FieldNo = %d, FieldCount = %d",
                        {target_field_no, target_count});
  }
  const int32_t from = visible_numbering ? TableFieldNo(field_no) : field_no;
  const int32_t to = visible_numbering ? target.TableFieldNo(target_field_no) : target_field_no;
  const TQELFieldDef& source = field_defs_.Field(from);
  const TQELFieldDef& dest = target.FieldDefs().Field(to);
  uint8_t* out = target.RecordBuffer();
  if (TQELRecordLayout::IsFieldNull(RecordBuffer(), from)) {
    TQELRecordLayout::SetFieldNull(out, to, true);
    std::memset(out + dest.BufferOffset(), 0, static_cast<size_t>(dest.BufferSize()));
    return;
  }
  if (source.IsBlob() && dest.IsBlob()) {
    // The stored bytes move as they are, without recompressing.
    Guard guard(table.Database().Lock);
    int32_t header[3];
    int64_t size = 0;
    // The fetched BLOB data is freed on both the success and the failure path.
    uint8_t* data = table.GetBlobData(state_, RecordBuffer(), from, header, size);
    TQELTableData* target_table = target.TableData();
    try {
      if (target_table == nullptr) throw EQELException(20191, "Nil pointer occured");
      target_table->SetBlobData(to, data, header, size, out);
    } catch (...) {
      table.FreeBlobData(data);
      throw;
    }
    table.FreeBlobData(data);
    return;
  }
  if (!source.IsBlob() && source.BaseType() == dest.BaseType() &&
      source.BufferSize() == dest.BufferSize()) {
    std::memcpy(out + dest.BufferOffset(), RecordBuffer() + source.BufferOffset(),
                static_cast<size_t>(source.BufferSize()));
    TQELRecordLayout::SetFieldNull(out, to, false);
    return;
  }
  TQELVariant value;
  ReadFieldValue(source, from, RecordBuffer(), value);
  WriteFieldValue(dest, to, value, out);
}

// Zeroes RecordSize bytes, marks every table field NULL and stores a trailer with an empty record
// ID; defaults are applied only when asked for and never for internal cursors.
void TQELLocalCursor::InitRecord(uint8_t* buffer, bool apply_defaults) {
  TQELTableData& table = OpenedTable(10260);
  std::memset(buffer, 0, static_cast<size_t>(RecordSize()));
  for (int32_t i = 0; i < field_defs_.Count(); ++i) TQELRecordLayout::SetFieldNull(buffer, i, true);
  state_.StoreTrailer(buffer, TQELRecordID{}, 0);
  if (apply_defaults && !state_.Internal) {
    Guard guard(table.Database().Lock);
    table.FieldManager().ApplyDefaults(buffer);
  }
}

// ---------------------------------------------------------------- 21-28

int64_t TQELLocalCursor::GetRecordCount() { return OpenedTable(10260).CursorRecordCount(state_); }

// Reads of the current record are never checked; a move is checked as landed only when a record
// was found.
uint8_t TQELLocalCursor::GetRecord(uint8_t direction) {
  const uint8_t result = OpenedTable(10260).GetRecord(state_, direction);
  // A read that finds no record (one gone meanwhile) leaves the cursor
  // where it was; every other answer is where it now stands.
  if (direction != gdCurrent &&
      (result == grFound || result == grAfterLast || result == grBeforeFirst)) {
    AssertPosition(direction == gdNext ? "a move to the next record" : "a move to the prior record",
                   result == grFound);
  }
  return result;
}

// The position is compared before and after, and the check reads the record only when the position
// changed.
void TQELLocalCursor::SetRecNo(int64_t n) {
  const SavedPosition before = SavePosition();
  OpenedTable(10260).SetRecNo(state_, n);
  const bool moved = state_.RecordID != before.id || state_.BeforeFirst != before.before_first ||
                     state_.AfterLast != before.after_last;
  AssertPosition("a move to a record number", moved);
}

int64_t TQELLocalCursor::GetRecNo() { return OpenedTable(10260).GetRecNo(state_); }

// With an active index, records are ordered by their keys: an unreadable `a` answers -1 before `b`
// is tried, an unreadable `b` answers 1. Equal keys, an index not found or no active index fall
// back to record number, then sub-number: {5,0} against {5,2} gives -1.
int32_t TQELLocalCursor::CompareBookmarks(const TQELRecordID& a, const TQELRecordID& b) {
  TQELTableData& table = OpenedTable(10260);
  if (state_.ActiveIndexID != -1) {
    Guard guard(table.Database().Lock);
    EngineBuffer left(RecordSize());
    EngineBuffer right(RecordSize());
    if (table.ReadRecordForIndex(state_.SessionID(), a, left.data()) != grFound) return -1;
    if (table.ReadRecordForIndex(state_.SessionID(), b, right.data()) != grFound) return 1;
    const TQELIndexDef* index =
        table.IndexManager().IndexDefs().FindIndexByObjectID(state_.ActiveIndexID);
    if (index != nullptr) {
      const int32_t order =
          TQELRecordKeyCompare(*index, table.FieldDefs()).Compare(left.data(), right.data(), -1);
      if (order != 0) return order < 0 ? -1 : 1;
    }
  }
  if (a.Number != b.Number) return a.Number < b.Number ? -1 : 1;
  if (a.Sub != b.Sub) return a.Sub < b.Sub ? -1 : 1;
  return 0;
}

// First and Last only place the cursor at an end; reading a record is left to GetRecord.
void TQELLocalCursor::First() {
  state_.SetBeforeFirst();
  state_.PositionCache.Clear();
  AssertPosition("a move before the first record", false);
}

void TQELLocalCursor::Last() {
  state_.SetAfterLast();
  state_.PositionCache.Clear();
  AssertPosition("a move after the last record", false);
}

// ---------------------------------------------------------------- 29-32

int32_t TQELLocalCursor::Edit() {
  // Temporary tables refuse edits. On shared disk tables the table lock comes before the record
  // lock. Then the stored record is reread and compared with the cursor's buffer: gone gives -6,
  // changed gives -4, and each failure gives back the locks taken.
  TQELTableData& table = OpenedTable(10260);
  Guard guard(table.Database().Lock);
  if (IsTemporaryTable()) return SetStatus(kCannotUpdateInTemporaryMode);
  const TQELCursorLockWaits& waits = CursorLockWaits();
  if (SharedDiskTable()) {
    // Inside a transaction the lock belongs to the transaction, which ReleaseChangeLocks then
    // leaves to it.
    const uint8_t kind = session_.InTransaction() ? tlkEditInTransaction : tlkEdit;
    if (!TakeTableLock(kind, waits.edit_table)) return SetStatus(kTableLocked);
    if (!TakeRecordLock(waits.record)) {
      ReleaseChangeLocks();
      return SetStatus(kRecordLocked);
    }
  }
  uint8_t* fresh = state_.MoveBuffer();
  if (!ReadStoredRecord(fresh)) {
    ReleaseChangeLocks();
    return SetStatus(kUpdateDeletedByOther);
  }
  // The cursor's buffer is compared as read, without the BLOB cache handles
  // a read of its BLOBs may have added: those are not a change.
  EngineBuffer kept(FullBufferSize());
  std::memcpy(kept.data(), RecordBuffer(), static_cast<size_t>(FullBufferSize()));
  if (!SameRecord(kept.data(), fresh)) {
    ReleaseChangeLocks();
    return SetStatus(kUpdateModifiedByOther);
  }
  // The old buffer keeps the record as edited from, for Post to compare against the stored one
  // later.
  std::memcpy(state_.OldRecordBuffer(), RecordBuffer(), static_cast<size_t>(FullBufferSize()));
  editing_ = true;
  return SetStatus(kCursorOk);
}

// A cancelled insert frees the BLOB data its buffer holds; open streams are dropped without
// writing their content back.
void TQELLocalCursor::Cancel(bool inserting) {
  TQELTableData& table = OpenedTable(10260);
  Guard guard(table.Database().Lock);
  blob_streams_.clear();
  if (inserting) table.FreeRecordBlobs(RecordBuffer());
  ReleaseChangeLocks();
  editing_ = false;
  inserting_ = false;
}

// On any failure the cursor's buffer is restored from the copy, so assigned autoinc values and
// stream contents vanish, and editing_ stays set so a retry compares again. Locks are given back
// on every outcome.
int32_t TQELLocalCursor::Post(bool inserting) {
  TQELTableData& table = OpenedTable(10260);
  Guard guard(table.Database().Lock);
  const TQELCursorLockWaits& waits = CursorLockWaits();
  if (SharedDiskTable()) {
    const uint8_t kind = session_.InTransaction() ? tlkEditInTransaction : tlkCommit;
    if (!TakeTableLock(kind, waits.post_table)) return SetStatus(kTableLocked);
  }
  EngineBuffer kept(FullBufferSize());
  std::memcpy(kept.data(), RecordBuffer(), static_cast<size_t>(FullBufferSize()));
  auto restore = [&] {
    std::memcpy(RecordBuffer(), kept.data(), static_cast<size_t>(FullBufferSize()));
  };
  auto finish = [&](int32_t status, std::string message = {}) {
    if (status != kCursorOk) restore();
    ReleaseChangeLocks();
    if (status == kCursorOk) {
      editing_ = false;
      inserting_ = false;
    }
    return SetStatus(status, std::move(message));
  };

  try {
    // Autoinc values come before the constraint check, so the checks see them.
    if (inserting) table.FieldManager().AssignAutoincValues(state_.Session(), RecordBuffer());
    if (!IsTemporaryTable() && !state_.Internal) table.CheckConstraints(state_, true, inserting);
  } catch (const EQELException& e) {
    // The failed check's message becomes the status message.
    return finish(kRecordCheckFailed, e.what());
  }
  // A stream still open for writing gives its value to the record first.
  for (OpenStream& open : blob_streams_) {
    if (open.stream->Writable() && open.stream->Modified()) {
      table.SetBlobFromStream(RecordBuffer(), open.table_field_no, open.stream->Inner());
    }
  }
  // Writable streams that were not modified are dropped as well; readers go too.
  blob_streams_.clear();

  if (inserting) {
    if (!table.InsertRecord(state_)) {
      return finish(kErrorAddingRecord,
                    table.HasRecordManager() ? table.RecordManager().Refusal() : std::string());
    }
    return finish(kCursorOk);
  }
  uint8_t* stored = state_.MoveBuffer();
  // A record deleted since it was read gives -6; with Edit, one changed since gives -4.
  if (!ReadStoredRecord(stored)) return finish(kUpdateDeletedByOther);
  if (!editing_) {
    // A post without Edit: the stored record is the one being changed.
    std::memcpy(state_.OldRecordBuffer(), stored, static_cast<size_t>(RecordSize()));
  } else if (!SameRecord(state_.OldRecordBuffer(), stored)) {
    return finish(kUpdateModifiedByOther);
  }
  // Text tails are zeroed before the update, so the stored record carries no stray bytes.
  TrimStrings(RecordBuffer());
  if (!table.UpdateRecord(state_)) return finish(kErrorUpdatingRecord);
  return finish(kCursorOk);
}

// Unlike Edit, Delete takes locks before refusing a temporary table, so finish gives them back. A
// deleted record gives -7, a changed one -5.
int32_t TQELLocalCursor::Delete() {
  TQELTableData& table = OpenedTable(10260);
  Guard guard(table.Database().Lock);
  const TQELCursorLockWaits& waits = CursorLockWaits();
  if (SharedDiskTable()) {
    const uint8_t kind = session_.InTransaction() ? tlkEditInTransaction : tlkCommit;
    if (!TakeTableLock(kind, waits.delete_table)) return SetStatus(kTableLocked);
    if (!TakeRecordLock(waits.record)) {
      ReleaseChangeLocks();
      return SetStatus(kRecordLocked);
    }
  }
  auto finish = [&](int32_t status) {
    ReleaseChangeLocks();
    return SetStatus(status);
  };
  if (IsTemporaryTable()) return finish(kCannotDeleteInTemporaryMode);
  uint8_t* stored = state_.MoveBuffer();
  if (!ReadStoredRecord(stored)) return finish(kDeleteDeletedByOther);
  // Record equality, not the whole buffer: the position and status bytes
  // and BLOB cache handles of the cursor's buffer are not the record.
  EngineBuffer mine(FullBufferSize());
  std::memcpy(mine.data(), RecordBuffer(), static_cast<size_t>(FullBufferSize()));
  if (!SameRecord(mine.data(), stored)) return finish(kDeleteModifiedByOther);
  blob_streams_.clear();
  if (!table.DeleteRecord(state_)) return finish(kErrorDeletingRecord);
  // inserting_ is left as it was.
  editing_ = false;
  // The cursor moved to a neighbour of the deleted record, or before the
  // first record when none is left.
  AssertPosition("a delete", true);
  return finish(kCursorOk);
}

// ---------------------------------------------------------------- 33-38

void TQELLocalCursor::SetIndexForFields(const std::vector<std::string>& names,
                                        const std::vector<std::string>& directions,
                                        const std::vector<std::string>& case_words) {
  // The number of fields becomes the state's distinct key count, and the bitmap is dropped because
  // the order changed.
  bool created = false;
  const std::string name = FindOrCreateIndex(names, directions, case_words, created);
  SetActiveIndex(name);
  state_.DistinctKeyCount = static_cast<int32_t>(names.size());
  state_.Bitmap.Invalidate();
}

// Without an expression compiler filters fail with 10536. The new filter replaces the old one only
// after compiling succeeds; the state borrows the pointer owned by filter_.
void TQELLocalCursor::SetFilter(const std::string& text, uint8_t options) {
  OpenedTable(10260);
  TQELExpressionCompiler* compiler = ExpressionCompiler();
  if (compiler == nullptr) {
    throw EQELException(10536, "Cannot set filter '%s': SQL expressions are not available",
                        {text});
  }
  std::unique_ptr<TQELSearchExpression> compiled = compiler->CompileFilter(*this, text, options);
  filter_ = std::move(compiled);
  state_.Filter = filter_.get();
  state_.Bitmap.Invalidate();
  state_.PositionCache.Clear();
}

// Needs no open table, so it can run on a closed cursor.
void TQELLocalCursor::CancelFilter() {
  state_.Filter = nullptr;
  filter_.reset();
  state_.Bitmap.Invalidate();
  state_.PositionCache.Clear();
}

// Names are matched against visible names and turned into table field numbers: 10321 for lists of
// different lengths, 10323 for an unknown name. The condition lives on the stack and is used only
// during the table's Locate.
bool TQELLocalCursor::Locate(const std::vector<std::string>& field_names,
                             const std::vector<const TQELVariant*>& values, uint8_t options) {
  TQELTableData& table = OpenedTable(10260);
  if (field_names.size() != values.size()) {
    throw EQELException(10321, "Error - different list lengths. L1 = %d, L2 = %d",
                        {static_cast<int64_t>(field_names.size()),
                         static_cast<int64_t>(values.size())});
  }
  std::vector<int32_t> numbers;
  for (const std::string& name : field_names) {
    int32_t found = -1;
    for (const TQELVisibleField& v : visible_) {
      if (platform::SameIdentifier(v.name, name)) {
        found = v.table_field_no;
        break;
      }
    }
    if (found < 0) throw EQELException(10323, "Cannot find field %s", {name});
    numbers.push_back(found);
  }
  TQELFieldValuesCondition condition(field_defs_, numbers, values, options);
  TQELScanSearchConditionArray conditions;
  conditions.Add(TQELScanSearchCondition::MakeExpression(&condition));
  const bool found = table.Locate(state_, conditions);
  AssertPosition("a locate", found);
  return found;
}

bool TQELLocalCursor::FindKey(uint8_t comparison) {
  TQELTableData& table = OpenedTable(10260);
  // With an active index and no key buffer yet, an all-NULL key is made first.
  if (state_.ActiveIndexID != -1 && !state_.KeyBuffer) ClearKey();
  const bool found = table.FindKey(state_, comparison);
  AssertPosition("a key search", found);
  return found;
}

bool TQELLocalCursor::LocateByValue(const std::string& expression, const TQELVariant& value,
                                    uint8_t option) {
  TQELTableData& table = OpenedTable(10260);
  TQELExpressionCompiler* compiler = ExpressionCompiler();
  if (compiler == nullptr) {
    throw EQELException(10536, "Cannot search by '%s': SQL expressions are not available",
                        {expression});
  }
  // The compiled condition stays owned here and lives through the table's Locate.
  std::unique_ptr<TQELSearchExpression> condition =
      compiler->CompileValueCondition(*this, expression, value, option);
  TQELScanSearchConditionArray conditions;
  conditions.Add(TQELScanSearchCondition::MakeExpression(condition.get()));
  const bool found = table.Locate(state_, conditions);
  AssertPosition("a locate", found);
  return found;
}

// ---------------------------------------------------------------- 39-46

TQELLocalBLOBStream& TQELLocalCursor::OpenBlobStream(int32_t field_no, TQELBlobStreamMode mode) {
  TQELTableData& table = OpenedTable(10260);
  if (field_no < 0 || field_no >= VisibleFieldCount()) {
    throw EQELException(10533, "Invalid field number - FieldNo = %d, FieldCount = %d",
                        {field_no, VisibleFieldCount()});
  }
  const int32_t no = TableFieldNo(field_no);
  for (auto it = blob_streams_.begin(); it != blob_streams_.end(); ++it) {
    if (it->table_field_no != no) continue;
    if (it->stream->Writable()) {
      throw EQELException(10534, "BLOB field already opened. FieldNo = %d, FieldName = %s",
                          {field_no, visible_[field_no].name});
    }
    blob_streams_.erase(it);  // one entry per field: a reader makes way
    break;
  }
  Guard guard(table.Database().Lock);
  const bool shared = SharedDiskTable();
  if (shared) {
    if (!TakeTableLock(tlkRead, CursorLockWaits().blob_table)) {
      throw EQELException(20214, "Table is locked");
    }
  }
  std::unique_ptr<TQELStream> inner;
  try {
    if (shared && mode == bsmRead && !inserting_) {
      // Another process may have changed the record since it was read.
      uint8_t* fresh = state_.MoveBuffer();
      if (ReadStoredRecord(fresh)) {
        std::memcpy(RecordBuffer(), fresh, static_cast<size_t>(RecordSize()));
      }
    }
    inner = table.CreateBlobStream(state_, mode == bsmRead, no);
  } catch (...) {
    if (shared) UnlockTable(tlkRead);
    throw;
  }
  if (shared) UnlockTable(tlkRead);
  blob_streams_.push_back(
      OpenStream{no, std::make_unique<TQELLocalBLOBStream>(std::move(inner), mode, no)});
  return *blob_streams_.back().stream;
}

// A field without a stream is ignored. A modified writer's content goes into the record buffer
// before the stream is destroyed at the end of the scope.
void TQELLocalCursor::CloseBlobStream(int32_t field_no) {
  TQELTableData& table = OpenedTable(10260);
  const int32_t no = TableFieldNo(field_no);
  for (auto it = blob_streams_.begin(); it != blob_streams_.end(); ++it) {
    if (it->table_field_no != no) continue;
    std::unique_ptr<TQELLocalBLOBStream> stream = std::move(it->stream);
    blob_streams_.erase(it);
    if (stream->Writable() && stream->Modified()) {
      Guard guard(table.Database().Lock);
      table.SetBlobFromStream(RecordBuffer(), no, stream->Inner());
    }
    return;
  }
}

// With only_changed, every writer is dropped, modified or not, without saving its content; readers
// stay.
void TQELLocalCursor::FreeBlobStreams(bool only_changed) {
  if (!only_changed) {
    blob_streams_.clear();
    return;
  }
  std::erase_if(blob_streams_, [](const OpenStream& s) { return s.stream->Writable(); });
}

// The field number is visible numbering.
int64_t TQELLocalCursor::LastAutoincValue(int32_t field_no) {
  TQELTableData& table = OpenedTable(10260);
  return table.LastAutoincValue(ToTableFieldNo(field_no, true), &session_.Context());
}

// Inside a transaction or with a batch already pending nothing happens; the session context is
// told of the batch, keyed by the table's database.
void TQELLocalCursor::BeginBatch() {
  if (session_.InTransaction() || state_.BatchPending) return;
  state_.BatchPending = true;
  session_.Context().BatchOpened(BatchDatabase());
}

void TQELLocalCursor::EndBatch() {
  if (session_.InTransaction() || !state_.BatchPending) return;
  state_.BatchPending = false;
  session_.Context().BatchClosed(BatchDatabase());
  TQELTableData& table = OpenedTable(10260);
  // Another batch of the session still open on the database commits
  // everything at its end.
  table.CommitChanges(state_.SessionID(), session_.Context().BatchOpenIn(&table.Database()));
}

// Rolls back the session's changes on the whole database, then drops the bitmap and position cache
// because records may have gone or come back.
void TQELLocalCursor::CancelBatch() {
  if (session_.InTransaction() || !state_.BatchPending) return;
  state_.BatchPending = false;
  session_.Context().BatchClosed(BatchDatabase());
  TQELTableData& table = OpenedTable(10260);
  Guard guard(table.Database().Lock);
  table.Database().Rollback(&session_.Context());
  state_.Bitmap.Invalidate();
  state_.PositionCache.Clear();
}

// Null when the cursor has no table.
const void* TQELLocalCursor::BatchDatabase() const {
  return table_ != nullptr ? &table_->Database() : nullptr;
}

// Answers the table's result directly; Post runs its check under the database lock and turns a
// thrown failure into kRecordCheckFailed.
bool TQELLocalCursor::CheckRecord(bool inserting) {
  TQELTableData& table = OpenedTable(10260);
  return table.CheckConstraints(state_, false, inserting);
}

}  // namespace qel
