// TQELTableData: see table_data.h.
#include "engine/core/tables/table_data.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "engine/codec/memory_manager.h"
#include "engine/codec/qel_exception.h"
#include "engine/core/tables/record_search.h"
#include "engine/core/tables/table_locking.h"
#include "engine/core/values/cursor_lock_waits.h"
#include "engine/storage/pages/page_manager.h"
#include "platform/os/clock.h"

namespace qel {

using Guard = platform::ScopedLock<platform::OwnerDepthMutex>;

// Holds the table read lock of a shared database for one read.
// The read lock of a record read that cannot be had (the other reads use
// their own codes).
constexpr int32_t kGetRecordLockedCode = 10532;

// Scoped read lock for one table read: the constructor takes the table read lock for `session` and
// runs BeforeRead, and the destructor releases the lock. GetRecord, Locate and CursorRecordCount
// each hold one for their whole body.
class TQELTableData::ReadBracket {
 public:
  // A read lock that cannot be had within the read wait is a failure of the
  // read (`code`), never an answer such as "no record". The wait keeps the
  // database lock: within the process nothing that holds a lock a read
  // waits for needs it to finish.
  ReadBracket(TQELTableData& table, int32_t session, int32_t code)
      : table_(table), session_(session) {
    // The attempt count and sleep time come from the cursor lock wait settings. For example, with
    // attempts = 3 there are up to three LockTable calls with two sleeps between them, and no
    // sleep after the last refusal. With attempts of zero or less no lock is tried and the read
    // fails with `code`.
    const TQELLockWait wait = CursorLockWaits().read_table;
    bool granted = false;
    for (int32_t i = 0; i < wait.attempts && !granted; ++i) {
      granted = table_.Locking().LockTable(table_.TableName(), session_, tlkRead);
      if (!granted && i + 1 < wait.attempts) platform::Sleep(wait.SleepMs());
    }
    // The thrown code lets each caller tell its own read apart: GetRecord uses 10532, Locate 20214
    // and CursorRecordCount 20218.
    if (!granted) throw EQELException(code, "Table is locked");
    try {
      // The destructor does not run when a constructor throws, so a failing BeforeRead must give
      // the lock back itself before the exception leaves.
      table_.BeforeRead(session_);
    } catch (...) {
      table_.Locking().UnlockTable(table_.TableName(), session_, tlkRead, false);
      throw;
    }
  }
  // A failed release cannot be reported from here; the lock goes with the
  // file handle at the latest.
  ~ReadBracket() {
    // Exceptions are swallowed because this runs during unwinding whenever the read itself threw.
    try {
      table_.Locking().UnlockTable(table_.TableName(), session_, tlkRead, false);
    } catch (...) {
    }
  }
  // Copying is refused because each copy would release the same read lock once more in its
  // destructor.
  ReadBracket(const ReadBracket&) = delete;
  ReadBracket& operator=(const ReadBracket&) = delete;

 private:
  TQELTableData& table_;
  int32_t session_;
};

TQELTableData::TQELTableData(TQELDatabaseData& database, std::string table_name)
    : TQELTableParts(database), table_name_(std::move(table_name)), locking_(&GrantAllLocking()) {
  NewManagers();
}

TQELTableData::~TQELTableData() = default;

void TQELTableData::SetLocking(TQELTableLocking* locking) {
  // Passing null brings back the grant-all locking, so Locking() always has an object to answer
  // with.
  locking_ = locking ? locking : &GrantAllLocking();
}

void TQELTableData::NewManagers() {
  field_manager_ = std::make_unique<TQELBaseFieldManager>();
  // The index manager gets the page manager pointer as it stands at this moment.
  index_manager_ = std::make_unique<TQELBaseIndexManager>(*this, page_manager_);
  constraint_manager_ = std::make_unique<TQELBaseConstraintManager>(*this);
}

void TQELTableData::SetFieldDefs(const TQELFieldDefs& defs) {
  TQELFieldDefs copy;
  copy.Assign(defs);
  // Each definition gets a fresh ObjectID from the database; the caller's definitions keep theirs
  // because only the copy is changed.
  for (int32_t i = 0; i < copy.Count(); ++i) copy.Item(i).SetObjectID(database_.NextObjectID());
  field_manager_->AssignFieldDefs(copy);
}

void TQELTableData::SetIndexDefs(const TQELIndexDefs& defs) {
  TQELIndexDefs copy;
  copy.Assign(defs);
  for (int32_t i = 0; i < copy.Count(); ++i) copy.Item(i).SetObjectID(database_.NextObjectID());
  index_manager_->Assign(copy);
}

void TQELTableData::SetConstraintDefs(const TQELConstraintDefs& defs) {
  // Every kind is checked before anything is assigned, so a refused kind leaves the constraint
  // manager as it was.
  for (int32_t i = 0; i < defs.Count(); ++i) {
    uint8_t kind = defs.Constraint(i).Kind();
    if (kind != kConstraintPrimaryKey && kind != kConstraintUnique && kind != kConstraintNotNull &&
        kind != kConstraintCheck) {
      throw EQELException(NotImplementedConstraintCode(), "Not implemented yet");
    }
  }
  TQELConstraintDefs copy;
  copy.Assign(defs);
  for (int32_t i = 0; i < copy.Count(); ++i) {
    copy.Constraint(i).SetObjectID(database_.NextObjectID());
    // Each constraint is bound to this table's current name; TakeName keeps this in step on
    // renames.
    copy.Constraint(i).Table().name = table_name_;
  }
  // Assign runs first, then names are resolved, then unnamed constraints get names built with the
  // table name; the later steps work on what Assign stored.
  constraint_manager_->Assign(copy);
  constraint_manager_->ResolveNames();
  constraint_manager_->NameUnnamed(table_name_);
}

void TQELTableData::InitCursorRecordInfo(TQELCursorState& cursor) {
  const TQELFieldDefs& fields = FieldDefs();
  if (fields.Count() == 0) {
    throw EQELException(10131, "Error creating table - no fields were specified");
  }
  // The cursor's record layout is the field definitions' full buffer size and the offset where the
  // first field starts.
  cursor.InitRecordInfo(fields.RecordBufferSize(), fields.Field(0).BufferOffset());
}

bool TQELTableData::LeavesPending(const TQELCursorState& cursor) const {
  // A cursor without a session counts as pending only when it is inside a transaction.
  return cursor.InTransaction() ||
         (cursor.Session() != nullptr && cursor.Session()->BatchOpenIn(&database_));
}

void TQELTableData::CommitChanges(int32_t session, bool in_transaction) {
  // Inside a transaction this does nothing, and so does a table without a page manager; the
  // transaction's own end decides the pages then.
  if (!in_transaction && page_manager_) page_manager_->CommitSession(session);
}

void TQELTableData::DiscardChanges(int32_t session, bool in_transaction) {
  if (!in_transaction && page_manager_) page_manager_->RollbackSession(session);
}

void TQELTableData::DeleteTable(int32_t session, bool forced) {
  (void)session;
  Guard guard(database_.Lock);
  // Only the open-cursor check happens here; `forced` skips it.
  if (!forced && !cursors_.empty()) {
    throw EQELException(20017, "Cannot delete table '%s'. Table is open by another dataset",
                        {table_name_});
  }
}

void TQELTableData::EmptyTable(TQELCursorState* cursor) {
  Guard guard(database_.Lock);
  // Without a cursor the work is done under the system session.
  int32_t session = cursor ? cursor->SessionID() : kSystemSessionID;
  // Counters are reset before the index manager empties the stored records, so a refill starts its
  // auto-increment values afresh.
  field_manager_->ResetCounters();
  index_manager_->EmptyAll(session);
}

void TQELTableData::CheckNoCursorsForRename() const {
  Guard guard(database_.Lock);
  if (!cursors_.empty()) {
    throw EQELException(10150, "Cannot rename table '%s'. Table is open by another dataset",
                        {table_name_});
  }
}

void TQELTableData::TakeName(const std::string& new_name) {
  Guard guard(database_.Lock);
  // The catalogue lock covers the name change of the table and of all its constraints together.
  locking_->LockCatalogue(kSystemSessionID);
  table_name_ = new_name;
  for (int32_t i = 0; i < constraint_manager_->ConstraintDefs().Count(); ++i) {
    constraint_manager_->ConstraintDefs().Constraint(i).Table().name = new_name;
  }
  locking_->UnlockCatalogue(kSystemSessionID);
}

void TQELTableData::RenameTable(const std::string& new_name) {
  // The database lock is held across the check and the rename, so no cursor can open in between;
  // CheckNoCursorsForRename and TakeName take the same guard again while it is held.
  Guard guard(database_.Lock);
  CheckNoCursorsForRename();
  TakeName(new_name);
}

void TQELTableData::ReplaceBy(TQELTableData& copy, const std::string& retired_name) {
  Guard guard(database_.Lock);
  CheckNoCursorsForRename();
  copy.CheckNoCursorsForRename();
  // The current name is saved first because TakeName overwrites table_name_. For example, with
  // this table "orders", copy "orders_tmp" and retired name "orders_old", this table ends as
  // "orders_old" and the copy as "orders".
  const std::string name = table_name_;
  TakeName(retired_name);
  copy.TakeName(name);
}

void TQELTableData::AddCursor(TQELCursorState* cursor) {
  Guard guard(database_.Lock);
  // A cursor added twice is kept once, so CursorCount stays one per cursor.
  if (std::find(cursors_.begin(), cursors_.end(), cursor) == cursors_.end()) {
    cursors_.push_back(cursor);
  }
}

void TQELTableData::RemoveCursor(TQELCursorState* cursor) {
  Guard guard(database_.Lock);
  // Removes every entry for the cursor; an unknown cursor is ignored.
  cursors_.erase(std::remove(cursors_.begin(), cursors_.end(), cursor), cursors_.end());
}

void TQELTableData::RenameField(const std::string& old_name, const std::string& new_name) {
  Guard guard(database_.Lock);
  TQELFieldDef* field = field_manager_->FieldDefs().FindField(old_name);
  if (field == nullptr) throw EQELException(30343, "Field '%s' not found", {old_name});
  TQELFieldDef* existing = field_manager_->FieldDefs().FindField(new_name);
  // A lookup of the new name that finds the very field being renamed is not a clash.
  if (existing != nullptr && existing != field) {
    throw EQELException(30344, "Cannot rename field '%s'. Field '%s' already exists",
                        {old_name, new_name});
  }
  // The field definition is renamed first, then index columns and constraints are moved to the new
  // name.
  field->SetName(new_name);
  index_manager_->RenameColumn(old_name, new_name);
  constraint_manager_->RenameField(old_name, new_name);
}

void TQELTableData::AddIndex(const TQELIndexDef& def, TQELCursorState* cursor) {
  Guard guard(database_.Lock);
  TQELIndexDef copy;
  copy.Assign(def);
  copy.SetObjectID(database_.NextObjectID());
  // The copy is stamped with the current table state before it is built.
  copy.SetTableState(record_manager_->TableState());
  const int32_t session = cursor ? cursor->SessionID() : kSystemSessionID;
  // Without a cursor the build is never treated as pending, so it is committed at once under the
  // system session.
  const bool in_transaction = cursor ? LeavesPending(*cursor) : false;
  try {
    index_manager_->AddIndex(copy, cursor);
  } catch (...) {
    // A refused build (a unique index over repeated keys) leaves no page
    // change of its own behind.
    DiscardChanges(session, in_transaction);
    throw;
  }
  // An internal cursor's indexes bring no implied constraint, and neither do temporary indexes.
  bool internal = cursor == nullptr ? false : cursor->Internal;
  if (!copy.Temporary() && !internal) {
    // The implied constraint gets its own ObjectID, drawn after the index's.
    constraint_manager_->AddImpliedConstraint(copy, table_name_, database_.NextObjectID());
  }
  // Index storage made without a cursor belongs to the system session.
  CommitChanges(session, in_transaction);
}

void TQELTableData::DeleteIndex(int32_t index_id, TQELCursorState* cursor) {
  Guard guard(database_.Lock);
  const TQELIndexDef* def = index_manager_->IndexDefs().FindIndexByObjectID(index_id);
  if (def == nullptr) throw EQELException(20018, "Index not found");
  // The implied constraint is removed while `def` is still in hand; `def` is not used after
  // DropIndex.
  bool internal = cursor == nullptr ? false : cursor->Internal;
  if (!def->Temporary() && !internal) constraint_manager_->RemoveForIndex(index_id);
  int32_t session = cursor ? cursor->SessionID() : kSystemSessionID;
  index_manager_->DropIndex(index_id, session);
  // Every cursor reading through the dropped index falls back to physical order (-1), and its
  // bitmap and position cache are dropped because they were built in that index's order.
  for (TQELCursorState* c : cursors_) {
    if (c->ActiveIndexID == index_id) {
      c->ActiveIndexID = -1;
      c->Bitmap.Invalidate();
      c->PositionCache.Clear();
    }
  }
  // Only a call with a cursor commits here.
  if (cursor) CommitChanges(cursor->SessionID(), LeavesPending(*cursor));
}

void TQELTableData::RefreshTemporaryIndexes(TQELCursorState& cursor) {
  index_manager_->RefreshTemporaryIndexes(cursor, record_manager_->TableState());
}

uint8_t TQELTableData::GetRecord(TQELCursorState& cursor, uint8_t direction) {
  Guard guard(database_.Lock);
  // The database lock is taken before the read lock, in the same order as Locate and
  // CursorRecordCount.
  ReadBracket bracket(*this, cursor.SessionID(), kGetRecordLockedCode);
  // On an empty table the answer is grAfterLast for every direction; only next and prior move the
  // cursor off its position.
  if (record_manager_->RecordCount() == 0) {
    if (direction == gdNext) cursor.SetAfterLast();
    if (direction == gdPrior) cursor.SetBeforeFirst();
    return grAfterLast;
  }
  RefreshTemporaryIndexes(cursor);
  TQELRecordSearch search(*this, cursor);
  bool restricted = cursor.Restricted();
  // Unrestricted views and reads of the current record take a single step in the active order, or
  // physical order when ActiveIndexID is -1.
  if (direction == gdCurrent || !restricted) {
    if (direction == gdNext && cursor.AfterLast) return grAfterLast;
    if (direction == gdPrior && cursor.BeforeFirst) return grBeforeFirst;
    if (direction == gdCurrent && !cursor.Positioned()) return grNoRecord;
    TQELRecordRequest request;
    request.IndexID = cursor.ActiveIndexID;
    request.Direction = direction;
    request.RecordID = cursor.RecordID;
    // First asks for the first record when stepping forward from before-first; Last asks for the
    // last record when stepping back from after-last.
    request.First = direction == gdNext && cursor.BeforeFirst;
    request.Last = direction == gdPrior && cursor.AfterLast;
    // The step reads into MoveBuffer, so a failed step leaves the cursor's record buffer
    // untouched.
    request.Buffer = cursor.MoveBuffer();
    search.Step(request, cursor.RecordBuffer());
    if (request.Result == grFound) {
      // Re-reading the current record of a restricted view must also pass the view; if it does
      // not, the answer is grNoRecord and the cursor keeps its position.
      if (direction == gdCurrent && restricted && !search.PassesView(cursor.MoveBuffer())) {
        return grNoRecord;
      }
      std::memcpy(cursor.RecordBuffer(), cursor.MoveBuffer(),
                  static_cast<size_t>(cursor.RecordSize()));
      cursor.SetPosition(request.RecordID);
    } else if (request.Result == grAfterLast) {
      cursor.SetAfterLast();
    } else if (request.Result == grBeforeFirst) {
      cursor.SetBeforeFirst();
    }
    return request.Result;
  }
  // Restricted views go through the record bitmap when it is complete, and through a direction
  // search when it is not.
  bool forward = direction == gdNext;
  if (forward && cursor.AfterLast) return grAfterLast;
  if (!forward && cursor.BeforeFirst) return grBeforeFirst;
  // Distinct keys skip the records equal to the current one, whose stored
  // values give the key: without them there is no telling what to skip.
  if (cursor.DistinctKeyCount > 0 && cursor.Positioned() &&
      ReadRecordForIndex(cursor.SessionID(), cursor.RecordID, cursor.MoveBuffer()) != grFound) {
    return grNoRecord;
  }
  int32_t state = record_manager_->TableState();
  bool index_positions = cursor.ActiveIndexID != -1;
  // The bitmap is rebuilt when a fill is asked for, when the table changed since it was made, or
  // when the active order changed between physical and index positions.
  if (cursor.FillBitmap || cursor.Bitmap.IsStale(state) ||
      cursor.Bitmap.IndexPositions() != index_positions) {
    cursor.Bitmap.Reset(state, index_positions);
  }
  TQELRecordID found;
  bool have = false;
  if (cursor.FillBitmap && !cursor.Bitmap.Complete()) {
    // FillBitmap is a single request; it is cleared before the full search so that the fill is
    // tried only once.
    cursor.FillBitmap = false;
    search.Find(true, nullptr, true, found);
  }
  if (cursor.Bitmap.Complete()) {
    const TQELBitsArray& bits = cursor.Bitmap.Bits();
    int64_t from;
    if (cursor.BeforeFirst) {
      // -1 and INT64_MAX lie outside every position, so NextSet or PriorSet answers with the first
      // or last set bit. For example, with bits 2 and 5 set and the cursor before-first, a forward
      // read lands on position 2.
      from = -1;
    } else if (cursor.AfterLast) {
      from = INT64_MAX;
    } else {
      from = search.PositionOf(cursor.RecordID, cursor.RecordBuffer());
    }
    int64_t next = forward ? bits.NextSet(from) : bits.PriorSet(from);
    // A negative answer means no set bit remains in that direction.
    if (next >= 0) {
      found = search.RecordAt(next);
      have = true;
    }
  } else {
    have = search.Find(forward, nullptr, false, found);
  }
  if (!have) {
    // When nothing is found, the cursor moves past the end in the direction it was reading.
    if (forward) {
      cursor.SetAfterLast();
      return grAfterLast;
    }
    cursor.SetBeforeFirst();
    return grBeforeFirst;
  }
  if (const uint8_t* record = search.FoundRecord()) {
    // The search read the record to test it: no second read.
    std::memcpy(cursor.RecordBuffer(), record, static_cast<size_t>(cursor.RecordSize()));
    cursor.SetPosition(found);
    return grFound;
  }
  // A record that is found but cannot be read leaves the cursor where it was and passes the read
  // result on.
  int32_t result = ReadRecordForIndex(cursor.SessionID(), found, cursor.RecordBuffer());
  if (result == grFound) cursor.SetPosition(found);
  return static_cast<uint8_t>(result);
}

bool TQELTableData::Locate(TQELCursorState& cursor,
                           const TQELScanSearchConditionArray& conditions) {
  Guard guard(database_.Lock);
  // Error 20214 is raised when the read lock cannot be had.
  ReadBracket bracket(*this, cursor.SessionID(), 20214);
  if (record_manager_->RecordCount() == 0) return false;
  RefreshTemporaryIndexes(cursor);
  bool before_first = cursor.BeforeFirst;
  bool after_last = cursor.AfterLast;
  TQELRecordID saved = cursor.RecordID;
  // The search starts before the first record, so it finds the first match of the view, not one
  // after the current record.
  cursor.SetBeforeFirst();
  TQELRecordSearch search(*this, cursor);
  TQELRecordID found;
  if (search.Find(true, &conditions, false, found) &&
      ReadRecordForIndex(cursor.SessionID(), found, cursor.RecordBuffer()) == grFound) {
    cursor.SetPosition(found);
    return true;
  }
  // When nothing is found or the read fails, the earlier position and flags come back. Only
  // RecordID and the flags are restored.
  cursor.RecordID = saved;
  cursor.BeforeFirst = before_first;
  cursor.AfterLast = after_last;
  return false;
}

bool TQELTableData::FindKey(TQELCursorState& cursor, uint8_t comparison) {
  if (cursor.ActiveIndexID == -1) {
    throw EQELException(20258,
                        "No active index is set for Key search. Set Table.IndexName to the index "
                        "on search fields.");
  }
  TQELScanSearchConditionArray conditions;
  // A single key condition on the active index, compared against the cursor's key buffer with
  // KeyCount fields and the PartialKey flag.
  conditions.Add(TQELScanSearchCondition::MakeKey(comparison, cursor.ActiveIndexID,
                                                  cursor.KeyBuffer.data(), cursor.RecordSize(),
                                                  cursor.KeyCount, cursor.PartialKey));
  // Locate supplies the database lock and the read lock, so none is taken here.
  return Locate(cursor, conditions);
}

void TQELTableData::SetBlobFromStream(uint8_t*, int32_t, TQELStream&) {
  throw std::logic_error("BLOB storage is not available for this table");
}

// The base storage holds no BLOB data, so there is nothing to free.
void TQELTableData::FreeBlob(uint8_t*, int32_t) {}

void TQELTableData::FreeRecordBlobs(uint8_t* record) {
  // Tables without BLOB fields skip the field loop entirely.
  if (!field_manager_->HasBlobFields()) return;
  for (int32_t i = 0; i < FieldDefs().Count(); ++i) {
    // FreeBlob is given the field number in FieldDefs order.
    if (FieldDefs().Field(i).IsBlob()) FreeBlob(record, i);
  }
}

std::unique_ptr<TQELStream> TQELTableData::CreateBlobStream(TQELCursorState&, bool, int32_t) {
  throw std::logic_error("BLOB storage is not available for this table");
}

uint8_t* TQELTableData::GetBlobData(TQELCursorState&, const uint8_t*, int32_t, int32_t[3],
                                    int64_t&) {
  throw std::logic_error("BLOB storage is not available for this table");
}

void TQELTableData::SetBlobData(int32_t, const uint8_t*, const int32_t[3], int64_t, uint8_t*) {
  throw std::logic_error("BLOB storage is not available for this table");
}

// Buffers from GetBlobData are given back through the same engine memory manager they came from.
void TQELTableData::FreeBlobData(uint8_t*& data) { MemoryManager().FreeAndNillMem(data); }

void TQELTableData::UpdateCursorBitmap(TQELCursorState& cursor, bool physical_current, bool passes,
                                       int32_t state_before) {
  TQELRecordBitmap& bitmap = cursor.Bitmap;
  // A bitmap not in use needs no upkeep.
  if (!bitmap.InUse()) return;
  if (bitmap.IndexPositions()) {
    // Index positions shift with every change of the tree.
    bitmap.Invalidate();
    return;
  }
  // A bitmap already stale before the change will be rebuilt anyway. A cursor not on the changed
  // physical record has no bit to set.
  if (bitmap.IsStale(state_before) || !physical_current) return;
  // Only the changed record's bit is set to whether it passes the view. Stamping the new table
  // state keeps this change from marking the bitmap stale.
  bitmap.Bits().SetBitTo(RecordIDToPosition(cursor.RecordID), passes);
  bitmap.SetTableState(record_manager_->TableState());
}

bool TQELTableData::InsertRecord(TQELCursorState& cursor) {
  Guard guard(database_.Lock);
  if (!record_manager_) throw EQELException(10010, "Nil pointer occured");
  // The state before the change is what the bitmap and index upkeep compare against.
  int32_t state = record_manager_->TableState();
  TQELRecordID id;
  // A refused insert returns false before any index or bitmap is touched.
  if (!record_manager_->InsertRecord(cursor.SessionID(), cursor.RecordBuffer(), id)) return false;
  cursor.RecordID = id;
  TQELRecordSearch search(*this, cursor);
  // RecordID is set first because UpdateCursorBitmap takes the bit position from it.
  UpdateCursorBitmap(cursor, true, search.PassesView(cursor.RecordBuffer()), state);
  index_manager_->InsertRecord(cursor, state);
  // MarkCurrent gets the state before and after, so index data made for the old state can count as
  // current for the new one.
  index_manager_->MarkCurrent(cursor.SessionID(), state, record_manager_->TableState());
  // The trailer marks the buffer as an inserted record with its new ID.
  cursor.StoreTrailer(cursor.RecordBuffer(), id, TQELCursorState::kStatusInserted);
  cursor.SetPosition(id);
  CommitChanges(cursor.SessionID(), LeavesPending(cursor));
  return true;
}

bool TQELTableData::UpdateRecord(TQELCursorState& cursor) {
  Guard guard(database_.Lock);
  if (!record_manager_) throw EQELException(10014, "Nil pointer occured");
  int32_t state = record_manager_->TableState();
  // The index manager is called before the record is stored (true) and again after (false); if the
  // record manager refuses, the index changes of the first call are undone.
  index_manager_->UpdateRecord(cursor, true, state);
  if (!record_manager_->UpdateRecord(cursor.SessionID(), cursor.RecordBuffer(), cursor.RecordID)) {
    index_manager_->RestoreAfterRefusedUpdate(cursor);
    return false;
  }
  index_manager_->UpdateRecord(cursor, false, state);
  index_manager_->MarkCurrent(cursor.SessionID(), state, record_manager_->TableState());
  // Only a complete bitmap is kept up to date here; any other is rebuilt when next needed.
  if (cursor.Bitmap.Complete()) {
    TQELRecordSearch search(*this, cursor);
    UpdateCursorBitmap(cursor, true, search.PassesView(cursor.RecordBuffer()), state);
  }
  CommitChanges(cursor.SessionID(), LeavesPending(cursor));
  return true;
}

bool TQELTableData::DeleteRecord(TQELCursorState& cursor) {
  Guard guard(database_.Lock);
  if (!record_manager_) throw EQELException(10013, "Nil pointer occured");
  // The neighbour the cursor lands on: next, else prior, else none.
  TQELRecordID victim = cursor.RecordID;
  bool before_first = cursor.BeforeFirst;
  bool after_last = cursor.AfterLast;
  std::vector<uint8_t> record(cursor.RecordBuffer(), cursor.RecordBuffer() + cursor.RecordSize());
  TQELRecordID neighbour;
  bool have_neighbour = false;
  if (GetRecord(cursor, gdNext) == grFound) {
    neighbour = cursor.RecordID;
    have_neighbour = true;
  } else {
    // The prior neighbour is looked for from the victim's own position and record, not from where
    // the failed forward read left the cursor.
    cursor.SetPosition(victim);
    std::memcpy(cursor.RecordBuffer(), record.data(), record.size());
    if (GetRecord(cursor, gdPrior) == grFound) {
      neighbour = cursor.RecordID;
      have_neighbour = true;
    }
  }
  // The cursor is put back on the victim, because the index manager deletes what the cursor holds.
  cursor.RecordID = victim;
  cursor.BeforeFirst = before_first;
  cursor.AfterLast = after_last;
  std::memcpy(cursor.RecordBuffer(), record.data(), record.size());

  int32_t state = record_manager_->TableState();
  // Whether the bitmap is current is checked before the delete changes the table state; only then
  // is the new state stamped after the bit is cleared.
  bool bitmap_current = cursor.Bitmap.Complete() && !cursor.Bitmap.IsStale(state);
  index_manager_->DeleteRecord(cursor, state);
  if (!record_manager_->DeleteRecord(cursor.SessionID(), victim)) {
    index_manager_->RestoreAfterRefusedDelete(cursor);
    return false;
  }
  index_manager_->MarkCurrent(cursor.SessionID(), state, record_manager_->TableState());
  // The record's BLOBs are freed from the saved copy, only after the record manager has accepted
  // the delete.
  FreeRecordBlobs(cursor.RecordBuffer());
  if (cursor.Bitmap.InUse()) {
    if (cursor.Bitmap.IndexPositions()) {
      cursor.Bitmap.Invalidate();
    } else {
      cursor.Bitmap.Bits().ClearBit(RecordIDToPosition(victim));
      if (bitmap_current) cursor.Bitmap.SetTableState(record_manager_->TableState());
    }
  }
  cursor.PositionCache.Clear();
  // The cursor lands on the neighbour when it can still be read; otherwise it goes before-first
  // with no record ID.
  if (have_neighbour &&
      ReadRecordForIndex(cursor.SessionID(), neighbour, cursor.RecordBuffer()) == grFound) {
    cursor.SetPosition(neighbour);
  } else {
    cursor.SetBeforeFirst();
    cursor.RecordID.Invalidate();
  }
  CommitChanges(cursor.SessionID(), LeavesPending(cursor));
  return true;
}

int64_t TQELTableData::CursorRecordCount(TQELCursorState& cursor) {
  Guard guard(database_.Lock);
  ReadBracket bracket(*this, cursor.SessionID(), 20218);
  // Without a restriction the count is the record manager's count, with no search.
  if (!cursor.Restricted()) return record_manager_->RecordCount();
  RefreshTemporaryIndexes(cursor);
  int32_t state = record_manager_->TableState();
  bool index_positions = cursor.ActiveIndexID != -1;
  // A bitmap that is incomplete, stale or built for the other kind of positions is reset and
  // filled by one full forward search.
  if (!cursor.Bitmap.Complete() || cursor.Bitmap.IsStale(state) ||
      cursor.Bitmap.IndexPositions() != index_positions) {
    cursor.Bitmap.Reset(state, index_positions);
    if (record_manager_->RecordCount() > 0) {
      TQELRecordSearch search(*this, cursor);
      TQELRecordID unused;
      search.Find(true, nullptr, true, unused);
    } else {
      // On an empty table the reset bitmap is marked complete with no bits set, so the count is 0.
      cursor.Bitmap.SetComplete(true);
    }
  }
  return cursor.Bitmap.Bits().Count();
}

void TQELTableData::SetRecNo(TQELCursorState& cursor, int64_t n) {
  Guard guard(database_.Lock);
  int64_t count = CursorRecordCount(cursor);
  // A view with no records leaves the cursor where it is.
  if (count <= 0) return;
  // n is clamped to 1..count. For example, with count 10, n = 15 becomes 10 and n = 0 becomes 1.
  if (n > count) n = count;
  if (n < 1) n = 1;
  TQELRecordID id;
  bool found = true;
  if (cursor.Restricted()) {
    TQELRecordSearch search(*this, cursor);
    // CursorRecordCount above has just completed the bitmap; Select gives the position of the n-th
    // set bit.
    id = search.RecordAt(cursor.Bitmap.Bits().Select(n));
  } else if (cursor.ActiveIndexID != -1) {
    // With an active index, the index itself maps the number to a record.
    Index(cursor.ActiveIndexID).GetRecordIDByRecNo(cursor.SessionID(), id, n);
  } else {
    id = RecordNoToID(cursor, n, found);
  }
  // `found` is set only by the physical branch. The cursor moves only when the record reads back.
  if (found && ReadRecordForIndex(cursor.SessionID(), id, cursor.RecordBuffer()) == grFound) {
    cursor.SetPosition(id);
  }
}

int64_t TQELTableData::GetRecNo(TQELCursorState& cursor) {
  Guard guard(database_.Lock);
  // -1 when the cursor has no record or its record can no longer be read.
  if (!cursor.Positioned()) return -1;
  if (ReadRecordForIndex(cursor.SessionID(), cursor.RecordID, cursor.MoveBuffer()) != grFound) {
    return -1;
  }
  if (cursor.Restricted()) {
    // Called for its side effect: the bitmap is complete and current afterwards.
    CursorRecordCount(cursor);
    TQELRecordSearch search(*this, cursor);
    int64_t position = search.PositionOf(cursor.RecordID, cursor.MoveBuffer());
    // A record that does not pass the view has no number in it. Otherwise the number is one more
    // than the Rank at its position; for example, with bits 2, 5 and 9 set, position 5 gives 2.
    if (!cursor.Bitmap.Bits().Bit(position)) return -1;
    return cursor.Bitmap.Bits().Rank(position) + 1;
  }
  if (cursor.ActiveIndexID != -1) {
    // Temporary indexes are brought up to date before the index is asked.
    RefreshTemporaryIndexes(cursor);
    return Index(cursor.ActiveIndexID)
        .GetRecNo(cursor.SessionID(), cursor.RecordID, cursor.MoveBuffer());
  }
  return RecordIDToNo(cursor);
}

int64_t TQELTableData::ApproximateRecNo(TQELCursorState& cursor) {
  Guard guard(database_.Lock);
  // On an empty table no search and no read lock are needed.
  return record_manager_->RecordCount() > 0 ? CursorRecordCount(cursor) : 0;
}

int64_t TQELTableData::LastAutoincValue(int32_t, const TQELSessionContext*) { return 0; }

void TQELTableData::SessionRolledBack(TQELSessionContext& session) {
  Guard guard(database_.Lock);
  for (TQELCursorState* c : cursors_) {
    // Only cursors of the rolled-back session that read through a temporary index are refreshed;
    // the other cursors are skipped.
    if (c->Session() != &session || c->ActiveIndexID == -1) continue;
    const TQELIndexDef* def = index_manager_->IndexDefs().FindIndexByObjectID(c->ActiveIndexID);
    if (def && def->Temporary()) RefreshTemporaryIndexes(*c);
  }
}

std::string TQELTableData::FindOrCreateIndex(TQELCursorState& cursor,
                                             const std::vector<std::string>& names,
                                             const std::vector<std::string>& directions,
                                             const std::vector<std::string>& case_words,
                                             bool& created) {
  Guard guard(database_.Lock);
  std::string name =
      index_manager_->FindOrCreateIndex(cursor, names, directions, case_words, created);
  // A newly built index is committed at once unless the cursor leaves changes pending.
  CommitChanges(cursor.SessionID(), LeavesPending(cursor));
  return name;
}

void TQELTableData::SetActiveIndex(TQELCursorState& cursor, const std::string& name) {
  Guard guard(database_.Lock);
  int32_t id = -1;
  // An empty name selects physical order (-1). An unknown name throws 20018 before the cursor is
  // changed.
  if (!name.empty()) {
    const TQELIndexDef* def = index_manager_->IndexDefs().FindIndex(name);
    if (def == nullptr) throw EQELException(20018, "Index not found");
    id = def->ObjectID();
  }
  cursor.ActiveIndexID = id;
  // The bitmap and position cache are dropped because positions depend on the active order.
  cursor.Bitmap.Invalidate();
  cursor.PositionCache.Clear();
}

void TQELTableData::PrepareRecord(TQELCursorState& cursor, bool inserting, bool apply_defaults) {
  Guard guard(database_.Lock);
  if (inserting) {
    // Defaults apply only to non-internal inserts that ask for them; auto-increment values go into
    // every insert.
    if (apply_defaults && !cursor.Internal) field_manager_->ApplyDefaults(cursor.RecordBuffer());
    field_manager_->AssignAutoincValues(cursor.Session(), cursor.RecordBuffer());
  }
  // Internal cursors skip the constraints; for all others a failed constraint raises.
  if (!cursor.Internal) CheckConstraints(cursor, true, inserting);
}

bool TQELTableData::CheckConstraints(TQELCursorState& cursor, bool raise, bool inserting) {
  Guard guard(database_.Lock);
  // Only an update gives the old record, so the constraint manager can compare the old values
  // against the new ones.
  return constraint_manager_->CheckConstraints(cursor.SessionID(), cursor.RecordBuffer(), raise,
                                               inserting,
                                               inserting ? nullptr : cursor.OldRecordBuffer());
}

}  // namespace qel
