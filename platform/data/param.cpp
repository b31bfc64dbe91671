/*
 * Stores one query parameter as a declared field type plus a Variant value, and maps variant kinds
 * onto field types. Typed setters go through SetTyped, which replaces type and value together and
 * marks the parameter bound. SetValue keeps an existing type and infers one only when the type is
 * still ftUnknown. SetDataType does the reverse: it keeps the parameter but converts the stored
 * value into the new type's variant form. Getters read the Variant through the VarTo* conversions,
 * whatever type is declared.
 */
#include "platform/data/param.h"

#include <cmath>

#include "platform/data/field.h"
#include "platform/data/variant_convert.h"
#include "platform/text/code_page.h"

namespace platform {

// Unsigned and small kinds widen to the next signed type that holds them: varByte becomes
// ftSmallint, and varLongWord becomes ftLargeint because a 32-bit unsigned value can exceed int32.
// Null and every kind not listed give ftUnknown.
TFieldType FieldTypeOfVariant(const Variant& value) {
  switch (VarType(value)) {
    case varSmallint:
    case varShortInt:
    case varByte:
      return ftSmallint;
    case varWord:
      return ftWord;
    case varInteger:
      return ftInteger;
    case varLongWord:
    case varInt64:
    case varUInt64:
      return ftLargeint;
    case varSingle:
    case varDouble:
      return ftFloat;
    case varCurrency:
      return ftCurrency;
    case varDate:
      return ftDateTime;
    case varBoolean:
      return ftBoolean;
    case varOleStr:
      return ftWideString;
    case varString:
      return ftString;
    default:
      return ftUnknown;
  }
}

// The shared path for the typed setters: the type always comes from the setter, never from the
// variant, so SetAsMemo("x") yields ftMemo although the value is a plain string.
void TParam::SetTyped(TFieldType type, Variant value) {
  data_type_ = type;
  value_ = std::move(value);
  bound_ = true;
}

void TParam::SetValue(const Variant& value) {
  // The type is inferred only once. A parameter already typed ftInteger keeps that type even when
  // later given a string.
  if (data_type_ == ftUnknown) data_type_ = FieldTypeOfVariant(value);
  value_ = value;
  bound_ = true;
}

void TParam::SetDataType(TFieldType type) {
  if (type == data_type_) return;
  data_type_ = type;
  // The new type is recorded even for a null value, but nothing is converted then. Types not
  // listed, such as ftBlob, keep the value as it is.
  if (IsNull()) return;
  // Keep the value in the form of the new type.
  switch (type) {
    case ftString:
    case ftFixedChar:
    case ftMemo:
    case ftFmtMemo:
    case ftGuid:
      value_ = VarToStr(value_);
      break;
    case ftWideString:
    case ftFixedWideChar:
    case ftWideMemo:
      value_ = Cp1252ToUtf16(VarToStr(value_));
      break;
    case ftSmallint:
      // Each integer case reads the value as int64 and narrows it with a static_cast to the width
      // the field type stores.
      value_ = static_cast<int16_t>(VarToInt64(value_));
      break;
    case ftWord:
      value_ = static_cast<uint16_t>(VarToInt64(value_));
      break;
    case ftInteger:
    case ftAutoInc:
      value_ = static_cast<int32_t>(VarToInt64(value_));
      break;
    case ftLargeint:
      value_ = VarToInt64(value_);
      break;
    case ftFloat:
      value_ = VarToDouble(value_);
      break;
    case ftCurrency:
    case ftBCD:
      value_ = VarCurrency{VarToDouble(value_)};
      break;
    case ftBoolean:
      value_ = VarToBool(value_);
      break;
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftTimeStamp:
      value_ = VarDate{VarToDateTime(value_)};
      break;
    default:
      break;
  }
}

std::string TParam::AsString() const { return VarToStr(value_); }
void TParam::SetAsString(const std::string& value) { SetTyped(ftString, value); }
int32_t TParam::AsInteger() const { return static_cast<int32_t>(VarToInt64(value_)); }
void TParam::SetAsInteger(int32_t value) { SetTyped(ftInteger, value); }
void TParam::SetAsSmallInt(int16_t value) { SetTyped(ftSmallint, value); }
void TParam::SetAsWord(uint16_t value) { SetTyped(ftWord, value); }
int64_t TParam::AsLargeInt() const { return VarToInt64(value_); }
void TParam::SetAsLargeInt(int64_t value) { SetTyped(ftLargeint, value); }
double TParam::AsFloat() const { return VarToDouble(value_); }
void TParam::SetAsFloat(double value) { SetTyped(ftFloat, value); }
void TParam::SetAsCurrency(double value) { SetTyped(ftCurrency, VarCurrency{value}); }
bool TParam::AsBoolean() const { return VarToBool(value_); }
void TParam::SetAsBoolean(bool value) { SetTyped(ftBoolean, value); }
TDateTime TParam::AsDateTime() const { return VarToDateTime(value_); }
void TParam::SetAsDateTime(TDateTime value) { SetTyped(ftDateTime, VarDate{value}); }
// Keeps only the whole-day part: 40000.5 becomes 40000.
void TParam::SetAsDate(TDateTime value) { SetTyped(ftDate, VarDate{std::trunc(value)}); }
void TParam::SetAsTime(TDateTime value) {
  // Keeps only the fraction of a day, made non-negative: 40000.75 gives 0.75, and -1.25 gives
  // |-1.25 - (-1)| = 0.25.
  SetTyped(ftTime, VarDate{std::fabs(value - std::trunc(value))});
}
void TParam::SetAsMemo(const std::string& value) { SetTyped(ftMemo, value); }
void TParam::SetAsBlob(const std::string& bytes) { SetTyped(ftBlob, bytes); }

std::u16string TParam::AsWideString() const {
  // Returns a stored UTF-16 string unchanged. Any other value is first rendered as text, then
  // widened from code page 1252.
  if (const auto* wide = std::get_if<std::u16string>(&value_)) return *wide;
  return Cp1252ToUtf16(VarToStr(value_));
}

void TParam::SetAsWideString(const std::u16string& value) { SetTyped(ftWideString, value); }

void TParam::AssignField(const TField& field) {
  name_ = field.FieldName();
  AssignFieldValue(field, field.AsVariant());
}

void TParam::AssignFieldValue(const TField& field, const Variant& value) {
  // An auto-increment field's value is passed as a plain integer parameter. Unlike AssignField,
  // the value is taken from the argument rather than read from the field.
  data_type_ = field.DataType() == ftAutoInc ? ftInteger : field.DataType();
  value_ = value;
  bound_ = true;
}

}  // namespace platform
