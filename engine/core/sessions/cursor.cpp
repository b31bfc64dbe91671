/*
 * TQELCursor is a session's cursor on one table. It holds the field definitions, a visible-field
 * list that maps display positions to table field numbers, a key buffer for searches, and a state
 * built over the session's context. Field reads and writes go through ToTableFieldNo, which turns
 * visible or table numbering into a table field number before the record buffer is touched. Range
 * and filter changes mark the state's bitmap invalid, and range changes also clear its position
 * cache, so later moves recompute both.
 */
#include "engine/core/sessions/cursor.h"

#include <cstring>

#include "engine/codec/qel_exception.h"
#include "engine/core/sessions/base_session.h"
#include "engine/core/tables/table_data.h"
#include "engine/core/values/meta_object_def.h"
#include "engine/core/values/record_field_value.h"
#include "engine/core/values/record_layout.h"
#include "platform/text/identifier.h"

namespace qel {

// The session is held by reference, and the state is built on its context, so the session must
// outlive the cursor.
TQELCursor::TQELCursor(TQELBaseSession& session)
    : session_(session), state_(&session.Context()) {}

TQELCursor::~TQELCursor() = default;

void TQELCursor::RenameField(const std::string& old_name, const std::string& new_name) {
  TQELFieldDef* field = field_defs_.FindField(old_name);
  if (field == nullptr) throw EQELException(30345, "Field '%s' not found", {old_name});
  TQELFieldDef* existing = field_defs_.FindField(new_name);
  // Renaming a field to its own name, or to a letter-case variant of it, is allowed because the
  // existing field is the same one.
  if (existing != nullptr && existing != field) {
    throw EQELException(30346, "Cannot rename field '%s'. Field '%s' already exists",
                        {old_name, new_name});
  }
  field->SetName(new_name);
  for (TQELVisibleField& v : visible_) {
    // With a projection set, display names stand apart from table names and are left as they are.
    if (!projection_set_ && platform::SameIdentifier(v.name, old_name)) v.name = new_name;
  }
}

const TQELIndexDefs& TQELCursor::GetIndexDefs() {
  // The copy is refreshed only when the table has a record manager; otherwise the previous copy is
  // returned, possibly empty.
  if (table_ != nullptr && table_->HasRecordManager()) {
    index_defs_.Assign(table_->IndexManager().IndexDefs());
  }
  return index_defs_;
}

void TQELCursor::FreeRecordBuffer(uint8_t* buffer) {
  if (buffer == nullptr) return;
  // Only the blobs the record refers to are freed; the buffer's own memory is not released here.
  if (table_ != nullptr && table_->HasRecordManager()) table_->FreeRecordBlobs(buffer);
}

void TQELCursor::SetRange(const uint8_t* low_key, int32_t low_count, bool low_exclusive,
                          const uint8_t* high_key, int32_t high_count, bool high_exclusive) {
  state_.SetRange(low_key, low_count, low_exclusive, high_key, high_count, high_exclusive);
  // A new range makes both the cached bitmap and the position cache stale.
  state_.Bitmap.Invalidate();
  state_.PositionCache.Clear();
}

void TQELCursor::CancelRange() {
  state_.CancelRange();
  state_.Bitmap.Invalidate();
  state_.PositionCache.Clear();
}

void TQELCursor::SetActiveIndex(const std::string& name) {
  if (table_ == nullptr) throw EQELException(10260, "Nil pointer occured");
  table_->SetActiveIndex(state_, name);
  active_index_name_ = name;
  state_.DistinctKeyCount = 0;
}

void TQELCursor::SetSqlFilter(const TQELSearchExpression* filter) {
  // Unlike a range change, this keeps the position cache; only the bitmap is marked invalid.
  state_.SqlFilter = filter;
  state_.Bitmap.Invalidate();
}

void TQELCursor::SetFilterCallback(std::function<bool(const uint8_t* record)> callback) {
  state_.FilterCallback = std::move(callback);
  state_.Bitmap.Invalidate();
}

void TQELCursor::ClearKey() {
  // The buffer is reallocated when it is absent or smaller than a record, with at least 1 byte
  // even when RecordSize is 0. It is then zeroed, and every field is marked null, so key fields
  // that are never set read as null.
  if (!state_.KeyBuffer || state_.KeyBuffer.size() < RecordSize()) {
    state_.KeyBuffer.Allocate(RecordSize() > 0 ? RecordSize() : 1);
  }
  std::memset(state_.KeyBuffer.data(), 0, static_cast<size_t>(RecordSize()));
  for (int32_t i = 0; i < field_defs_.Count(); ++i) {
    TQELRecordLayout::SetFieldNull(state_.KeyBuffer.data(), i, true);
  }
  state_.KeyCount = 0;
  state_.PartialKey = false;
}

void TQELCursor::SetKeyField(int32_t field_no, const TQELVariant& value) {
  // The key buffer is set up on first use; field_no counts visible fields.
  if (!state_.KeyBuffer) ClearKey();
  const int32_t no = ToTableFieldNo(field_no, true);
  WriteFieldValue(field_defs_.Field(no), no, value, state_.KeyBuffer.data());
}

void TQELCursor::SetKeyCount(int32_t count, bool partial) {
  state_.KeyCount = count;
  state_.PartialKey = partial;
}

int32_t TQELCursor::ToTableFieldNo(int32_t field_no, bool visible_numbering) const {
  // Visible numbers go through the projection and fail with 10005. Table numbers are only
  // range-checked and fail with 10006. For example, with a two-field projection, visible number 2
  // throws even when the table has more fields.
  if (visible_numbering) return TableFieldNo(field_no);
  if (field_no < 0 || field_no >= field_defs_.Count()) {
    throw EQELException(10006, "Invalid field number - FieldNo = %d, FieldCount = %d",
                        {field_no, field_defs_.Count()});
  }
  return field_no;
}

int32_t TQELCursor::TableFieldNo(int32_t visible_no) const {
  if (visible_no < 0 || visible_no >= VisibleFieldCount()) {
    throw EQELException(10005, "Invalid field number - FieldNo = %d, FieldCount = %d",
                        {visible_no, VisibleFieldCount()});
  }
  return visible_[visible_no].table_field_no;
}

const TQELFieldDef& TQELCursor::VisibleFieldDef(int32_t visible_no) const {
  return field_defs_.Field(TableFieldNo(visible_no));
}

void TQELCursor::GetFieldValue(int32_t field_no, TQELVariant& value,
                               bool visible_numbering) const {
  const int32_t no = ToTableFieldNo(field_no, visible_numbering);
  ReadFieldValue(field_defs_.Field(no), no, RecordBuffer(), value);
}

void TQELCursor::SetFieldValue(int32_t field_no, const TQELVariant& value,
                               bool visible_numbering) {
  const int32_t no = ToTableFieldNo(field_no, visible_numbering);
  WriteFieldValue(field_defs_.Field(no), no, value, RecordBuffer());
}

bool TQELCursor::IsFieldNull(int32_t field_no, bool visible_numbering) const {
  return TQELRecordLayout::IsFieldNull(RecordBuffer(), ToTableFieldNo(field_no, visible_numbering));
}

void TQELCursor::SetProjection(const std::vector<std::string>& table_names,
                               const std::vector<std::string>& display_names) {
  if (table_names.size() != display_names.size()) {
    throw EQELException(10321, "Error - different list lengths. L1 = %d, L2 = %d",
                        {static_cast<int64_t>(table_names.size()),
                         static_cast<int64_t>(display_names.size())});
  }
  if (table_names.empty()) {
    throw EQELException(10322, "No fields were specified while setting projection");
  }
  // The new list is built on the side, so a name that is not found leaves the previous projection
  // in place. A table field may appear under more than one display name.
  std::vector<TQELVisibleField> visible;
  for (size_t i = 0; i < table_names.size(); ++i) {
    const int32_t no = field_defs_.IndexOf(table_names[i]);
    if (no < 0) throw EQELException(10323, "Cannot find field %s", {table_names[i]});
    visible.push_back(TQELVisibleField{display_names[i], no});
  }
  visible_ = std::move(visible);
  projection_set_ = true;
}

void TQELCursor::ResetVisibleFields() {
  visible_.clear();
  for (int32_t i = 0; i < field_defs_.Count(); ++i) {
    // This restores one visible field per table field, in table order and under its table name.
    visible_.push_back(TQELVisibleField{field_defs_.Field(i).Name(), i});
  }
  projection_set_ = false;
}

void TQELCursor::TrimStrings(uint8_t* buffer) const {
  for (int32_t i = 0; i < field_defs_.Count(); ++i) {
    TrimStringField(field_defs_.Field(i), i, buffer);
  }
}

TQELCursor::SavedPosition TQELCursor::SavePosition() const {
  // Only the position flags and the record ID are saved; the range, key and filters are not.
  return SavedPosition{state_.BeforeFirst, state_.AfterLast, state_.RecordID};
}

void TQELCursor::RestorePosition(const SavedPosition& saved) {
  state_.BeforeFirst = saved.before_first;
  state_.AfterLast = saved.after_last;
  state_.RecordID = saved.id;
}

}  // namespace qel
