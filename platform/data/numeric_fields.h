// Numeric fields. Native forms: TSmallintField int16, TWordField uint16,
// TIntegerField and TAutoIncField int32, TLargeintField int64, TFloatField,
// TCurrencyField and TBCDField a double (the amount itself for currency and
// BCD). Integer fields check their range (and MinValue/MaxValue when either
// is set) before a value is written.
#pragma once

#include <cstdint>
#include <string>

#include "platform/data/field.h"

namespace platform {

class TNumericField : public TField {
 public:
  using TField::TField;
};

// Smallint, Word, Integer and AutoInc: one class, the width follows the type.
class TIntegerField : public TNumericField {
 public:
  explicit TIntegerField(TComponent* owner = nullptr, TFieldType type = ftInteger);
  int DataSize() const override;
  bool GetValue(int64_t& value) const;
  int64_t MinValue() const { return min_value_; }
  int64_t MaxValue() const { return max_value_; }
  void SetMinValue(int64_t value) { min_value_ = value; }
  void SetMaxValue(int64_t value) { max_value_ = value; }

 protected:
  std::string GetAsString() const override;
  void SetAsStringValue(const std::string& value) override;
  int32_t GetAsInteger() const override;
  void SetAsIntegerValue(int32_t value) override { SetAsLargeIntValue(value); }
  int64_t GetAsLargeInt() const override;
  void SetAsLargeIntValue(int64_t value) override;
  double GetAsFloat() const override;
  void SetAsFloatValue(double value) override;
  Variant GetAsVariant() const override;
  void SetVariantValue(const Variant& value) override;
  int DefaultDisplayWidth() const override { return 11; }

 private:
  void CheckRange(int64_t value) const;
  int64_t min_value_ = 0;
  int64_t max_value_ = 0;
};

class TSmallintField : public TIntegerField {
 public:
  explicit TSmallintField(TComponent* owner = nullptr) : TIntegerField(owner, ftSmallint) {}
};

class TWordField : public TIntegerField {
 public:
  explicit TWordField(TComponent* owner = nullptr) : TIntegerField(owner, ftWord) {}
};

class TAutoIncField : public TIntegerField {
 public:
  explicit TAutoIncField(TComponent* owner = nullptr) : TIntegerField(owner, ftAutoInc) {}
};

class TLargeintField : public TNumericField {
 public:
  explicit TLargeintField(TComponent* owner = nullptr) : TNumericField(owner, ftLargeint) {}
  int DataSize() const override { return 8; }
  bool GetValue(int64_t& value) const;

 protected:
  std::string GetAsString() const override;
  void SetAsStringValue(const std::string& value) override;
  int32_t GetAsInteger() const override;
  void SetAsIntegerValue(int32_t value) override { SetAsLargeIntValue(value); }
  int64_t GetAsLargeInt() const override;
  void SetAsLargeIntValue(int64_t value) override { SetData(&value); }
  double GetAsFloat() const override { return static_cast<double>(GetAsLargeInt()); }
  void SetAsFloatValue(double value) override;
  Variant GetAsVariant() const override;
  void SetVariantValue(const Variant& value) override;
  int DefaultDisplayWidth() const override { return 15; }
};

// Float, Currency and BCD. With Currency on, the display text is a money
// amount (currency symbol, thousands separators, the locale's currency
// decimals) and the edit text the plain amount with those decimals.
class TFloatField : public TNumericField {
 public:
  explicit TFloatField(TComponent* owner = nullptr, TFieldType type = ftFloat);
  int DataSize() const override { return 8; }
  bool GetValue(double& value) const;
  bool Currency() const { return currency_; }
  void SetCurrency(bool on) { currency_ = on; }
  // Significant digits of the text in general form (display and edit).
  int Precision() const { return precision_; }
  void SetPrecision(int precision) { precision_ = precision < 2 ? 2 : precision; }
  // Picture formats (float_format.h) of the display text and of the edit
  // text; empty: the general form (or the currency form) by Precision.
  const std::string& DisplayFormat() const { return display_format_; }
  void SetDisplayFormat(const std::string& format) { display_format_ = format; }
  const std::string& EditFormat() const { return edit_format_; }
  void SetEditFormat(const std::string& format) { edit_format_ = format; }
  double MinValue() const { return min_value_; }
  double MaxValue() const { return max_value_; }
  void SetMinValue(double value) { min_value_ = value; }
  void SetMaxValue(double value) { max_value_ = value; }

 protected:
  std::string GetAsString() const override;
  void SetAsStringValue(const std::string& value) override;
  int32_t GetAsInteger() const override;
  void SetAsIntegerValue(int32_t value) override { SetAsFloatValue(value); }
  int64_t GetAsLargeInt() const override;
  void SetAsLargeIntValue(int64_t value) override { SetAsFloatValue(static_cast<double>(value)); }
  double GetAsFloat() const override;
  void SetAsFloatValue(double value) override;
  Variant GetAsVariant() const override;
  void SetVariantValue(const Variant& value) override;
  std::string GetText(bool display_text) const override;
  int DefaultDisplayWidth() const override { return precision_ + 1; }

 private:
  bool currency_ = false;
  int precision_ = 15;
  std::string display_format_;
  std::string edit_format_;
  double min_value_ = 0;
  double max_value_ = 0;
};

class TCurrencyField : public TFloatField {
 public:
  explicit TCurrencyField(TComponent* owner = nullptr) : TFloatField(owner, ftCurrency) {
    SetCurrency(true);
  }

 protected:
  Variant GetAsVariant() const override;
};

// Kept as a double amount here; Size is the number of decimals.
class TBCDField : public TFloatField {
 public:
  explicit TBCDField(TComponent* owner = nullptr) : TFloatField(owner, ftBCD) { SetSize(4); }

 protected:
  Variant GetAsVariant() const override;
};

// The amount with `decimals` digits after the locale's decimal separator.
std::string FormatFixed(double value, int decimals);
// A money amount: thousands separators, the locale's currency symbol and
// position, a leading minus for negative amounts.
std::string FormatCurrencyAmount(double value, int decimals);

}  // namespace platform
