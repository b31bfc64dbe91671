// TQELCursor: one open view of one table through a session — what the
// dataset components and the SQL engine do all their record work through.
//
// A cursor adds to the table data's record operations the record buffer
// and the position (kept in a TQELCursorState, which is all the table data
// sees of a cursor), a private copy of the table's definitions, a
// projection (the visible fields, a subset or renaming of the table's), the
// range, filters and key of key searches, the edit protocol with its result
// codes, the table and record locks of shared databases, and the BLOB
// streams of its record.
//
// The virtual operations keep the engine's slot order; the base gives
// RenameField (in the cursor's copy), GetIndexDefs and FreeRecordBuffer,
// TQELLocalCursor everything else.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/sessions/cursor_result.h"
#include "engine/core/tables/cursor_state.h"
#include "engine/core/tables/local_blob_stream.h"
#include "engine/core/values/constraint_defs.h"
#include "engine/core/values/field_defs.h"
#include "engine/core/values/index_defs.h"
#include "engine/core/values/qel_variant.h"

namespace qel {

class TQELBaseSession;
class TQELDatabaseData;
class TQELTableData;


// One visible field: its name as the cursor shows it and the table field it
// stands for.
struct TQELVisibleField {
  std::string name;
  int32_t table_field_no;
};

class TQELCursor {
 public:
  explicit TQELCursor(TQELBaseSession& session);
  virtual ~TQELCursor();
  TQELCursor(const TQELCursor&) = delete;
  TQELCursor& operator=(const TQELCursor&) = delete;

  // What the caller sets before opening.
  std::string TableName;
  std::string DatabaseName;
  // The session component the cursor was opened through, by name (empty:
  // the default one). Nothing in the cursor reads it or DatabaseName; the
  // component that opens the cursor sets them so that expressions over the
  // cursor (LASTAUTOINC in a filter) can open other tables alongside.
  std::string SessionName;
  // Memory and temporary tables: create the table on Open when it is
  // missing, from the field, index and constraint definitions set here.
  bool CreateIfMissing = false;
  // The table was created through this cursor and goes when it closes.
  bool TemporaryCreated = false;
  TQELFieldDefs CreateFieldDefs;
  TQELIndexDefs CreateIndexDefs;
  TQELConstraintDefs CreateConstraintDefs;
  void SetInternal(bool internal) { state_.Internal = internal; }
  bool Internal() const { return state_.Internal; }
  void SetExclusive(bool exclusive) { state_.Exclusive = exclusive; }

  // Table definition.
  virtual void CreateTable(const TQELFieldDefs& fields, const TQELIndexDefs& indexes,
                           const TQELConstraintDefs& constraints) = 0;
  virtual void DeleteTable() = 0;
  virtual void EmptyTable() = 0;
  virtual void RenameTable(const std::string& new_name) = 0;
  virtual void InitFieldDefs() = 0;
  // Opening and closing the table.
  virtual void Open() = 0;
  virtual void Close() = 0;
  // The database lock (10260 / 10261 when not open).
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
  // A table lock of a shared disk database, asked for `attempts`
  // times `delay_ms` apart; other tables grant at once.
  virtual bool LockTable(uint8_t kind, int32_t attempts, int32_t delay_ms) = 0;
  virtual bool UnlockTable(uint8_t kind) = 0;
  // One try for a table lock that other sessions' edit locks refuse when it
  // is the modify lock (TQELTableLocking::LockTableAgainstEditors); given
  // back with UnlockTable.
  virtual bool LockTableAgainstEditors(uint8_t kind) { return LockTable(kind, 1, 0); }
  // Renames in the cursor's copy of the definitions: 30345 / 30346 for a
  // missing old or a taken new name.
  virtual void RenameField(const std::string& old_name, const std::string& new_name);
  // The table's index definitions, refreshed.
  virtual const TQELIndexDefs& GetIndexDefs();
  // Indexes.
  virtual void AddIndex(const TQELIndexDef& def) = 0;
  virtual void DeleteIndex(const std::string& name) = 0;
  virtual void DeleteAllIndexes() = 0;
  virtual std::string FindOrCreateIndex(const std::vector<std::string>& names,
                                        const std::vector<std::string>& directions,
                                        const std::vector<std::string>& case_words,
                                        bool& created) = 0;
  virtual bool HasIndexFor(const std::vector<std::string>& names,
                           const std::vector<std::string>& directions,
                           const std::vector<std::string>& case_words) = 0;
  // One field of this cursor's record buffer into `target`'s.
  virtual void CopyFieldValue(int32_t field_no, bool visible_numbering, TQELCursor& target,
                              int32_t target_field_no) = 0;
  // A record buffer made empty (every field NULL), with the defaults
  // when asked; released with its BLOB cache entries.
  virtual void InitRecord(uint8_t* buffer, bool apply_defaults) = 0;
  virtual void FreeRecordBuffer(uint8_t* buffer);
  // Reading and positioning.
  virtual int64_t GetRecordCount() = 0;
  // A TQELGetDirection; answers a TQELGetResult.
  virtual uint8_t GetRecord(uint8_t direction) = 0;
  virtual void SetRecNo(int64_t n) = 0;
  virtual int64_t GetRecNo() = 0;
  virtual int32_t CompareBookmarks(const TQELRecordID& a, const TQELRecordID& b) = 0;
  virtual void First() = 0;
  virtual void Last() = 0;
  // The edit protocol; each answers (and leaves in Status()) a
  // TQELCursorResult.
  virtual int32_t Edit() = 0;
  virtual void Cancel(bool inserting) = 0;
  virtual int32_t Post(bool inserting) = 0;
  virtual int32_t Delete() = 0;
  // Order, filters and searches.
  virtual void SetIndexForFields(const std::vector<std::string>& names,
                                 const std::vector<std::string>& directions,
                                 const std::vector<std::string>& case_words) = 0;
  virtual void SetFilter(const std::string& text, uint8_t options) = 0;
  virtual void CancelFilter() = 0;
  // Positions on the first record whose fields (visible names) hold the
  // values; false when there is none.
  virtual bool Locate(const std::vector<std::string>& field_names,
                      const std::vector<const TQELVariant*>& values, uint8_t options) = 0;
  // With the key buffer (SetKey...): a TQELScanKind.
  virtual bool FindKey(uint8_t comparison) = 0;
  virtual bool LocateByValue(const std::string& expression, const TQELVariant& value,
                             uint8_t option) = 0;
  // BLOB streams of the record buffer (visible numbering).
  virtual TQELLocalBLOBStream& OpenBlobStream(int32_t field_no, TQELBlobStreamMode mode) = 0;
  virtual void CloseBlobStream(int32_t field_no) = 0;
  virtual void FreeBlobStreams(bool only_changed) = 0;
  virtual int64_t LastAutoincValue(int32_t field_no) = 0;
  // Outside a transaction, changes between BeginBatch and EndBatch are
  // committed together (CancelBatch throws them away); CheckRecord checks the
  // record buffer against the table's constraints.
  virtual void BeginBatch() = 0;
  virtual void EndBatch() = 0;
  virtual void CancelBatch() = 0;
  virtual bool CheckRecord(bool inserting) = 0;

  // The range on the active index: keys in record-buffer layout over the
  // given numbers of leading key columns.
  void SetRange(const uint8_t* low_key, int32_t low_count, bool low_exclusive,
                const uint8_t* high_key, int32_t high_count, bool high_exclusive);
  void CancelRange();
  // By name; "" for physical order. 20018 for an unknown index.
  void SetActiveIndex(const std::string& name);
  const std::string& ActiveIndexName() const { return active_index_name_; }
  int32_t ActiveIndexID() const { return state_.ActiveIndexID; }
  // The filter the SQL engine sets (kept alive by it while set).
  void SetSqlFilter(const TQELSearchExpression* filter);
  void SetFilterCallback(std::function<bool(const uint8_t* record)> callback);

  // The key of key searches, in record-buffer layout: KeyBuffer() is cleared
  // by ClearKey (every field NULL) and filled with SetKeyField.
  void ClearKey();
  void SetKeyField(int32_t field_no, const TQELVariant& value);
  void SetKeyCount(int32_t count, bool partial = false);

  // Field values of the record buffer, by visible (default) or table
  // number: 10005 / 10006 for numbers outside the fields. A read value
  // borrows the buffer's bytes.
  void GetFieldValue(int32_t field_no, TQELVariant& value, bool visible_numbering = true) const;
  void SetFieldValue(int32_t field_no, const TQELVariant& value, bool visible_numbering = true);
  bool IsFieldNull(int32_t field_no, bool visible_numbering = true) const;

  // Projection from table field names and the names to show them under:
  // 10321 for lists of different lengths, 10322 for empty ones, 10323 for an
  // unknown field.
  void SetProjection(const std::vector<std::string>& table_names,
                     const std::vector<std::string>& display_names);
  const std::vector<TQELVisibleField>& VisibleFields() const { return visible_; }
  int32_t VisibleFieldCount() const { return static_cast<int32_t>(visible_.size()); }
  // The table field number of a visible one (10005 outside).
  int32_t TableFieldNo(int32_t visible_no) const;
  // Zero-fills the bytes after every text's terminator.
  void TrimStrings(uint8_t* buffer) const;

  // Position saved and restored around a side trip.
  struct SavedPosition {
    bool before_first;
    bool after_last;
    TQELRecordID id;
  };
  SavedPosition SavePosition() const;
  void RestorePosition(const SavedPosition& saved);

  bool Opened() const { return opened_; }
  TQELBaseSession& Session() const { return session_; }
  TQELCursorState& State() { return state_; }
  const TQELCursorState& State() const { return state_; }
  uint8_t* RecordBuffer() const { return state_.RecordBuffer(); }
  int32_t RecordSize() const { return state_.RecordSize(); }
  int32_t FullBufferSize() const { return state_.FullBufferSize(); }
  const TQELRecordID& RecordID() const { return state_.RecordID; }
  bool BeforeFirst() const { return state_.BeforeFirst; }
  bool AfterLast() const { return state_.AfterLast; }
  int32_t Status() const { return state_.Status; }
  const std::string& StatusMessage() const { return status_message_; }
  const TQELFieldDefs& FieldDefs() const { return field_defs_; }
  const TQELConstraintDefs& ConstraintDefs() const { return constraint_defs_; }
  TQELTableData* TableData() const { return table_; }
  TQELDatabaseData* DatabaseData() const { return database_; }

 protected:
  // The visible field list without a projection: every table field.
  void ResetVisibleFields();
  const TQELFieldDef& VisibleFieldDef(int32_t visible_no) const;
  int32_t ToTableFieldNo(int32_t field_no, bool visible_numbering) const;

  TQELBaseSession& session_;
  TQELCursorState state_;
  bool opened_ = false;
  bool projection_set_ = false;
  TQELFieldDefs field_defs_;
  TQELIndexDefs index_defs_;
  TQELConstraintDefs constraint_defs_;
  std::vector<TQELVisibleField> visible_;
  std::string active_index_name_;
  std::string status_message_;
  TQELTableData* table_ = nullptr;
  TQELDatabaseData* database_ = nullptr;
};

}  // namespace qel
