// The disk table; see disk_table_data.h.
#include "engine/storage/tables/disk_table_data.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "engine/codec/byte_io.h"
#include "engine/codec/qel_exception.h"
#include "engine/codec/qel_stream.h"
#include "engine/core/tables/cursor_state.h"
#include "engine/core/tables/session_context.h"
#include "engine/core/tables/table_locking.h"
#include "engine/core/values/cursor_lock_waits.h"
#include "engine/core/values/value_stream.h"
#include "engine/storage/tables/blob_value.h"
#include "engine/storage/tables/disk_database_data.h"
#include "engine/storage/tables/table_metadata_cache.h"
#include "platform/os/clock.h"

namespace qel {

namespace {

using Guard = platform::ScopedLock<platform::OwnerDepthMutex>;

// The metadata is compressed with zlib at level 1.
constexpr uint8_t kMetadataAlgorithm = 1;
// Used only by SaveMetadata. SaveMostUpdated writes its file with level and algorithm 0.
constexpr uint8_t kMetadataLevel = 1;

// Raises `code` when an internal file is not there to be used.
template <typename File>
File& Need(const std::unique_ptr<File>& file, int32_t code) {
  // The internal files exist only between Load or CreateTable and Unload. After Unload, for
  // example, metadata_ is null and a save raises the given code.
  if (!file) throw EQELException(code, "Pointer is nil");
  return *file;
}

}  // namespace

// Only the page manager is set here. The record, index and blob managers come later, from Load or
// CreateTable.
TQELDiskTableData::TQELDiskTableData(TQELDiskDatabaseData& database, std::string table_name)
    : TQELTableData(database, std::move(table_name)), disk_(database) {
  SetPageManager(&database.Pages());
}

TQELDiskTableData::~TQELDiskTableData() {
  // Index objects may still reach the page managers while they go.
  index_manager_.reset();
}

// -1 marks a file that is not open. This entry is what disk_.AddTable records for the table.
TQELTableListEntry TQELDiskTableData::Files() const {
  TQELTableListEntry entry;
  entry.Name = TableName();
  entry.TableID = table_id_;
  entry.MetadataStart = metadata_ ? metadata_->StartPageNo() : -1;
  entry.MostUpdatedStart = most_updated_ ? most_updated_->StartPageNo() : -1;
  entry.LocksStart = locks_start_;
  return entry;
}

// Needs the field definitions and table_id_ to be set already, because the record manager is built
// from the field layout and the table id. In repair mode it accepts any page as a record page.
void TQELDiskTableData::CreateRecordManager() {
  const TQELFieldDefs& fields = FieldDefs();
  if (fields.Count() == 0) {
    throw EQELException(20142, "Error creating table - no fields were specified");
  }
  auto records =
      std::make_unique<TQELDiskRecordManager>(disk_.Pages(), FieldManager().Layout(), table_id_);
  records->SetGeometry(fields.RecordBufferSize(), fields.StoredRecordSize(), fields.Count());
  records->SetTrustAllPages(disk_.RepairMode());
  record_manager_ = std::move(records);
}

void TQELDiskTableData::SetFieldDefs(const TQELFieldDefs& defs) {
  field_manager_ = std::make_unique<TQELBaseFieldManager>();
  TQELTableData::SetFieldDefs(defs);
}

// Each call replaces both the temporary page manager and the index manager. The index manager is
// handed the new temporary pages.
void TQELDiskTableData::InstallManagers() {
  temporary_pages_ = std::make_unique<TQELTemporaryPageManager>();
  index_manager_ = std::make_unique<TQELBaseIndexManager>(*this, &disk_.Pages());
  index_manager_->SetTemporaryPageManager(temporary_pages_.get());
}

void TQELDiskTableData::SetIndexDefs(const TQELIndexDefs& defs) {
  InstallManagers();
  TQELTableData::SetIndexDefs(defs);
}

// The metadata is the three lists as their SaveToStream writes them, followed by 8 bytes: the
// record page index root, then the blob index root, each a little-endian i32. LoadMetadata and
// RememberMetadata rely on those last 8 bytes. The blob root is first refreshed from the live blob
// manager, so a root that moved is the one saved.
void TQELDiskTableData::SaveMetadata(int32_t session) {
  TQELMemoryValueStream stream;
  FieldDefs().SaveToStream(stream);
  IndexManager().SaveToStream(stream);
  ConstraintManager().SaveToStream(stream);
  std::vector<uint8_t> bytes = stream.Bytes();
  if (blobs_) blob_index_root_ = blobs_->PageIndex().RootPage();
  uint8_t roots[8];
  StoreLE<int32_t>(roots, DiskRecords().PageIndex().RootPage());
  StoreLE<int32_t>(roots + 4, blob_index_root_);
  bytes.insert(bytes.end(), roots, roots + 8);
  Need(metadata_, 20176)
      .WriteFile(session, bytes.data(), static_cast<int32_t>(bytes.size()), kMetadataLevel,
                 kMetadataAlgorithm);
  // Cleared only after the write returned, so a failing write leaves the flag set for the next
  // commit.
  metadata_dirty_ = false;
}

void TQELDiskTableData::LoadMetadata(int32_t session) {
  TQELInternalDBTransactedAccessFile& file = Need(metadata_, 20176);
  const int32_t size = file.GetSize(session).UncompressedSize;
  std::vector<uint8_t> bytes(static_cast<size_t>(std::max(size, 0)));
  if (size > 0) file.ReadFile(session, bytes.data(), size);
  TQELMemoryValueStream stream(std::move(bytes));
  // The cache is looked up by the exact metadata bytes. A hit skips parsing all three lists.
  std::shared_ptr<const TQELTableMetadataImage> image =
      TQELTableMetadataCache::Instance().Find(stream.Bytes());
  // The same bytes parse to the same lists: a cached image is copied
  // instead of parsed.
  TQELFieldDefs parsed_fields;
  if (!image) parsed_fields.LoadFromStream(stream);
  // The field manager must exist before InstallManagers and the constraint manager, and
  // CreateRecordManager below needs the fields.
  field_manager_ = std::make_unique<TQELBaseFieldManager>();
  field_manager_->AssignFieldDefs(image ? image->Fields : parsed_fields);
  InstallManagers();
  constraint_manager_ = std::make_unique<TQELBaseConstraintManager>(*this);
  if (image) {
    index_manager_->Assign(image->Indexes);
    constraint_manager_->Assign(image->Constraints);
    // Only images whose lists end 8 bytes before the end are kept, so the
    // roots are the last 8 bytes.
    stream.Seek(stream.Size() - 8);
  } else {
    index_manager_->LoadFromStream(stream);
    constraint_manager_->LoadFromStream(stream);
    RememberMetadata(stream.Bytes(), stream.Position());
  }
  // Constraints, whether parsed or taken from the cache, are given the table's current name.
  for (int32_t i = 0; i < constraint_manager_->ConstraintDefs().Count(); ++i) {
    constraint_manager_->ConstraintDefs().Constraint(i).Table().name = TableName();
  }
  uint8_t roots[8];
  // Fewer than 8 bytes left after the lists means the header is broken.
  if (stream.Read(roots, 8) != 8) {
    throw EQELException(20164, "Invalid table header data");
  }
  // The record manager is made after the lists so that it can read FieldDefs. Its root and the
  // blob root then come from the last 8 bytes.
  CreateRecordManager();
  DiskRecords().PageIndex().SetRootPage(LoadLE<int32_t>(roots));
  blob_index_root_ = LoadLE<int32_t>(roots + 4);
  InstallBlobManager(blob_index_root_);
}

void TQELDiskTableData::RememberMetadata(const std::vector<uint8_t>& bytes, int64_t lists_end) {
  // Only metadata that is exactly the three lists and the two roots: then
  // the roots are the last 8 bytes, wherever a hit finds them.
  if (lists_end < 0 || static_cast<size_t>(lists_end) + 8 != bytes.size()) return;
  auto image = std::make_shared<TQELTableMetadataImage>();
  try {
    image->Fields.Assign(FieldDefs());
    image->Indexes.Assign(IndexManager().IndexDefs());
    image->Constraints.Assign(ConstraintManager().ConstraintDefs());
  } catch (const EQELException&) {
    // Lists that loading accepts but copying refuses (names repeated) are
    // always loaded from the bytes, so that they fail or pass as before.
    return;
  }
  // The image is stored under the exact bytes, the same key LoadMetadata's Find uses.
  TQELTableMetadataCache::Instance().Add(bytes, std::move(image));
}

// A blob manager is made when a blob root exists or some field is a blob; otherwise blobs_ stays
// null and NeedBlobs raises 20161. A root of -1 with blob fields gives a manager whose structures
// are created on the first insert or update.
void TQELDiskTableData::InstallBlobManager(int32_t root) {
  blobs_.reset();
  if (root == -1 && !FieldManager().HasBlobFields()) return;
  blobs_ = std::make_unique<TQELDiskBlobManager>(disk_.Pages());
  blobs_->PageIndex().SetRootPage(root);
  blobs_->SetFieldDefs(&FieldDefs());
}

TQELDiskBlobManager& TQELDiskTableData::NeedBlobs() const {
  if (!blobs_) throw EQELException(20161, "Pointer is nil");
  return *blobs_;
}

TQELDiskBlobManager::ReferenceWalk TQELDiskTableData::RecordBlobWalk(int32_t session) {
  // The returned function visits each non-null blob reference of each record in physical order.
  // The first GetRecord, with First set, starts before the first record. Each later call moves on
  // from the RecordID the previous one left, until the result is no longer grFound.
  return [this, session](const std::function<void(TQELBlobReference&)>& visit) {
    const TQELFieldDefs& fields = FieldDefs();
    EngineBuffer buffer(fields.RecordBufferSize());
    TQELRecordRequest request;
    request.First = true;
    request.Direction = gdNext;
    request.Buffer = buffer.data();
    for (DiskRecords().GetRecord(session, request); request.Result == grFound;
         DiskRecords().GetRecord(session, request)) {
      request.First = false;
      for (int32_t f = 0; f < fields.Count(); ++f) {
        // A null blob field has no reference to visit. Its null state is read from the record
        // buffer.
        if (!fields.Field(f).IsBlob() || TQELRecordLayout::IsFieldNull(buffer.data(), f)) continue;
        TQELBlobReference reference =
            TQELBlobReference::Load(buffer.data() + fields.Field(f).BufferOffset());
        visit(reference);
      }
    }
  };
}

// Writes the field counters, then the change counter and the record count. The limit allows 32
// bytes per field plus 32, e.g. 3 fields give (24 + 8) * 4 = 128 bytes. Longer output raises 20164
// before anything is written.
void TQELDiskTableData::SaveMostUpdated(int32_t session) {
  TQELMemoryStream stream;
  FieldManager().SaveCounters(stream, 20164);
  DiskRecords().SaveCounts(stream, 20164);
  const int64_t limit = (int64_t{8} * FieldDefs().Count() + 8) * 4;
  if (stream.Size() > limit) throw EQELException(20164, "Invalid table header data");
  Need(most_updated_, 20176)
      .WriteFile(session, stream.Memory(), static_cast<int32_t>(stream.Size()), 0, 0);
}

void TQELDiskTableData::LoadMostUpdated(int32_t session) {
  TQELInternalDBTransactedAccessFile& file = Need(most_updated_, 20176);
  const int32_t size = file.GetSize(session).UncompressedSize;
  // An empty file raises 20164. The bytes are read back in the order SaveMostUpdated wrote them.
  if (size <= 0) throw EQELException(20164, "Invalid table header data");
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  file.ReadFile(session, bytes.data(), size);
  TQELMemoryStream stream;
  stream.Write(bytes.data(), size);
  stream.SetPosition(0);
  FieldManager().LoadCounters(stream, 20164);
  DiskRecords().LoadCounts(stream, 20164);
}

void TQELDiskTableData::LoadMostUpdatedRepairing(int32_t session) {
  // Any failure of the normal load or of the count check leads to a rebuild from the pages. Tables
  // whose stored record is at least a page's data size are refused with 10512 instead.
  try {
    LoadMostUpdated(session);
    DiskRecords().VerifyIndex(session);
    return;
  } catch (const EQELException&) {
  }
  if (DiskRecords().StoredRecordSize() >= disk_.Pages().DataSize()) {
    throw EQELException(10512, "Cannot repair page index for large table. Table name: \"%s\"",
                        {TableName()});
  }
  // After the rebuild, the new index root goes into the metadata and the most-updated file is
  // cleared and rewritten from the rebuilt count. All of it is committed together.
  RebuildRecordPageIndex(session);
  SaveMetadata(session);
  Need(most_updated_, 20176).Clear(session);
  SaveMostUpdated(session);
  disk_.CommitPages(session);
}

void TQELDiskTableData::RebuildRecordPageIndex(int32_t session) {
  TQELDiskRecordManager& records = DiskRecords();
  // A table that never had a record page index (root -1) gets one first, so RebuildIndex has a
  // tree to fill.
  if (records.PageIndex().RootPage() == -1) records.PageIndex().CreateIndex(session);
  records.RebuildIndex(session);
}

// Opens the files the catalogue lists, then reads the metadata and the counters. Any failure
// unloads again and rethrows, and loaded_ is set only on success.
void TQELDiskTableData::Load(int32_t session) {
  const TQELTableListEntry entry = disk_.GetTableInfo(TableName());
  table_id_ = entry.TableID;
  metadata_ =
      std::make_unique<TQELInternalDBTransactedAccessFile>(disk_.Pages(), kTableMetaDataPage);
  metadata_->Open(entry.MetadataStart);
  most_updated_ =
      std::make_unique<TQELInternalDBTransactedAccessFile>(disk_.Pages(), kTableMostUpdatedPage);
  most_updated_->Open(entry.MostUpdatedStart);
  locks_ = std::make_unique<TQELTableLocksFile>(disk_.Pages());
  locks_start_ = entry.LocksStart;
  try {
    // A negative locks start means there is no locks file to open, and InstallLocking then
    // installs nothing.
    if (entry.LocksStart >= 0) locks_->Open(entry.LocksStart);
    LoadMetadata(session);
    if (disk_.RepairMode()) {
      LoadMostUpdatedRepairing(session);
    } else {
      LoadMostUpdated(session);
    }
  } catch (...) {
    Unload();
    throw;
  }
  loaded_ = true;
  InstallLocking();
}

void TQELDiskTableData::InstallLocking() {
  // Only a multi-user database with an open locks file gets file locking; otherwise the base's
  // locking stays as it is.
  if (!disk_.MultiUser() || !locks_ || !locks_->IsOpen()) return;
  locking_ = std::make_unique<TQELDiskTableLocking>(disk_, *locks_);
  SetLocking(locking_.get());
}

void TQELDiskTableData::Unload() {
  // The base's locking is cleared only when it is this table's own disk locking.
  if (locking_ && &Locking() == locking_.get()) SetLocking(nullptr);
  locking_.reset();
  pending_blobs_ = nullptr;
  // RemoveCursor has reported entries the last cursor left; a forced drop
  // or a failed load lets them go with the table.
  if (blobs_) blobs_->ReleaseAllCache();
  blobs_.reset();
  record_manager_.reset();
  index_manager_.reset();
  temporary_pages_.reset();
  // Fresh, empty field, constraint and index managers replace the old ones, so the accessors still
  // have objects after an unload.
  constraint_manager_ = std::make_unique<TQELBaseConstraintManager>(*this);
  field_manager_ = std::make_unique<TQELBaseFieldManager>();
  index_manager_ = std::make_unique<TQELBaseIndexManager>(*this, &disk_.Pages());
  metadata_.reset();
  most_updated_.reset();
  locks_.reset();
  locks_start_ = -1;
  loaded_ = false;
  exclusive_ = false;
}

void TQELDiskTableData::CreateTable(TQELCursorState& cursor, const TQELFieldDefs& fields,
                                    const TQELIndexDefs& indexes,
                                    const TQELConstraintDefs& constraints) {
  // All of this runs under the database lock and the catalogue lock, in the system session. Any
  // failure rolls back the system session's pages, unloads and rethrows.
  Guard guard(Database().Lock);
  if (fields.Count() == 0) {
    throw EQELException(20128, "Error creating table - no fields were specified");
  }
  cursor.TableName = TableName();
  // The table id comes before any manager, because the record manager and Files both use it.
  table_id_ = disk_.NextObjectID();
  TQELTablesLockGuard tables(disk_);
  TQELDiskPageManager& pages = disk_.Pages();
  try {
    locks_ = std::make_unique<TQELTableLocksFile>(pages);
    locks_start_ = TQELTableLocksFile::CreateFile(pages, disk_.MaxConnections());
    metadata_ = std::make_unique<TQELInternalDBTransactedAccessFile>(pages, kTableMetaDataPage);
    metadata_->Create(kSystemSessionID);
    most_updated_ =
        std::make_unique<TQELInternalDBTransactedAccessFile>(pages, kTableMostUpdatedPage);
    most_updated_->Create(kSystemSessionID);
    SetFieldDefs(fields);
    // Starts with no indexes; the requested ones are added below once the record manager and its
    // counters exist.
    SetIndexDefs(TQELIndexDefs());
    constraint_manager_ = std::make_unique<TQELBaseConstraintManager>(*this);
    CreateRecordManager();
    DiskRecords().CreateIndex();
    InstallBlobManager(-1);
    if (blobs_) blobs_->CreateBlobStructures(kSystemSessionID);
    SaveMostUpdated(kSystemSessionID);
    for (int32_t i = 0; i < indexes.Count(); ++i) {
      TQELIndexDef def;
      def.Assign(indexes.Item(i));
      // Each index gets a new object id and the record manager's current table state.
      def.SetObjectID(disk_.NextObjectID());
      def.SetTableState(RecordManager().TableState());
      IndexManager().AddIndex(def, nullptr);
    }
    // Key constraints name their indexes: they resolve once the indexes exist.
    SetConstraintDefs(constraints);
    SaveMetadata(kSystemSessionID);
    disk_.AddTable(Files());
    disk_.CommitPages(kSystemSessionID);
    // Its bytes are read and locked in the file: only once it is there.
    locks_->Open(locks_start_);
  } catch (...) {
    pages.RollbackSession(kSystemSessionID);
    Unload();
    throw;
  }
  loaded_ = true;
  InstallLocking();
  InitCursorRecordInfo(cursor);
}

void TQELDiskTableData::AddCursor(TQELCursorState* cursor) {
  Guard guard(Database().Lock);
  const int32_t session = cursor->SessionID();
  {
    std::unique_ptr<TQELTablesLockGuard> tables;
    // catalogue_locked_ is set while DeleteTable holds the catalogue lock, so the lock is not
    // taken twice then.
    if (!catalogue_locked_) tables = std::make_unique<TQELTablesLockGuard>(disk_);
    // An exclusive cursor is refused when other cursors of this process have the table open and it
    // is not already exclusive.
    if (CursorCount() > 0 && cursor->Exclusive && !exclusive_) {
      throw EQELException(20242,
                          "Cannot access table '%s' in exclusive mode. Table is open by another "
                          "cursors",
                          {TableName()});
    }
    // The first cursor loads the table and sets its exclusive mode. A cursor arriving at a loaded
    // table with no cursors sets the mode again.
    if (!loaded_) {
      Load(session);
      exclusive_ = cursor->Exclusive;
    } else if (CursorCount() == 0) {
      exclusive_ = cursor->Exclusive;
    }
    TQELTableData::AddCursor(cursor);
  }
  const uint8_t kind = cursor->Exclusive ? tlkExclusive : tlkOpen;
  // The file lock is taken after the catalogue lock's block has ended, so waiting for it does not
  // hold the catalogue.
  if (!TakeOpenLock(session, kind)) {
    // A refused lock leaves the table as it was before this cursor came.
    RemoveCursor(cursor);
    if (kind == tlkExclusive) {
      throw EQELException(20208,
                          "Cannot access table '%s' in exclusive mode. Table is open by another "
                          "user",
                          {TableName()});
    }
    throw EQELException(20209, "Cannot open table '%s'. Table is locked", {TableName()});
  }
  cursor->TableLockHeld = true;
}

bool TQELDiskTableData::TakeOpenLock(int32_t session, uint8_t kind) NO_THREAD_SAFETY_ANALYSIS {
  // Tries up to wait.attempts times and sleeps between tries but not after the last, e.g. 3
  // attempts give at most 2 sleeps. The database lock is released only for the sleep.
  const TQELLockWait wait = CursorLockWaits().open_table;
  for (int32_t attempt = 0; attempt < wait.attempts; ++attempt) {
    if (Locking().LockTable(TableName(), session, kind)) return true;
    if (attempt + 1 == wait.attempts) break;
    // The holder may be another session of this process: it needs the
    // database lock to close its cursor.
    platform::ScopedFullRelease released(Database().Lock);
    platform::Sleep(static_cast<uint32_t>(wait.SleepMs()));
  }
  return false;
}

void TQELDiskTableData::RemoveCursor(TQELCursorState* cursor) {
  Guard guard(Database().Lock);
  // The file lock is released only if AddCursor recorded it as held, so a cursor removed after a
  // refused lock unlocks nothing.
  if (cursor->TableLockHeld) {
    cursor->TableLockHeld = false;
    Locking().UnlockTable(TableName(), cursor->SessionID(),
                          cursor->Exclusive ? tlkExclusive : tlkOpen, false);
  }
  TQELTableData::RemoveCursor(cursor);
  // The last cursor unloads the table, except while DeleteTable runs, which unloads it itself.
  if (CursorCount() == 0 && loaded_ && !catalogue_locked_) {
    // Values still being edited when the last cursor goes were never
    // released by it: the table goes all the same, and says so.
    const bool left = blobs_ && blobs_->CacheEntryCount() > 0;
    if (left) blobs_->ReleaseAllCache();
    Unload();
    if (left) throw EQELException(20150, "Blob cache not released");
  }
}

void TQELDiskTableData::CommitChanges(int32_t session, bool in_transaction) {
  // A plan still pending when a commit comes is finished here, inside the write WithBlobPlan
  // wraps. Clearing pending_blobs_ first tells WithBlobPlan that the plan is done.
  if (pending_blobs_ != nullptr) {
    TQELBlobStorePlan* plan = std::exchange(pending_blobs_, nullptr);
    NeedBlobs().FinishStore(session, pending_record_, *plan);
  }
  // A moved blob index root marks the metadata dirty, so the new root is saved.
  if (blobs_ && blobs_->PageIndex().RootPage() != blob_index_root_) metadata_dirty_ = true;
  if (loaded_ && !disk_.ReadOnly()) {
    if (metadata_dirty_) SaveMetadata(session);
    SaveMostUpdated(session);
  }
  // Pages are committed here only outside a transaction.
  if (!in_transaction) {
    disk_.CommitPages(session);
    if (temporary_pages_) temporary_pages_->CommitSession(session);
  }
}

void TQELDiskTableData::DiscardChanges(int32_t session, bool in_transaction) {
  TQELTableData::DiscardChanges(session, in_transaction);
  if (!in_transaction && temporary_pages_) temporary_pages_->RollbackSession(session);
  // After discarding, the counters are read back from the file so the in-memory counts match the
  // stored ones.
  if (loaded_) LoadMostUpdated(session);
}

void TQELDiskTableData::SessionRolledBack(TQELSessionContext& session) {
  Guard guard(Database().Lock);
  if (!loaded_) return;
  // The counters are reread and the temporary pages rolled back before the base rollback. Whatever
  // the base then leaves in the temporary pages is committed.
  LoadMostUpdated(session.SessionID());
  if (temporary_pages_) temporary_pages_->RollbackSession(session.SessionID());
  TQELTableData::SessionRolledBack(session);
  if (temporary_pages_) temporary_pages_->CommitSession(session.SessionID());
}

void TQELDiskTableData::BeforeRead(int32_t session) {
  // In multi-user mode another process may have changed the counters, so they are read afresh
  // before each read.
  if (loaded_ && disk_.MultiUser()) LoadMostUpdated(session);
}

template <typename Write>
bool TQELDiskTableData::WithBlobPlan(int32_t session, uint8_t* record, TQELBlobStorePlan plan,
                                     Write write) {
  // An empty plan needs no bookkeeping, and the write runs directly.
  if (plan.Empty()) return write();
  // plan lives only for this call, so every path below clears pending_blobs_ before returning or
  // throwing.
  pending_blobs_ = &plan;
  pending_record_ = record;
  bool written = false;
  try {
    written = write();
  } catch (...) {
    // Unless the commit after the write already finished the plan, the
    // write did not happen: the new values go again.
    if (pending_blobs_ != nullptr) {
      pending_blobs_ = nullptr;
      if (record != nullptr) NeedBlobs().UndoStore(session, record, plan);
    }
    throw;
  }
  // When pending_blobs_ is still set, no commit inside the write consumed the plan. A write that
  // failed undoes the store, and one that succeeded finishes it.
  if (pending_blobs_ != nullptr) {
    pending_blobs_ = nullptr;
    if (!written && record != nullptr) NeedBlobs().UndoStore(session, record, plan);
    if (written) NeedBlobs().FinishStore(session, record, plan);
  }
  return written;
}

bool TQELDiskTableData::InsertRecord(TQELCursorState& cursor) {
  Guard guard(Database().Lock);
  // Another process may have added or removed records since the counters
  // were read: the insert counts on from the stored ones.
  if (disk_.MultiUser()) LoadMostUpdated(cursor.SessionID());
  if (!blobs_) return TQELTableData::InsertRecord(cursor);
  const int32_t session = cursor.SessionID();
  // Blob structures are created on the first write of a table whose blob root is still -1.
  if (blobs_->PageIndex().RootPage() == -1) blobs_->CreateBlobStructures(session);
  return WithBlobPlan(session, cursor.RecordBuffer(),
                      blobs_->PrepareStore(session, cursor.RecordBuffer(), nullptr),
                      [&] { return TQELTableData::InsertRecord(cursor); });
}

bool TQELDiskTableData::UpdateRecord(TQELCursorState& cursor) {
  Guard guard(Database().Lock);
  if (disk_.MultiUser()) LoadMostUpdated(cursor.SessionID());
  if (!blobs_) return TQELTableData::UpdateRecord(cursor);
  const int32_t session = cursor.SessionID();
  if (blobs_->PageIndex().RootPage() == -1) blobs_->CreateBlobStructures(session);
  // The values replaced are those of the record as stored. A record that is
  // not there replaces nothing; the record manager refuses the write.
  EngineBuffer stored(FieldDefs().RecordBufferSize());
  const bool have_stored =
      cursor.Positioned() && ReadRecordForIndex(session, cursor.RecordID, stored.data()) == grFound;
  // Only the null bitmap's bytes are set, each to 0xFF, standing for a record with no stored
  // values; the rest of the buffer is not written.
  if (!have_stored)
    std::memset(stored.data(), 0xFF, TQELRecordLayout::NullBitmapSizeFor(FieldDefs().Count()));
  return WithBlobPlan(session, cursor.RecordBuffer(),
                      blobs_->PrepareStore(session, cursor.RecordBuffer(), stored.data()),
                      [&] { return TQELTableData::UpdateRecord(cursor); });
}

bool TQELDiskTableData::DeleteRecord(TQELCursorState& cursor) {
  Guard guard(Database().Lock);
  const int32_t session = cursor.SessionID();
  if (disk_.MultiUser()) LoadMostUpdated(session);
  if (!blobs_) return TQELTableData::DeleteRecord(cursor);
  // The values to delete are those of the record as stored, not whatever
  // the cursor's buffer holds.
  EngineBuffer stored(FieldDefs().RecordBufferSize());
  TQELBlobStorePlan plan;
  if (cursor.Positioned() &&
      ReadRecordForIndex(session, cursor.RecordID, stored.data()) == grFound) {
    // An unpositioned cursor or a missing record leaves the plan empty, so the delete goes ahead
    // with no blob work.
    plan = blobs_->PrepareDelete(session, stored.data());
  }
  // With no record passed, WithBlobPlan never calls UndoStore for a delete, and FinishStore
  // receives null.
  return WithBlobPlan(session, nullptr, std::move(plan),
                      [&] { return TQELTableData::DeleteRecord(cursor); });
}

void TQELDiskTableData::SetBlobFromStream(uint8_t* record, int32_t field_no, TQELStream& stream) {
  Guard guard(Database().Lock);
  NeedBlobs().SetBlobFromStream(record, field_no, stream);
}

void TQELDiskTableData::FreeBlob(uint8_t* record, int32_t field_no) {
  Guard guard(Database().Lock);
  if (blobs_) blobs_->FreeBlobCache(record, field_no, true);
}

// read_only is not used; the stream is built from the stored value either way.
std::unique_ptr<TQELStream> TQELDiskTableData::CreateBlobStream(TQELCursorState& cursor,
                                                                bool /*read_only*/,
                                                                int32_t field_no) {
  Guard guard(Database().Lock);
  TQELStoredBlob value =
      NeedBlobs().OpenBlob(cursor.SessionID(), cursor.RecordBuffer(), field_no, nullptr);
  return OpenStoredBlob(value.Data.data(), value.StoredSize, value.BlockCount,
                        value.UncompressedSize, FieldDefs().Field(field_no), 20149);
}

uint8_t* TQELDiskTableData::GetBlobData(TQELCursorState& cursor, const uint8_t* record,
                                        int32_t field_no, int32_t header[3], int64_t& size) {
  Guard guard(Database().Lock);
  TQELStoredBlob value = NeedBlobs().GetRawBlob(cursor.SessionID(), record, field_no);
  PackBlobHeader(header, value.BlockCount, value.UncompressedSize);
  size = value.StoredSize;
  // Detach hands the stored bytes to the caller. The header receives the block count and the
  // uncompressed size.
  return value.Data.Detach();
}

void TQELDiskTableData::SetBlobData(int32_t field_no, const uint8_t* data, const int32_t header[3],
                                    int64_t size, uint8_t* record) {
  Guard guard(Database().Lock);
  NeedBlobs().SetRawBlob(record, field_no, data, header[0], UnpackUncompressedSize(header), size);
}

void TQELDiskTableData::DeleteTable(int32_t session, bool forced) {
  Guard guard(Database().Lock);
  if (!forced && CursorCount() > 0) {
    TQELTableData::DeleteTable(session, forced);  // refuses with its code
  }
  {
    // catalogue_locked_ stops RemoveCursor from unloading and AddCursor from taking the catalogue
    // lock while the drop runs.
    TQELTablesLockGuard tables(disk_);
    catalogue_locked_ = true;
    std::exception_ptr failure;
    try {
      if (!loaded_) Load(kSystemSessionID);
      // The ids are collected first because DropIndex changes the list being walked.
      std::vector<int32_t> ids;
      for (int32_t i = 0; i < IndexManager().IndexDefs().Count(); ++i) {
        ids.push_back(IndexManager().IndexDefs().GetIndexDef(i).ObjectID());
      }
      for (int32_t id : ids) IndexManager().DropIndex(id, kSystemSessionID);
      // Blobs are dropped before the records are emptied, because the walk reads the references
      // from the records.
      if (blobs_ && blobs_->PageIndex().RootPage() != -1) {
        blobs_->DropBlobs(kSystemSessionID, RecordBlobWalk(kSystemSessionID));
      }
      DiskRecords().EmptyTable(kSystemSessionID);
      DiskRecords().PageIndex().DropIndex(kSystemSessionID);
      metadata_->Delete(kSystemSessionID);
      most_updated_->Delete(kSystemSessionID);
      if (locks_->IsOpen()) locks_->Delete();
    } catch (...) {
      failure = std::current_exception();
    }
    // The catalogue entry goes whatever failed: a half-dropped table must
    // not stay reachable.
    catalogue_locked_ = false;
    Unload();
    disk_.DeleteTable(TableName());
    disk_.CommitPages(kSystemSessionID);
    if (failure) std::rethrow_exception(failure);
  }
  // Reached only when every step succeeded, since a failure was rethrown above.
  Database().ReleaseTableData(this);
}

void TQELDiskTableData::EmptyTable(TQELCursorState* cursor) {
  Guard guard(Database().Lock);
  const int32_t session = cursor ? cursor->SessionID() : kSystemSessionID;
  // Without a cursor, the system session is used and the pages are committed at the end.
  const bool in_transaction = cursor ? LeavesPending(*cursor) : false;
  if (!loaded_) Load(session);
  TQELTableData::EmptyTable(cursor);
  // The blobs go while the records still exist, because the walk reads them from the records; the
  // records are emptied after.
  if (blobs_ && blobs_->PageIndex().RootPage() != -1) {
    blobs_->DeleteAllBlobs(session, RecordBlobWalk(session));
  }
  DiskRecords().EmptyTable(session);
  CommitChanges(session, in_transaction);
}

void TQELDiskTableData::RenameTable(const std::string& new_name) {
  Guard guard(Database().Lock);
  if (CursorCount() > 0) TQELTableData::RenameTable(new_name);  // refuses with its code
  TQELTablesLockGuard tables(disk_);
  const std::string old_name = TableName();
  // The catalogue entry is renamed and committed before the in-memory name changes.
  disk_.RenameTable(old_name, new_name);
  disk_.CommitPages(kSystemSessionID);
  TQELTableData::RenameTable(new_name);
}

void TQELDiskTableData::ReplaceBy(TQELTableData& copy, const std::string& retired_name) {
  Guard guard(Database().Lock);
  CheckNoCursorsForRename();
  auto* disk_copy = dynamic_cast<TQELDiskTableData*>(&copy);
  // Both tables must belong to this same database object, or 20134 is raised before anything is
  // renamed.
  if (disk_copy == nullptr || &disk_copy->disk_ != &disk_) {
    throw EQELException(20134, "Table %s is not in the database of table %s",
                        {copy.TableName(), TableName()});
  }
  copy.CheckNoCursorsForRename();
  const std::string name = TableName();
  {
    TQELTablesLockGuard tables(disk_);
    try {
      disk_.RenameTable(name, retired_name);
      disk_.RenameTable(copy.TableName(), name);
      disk_.CommitPages(kSystemSessionID);
    } catch (...) {
      // Neither rename may reach the file without the other; the list in
      // memory is read again at its next use.
      disk_.Pages().RollbackSession(kSystemSessionID);
      throw;
    }
  }
  TQELTableData::ReplaceBy(copy, retired_name);
}

void TQELDiskTableData::RenameField(const std::string& old_name, const std::string& new_name) {
  Guard guard(Database().Lock);
  // Loads the table if needed so the definitions exist, then saves and commits the changed
  // metadata at once.
  if (!loaded_) Load(kSystemSessionID);
  TQELTableData::RenameField(old_name, new_name);
  SaveMetadata(kSystemSessionID);
  disk_.CommitPages(kSystemSessionID);
}

void TQELDiskTableData::AddIndex(const TQELIndexDef& def, TQELCursorState* cursor) {
  Guard guard(Database().Lock);
  // Temporary indexes are not part of the saved metadata, so they do not mark it dirty.
  if (!def.Temporary()) metadata_dirty_ = true;
  TQELTableData::AddIndex(def, cursor);
}

void TQELDiskTableData::DeleteIndex(int32_t index_id, TQELCursorState* cursor) {
  Guard guard(Database().Lock);
  const TQELIndexDef* def = IndexManager().IndexDefs().FindIndexByObjectID(index_id);
  if (def != nullptr && !def->Temporary()) metadata_dirty_ = true;
  TQELTableData::DeleteIndex(index_id, cursor);
  // The commit saves the metadata marked dirty above.
  CommitChanges(cursor ? cursor->SessionID() : kSystemSessionID,
                cursor ? LeavesPending(*cursor) : false);
}

int64_t TQELDiskTableData::RecordCount(int32_t session) {
  Guard guard(Database().Lock);
  int32_t last = -1;
  // The figure comes from the last listed page: (last + 1) * records per page, e.g. last page 9
  // with 20 per page gives 200. A table with no listed page gives 1.
  if (!DiskRecords().PageIndex().LastPage(session, last)) return 1;
  return (int64_t{last} + 1) * DiskRecords().RecordsPerPage();
}

int64_t TQELDiskTableData::RecordIDToPosition(const TQELRecordID& id) {
  // Maps an ID to a single integer, page * per_page + slot, e.g. (4, 2) at 20 per page gives 82.
  // PositionToRecordID reverses it: 82 / 20 = 4 and 82 % 20 = 2.
  return int64_t{id.Number} * DiskRecords().RecordsPerPage() + id.Sub;
}

TQELRecordID TQELDiskTableData::PositionToRecordID(int64_t position) {
  const int32_t per_page = DiskRecords().RecordsPerPage();
  return TQELRecordID{static_cast<int32_t>(position / per_page),
                      static_cast<uint16_t>(position % per_page)};
}

TQELRecordID TQELDiskTableData::RecordNoToID(TQELCursorState& cursor, int64_t n, bool& found) {
  Guard guard(Database().Lock);
  TQELRecordID id;
  // found is false for any n outside 1..record count, and id is then left as constructed.
  found = DiskRecords().RecordByNumber(cursor.SessionID(), n, id);
  return id;
}

int64_t TQELDiskTableData::RecordIDToNo(TQELCursorState& cursor) {
  Guard guard(Database().Lock);
  return DiskRecords().RecordNumberOf(cursor.SessionID(), cursor.RecordID);
}

int64_t TQELDiskTableData::ApproximateRecNo(TQELCursorState& /*cursor*/) {
  // Gives the record count whatever the cursor's position.
  return RecordManager().RecordCount();
}

int64_t TQELDiskTableData::LastAutoincValue(int32_t field_no, const TQELSessionContext* session) {
  return FieldManager().LastAutoincValue(session, field_no);
}

}  // namespace qel
