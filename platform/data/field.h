// TField: one column of a dataset as the application and controls see it.
//
// A field does not hold a value. It reads and writes the dataset's current
// record buffer through TDataSet::GetFieldData and TDataSet::SetFieldData in
// the field type's native form (see DataSize() of each subclass), and turns
// that form into strings, integers, floats, dates and variants. The subclass
// per field type (string_fields.h, numeric_fields.h, ...) decides the native
// form and the conversions; this class holds what all fields share: names,
// display properties, the field kind (data, calculated, lookup) and the
// text, validation and change events.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/data/component.h"
#include "platform/data/dataset_types.h"
#include "platform/data/field_type.h"
#include "platform/data/variant.h"
#include "platform/text/date_time.h"

namespace platform {

enum TFieldKind : uint8_t { fkData, fkCalculated, fkLookup, fkInternalCalc, fkAggregate };

class TField;
using TFieldNotifyEvent = std::function<void(TField& sender)>;
using TFieldGetTextEvent =
    std::function<void(TField& sender, std::string& text, bool display_text)>;
using TFieldSetTextEvent = std::function<void(TField& sender, const std::string& text)>;

class TField : public TComponent {
 public:
  TField(TComponent* owner, TFieldType data_type);
  ~TField() override;

  // --- identity and binding ---
  TFieldType DataType() const { return data_type_; }
  const std::string& FieldName() const { return field_name_; }
  void SetFieldName(const std::string& name);
  TDataSet* DataSet() const { return dataset_; }
  // Adds the field to the dataset's field list (removing it from the previous
  // one). Only while the dataset is closed.
  void SetDataSet(TDataSet* dataset);
  // 1-based number of the field definition the field is bound to; 0 for
  // calculated and lookup fields and while unbound.
  int FieldNo() const { return field_no_; }
  int Index() const;
  TFieldKind FieldKind() const { return field_kind_; }
  void SetFieldKind(TFieldKind kind);
  bool Calculated() const { return field_kind_ == fkCalculated; }
  bool Lookup() const { return field_kind_ == fkLookup; }

  // Size in the type's own unit (characters, bytes); 0 for fixed-size types.
  int Size() const { return size_; }
  virtual void SetSize(int size);
  // Bytes of the native form exchanged with the dataset.
  virtual int DataSize() const = 0;

  // --- display ---
  // DisplayLabel falls back to the field name.
  std::string DisplayLabel() const { return display_label_.empty() ? field_name_ : display_label_; }
  void SetDisplayLabel(const std::string& label) { display_label_ = label; }
  std::string DisplayName() const { return DisplayLabel(); }
  int DisplayWidth() const { return display_width_ > 0 ? display_width_ : DefaultDisplayWidth(); }
  void SetDisplayWidth(int width) { display_width_ = width; }
  bool Visible() const { return visible_; }
  void SetVisible(bool visible) { visible_ = visible; }
  bool Required() const { return required_; }
  void SetRequired(bool required) { required_ = required; }
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool read_only) { read_only_ = read_only; }
  // Whether the value may be written now: not read-only, a data or
  // calculated field of an open dataset that can be modified (or is in a
  // temporary state that writes calculated values).
  bool CanModify() const;

  // --- lookup definition ---
  TDataSet* LookupDataSet() const { return lookup_dataset_; }
  void SetLookupDataSet(TDataSet* dataset);
  const std::string& KeyFields() const { return key_fields_; }
  void SetKeyFields(const std::string& names) { key_fields_ = names; }
  const std::string& LookupKeyFields() const { return lookup_key_fields_; }
  void SetLookupKeyFields(const std::string& names) { lookup_key_fields_ = names; }
  const std::string& LookupResultField() const { return lookup_result_field_; }
  void SetLookupResultField(const std::string& name) { lookup_result_field_ = name; }

  // --- value access ---
  bool IsNull() const;
  void Clear() { SetData(nullptr); }

  std::string AsString() const { return GetAsString(); }
  void SetAsString(const std::string& value) { SetAsStringValue(value); }
  int32_t AsInteger() const { return GetAsInteger(); }
  void SetAsInteger(int32_t value) { SetAsIntegerValue(value); }
  int64_t AsLargeInt() const { return GetAsLargeInt(); }
  void SetAsLargeInt(int64_t value) { SetAsLargeIntValue(value); }
  double AsFloat() const { return GetAsFloat(); }
  void SetAsFloat(double value) { SetAsFloatValue(value); }
  double AsCurrency() const { return GetAsCurrency(); }
  void SetAsCurrency(double value) { SetAsCurrencyValue(value); }
  bool AsBoolean() const { return GetAsBoolean(); }
  void SetAsBoolean(bool value) { SetAsBooleanValue(value); }
  TDateTime AsDateTime() const { return GetAsDateTime(); }
  void SetAsDateTime(TDateTime value) { SetAsDateTimeValue(value); }
  Variant AsVariant() const { return GetAsVariant(); }
  void SetAsVariant(const Variant& value);
  std::u16string AsWideString() const { return GetAsWideString(); }
  void SetAsWideString(const std::u16string& value) { SetAsWideStringValue(value); }

  // Text is the edit text; DisplayText what a control shows while browsing.
  // Both go through OnGetText when it is assigned.
  std::string Text() const { return EditText(); }
  void SetText(const std::string& text) { SetEditText(text); }
  std::string DisplayText() const;
  std::string EditText() const;
  // Goes through OnSetText when it is assigned.
  void SetEditText(const std::string& text);

  // --- native form ---
  // Copies the native value into buffer (which may be nullptr to only ask
  // whether there is one); false when the value is null.
  bool GetData(void* buffer) const;
  // Writes the native value; nullptr makes the field null.
  void SetData(const void* buffer);
  // Runs OnValidate with `buffer` as the value the field reports meanwhile.
  void Validate(const void* buffer);
  // Fires OnChange (the dataset calls it after a value was written).
  void Change();

  // --- events ---
  TFieldGetTextEvent OnGetText;
  TFieldSetTextEvent OnSetText;
  TFieldNotifyEvent OnValidate;
  TFieldNotifyEvent OnChange;

  // Offset of the value in the calculated-field area of a record buffer
  // (calculated and lookup fields; see TDataSet::CalcFieldsSize).
  int Offset() const { return offset_; }
  // Bytes the value takes in the calculated-field area: a 1-byte not-null
  // flag and the native value.
  int CalcAreaSize() const { return 1 + DataSize(); }

  // The native type name used in messages ("String", "Integer", ...).
  static std::string FieldTypeName(TFieldType type);

 protected:
  // The conversions each field type overrides. The defaults raise the
  // "cannot access field as type" error.
  virtual std::string GetAsString() const;
  virtual void SetAsStringValue(const std::string& value);
  virtual int32_t GetAsInteger() const;
  virtual void SetAsIntegerValue(int32_t value);
  virtual int64_t GetAsLargeInt() const;
  virtual void SetAsLargeIntValue(int64_t value);
  virtual double GetAsFloat() const;
  virtual void SetAsFloatValue(double value);
  virtual double GetAsCurrency() const { return GetAsFloat(); }
  virtual void SetAsCurrencyValue(double value) { SetAsFloatValue(value); }
  virtual bool GetAsBoolean() const;
  virtual void SetAsBooleanValue(bool value);
  virtual TDateTime GetAsDateTime() const;
  virtual void SetAsDateTimeValue(TDateTime value);
  virtual Variant GetAsVariant() const;
  virtual void SetVariantValue(const Variant& value);
  virtual std::u16string GetAsWideString() const;
  virtual void SetAsWideStringValue(const std::u16string& value);
  virtual bool GetIsNull() const { return !GetData(nullptr); }

  // The text for display or editing when no OnGetText handler is assigned.
  virtual std::string GetText(bool display_text) const;
  // Takes edit text when no OnSetText handler is assigned.
  virtual void SetTextValue(const std::string& text) { SetAsString(text); }
  virtual int DefaultDisplayWidth() const { return size_ > 0 ? size_ : 10; }

  [[noreturn]] void AccessError(const char* type_name) const;
  void CheckDataSet() const;

  void Notification(TComponent* component, TOperation operation) override;

 private:
  friend class TDataSet;
  friend class TFields;

  TFieldType data_type_;
  std::string field_name_;
  TDataSet* dataset_ = nullptr;
  int field_no_ = 0;
  TFieldKind field_kind_ = fkData;
  int size_ = 0;
  int offset_ = 0;
  std::string display_label_;
  int display_width_ = 0;
  bool visible_ = true;
  bool required_ = false;
  bool read_only_ = false;
  TDataSet* lookup_dataset_ = nullptr;
  std::string key_fields_;
  std::string lookup_key_fields_;
  std::string lookup_result_field_;
  // While OnValidate runs, reads see the value being written.
  const void* validating_buffer_ = nullptr;
  bool validating_ = false;
};

}  // namespace platform
