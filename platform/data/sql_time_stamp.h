// TSQLTimeStamp: the native form of time-stamp fields, a broken-down date
// and time with milliseconds in Fractions. All zero means no value.
#pragma once

#include <cstdint>

#include "platform/text/date_time.h"

namespace platform {

struct TSQLTimeStamp {
  int16_t year = 0;
  uint16_t month = 0;
  uint16_t day = 0;
  uint16_t hour = 0;
  uint16_t minute = 0;
  uint16_t second = 0;
  uint32_t fractions = 0;  // milliseconds
  bool operator==(const TSQLTimeStamp&) const = default;
};

TSQLTimeStamp DateTimeToSQLTimeStamp(TDateTime value);
// Raises EConvertError for an impossible date or time.
TDateTime SQLTimeStampToDateTime(const TSQLTimeStamp& value);

// The dataset's native date-time forms: a day number on which 0001-01-01 is
// day 1, milliseconds since midnight, and both combined as milliseconds.
int32_t DateTimeToDayNumber(TDateTime value);
int32_t DateTimeToMSecs(TDateTime value);
double DateTimeToTimeStampMSecs(TDateTime value);
TDateTime DayNumberToDateTime(int32_t day_number);
TDateTime TimeStampMSecsToDateTime(double msecs);

}  // namespace platform
