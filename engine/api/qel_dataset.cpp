// TQELDataSet: the engine's dataset over a cursor: construction, the
// provider's statements and transactions, opening and closing, record
// buffers, bookmarks, editing, field values and BLOB streams. Filters and
// searches are in qel_dataset_search.cpp, the SQL engine's record access in
// qel_dataset_sql.cpp.
#include "engine/api/qel_dataset.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>

#include "engine/api/database_access.h"
#include "engine/api/dataset_field_buffer.h"
#include "engine/api/engine_error.h"
#include "engine/api/qel_blob_stream.h"
#include "engine/api/qel_dataset_internal.h"
#include "engine/api/statement_executor.h"
#include "engine/api/version.h"
#include "engine/codec/qel_exception.h"
#include "engine/core/sessions/base_session.h"
#include "engine/core/sessions/database_registry.h"
#include "engine/core/sessions/local_cursor.h"
#include "engine/core/values/field_types.h"
#include "engine/core/values/meta_object_def.h"
#include "engine/core/values/record_layout.h"
#include "engine/core/values/record_request.h"
#include "platform/data/field.h"
#include "platform/data/string_fields.h"
#include "platform/text/identifier.h"

namespace qel {

namespace {

using platform::TBookmark;
using platform::TField;
using platform::TRecordBuffer;

using dataset_internal::NilPointer;

// One process-wide pointer shared by the setter and getter below through this reference, starting
// as null until SetDefaultDatabaseAccess stores one; SetDatabaseUse falls back to it when the
// dataset has no access_ of its own.
TQELDatabaseAccess*& DefaultAccessSlot() {
  static TQELDatabaseAccess* access = nullptr;
  return access;
}

bool IsMemoryName(const std::string& name) {
  return platform::SameIdentifier(name, TQELDatabaseRegistry::kMemoryDatabaseName);
}

// Lookup fields count as calculated too: both live in the calculated area past
// cursor_buffer_size_, not in the cursor's record, so field reads and writes route them there
// instead of through a table field number.
bool IsCalculated(const TField* field) {
  return field->FieldKind() == platform::fkCalculated || field->FieldKind() == platform::fkLookup;
}

}  // namespace

void SetDefaultDatabaseAccess(TQELDatabaseAccess* access) { DefaultAccessSlot() = access; }

TQELDatabaseAccess* DefaultDatabaseAccess() { return DefaultAccessSlot(); }

// ---------------------------------------------------------------------------
// Construction and properties

TQELDataSet::TQELDataSet(platform::TComponent* owner) : platform::TDataSet(owner) {}

// old_record_ is dropped first, then Close runs; errors from Close or from releasing the cursor
// and database are swallowed so the destructor never throws.
TQELDataSet::~TQELDataSet() {
  old_record_ = EngineBuffer();
  try {
    Close();
  } catch (...) {
    // Destruction reports nothing; the cursor and the database go regardless.
  }
  try {
    if (cursor_ != nullptr) FreeCursor();
    // Clearing every use flag drives the use count to zero, which makes SetDatabaseUse close the
    // database through the access that opened it.
    for (int flag = 0; flag < kDatabaseUseFlagCount; ++flag) SetDatabaseUse(flag, false);
  } catch (...) {
  }
}

// The version text carries a trailing space.
std::string TQELDataSet::CurrentVersion() const { return std::string(kEngineVersion) + " "; }

// Renaming is refused while active or while the database is held; in_memory_ follows the name, so
// naming the memory database turns it on and any other name turns it off.
void TQELDataSet::SetDatabaseName(const std::string& name) {
  if (name == database_name_) return;
  CheckInactive();
  if (HoldsDatabase()) {
    platform::DatabaseError("Cannot perform this operation on an open database", Name());
  }
  database_name_ = name;
  in_memory_ = IsMemoryName(name);
  DataEvent(platform::dePropertyChange, 0);
}

void TQELDataSet::SetSessionName(const std::string& name) {
  if (name == session_name_) return;
  CheckInactive();
  session_name_ = name;
  DataEvent(platform::dePropertyChange, 0);
}

// Turning memory mode on goes through SetDatabaseName and its checks; turning it off clears only
// the flag, so a memory database name stays in place.
void TQELDataSet::SetInMemory(bool in_memory) {
  if (in_memory) {
    SetDatabaseName(TQELDatabaseRegistry::kMemoryDatabaseName);
  } else {
    in_memory_ = false;
  }
}

bool TQELDataSet::DatabaseUse(int flag) const {
  // Flags outside 0..kDatabaseUseFlagCount-1 read as not set.
  return flag >= 0 && flag < kDatabaseUseFlagCount && ((use_flags_ >> flag) & 1) != 0;
}

// ---------------------------------------------------------------------------
// Virtual operations of the engine dataset

void TQELDataSet::CloseForDatabase() { Close(); }

// Each use flag is one bit of use_flags_, and the bits act as a use count on the database: the
// first bit set opens it and clearing the last closes it. Example: set kOpenUseFlag (0 to nonzero,
// opens), set kProviderUseFlag (no open), clear kOpenUseFlag (still held), clear kProviderUseFlag
// (closes). Setting a flag already set or clearing one already clear does nothing, so repeats
// never open twice.
void TQELDataSet::SetDatabaseUse(int flag, bool on) {
  if (flag < 0 || flag >= kDatabaseUseFlagCount || DatabaseUse(flag) == on) return;
  const auto bit = static_cast<uint16_t>(1u << flag);
  if (on) {
    if (use_flags_ == 0) {
      TQELDatabaseAccess* access = access_ != nullptr ? access_ : DefaultDatabaseAccess();
      if (access == nullptr) {
        platform::DatabaseError("No database access for database " + database_name_, Name());
      }
      // The access that opened is kept in holding_access_, so the close goes to the same access
      // even if access_ or the default changes meanwhile.
      session_ = &access->OpenDatabase(database_name_, session_name_, *this);
      holding_access_ = access;
    }
    // The bit is set only after OpenDatabase returns, so a failed open leaves use_flags_ at zero.
    use_flags_ = static_cast<uint16_t>(use_flags_ | bit);
    return;
  }
  use_flags_ = static_cast<uint16_t>(use_flags_ & ~bit);
  if (use_flags_ == 0 && holding_access_ != nullptr) {
    holding_access_->CloseDatabase(database_name_, session_name_, *this);
    holding_access_ = nullptr;
    session_ = nullptr;
  }
}

// InternalOpen treats a null result as error 20001, so without a shared cursor the cursor must
// come from an override of this method.
std::unique_ptr<TQELCursor> TQELDataSet::CreateCursor() { return nullptr; }

// ---------------------------------------------------------------- provider

namespace {
// A null executor means SQL statements are unavailable; PSExecuteStatement then throws 10541.
std::atomic<TQELStatementExecutor*> g_statement_executor{nullptr};
}  // namespace

TQELStatementExecutor* StatementExecutor() { return g_statement_executor.load(); }

void SetStatementExecutor(TQELStatementExecutor* executor) {
  g_statement_executor.store(executor);
}

// Holding the provider flag makes session_ non-null; if starting the transaction fails the flag is
// released again so a failed start does not keep the database open.
void TQELDataSet::PSStartTransaction() {
  SetDatabaseUse(kProviderUseFlag, true);
  try {
    session_->StartTransaction();
  } catch (...) {
    SetDatabaseUse(kProviderUseFlag, false);
    throw;
  }
}

void TQELDataSet::PSEndTransaction(bool commit) {
  // The guard releases the provider flag on every exit, including a missing session and a throwing
  // Commit or Rollback.
  struct Release {
    TQELDataSet& dataset;
    ~Release() { dataset.SetDatabaseUse(kProviderUseFlag, false); }
  } release{*this};
  if (session_ == nullptr) return;
  if (commit) {
    session_->Commit(true);
  } else {
    session_->Rollback();
  }
}

bool TQELDataSet::PSInTransaction() const {
  return session_ != nullptr && session_->InTransaction();
}

// Runs the SQL through the global executor with this dataset's database, session and memory
// setting.
int64_t TQELDataSet::PSExecuteStatement(const std::string& sql, const platform::TParams* params) {
  TQELStatementExecutor* executor = StatementExecutor();
  if (executor == nullptr) {
    throw EQELException(10541, "Cannot execute '%s': SQL statements are not available", {sql});
  }
  // Inside a transaction the provider flag is already held; the guard releases only a flag taken
  // here, so a statement never ends the transaction's hold on the database.
  const bool held = DatabaseUse(kProviderUseFlag);
  if (!held) SetDatabaseUse(kProviderUseFlag, true);
  struct Release {
    TQELDataSet& dataset;
    bool held;
    ~Release() {
      if (!held) dataset.SetDatabaseUse(kProviderUseFlag, false);
    }
  } release{*this, held};
  return executor->Execute(database_name_, session_name_, in_memory_, sql, params);
}

bool TQELDataSet::PSUpdateRecord(int update_kind) {
  // With no handler the update counts as done; with one, the result is whatever the handler leaves
  // in applied, which starts false.
  if (!OnUpdateRecord) return true;
  bool applied = false;
  OnUpdateRecord(*this, update_kind, applied);
  return applied;
}

void TQELDataSet::PSReset() {
  if (!Active()) return;
  Close();
  Open();
}

void TQELDataSet::FreeCursor() {
  // A shared cursor is never destroyed here, only forgotten; with keep_cursor_ set nothing at all
  // is released. The filter callback is cleared before the owned cursor goes.
  if (cursor_ != nullptr && !cursor_shared_ && !keep_cursor_) {
    cursor_->SetFilterCallback(nullptr);
    owned_cursor_.reset();
  }
  if (!keep_cursor_) {
    cursor_ = nullptr;
    local_cursor_ = nullptr;
    cursor_shared_ = false;
  }
}

// Only while inactive; any owned cursor is destroyed, and local_cursor_ is set only when the
// cursor is a TQELLocalCursor. A null cursor ends sharing, and InternalOpen then creates its own.
void TQELDataSet::SetSharedCursor(TQELCursor* cursor) {
  CheckInactive();
  owned_cursor_.reset();
  cursor_ = cursor;
  local_cursor_ = dynamic_cast<TQELLocalCursor*>(cursor);
  cursor_shared_ = cursor != nullptr;
}

// ---------------------------------------------------------------------------
// Helpers

TQELCursor& TQELDataSet::CheckedCursor(int32_t code) const {
  // The code identifies which caller met a missing cursor.
  if (cursor_ == nullptr) NilPointer(code);
  return *cursor_;
}

// FieldNo is 1-based over the visible fields; e.g. FieldNo 3 gives visible index 2 and returns
// VisibleFields()[2].table_field_no. Out of range gives 10004 when writing and 10000 when reading.
int32_t TQELDataSet::TableFieldNo(const TField* field, int32_t nil_code, bool writing) const {
  const TQELCursor& cursor = CheckedCursor(nil_code);
  const int32_t visible = field->FieldNo() - 1;
  if (visible < 0 || visible >= cursor.VisibleFieldCount()) {
    throw EQELException(writing ? 10004 : 10000,
                        "Invalid field number - FieldNo = %d, FieldCount = %d",
                        {visible, cursor.VisibleFieldCount()});
  }
  return cursor.VisibleFields()[static_cast<size_t>(visible)].table_field_no;
}

// Record buffers hold the cursor record in record_size_ bytes, then the TQELRecordID, then one
// bookmark flag byte; calculated fields start at cursor_buffer_size_.
TQELRecordID TQELDataSet::BufferRecordID(TRecordBuffer buffer) const {
  return TQELRecordID::Load(buffer + record_size_);
}

void TQELDataSet::LoadCursorFrom(TRecordBuffer buffer) const {
  TQELCursor& cursor = CheckedCursor(10041);
  // The whole cursor-sized buffer is copied, not just record_size_ bytes; the position moves only
  // when the stored ID is valid.
  std::memcpy(cursor.RecordBuffer(), buffer, static_cast<size_t>(cursor_buffer_size_));
  const TQELRecordID id = BufferRecordID(buffer);
  if (id.IsValid()) cursor.State().SetPosition(id);
}

// Both the record bytes and the position are saved because probing with GetRecord overwrites the
// cursor's record buffer, not just its position. The caller must ensure cursor_ is set.
TQELDataSet::CursorSnapshot TQELDataSet::SaveCursor() const {
  CursorSnapshot snapshot;
  snapshot.record = EngineBuffer(cursor_buffer_size_);
  std::memcpy(snapshot.record.data(), cursor_->RecordBuffer(),
              static_cast<size_t>(cursor_buffer_size_));
  snapshot.position = cursor_->SavePosition();
  return snapshot;
}

void TQELDataSet::RestoreCursor(const CursorSnapshot& snapshot) const {
  std::memcpy(cursor_->RecordBuffer(), snapshot.record.data(),
              static_cast<size_t>(cursor_buffer_size_));
  cursor_->RestorePosition(snapshot.position);
}

uint8_t* TQELDataSet::WorkBuffer(int index) const {
  if (cursor_ == nullptr) NilPointer(10280);
  // Work buffers exist only between InternalOpen and InternalClose; an index out of range or an
  // empty buffer reports 10281.
  if (index < 0 || index >= kWorkBufferCount || !work_buffers_[index]) NilPointer(10281);
  return work_buffers_[index].data();
}

uint8_t* TQELDataSet::RangeBuffer(bool upper) const {
  // Slot 0 is the lower bound, slot 1 the upper.
  const EngineBuffer& buffer = range_buffers_[upper ? 1 : 0];
  if (cursor_ == nullptr || !buffer) NilPointer(10287);
  return buffer.data();
}

// ---------------------------------------------------------------------------
// Opening and closing

void TQELDataSet::InternalInitFieldDefs() {
  // Field defs are rebuilt from the cursor's visible fields in their order; a GUID gets the fixed
  // GUID size, other sized types the table size, and everything else 0. No field is marked
  // required.
  FieldDefs().Clear();
  TQELCursor& cursor = CheckedCursor(10041);
  cursor.InitFieldDefs();
  for (const TQELVisibleField& visible : cursor.VisibleFields()) {
    const TQELFieldDef& def = cursor.FieldDefs().Field(visible.table_field_no);
    const platform::TFieldType type = AdvancedToFieldType(def.AdvancedType());
    int size = 0;
    if (def.AdvancedType() == aftGuid) {
      size = platform::TGuidField::kGuidSize;
    } else if (IsSizedType(def.AdvancedType())) {
      size = def.Size();
    }
    FieldDefs().Add(visible.name, type, size, false);
  }
}

void TQELDataSet::InternalOpen() {
  // With keep_cursor_ set the database hold and the cursor from before are reused, so neither the
  // name check nor cursor creation runs.
  if (!keep_cursor_) {
    if (database_name_.empty()) platform::DatabaseError("DatabaseName property is blank", Name());
    SetDatabaseUse(kOpenUseFlag, true);
    if (cursor_ == nullptr) {
      owned_cursor_ = CreateCursor();
      if (owned_cursor_ == nullptr) throw EQELException(20001, "Error creating table handle");
      cursor_ = owned_cursor_.get();
      local_cursor_ = dynamic_cast<TQELLocalCursor*>(cursor_);
      cursor_shared_ = false;
    }
  }
  // A cursor kept from before (a new projection) may stand anywhere.
  cursor_->First();
  InternalInitFieldDefs();
  // Sizes must be read before any buffer below is allocated, since every buffer depends on them.
  record_size_ = cursor_->RecordSize();
  cursor_buffer_size_ = cursor_->FullBufferSize();
  UpdateIndexKeyFields();
  // Field objects are created only for default fields and only when default_field_objects_ allows
  // it, and BindFields follows so they attach to the new defs.
  if (DefaultFields() && default_field_objects_) CreateFields();
  BindFields(true);
  // Filter and lookup buffers hold full dataset records; e.g. a 120-byte cursor buffer with 16
  // bytes of calculated fields gives 136, the size AllocRecordBuffer also uses.
  const int32_t framework_size = cursor_buffer_size_ + CalcFieldsSize();
  filter_buffer_ = EngineBuffer(framework_size);
  lookup_buffer_ = EngineBuffer(framework_size);
  if (Filtered()) {
    InstallFilter(false);
  } else {
    RemoveFilter();
  }
  for (EngineBuffer& buffer : work_buffers_) buffer = EngineBuffer(cursor_buffer_size_);
  for (EngineBuffer& buffer : range_buffers_) buffer = EngineBuffer(cursor_buffer_size_);
  AfterOpenHook();
}

void TQELDataSet::InternalClose() {
  // Teardown runs in reverse of InternalOpen: buffers, fields, defs and index keys go first, then
  // the filter, then the cursor and database hold unless keep_cursor_ is set.
  old_record_ = EngineBuffer();
  for (EngineBuffer& buffer : work_buffers_) buffer = EngineBuffer();
  for (EngineBuffer& buffer : range_buffers_) buffer = EngineBuffer();
  filter_buffer_ = EngineBuffer();
  lookup_buffer_ = EngineBuffer();
  BindFields(false);
  if (DefaultFields()) DestroyFields();
  FieldDefs().Clear();
  key_fields_.clear();
  key_size_ = 0;
  if (cursor_ != nullptr) {
    cursor_->SetFilterCallback(nullptr);
    // CancelFilter is called only when a filter was installed with a non-empty expression.
    if (filter_installed_ && !Filter().empty()) cursor_->CancelFilter();
  }
  filter_installed_ = false;
  if (!keep_cursor_) {
    FreeCursor();
    SetDatabaseUse(kOpenUseFlag, false);
  }
}

// key_fields_ lists 0-based visible field indexes of the active index's columns in index order,
// and key_size_ sums their buffer sizes. String columns are capped at max_indexed_size; e.g. a
// 100-byte string indexed to 40 plus a 4-byte integer gives 44. Index columns not among the
// visible fields are skipped; with no active index both stay empty.
void TQELDataSet::UpdateIndexKeyFields() {
  key_fields_.clear();
  key_size_ = 0;
  TQELCursor& cursor = CheckedCursor(10326);
  const std::string& name = cursor.ActiveIndexName();
  if (name.empty()) return;
  const TQELIndexDef* index = cursor.GetIndexDefs().FindIndex(name);
  if (index == nullptr) throw EQELException(10325, "Cannot find index %s", {name});
  const std::vector<TQELVisibleField>& visible = cursor.VisibleFields();
  for (const TQELIndexColumn& column : index->Columns()) {
    for (size_t i = 0; i < visible.size(); ++i) {
      const TQELFieldDef& def = cursor.FieldDefs().Field(visible[i].table_field_no);
      if (!platform::SameIdentifier(def.Name(), column.name)) continue;
      key_fields_.push_back(static_cast<int32_t>(i));
      key_size_ += IsStringBaseType(def.BaseType())
                       ? std::min(column.max_indexed_size, def.BufferSize())
                       : def.BufferSize();
      break;
    }
  }
}

bool TQELDataSet::IsIndexField(const TField* field) const {
  // Converts the 1-based FieldNo to the visible index stored in key_fields_.
  const int32_t no = field->FieldNo() - 1;
  return no >= 0 && std::find(key_fields_.begin(), key_fields_.end(), no) != key_fields_.end();
}

// ---------------------------------------------------------------------------
// Record buffers

TRecordBuffer TQELDataSet::AllocRecordBuffer() {
  // Zeroed memory sized for the cursor buffer plus the calculated area.
  if (cursor_ == nullptr) NilPointer(10052);
  return MemoryManager().GetMemZeroed(cursor_buffer_size_ + CalcFieldsSize());
}

void TQELDataSet::FreeRecordBuffer(TRecordBuffer& buffer) {
  // The buffer is a copy: BLOB cache entries it names belong to the cursor's
  // records, so only the memory goes.
  MemoryManager().FreeAndNillMem(buffer);
}

void TQELDataSet::InternalInitRecord(TRecordBuffer buffer) {
  if (buffer == nullptr) NilPointer(10054);
  TQELCursor& cursor = CheckedCursor(10054);
  cursor.InitRecord(buffer, true);
  // An insert buffer gets ID {-1, 0xFFFF} and the bfInserted flag, so LoadCursorFrom does not
  // reposition for it and GetRecNo reports -1 when the ID reads as not valid.
  TQELRecordID{-1, 0xFFFF}.Store(buffer + record_size_);
  buffer[record_size_ + TQELRecordID::kSize] = platform::bfInserted;
  if (CalcFieldsSize() > 0) ClearCalcArea(buffer + cursor_buffer_size_);
}

uint8_t* TQELDataSet::CalcArea(TRecordBuffer buffer) const {
  if (buffer == nullptr) NilPointer(10039);
  if (cursor_ == nullptr) NilPointer(10040);
  return CalcFieldsSize() > 0 ? buffer + cursor_buffer_size_ : nullptr;
}

platform::TGetResult TQELDataSet::GetRecord(TRecordBuffer buffer, platform::TGetMode mode,
                                            bool do_check) {
  TQELCursor& cursor = CheckedCursor(10041);
  uint8_t direction = gdCurrent;
  if (mode == platform::gmNext) direction = gdNext;
  if (mode == platform::gmPrior) direction = gdPrior;
  // Only record_size_ bytes are copied; the ID and a bfCurrent flag are then written into the
  // bytes that follow. Other results throw 10026 when do_check is set, else return grError.
  switch (cursor.GetRecord(direction)) {
    case grFound:
      std::memcpy(buffer, cursor.RecordBuffer(), static_cast<size_t>(record_size_));
      cursor.RecordID().Store(buffer + record_size_);
      buffer[record_size_ + TQELRecordID::kSize] = platform::bfCurrent;
      if (CalcFieldsSize() > 0) ClearCalcArea(buffer + cursor_buffer_size_);
      return platform::grOK;
    case grBeforeFirst:
      return platform::grBOF;
    case grAfterLast:
      return platform::grEOF;
    default:
      if (do_check) throw EQELException(10026, "Cannot retrieve record");
      return platform::grError;
  }
}

void TQELDataSet::InternalFirst() {
  if (cursor_ == nullptr) NilPointer(10044);
  cursor_->First();
}

void TQELDataSet::InternalLast() {
  if (cursor_ == nullptr) NilPointer(10045);
  cursor_->Last();
}

void TQELDataSet::InternalGotoBookmark(const TBookmark& bookmark) {
  // A bookmark is a stored TQELRecordID; anything shorter than its size is refused.
  if (bookmark.size() < TQELRecordID::kSize) NilPointer(10037);
  TQELCursor& cursor = CheckedCursor(10038);
  cursor.State().SetPosition(TQELRecordID::Load(bookmark.data()));
}

void TQELDataSet::InternalSetToRecord(TRecordBuffer buffer) {
  TQELCursor& cursor = CheckedCursor(10046);
  if (buffer == nullptr) NilPointer(10047);
  cursor.State().SetPosition(BufferRecordID(buffer));
}

platform::TBookmarkFlag TQELDataSet::GetBookmarkFlag(TRecordBuffer buffer) const {
  if (buffer == nullptr) NilPointer(10059);
  if (cursor_ == nullptr) NilPointer(10060);
  // The flag byte sits just past the stored record ID.
  return static_cast<platform::TBookmarkFlag>(buffer[record_size_ + TQELRecordID::kSize]);
}

void TQELDataSet::SetBookmarkFlag(TRecordBuffer buffer, platform::TBookmarkFlag flag) {
  if (cursor_ == nullptr) NilPointer(10057);
  if (buffer == nullptr) NilPointer(10057);
  buffer[record_size_ + TQELRecordID::kSize] = flag;
}

TBookmark TQELDataSet::GetBookmarkData(TRecordBuffer buffer) const {
  if (buffer == nullptr) NilPointer(10034);
  if (cursor_ == nullptr) NilPointer(10036);
  // The bookmark is exactly the kSize ID bytes, without the flag byte.
  return TBookmark(buffer + record_size_, buffer + record_size_ + TQELRecordID::kSize);
}

void TQELDataSet::SetBookmarkData(TRecordBuffer buffer, const TBookmark& data) {
  if (cursor_ == nullptr) NilPointer(10058);
  if (buffer == nullptr) NilPointer(10061);
  if (data.size() < TQELRecordID::kSize) NilPointer(10035);
  // Only the first kSize bytes are taken; the flag byte is left unchanged.
  std::memcpy(buffer + record_size_, data.data(), TQELRecordID::kSize);
}

// ---------------------------------------------------------------------------
// Counting and numbering

int TQELDataSet::GetRecordCount() const {
  // An inactive dataset counts 0 records; the cursor's count is narrowed to int.
  if (!Active()) return 0;
  if (cursor_ == nullptr) NilPointer(10056);
  return static_cast<int>(cursor_->GetRecordCount());
}

int TQELDataSet::GetRecNo() const {
  // Insert state, a missing active buffer or an invalid ID all give -1.
  if (State() == platform::dsInsert) return -1;
  if (cursor_ == nullptr) NilPointer(10043);
  TRecordBuffer buffer = ActiveBuffer();
  if (buffer == nullptr) return -1;
  const TQELRecordID id = BufferRecordID(buffer);
  if (!id.IsValid()) return -1;
  // Only the position is saved and restored, on both the normal and the throwing path, so asking
  // the number does not move the cursor.
  const TQELCursor::SavedPosition saved = cursor_->SavePosition();
  cursor_->State().SetPosition(id);
  int64_t number = -1;
  try {
    number = cursor_->GetRecNo();
  } catch (...) {
    cursor_->RestorePosition(saved);
    throw;
  }
  cursor_->RestorePosition(saved);
  return static_cast<int>(number);
}

void TQELDataSet::SetRecNoValue(int value) {
  // Requires browse mode; the scroll events bracket the move and Resync centres the view on the
  // exact record.
  CheckBrowseMode();
  TQELCursor& cursor = CheckedCursor(10042);
  DoBeforeScroll();
  cursor.SetRecNo(value);
  Resync(platform::rmExact | platform::rmCenter);
  DoAfterScroll();
}

// ---------------------------------------------------------------------------
// Bookmarks

bool TQELDataSet::BookmarkValid(const TBookmark& bookmark) const {
  // No cursor or a short bookmark is simply invalid. The probe reads the record, so buffer and
  // position are both restored afterward on every path.
  if (cursor_ == nullptr || bookmark.size() < TQELRecordID::kSize) return false;
  const CursorSnapshot snapshot = SaveCursor();
  bool valid = false;
  try {
    cursor_->State().SetPosition(TQELRecordID::Load(bookmark.data()));
    valid = cursor_->GetRecord(gdCurrent) == grFound;
  } catch (...) {
    RestoreCursor(snapshot);
    throw;
  }
  RestoreCursor(snapshot);
  return valid;
}

int TQELDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) const {
  // Empty bookmarks sort before any other and equal each other; the cursor's order is normalised
  // to -1, 0 or 1.
  if (a.empty() && b.empty()) return 0;
  if (a.empty()) return -1;
  if (b.empty()) return 1;
  if (cursor_ == nullptr) NilPointer(10063);
  const int32_t order =
      cursor_->CompareBookmarks(TQELRecordID::Load(a.data()), TQELRecordID::Load(b.data()));
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

// ---------------------------------------------------------------------------
// Editing

bool TQELDataSet::GetCanModify() const { return !read_only_; }

void TQELDataSet::InternalInsert() {
  // In read-only mode insert and edit return quietly instead of raising.
  if (read_only_) return;
  if (local_cursor_ != nullptr) local_cursor_->SetInserting(true);
}

void TQELDataSet::InternalEdit() {
  if (read_only_) return;
  TQELCursor& cursor = CheckedCursor(10065);
  TRecordBuffer buffer = ActiveBuffer();
  if (buffer == nullptr) NilPointer(10067);
  // The pre-edit copy serves dsOldValue reads; a failed Edit drops it before the error is raised.
  old_record_ = EngineBuffer(cursor_buffer_size_);
  std::memcpy(old_record_.data(), buffer, static_cast<size_t>(cursor_buffer_size_));
  LoadCursorFrom(buffer);
  const int32_t result = cursor.Edit();
  if (result != kCursorOk) {
    old_record_ = EngineBuffer();
    CheckEngineResult(result, cursor.StatusMessage());
  }
}

void TQELDataSet::InternalCancel() {
  TQELCursor& cursor = CheckedCursor(10066);
  old_record_ = EngineBuffer();
  // The state is read before the cursor cancels. Loading the active buffer positions the cursor on
  // the pending record so Cancel releases the right one.
  const bool inserting = State() == platform::dsInsert;
  // The cursor releases what the pending change holds: BLOB values written
  // for a new record and the record lock of an edit.
  if (TRecordBuffer buffer = ActiveBuffer()) LoadCursorFrom(buffer);
  cursor.Cancel(inserting);
  if (local_cursor_ != nullptr) local_cursor_->SetInserting(false);
}

void TQELDataSet::Post() {
  const platform::TDataSetState state = State();
  if (state == platform::dsInactive || cursor_ == nullptr) {
    throw EQELException(10029, "Dataset is not opened");
  }
  // Set-key posts skip the edit-mode and read-only checks.
  if (state != platform::dsSetKey) {
    if (state != platform::dsEdit && state != platform::dsInsert) {
      throw EQELException(10030, "Dataset is not in insert or edit mode");
    }
    if (read_only_) throw EQELException(10032, "Dataset is in read only mode");
  }
  platform::TDataSet::Post();
}

void TQELDataSet::InternalPost() {
  TQELCursor& cursor = CheckedCursor(10048);
  TRecordBuffer buffer = ActiveBuffer();
  if (buffer == nullptr) NilPointer(10048);
  // The cursor is loaded with the edited buffer first so Post works on that record and position.
  const bool inserting = State() == platform::dsInsert;
  LoadCursorFrom(buffer);
  const int32_t result = cursor.Post(inserting);
  if (result == kCursorOk) {
    // Values the table assigned and the record's position come back.
    std::memcpy(buffer, cursor.RecordBuffer(), static_cast<size_t>(cursor_buffer_size_));
    old_record_ = EngineBuffer();
    if (local_cursor_ != nullptr) local_cursor_->SetInserting(false);
  }
  // Called on success as well; on failure old_record_ is kept, so old values stay readable while
  // the record is still being edited.
  CheckEngineResult(result, cursor.StatusMessage());
}

void TQELDataSet::InternalDelete() {
  TQELCursor& cursor = CheckedCursor(10070);
  // Unlike Post, a missing cursor is reported before read-only mode.
  if (read_only_) throw EQELException(10069, "Dataset is in read only mode");
  TRecordBuffer buffer = ActiveBuffer();
  if (buffer == nullptr) NilPointer(10071);
  LoadCursorFrom(buffer);
  const int32_t result = cursor.Delete();
  CheckEngineResult(result, cursor.StatusMessage());
}

void TQELDataSet::InternalRefresh() {
  // A handler-filtered view is cached by the cursor: installing the
  // callback again makes it ask the handler anew.
  if (cursor_ != nullptr && Filtered() && OnFilterRecord()) InstallFilter(false);
}

// ---------------------------------------------------------------------------
// Field values

bool TQELDataSet::GetFieldData(TField* field, void* out) {
  // The source buffer is chosen in order: current record, then the pre-edit copy in dsOldValue,
  // then the key record in dsSetKey. A missing buffer means no value, returned as false.
  TRecordBuffer buffer = CurrentRecordBuffer();
  if (State() == platform::dsOldValue && old_record_) buffer = old_record_.data();
  if (State() == platform::dsSetKey && key_record_ != nullptr) buffer = key_record_;
  if (buffer == nullptr) return false;
  if (IsCalculated(field)) return ReadCalcField(CalcArea(buffer), field, out);
  const int32_t table_no = TableFieldNo(field, 10050, false);
  return ReadDatasetFieldData(cursor_->FieldDefs(), table_no, buffer, field->DataType(),
                              field->DataSize(), out);
}

void TQELDataSet::CheckFieldWrite(TField* field) {
  // In set-key state only fields of the active index or calculated fields may be written; the
  // listed editing and calculation states accept any field, and all other states throw 10007.
  switch (State()) {
    case platform::dsSetKey:
      if (!IsCalculated(field) && !IsIndexField(field)) {
        throw EQELException(20019, "Field %s is not in the current index", {field->DisplayName()});
      }
      return;
    case platform::dsEdit:
    case platform::dsInsert:
    case platform::dsCalcFields:
    case platform::dsFilter:
    case platform::dsNewValue:
    case platform::dsInternalCalc:
      return;
    default:
      throw EQELException(10007, "Dataset not in edit or insert mode");
  }
}

void TQELDataSet::InternalSetFieldData(TField* field, const void* data) {
  TRecordBuffer buffer = CurrentRecordBuffer();
  if (State() == platform::dsSetKey && key_record_ != nullptr) {
    // Calculated writes in set-key state are dropped silently.
    if (IsCalculated(field)) return;  // a key buffer has no calculated area
    buffer = key_record_;
  }
  if (buffer == nullptr) NilPointer(10051);
  if (IsCalculated(field)) {
    WriteCalcField(CalcArea(buffer), field, data);
    return;
  }
  const int32_t table_no = TableFieldNo(field, 10051, true);
  WriteDatasetFieldData(cursor_->FieldDefs(), table_no, buffer, field->DataType(),
                        field->DataSize(), data);
}

// ---------------------------------------------------------------------------
// BLOB streams

std::unique_ptr<platform::TStream> TQELDataSet::CreateBlobStream(TField* field,
                                                                 platform::TBlobStreamMode mode) {
  if (cursor_ == nullptr) NilPointer(10108);
  // Read-only mode blocks only non-read streams.
  if (mode != platform::bmRead && read_only_) {
    throw EQELException(10107, "Dataset is in read only mode");
  }
  auto stream = std::make_unique<TQELBLOBStream>(*this, *field, mode);
  // A stream without a cursor stream triggers one Refresh in browse state; the guard stops the
  // refresh from doing this again for streams it opens itself, and is reset even when Refresh
  // throws.
  if (!stream->HasCursorStream() && !blob_refresh_guard_ && State() == platform::dsBrowse) {
    blob_refresh_guard_ = true;
    try {
      Refresh();
    } catch (...) {
      blob_refresh_guard_ = false;
      throw;
    }
    blob_refresh_guard_ = false;
  }
  return stream;
}

// Copies one field's bytes and its null state from the cursor's record into buffer at the same
// offset, as both share the cursor layout.
void TQELDataSet::TakeBlobFieldFrom(TRecordBuffer buffer, int32_t table_field_no) const {
  const TQELFieldDef& def = cursor_->FieldDefs().Field(table_field_no);
  std::memcpy(buffer + def.BufferOffset(), cursor_->RecordBuffer() + def.BufferOffset(),
              static_cast<size_t>(def.BufferSize()));
  TQELRecordLayout::SetFieldNull(
      buffer, table_field_no,
      TQELRecordLayout::IsFieldNull(cursor_->RecordBuffer(), table_field_no));
}

void TQELDataSet::BlobStreamModified(TField* field) {
  // The changed field is passed as the event's info value.
  DataEvent(platform::deFieldChange, reinterpret_cast<intptr_t>(field));
}

}  // namespace qel
