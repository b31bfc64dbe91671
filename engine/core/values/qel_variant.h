// TQELVariant: one engine value in its record representation, with a NULL
// flag: what the SQL engine evaluates with, what parameters and default
// values hold, and what cursors hand out for a field.
//
// The data type is sticky: once a variant has a type, storing a value of
// another type converts the value into the variant's type; only Clear,
// ConvertTo, ChangeType and the copy operations change it. A variant may
// borrow its data from a record buffer or another variant (which must outlive
// it) instead of owning a copy; every setter gives it its own buffer again.
// Storing an empty string leaves the variant NULL.
//
// Persisted form (default values, check constraints, parameters):
//
//   offset 0   u8   data type (TQELBaseFieldType)
//   offset 1   u8   null flag: 255 NULL, 0 value
//   offset 2   i32  data size            (only when not NULL)
//   offset 6   data size bytes of data   (only when not NULL)
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/codec/engine_buffer.h"
#include "engine/core/values/date_time_values.h"
#include "engine/core/values/field_types.h"
#include "engine/core/values/value_stream.h"
#include "platform/data/variant.h"

namespace qel {

class TQELVariant {
 public:
  static constexpr uint8_t kNullFlag = 255;

  explicit TQELVariant(TQELBaseFieldType type = bftUnknown) : type_(type) {}
  TQELVariant(const TQELVariant&) = delete;
  TQELVariant& operator=(const TQELVariant&) = delete;

  TQELBaseFieldType DataType() const { return type_; }
  int32_t DataSize() const { return size_; }
  const uint8_t* Data() const { return data_; }
  bool IsBorrowed() const { return data_ != nullptr && data_ != owned_.data(); }

  void Clear(TQELBaseFieldType type = bftUnknown);
  void SetNull() { null_flag_ = kNullFlag; }
  bool IsNull() const { return null_flag_ != 0 || data_ == nullptr; }
  // Raises 30016 "Value is Null".
  void CheckNotNull() const;

  // Takes type, size and NULL state of the source; the data is copied or
  // borrowed.
  void Assign(const TQELVariant& source, bool copy_data);
  void SetData(const void* buffer, int32_t size, bool copy_data, TQELBaseFieldType type);
  // False when NULL or an empty string; raises 20056 when `capacity` (>= 0)
  // is below the data size.
  bool GetData(void* buffer, int32_t capacity = -1) const;

  // Stores a value given in the representation of `type`. For string types
  // `size` is the byte count of the text without terminator (-1: up to the
  // terminator); other types take ValueSize bytes.
  void SetTyped(const void* value, int32_t size, TQELBaseFieldType type);

  void SetShortint(int8_t v) { SetTyped(&v, 1, bftShortint); }
  void SetSmallint(int16_t v);
  void SetInteger(int32_t v);
  void SetLargeint(int64_t v);
  void SetByte(uint8_t v) { SetTyped(&v, 1, bftByte); }
  void SetWord(uint16_t v);
  void SetCardinal(uint32_t v);
  void SetString(std::string_view text);  // single-byte (Windows-1252) text
  void SetWideString(std::u16string_view text);
  void SetSingle(float v);
  void SetFloat(double v);
  void SetExtended(long double v);
  void SetDate(int32_t day_number);
  void SetDateAsDateTime(platform::TDateTime v);
  void SetTime(int32_t msecs);
  void SetTimeAsDateTime(platform::TDateTime v);
  void SetDateTime(TQELDateTimeValue v);
  void SetDateTimeAsDateTime(platform::TDateTime v);
  void SetLogical(bool v);
  void SetCurrency(double amount);

  // Typed reads convert from the held type; all but the string reads raise
  // 30016 on NULL, the string reads give "".
  int8_t AsShortint() const;
  int16_t AsSmallint() const;
  int32_t AsInteger() const;
  int64_t AsLargeint() const;
  uint8_t AsByte() const;
  uint16_t AsWord() const;
  uint32_t AsCardinal() const;
  std::string AsString() const;
  std::u16string AsWideString() const;
  float AsSingle() const;
  double AsFloat() const;
  long double AsExtended() const;
  int32_t AsDate() const;
  platform::TDateTime AsDateAsDateTime() const;
  int32_t AsTime() const;
  platform::TDateTime AsTimeAsDateTime() const;
  TQELDateTimeValue AsDateTime() const;
  platform::TDateTime AsDateTimeAsDateTime() const;
  bool AsLogical() const;
  double AsCurrency() const;

  // Converts the value in place; NULL only changes the type. Raises on
  // failure and then leaves the variant unchanged.
  void ConvertTo(TQELBaseFieldType type);
  // Like ConvertTo, but a failed conversion leaves NULL of the new type.
  void ChangeType(TQELBaseFieldType type);

  void AssignFromPlatformVariant(const platform::Variant& value);
  platform::Variant ToPlatformVariant() const;

  void SaveToStream(TQELValueStream& stream) const;
  void LoadFromStream(TQELValueStream& stream);

  bool IsNumeric() const { return IsNumericBaseType(type_); }
  bool IsString() const { return IsStringBaseType(type_); }
  bool IsWide() const { return IsWideBaseType(type_); }
  // Characters without the terminator; -1 when NULL or not a string type.
  int32_t CharLength() const;

  void Negate();
  void Add(const TQELVariant& right);
  void Multiply(const TQELVariant& right);
  void Divide(const TQELVariant& right);

  // CompareValues of this (left) and other; without `raw` NULL sorts first
  // and equals NULL (results 0, 1, 2 only). `limit_to_other` compares only
  // CharLength(other) characters.
  int32_t Compare(const TQELVariant& other, bool raw, bool limit_to_other,
                  bool case_insensitive) const;

 private:
  enum class Op { kAdd, kMultiply, kDivide };

  void ReleaseData();
  void TakeOwned(EngineBuffer buffer, int32_t size);
  // The value as `type`: the held bytes when the type matches, else a
  // converted copy in `holder`. Raises 30016 on NULL.
  const uint8_t* Typed(TQELBaseFieldType type, EngineBuffer& holder, int32_t& size) const;
  template <typename T>
  T TypedScalar(TQELBaseFieldType type) const;
  void Arithmetic(const TQELVariant& right, Op op);

  TQELBaseFieldType type_ = bftUnknown;
  int32_t size_ = 0;
  const uint8_t* data_ = nullptr;  // owned_.data() or borrowed
  EngineBuffer owned_;
  uint8_t null_flag_ = kNullFlag;
};

}  // namespace qel
