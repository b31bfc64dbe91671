// TQELBaseIndexManager: a table's index definitions and their live index
// objects, kept current as records change, and the session-owned temporary
// indexes made for an ORDER BY or a key search on columns no index serves.
//
// Index objects are made on first use through the installed index factory
// (qel_index.h) and opened on their existing storage. A permanent index
// follows every change of the table. A temporary index belongs to one
// session and its pages to that session's page manager, so only that
// session's changes keep it current: it remembers the table state it
// matches, and when another session has changed the table since, the owner
// rebuilds it before its next use.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/tables/qel_index.h"
#include "engine/core/values/index_defs.h"

namespace qel {

class TQELCursorState;
class TQELPageManager;
class TQELTableParts;
class TQELValueStream;

class TQELBaseIndexManager {
 public:
  TQELBaseIndexManager(TQELTableParts& table, TQELPageManager* page_manager);
  virtual ~TQELBaseIndexManager();
  TQELBaseIndexManager(const TQELBaseIndexManager&) = delete;
  TQELBaseIndexManager& operator=(const TQELBaseIndexManager&) = delete;

  // The definition list in its persisted form.
  virtual void LoadFromStream(TQELValueStream& stream);
  virtual void SaveToStream(TQELValueStream& stream) const;
  // Replaces the definitions (index objects are made again on use).
  virtual void Assign(const TQELIndexDefs& defs);

  TQELIndexDefs& IndexDefs() { return index_defs_; }
  const TQELIndexDefs& IndexDefs() const { return index_defs_; }
  TQELTableParts& Table() const { return table_; }
  // Pages of the table's indexes, and of the temporary indexes.
  TQELPageManager* PageManager() const { return page_manager_; }
  TQELPageManager* TemporaryPageManager() const { return temporary_page_manager_; }
  void SetTemporaryPageManager(TQELPageManager* manager) { temporary_page_manager_ = manager; }

  // The index object of a definition, made and opened on first use; no
  // definition with that ID: 20018 "Index not found".
  TQELIndex& Index(int32_t object_id);
  // Adds a definition (which already has its ObjectID) and creates its
  // storage, filled from the table's records through `cursor` when given.
  TQELIndex& AddIndex(const TQELIndexDef& def, TQELCursorState* cursor);
  // The index object drops its storage, then the definition goes.
  void DropIndex(int32_t object_id, int32_t session);
  void EmptyAll(int32_t session);

  // The ObjectID of an index serving the columns for the cursor's session,
  // or -1.
  int32_t FindIndexForColumns(const std::vector<std::string>& names,
                              const std::vector<std::string>& directions,
                              const std::vector<std::string>& case_words, int32_t session) const;
  // An index serving the columns; when there is none, a temporary index of
  // the cursor's session is made and built. `created` tells which.
  std::string FindOrCreateIndex(TQELCursorState& cursor, const std::vector<std::string>& names,
                                const std::vector<std::string>& directions,
                                const std::vector<std::string>& case_words, bool& created);

  // Record changes, for every index the acting session keeps current at
  // `state`, the record manager's counter before the change.
  void InsertRecord(TQELCursorState& cursor, int32_t state);
  void DeleteRecord(TQELCursorState& cursor, int32_t state);
  // With `before` the entries of the old-record buffer are removed (ahead of
  // the record manager's update), without it the new ones inserted.
  void UpdateRecord(TQELCursorState& cursor, bool before, int32_t state);
  // After the record manager made the change: the indexes kept current at
  // `state_before` now match `state_after`.
  void MarkCurrent(int32_t session, int32_t state_before, int32_t state_after);
  // After a refused update: the old record's entries that the first update
  // call removed go back.
  void RestoreAfterRefusedUpdate(TQELCursorState& cursor);
  // After a refused delete: the record's entries go back.
  void RestoreAfterRefusedDelete(TQELCursorState& cursor);

  // Renames a column in every definition and index object.
  void RenameColumn(const std::string& old_name, const std::string& new_name);

  // Rebuilds the session's temporary indexes that another session's change
  // made stale. Re-entrance (a rebuild reading the table) does nothing.
  void RefreshTemporaryIndexes(TQELCursorState& cursor, int32_t table_state);
  // Whether the index is kept current by the session's changes.
  bool MaintainedBy(const TQELIndexDef& def, int32_t session) const;

 private:
  TQELIndex& MakeObject(const TQELIndexDef& def);
  // The indexes a change by `session` at `state_before` keeps current.
  std::vector<TQELIndexDef*> Maintained(int32_t session, int32_t state_before) const;

  TQELTableParts& table_;
  TQELPageManager* page_manager_;
  TQELPageManager* temporary_page_manager_ = nullptr;
  TQELIndexDefs index_defs_;
  std::map<int32_t, std::unique_ptr<TQELIndex>> objects_;
  bool rebuilding_ = false;
};

}  // namespace qel
