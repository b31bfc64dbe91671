// TQELTable: the dataset over one table of a database. It opens a table
// cursor on the table named by TableName, orders it by an index (by name or
// by a field list), restricts it to a key range — which is also how a detail
// table follows its master — and carries the table's field and index
// definitions, so that the table can be created, emptied, renamed, deleted
// and given or stripped of indexes.
//
// Key and range buffers. Four of the dataset's six work buffers are record
// buffers for key editing: the key of key searches, the range start and end
// being edited, and the copy kept while one of them is edited; the two
// range buffers of the dataset hold the range in force. Behind the record of
// each (at KeyOffset(), over the bookmark area a key never uses):
//
//   +0  u8   modified: a field of the key was assigned
//   +1  u8   exclusive: the bound itself is outside the range
//   +2  i32  key fields given; 0 means every field of the index
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/qel_database.h"
#include "engine/api/qel_dataset.h"
#include "engine/core/values/adv_defs.h"
#include "platform/data/index_defs.h"
#include "platform/data/master_data_link.h"

namespace platform {
class TDataSource;
class TParams;
}

namespace qel {

// Line break ending each entry of a copy log.
inline constexpr char kLogLineBreak[] = "\r\n";

class TQELTable : public TQELDataSet {
 public:
  // The database-use flag held while a table operation runs on a closed
  // table.
  static constexpr int kOperationUseFlag = 1;
  // The table lock a range application tries for, and the exclusive table
  // lock of adding an index; their waits are in CursorLockWaits().
  static constexpr uint8_t kRangeLockKind = 1;
  static constexpr uint8_t kExclusiveLockKind = 6;

  explicit TQELTable(platform::TComponent* owner = nullptr);
  ~TQELTable() override;

  // --- published properties ---
  bool StoreDefs = false;
  platform::TIndexDefs& IndexDefs() { return index_defs_; }
  const platform::TIndexDefs& IndexDefs() const { return index_defs_; }
  // Fields of the ordering index, separated by ";"; setting it clears
  // IndexName. On an open table the order changes at once.
  std::string IndexFieldNames() const { return index_by_fields_ ? index_ : std::string(); }
  void SetIndexFieldNames(const std::string& names);
  std::string IndexName() const { return index_by_fields_ ? std::string() : index_; }
  void SetIndexName(const std::string& name);
  const std::string& TableName() const { return table_name_; }
  // Only while closed.
  void SetTableName(const std::string& name);
  bool Exclusive() const { return exclusive_; }
  void SetExclusive(bool exclusive);
  // Whether the database holds the table; false on any failure (a missing
  // database file included).
  bool Exists();
  const std::string& MasterFields() const { return master_link_.FieldNames(); }
  void SetMasterFields(const std::string& names);
  platform::TDataSource* MasterSource() const { return master_link_.DataSource(); }
  // "Circular datalinks are not allowed" for a source leading back here.
  void SetMasterSource(platform::TDataSource* source);
  platform::TDataSource* GetDataSource() const override { return master_link_.DataSource(); }

  // Stored with the component and copied between components; no operation
  // reads them.
  struct ExportToSqlOptionsType {
    bool Structure = true;
    bool AddDropTable = true;
    bool BlobSettings = false;
    bool Data = false;
    bool FieldNamesInInserts = false;
  };
  ExportToSqlOptionsType ExportToSqlOptions;
  // Stored; fired by no operation.
  std::function<void(TQELTable&)> BeforeBatchMove, AfterBatchMove;
  std::function<void(TQELTable&, int32_t percent, bool& go_on)> OnBatchMoveProgress;

  // A temporary table lives in the temporary store: setting the flag makes
  // DatabaseName "TEMP".
  bool TemporaryTable() const { return temporary_table_; }
  void SetTemporaryTable(bool temporary);

  // The extended definitions a new table is created from (when not empty,
  // in place of FieldDefs and IndexDefs).
  TQELAdvFieldDefList& AdvFieldDefs() { return adv_field_defs_; }
  std::vector<TQELAdvIndexDef>& AdvIndexDefs() { return adv_index_defs_; }

  // --- key and range buffers ---
  void SetKey();
  void EditKey();
  bool GotoKey();
  void GotoNearest();
  bool FindKey(const std::vector<platform::Variant>& values);
  void FindNearest(const std::vector<platform::Variant>& values);
  void SetRangeStart();
  void SetRangeEnd();
  void EditRangeStart();
  void EditRangeEnd();
  void ApplyRange();
  void CancelRange();
  void SetRange(const std::vector<platform::Variant>& start,
                const std::vector<platform::Variant>& end);
  // Of the key buffer being edited (set-key state required).
  bool KeyExclusive() const;
  void SetKeyExclusive(bool exclusive);
  int32_t KeyFieldCount() const;
  void SetKeyFieldCount(int32_t count);

  // --- provider interface ---
  std::string PSGetTableName() const { return table_name_; }
  // The command text of a table is its name.
  void PSSetCommandText(const std::string& text);
  // The first unique index whose fields all exist, else every field
  // (names separated by ";").
  std::string PSGetKeyFields();
  // The fields of the current index, else of the first primary index, else
  // of the first unique index whose fields exist.
  std::string PSGetDefaultOrder();
  // With values: the range runs from and to the parameters (by name, else by
  // position onto the index fields); without: no range. Then the records
  // are read from the first.
  void PSSetParams(const platform::TParams& params);

  // Post and Cancel finish the set-key state too.
  void Post() override;
  void Cancel() override;

  // --- definitions ---
  // Fills IndexDefs and the extended index definitions from the table.
  void UpdateIndexDefs();

  // --- table operations ---
  void CreateTable();
  void DeleteTable();
  void EmptyTable();
  void RenameTable(const std::string& new_name);
  void AddIndex(const std::string& name, const std::string& fields,
                const std::string& descending_fields, const std::string& case_insensitive_fields,
                platform::TIndexOptions options);
  void DeleteIndex(const std::string& name);
  void RenameField(const std::string& old_name, const std::string& new_name);

  // --- copying ---
  // The hooks of copy, import and restructure; without a Before hook the
  // installed prompts show a wait dialog. A progress answer of false stops
  // the copy.
  using TableEvent = std::function<void(TQELTable&)>;
  using ProgressEvent = std::function<void(TQELTable&, int32_t percent, bool& go_on)>;
  TableEvent BeforeCopy, AfterCopy, BeforeImport, AfterImport, BeforeRestructure,
      AfterRestructure;
  ProgressEvent OnCopyProgress, OnImportProgress, OnRestructureProgress;

  // Copies the table with its rows (and indexes when asked) to `new_name`,
  // in the table's own database or, with `target_file`, in that database
  // file. Problems go to `log` when `collect_errors`, else they raise.
  void CopyTable(const std::string& new_name, std::string& log, int32_t progress_lower,
                 int32_t progress_upper, bool copy_indexes, bool overwrite, bool collect_errors,
                 const std::string& password, const std::string& target_file, bool& go_on);
  // Replaces the (closed) table's definitions by those of `source` and
  // copies its rows; true when nothing was logged.
  bool ImportTable(platform::TDataSet& source, std::string& log,
                   const platform::TIndexDefs* index_defs = nullptr);
  // Rebuilds the closed table with its edited extended definitions, keeping
  // its rows (fields pair through the extended definitions' field numbers).
  // False, with the reason in `log`, when the table could not be rebuilt;
  // the table is then as it was.
  bool RestructureTable(std::string& log);

  // Creates `target` (its database, access and name set by the caller) with
  // this open table's definitions and copies the rows into it.
  void CopyInto(TQELTable& target, std::string& log, int32_t progress_lower,
                int32_t progress_upper, bool copy_indexes, bool overwrite, bool collect_errors,
                const std::function<void(int32_t, bool&)>& progress, bool& go_on);

  // Copies every record of `source` into the open `target` between the
  // progress bounds. Fields pair by position, or with `map_by_field_no`
  // through the target's extended definitions' field numbers. Outside a
  // transaction the target is committed every kCopyBatchRows rows and at
  // the end (a failure gives back the rows of the batch under way).
  static constexpr int32_t kCopyBatchRows = 16384;
  static void CopyRecords(platform::TDataSet& source, TQELTable& target, int32_t lower,
                          int32_t upper, const std::function<void(int32_t, bool&)>& progress,
                          bool map_by_field_no, bool collect_errors, bool& go_on,
                          std::string& log);

 protected:
  std::unique_ptr<TQELCursor> CreateCursor() override;
  void AfterOpenHook() override;
  void InternalClose() override;
  void InternalInsert() override;
  void AfterNewRecord() override;
  void InternalInitFieldDefs() override;

 private:
  enum KeyBufferIndex { kKeyBuffer = 0, kRangeStartBuffer = 1, kRangeEndBuffer = 2, kSavedKey = 3 };

  int32_t KeyOffset() const;
  uint8_t* KeyBuffer(KeyBufferIndex index) const { return WorkBuffer(index); }
  // Clears a key buffer: every field NULL, the key area zero.
  void ClearKeyBuffer(uint8_t* buffer) const;
  // Enters the set-key state with `index` as the active record.
  void BeginKeyEdit(KeyBufferIndex index, bool clear);
  void SetKeyValues(KeyBufferIndex index, const std::vector<platform::Variant>& values);
  // Loads a key buffer into the cursor's key and searches.
  bool SearchKey(uint8_t comparison);
  // Hands a range to the cursor when it differs from the one in force;
  // true when it did.
  bool SetCursorRange();
  void MoveFirstUnderRangeLock();
  void SwitchIndex();
  void SelectIndex(TQELCursor& cursor);
  // Builds the range from the master's current values; `browse` when the
  // dataset is open and the records are re-read.
  void ApplyMasterRange(bool browse);
  void MasterChanged();
  void MasterDisabled();
  // The field object of visible field `no` (0-based); "Cannot access index
  // field" when there is none.
  platform::TField* KeyField(size_t position) const;
  // Drops this closed work table; a failure leaves it to the next open
  // that has the file to itself.
  void DropWorkTable() noexcept;
  // Gives this closed table's name to the filled work table `copy_name`:
  // the table of that name, if any, is replaced in one step and dropped.
  void InstallCopy(const std::string& copy_name);
  // A table cursor on this table for an operation on the closed table.
  std::unique_ptr<TQELCursor> OperationCursor(bool open);
  void CheckNotInTransaction(const char* operation, int32_t code);
  void CheckTableName() const;
  // Adds a definition for each data field made before opening that the
  // field definitions lack.
  void AddPersistentFieldDefs();
  // The database component of DatabaseName in the table's session, when
  // there is one.
  TQELDatabase* DatabaseComponent() const;
  // The definitions a new table is created from, checked and normalised.
  void PrepareAdvDefs(TQELAdvFieldDefList& fields, std::vector<TQELAdvIndexDef>& indexes);
  // The extended definitions of the open table's fields and indexes.
  void ReadAdvDefs(TQELCursor& cursor, TQELAdvFieldDefList& fields,
                   std::vector<TQELAdvIndexDef>* indexes) const;
  // The wait dialog of a copy, unless a hook replaces it or the database is
  // silent.
  bool BeginWait(const TableEvent& hook, const char* message);
  void EndWait(const TableEvent& hook, bool waited);

  // Holds the database while an operation runs on a closed table.
  class DatabaseHold {
   public:
    explicit DatabaseHold(TQELTable& table);
    ~DatabaseHold();
    DatabaseHold(const DatabaseHold&) = delete;
    DatabaseHold& operator=(const DatabaseHold&) = delete;

   private:
    TQELTable& table_;
    bool taken_;
  };

  std::string table_name_;
  std::string index_;
  bool index_by_fields_ = false;
  bool exclusive_ = false;
  platform::TIndexDefs index_defs_;
  TQELAdvFieldDefList adv_field_defs_;
  std::vector<TQELAdvIndexDef> adv_index_defs_;
  platform::TMasterDataLink master_link_;
  // The key buffer being edited in the set-key state.
  int editing_key_ = -1;
  bool temporary_table_ = false;
};

// How a database repair copies a table: through the table component.
TQELTableCopier TableComponentCopier();

}  // namespace qel
