// TQELMemoryTableData and TQELMemoryDatabaseData: see memory_table_data.h.
#include "engine/core/tables/memory_table_data.h"

#include <cstring>

#include "engine/codec/byte_io.h"
#include "engine/codec/qel_exception.h"
#include "engine/core/tables/session_context.h"
#include "engine/storage/pages/page_manager.h"

namespace qel {

using Guard = platform::ScopedLock<platform::OwnerDepthMutex>;

// pages_ is installed as the page manager and the table is marked in-memory before NewManagers
// runs.
TQELMemoryTableData::TQELMemoryTableData(TQELDatabaseData& database, std::string table_name,
                                         int32_t growth_step)
    : TQELTableData(database, std::move(table_name)), growth_step_(growth_step) {
  SetPageManager(&pages_);
  SetInMemory(true);
  NewManagers();
}

TQELMemoryTableData::~TQELMemoryTableData() {
  // Index objects may still reach the page manager while they go.
  index_manager_.reset();
}

// The slot size comes from the current field definitions, so SetFieldDefs has to run first, as it
// does in CreateTable.
void TQELMemoryTableData::CreateRecordManager() {
  record_manager_ =
      std::make_unique<TQELMemoryRecordManager>(FieldDefs().RecordBufferSize(), growth_step_);
}

// A fresh field manager is made before the base class takes the definitions.
void TQELMemoryTableData::SetFieldDefs(const TQELFieldDefs& defs) {
  field_manager_ = std::make_unique<TQELBaseFieldManager>();
  TQELTableData::SetFieldDefs(defs);
}

// A fresh index manager over pages_ replaces any earlier one, dropping its index objects, before
// the base class takes the definitions.
void TQELMemoryTableData::SetIndexDefs(const TQELIndexDefs& defs) {
  index_manager_ = std::make_unique<TQELBaseIndexManager>(*this, &pages_);
  TQELTableData::SetIndexDefs(defs);
}

// Runs under the database lock. Indexes are added without a cursor because the new table has no
// records to fill them from.
void TQELMemoryTableData::CreateTable(TQELCursorState& cursor, const TQELFieldDefs& fields,
                                      const TQELIndexDefs& indexes,
                                      const TQELConstraintDefs& constraints) {
  Guard guard(Database().Lock);
  if (fields.Count() == 0) {
    throw EQELException(10025, "Error creating table - no fields were specified");
  }
  cursor.TableName = TableName();
  SetFieldDefs(fields);
  SetIndexDefs(TQELIndexDefs());
  CreateRecordManager();
  // Indexes are built one by one so each gets its storage; their definitions
  // keep the IDs SetIndexDefs would have given.
  for (int32_t i = 0; i < indexes.Count(); ++i) {
    TQELIndexDef def;
    def.Assign(indexes.Item(i));
    // Each index gets a new database ObjectID and the record manager's current state, so it starts
    // out current.
    def.SetObjectID(Database().NextObjectID());
    def.SetTableState(RecordManager().TableState());
    IndexManager().AddIndex(def, nullptr);
  }
  // Index storage made without a cursor belongs to the system session.
  CommitChanges(kSystemSessionID, false);
  constraint_manager_ = std::make_unique<TQELBaseConstraintManager>(*this);
  SetConstraintDefs(constraints);
  InitCursorRecordInfo(cursor);
  CommitChanges(cursor.SessionID(), false);
}

// After the base delete, the table data is released from the database when forced or when no
// cursor still uses it.
void TQELMemoryTableData::DeleteTable(int32_t session, bool forced) {
  Guard guard(Database().Lock);
  TQELTableData::DeleteTable(session, forced);
  if (forced || CursorCount() == 0) Database().ReleaseTableData(this);
}

// Each stored record's BLOB blocks are freed first. The walk starts with First and gdNext, and
// because a found record clears First and sets RecordID in the memory record manager, each later
// call steps to the next used slot until the end.
void TQELMemoryTableData::EmptyTable(TQELCursorState* cursor) {
  Guard guard(Database().Lock);
  if (FieldManager().HasBlobFields() && RecordManager().RecordCount() > 0) {
    std::vector<uint8_t> record(static_cast<size_t>(RecordManager().RecordSize()));
    TQELRecordRequest request;
    request.First = true;
    request.Direction = gdNext;
    request.Buffer = record.data();
    for (RecordManager().GetRecord(-1, request); request.Result == grFound;
         RecordManager().GetRecord(-1, request)) {
      FreeRecordBlobs(record.data());
    }
  }
  // Blocks of buffers never posted go as well.
  blobs_.clear();
  TQELTableData::EmptyTable(cursor);
  RecordManager().EmptyTable(cursor ? cursor->SessionID() : -1);
}

int64_t TQELMemoryTableData::RecordCount(int32_t) { return RecordManager().RecordCount(); }

// A record number beyond the count gives found = false and slot 0 in the ID.
TQELRecordID TQELMemoryTableData::RecordNoToID(TQELCursorState&, int64_t n, bool& found) {
  int64_t slot = MemoryRecords().SlotOfRecordNo(n);
  found = slot >= 0;
  return TQELRecordID{static_cast<int32_t>(slot < 0 ? 0 : slot), 0};
}

int64_t TQELMemoryTableData::RecordIDToNo(TQELCursorState& cursor) {
  return MemoryRecords().RecordNoOfSlot(cursor.RecordID.Number);
}

int64_t TQELMemoryTableData::LastAutoincValue(int32_t field_no, const TQELSessionContext* session) {
  Guard guard(Database().Lock);
  return FieldManager().LastAutoincValue(session, field_no);
}

// Fails with 10118 for a null record, a field number out of range or a non-BLOB field. Otherwise
// returns a pointer to the field's slot in the record buffer.
uint8_t* TQELMemoryTableData::BlobSlot(uint8_t* record, int32_t field_no) const {
  if (record == nullptr) throw EQELException(10118, "Nil pointer occured");
  const TQELFieldDefs& fields = FieldDefs();
  if (field_no < 0 || field_no >= fields.Count() || !fields.Field(field_no).IsBlob()) {
    throw EQELException(10118, "Nil pointer occured");
  }
  return record + fields.Field(field_no).BufferOffset();
}

// The handle is the slot's first four bytes, little-endian; 0 means no block.
uint32_t TQELMemoryTableData::HandleOf(const uint8_t* record, int32_t field_no) const {
  return LoadLE<uint32_t>(BlobSlot(const_cast<uint8_t*>(record), field_no));
}

// A null field yields nullptr. A non-null field whose handle is 0 or unknown to blobs_ fails with
// 10118.
const TQELMemoryTableData::Block* TQELMemoryTableData::BlockOf(const uint8_t* record,
                                                               int32_t field_no) const {
  const uint32_t handle = HandleOf(record, field_no);
  if (TQELRecordLayout::IsFieldNull(record, field_no)) return nullptr;
  auto it = blobs_.find(handle);
  if (handle == 0 || it == blobs_.end()) throw EQELException(10118, "Nil pointer occured");
  return &it->second;
}

void TQELMemoryTableData::FreeHandle(uint32_t handle) {
  if (handle != 0) blobs_.erase(handle);
}

// An unposted old block belongs to this buffer alone and is dropped here. A posted one belongs to
// the stored record and is freed by UpdateRecord or DeleteRecord instead. An empty value stores
// handle 0 and marks the field null, and the whole slot is zeroed before the handle goes in.
void TQELMemoryTableData::SetFieldValue(uint8_t* record, int32_t field_no, TQELStoredBlob value) {
  uint8_t* slot = BlobSlot(record, field_no);
  const uint32_t old = LoadLE<uint32_t>(slot);
  auto it = blobs_.find(old);
  const bool old_pending = old != 0 && it != blobs_.end() && !it->second.Posted;
  uint32_t handle = 0;
  if (!value.Empty()) {
    // Handles are not reused while the counter lasts; past its end, those
    // still in use are skipped.
    do {
      handle = next_blob_++;
    } while (handle == 0 || blobs_.count(handle) != 0);
    blobs_.emplace(handle, Block{std::move(value), false});
  }
  if (old_pending) blobs_.erase(old);
  std::memset(slot, 0, TQELRecordLayout::kBlobSlotSize);
  StoreLE<uint32_t>(slot, handle);
  TQELRecordLayout::SetFieldNull(record, field_no, handle == 0);
}

// Once the record manager has accepted the buffer, its blocks count as owned by a stored record,
// so SetFieldValue no longer drops them when the field is replaced.
void TQELMemoryTableData::MarkPosted(const uint8_t* record) {
  const TQELFieldDefs& fields = FieldDefs();
  for (int32_t f = 0; f < fields.Count(); ++f) {
    if (!fields.Field(f).IsBlob() || TQELRecordLayout::IsFieldNull(record, f)) continue;
    auto it = blobs_.find(HandleOf(record, f));
    if (it != blobs_.end()) it->second.Posted = true;
  }
}

// Example: a buffer read from a stored record and inserted as a new one still names that record's
// posted blocks. Each gets a fresh copy here, so deleting either record leaves the other's value
// intact.
bool TQELMemoryTableData::InsertRecord(TQELCursorState& cursor) {
  Guard guard(Database().Lock);
  uint8_t* record = cursor.RecordBuffer();
  if (HasRecordManager() && FieldManager().HasBlobFields()) {
    const TQELFieldDefs& fields = FieldDefs();
    for (int32_t f = 0; f < fields.Count(); ++f) {
      if (!fields.Field(f).IsBlob() || TQELRecordLayout::IsFieldNull(record, f)) continue;
      // A block another record owns is copied: each record frees its own.
      const Block* block = BlockOf(record, f);
      if (block->Posted) SetFieldValue(record, f, block->Value.Copy());
    }
  }
  if (!TQELTableData::InsertRecord(cursor)) return false;
  MarkPosted(record);
  return true;
}

// The stored record is read before the update so its handles are known. Afterwards each old handle
// the new buffer no longer names is freed. If the stored record cannot be read, nothing is freed.
bool TQELMemoryTableData::UpdateRecord(TQELCursorState& cursor) {
  Guard guard(Database().Lock);
  if (!HasRecordManager() || !FieldManager().HasBlobFields()) {
    return TQELTableData::UpdateRecord(cursor);
  }
  std::vector<uint8_t> stored(static_cast<size_t>(RecordBufferSize()));
  const bool have_stored =
      ReadRecordForIndex(cursor.SessionID(), cursor.RecordID, stored.data()) == grFound;
  if (!TQELTableData::UpdateRecord(cursor)) return false;
  const uint8_t* record = cursor.RecordBuffer();
  if (have_stored) {
    const TQELFieldDefs& fields = FieldDefs();
    for (int32_t f = 0; f < fields.Count(); ++f) {
      if (!fields.Field(f).IsBlob() || TQELRecordLayout::IsFieldNull(stored.data(), f)) continue;
      const uint32_t old = HandleOf(stored.data(), f);
      const bool kept = !TQELRecordLayout::IsFieldNull(record, f) && HandleOf(record, f) == old;
      if (!kept) FreeHandle(old);
    }
  }
  MarkPosted(record);
  return true;
}

bool TQELMemoryTableData::DeleteRecord(TQELCursorState& cursor) {
  Guard guard(Database().Lock);
  if (!HasRecordManager() || !FieldManager().HasBlobFields()) {
    return TQELTableData::DeleteRecord(cursor);
  }
  // The buffer's own blocks go with the delete; those of the record as
  // stored go here, should the buffer have named others.
  std::vector<uint8_t> stored(static_cast<size_t>(RecordBufferSize()));
  // An unpositioned cursor has no stored record to read.
  const bool have_stored =
      cursor.Positioned() &&
      ReadRecordForIndex(cursor.SessionID(), cursor.RecordID, stored.data()) == grFound;
  if (!TQELTableData::DeleteRecord(cursor)) return false;
  if (have_stored) {
    const TQELFieldDefs& fields = FieldDefs();
    for (int32_t f = 0; f < fields.Count(); ++f) {
      if (fields.Field(f).IsBlob() && !TQELRecordLayout::IsFieldNull(stored.data(), f)) {
        FreeHandle(HandleOf(stored.data(), f));
      }
    }
  }
  return true;
}

// The slot is validated before the stream is read.
void TQELMemoryTableData::SetBlobFromStream(uint8_t* record, int32_t field_no, TQELStream& stream) {
  Guard guard(Database().Lock);
  BlobSlot(record, field_no);
  SetFieldValue(record, field_no, StoredBlobFromStream(stream, FieldDefs().Field(field_no)));
}

// The block is freed whether posted or not, and the field is left null with a zeroed slot.
void TQELMemoryTableData::FreeBlob(uint8_t* record, int32_t field_no) {
  Guard guard(Database().Lock);
  uint8_t* slot = BlobSlot(record, field_no);
  FreeHandle(LoadLE<uint32_t>(slot));
  std::memset(slot, 0, TQELRecordLayout::kBlobSlotSize);
  TQELRecordLayout::SetFieldNull(record, field_no, true);
}

// A null field opens an empty stored value. Otherwise the block's stored bytes and sizes are
// passed to OpenStoredBlob.
std::unique_ptr<TQELStream> TQELMemoryTableData::CreateBlobStream(TQELCursorState& cursor,
                                                                  bool /*read_only*/,
                                                                  int32_t field_no) {
  Guard guard(Database().Lock);
  const Block* block = BlockOf(cursor.RecordBuffer(), field_no);
  const TQELFieldDef& field = FieldDefs().Field(field_no);
  if (block == nullptr) return OpenStoredBlob(nullptr, 0, 0, 0, field, 10420);
  const TQELStoredBlob& value = block->Value;
  return OpenStoredBlob(value.Data.data(), value.StoredSize, value.BlockCount,
                        value.UncompressedSize, field, 10420);
}

// The block is copied and the copy's data detached and returned, so the stored block stays in
// blobs_. A null field returns nullptr with an empty header and size 0.
uint8_t* TQELMemoryTableData::GetBlobData(TQELCursorState& /*cursor*/, const uint8_t* record,
                                          int32_t field_no, int32_t header[3], int64_t& size) {
  Guard guard(Database().Lock);
  const Block* block = BlockOf(record, field_no);
  if (block == nullptr) {
    PackBlobHeader(header, 0, 0);
    size = 0;
    return nullptr;
  }
  TQELStoredBlob copy = block->Value.Copy();
  PackBlobHeader(header, copy.BlockCount, copy.UncompressedSize);
  size = copy.StoredSize;
  return copy.Data.Detach();
}

// header[0] is taken as the block count, and the uncompressed size is unpacked from the header.
void TQELMemoryTableData::SetBlobData(int32_t field_no, const uint8_t* data,
                                      const int32_t header[3], int64_t size, uint8_t* record) {
  Guard guard(Database().Lock);
  BlobSlot(record, field_no);
  SetFieldValue(record, field_no,
                TQELStoredBlob::FromRaw(data, header[0], UnpackUncompressedSize(header), size));
}

TQELMemoryDatabaseData::TQELMemoryDatabaseData() : TQELDatabaseData("MEMORY") {}

// Every session is given ID 0 before the base class registers it.
void TQELMemoryDatabaseData::AddSession(TQELSessionContext* session) {
  session->SetSessionID(0);
  TQELDatabaseData::AddSession(session);
}

std::unique_ptr<TQELTableData> TQELMemoryDatabaseData::CreateTableData(
    const std::string& table_name) {
  // Each table is an in-memory table with the class's fixed growth step.
  return std::make_unique<TQELMemoryTableData>(*this, table_name, TQELMemoryTableData::kGrowthStep);
}

}  // namespace qel
