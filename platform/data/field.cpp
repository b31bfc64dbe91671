/*
 * Implements the behaviour all field classes share: binding to a dataset's field list, tracking a
 * lookup dataset, and routing value access. Raw reads and writes check for a dataset, then go
 * through its GetFieldData and SetFieldData. The typed accessors here raise an access error unless
 * a field-type subclass overrides them. Text access uses the OnGetText or OnSetText handler when
 * one is set, and otherwise GetText or SetTextValue. Validate points GetData at the value about to
 * be written while OnValidate runs.
 */
#include "platform/data/field.h"

#include <cstring>

#include "platform/data/database_error.h"
#include "platform/data/dataset.h"
#include "platform/data/db_messages.h"
#include "platform/data/variant_convert.h"
#include "platform/text/code_page.h"

namespace platform {

TField::TField(TComponent* owner, TFieldType data_type)
    : TComponent(owner), data_type_(data_type) {}

TField::~TField() {
  SetDestroying();
  // Unhooks the lookup dataset's notification and removes the field from its dataset's list, so
  // neither keeps a pointer to the destroyed field.
  if (lookup_dataset_ != nullptr) RemoveFreeNotification(lookup_dataset_);
  if (dataset_ != nullptr) dataset_->fields_.Remove(this);
  dataset_ = nullptr;
}

// Gives the type name used in access and mismatch messages. Types without a case here, such as
// ftFMTBcd or ftADT, come out as "Unknown".
std::string TField::FieldTypeName(TFieldType type) {
  switch (type) {
    case ftString:
      return "String";
    case ftSmallint:
      return "Smallint";
    case ftInteger:
      return "Integer";
    case ftWord:
      return "Word";
    case ftBoolean:
      return "Boolean";
    case ftFloat:
      return "Float";
    case ftCurrency:
      return "Currency";
    case ftBCD:
      return "BCD";
    case ftDate:
      return "Date";
    case ftTime:
      return "Time";
    case ftDateTime:
      return "DateTime";
    case ftBytes:
      return "Bytes";
    case ftVarBytes:
      return "VarBytes";
    case ftAutoInc:
      return "AutoInc";
    case ftBlob:
      return "Blob";
    case ftMemo:
      return "Memo";
    case ftGraphic:
      return "Graphic";
    case ftFmtMemo:
      return "FmtMemo";
    case ftFixedChar:
      return "FixedChar";
    case ftWideString:
      return "WideString";
    case ftLargeint:
      return "Largeint";
    case ftVariant:
      return "Variant";
    case ftGuid:
      return "Guid";
    case ftTimeStamp:
      return "TimeStamp";
    case ftFixedWideChar:
      return "FixedWideChar";
    case ftWideMemo:
      return "WideMemo";
    default:
      return "Unknown";
  }
}

void TField::SetFieldName(const std::string& name) {
  // A bound field can be renamed, resized or given another kind only while its dataset is closed;
  // CheckInactive raises otherwise. An unbound field may be changed freely.
  if (dataset_ != nullptr) dataset_->CheckInactive();
  field_name_ = name;
}

void TField::SetSize(int size) {
  if (dataset_ != nullptr) dataset_->CheckInactive();
  size_ = size;
}

void TField::SetFieldKind(TFieldKind kind) {
  if (dataset_ != nullptr) dataset_->CheckInactive();
  field_kind_ = kind;
}

void TField::SetDataSet(TDataSet* dataset) {
  // Assigning the current dataset again does nothing. Otherwise the old and the new dataset must
  // both be closed, and the target must not already hold another field with this name, compared as
  // FindField compares. An empty name is not checked.
  if (dataset == dataset_) return;
  if (dataset_ != nullptr) dataset_->CheckInactive();
  if (dataset != nullptr) {
    dataset->CheckInactive();
    if (!field_name_.empty()) {
      TField* other = dataset->FindField(field_name_);
      if (other != nullptr && other != this) {
        DatabaseError("Duplicate field name '" + field_name_ + "'", dataset->Name());
      }
    }
  }
  // The list changes come only after every check has passed, so a refused move leaves the field in
  // its old list.
  if (dataset_ != nullptr) dataset_->fields_.Remove(this);
  dataset_ = dataset;
  if (dataset_ != nullptr) dataset_->fields_.Add(this);
}

// Position in the dataset's field list, or -1 when unbound. The test field G, defined 19th, is at
// 18.
int TField::Index() const { return dataset_ != nullptr ? dataset_->fields_.IndexOf(this) : -1; }

void TField::SetLookupDataSet(TDataSet* dataset) {
  // Moves the free notification from the old lookup dataset to the new one, so Notification can
  // clear the pointer if the new one is destroyed.
  if (lookup_dataset_ != nullptr) RemoveFreeNotification(lookup_dataset_);
  lookup_dataset_ = dataset;
  if (lookup_dataset_ != nullptr) FreeNotification(lookup_dataset_);
}

void TField::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  // Drops the lookup dataset when it announces its removal, so the field never keeps a pointer to
  // it.
  if (operation == opRemove && component == lookup_dataset_) lookup_dataset_ = nullptr;
}

bool TField::CanModify() const {
  // False when the field is read-only, unbound or its dataset is closed, and false for every
  // lookup field. Otherwise the dataset's own CanModify decides.
  if (read_only_ || dataset_ == nullptr || !dataset_->Active()) return false;
  if (field_kind_ == fkLookup) return false;
  return dataset_->CanModify();
}

void TField::CheckDataSet() const {
  // DisplayName is the label if set, otherwise the field name, as in "Field 'Lonely' has no
  // dataset".
  if (dataset_ == nullptr) throw EDatabaseError(FormatMessage(kDataSetMissing, {DisplayName()}));
}

bool TField::GetData(void* buffer) const {
  CheckDataSet();
  // During OnValidate, reads skip the dataset. A null pending buffer means the value being written
  // is null, so the field reads as null. Otherwise DataSize() bytes are copied, unless the caller
  // passed nullptr only to test for a value.
  if (validating_) {
    if (validating_buffer_ == nullptr) return false;
    if (buffer != nullptr) std::memcpy(buffer, validating_buffer_, DataSize());
    return true;
  }
  // The dataset's interface takes a non-const field, hence the const_cast.
  return dataset_->GetFieldData(const_cast<TField*>(this), buffer);
}

void TField::SetData(const void* buffer) {
  CheckDataSet();
  // The read-only check applies only in edit and insert states. In any other state the write
  // reaches SetFieldData.
  if (read_only_ && (dataset_->State() == dsEdit || dataset_->State() == dsInsert)) {
    throw EDatabaseError(FormatMessage(kFieldReadOnly, {DisplayName()}));
  }
  dataset_->SetFieldData(this, buffer);
}

void TField::Validate(const void* buffer) {
  // With no handler the pending buffer is never published, so reads keep going to the dataset.
  if (!OnValidate) return;
  // Reads of this field inside the handler see the value being written.
  validating_buffer_ = buffer;
  validating_ = true;
  // The flag and buffer are reset on both the normal and the throwing path. A handler that refuses
  // a value by throwing must not leave later reads looking at the refused buffer.
  try {
    OnValidate(*this);
  } catch (...) {
    validating_ = false;
    validating_buffer_ = nullptr;
    throw;
  }
  validating_ = false;
  validating_buffer_ = nullptr;
}

void TField::Change() {
  if (OnChange) OnChange(*this);
}

bool TField::IsNull() const { return GetIsNull(); }

void TField::SetAsVariant(const Variant& value) {
  // A null variant clears the field instead of being passed to the type's conversion.
  if (VarIsNull(value)) {
    Clear();
  } else {
    SetVariantValue(value);
  }
}

std::string TField::DisplayText() const {
  std::string text;
  if (OnGetText) {
    // The handler gets an empty string to fill. The flag tells it whether browse text (true) or
    // edit text (false) is wanted.
    OnGetText(const_cast<TField&>(*this), text, true);
  } else {
    text = GetText(true);
  }
  return text;
}

std::string TField::EditText() const {
  std::string text;
  if (OnGetText) {
    OnGetText(const_cast<TField&>(*this), text, false);
  } else {
    text = GetText(false);
  }
  return text;
}

void TField::SetEditText(const std::string& text) {
  if (OnSetText) {
    OnSetText(*this, text);
  } else {
    SetTextValue(text);
  }
}

// Unless a subclass overrides it, display and edit text are both the AsString value.
std::string TField::GetText(bool /*display_text*/) const { return GetAsString(); }

void TField::AccessError(const char* type_name) const {
  throw EDatabaseError(FormatMessage(kFieldAccessError, {DisplayName(), type_name}));
}

// These defaults never return, because AccessError always throws. For example, an integer field
// read as a date gives "Cannot access field 'I' as type DateTime".
std::string TField::GetAsString() const { AccessError("String"); }
void TField::SetAsStringValue(const std::string&) { AccessError("String"); }
int32_t TField::GetAsInteger() const { AccessError("Integer"); }
void TField::SetAsIntegerValue(int32_t) { AccessError("Integer"); }
// By default a large integer is the field's 32-bit integer, widened.
int64_t TField::GetAsLargeInt() const { return GetAsInteger(); }
void TField::SetAsLargeIntValue(int64_t value) {
  // Values outside the 32-bit range raise an access error instead of being truncated. In-range
  // values go through SetAsInteger, so the subclass's integer rules, including any bounds, still
  // apply.
  if (value < INT32_MIN || value > INT32_MAX) AccessError("Largeint");
  SetAsInteger(static_cast<int32_t>(value));
}
double TField::GetAsFloat() const { AccessError("Float"); }
void TField::SetAsFloatValue(double) { AccessError("Float"); }
bool TField::GetAsBoolean() const { AccessError("Boolean"); }
void TField::SetAsBooleanValue(bool) { AccessError("Boolean"); }
TDateTime TField::GetAsDateTime() const { AccessError("DateTime"); }
void TField::SetAsDateTimeValue(TDateTime) { AccessError("DateTime"); }
Variant TField::GetAsVariant() const { AccessError("Variant"); }
void TField::SetVariantValue(const Variant&) { AccessError("Variant"); }
// Unless overridden, wide text is the single-byte string converted from Windows-1252, and wide
// input is converted back before SetAsString.
std::u16string TField::GetAsWideString() const { return Cp1252ToUtf16(GetAsString()); }
void TField::SetAsWideStringValue(const std::u16string& value) {
  SetAsString(Utf16ToCp1252(value));
}

}  // namespace platform
