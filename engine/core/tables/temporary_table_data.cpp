// TQELTemporaryTableData and TQELTemporaryDatabaseData: see
// temporary_table_data.h.
#include "engine/core/tables/temporary_table_data.h"

#include <cstring>

#include "engine/codec/byte_io.h"
#include "engine/codec/qel_exception.h"
#include "engine/core/tables/cursor_state.h"

namespace qel {

using Guard = platform::ScopedLock<platform::OwnerDepthMutex>;

// Only keeps the sizes and limits. The page manager, the record store and the BLOB stream are made
// later by CreateTable, which hands growth_step_, spill_block_ and limits_ on to them.
TQELTemporaryTableData::TQELTemporaryTableData(TQELDatabaseData& database, std::string table_name,
                                               int32_t growth_step, int32_t spill_block,
                                               TQELTemporaryStorageLimits limits)
    : TQELTableData(database, std::move(table_name)),
      growth_step_(growth_step),
      spill_block_(spill_block),
      limits_(limits) {}

// Members are destroyed after this body runs, and pages_ belongs to this class while
// index_manager_ does not. Resetting index_manager_ here therefore ends the index objects before
// the page manager they may still reach.
TQELTemporaryTableData::~TQELTemporaryTableData() {
  // Index objects may still reach the page manager while they go.
  index_manager_.reset();
}

// The record size comes from the current field definitions, so this must follow SetFieldDefs.
// memory_only_ must already hold the creating cursor's choice, as CreateTable arranges.
void TQELTemporaryTableData::CreateRecordManager() {
  record_manager_ =
      std::make_unique<TQELTemporaryRecordManager>(FieldDefs().RecordBufferSize(), growth_step_,
                                                   spill_block_, memory_only_, limits_.RecordLimit);
}

void TQELTemporaryTableData::SetFieldDefs(const TQELFieldDefs& defs) {
  // A fresh field manager is in place before the base class applies the definitions to it.
  field_manager_ = std::make_unique<TQELBaseFieldManager>();
  TQELTableData::SetFieldDefs(defs);
}

void TQELTemporaryTableData::SetIndexDefs(const TQELIndexDefs& defs) {
  // pages_ is null until CreateTable makes it, so a call before then builds the index manager on
  // no pages.
  index_manager_ = std::make_unique<TQELBaseIndexManager>(*this, pages_.get());
  TQELTableData::SetIndexDefs(defs);
}

void TQELTemporaryTableData::CreateTable(TQELCursorState& cursor, const TQELFieldDefs& fields,
                                         const TQELIndexDefs& indexes,
                                         const TQELConstraintDefs& constraints) {
  Guard guard(Database().Lock);
  // The check runs before anything is torn down, so a refused call leaves the old managers as they
  // were.
  if (fields.Count() == 0) {
    throw EQELException(10132, "Error creating table - no fields were specified");
  }
  cursor.TableName = TableName();
  // Read first, because the page manager, the record store and the BLOB stream below all take it.
  memory_only_ = cursor.MemoryOnly;
  // The old index objects go before the pages they may live on.
  index_manager_ = std::make_unique<TQELBaseIndexManager>(*this, nullptr);
  // The base class lets go of the old page manager before pages_ is replaced, so it never points
  // at a destroyed one.
  SetPageManager(nullptr);
  // A negative PageMemory leaves the figure to the page manager's own constructor; any other value
  // is passed on as the available memory.
  pages_ = limits_.PageMemory < 0
               ? std::make_unique<TQELTemporaryPageManager>(memory_only_)
               : std::make_unique<TQELTemporaryPageManager>(memory_only_, limits_.PageMemory);
  SetPageManager(pages_.get());
  SetFieldDefs(fields);
  // Rebuilds the index manager on the new pages with no indexes; the wanted ones are added one by
  // one in the loop below.
  SetIndexDefs(TQELIndexDefs());
  CreateRecordManager();
  blob_stream_.reset();
  // Only tables with BLOB fields get a stream. Passing !memory_only_ keeps the stream of a
  // memory-only table off disk.
  if (FieldManager().HasBlobFields()) {
    blob_stream_ = std::make_unique<TQELTemporaryStream>(!memory_only_);
  }
  // Indexes are built one by one so each gets its storage.
  for (int32_t i = 0; i < indexes.Count(); ++i) {
    TQELIndexDef def;
    def.Assign(indexes.Item(i));
    def.SetObjectID(Database().NextObjectID());
    // Needs the record store made just above; each copied definition also gets a new object ID
    // from the database.
    def.SetTableState(RecordManager().TableState());
    IndexManager().AddIndex(def, nullptr);
  }
  constraint_manager_ = std::make_unique<TQELBaseConstraintManager>(*this);
  SetConstraintDefs(constraints);
  InitCursorRecordInfo(cursor);
  // Index storage made without a cursor belongs to the system session.
  CommitChanges(kSystemSessionID, false);
  // Commits the cursor's own session after the system session, covering storage made under either
  // one.
  CommitChanges(cursor.SessionID(), false);
}

void TQELTemporaryTableData::DeleteTable(int32_t session, bool forced) {
  Guard guard(Database().Lock);
  TQELTableData::DeleteTable(session, forced);
  // When forced, or when no cursor remains, the table data is handed back to the database, and
  // this object must not be touched after this line.
  if (forced || CursorCount() == 0) Database().ReleaseTableData(this);
}

void TQELTemporaryTableData::EmptyTable(TQELCursorState* cursor) {
  Guard guard(Database().Lock);
  TQELTableData::EmptyTable(cursor);
  // The stream goes back to size 0, so every stored offset left in old record buffers is out of
  // range and fails the size checks on read.
  if (blob_stream_) blob_stream_->SetSize(0);
  // A call without a cursor passes session -1.
  RecordManager().EmptyTable(cursor ? cursor->SessionID() : -1);
}

namespace {

// The one error code for every BLOB slot or stream fault in this file.
constexpr int32_t kBlobStreamCode = 10144;

}  // namespace

// Returns the field's slot inside the record buffer. It throws for a null record, a table without
// a BLOB stream, a field number out of range or a field that is not a BLOB, so callers also use it
// only to validate.
uint8_t* TQELTemporaryTableData::BlobSlot(uint8_t* record, int32_t field_no) const {
  const TQELFieldDefs& fields = FieldDefs();
  if (record == nullptr || !blob_stream_ || field_no < 0 || field_no >= fields.Count() ||
      !fields.Field(field_no).IsBlob()) {
    throw EQELException(kBlobStreamCode, "Nil pointer occured");
  }
  return record + fields.Field(field_no).BufferOffset();
}

TQELStoredBlob TQELTemporaryTableData::ReadFieldValue(const uint8_t* record, int32_t field_no) {
  // The slot is located and validated even for a NULL field; the offset read here is used only
  // once the NULL bit is clear.
  const int64_t offset = LoadLE<int64_t>(BlobSlot(const_cast<uint8_t*>(record), field_no));
  TQELStoredBlob value;
  if (TQELRecordLayout::IsFieldNull(record, field_no)) return value;
  TQELTemporaryStream& stream = *blob_stream_;
  const int64_t size = stream.Size();
  // The 20-byte header must fit inside the stream. With a size of 100, offsets 0 to 80 pass and 81
  // fails.
  if (offset < 0 || offset > size - kBlobHeaderSize) {
    RaiseStreamReadError(stream, offset, kBlobHeaderSize, 0, kBlobStreamCode);
  }
  uint8_t header[kBlobHeaderSize];
  if (!stream.SetPosition(offset)) {
    throw EQELException(kBlobStreamCode,
                        "Cannot set stream position to %d. Position = %d, Size = %d",
                        {offset, stream.Position(), size});
  }
  ReadStreamBytes(stream, header, kBlobHeaderSize, kBlobStreamCode);
  value.BlockCount = LoadLE<int32_t>(header);
  value.UncompressedSize = LoadLE<int64_t>(header + 4);
  value.StoredSize = LoadLE<int64_t>(header + 12);
  // Nothing is sized by the header before it is known to fit the stream.
  if (value.BlockCount < 0 || value.UncompressedSize < 0 || value.StoredSize <= 0 ||
      value.StoredSize > size - offset - kBlobHeaderSize) {
    RaiseStreamReadError(stream, offset, kBlobHeaderSize, kBlobHeaderSize, kBlobStreamCode);
  }
  value.Data.Allocate(value.StoredSize);
  ReadStreamBytes(stream, value.Data.data(), value.StoredSize, kBlobStreamCode);
  return value;
}

void TQELTemporaryTableData::AppendFieldValue(uint8_t* record, int32_t field_no,
                                              const TQELStoredBlob& value) {
  uint8_t* slot = BlobSlot(record, field_no);
  // The whole slot is zeroed, so the bytes after the 8-byte offset stay zero and a failed or empty
  // value leaves no stale offset.
  std::memset(slot, 0, TQELRecordLayout::kBlobSlotSize);
  if (value.Empty()) {
    TQELRecordLayout::SetFieldNull(record, field_no, true);
    return;
  }
  TQELTemporaryStream& stream = *blob_stream_;
  // The new value goes at the current end of the stream; the stream only grows.
  const int64_t offset = stream.Seek(0, TQELSeekOrigin::kEnd);
  uint8_t header[kBlobHeaderSize];
  StoreLE<int32_t>(header, value.BlockCount);
  StoreLE<int64_t>(header + 4, value.UncompressedSize);
  StoreLE<int64_t>(header + 12, value.StoredSize);
  try {
    WriteStreamBytes(stream, header, kBlobHeaderSize, kBlobStreamCode);
    WriteStreamBytes(stream, value.Data.data(), value.StoredSize, kBlobStreamCode);
  } catch (...) {
    // A value cut short is not left where the next one would follow it.
    stream.SetSize(offset);
    TQELRecordLayout::SetFieldNull(record, field_no, true);
    throw;
  }
  // The offset is written into the slot only after both writes have succeeded.
  StoreLE<int64_t>(slot, offset);
  TQELRecordLayout::SetFieldNull(record, field_no, false);
}

void TQELTemporaryTableData::SetBlobFromStream(uint8_t* record, int32_t field_no,
                                               TQELStream& stream) {
  Guard guard(Database().Lock);
  // Validates the slot before the caller's stream is read into a stored value.
  BlobSlot(record, field_no);
  AppendFieldValue(record, field_no, StoredBlobFromStream(stream, FieldDefs().Field(field_no)));
}

void TQELTemporaryTableData::FreeBlob(uint8_t* record, int32_t field_no) {
  Guard guard(Database().Lock);
  // With no BLOB stream the call does nothing; it neither validates the slot nor changes the NULL
  // bit.
  if (!blob_stream_) return;
  std::memset(BlobSlot(record, field_no), 0, TQELRecordLayout::kBlobSlotSize);
  TQELRecordLayout::SetFieldNull(record, field_no, true);
}

std::unique_ptr<TQELStream> TQELTemporaryTableData::CreateBlobStream(TQELCursorState& cursor,
                                                                     bool /*read_only*/,
                                                                     int32_t field_no) {
  Guard guard(Database().Lock);
  // Reads the field from the cursor's current record buffer. read_only plays no part.
  TQELStoredBlob value = ReadFieldValue(cursor.RecordBuffer(), field_no);
  return OpenStoredBlob(value.Data.data(), value.StoredSize, value.BlockCount,
                        value.UncompressedSize, FieldDefs().Field(field_no), 10420);
}

uint8_t* TQELTemporaryTableData::GetBlobData(TQELCursorState& /*cursor*/, const uint8_t* record,
                                             int32_t field_no, int32_t header[3], int64_t& size) {
  Guard guard(Database().Lock);
  TQELStoredBlob value = ReadFieldValue(record, field_no);
  PackBlobHeader(header, value.BlockCount, value.UncompressedSize);
  size = value.StoredSize;
  // Detach hands the stored bytes to the caller, who then owns them; size reports the stored
  // length, not the uncompressed one.
  return value.Data.Detach();
}

void TQELTemporaryTableData::SetBlobData(int32_t field_no, const uint8_t* data,
                                         const int32_t header[3], int64_t size, uint8_t* record) {
  Guard guard(Database().Lock);
  // Validates the slot first. header[0] is taken as the block count and the uncompressed size is
  // unpacked from the header.
  BlobSlot(record, field_no);
  AppendFieldValue(record, field_no,
                   TQELStoredBlob::FromRaw(data, header[0], UnpackUncompressedSize(header), size));
}

// The session plays no part; the count is the record store's.
int64_t TQELTemporaryTableData::RecordCount(int32_t) { return RecordManager().RecordCount(); }

bool TQELTemporaryTableData::UpdateRecord(TQELCursorState&) {
  Guard guard(Database().Lock);
  // Throws only when no record store exists; otherwise the update is refused without touching any
  // data.
  if (!HasRecordManager()) throw EQELException(10014, "Nil pointer occured");
  return false;
}

bool TQELTemporaryTableData::DeleteRecord(TQELCursorState&) {
  Guard guard(Database().Lock);
  // Same as UpdateRecord, with code 10013 in place of 10014.
  if (!HasRecordManager()) throw EQELException(10013, "Nil pointer occured");
  return false;
}

TQELRecordID TQELTemporaryTableData::RecordNoToID(TQELCursorState&, int64_t n, bool& found) {
  // Record numbers here count from 1 and record IDs from 0. With 30 records, n = 26 gives record
  // 25 with found set; n = 0 gives the ID of record 0 with found cleared.
  found = n >= 1 && n <= RecordManager().RecordCount();
  return TQELTemporaryRecordManager::IDOfNumber(n < 1 ? 0 : n - 1);
}

int64_t TQELTemporaryTableData::RecordIDToNo(TQELCursorState& cursor) {
  int64_t n = TQELTemporaryRecordManager::NumberOfID(cursor.RecordID);
  // The reverse mapping: the ID of record 25 gives 26, and an ID at or beyond the record count
  // gives -1.
  return n < 0 || n >= RecordManager().RecordCount() ? -1 : n + 1;
}

int64_t TQELTemporaryTableData::LastAutoincValue(int32_t field_no,
                                                 const TQELSessionContext* session) {
  Guard guard(Database().Lock);
  return FieldManager().LastAutoincValue(session, field_no);
}

TQELTemporaryDatabaseData::TQELTemporaryDatabaseData(TQELTemporaryStorageLimits limits)
    : TQELDatabaseData("TEMP"), limits_(limits) {}

std::unique_ptr<TQELTableData> TQELTemporaryDatabaseData::CreateTableData(
    const std::string& table_name) {
  // Every table gets the default growth step and spill block, plus the database's limits, so a
  // forced record limit reaches each table in it.
  return std::make_unique<TQELTemporaryTableData>(*this, table_name,
                                                  TQELTemporaryTableData::kGrowthStep,
                                                  TQELTemporaryTableData::kSpillBlock, limits_);
}

}  // namespace qel
