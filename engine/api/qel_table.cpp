// TQELTable: opening a table cursor, index selection, key and range buffers,
// master/detail ranges and the operations on the table as a whole.
#include "engine/api/qel_table.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/api/database_access.h"
#include "engine/api/qel_database.h"
#include "engine/api/qel_prompts.h"
#include "engine/api/qel_session.h"
#include "engine/codec/qel_exception.h"
#include "engine/core/sessions/base_session.h"
#include "engine/core/values/constraint_def.h"
#include "engine/core/values/cursor_lock_waits.h"
#include "engine/core/tables/database_data.h"
#include "engine/core/values/default_value_kind.h"
#include "engine/core/values/field_types.h"
#include "engine/core/sessions/local_cursor.h"
#include "engine/core/sessions/local_session.h"
#include "engine/core/values/scan_kind.h"
#include "platform/data/blob_fields.h"
#include "platform/data/data_source.h"
#include "platform/data/field.h"
#include "platform/data/field_defs.h"
#include "platform/data/param.h"
#include "platform/data/params.h"
#include "platform/data/string_fields.h"
#include "platform/os/guid.h"

namespace qel {

namespace {

using platform::TField;

// Key area of a key buffer: modified flag, exclusive flag, key-field count.
constexpr int32_t kKeyAreaSize = 6;

// The table write lock a batch holds, waited for as a statement waits.
constexpr uint8_t kCopyWriteLockKind = 4;

// The batches of a record copy into a table outside a transaction, of
// TQELTable::kCopyBatchRows rows each. A commit writes the changed pages and
// the header, which cost far more than a row, and the index pages that rows
// in random key order change are written once per batch instead of once per
// row; a batch keeps its changed pages in memory until it commits, at most a
// few tens of megabytes. The table write lock is held while the batches
// run; each commits when it is full and the last when the copy ends. A copy
// that fails gives back the rows of its unfinished batch (the batches before
// stay, as the rows of a copy committed row by row did). Without the lock,
// or inside a transaction, every row is committed by its own post.
class CopyBatches {
 public:
  explicit CopyBatches(TQELCursor* cursor) {
    if (cursor == nullptr || cursor->Session().InTransaction()) return;
    const TQELLockWait& wait = CursorLockWaits().sql_write_table;
    if (!cursor->LockTable(kCopyWriteLockKind, wait.attempts, wait.delay_ms)) {
      return;
    }
    cursor_ = cursor;
    cursor_->BeginBatch();
    in_batch_ = true;
  }
  ~CopyBatches() {
    if (cursor_ == nullptr) return;
    // Giving back must not mask the copy's own failure.
    try {
      if (in_batch_) cursor_->CancelBatch();
    } catch (...) {
    }
    try {
      cursor_->UnlockTable(kCopyWriteLockKind);
    } catch (...) {
    }
  }
  CopyBatches(const CopyBatches&) = delete;
  CopyBatches& operator=(const CopyBatches&) = delete;

  // After each row posted (or refused): commits a full batch.
  void RowDone() {
    if (cursor_ == nullptr || ++rows_ < TQELTable::kCopyBatchRows) return;
    rows_ = 0;
    in_batch_ = false;
    cursor_->EndBatch();
    cursor_->BeginBatch();
    in_batch_ = true;
  }
  void Finish() {
    if (cursor_ == nullptr) return;
    in_batch_ = false;
    cursor_->EndBatch();
  }

 private:
  TQELCursor* cursor_ = nullptr;
  bool in_batch_ = false;
  int32_t rows_ = 0;
};

std::string Trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

bool SameList(const std::string& a, const std::string& b) {
  const std::vector<std::string> left = SplitDefList(a);
  const std::vector<std::string> right = SplitDefList(b);
  if (left.size() != right.size()) return false;
  for (size_t i = 0; i < left.size(); ++i) {
    if (!SameDefName(left[i], right[i])) return false;
  }
  return true;
}

std::string JoinColumns(const TQELIndexDef& def, bool descending_only, bool case_only) {
  std::string out;
  for (const TQELIndexColumn& column : def.Columns()) {
    if (descending_only && !column.descending) continue;
    if (case_only && !column.case_insensitive) continue;
    if (!out.empty()) out += ';';
    out += column.name;
  }
  return out;
}

// The framework's and the extended index definitions of the engine's.
void FillIndexDefs(const TQELIndexDefs& source, platform::TIndexDefs* target,
                   std::vector<TQELAdvIndexDef>* adv) {
  if (target != nullptr) target->Clear();
  if (adv != nullptr) adv->clear();
  for (int32_t i = 0; i < source.Count(); ++i) {
    const TQELIndexDef& def = source.GetIndexDef(i);
    TQELAdvIndexDef item;
    item.name = def.Name();
    item.fields = JoinColumns(def, false, false);
    item.descending_fields = JoinColumns(def, true, false);
    item.case_insensitive_fields = JoinColumns(def, false, true);
    item.options.primary = def.Primary();
    item.options.unique = def.Unique() || def.Primary();
    item.options.descending = SameList(item.descending_fields, item.fields);
    item.options.case_insensitive = SameList(item.case_insensitive_fields, item.fields);
    item.temporary = def.Temporary();
    std::string sizes;
    for (const TQELIndexColumn& column : def.Columns()) {
      if (!sizes.empty()) sizes += ';';
      sizes += std::to_string(column.max_indexed_size);
    }
    item.max_key_sizes = sizes;
    if (target != nullptr) {
      platform::TIndexOptions options = 0;
      if (item.options.primary) options |= platform::ixPrimary;
      if (item.options.unique) options |= platform::ixUnique;
      if (item.options.descending) options |= platform::ixDescending;
      if (item.options.case_insensitive) options |= platform::ixCaseInsensitive;
      platform::TIndexDef& added = target->Add(item.name, item.fields, options);
      added.SetDescFields(item.descending_fields);
      added.SetCaseInsFields(item.case_insensitive_fields);
    }
    if (adv != nullptr) adv->push_back(std::move(item));
  }
}

TQELAdvIndexDef AdvIndexFrom(const std::string& name, const std::string& fields,
                             const std::string& descending_fields,
                             const std::string& case_insensitive_fields,
                             platform::TIndexOptions options) {
  TQELAdvIndexDef def;
  def.name = name;
  def.fields = fields;
  def.descending_fields = descending_fields;
  def.case_insensitive_fields = case_insensitive_fields;
  def.options.primary = (options & platform::ixPrimary) != 0;
  def.options.unique = (options & platform::ixUnique) != 0;
  def.options.descending = (options & platform::ixDescending) != 0;
  def.options.case_insensitive = (options & platform::ixCaseInsensitive) != 0;
  return def;
}

bool IsCharacterOrBytesType(TQELAdvancedFieldType type) {
  return (type >= aftChar && type <= aftWideString) || type == aftBytes || type == aftVarBytes;
}


int32_t ReadCount(const uint8_t* area) {
  int32_t count;
  std::memcpy(&count, area + 2, sizeof count);
  return count;
}

}  // namespace

// ---------------------------------------------------------------------------
// Holding the database for an operation

TQELTable::DatabaseHold::DatabaseHold(TQELTable& table)
    : table_(table), taken_(!table.DatabaseUse(kOperationUseFlag)) {
  if (taken_) table_.SetDatabaseUse(kOperationUseFlag, true);
}

TQELTable::DatabaseHold::~DatabaseHold() {
  if (!taken_) return;
  try {
    table_.SetDatabaseUse(kOperationUseFlag, false);
  } catch (...) {
    // Releasing a database that is already gone has nothing left to undo.
  }
}

// ---------------------------------------------------------------------------
// Construction and properties

TQELTable::TQELTable(platform::TComponent* owner) : TQELDataSet(owner), master_link_(this) {
  master_link_.OnMasterChange = [this] { MasterChanged(); };
  master_link_.OnMasterDisable = [this] { MasterDisabled(); };
}

TQELTable::~TQELTable() {
  try {
    Close();
  } catch (...) {
    // A destructor cannot report; the cursor is released with the base.
  }
  master_link_.SetDataSource(nullptr);
}

void TQELTable::SetTableName(const std::string& name) {
  CheckInactive();
  table_name_ = name;
}

void TQELTable::SetTemporaryTable(bool temporary) {
  CheckInactive();
  if (temporary) SetDatabaseName("TEMP");
  temporary_table_ = temporary;
}

void TQELTable::SetExclusive(bool exclusive) {
  CheckInactive();
  exclusive_ = exclusive;
}

void TQELTable::SetIndexFieldNames(const std::string& names) {
  if (index_by_fields_ && index_ == names) return;
  index_ = names;
  index_by_fields_ = true;
  if (Active()) SwitchIndex();
}

void TQELTable::SetIndexName(const std::string& name) {
  if (!index_by_fields_ && index_ == name) return;
  index_ = name;
  index_by_fields_ = false;
  if (Active()) SwitchIndex();
}

void TQELTable::SetMasterSource(platform::TDataSource* source) {
  if (source != nullptr && IsLinkedTo(source)) {
    platform::DatabaseError("Circular datalinks are not allowed", Name());
  }
  master_link_.SetDataSource(source);
}

void TQELTable::SetMasterFields(const std::string& names) { master_link_.SetFieldNames(names); }

bool TQELTable::Exists() {
  if (Active()) return true;
  if (Trimmed(table_name_).empty()) return false;
  try {
    DatabaseHold use(*this);
    return Session() != nullptr && Session()->TableExists(Trimmed(table_name_));
  } catch (...) {
    return false;
  }
}

void TQELTable::CheckTableName() const {
  if (Trimmed(table_name_).empty()) platform::DatabaseError("Missing TableName property", Name());
}

// ---------------------------------------------------------------------------
// Opening

std::unique_ptr<TQELCursor> TQELTable::CreateCursor() {
  CheckTableName();
  auto cursor = std::make_unique<TQELLocalCursor>(*Session());
  cursor->TableName = Trimmed(table_name_);
  cursor->DatabaseName = DatabaseName();
  cursor->SessionName = SessionName();
  cursor->SetExclusive(exclusive_);
  AddPersistentFieldDefs();
  if (InMemory() || temporary_table_) {
    // An in-memory or temporary table comes into being from the definitions
    // it carries.
    cursor->CreateIfMissing = true;
    TQELAdvFieldDefList fields;
    std::vector<TQELAdvIndexDef> indexes;
    PrepareAdvDefs(fields, indexes);
    BuildTableDefs(fields, indexes, false, cursor->CreateFieldDefs, cursor->CreateIndexDefs,
                   cursor->CreateConstraintDefs);
  }
  cursor->Open();
  // A read-only database opens read-only tables.
  if (Session() != nullptr && Session()->ReadOnly) SetReadOnly(true);
  SelectIndex(*cursor);
  return cursor;
}

void TQELTable::AddPersistentFieldDefs() {
  // Fields made before opening describe columns too: a table created from
  // its definitions (in memory, temporary) gets one for each of them.
  for (int i = 0; i < FieldCount(); ++i) {
    const TField* field = Fields()[i];
    if (field->FieldKind() != platform::fkData) continue;
    if (FieldDefs().IndexOf(field->FieldName()) >= 0) continue;
    FieldDefs().Add(field->FieldName(), field->DataType(), field->Size(), field->Required());
  }
}

TQELDatabase* TQELTable::DatabaseComponent() const {
  TQELSession* session = TQELSessionList::Instance().FindSessionOrNull(SessionName());
  return session == nullptr ? nullptr : session->FindDatabase(DatabaseName(), Owner());
}

void TQELTable::SelectIndex(TQELCursor& cursor) {
  if (index_.empty()) {
    cursor.SetActiveIndex("");
    return;
  }
  if (!index_by_fields_) {
    cursor.SetActiveIndex(index_);
    return;
  }
  platform::TIndexDefs defs;
  FillIndexDefs(cursor.GetIndexDefs(), &defs, nullptr);
  std::string name;
  try {
    name = defs.FindIndexForFields(index_).Name();
  } catch (const platform::EDatabaseError& e) {
    platform::DatabaseError(e.Message(), Name());
  }
  cursor.SetActiveIndex(name);
}

void TQELTable::AfterOpenHook() {
  editing_key_ = -1;
  for (int i = 0; i < kWorkBufferCount; ++i) ClearKeyBuffer(WorkBuffer(i));
  ClearKeyBuffer(RangeBuffer(false));
  ClearKeyBuffer(RangeBuffer(true));
  ApplyMasterRange(false);
}

void TQELTable::InternalClose() {
  SetKeyRecord(nullptr);
  editing_key_ = -1;
  TQELDataSet::InternalClose();
}

void TQELTable::InternalInitFieldDefs() {
  if (Cursor() != nullptr) {
    TQELDataSet::InternalInitFieldDefs();
    return;
  }
  // A closed table reads its definitions through a cursor of its own.
  CheckTableName();
  DatabaseHold use(*this);
  std::unique_ptr<TQELCursor> cursor = OperationCursor(true);
  ReadAdvDefs(*cursor, adv_field_defs_, nullptr);
  FieldDefs().Clear();
  for (const auto& adv : adv_field_defs_) {
    const bool autoinc = adv->data_type >= aftAutoInc && adv->data_type <= aftAutoIncCardinal;
    FieldDefs().Add(adv->name, AdvancedToFieldType(adv->data_type), adv->size,
                    adv->required && !autoinc);
  }
}

void TQELTable::ReadAdvDefs(TQELCursor& cursor, TQELAdvFieldDefList& fields,
                            std::vector<TQELAdvIndexDef>* indexes) const {
  const TQELFieldDefs& defs = cursor.FieldDefs();
  const TQELConstraintDefs& constraints = cursor.ConstraintDefs();
  fields.clear();
  for (int32_t i = 0; i < defs.Count(); ++i) {
    const TQELFieldDef& def = defs.Field(i);
    auto adv = std::make_unique<TQELAdvFieldDef>();
    bool required = false;
    for (int32_t c = 0; c < constraints.Count(); ++c) {
      const auto& constraint = static_cast<const TQELConstraintDef&>(constraints.Item(c));
      const bool on_field =
          SameDefName(constraint.Target().name, def.Name()) ||
          (constraint.Target().id != 0 && constraint.Target().id == def.ObjectID());
      if (!on_field) continue;
      if (constraint.Kind() == kConstraintNotNull) required = true;
      if (constraint.Kind() == kConstraintCheck) {
        const auto& check = static_cast<const TQELConstraintDefCheck&>(constraint);
        adv->min_value.Assign(check.MinValue(), true);
        adv->max_value.Assign(check.MaxValue(), true);
      }
    }
    adv->default_value.Assign(def.DefaultValue(), true);
    adv->name = def.Name();
    adv->field_no = i;
    adv->data_type = def.AdvancedType();
    adv->required = required;
    // A rebuilt table keeps its counters and BLOB settings.
    adv->increment = def.Increment();
    adv->initial_value = def.InitialValue();
    adv->autoinc_min_value = def.MinValue();
    adv->autoinc_max_value = def.MaxValue();
    adv->cycle = def.Cycle();
    adv->blob_compression_algorithm = def.BlobCompressionAlgorithm();
    adv->blob_compression_mode = def.BlobCompressionMode();
    adv->blob_block_size = def.BlobBlockSize();
    if (def.AdvancedType() == aftGuid) {
      adv->size = platform::TGuidField::kGuidSize;
    } else if (IsSizedType(def.AdvancedType())) {
      adv->size = def.Size();
    }
    fields.push_back(std::move(adv));
  }
  if (indexes == nullptr) return;
  std::vector<TQELAdvIndexDef> all;
  FillIndexDefs(cursor.GetIndexDefs(), nullptr, &all);
  indexes->clear();
  // Temporary indexes are the engine's own and are never copied.
  for (TQELAdvIndexDef& def : all) {
    std::string upper = def.name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (def.temporary || upper.find("TEMPORARY") != std::string::npos) continue;
    indexes->push_back(std::move(def));
  }
}

void TQELTable::UpdateIndexDefs() {
  if (Cursor() != nullptr) {
    FillIndexDefs(Cursor()->GetIndexDefs(), &index_defs_, &adv_index_defs_);
    return;
  }
  CheckTableName();
  DatabaseHold use(*this);
  std::unique_ptr<TQELCursor> cursor = OperationCursor(true);
  FillIndexDefs(cursor->GetIndexDefs(), &index_defs_, &adv_index_defs_);
}

// ---------------------------------------------------------------------------
// Index change

void TQELTable::SwitchIndex() {
  CheckBrowseMode();
  TQELCursor* cursor = Cursor();
  if (cursor == nullptr) throw EQELException(10319, "Nil pointer occured");
  SelectIndex(*cursor);
  cursor->CancelRange();
  ClearKeyBuffer(RangeBuffer(false));
  ClearKeyBuffer(RangeBuffer(true));
  UpdateIndexKeyFields();
  ApplyMasterRange(false);
  First();
}

// ---------------------------------------------------------------------------
// Key buffers

int32_t TQELTable::KeyOffset() const {
  if (Cursor() == nullptr) throw EQELException(10286, "Nil pointer occured");
  return Cursor()->RecordSize();
}

void TQELTable::ClearKeyBuffer(uint8_t* buffer) const {
  Cursor()->InitRecord(buffer, false);
  std::memset(buffer + KeyOffset(), 0, kKeyAreaSize);
}

void TQELTable::BeginKeyEdit(KeyBufferIndex index, bool clear) {
  CheckBrowseMode();
  uint8_t* buffer = KeyBuffer(index);
  std::memcpy(KeyBuffer(kSavedKey), buffer, static_cast<size_t>(KeyOffset() + kKeyAreaSize));
  if (clear) ClearKeyBuffer(buffer);
  editing_key_ = index;
  SetKeyRecord(buffer);
  SetState(platform::dsSetKey);
  SetModified(buffer[KeyOffset()] != 0);
  DataEvent(platform::deDataSetChange, 0);
}

void TQELTable::Post() {
  if (State() != platform::dsSetKey) {
    TQELDataSet::Post();
    return;
  }
  DataEvent(platform::deUpdateRecord, 0);
  uint8_t* buffer = KeyBuffer(static_cast<KeyBufferIndex>(editing_key_));
  buffer[KeyOffset()] = Modified() ? 1 : 0;
  editing_key_ = -1;
  SetKeyRecord(nullptr);
  SetState(platform::dsBrowse);
  DataEvent(platform::deDataSetChange, 0);
}

void TQELTable::Cancel() {
  if (State() != platform::dsSetKey) {
    TQELDataSet::Cancel();
    return;
  }
  std::memcpy(KeyBuffer(static_cast<KeyBufferIndex>(editing_key_)), KeyBuffer(kSavedKey),
              static_cast<size_t>(KeyOffset() + kKeyAreaSize));
  editing_key_ = -1;
  SetKeyRecord(nullptr);
  SetState(platform::dsBrowse);
  DataEvent(platform::deDataSetChange, 0);
}

bool TQELTable::KeyExclusive() const {
  if (editing_key_ < 0) throw EQELException(10288, "Nil pointer occured");
  return WorkBuffer(editing_key_)[KeyOffset() + 1] != 0;
}

void TQELTable::SetKeyExclusive(bool exclusive) {
  if (editing_key_ < 0) throw EQELException(10288, "Nil pointer occured");
  WorkBuffer(editing_key_)[KeyOffset() + 1] = exclusive ? 1 : 0;
}

int32_t TQELTable::KeyFieldCount() const {
  if (editing_key_ < 0) throw EQELException(10288, "Nil pointer occured");
  return ReadCount(WorkBuffer(editing_key_) + KeyOffset());
}

void TQELTable::SetKeyFieldCount(int32_t count) {
  if (editing_key_ < 0) throw EQELException(10288, "Nil pointer occured");
  std::memcpy(WorkBuffer(editing_key_) + KeyOffset() + 2, &count, sizeof count);
}

TField* TQELTable::KeyField(size_t position) const {
  const std::vector<int32_t>& keys = KeyFieldNumbers();
  if (position >= keys.size()) platform::DatabaseError("Field index out of range", Name());
  const int32_t no = keys[position];
  for (TField* field : Fields()) {
    if (field->FieldKind() == platform::fkData && field->FieldNo() == no + 1) return field;
  }
  const std::string column = Cursor()->VisibleFields().at(static_cast<size_t>(no)).name;
  platform::DatabaseError("Cannot access index field '" + column + "'", Name());
}

void TQELTable::SetKeyValues(KeyBufferIndex index, const std::vector<platform::Variant>& values) {
  uint8_t* buffer = KeyBuffer(index);
  ClearKeyBuffer(buffer);
  const platform::TDataSetState saved = SetTempState(platform::dsSetKey);
  SetKeyRecord(buffer);
  try {
    for (size_t i = 0; i < values.size(); ++i) KeyField(i)->SetAsVariant(values[i]);
  } catch (...) {
    SetKeyRecord(nullptr);
    RestoreState(saved);
    throw;
  }
  SetKeyRecord(nullptr);
  RestoreState(saved);
  buffer[KeyOffset()] = 1;
  const auto count = static_cast<int32_t>(values.size());
  std::memcpy(buffer + KeyOffset() + 2, &count, sizeof count);
}

void TQELTable::SetKey() { BeginKeyEdit(kKeyBuffer, true); }
void TQELTable::EditKey() { BeginKeyEdit(kKeyBuffer, false); }

bool TQELTable::SearchKey(uint8_t comparison) {
  TQELCursor* cursor = Cursor();
  if (cursor == nullptr) throw EQELException(10296, "Nil pointer occured");
  CheckBrowseMode();
  const uint8_t* key = KeyBuffer(kKeyBuffer);
  int32_t count = ReadCount(key + KeyOffset());
  const auto all = static_cast<int32_t>(KeyFieldNumbers().size());
  if (count <= 0 || count > all) count = all;
  DoBeforeScroll();
  const TQELCursor::SavedPosition saved = cursor->SavePosition();
  bool found = false;
  try {
    cursor->ClearKey();
    std::memcpy(cursor->State().KeyBuffer.data(), key, static_cast<size_t>(KeyOffset()));
    cursor->SetKeyCount(count, false);
    found = cursor->FindKey(comparison);
  } catch (...) {
    cursor->RestorePosition(saved);
    CursorPosChanged();
    throw;
  }
  if (!found) {
    cursor->RestorePosition(saved);
    CursorPosChanged();
    return false;
  }
  Resync(platform::rmExact | platform::rmCenter);
  DoAfterScroll();
  return true;
}

bool TQELTable::GotoKey() { return SearchKey(skEqual); }

void TQELTable::GotoNearest() {
  CheckBrowseMode();
  const bool exclusive = KeyBuffer(kKeyBuffer)[KeyOffset() + 1] != 0;
  if (!SearchKey(exclusive ? skGreater : skGreaterOrEqual)) Last();
}

bool TQELTable::FindKey(const std::vector<platform::Variant>& values) {
  CheckBrowseMode();
  SetKeyValues(kKeyBuffer, values);
  return GotoKey();
}

void TQELTable::FindNearest(const std::vector<platform::Variant>& values) {
  CheckBrowseMode();
  SetKeyValues(kKeyBuffer, values);
  GotoNearest();
}

// ---------------------------------------------------------------------------
// Ranges

void TQELTable::SetRangeStart() { BeginKeyEdit(kRangeStartBuffer, true); }
void TQELTable::SetRangeEnd() { BeginKeyEdit(kRangeEndBuffer, true); }
void TQELTable::EditRangeStart() { BeginKeyEdit(kRangeStartBuffer, false); }
void TQELTable::EditRangeEnd() { BeginKeyEdit(kRangeEndBuffer, false); }

bool TQELTable::SetCursorRange() {
  TQELCursor* cursor = Cursor();
  if (cursor == nullptr) throw EQELException(10299, "Nil pointer occured");
  const auto size = static_cast<size_t>(KeyOffset() + kKeyAreaSize);
  const uint8_t* start = KeyBuffer(kRangeStartBuffer);
  const uint8_t* end = KeyBuffer(kRangeEndBuffer);
  uint8_t* low = RangeBuffer(false);
  uint8_t* high = RangeBuffer(true);
  if (cursor->State().HasRange() && std::memcmp(start, low, size) == 0 &&
      std::memcmp(end, high, size) == 0) {
    return false;
  }
  const auto all = static_cast<int32_t>(KeyFieldNumbers().size());
  // A bound nobody assigned does not restrict.
  auto count_of = [&](const uint8_t* buffer) {
    if (buffer[KeyOffset()] == 0) return 0;
    const int32_t count = ReadCount(buffer + KeyOffset());
    return count <= 0 || count > all ? all : count;
  };
  cursor->SetRange(start, count_of(start), start[KeyOffset() + 1] != 0, end, count_of(end),
                   end[KeyOffset() + 1] != 0);
  std::memcpy(low, start, size);
  std::memcpy(high, end, size);
  return true;
}

void TQELTable::MoveFirstUnderRangeLock() {
  TQELCursor* cursor = Cursor();
  const TQELLockWait& wait = CursorLockWaits().table_range;
  const bool locked = cursor->LockTable(kRangeLockKind, wait.attempts, wait.delay_ms);
  try {
    First();
  } catch (...) {
    if (locked) cursor->UnlockTable(kRangeLockKind);
    throw;
  }
  if (locked) cursor->UnlockTable(kRangeLockKind);
}

void TQELTable::ApplyRange() {
  CheckBrowseMode();
  SetCursorRange();
  MoveFirstUnderRangeLock();
}

void TQELTable::CancelRange() {
  CheckBrowseMode();
  TQELCursor* cursor = Cursor();
  if (cursor == nullptr) throw EQELException(10299, "Nil pointer occured");
  if (cursor->State().HasRange()) cursor->CancelRange();
  ClearKeyBuffer(RangeBuffer(false));
  ClearKeyBuffer(RangeBuffer(true));
  MoveFirstUnderRangeLock();
}

void TQELTable::SetRange(const std::vector<platform::Variant>& start,
                         const std::vector<platform::Variant>& end) {
  CheckBrowseMode();
  SetKeyValues(kRangeStartBuffer, start);
  SetKeyValues(kRangeEndBuffer, end);
  ApplyRange();
}

// ---------------------------------------------------------------------------
// Master/detail

void TQELTable::ApplyMasterRange(bool browse) {
  if (!master_link_.Active() || master_link_.Fields().empty() || Cursor() == nullptr) return;
  if (browse) CheckBrowseMode();
  std::vector<platform::Variant> values;
  for (TField* field : master_link_.Fields()) values.push_back(field->AsVariant());
  if (values.size() > KeyFieldNumbers().size()) {
    platform::DatabaseError("Field index out of range", Name());
  }
  SetKeyValues(kRangeStartBuffer, values);
  std::memcpy(KeyBuffer(kRangeEndBuffer), KeyBuffer(kRangeStartBuffer),
              static_cast<size_t>(KeyOffset() + kKeyAreaSize));
  SetCursorRange();
  if (browse) MoveFirstUnderRangeLock();
}

void TQELTable::MasterChanged() {
  if (!Active()) return;
  ApplyMasterRange(true);
}

void TQELTable::MasterDisabled() {
  if (!Active() || State() == platform::dsInactive) return;
  CancelRange();
}

void TQELTable::InternalInsert() {
  if (master_link_.Active() && !master_link_.Fields().empty()) {
    // The new record belongs to the master's current record.
    const platform::TDataSetState saved = SetTempState(platform::dsInsert);
    try {
      const std::vector<TField*>& masters = master_link_.Fields();
      for (size_t i = 0; i < masters.size(); ++i) {
        KeyField(i)->SetAsVariant(masters[i]->AsVariant());
      }
    } catch (...) {
      RestoreState(saved);
      throw;
    }
    RestoreState(saved);
  }
  TQELDataSet::InternalInsert();
}

void TQELTable::AfterNewRecord() {
  TQELCursor* cursor = Cursor();
  if (cursor == nullptr) return;
  // A text BLOB's default cannot live in the record buffer: it is written
  // through the field's stream.
  for (TField* field : Fields()) {
    if (field->FieldKind() != platform::fkData || field->FieldNo() < 1) continue;
    const TQELFieldDef& def = cursor->FieldDefs().Field(cursor->TableFieldNo(field->FieldNo() - 1));
    if (def.BaseType() != bftMemo && def.BaseType() != bftWideMemo) continue;
    TQELVariant value;
    bool have = false;
    if (const TQELDefaultExpression* expression = def.DefaultExpression()) {
      try {
        expression->Evaluate(value);
        have = !value.IsNull();
      } catch (const std::exception&) {
        have = false;  // the stored literal stands in
      }
    }
    if (!have && !def.DefaultValue().IsNull()) {
      value.Assign(def.DefaultValue(), true);
      have = true;
    }
    if (have) field->SetAsString(value.AsString());
  }
}

// ---------------------------------------------------------------------------
// Table operations

std::unique_ptr<TQELCursor> TQELTable::OperationCursor(bool open) {
  auto cursor = std::make_unique<TQELLocalCursor>(*Session());
  cursor->TableName = Trimmed(table_name_);
  if (open) cursor->Open();
  return cursor;
}

void TQELTable::CheckNotInTransaction(const char* operation, int32_t code) {
  if (Session() != nullptr && Session()->InTransaction()) {
    throw EQELException(code, "Cannot perform '%s' operation on a database in transaction",
                        {std::string(operation)});
  }
}

void TQELTable::PrepareAdvDefs(TQELAdvFieldDefList& fields, std::vector<TQELAdvIndexDef>& indexes) {
  fields.clear();
  indexes.clear();
  if (!adv_field_defs_.empty()) {
    for (const auto& def : adv_field_defs_) {
      auto copy = std::make_unique<TQELAdvFieldDef>();
      copy->name = def->name;
      copy->field_no = def->field_no;
      copy->data_type = def->data_type;
      copy->required = def->required;
      copy->size = def->size;
      copy->default_value.Assign(def->default_value, true);
      copy->min_value.Assign(def->min_value, true);
      copy->max_value.Assign(def->max_value, true);
      copy->increment = def->increment;
      copy->initial_value = def->initial_value;
      copy->autoinc_min_value = def->autoinc_min_value;
      copy->autoinc_max_value = def->autoinc_max_value;
      copy->cycle = def->cycle;
      copy->blob_compression_algorithm = def->blob_compression_algorithm;
      copy->blob_compression_mode = def->blob_compression_mode;
      copy->blob_block_size = def->blob_block_size;
      fields.push_back(std::move(copy));
    }
  } else {
    for (int i = 0; i < FieldDefs().Count(); ++i) {
      const platform::TFieldDef& def = FieldDefs()[i];
      auto adv = std::make_unique<TQELAdvFieldDef>();
      adv->name = def.Name();
      adv->field_no = i;
      adv->data_type = FieldTypeToAdvancedType(def.DataType());
      adv->required = def.Required();
      adv->size = def.Size();
      fields.push_back(std::move(adv));
    }
  }
  if (!adv_index_defs_.empty()) {
    indexes = adv_index_defs_;
  } else {
    for (int i = 0; i < index_defs_.Count(); ++i) {
      const platform::TIndexDef& def = index_defs_[i];
      indexes.push_back(AdvIndexFrom(def.Name(), def.Fields(), def.DescFields(),
                                     def.CaseInsFields(), def.Options()));
    }
  }
  const std::string table = Trimmed(table_name_);
  for (size_t i = 0; i < fields.size(); ++i) {
    TQELAdvFieldDef& def = *fields[i];
    // Values given as text (as stored definitions hold them) take the
    // field's type; an empty text means no value.
    for (TQELVariant* value : {&def.default_value, &def.min_value, &def.max_value}) {
      if (value->IsNull()) continue;
      if (value->IsString() && value->CharLength() == 0) {
        value->SetNull();
      } else if (value == &def.default_value && value->IsString() &&
                 DefaultValueKind().CompileIfExpression(*value) != nullptr) {
        // A default that is an expression (CURRENT_DATE, NOW, ...) stays
        // text: it is evaluated whenever a record receives its defaults.
      } else if (def.data_type != aftUnknown && !IsBlobType(def.data_type)) {
        // A BLOB's default stays text: it is written through a stream.
        value->ConvertTo(AdvancedToBaseType(def.data_type));
      }
    }
    if (!IsCharacterOrBytesType(def.data_type)) def.size = 0;
    if (def.data_type == aftGuid) def.size = platform::TGuidField::kGuidSize;
    if (Trimmed(def.name).empty()) {
      throw EQELException(30499, "Missing field name. FieldNo=%d, table '%s'",
                          {static_cast<int32_t>(i), table});
    }
    if ((IsCharacterOrBytesType(def.data_type) || def.data_type == aftGuid) && def.size <= 0) {
      throw EQELException(30453, "Cannot create table '%s' with field: %s %s(%d)",
                          {table, def.name, std::string(AdvancedTypeName(def.data_type)),
                           def.size});
    }
    if (IsBlobType(def.data_type) && def.blob_compression_algorithm != 0 &&
        (def.blob_compression_mode < 1 || def.blob_compression_mode > 9)) {
      throw EQELException(
          20257,
          "Invalid BlobCompressionMode (must be in 1..9 range) for blob field '%s'. Cannot "
          "create table '%s'",
          {def.name, table});
    }
  }
}

void TQELTable::CreateTable() {
  CheckInactive();
  CheckTableName();
  DatabaseHold use(*this);
  CheckNotInTransaction("CreateTable", 20182);
  TQELAdvFieldDefList fields;
  std::vector<TQELAdvIndexDef> indexes;
  PrepareAdvDefs(fields, indexes);
  TQELFieldDefs field_defs;
  TQELIndexDefs index_defs;
  TQELConstraintDefs constraint_defs;
  BuildTableDefs(fields, indexes, false, field_defs, index_defs, constraint_defs);
  std::unique_ptr<TQELCursor> cursor = OperationCursor(false);
  cursor->CreateTable(field_defs, index_defs, constraint_defs);
}

void TQELTable::DeleteTable() {
  CheckTableName();
  if (Active()) Close();
  DatabaseHold use(*this);
  CheckNotInTransaction("DeleteTable", 20183);
  OperationCursor(false)->DeleteTable();
}

void TQELTable::EmptyTable() {
  CheckInactive();
  CheckTableName();
  DatabaseHold use(*this);
  OperationCursor(false)->EmptyTable();
}

void TQELTable::RenameTable(const std::string& new_name) {
  CheckInactive();
  CheckTableName();
  DatabaseHold use(*this);
  CheckNotInTransaction("RenameTable", 20181);
  OperationCursor(false)->RenameTable(new_name);
  table_name_ = new_name;
}

void TQELTable::AddIndex(const std::string& name, const std::string& fields,
                         const std::string& descending_fields,
                         const std::string& case_insensitive_fields,
                         platform::TIndexOptions options) {
  if (Trimmed(name).empty()) throw EQELException(20046, "Invalid index name '%s'", {name});
  if (Trimmed(fields).empty()) throw EQELException(20047, "Cannot find index field '%s'", {fields});
  CheckTableName();
  DatabaseHold use(*this);
  CheckNotInTransaction("AddIndex", 20175);
  if (FieldDefs().Count() == 0) InitFieldDefs();
  for (const std::string& field : SplitDefList(fields)) {
    if (FieldDefs().IndexOf(field) < 0) {
      throw EQELException(20050, "Cannot find index field '%s'", {field});
    }
  }
  std::unique_ptr<TQELCursor> own;
  TQELCursor* cursor = Cursor();
  if (cursor == nullptr) {
    own = OperationCursor(true);
    cursor = own.get();
  }
  TQELIndexDefs built;
  BuildIndexDefs({AdvIndexFrom(name, fields, descending_fields, case_insensitive_fields, options)},
                 cursor->FieldDefs(), built);
  const TQELLockWait& wait = CursorLockWaits().table_exclusive;
  if (!cursor->LockTable(kExclusiveLockKind, wait.attempts, wait.delay_ms)) {
    throw EQELException(20228,
                        "Cannot access table '%s' in exclusive mode. Table is open by another user",
                        {Trimmed(table_name_)});
  }
  try {
    cursor->AddIndex(built.GetIndexDef(0));
  } catch (...) {
    cursor->UnlockTable(kExclusiveLockKind);
    throw;
  }
  cursor->UnlockTable(kExclusiveLockKind);
}

void TQELTable::DeleteIndex(const std::string& name) {
  CheckTableName();
  DatabaseHold use(*this);
  CheckNotInTransaction("DeleteIndex", 20177);
  if (Cursor() != nullptr) {
    Cursor()->DeleteIndex(name);
    return;
  }
  OperationCursor(true)->DeleteIndex(name);
}

void TQELTable::RenameField(const std::string& old_name, const std::string& new_name) {
  CheckInactive();
  CheckTableName();
  DatabaseHold use(*this);
  CheckNotInTransaction("RenameField", 20179);
  std::unique_ptr<TQELCursor> cursor = OperationCursor(false);
  cursor->SetExclusive(true);
  cursor->Open();
  cursor->RenameField(old_name, new_name);
}

// ---------------------------------------------------------------------------
// Provider interface

void TQELTable::PSSetCommandText(const std::string& text) {
  if (!text.empty()) SetTableName(text);
}

namespace {

bool AllFieldsExist(const platform::TDataSet& dataset, const std::string& fields) {
  const std::vector<std::string> names = SplitDefList(fields);
  if (names.empty()) return false;
  for (const std::string& name : names) {
    if (dataset.FindField(name) == nullptr) return false;
  }
  return true;
}

}  // namespace

std::string TQELTable::PSGetKeyFields() {
  if (Active()) UpdateIndexDefs();
  for (int i = 0; i < index_defs_.Count(); ++i) {
    const platform::TIndexDef& def = index_defs_[i];
    if ((def.Options() & (platform::ixUnique | platform::ixPrimary)) != 0 &&
        AllFieldsExist(*this, def.Fields())) {
      return def.Fields();
    }
  }
  std::string all;
  for (TField* field : Fields()) {
    if (field->FieldKind() != platform::fkData) continue;
    if (!all.empty()) all += ';';
    all += field->FieldName();
  }
  return all;
}

std::string TQELTable::PSGetDefaultOrder() {
  if (Active()) UpdateIndexDefs();
  if (Cursor() != nullptr && !Cursor()->ActiveIndexName().empty()) {
    if (const platform::TIndexDef* def = index_defs_.FindIndex(Cursor()->ActiveIndexName())) {
      return def->Fields();
    }
  }
  for (int i = 0; i < index_defs_.Count(); ++i) {
    if (index_defs_[i].Options() & platform::ixPrimary) return index_defs_[i].Fields();
  }
  for (int i = 0; i < index_defs_.Count(); ++i) {
    const platform::TIndexDef& def = index_defs_[i];
    if ((def.Options() & platform::ixUnique) && AllFieldsExist(*this, def.Fields())) {
      return def.Fields();
    }
  }
  return {};
}

void TQELTable::PSSetParams(const platform::TParams& params) {
  if (params.Count() > 0) {
    Open();
    // A parameter named after an index field gives its value; the others
    // fill the index fields in order.
    std::vector<platform::Variant> values;
    for (size_t i = 0; i < KeyFieldNumbers().size(); ++i) {
      TField* field = KeyField(i);
      if (const platform::TParam* param = params.FindParam(field->FieldName())) {
        values.push_back(param->Value());
      } else if (static_cast<int>(i) < params.Count()) {
        values.push_back(params[static_cast<int>(i)].Value());
      } else {
        break;
      }
    }
    if (values.size() > static_cast<size_t>(params.Count())) {
      values.resize(static_cast<size_t>(params.Count()));
    }
    SetRange(values, values);
  } else if (Active()) {
    CancelRange();
  }
  // The records are read anew from the first (reopening would drop the
  // range just set).
  if (Active()) First();
}

// ---------------------------------------------------------------------------
// Copying

bool TQELTable::BeginWait(const TableEvent& hook, const char* message) {
  if (hook) {
    hook(*this);
    return false;
  }
  TQELPrompts* prompts = InstalledPrompts();
  if (prompts == nullptr || temporary_table_) return false;
  const TQELDatabase* database = DatabaseComponent();
  if (database != nullptr && database->SilentMode) return false;
  prompts->BeginWait(message);
  return true;
}

void TQELTable::EndWait(const TableEvent& hook, bool waited) {
  if (waited) {
    if (TQELPrompts* prompts = InstalledPrompts()) prompts->EndWait();
  }
  if (hook) hook(*this);
}

void TQELTable::CopyRecords(platform::TDataSet& source, TQELTable& target, int32_t lower,
                            int32_t upper, const std::function<void(int32_t, bool&)>& progress,
                            bool map_by_field_no, bool collect_errors, bool& go_on,
                            std::string& log) {
  auto* source_table = dynamic_cast<TQELTable*>(&source);
  const std::string table_name = source_table != nullptr ? source_table->TableName() : "unknown";
  // The field pairs: source field, target field, and whether the value goes
  // across as text (a BLOB on either side), decided once for every row.
  struct FieldPair {
    FieldPair(TField* source_field, TField* target_field)
        : from(source_field),
          to(target_field),
          as_text(dynamic_cast<platform::TBlobField*>(source_field) != nullptr ||
                  dynamic_cast<platform::TBlobField*>(target_field) != nullptr) {}
    TField* from;
    TField* to;
    bool as_text;
  };
  std::vector<FieldPair> pairs;
  if (map_by_field_no) {
    for (size_t j = 0; j < target.adv_field_defs_.size(); ++j) {
      const int32_t from = target.adv_field_defs_[j]->field_no;
      if (from < 0 || from >= source.FieldCount()) continue;  // a new field stays empty
      TField* to = target.FindField(target.adv_field_defs_[j]->name);
      if (to != nullptr) pairs.emplace_back(source.Fields()[from], to);
    }
  } else {
    const platform::TFieldDefs& defs = source.FieldDefs();
    const bool by_name = source.FieldCount() != defs.Count();
    for (int i = 0; i < defs.Count(); ++i) {
      TField* from = by_name ? source.FindField(defs[i].Name())
                             : (i < source.FieldCount() ? source.Fields()[i] : nullptr);
      if (from == nullptr) {
        const std::string message = "Error copying table \"" + table_name + "\". Field '" +
                                    defs[i].Name() + "' was not copied: its type is not supported";
        if (!collect_errors) throw EQELException(10499, message);
        log += message + kLogLineBreak;
        continue;
      }
      if (i < target.FieldCount()) pairs.emplace_back(from, target.Fields()[i]);
    }
  }
  const int32_t count = std::max(source.RecordCount(), 0);
  const int32_t k = lower == upper ? 1 : count / (upper - lower) + 1;
  const int32_t step = std::min(30, k);
  source.Refresh();
  const platform::TBookmark position = source.GetBookmark();
  source.DisableControls();
  try {
    CopyBatches batches(target.Cursor());
    source.First();
    int32_t done = 0;
    while (!source.Eof()) {
      const int32_t record_no = done + 1;
      target.Append();
      for (const auto& [from, to, as_text] : pairs) {
        try {
          if (from->IsNull()) {
            to->Clear();
          } else if (as_text) {
            to->SetAsString(from->AsString());
          } else {
            to->SetAsVariant(from->AsVariant());
          }
        } catch (const std::exception& e) {
          if (!collect_errors) {
            target.Cancel();
            throw;
          }
          to->Clear();
          log += "Error copying table \"" + table_name + "\". Record #" +
                 std::to_string(record_no) + ", field '" + to->FieldName() +
                 "' was copied with Null value due to error: " + e.what() + kLogLineBreak;
        }
      }
      try {
        target.Post();
      } catch (const std::exception& e) {
        target.Cancel();
        if (!collect_errors) throw;
        log += "Error copying table \"" + table_name + "\". Record #" +
               std::to_string(record_no) + " was not imported due to error: " + e.what() +
               kLogLineBreak;
      }
      ++done;
      batches.RowDone();
      if (progress && count > 0 && done % step == 0) {
        const auto percent = static_cast<int32_t>(
            lower + std::lround(static_cast<double>(done) * (upper - lower) / count));
        progress(percent, go_on);
        if (!go_on) {
          log += std::string("Terminated by User.") + kLogLineBreak;
          break;
        }
      }
      source.Next();
    }
    batches.Finish();
  } catch (...) {
    source.EnableControls();
    throw;
  }
  if (!position.empty() && source.BookmarkValid(position)) source.GotoBookmark(position);
  source.EnableControls();
}

void TQELTable::CopyTable(const std::string& new_name, std::string& log, int32_t progress_lower,
                          int32_t progress_upper, bool copy_indexes, bool overwrite,
                          bool collect_errors, const std::string& password,
                          const std::string& target_file, bool& go_on) {
  const bool to_file = !target_file.empty() && !SameDefName(target_file, "MEMORY");
  const std::string target_identity = target_file.empty() ? DatabaseName() : target_file;
  if (SameDefName(target_identity, DatabaseName()) &&
      SameDefName(Trimmed(new_name), Trimmed(table_name_))) {
    EQELException error(30447, "Cannot copy table '%s.%s' into it self",
                        {DatabaseName(), Trimmed(table_name_)});
    if (!collect_errors) throw error;
    log += error.Text() + kLogLineBreak;
    return;
  }
  const bool was_open = Active();
  platform::TBookmark bookmark;
  if (was_open) {
    CheckBrowseMode();
    bookmark = GetBookmark();
  } else {
    Open();
  }
  auto restore = [&] {
    if (!was_open) {
      Close();
    } else if (!bookmark.empty() && BookmarkValid(bookmark)) {
      GotoBookmark(bookmark);
    }
  };
  try {
    for (int i = 0; i < FieldDefs().Count(); ++i) {
      if (FindField(FieldDefs()[i].Name()) == nullptr) {
        throw EQELException(20297,
                            "Cannot copy table \"%s\". Field object for field \"%s\" is not "
                            "created.",
                            {Trimmed(table_name_), FieldDefs()[i].Name()});
      }
    }
    // The target database: a component of its own for another file.
    std::unique_ptr<TQELDatabase> database;
    std::string target_database = target_file.empty() ? DatabaseName() : target_file;
    if (to_file) {
      database = std::make_unique<TQELDatabase>();
      target_database = "TempDb" + platform::NewGuid().ToString();
      database->SetSessionName(SessionName());
      database->SetDatabaseName(target_database);
      database->SetDatabaseFileName(target_file);
      database->Password = password;
      try {
        database->Open();
      } catch (const std::exception& e) {
        if (!collect_errors) throw;
        log += std::string("Connect database '") + target_file + "' error: '" + e.what() + "'" +
               kLogLineBreak;
        database.reset();
        restore();
        return;
      }
    }
    const bool waited = BeginWait(BeforeCopy, "Copy Table...");
    {
      TQELTable target;
      target.SetSessionName(SessionName());
      target.SetDatabaseName(target_database);
      target.SetTableName(new_name);
      auto progress = [&](int32_t percent, bool& proceed) {
        if (OnCopyProgress) {
          OnCopyProgress(*this, percent, proceed);
        } else if (waited) {
          proceed = InstalledPrompts()->Progress(percent);
        }
      };
      // A new or overwritten table is filled under a work name and takes
      // its name only with every row in it (or every row up to a stop the
      // user asked for): a crash or a failure leaves the name as it was.
      // Rows added to a kept table go in place.
      const bool staged = overwrite || !target.Exists();
      const std::string work_name = staged ? NewWorkTableName() : std::string();
      if (staged) target.SetTableName(work_name);
      try {
        CopyInto(target, log, progress_lower, progress_upper, copy_indexes, !staged && overwrite,
                 collect_errors, progress, go_on);
      } catch (...) {
        if (staged) target.DropWorkTable();
        throw;
      }
      if (staged && target.Exists()) {
        TQELTable final_table;
        final_table.SetSessionName(SessionName());
        final_table.SetDatabaseName(target_database);
        final_table.SetTableName(new_name);
        try {
          final_table.InstallCopy(work_name);
        } catch (...) {
          target.DropWorkTable();
          throw;
        }
      }
    }
    database.reset();
    restore();
    EndWait(AfterCopy, waited);
  } catch (...) {
    try {
      restore();
    } catch (...) {
      // The copy's own failure is the one to report.
    }
    throw;
  }
}

void TQELTable::DropWorkTable() noexcept {
  try {
    if (Active()) Close();
    DatabaseHold use(*this);
    TQELLocalCursor cursor(*Session());
    cursor.TableName = Trimmed(table_name_);
    cursor.DeleteTable();
  } catch (const std::exception&) {
    // Listed nowhere; the next open that has the file to itself drops it.
  }
}

void TQELTable::InstallCopy(const std::string& copy_name) {
  DatabaseHold use(*this);
  const std::string name = Trimmed(table_name_);
  TQELLocalCursor cursor(*Session());
  if (!Session()->TableExists(name)) {
    cursor.TableName = copy_name;
    cursor.RenameTable(name);
    return;
  }
  const std::string retired_name = NewWorkTableName();
  cursor.TableName = name;
  cursor.ReplaceTable(copy_name, retired_name);
  cursor.TableName = retired_name;
  try {
    cursor.DeleteTable();
  } catch (const std::exception&) {
    // The copy is in place; the replaced table is listed nowhere and the
    // next open that has the file to itself drops it.
  }
}

void TQELTable::CopyInto(TQELTable& target, std::string& log, int32_t progress_lower,
                         int32_t progress_upper, bool copy_indexes, bool overwrite,
                         bool collect_errors, const std::function<void(int32_t, bool&)>& progress,
                         bool& go_on) {
  TQELCursor* cursor = Cursor();
  if (cursor == nullptr) throw EQELException(10041, "Nil pointer occured");
  ReadAdvDefs(*cursor, target.adv_field_defs_, copy_indexes ? &target.adv_index_defs_ : nullptr);
  bool create = true;
  if (target.Exists()) {
    if (overwrite) {
      target.DeleteTable();
    } else {
      create = false;
    }
  }
  if (create) {
    try {
      target.CreateTable();
    } catch (const std::exception& e) {
      EQELException error(30450, "Create table '%s.%s' error: '%s'",
                          {target.DatabaseName(), target.TableName(), std::string(e.what())});
      if (!collect_errors) throw error;
      log += error.Text() + kLogLineBreak;
      return;
    }
  }
  target.Open();
  CopyRecords(*this, target, progress_lower, progress_upper, progress, false, collect_errors,
              go_on, log);
  target.Close();
}

namespace {

// A database access that hands out one session: the repair's old and new
// files are connected already.
class FixedSessionAccess : public TQELDatabaseAccess {
 public:
  explicit FixedSessionAccess(TQELBaseSession& session) : session_(session) {}
  TQELBaseSession& OpenDatabase(const std::string&, const std::string&, TQELDataSet&) override {
    return session_;
  }
  void CloseDatabase(const std::string&, const std::string&, TQELDataSet&) noexcept override {}

 private:
  TQELBaseSession& session_;
};

bool CopyForRepair(TQELLocalSession& source, TQELLocalSession& target, const std::string& name,
                   const std::function<bool(int32_t)>& progress, std::string& problems) {
  FixedSessionAccess from_access(source);
  FixedSessionAccess to_access(target);
  TQELTable from;
  from.SetDatabaseAccess(&from_access);
  from.SetDatabaseName("RepairSource");
  from.SetTableName(name);
  from.Open();
  TQELTable to;
  to.SetDatabaseAccess(&to_access);
  to.SetDatabaseName("RepairTarget");
  to.SetTableName(name);
  bool go_on = true;
  std::string log;
  try {
    from.CopyInto(
        to, log, 0, 100, true, true, true,
        [&](int32_t percent, bool& proceed) { proceed = progress(percent); }, go_on);
  } catch (const std::exception& e) {
    // Records the new file refuses are logged; anything else means the new
    // file cannot be written.
    throw TQELRepairTargetError(e.what());
  }
  problems += log;
  return go_on;
}

}  // namespace

TQELTableCopier TableComponentCopier() { return CopyForRepair; }

bool TQELTable::ImportTable(platform::TDataSet& source, std::string& log,
                            const platform::TIndexDefs* index_defs) {
  if (Filtered()) SetFiltered(false);
  CheckInactive();
  CheckTableName();
  const size_t logged = log.size();
  const bool source_was_open = source.Active();
  if (!source_was_open) source.Open();
  adv_field_defs_.clear();
  adv_index_defs_.clear();
  auto* engine_source = dynamic_cast<TQELTable*>(&source);
  if (engine_source != nullptr && engine_source->Cursor() != nullptr) {
    ReadAdvDefs(*engine_source->Cursor(), adv_field_defs_,
                index_defs == nullptr ? &adv_index_defs_ : nullptr);
  } else {
    for (int i = 0; i < source.FieldDefs().Count(); ++i) {
      const platform::TFieldDef& def = source.FieldDefs()[i];
      auto adv = std::make_unique<TQELAdvFieldDef>();
      adv->name = def.Name();
      adv->field_no = i;
      adv->data_type = FieldTypeToAdvancedType(def.DataType());
      adv->required = def.Required();
      adv->size = def.Size();
      adv_field_defs_.push_back(std::move(adv));
    }
  }
  if (index_defs != nullptr) {
    bool named_primary = false;
    for (int i = 0; i < index_defs->Count(); ++i) {
      const platform::TIndexDef& def = (*index_defs)[i];
      if (Trimmed(def.Fields()).empty()) {
        log += "Cannot import index '" + def.Name() +
               "'. Index type is not supported, index skipped" + kLogLineBreak;
        continue;
      }
      TQELAdvIndexDef adv = AdvIndexFrom(def.Name(), def.Fields(), def.DescFields(),
                                         def.CaseInsFields(), def.Options());
      if (Trimmed(adv.name).empty() && !named_primary) {
        adv.name = "idxPrimaryKey";
        named_primary = true;
      }
      adv_index_defs_.push_back(std::move(adv));
    }
  }
  try {
    CreateTable();
  } catch (const std::exception& e) {
    log += std::string("Error importing table. Cannot create table due to error: ") + e.what() +
           kLogLineBreak;
    if (!source_was_open) source.Close();
    return false;
  }
  Open();
  const bool waited = BeginWait(BeforeImport, "Import Table...");
  bool go_on = true;
  auto progress = [&](int32_t percent, bool& proceed) {
    if (OnImportProgress) {
      OnImportProgress(*this, percent, proceed);
    } else if (waited) {
      proceed = InstalledPrompts()->Progress(percent);
    }
  };
  try {
    CopyRecords(source, *this, 0, 100, progress, false, false, go_on, log);
  } catch (const std::exception& e) {
    log += std::string("Error importing table. Cannot copy data due to error: ") + e.what() +
           kLogLineBreak;
  }
  EndWait(AfterImport, waited);
  Close();
  if (!source_was_open) source.Close();
  return log.size() == logged;
}

// The rebuilt table is filled under a work name while the table itself is
// left untouched; once every row is in, one commit gives the copy the
// table's name and the old table a work name, and the old table is dropped
// afterwards. A crash or a failure at any instant thus leaves the table
// under its name whole, old or rebuilt; the work tables it may leave are
// listed nowhere and go at the next open that has the file to itself.
bool TQELTable::RestructureTable(std::string& log) {
  CheckInactive();
  CheckTableName();
  DatabaseHold use(*this);
  CheckNotInTransaction("RestructureTable", 20180);
  const std::string name = Trimmed(table_name_);
  const std::string copy_name = NewWorkTableName();
  // Nobody changes the rows while they are copied.
  TQELTable source;
  source.SetSessionName(SessionName());
  source.SetDatabaseName(DatabaseName());
  source.SetTableName(name);
  source.SetExclusive(true);
  source.Open();
  // The copy is created and opened under its work name; this component
  // shows the table's own name again while the rows go across.
  table_name_ = copy_name;
  try {
    CreateTable();
  } catch (const std::exception& e) {
    table_name_ = name;
    source.Close();
    log += std::string("Error restructuring table. Cannot create table due to error: ") + e.what() +
           kLogLineBreak;
    return false;
  }
  auto drop_copy = [&] {
    try {
      TQELLocalCursor cursor(*Session());
      cursor.TableName = copy_name;
      cursor.DeleteTable();
    } catch (const std::exception&) {
      // Left to the next open that has the file to itself; listed nowhere.
    }
  };
  bool go_on = true;
  try {
    try {
      Open();
    } catch (...) {
      table_name_ = name;
      throw;
    }
    table_name_ = name;
    const bool waited = BeginWait(BeforeRestructure, "Restructure Table...");
    const bool filtered = Filtered();
    if (filtered) SetFiltered(false);
    auto progress = [&](int32_t percent, bool& proceed) {
      if (OnRestructureProgress) {
        OnRestructureProgress(*this, percent, proceed);
      } else if (waited) {
        proceed = InstalledPrompts()->Progress(percent);
      }
    };
    try {
      CopyRecords(source, *this, 0, 99, progress, true, false, go_on, log);
    } catch (...) {
      if (waited) InstalledPrompts()->EndWait();
      throw;
    }
    if (filtered) SetFiltered(true);
    EndWait(AfterRestructure, waited);
    Close();
    source.Close();
  } catch (const std::exception& e) {
    log += std::string("Error restructuring table. Cannot copy data due to error: ") + e.what() +
           kLogLineBreak;
    go_on = false;
  }
  if (!go_on) {
    // The table was never touched: only the copy goes.
    if (Active()) Close();
    if (source.Active()) source.Close();
    drop_copy();
    return false;
  }
  const std::string retired_name = NewWorkTableName();
  try {
    TQELLocalCursor cursor(*Session());
    cursor.TableName = name;
    cursor.ReplaceTable(copy_name, retired_name);
  } catch (const std::exception& e) {
    log += std::string("Error restructuring table. Cannot rename table due to error: ") + e.what() +
           kLogLineBreak;
    drop_copy();
    return false;
  }
  bool result = true;
  try {
    TQELLocalCursor cursor(*Session());
    cursor.TableName = retired_name;
    cursor.DeleteTable();
  } catch (const std::exception& e) {
    log += std::string("Error restructuring table. Cannot delete table due to error: ") +
           e.what() + kLogLineBreak;
    result = false;
  }
  // The new table's field numbers are those a next restructure pairs by.
  InitFieldDefs();
  UpdateIndexDefs();
  return result;
}

}  // namespace qel
