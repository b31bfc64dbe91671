// Date and time fields. Native forms: TDateField a 32-bit day number
// (0001-01-01 is day 1), TTimeField 32-bit milliseconds since midnight,
// TDateTimeField a double of milliseconds since 0001-01-01 00:00 less one
// day (day number × 86 400 000 + milliseconds), TSQLTimeStampField a
// TSQLTimeStamp. DisplayFormat, when set, formats the display text with the
// toolkit's date tokens; otherwise dates, times and date-times use the
// locale's short date and long time formats (a date-time at midnight shows
// the date alone).
#pragma once

#include <string>

#include "platform/data/field.h"
#include "platform/data/sql_time_stamp.h"

namespace platform {

class TDateTimeField : public TField {
 public:
  explicit TDateTimeField(TComponent* owner = nullptr, TFieldType type = ftDateTime);
  int DataSize() const override;
  bool GetValue(TDateTime& value) const;
  const std::string& DisplayFormat() const { return display_format_; }
  void SetDisplayFormat(const std::string& format) { display_format_ = format; }

 protected:
  std::string GetAsString() const override { return GetText(false); }
  void SetAsStringValue(const std::string& value) override;
  double GetAsFloat() const override { return GetAsDateTime(); }
  void SetAsFloatValue(double value) override { SetAsDateTimeValue(value); }
  TDateTime GetAsDateTime() const override;
  void SetAsDateTimeValue(TDateTime value) override;
  Variant GetAsVariant() const override;
  void SetVariantValue(const Variant& value) override;
  std::string GetText(bool display_text) const override;
  int DefaultDisplayWidth() const override { return 19; }

 private:
  std::string display_format_;
};

class TDateField : public TDateTimeField {
 public:
  explicit TDateField(TComponent* owner = nullptr) : TDateTimeField(owner, ftDate) {}

 protected:
  int DefaultDisplayWidth() const override { return 10; }
};

class TTimeField : public TDateTimeField {
 public:
  explicit TTimeField(TComponent* owner = nullptr) : TDateTimeField(owner, ftTime) {}

 protected:
  int DefaultDisplayWidth() const override { return 10; }
};

class TSQLTimeStampField : public TDateTimeField {
 public:
  explicit TSQLTimeStampField(TComponent* owner = nullptr) : TDateTimeField(owner, ftTimeStamp) {}
};

}  // namespace platform
