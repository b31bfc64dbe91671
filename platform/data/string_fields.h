// Text fields. TStringField holds single-byte (Windows-1252) text of up to
// Size characters; its native form is Size + 1 bytes, zero-terminated.
// TWideStringField holds UTF-16 text; native form (Size + 1) UTF-16 units,
// zero-terminated. TGuidField is a string field of the 38-character braced
// GUID text.
#pragma once

#include <string>

#include "platform/data/field.h"

namespace platform {

class TStringField : public TField {
 public:
  explicit TStringField(TComponent* owner = nullptr, TFieldType type = ftString);
  int DataSize() const override { return Size() + 1; }
  // Fixed-length character column (ftFixedChar).
  bool FixedChar() const { return DataType() == ftFixedChar; }
  // The value, or false when null.
  bool GetValue(std::string& value) const;

 protected:
  std::string GetAsString() const override;
  void SetAsStringValue(const std::string& value) override;
  int32_t GetAsInteger() const override;
  void SetAsIntegerValue(int32_t value) override { SetAsString(std::to_string(value)); }
  int64_t GetAsLargeInt() const override;
  void SetAsLargeIntValue(int64_t value) override { SetAsString(std::to_string(value)); }
  double GetAsFloat() const override;
  void SetAsFloatValue(double value) override;
  bool GetAsBoolean() const override;
  void SetAsBooleanValue(bool value) override { SetAsString(value ? "T" : "F"); }
  TDateTime GetAsDateTime() const override;
  void SetAsDateTimeValue(TDateTime value) override;
  Variant GetAsVariant() const override;
  void SetVariantValue(const Variant& value) override;
};

class TGuidField : public TStringField {
 public:
  static constexpr int kGuidSize = 38;
  explicit TGuidField(TComponent* owner = nullptr);
  void SetSize(int size) override;
};

class TWideStringField : public TField {
 public:
  explicit TWideStringField(TComponent* owner = nullptr, TFieldType type = ftWideString);
  int DataSize() const override { return (Size() + 1) * 2; }
  bool GetValue(std::u16string& value) const;

 protected:
  std::string GetAsString() const override;
  void SetAsStringValue(const std::string& value) override;
  std::u16string GetAsWideString() const override;
  void SetAsWideStringValue(const std::u16string& value) override;
  int32_t GetAsInteger() const override;
  void SetAsIntegerValue(int32_t value) override { SetAsString(std::to_string(value)); }
  double GetAsFloat() const override;
  Variant GetAsVariant() const override;
  void SetVariantValue(const Variant& value) override;
};

}  // namespace platform
