// The engine's date and time values and their exchange with the platform
// date-time value.
//
// DATE is a day number: days since 0001-01-01 plus one (0001-01-01 is day 1),
// which is the platform value (days since 1899-12-30) truncated toward zero
// plus 693594. TIME is milliseconds since midnight. DATETIME is the pair. The
// smallest 32-bit day number marks an empty date; a DATETIME is empty when its
// day is that marker and its time 0.
#pragma once

#include <cstdint>

#include "platform/text/date_time.h"

namespace qel {

inline constexpr int32_t kEmptyDate = INT32_MIN;
inline constexpr int32_t kDateDelta = 693594;  // day number of 1899-12-30
inline constexpr int32_t kMSecsPerDay = 86'400'000;

// DATETIME in its record form: day number, then milliseconds.
struct TQELDateTimeValue {
  int32_t day = kEmptyDate;
  int32_t msecs = 0;
  bool operator==(const TQELDateTimeValue&) const = default;
  bool IsEmpty() const { return day == kEmptyDate && msecs == 0; }
};

// Raise platform::EConvertError when the value is not a number or its day
// lies outside the 32-bit day numbers.
int32_t DateTimeToDayNumber(platform::TDateTime value);
// Round(|fraction| x 86400000), half to even; a fraction that rounds up to a
// whole day gives 86399999, the last millisecond of the day.
int32_t DateTimeToMSecs(platform::TDateTime value);
// Both parts; a time that rounds up to a whole day carries into the next day.
TQELDateTimeValue DateTimeToValue(platform::TDateTime value);

platform::TDateTime DayNumberToDateTime(int32_t day);
platform::TDateTime MSecsToDateTime(int32_t msecs);
// day - 693594 plus msecs / 86400000; the time counts forward from midnight
// also for days before 1899-12-30, as the platform value does.
platform::TDateTime ValueToDateTime(TQELDateTimeValue value);

}  // namespace qel
