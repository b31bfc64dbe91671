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

// The moment rounded to the millisecond as DateTimeToDayTime rounds it.
TSQLTimeStamp DateTimeToSQLTimeStamp(TDateTime value);
// Raises EConvertError for an impossible date or time.
TDateTime SQLTimeStampToDateTime(const TSQLTimeStamp& value);

}  // namespace platform
