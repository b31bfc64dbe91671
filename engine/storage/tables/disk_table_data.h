// TQELDiskTableData: one table stored in a database file — its catalogue
// entry, its three internal files and the managers loaded from them while
// cursors have it open.
//
// The files of a table:
//   metadata (type 8, transacted, zlib level 1): the field, index and
//       constraint definitions, the record page index root (i32) and the
//       BLOB page index root (i32);
//   frequently updated data (type 9, transacted, plain): the auto-increment
//       counters, the table's change counter and record count (i32 each),
//       rewritten with every record change;
//   table locks (type 7, direct): a lock byte per lock kind and session slot
//       and a record-lock entry per slot.
// Definitions change rarely and compress well; counters change with every
// record, so they live apart and a record change never rewrites the
// metadata.
//
// A table with BLOB fields has a TQELDiskBlobManager, its BLOB page index
// made with the table. Posting a record stores the values its buffer
// changed before the record manager writes it, and the old values it
// replaced go only when the write succeeded (at the commit the table data
// makes right after it); a refused write deletes the new values again and
// leaves the buffer as it was. Every BLOB page change is made in the
// caller's session, so it commits or rolls back with the record.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/tables/table_data.h"
#include "engine/storage/pages/direct_internal_file.h"
#include "engine/storage/pages/table_list_file.h"
#include "engine/storage/pages/temporary_page_manager.h"
#include "engine/storage/pages/transacted_internal_file.h"
#include "engine/storage/tables/disk_blob_manager.h"
#include "engine/storage/tables/disk_record_manager.h"
#include "engine/storage/tables/disk_table_locking.h"
#include "engine/storage/tables/table_locks_file.h"

namespace qel {

class TQELDiskDatabaseData;

class TQELDiskTableData : public TQELTableData {
 public:
  TQELDiskTableData(TQELDiskDatabaseData& database, std::string table_name);
  ~TQELDiskTableData() override;

  void CreateRecordManager() override;
  void SetFieldDefs(const TQELFieldDefs& defs) override;
  void SetIndexDefs(const TQELIndexDefs& defs) override;
  void CommitChanges(int32_t session, bool in_transaction) override;
  void DiscardChanges(int32_t session, bool in_transaction) override;
  // Makes the table's files and catalogue entry in the system session and
  // commits it; a failure leaves nothing behind.
  void CreateTable(TQELCursorState& cursor, const TQELFieldDefs& fields,
                   const TQELIndexDefs& indexes, const TQELConstraintDefs& constraints) override;
  // Frees the table data: the caller must not use it afterwards.
  void DeleteTable(int32_t session, bool forced) override;
  void EmptyTable(TQELCursorState* cursor) override;
  void RenameTable(const std::string& new_name) override;
  // Both catalogue entries change in one commit of the system session.
  void ReplaceBy(TQELTableData& copy, const std::string& retired_name) override;
  // The first cursor loads the table from its files; every cursor takes the
  // table's open (or exclusive) lock.
  void AddCursor(TQELCursorState* cursor) override;
  void RemoveCursor(TQELCursorState* cursor) override;
  void RenameField(const std::string& old_name, const std::string& new_name) override;
  void AddIndex(const TQELIndexDef& def, TQELCursorState* cursor) override;
  void DeleteIndex(int32_t index_id, TQELCursorState* cursor) override;
  int64_t RecordCount(int32_t session) override;
  int64_t RecordIDToPosition(const TQELRecordID& id) override;
  TQELRecordID PositionToRecordID(int64_t position) override;
  bool InsertRecord(TQELCursorState& cursor) override;
  bool UpdateRecord(TQELCursorState& cursor) override;
  bool DeleteRecord(TQELCursorState& cursor) override;
  TQELRecordID RecordNoToID(TQELCursorState& cursor, int64_t n, bool& found) override;
  int64_t RecordIDToNo(TQELCursorState& cursor) override;
  int64_t ApproximateRecNo(TQELCursorState& cursor) override;
  int64_t LastAutoincValue(int32_t field_no, const TQELSessionContext* session) override;
  void SessionRolledBack(TQELSessionContext& session) override;
  void BeforeRead(int32_t session) override;
  void SetBlobFromStream(uint8_t* record, int32_t field_no, TQELStream& stream) override;
  // Releases the field's cache entry, modified or not.
  void FreeBlob(uint8_t* record, int32_t field_no) override;
  // 20149 for a field block size of 0, 20162 when the value cannot be read.
  std::unique_ptr<TQELStream> CreateBlobStream(TQELCursorState& cursor, bool read_only,
                                               int32_t field_no) override;
  uint8_t* GetBlobData(TQELCursorState& cursor, const uint8_t* record, int32_t field_no,
                       int32_t header[3], int64_t& size) override;
  void SetBlobData(int32_t field_no, const uint8_t* data, const int32_t header[3], int64_t size,
                   uint8_t* record) override;
  // Null for a table without BLOB fields (or not loaded).
  TQELDiskBlobManager* Blobs() const { return blobs_.get(); }

  TQELDiskDatabaseData& DiskDatabase() const { return disk_; }
  int32_t TableID() const { return table_id_; }
  bool Loaded() const { return loaded_; }
  TQELDiskRecordManager& DiskRecords() const {
    return static_cast<TQELDiskRecordManager&>(RecordManager());
  }
  // The root page of the BLOB page index, as the metadata holds it (-1:
  // none).
  int32_t BlobIndexRoot() const { return blob_index_root_; }
  // The start pages of the table's files (-1 while not loaded).
  TQELTableListEntry Files() const;

  // Rebuilds the record page index from the file's pages (a damaged or
  // inconsistent table) and saves what follows; the caller commits.
  void RebuildRecordPageIndex(int32_t session);

 protected:
  int32_t NotImplementedConstraintCode() const override { return 30040; }

 private:
  // Loads everything from the files named by the catalogue entry.
  void Load(int32_t session);
  void Unload();
  void SaveMetadata(int32_t session);
  void LoadMetadata(int32_t session);
  // Offers the lists just loaded from `bytes` (which end at `lists_end`) to
  // the process-wide metadata cache.
  void RememberMetadata(const std::vector<uint8_t>& bytes, int64_t lists_end);
  void SaveMostUpdated(int32_t session);
  void LoadMostUpdated(int32_t session);
  // The load that repairs: a table whose counters or page index disagree
  // gets its page index rebuilt and its counters written again.
  void LoadMostUpdatedRepairing(int32_t session);
  void InstallManagers();
  // The table of a shared database locks through the lock manager from now
  // on (until Unload).
  void InstallLocking();
  // The open (or exclusive) lock of a cursor, with the open wait.
  bool TakeOpenLock(int32_t session, uint8_t kind);
  // The BLOB manager for the loaded definitions, with its index root.
  void InstallBlobManager(int32_t root);
  TQELDiskBlobManager& NeedBlobs() const;
  // Calls the function for the reference of every non-NULL BLOB field of
  // every record of the table.
  TQELDiskBlobManager::ReferenceWalk RecordBlobWalk(int32_t session);
  // Runs a record write with the record's BLOB values stored (or its old
  // values deleted) around it; see the file comment.
  template <typename Write>
  bool WithBlobPlan(int32_t session, uint8_t* record, TQELBlobStorePlan plan, Write write);

  TQELDiskDatabaseData& disk_;
  int32_t table_id_ = -1;
  bool loaded_ = false;
  bool exclusive_ = false;
  bool catalogue_locked_ = false;
  bool metadata_dirty_ = false;
  int32_t blob_index_root_ = -1;
  std::unique_ptr<TQELInternalDBTransactedAccessFile> metadata_;
  std::unique_ptr<TQELInternalDBTransactedAccessFile> most_updated_;
  std::unique_ptr<TQELTableLocksFile> locks_;
  int32_t locks_start_ = -1;
  std::unique_ptr<TQELDiskTableLocking> locking_;
  std::unique_ptr<TQELTemporaryPageManager> temporary_pages_;
  std::unique_ptr<TQELDiskBlobManager> blobs_;
  // The plan of the record write in progress, finished by the commit that
  // follows a successful write.
  TQELBlobStorePlan* pending_blobs_ = nullptr;
  uint8_t* pending_record_ = nullptr;
};

}  // namespace qel
