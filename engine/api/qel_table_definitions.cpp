// TQELTable's operations on the table as a whole: the definitions a new
// table is created from, and creating, deleting, emptying and renaming the
// table, adding and deleting indexes and renaming fields.
#include "engine/api/qel_table.h"

#include "engine/api/qel_table_internal.h"
#include "engine/codec/qel_exception.h"
#include "engine/core/sessions/base_session.h"
#include "engine/core/sessions/local_cursor.h"
#include "engine/core/values/cursor_lock_waits.h"
#include "engine/core/values/default_value_kind.h"
#include "engine/core/values/field_types.h"
#include "platform/data/field_defs.h"
#include "platform/data/string_fields.h"

namespace qel {

using table_internal::AdvIndexFrom;
using table_internal::Trimmed;

namespace {

// True for the types from aftChar through aftWideString plus aftBytes and aftVarBytes;
// PrepareAdvDefs keeps a size only for these, and demands a positive one.
bool IsCharacterOrBytesType(TQELAdvancedFieldType type) {
  return (type >= aftChar && type <= aftWideString) || type == aftBytes || type == aftVarBytes;
}

}  // namespace

// Builds a new local cursor on the table's session, naming the trimmed table, and opens it only
// when asked; the caller owns it. Session() is dereferenced, so a session must be set.
std::unique_ptr<TQELCursor> TQELTable::OperationCursor(bool open) {
  auto cursor = std::make_unique<TQELLocalCursor>(*Session());
  cursor->TableName = Trimmed(table_name_);
  if (open) cursor->Open();
  return cursor;
}

// Throws with the caller's code when the session is in a transaction; a null session passes.
void TQELTable::CheckNotInTransaction(const char* operation, int32_t code) {
  if (Session() != nullptr && Session()->InTransaction()) {
    throw EQELException(code, "Cannot perform '%s' operation on a database in transaction",
                        {std::string(operation)});
  }
}

// Fills both lists afresh from the extended definitions when any are set, otherwise from the plain
// FieldDefs and index definitions. It then normalizes the field values and rejects definitions
// that cannot be created.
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
    // The plain path carries only name, type, required flag and size; field_no is the zero-based
    // position, and default, min and max stay unset.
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
    // The extended index definitions are copied whole, so later edits to the lists leave the
    // table's own definitions untouched.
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
      // An empty text becomes null, so "" as a default means no default rather than an empty
      // string.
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
    // Sizes matter only for character and byte types: an integer defined with size 10 ends with
    // size 0. A GUID always takes the fixed GUID size, whatever it was given.
    if (!IsCharacterOrBytesType(def.data_type)) def.size = 0;
    if (def.data_type == aftGuid) def.size = platform::TGuidField::kGuidSize;
    // A blank or whitespace-only name is refused; FieldNo in the message is the zero-based
    // position in the list.
    if (Trimmed(def.name).empty()) {
      throw EQELException(30499, "Missing field name. FieldNo=%d, table '%s'",
                          {static_cast<int32_t>(i), table});
    }
    // For example, aftChar with size 0 throws 30453, as does a GUID whose fixed size is not
    // positive.
    if ((IsCharacterOrBytesType(def.data_type) || def.data_type == aftGuid) && def.size <= 0) {
      throw EQELException(30453, "Cannot create table '%s' with field: %s %s(%d)",
                          {table, def.name, std::string(AdvancedTypeName(def.data_type)),
                           def.size});
    }
    // The mode is checked only when an algorithm is set: algorithm 3 with mode 0 throws, while
    // algorithm 0 accepts any mode.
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

// The checks run first and the definitions are built after the transaction test. The cursor is
// left unopened because the table does not exist yet.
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
  // Unlike CreateTable, an open table is closed here rather than refused.
  if (Active()) Close();
  DatabaseHold use(*this);
  CheckNotInTransaction("DeleteTable", 20183);
  OperationCursor(false)->DeleteTable();
}

// Emptying has no transaction check, unlike creating, deleting or renaming.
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
  // The stored name changes only after the rename succeeded; a throw leaves it as it was.
  table_name_ = new_name;
}

void TQELTable::AddIndex(const std::string& name, const std::string& fields,
                         const std::string& descending_fields,
                         const std::string& case_insensitive_fields,
                         platform::TIndexOptions options) {
  // Both arguments are checked before the database is held or touched.
  if (Trimmed(name).empty()) throw EQELException(20046, "Invalid index name '%s'", {name});
  if (Trimmed(fields).empty()) throw EQELException(20047, "Cannot find index field '%s'", {fields});
  CheckTableName();
  DatabaseHold use(*this);
  CheckNotInTransaction("AddIndex", 20175);
  // Field definitions are loaded when empty, so the names below can be looked up on a closed
  // table.
  if (FieldDefs().Count() == 0) InitFieldDefs();
  // Each listed field must exist; an empty list was already refused with 20047, a missing field
  // gives 20050.
  for (const std::string& field : SplitDefList(fields)) {
    if (FieldDefs().IndexOf(field) < 0) {
      throw EQELException(20050, "Cannot find index field '%s'", {field});
    }
  }
  // The table's own cursor is used when it has one; otherwise a temporary opened cursor is made,
  // and `own` releases it on return.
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
  // The exclusive lock is retried as table_exclusive prescribes; failing means another user has
  // the table open.
  if (!cursor->LockTable(kExclusiveLockKind, wait.attempts, wait.delay_ms)) {
    throw EQELException(20228,
                        "Cannot access table '%s' in exclusive mode. Table is open by another user",
                        {Trimmed(table_name_)});
  }
  // The lock is released on both the failing and the normal path.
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
  // An open table deletes through its own cursor, and a closed one through a temporary opened
  // cursor.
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
  // Exclusive is set before Open so that the open itself takes the table exclusively for the
  // rename.
  cursor->SetExclusive(true);
  cursor->Open();
  cursor->RenameField(old_name, new_name);
}

}  // namespace qel
