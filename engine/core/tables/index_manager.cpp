// TQELBaseIndexManager: see index_manager.h.
#include "engine/core/tables/index_manager.h"

#include <cstring>

#include "engine/codec/engine_buffer.h"
#include "engine/codec/qel_exception.h"
#include "engine/core/tables/cursor_state.h"
#include "engine/core/tables/database_data.h"
#include "engine/core/tables/table_parts.h"
#include "engine/core/values/meta_object_def.h"
#include "engine/storage/pages/page_manager.h"
#include "platform/text/identifier.h"

namespace qel {

TQELBaseIndexManager::TQELBaseIndexManager(TQELTableParts& table, TQELPageManager* page_manager)
    : table_(table), page_manager_(page_manager) {}

TQELBaseIndexManager::~TQELBaseIndexManager() = default;

// Cached index objects were opened on the old definitions, so they are dropped first. Index makes
// and opens them again from the loaded list on first use.
void TQELBaseIndexManager::LoadFromStream(TQELValueStream& stream) {
  objects_.clear();
  index_defs_.LoadFromStream(stream);
}

void TQELBaseIndexManager::SaveToStream(TQELValueStream& stream) const {
  index_defs_.SaveToStream(stream);
}

void TQELBaseIndexManager::Assign(const TQELIndexDefs& defs) {
  objects_.clear();
  index_defs_.Assign(defs);
}

// Assigning into objects_ replaces, and so destroys, any object already held under the same
// ObjectID. The returned reference stays valid only while that entry remains in the map.
TQELIndex& TQELBaseIndexManager::MakeObject(const TQELIndexDef& def) {
  auto object = IndexFactory()->CreateIndexObject(*this);
  TQELIndex& ref = *object;
  objects_[def.ObjectID()] = std::move(object);
  return ref;
}

// A cached object is returned when present. Otherwise the definition is looked up and an object is
// made and opened on it. If opening throws, the half-made object is erased, so the next call tries
// afresh instead of finding an unopened object.
TQELIndex& TQELBaseIndexManager::Index(int32_t object_id) {
  auto it = objects_.find(object_id);
  if (it != objects_.end()) return *it->second;
  TQELIndexDef* def = index_defs_.FindIndexByObjectID(object_id);
  if (def == nullptr) throw EQELException(20018, "Index not found");
  TQELIndex& index = MakeObject(*def);
  try {
    index.OpenIndex(*def);
  } catch (...) {
    objects_.erase(object_id);
    throw;
  }
  return index;
}

// The definition is copied into the list before the object is built, so the object and later calls
// see the list's copy. `added` stays valid after the move because the unique_ptr's target does not
// move. On any failure the object and the definition are removed again and the build's exception
// is rethrown, leaving both lists as they were.
TQELIndex& TQELBaseIndexManager::AddIndex(const TQELIndexDef& def, TQELCursorState* cursor) {
  auto copy = std::make_unique<TQELIndexDef>();
  copy->Assign(def);
  TQELIndexDef& added = *copy;
  index_defs_.Add(std::move(copy));
  TQELIndex* made = nullptr;
  try {
    TQELIndex& index = MakeObject(added);
    made = &index;
    index.CreateIndex(cursor, added);
    return index;
  } catch (...) {
    // Storage a failed build already took goes back (a unique index refused
    // over duplicate keys leaves no pages behind); the build's own failure
    // is the one reported.
    if (made != nullptr && made->Def().RootPage() != -1) {
      // Errors from dropping are swallowed so they cannot replace the build's own exception.
      // Without a cursor the drop runs as the system session.
      try {
        made->DropIndex(cursor != nullptr ? cursor->SessionID() : kSystemSessionID);
      } catch (...) {
      }
    }
    objects_.erase(added.ObjectID());
    index_defs_.Delete(index_defs_.IndexOfObjectID(added.ObjectID()));
    throw;
  }
}

// The position is taken before Index runs, so an unknown ID fails here before any object is made.
// Index only reads the definition list, so the position still names the same definition when it is
// deleted, after the storage and the object are gone.
void TQELBaseIndexManager::DropIndex(int32_t object_id, int32_t session) {
  int32_t position = index_defs_.IndexOfObjectID(object_id);
  if (position < 0) throw EQELException(20018, "Index not found");
  Index(object_id).DropIndex(session);
  objects_.erase(object_id);
  index_defs_.Delete(position);
}

// Every definition is emptied, temporary ones of any session included. Each is then marked as
// matching the record manager's current table state, so none counts as stale afterwards.
void TQELBaseIndexManager::EmptyAll(int32_t session) {
  for (int32_t i = 0; i < index_defs_.Count(); ++i) {
    TQELIndexDef& def = index_defs_.GetIndexDef(i);
    Index(def.ObjectID()).EmptyIndex(session);
    def.SetTableState(table_.RecordManager().TableState());
  }
}

int32_t TQELBaseIndexManager::FindIndexForColumns(const std::vector<std::string>& names,
                                                  const std::vector<std::string>& directions,
                                                  const std::vector<std::string>& case_words,
                                                  int32_t session) const {
  return index_defs_.FindIndexForColumns(&names, &directions, table_.FieldDefs(), session,
                                         &case_words);
}

// Example: with an index already serving the columns, its name comes back and `created` is false.
// Otherwise a temporary definition is added and built through the cursor; it is owned by the
// cursor's session and stamped with the current table state and a new database ObjectID. If that
// throws, `created` is left untouched. The local def's name is returned, and AddIndex copied it
// unchanged.
std::string TQELBaseIndexManager::FindOrCreateIndex(TQELCursorState& cursor,
                                                    const std::vector<std::string>& names,
                                                    const std::vector<std::string>& directions,
                                                    const std::vector<std::string>& case_words,
                                                    bool& created) {
  int32_t id = FindIndexForColumns(names, directions, case_words, cursor.SessionID());
  if (id != -1) {
    created = false;
    return index_defs_.FindIndexByObjectID(id)->Name();
  }
  TQELIndexDef def;
  def.SetName(index_defs_.NewTemporaryIndexName());
  def.SetColumnsFromLists(names, directions, case_words);
  def.SetTemporary(true);
  def.SetOwnerSession(cursor.SessionID());
  def.SetTableState(table_.RecordManager().TableState());
  def.SetObjectID(table_.Database().NextObjectID());
  AddIndex(def, &cursor);
  created = true;
  return def.Name();
}

// Permanent indexes are kept current by every session, a temporary one only by its owner. Unlike
// Maintained, this ignores the table state.
bool TQELBaseIndexManager::MaintainedBy(const TQELIndexDef& def, int32_t session) const {
  return !def.Temporary() || def.OwnerSession() == session;
}

std::vector<TQELIndexDef*> TQELBaseIndexManager::Maintained(int32_t session,
                                                            int32_t state_before) const {
  std::vector<TQELIndexDef*> result;
  // Example: session 3's change at state 7 keeps following session 3's temporary index stamped 7.
  // If session 5 moves the table to state 8 first, session 3's next change passes 8, so the index
  // is skipped and stays stale until RefreshTemporaryIndexes. The returned pointers point into
  // index_defs_ and stay valid while the list is neither added to nor deleted from.
  for (int32_t i = 0; i < index_defs_.Count(); ++i) {
    TQELIndexDef& def = index_defs_.GetIndexDef(i);
    // A temporary index that is already stale gets rebuilt whole before its
    // next use; following one change would not make it current.
    if (def.Temporary() && (def.OwnerSession() != session || def.TableState() != state_before)) {
      continue;
    }
    result.push_back(&def);
  }
  return result;
}

// The index object may change its root page. Copying it back into the list's definition keeps what
// SaveToStream writes in step with the storage; DeleteRecord and UpdateRecord do the same.
void TQELBaseIndexManager::InsertRecord(TQELCursorState& cursor, int32_t state) {
  for (TQELIndexDef* def : Maintained(cursor.SessionID(), state)) {
    TQELIndex& index = Index(def->ObjectID());
    index.InsertRecord(cursor);
    def->SetRootPage(index.Def().RootPage());
  }
}

void TQELBaseIndexManager::DeleteRecord(TQELCursorState& cursor, int32_t state) {
  for (TQELIndexDef* def : Maintained(cursor.SessionID(), state)) {
    TQELIndex& index = Index(def->ObjectID());
    index.DeleteRecord(cursor);
    def->SetRootPage(index.Def().RootPage());
  }
}

// The two calls of an update, with and without `before`, need the same `state` so that Maintained
// picks the same indexes for both halves.
void TQELBaseIndexManager::UpdateRecord(TQELCursorState& cursor, bool before, int32_t state) {
  for (TQELIndexDef* def : Maintained(cursor.SessionID(), state)) {
    TQELIndex& index = Index(def->ObjectID());
    index.UpdateRecord(cursor, before);
    def->SetRootPage(index.Def().RootPage());
  }
}

// The same filter as the change calls is used, so only the indexes they touched move to
// `state_after`. A skipped stale temporary keeps its old stamp and so still differs from the
// table's state.
void TQELBaseIndexManager::MarkCurrent(int32_t session, int32_t state_before, int32_t state_after) {
  for (TQELIndexDef* def : Maintained(session, state_before)) def->SetTableState(state_after);
}

namespace {

// Puts the old-record buffer where the index operations read the record,
// for as long as it lives.
class OldRecordInPlace {
 public:
  // Both the record and the old-record buffers are taken to be RecordSize bytes. The destructor
  // copies the saved record back, also when an exception unwinds through the scope.
  explicit OldRecordInPlace(TQELCursorState& cursor)
      : cursor_(cursor), saved_(cursor.RecordSize()) {
    std::memcpy(saved_.data(), cursor.RecordBuffer(), static_cast<size_t>(cursor.RecordSize()));
    std::memcpy(cursor.RecordBuffer(), cursor.OldRecordBuffer(),
                static_cast<size_t>(cursor.RecordSize()));
  }
  ~OldRecordInPlace() {
    std::memcpy(cursor_.RecordBuffer(), saved_.data(), static_cast<size_t>(cursor_.RecordSize()));
  }

 private:
  TQELCursorState& cursor_;
  EngineBuffer saved_;
};

}  // namespace

// The refused update did not move the table state, so the current state equals the state_before of
// the first call and Maintained picks the same indexes. Keys are compared while both buffers still
// hold their own records. Only indexes whose key differs get the old record inserted, with the old
// record swapped into the record buffer meanwhile.
void TQELBaseIndexManager::RestoreAfterRefusedUpdate(TQELCursorState& cursor) {
  int32_t state = table_.RecordManager().TableState();
  std::vector<TQELIndex*> changed;
  for (TQELIndexDef* def : Maintained(cursor.SessionID(), state)) {
    TQELIndex& index = Index(def->ObjectID());
    if (index.CompareRecordKeys(cursor.OldRecordBuffer(), cursor.RecordBuffer(), -1) != 0) {
      changed.push_back(&index);
    }
  }
  OldRecordInPlace old(cursor);
  for (TQELIndex* index : changed) index->InsertRecord(cursor);
}

// The record buffer's entries go into every index kept current at the current table state, which
// the refused delete left unchanged.
void TQELBaseIndexManager::RestoreAfterRefusedDelete(TQELCursorState& cursor) {
  int32_t state = table_.RecordManager().TableState();
  for (TQELIndexDef* def : Maintained(cursor.SessionID(), state)) {
    Index(def->ObjectID()).InsertRecord(cursor);
  }
}

// Names are matched with platform::SameIdentifier, and every matching column of a definition is
// renamed. Only objects already made are reopened on the changed definition; the others read it
// when Index first opens them.
void TQELBaseIndexManager::RenameColumn(const std::string& old_name, const std::string& new_name) {
  for (int32_t i = 0; i < index_defs_.Count(); ++i) {
    TQELIndexDef& def = index_defs_.GetIndexDef(i);
    bool renamed = false;
    for (int32_t c = 0; c < def.ColumnCount(); ++c) {
      if (platform::SameIdentifier(def.Column(c).name, old_name)) {
        def.Column(c).name = new_name;
        renamed = true;
      }
    }
    auto it = objects_.find(def.ObjectID());
    if (renamed && it != objects_.end()) it->second->OpenIndex(def);
  }
}

// Example: an owner's temporary index stamped 7, with table_state 9, is rebuilt through the
// cursor, given its new root page and stamped 9. An index already at 9, a permanent one and
// another session's are left alone. The rebuild reads the table, which can lead back here, so
// rebuilding_ makes that inner call a no-op; it is cleared on both normal and exceptional exit.
void TQELBaseIndexManager::RefreshTemporaryIndexes(TQELCursorState& cursor, int32_t table_state) {
  if (rebuilding_) return;
  rebuilding_ = true;
  try {
    for (int32_t i = 0; i < index_defs_.Count(); ++i) {
      TQELIndexDef& def = index_defs_.GetIndexDef(i);
      if (!def.Temporary() || def.OwnerSession() != cursor.SessionID()) continue;
      if (def.TableState() == table_state) continue;
      TQELIndex& index = Index(def.ObjectID());
      index.RebuildIndex(cursor);
      def.SetRootPage(index.Def().RootPage());
      def.SetTableState(table_state);
    }
  } catch (...) {
    rebuilding_ = false;
    throw;
  }
  rebuilding_ = false;
}

}  // namespace qel
