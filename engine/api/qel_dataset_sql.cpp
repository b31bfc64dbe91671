// TQELDataSet's record access for the SQL engine: field values read and
// written by table field number, record copies, the search expression, and
// reopening on the cursor with a projection of its fields.
#include "engine/api/qel_dataset.h"

#include <algorithm>

#include "engine/api/qel_blob_stream.h"
#include "engine/api/qel_dataset_internal.h"
#include "engine/codec/qel_exception.h"
#include "engine/core/values/expression_compiler.h"
#include "engine/core/values/field_types.h"
#include "engine/core/values/record_field_value.h"
#include "engine/core/values/record_layout.h"
#include "platform/data/field.h"

namespace qel {

using dataset_internal::NilPointer;
using platform::TField;
using platform::TRecordBuffer;

void TQELDataSet::ReadFieldValue(int32_t field_no, TQELVariant& value) {
  TQELCursor& cursor = CheckedCursor(10315);
  TRecordBuffer buffer = CurrentRecordBuffer();
  if (buffer == nullptr) NilPointer(10315);
  TField* field = FieldCount() > field_no && field_no >= 0 ? Fields()[field_no] : nullptr;
  if (field == nullptr || field->FieldNo() <= 0) {
    throw EQELException(10000, "Invalid field number - FieldNo = %d, FieldCount = %d",
                        {field_no, FieldCount()});
  }
  const int32_t table_no = TableFieldNo(field, 10315, false);
  const TQELFieldDef& def = cursor.FieldDefs().Field(table_no);
  if (!def.IsBlob()) {
    TQELVariant view;
    qel::ReadFieldValue(def, table_no, buffer, view);
    value.Clear(def.BaseType());
    if (!view.IsNull()) value.Assign(view, true);
    return;
  }
  value.Clear(def.BaseType());
  if (TQELRecordLayout::IsFieldNull(buffer, table_no)) return;
  TQELBLOBStream stream(*this, *field, platform::bmRead);
  const int64_t size = stream.Size();
  EngineBuffer bytes(std::max<int64_t>(size, 1));
  const int64_t read = stream.Read(bytes.data(), size);
  value.SetData(bytes.data(), static_cast<int32_t>(read), true, def.BaseType());
}

void TQELDataSet::WriteFieldValue(int32_t field_no, const TQELVariant& value) {
  TQELCursor& cursor = CheckedCursor(10316);
  TField* field = FieldCount() > field_no && field_no >= 0 ? Fields()[field_no] : nullptr;
  if (field == nullptr || field->FieldNo() <= 0) {
    throw EQELException(10004, "Invalid field number - FieldNo = %d, FieldCount = %d",
                        {field_no, FieldCount()});
  }
  CheckFieldWrite(field);
  TRecordBuffer buffer = CurrentRecordBuffer();
  if (buffer == nullptr) NilPointer(10316);
  const int32_t table_no = TableFieldNo(field, 10316, true);
  const TQELFieldDef& def = cursor.FieldDefs().Field(table_no);
  if (!def.IsBlob()) {
    qel::WriteFieldValue(def, table_no, value, buffer);
  } else if (value.IsNull()) {
    TQELRecordLayout::SetFieldNull(buffer, table_no, true);
  } else if (def.BaseType() == bftMemo || def.BaseType() == bftWideMemo) {
    // A MEMO holds single-byte text and a WIDEMEMO UTF-16 text, without a
    // terminator: a value of the other width or of another type is
    // converted to the field's characters first.
    const TQELBaseFieldType text_type = def.BaseType() == bftWideMemo ? bftWideString : bftString;
    TQELVariant text(text_type);
    text.Assign(value, true);
    if (text.DataType() != text_type) text.ConvertTo(text_type);
    const int32_t terminator = text_type == bftWideString ? 2 : 1;
    TQELBLOBStream stream(*this, *field, platform::bmWrite);
    if (!text.IsNull() && text.DataSize() > terminator) {
      stream.Write(text.Data(), text.DataSize() - terminator);
    }
    return;  // the stream reports the change as it closes
  } else {
    TQELBLOBStream stream(*this, *field, platform::bmWrite);
    stream.Write(value.Data(), value.DataSize());
    return;  // the stream reports the change as it closes
  }
  SetModified(true);
}

void TQELDataSet::CopyRecordTo(TQELDataSet* target) {
  if (cursor_ == nullptr) NilPointer(10500);
  if (target == nullptr) NilPointer(10503);
  if (target->cursor_ == nullptr) NilPointer(10504);
  const int32_t count = std::min(FieldCount(), target->FieldCount());
  for (int32_t i = 0; i < count; ++i) {
    if (Fields()[i]->FieldNo() <= 0 || target->Fields()[i]->FieldNo() <= 0) continue;
    TQELVariant value;
    ReadFieldValue(i, value);
    target->WriteFieldValue(i, value);
  }
}

void TQELDataSet::SetSearchExpression(const TQELSearchExpression* expression) {
  if (cursor_ == nullptr) NilPointer(10300);
  cursor_->SetSqlFilter(expression);
}

void TQELDataSet::ReopenOnCursor() {
  CheckActive();
  keep_cursor_ = true;
  try {
    Close();
    Open();
  } catch (...) {
    keep_cursor_ = false;
    // Closed for good: the cursor kept for the reopening goes as a close
    // would let it go.
    if (!Active()) {
      FreeCursor();
      SetDatabaseUse(kOpenUseFlag, false);
    }
    throw;
  }
  keep_cursor_ = false;
}

void TQELDataSet::SetProjection(const std::vector<std::string>& names,
                                const std::vector<std::string>& new_names) {
  if (names.size() != new_names.size()) {
    throw EQELException(
        10321, "Error - different list lengths. L1 = %d, L2 = %d",
        {static_cast<int64_t>(names.size()), static_cast<int64_t>(new_names.size())});
  }
  if (names.empty()) {
    throw EQELException(10322, "No fields were specified while setting projection");
  }
  if (cursor_ == nullptr) NilPointer(10320);
  // The projection in force, to go back to when the new one fails.
  std::vector<std::string> old_names;
  std::vector<std::string> old_shown;
  for (const TQELVisibleField& v : cursor_->VisibleFields()) {
    old_names.push_back(cursor_->FieldDefs().Field(v.table_field_no).Name());
    old_shown.push_back(v.name);
  }
  const bool was_active = Active();
  keep_cursor_ = true;
  try {
    Close();
  } catch (...) {
    keep_cursor_ = false;
    throw;
  }
  try {
    cursor_->SetProjection(names, new_names);
    if (was_active) Open();
  } catch (...) {
    try {
      cursor_->SetProjection(old_names, old_shown);
      if (was_active && !Active()) Open();
    } catch (...) {
      keep_cursor_ = false;
      throw;
    }
    keep_cursor_ = false;
    throw;
  }
  keep_cursor_ = false;
}

}  // namespace qel
