// TQELLocalCursor: a cursor on a table of a database data in this process,
// reached through a TQELLocalSession. It gives every cursor operation on the
// table data, under the database lock, and for shared disk databases asks
// for the table and record locks with the waits of TQELCursorLockWaits,
// giving the database lock up while it sleeps between attempts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/sessions/cursor.h"
#include "engine/core/values/cursor_lock_waits.h"

namespace qel {

class TQELLocalCursor : public TQELCursor {
 public:
  explicit TQELLocalCursor(TQELBaseSession& session);
  // Closes; failures on the way are not reported.
  ~TQELLocalCursor() override;

  void CreateTable(const TQELFieldDefs& fields, const TQELIndexDefs& indexes,
                   const TQELConstraintDefs& constraints) override;
  void DeleteTable() override;
  void EmptyTable() override;
  void RenameTable(const std::string& new_name) override;
  // The table TableName becomes `retired_name` and the table `copy_name`
  // takes TableName, in one step (a rebuild putting its finished copy in
  // place). 20134 when either is missing or `retired_name` is taken.
  void ReplaceTable(const std::string& copy_name, const std::string& retired_name);
  void InitFieldDefs() override;
  void Open() override;
  void Close() override;
  void Lock() override;
  void Unlock() override;
  bool LockTable(uint8_t kind, int32_t attempts, int32_t delay_ms) override;
  bool LockTableAgainstEditors(uint8_t kind) override;
  bool UnlockTable(uint8_t kind) override;
  void RenameField(const std::string& old_name, const std::string& new_name) override;
  void AddIndex(const TQELIndexDef& def) override;
  void DeleteIndex(const std::string& name) override;
  void DeleteAllIndexes() override;
  std::string FindOrCreateIndex(const std::vector<std::string>& names,
                                const std::vector<std::string>& directions,
                                const std::vector<std::string>& case_words,
                                bool& created) override;
  bool HasIndexFor(const std::vector<std::string>& names,
                   const std::vector<std::string>& directions,
                   const std::vector<std::string>& case_words) override;
  void CopyFieldValue(int32_t field_no, bool visible_numbering, TQELCursor& target,
                      int32_t target_field_no) override;
  void InitRecord(uint8_t* buffer, bool apply_defaults) override;
  int64_t GetRecordCount() override;
  uint8_t GetRecord(uint8_t direction) override;
  void SetRecNo(int64_t n) override;
  int64_t GetRecNo() override;
  int32_t CompareBookmarks(const TQELRecordID& a, const TQELRecordID& b) override;
  void First() override;
  void Last() override;
  int32_t Edit() override;
  void Cancel(bool inserting) override;
  int32_t Post(bool inserting) override;
  int32_t Delete() override;
  void SetIndexForFields(const std::vector<std::string>& names,
                         const std::vector<std::string>& directions,
                         const std::vector<std::string>& case_words) override;
  void SetFilter(const std::string& text, uint8_t options) override;
  void CancelFilter() override;
  bool Locate(const std::vector<std::string>& field_names,
              const std::vector<const TQELVariant*>& values, uint8_t options) override;
  bool FindKey(uint8_t comparison) override;
  bool LocateByValue(const std::string& expression, const TQELVariant& value,
                     uint8_t option) override;
  TQELLocalBLOBStream& OpenBlobStream(int32_t field_no, TQELBlobStreamMode mode) override;
  void CloseBlobStream(int32_t field_no) override;
  void FreeBlobStreams(bool only_changed) override;
  int64_t LastAutoincValue(int32_t field_no) override;
  void BeginBatch() override;
  void EndBatch() override;
  void CancelBatch() override;
  bool CheckRecord(bool inserting) override;

  // Whether the record being inserted is the one BLOB streams open on (a
  // stream for reading then does not read the stored record again).
  void SetInserting(bool inserting) { inserting_ = inserting; }
  bool BatchPending() const { return state_.BatchPending; }

 private:
  TQELDatabaseData& ConnectedDatabase();
  TQELTableData& OpenedTable(int32_t nil_code) const;
  // The table data of an existing table of the database, or nullptr.
  TQELTableData* ExistingTable(const std::string& name);
  // The database a batch of this cursor writes to, as the session knows its
  // open batches.
  const void* BatchDatabase() const;
  bool IsTemporaryTable() const;
  // A disk table of a session sharing the database with other processes.
  bool SharedDiskTable() const;
  // Single tries of a lock, with the database lock given up while sleeping.
  template <typename TryFn>
  bool WaitFor(TryFn&& attempt, const TQELLockWait& wait);
  void SleepWithoutDatabaseLock(int32_t sleep_ms);
  bool TakeTableLock(uint8_t kind, const TQELLockWait& wait);
  bool TakeRecordLock(const TQELLockWait& wait);
  // The record and table locks this cursor took for a change; the table
  // locks stay until the transaction ends when one is open.
  void ReleaseChangeLocks();
  // The stored record of the current position into `into`; false when it is
  // gone.
  bool ReadStoredRecord(uint8_t* into);
  bool SameRecord(uint8_t* a, uint8_t* b) const;
  int32_t SetStatus(int32_t status, std::string message = {});
  // With debug checks built in, 10481 unless the move `move` left the
  // cursor before the first record, after the last, or (when it `landed`
  // on a record) on one that is there to read. Nothing in other builds.
  void AssertPosition(const char* move, bool landed);
  void RefreshDefinitions();

  struct OpenStream {
    int32_t table_field_no;
    std::unique_ptr<TQELLocalBLOBStream> stream;
  };
  std::vector<OpenStream> blob_streams_;
  std::unique_ptr<TQELSearchExpression> filter_;
  bool inserting_ = false;
  bool editing_ = false;
  bool record_locked_ = false;
  TQELRecordID locked_record_;
  std::vector<uint8_t> held_table_locks_;
};

}  // namespace qel
