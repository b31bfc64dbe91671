// TQELTable: construction and properties, opening a table cursor, the
// table's field and index definitions, and index selection. The key and
// range buffers, master/detail, table operations, the provider interface,
// copying and restructuring live in the qel_table_*.cpp files beside it.
#include "engine/api/qel_table.h"

#include <cctype>
#include <cstring>

#include "engine/api/qel_session.h"
#include "engine/api/qel_table_internal.h"
#include "engine/codec/qel_exception.h"
#include "engine/core/sessions/base_session.h"
#include "engine/core/sessions/local_cursor.h"
#include "engine/core/values/constraint_def.h"
#include "engine/core/values/field_types.h"
#include "platform/data/field.h"
#include "platform/data/field_defs.h"
#include "platform/data/string_fields.h"
#include "platform/text/identifier.h"

namespace qel {

using platform::TField;
using table_internal::Trimmed;

namespace {

// Splits both ";"-separated lists and compares them entry by entry with SameIdentifier, so order
// counts: "A;B" against "B;A" is false, and lists of different lengths are false at once.
bool SameList(const std::string& a, const std::string& b) {
  const std::vector<std::string> left = SplitDefList(a);
  const std::vector<std::string> right = SplitDefList(b);
  if (left.size() != right.size()) return false;
  for (size_t i = 0; i < left.size(); ++i) {
    if (!platform::SameIdentifier(left[i], right[i])) return false;
  }
  return true;
}

// Joins column names with ";" in index order, keeping only descending or only case-insensitive
// columns when asked; for A (descending), B, C (descending, case-insensitive) it gives "A;B;C",
// "A;C" with descending_only, "C" with case_only.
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
  // Both outputs are cleared first, so each call replaces the earlier definitions instead of
  // appending to them.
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
    // A primary index is always reported as unique too.
    item.options.unique = def.Unique() || def.Primary();
    // The whole-index descending and case-insensitive options are set only when the filtered list
    // equals the full one; with A descending and B not, "A" differs from "A;B", so the index is
    // not descending.
    item.options.descending = SameList(item.descending_fields, item.fields);
    item.options.case_insensitive = SameList(item.case_insensitive_fields, item.fields);
    item.temporary = def.Temporary();
    // One size per column in column order, e.g. columns indexed to 40 and 8 give "40;8".
    std::string sizes;
    for (const TQELIndexColumn& column : def.Columns()) {
      if (!sizes.empty()) sizes += ';';
      sizes += std::to_string(column.max_indexed_size);
    }
    item.max_key_sizes = sizes;
    if (target != nullptr) {
      // The engine's flags are turned into the framework's option bits; the per-field descending
      // and case-insensitive lists are set on the added definition afterwards.
      platform::TIndexOptions options = 0;
      if (item.options.primary) options |= platform::ixPrimary;
      if (item.options.unique) options |= platform::ixUnique;
      if (item.options.descending) options |= platform::ixDescending;
      if (item.options.case_insensitive) options |= platform::ixCaseInsensitive;
      platform::TIndexDef& added = target->Add(item.name, item.fields, options);
      added.SetDescFields(item.descending_fields);
      added.SetCaseInsFields(item.case_insensitive_fields);
    }
    // The item is moved only here, after the framework definition has read its fields.
    if (adv != nullptr) adv->push_back(std::move(item));
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Holding the database for an operation

TQELTable::DatabaseHold::DatabaseHold(TQELTable& table)
    : table_(table), taken_(!table.DatabaseUse(kOperationUseFlag)) {
  // taken_ is true only when the flag was not already set, so a nested hold leaves the outer
  // hold's flag alone and only the hold that set it clears it.
  if (taken_) table_.SetDatabaseUse(kOperationUseFlag, true);
}

TQELTable::DatabaseHold::~DatabaseHold() {
  // A hold that found the flag already set releases nothing.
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
  // The master link calls back into the table when the master record changes or the master is
  // disabled; this is how a detail table follows its master.
  master_link_.OnMasterChange = [this] { MasterChanged(); };
  master_link_.OnMasterDisable = [this] { MasterDisabled(); };
}

TQELTable::~TQELTable() {
  try {
    // Closing comes before detaching the master link, so the link is still set while the table
    // closes.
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
  // Turning the flag on switches DatabaseName to "TEMP"; turning it off leaves DatabaseName as it
  // is.
  if (temporary) SetDatabaseName("TEMP");
  temporary_table_ = temporary;
}

void TQELTable::SetExclusive(bool exclusive) {
  CheckInactive();
  exclusive_ = exclusive;
}

void TQELTable::SetIndexFieldNames(const std::string& names) {
  // The early return needs both the same mode and the same text; IndexName "X" followed by
  // SetIndexFieldNames("X") still goes on, because "X" is then read as a field list.
  if (index_by_fields_ && index_ == names) return;
  index_ = names;
  index_by_fields_ = true;
  // A closed table selects the index later, in CreateCursor through SelectIndex.
  if (Active()) SwitchIndex();
}

void TQELTable::SetIndexName(const std::string& name) {
  if (!index_by_fields_ && index_ == name) return;
  index_ = name;
  index_by_fields_ = false;
  if (Active()) SwitchIndex();
}

void TQELTable::SetMasterSource(platform::TDataSource* source) {
  // A null source is always accepted and detaches the master.
  if (source != nullptr && IsLinkedTo(source)) {
    platform::DatabaseError("Circular datalinks are not allowed", Name());
  }
  master_link_.SetDataSource(source);
}

void TQELTable::SetMasterFields(const std::string& names) { master_link_.SetFieldNames(names); }

bool TQELTable::Exists() {
  if (Active()) return true;
  // A blank name answers false without touching the database.
  if (Trimmed(table_name_).empty()) return false;
  try {
    // The hold keeps the database in use only while the lookup runs; any exception, from the hold
    // included, becomes false.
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
  // Fields made before opening become field definitions before the create definitions are built
  // from them.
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
  // The index is selected only after the cursor has opened.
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
    // Only data fields describe columns, and a name already defined is skipped, so repeated opens
    // add no duplicates.
    if (field->FieldKind() != platform::fkData) continue;
    if (FieldDefs().IndexOf(field->FieldName()) >= 0) continue;
    FieldDefs().Add(field->FieldName(), field->DataType(), field->Size(), field->Required());
  }
}

TQELDatabase* TQELTable::DatabaseComponent() const {
  // Null when the session or the database component is missing; FindDatabase prefers a component
  // with the table's owner.
  TQELSession* session = TQELSessionList::Instance().FindSessionOrNull(SessionName());
  return session == nullptr ? nullptr : session->FindDatabase(DatabaseName(), Owner());
}

void TQELTable::SelectIndex(TQELCursor& cursor) {
  // An empty index string selects the default order; an index name is handed over unchanged.
  if (index_.empty()) {
    cursor.SetActiveIndex("");
    return;
  }
  if (!index_by_fields_) {
    cursor.SetActiveIndex(index_);
    return;
  }
  // For a field list, the engine's definitions are converted to the framework's, and
  // FindIndexForFields picks the index; its error is raised again under the table's name.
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
  // After opening, no key is being edited, every key and range buffer is cleared, and a detail
  // table's master range is set up without re-reading the records.
  editing_key_ = -1;
  for (int i = 0; i < kWorkBufferCount; ++i) ClearKeyBuffer(WorkBuffer(i));
  ClearKeyBuffer(RangeBuffer(false));
  ClearKeyBuffer(RangeBuffer(true));
  ApplyMasterRange(false);
}

void TQELTable::InternalClose() {
  // The set-key record is dropped before the base closes the cursor.
  SetKeyRecord(nullptr);
  editing_key_ = -1;
  TQELDataSet::InternalClose();
}

void TQELTable::InternalInitFieldDefs() {
  // An open table lets the base read the definitions from its cursor.
  if (Cursor() != nullptr) {
    TQELDataSet::InternalInitFieldDefs();
    return;
  }
  // A closed table reads its definitions through a cursor of its own.
  CheckTableName();
  DatabaseHold use(*this);
  // The hold is declared before the cursor, so the temporary cursor is freed before the database
  // use is released.
  std::unique_ptr<TQELCursor> cursor = OperationCursor(true);
  ReadAdvDefs(*cursor, adv_field_defs_, nullptr);
  FieldDefs().Clear();
  for (const auto& adv : adv_field_defs_) {
    // Auto-increment types are never marked required in FieldDefs, whatever their constraints say.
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
    // A constraint applies to a field by name, or by object id when that id is nonzero; if there
    // are several check constraints, the last one sets the minimum and maximum.
    for (int32_t c = 0; c < constraints.Count(); ++c) {
      const auto& constraint = static_cast<const TQELConstraintDef&>(constraints.Item(c));
      const bool on_field =
          platform::SameIdentifier(constraint.Target().name, def.Name()) ||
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
    // GUIDs get the fixed GUID size and sized types the stored size; other types keep the size the
    // new definition starts with.
    if (def.AdvancedType() == aftGuid) {
      adv->size = platform::TGuidField::kGuidSize;
    } else if (IsSizedType(def.AdvancedType())) {
      adv->size = def.Size();
    }
    fields.push_back(std::move(adv));
  }
  // Callers that need only fields pass no index list, and the index definitions are never read.
  if (indexes == nullptr) return;
  std::vector<TQELAdvIndexDef> all;
  FillIndexDefs(cursor.GetIndexDefs(), nullptr, &all);
  indexes->clear();
  // Temporary indexes are the engine's own and are never copied.
  for (TQELAdvIndexDef& def : all) {
    // An index counts as temporary by its flag or by a name containing "TEMPORARY" in any ASCII
    // case, e.g. "idx_Temporary_2".
    const bool temporary_name =
        platform::AsciiUpperCase(def.name).find("TEMPORARY") != std::string::npos;
    if (def.temporary || temporary_name) continue;
    indexes->push_back(std::move(def));
  }
}

void TQELTable::UpdateIndexDefs() {
  // An open table reads from its own cursor; a closed one uses a held operation cursor, like
  // InternalInitFieldDefs.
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
  // With no cursor the switch raises 10319 and does nothing else.
  if (cursor == nullptr) throw EQELException(10319, "Nil pointer occured");
  SelectIndex(*cursor);
  // The old range belonged to the old index, so it is cancelled and both range buffers are cleared
  // before the key fields are updated.
  cursor->CancelRange();
  ClearKeyBuffer(RangeBuffer(false));
  ClearKeyBuffer(RangeBuffer(true));
  UpdateIndexKeyFields();
  // The master range is built again under the new index, then the cursor goes back to the first
  // record.
  ApplyMasterRange(false);
  First();
}

}  // namespace qel
