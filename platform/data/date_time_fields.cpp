/*
 * Converts between TDateTime values and the native form that DataType selects: a 32-bit day number
 * for dates, 32-bit milliseconds for times, a TSQLTimeStamp for timestamps, and a double of
 * milliseconds for everything else. GetValue is the one read path, and GetAsDateTime, GetAsVariant
 * and GetText are built on it. SetAsDateTimeValue is the one write path, and the string setter
 * also ends in it.
 */
#include "platform/data/date_time_fields.h"

#include <cmath>

#include "platform/data/database_error.h"
#include "platform/data/db_messages.h"
#include "platform/data/variant_convert.h"
#include "platform/text/date_time_text.h"

namespace platform {

TDateTimeField::TDateTimeField(TComponent* owner, TFieldType type) : TField(owner, type) {}

// Each size matches the native form that GetValue reads: 4 bytes for the int32 date and time, the
// struct size for timestamps, and 8 for the double.
int TDateTimeField::DataSize() const {
  switch (DataType()) {
    case ftDate:
    case ftTime:
      return 4;
    case ftTimeStamp:
      return static_cast<int>(sizeof(TSQLTimeStamp));
    default:
      return 8;
  }
}

bool TDateTimeField::GetValue(TDateTime& value) const {
  switch (DataType()) {
    case ftDate: {
      int32_t day = 0;
      if (!GetData(&day)) return false;
      value = DayNumberToDateTime(day);
      return true;
    }
    case ftTime: {
      int32_t msecs = 0;
      if (!GetData(&msecs)) return false;
      value = MSecsToDateTime(msecs);
      return true;
    }
    case ftTimeStamp: {
      TSQLTimeStamp stamp;
      // A timestamp equal to a default-constructed TSQLTimeStamp is reported as no value, the same
      // as missing data.
      if (!GetData(&stamp) || stamp == TSQLTimeStamp{}) return false;
      value = SQLTimeStampToDateTime(stamp);
      return true;
    }
    default: {
      double msecs = 0;
      if (!GetData(&msecs)) return false;
      TDayTime moment;
      // A stored double that is not a valid day and time throws here instead of returning false,
      // so it is never confused with null.
      if (!TryTimeStampMSecsToDayTime(msecs, moment))
        throw EConvertError("Invalid date/time value");
      value = DayTimeToDateTime(moment);
      return true;
    }
  }
}

// The result of GetValue is ignored, so a null field reads as 0.
TDateTime TDateTimeField::GetAsDateTime() const {
  TDateTime value = 0;
  GetValue(value);
  return value;
}

void TDateTimeField::SetAsDateTimeValue(TDateTime value) {
  switch (DataType()) {
    case ftDate: {
      const int32_t day = DateTimeToDayNumber(value);
      SetData(&day);
      break;
    }
    case ftTime: {
      const int32_t msecs = DateTimeToMSecs(value);
      SetData(&msecs);
      break;
    }
    case ftTimeStamp: {
      const TSQLTimeStamp stamp = DateTimeToSQLTimeStamp(value);
      SetData(&stamp);
      break;
    }
    default: {
      const double msecs = DayTimeToTimeStampMSecs(DateTimeToDayTime(value));
      SetData(&msecs);
      break;
    }
  }
}

void TDateTimeField::SetAsStringValue(const std::string& text) {
  // Empty text, or text of only spaces and tabs, clears the field to null rather than failing to
  // parse.
  if (text.find_first_not_of(" \t") == std::string::npos) {
    Clear();
    return;
  }
  TDateTime value = 0;
  bool ok = false;
  switch (DataType()) {
    case ftDate:
      ok = TryStrToDate(text, value);
      break;
    case ftTime:
      ok = TryStrToTime(text, value);
      break;
    default:
      ok = TryStrToDateTime(text, value);
      break;
  }
  if (!ok) throw EDatabaseError(FormatMessage(kInvalidDateValue, {text, DisplayName()}));
  SetAsDateTimeValue(value);
}

Variant TDateTimeField::GetAsVariant() const {
  TDateTime value = 0;
  if (!GetValue(value)) return VarNull{};
  return VarDate{value};
}

void TDateTimeField::SetVariantValue(const Variant& value) {
  // Strings go through SetAsString so that they get the string parsing and blank-text handling;
  // other variants are converted directly.
  if (std::holds_alternative<std::string>(value) || std::holds_alternative<std::u16string>(value)) {
    SetAsString(VarToStr(value));
  } else {
    SetAsDateTimeValue(VarToDateTime(value));
  }
}

std::string TDateTimeField::GetText(bool display_text) const {
  TDateTime value = 0;
  if (!GetValue(value)) return {};
  if (display_text && !display_format_.empty()) return FormatDateTime(display_format_, value);
  switch (DataType()) {
    case ftDate:
      return DateToStr(value);
    case ftTime:
      return TimeToStr(value);
    default:
      // A whole value means midnight and shows the date alone; for example, 45000.0 equals its
      // trunc, while 45000.5 also shows the time.
      return value == std::trunc(value) ? DateToStr(value) : DateTimeToStr(value);
  }
}

}  // namespace platform
