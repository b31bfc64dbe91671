// TParam: one named parameter of a query or a stored procedure: its
// declared data type, its direction and its value as a Variant. Setting a
// value through one of the typed setters also sets the data type and marks
// the parameter bound (given by the application rather than taken from a
// master dataset).
#pragma once

#include <cstdint>
#include <string>

#include "platform/data/field_type.h"
#include "platform/data/variant.h"
#include "platform/text/date_time.h"

namespace platform {

class TField;

enum TParamType : uint8_t { ptUnknown, ptInput, ptOutput, ptInputOutput, ptResult };

class TParam {
 public:
  TParam() = default;
  TParam(std::string name, TFieldType data_type = ftUnknown, TParamType param_type = ptUnknown)
      : name_(std::move(name)), data_type_(data_type), param_type_(param_type) {}

  const std::string& Name() const { return name_; }
  void SetName(const std::string& name) { name_ = name; }
  TFieldType DataType() const { return data_type_; }
  // Changing the type of a parameter with a value converts the value.
  void SetDataType(TFieldType type);
  TParamType ParamType() const { return param_type_; }
  void SetParamType(TParamType type) { param_type_ = type; }
  bool Bound() const { return bound_; }
  void SetBound(bool bound) { bound_ = bound; }

  bool IsNull() const { return VarIsNull(value_); }
  // Null again; the data type stays.
  void Clear() { value_ = VarNull{}; }

  const Variant& Value() const { return value_; }
  // Takes the value; an unknown data type is inferred from the variant.
  void SetValue(const Variant& value);

  std::string AsString() const;
  void SetAsString(const std::string& value);
  int32_t AsInteger() const;
  void SetAsInteger(int32_t value);
  void SetAsSmallInt(int16_t value);
  void SetAsWord(uint16_t value);
  int64_t AsLargeInt() const;
  void SetAsLargeInt(int64_t value);
  double AsFloat() const;
  void SetAsFloat(double value);
  double AsCurrency() const { return AsFloat(); }
  void SetAsCurrency(double value);
  bool AsBoolean() const;
  void SetAsBoolean(bool value);
  TDateTime AsDateTime() const;
  void SetAsDateTime(TDateTime value);
  void SetAsDate(TDateTime value);
  void SetAsTime(TDateTime value);
  std::string AsMemo() const { return AsString(); }
  void SetAsMemo(const std::string& value);
  std::string AsBlob() const { return AsString(); }
  void SetAsBlob(const std::string& bytes);
  std::u16string AsWideString() const;
  void SetAsWideString(const std::u16string& value);

  // Name, type and value from a field.
  void AssignField(const TField& field);
  // Type and value from a field, keeping the name.
  void AssignFieldValue(const TField& field, const Variant& value);
  // Copies everything from another parameter.
  void Assign(const TParam& source) { *this = source; }

 private:
  void SetTyped(TFieldType type, Variant value);

  std::string name_;
  TFieldType data_type_ = ftUnknown;
  TParamType param_type_ = ptUnknown;
  Variant value_ = VarNull{};
  bool bound_ = false;
};

// The field type a variant's value naturally has (ftUnknown for null).
TFieldType FieldTypeOfVariant(const Variant& value);

}  // namespace platform
