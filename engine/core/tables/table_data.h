// TQELTableData: one open table, shared by every cursor that has it open —
// its field, index, constraint and record managers, and every record
// operation a cursor asks for: reading by direction, locating, key search,
// record numbers, insert, update and delete, keeping indexes, the cursors'
// record bitmaps and the constraints consistent.
//
// Storage subclasses (memory, temporary, disk tables) make the record
// manager and the page manager. The virtual operations keep the engine's
// slot order; every public operation runs under the database lock of the
// owning TQELDatabaseData. Reads that search (restricted views, locates, key
// searches, record numbers of filtered views) go through TQELRecordSearch.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/tables/constraint_manager.h"
#include "engine/core/tables/cursor_state.h"
#include "engine/core/tables/database_data.h"
#include "engine/core/tables/field_manager.h"
#include "engine/core/tables/index_manager.h"
#include "engine/core/tables/record_manager.h"
#include "engine/core/tables/table_parts.h"
#include "engine/core/values/scan_search_condition.h"

namespace qel {

class TQELPageManager;
class TQELStream;
class TQELTableLocking;

// The parts (database, managers, page manager) live in TQELTableParts, the
// face through which the managers and the record search see the table.
class TQELTableData : public TQELTableParts {
 public:
  TQELTableData(TQELDatabaseData& database, std::string table_name);
  virtual ~TQELTableData();
  TQELTableData(const TQELTableData&) = delete;
  TQELTableData& operator=(const TQELTableData&) = delete;

  // Whether changes made through `cursor` stay pending: inside its
  // session's transaction or its own batch, or while another cursor of the
  // session has a batch open on this database.
  bool LeavesPending(const TQELCursorState& cursor) const;

  // The record manager for the current record size.
  virtual void CreateRecordManager() = 0;
  // Definitions of a new table, each given a new ObjectID.
  virtual void SetFieldDefs(const TQELFieldDefs& defs);
  virtual void SetIndexDefs(const TQELIndexDefs& defs);
  // Kinds other than PRIMARY KEY, UNIQUE, NOT NULL and CHECK: "Not
  // implemented yet" (NotImplementedConstraintCode()).
  virtual void SetConstraintDefs(const TQELConstraintDefs& defs);
  // Fills the cursor's record sizes and offsets; 10131 when the table has
  // no fields.
  virtual void InitCursorRecordInfo(TQELCursorState& cursor);
  // Outside a transaction the session's page changes are made
  // permanent (thrown away).
  virtual void CommitChanges(int32_t session, bool in_transaction);
  virtual void DiscardChanges(int32_t session, bool in_transaction);
  // Creates the storage of a new table with its definitions.
  virtual void CreateTable(TQELCursorState& cursor, const TQELFieldDefs& fields,
                           const TQELIndexDefs& indexes, const TQELConstraintDefs& constraints) = 0;
  // Refused with 20017 while cursors have the table open, unless forced.
  // A subclass that frees the table data must not touch it afterwards.
  virtual void DeleteTable(int32_t session, bool forced);
  // Removes every record and resets the auto-increment counters.
  virtual void EmptyTable(TQELCursorState* cursor);
  // Refused with 10150 while cursors have the table open.
  virtual void RenameTable(const std::string& new_name);
  // This table takes the name `retired_name` and `copy` takes this table's
  // name, both at once, so that nothing ever sees the name missing or held
  // by the wrong table. Refused with 10150 while cursors have either open.
  virtual void ReplaceBy(TQELTableData& copy, const std::string& retired_name);
  // 10150 while cursors have the table open.
  void CheckNoCursorsForRename() const;
  // The cursors that have the table open.
  virtual void AddCursor(TQELCursorState* cursor);
  virtual void RemoveCursor(TQELCursorState* cursor);
  // 30343 / 30344 for a missing old or a taken new name; index columns and
  // constraints follow the new name.
  virtual void RenameField(const std::string& old_name, const std::string& new_name);
  // The index gets a new ObjectID; a permanent index brings its implied
  // PRIMARY KEY or UNIQUE constraint unless the cursor is internal.
  virtual void AddIndex(const TQELIndexDef& def, TQELCursorState* cursor);
  // Drops the index and the constraint it implies (20018 when missing).
  virtual void DeleteIndex(int32_t index_id, TQELCursorState* cursor);
  // Record positions a scan must cover.
  virtual int64_t RecordCount(int32_t session) = 0;
  // The cursor's current (0), next (1) or prior (2) record of its view
  // into its record buffer; a TQELGetResult.
  virtual uint8_t GetRecord(TQELCursorState& cursor, uint8_t direction);
  // Positions on the first record of the view satisfying the
  // conditions; false (and the position kept) when there is none.
  virtual bool Locate(TQELCursorState& cursor, const TQELScanSearchConditionArray& conditions);
  // The first record of the view whose active-index key compares with
  // the cursor's key buffer by `comparison` (TQELScanKind 1-5).
  virtual bool FindKey(TQELCursorState& cursor, uint8_t comparison);
  // BLOB storage of the subclass. A value goes in and out in its
  // stored form (blob_value.h): SetBlobFromStream takes a compressed BLOB
  // stream's stored bytes as they are, or compresses a plain stream with
  // the field's settings; the field is NULL when the stream is empty.
  // CreateBlobStream gives a compressed BLOB stream over a copy of the
  // field's value in the cursor's record buffer, for reading or for
  // changing it (the change is given back through SetBlobFromStream).
  // GetBlobData and SetBlobData move the stored bytes without
  // recompressing them; `header` is {BlockCount, UncompressedSize low 32
  // bits, UncompressedSize high 32 bits} and `size` the stored size. The
  // buffer GetBlobData answers (null for a NULL field) comes from the
  // engine memory manager and goes back through FreeBlobData.
  virtual void SetBlobFromStream(uint8_t* record, int32_t field_no, TQELStream& stream);
  virtual void FreeBlob(uint8_t* record, int32_t field_no);
  virtual void FreeRecordBlobs(uint8_t* record);
  virtual std::unique_ptr<TQELStream> CreateBlobStream(TQELCursorState& cursor, bool read_only,
                                                       int32_t field_no);
  virtual uint8_t* GetBlobData(TQELCursorState& cursor, const uint8_t* record, int32_t field_no,
                               int32_t header[3], int64_t& size);
  virtual void SetBlobData(int32_t field_no, const uint8_t* data, const int32_t header[3],
                           int64_t size, uint8_t* record);
  virtual void FreeBlobData(uint8_t*& data);
  static void PackBlobHeader(int32_t header[3], int32_t block_count, int64_t uncompressed_size) {
    header[0] = block_count;
    header[1] = static_cast<int32_t>(static_cast<uint64_t>(uncompressed_size) & 0xFFFFFFFFu);
    header[2] = static_cast<int32_t>(static_cast<uint64_t>(uncompressed_size) >> 32);
  }
  static int64_t UnpackUncompressedSize(const int32_t header[3]) {
    return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(header[2])) << 32) |
                                static_cast<uint32_t>(header[1]));
  }
  // True when the record manager accepted the change.
  virtual bool InsertRecord(TQELCursorState& cursor);
  virtual bool DeleteRecord(TQELCursorState& cursor);
  virtual bool UpdateRecord(TQELCursorState& cursor);
  // Record numbers in the cursor's view.
  virtual void SetRecNo(TQELCursorState& cursor, int64_t n);
  virtual int64_t GetRecNo(TQELCursorState& cursor);
  // Physical record numbers.
  virtual TQELRecordID RecordNoToID(TQELCursorState& cursor, int64_t n, bool& found) = 0;
  virtual int64_t RecordIDToNo(TQELCursorState& cursor) = 0;
  // The cursor's record count when the table holds records, else 0.
  virtual int64_t ApproximateRecNo(TQELCursorState& cursor);
  // The last auto-increment value given out; 0 where the storage keeps none.
  virtual int64_t LastAutoincValue(int32_t field_no, const TQELSessionContext* session);
  // Rebuilds the session's stale temporary indexes.
  virtual void SessionRolledBack(TQELSessionContext& session);

  // The record count a cursor sees: its complete bitmap's set bits for a
  // restricted view.
  int64_t CursorRecordCount(TQELCursorState& cursor);
  std::string FindOrCreateIndex(TQELCursorState& cursor, const std::vector<std::string>& names,
                                const std::vector<std::string>& directions,
                                const std::vector<std::string>& case_words, bool& created);
  // Sets the active index by name ("" : physical order).
  void SetActiveIndex(TQELCursorState& cursor, const std::string& name);
  // Applies defaults and auto-increment values, then the constraints, as a
  // cursor does before it posts a new (inserting) or changed record.
  void PrepareRecord(TQELCursorState& cursor, bool inserting, bool apply_defaults);
  bool CheckConstraints(TQELCursorState& cursor, bool raise, bool inserting);

  const std::string& TableName() const { return table_name_; }
  int32_t CursorCount() const { return static_cast<int32_t>(cursors_.size()); }
  bool InMemoryStorage() const { return in_memory_; }
  // Called at the start of every read under the table's read lock: a
  // shared disk table reads its counters again there.
  virtual void BeforeRead(int32_t /*session*/) {}
  // Memory and temporary tables fill an unconditioned bitmap at once.
  virtual bool ProcessLocal() const { return false; }

  // Table and record locks of shared databases; grants everything unless a
  // lock manager is installed.
  void SetLocking(TQELTableLocking* locking);
  TQELTableLocking& Locking() const { return *locking_; }

 protected:
  // The code of a refused constraint kind in SetConstraintDefs.
  virtual int32_t NotImplementedConstraintCode() const { return 30058; }
  // Makes fresh managers for a table being created.
  void NewManagers();
  // The new name, for the table and its constraints.
  void TakeName(const std::string& new_name);
  void SetInMemory(bool in_memory) { in_memory_ = in_memory; }
  // After a change through `cursor`: its bitmap keeps up or is dropped.
  void UpdateCursorBitmap(TQELCursorState& cursor, bool physical_current, bool passes,
                          int32_t state_before);
  // Before a cursor reads: its session's stale temporary indexes are rebuilt.
  void RefreshTemporaryIndexes(TQELCursorState& cursor);
  // The read lock of a shared database around a read (granted otherwise).
  class ReadBracket;

 private:
  std::string table_name_;
  std::vector<TQELCursorState*> cursors_;
  bool in_memory_ = false;
  TQELTableLocking* locking_;
};

}  // namespace qel
