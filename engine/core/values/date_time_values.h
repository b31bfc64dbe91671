// The engine's date and time values in their record form.
//
// DATE is a day number, TIME milliseconds since midnight, DATETIME the pair;
// platform/text/date_time.h converts them to and from the platform date-time
// value and says how they round. The smallest 32-bit day number marks an
// empty date; a DATETIME is empty when its day is that marker and its time 0.
#pragma once

#include <cstdint>

#include "platform/text/date_time.h"

namespace qel {

inline constexpr int32_t kEmptyDate = INT32_MIN;
using platform::kDateDelta;
using platform::kMSecsPerDay;

// DATETIME in its record form: day number, then milliseconds.
struct TQELDateTimeValue {
  int32_t day = kEmptyDate;
  int32_t msecs = 0;
  bool operator==(const TQELDateTimeValue&) const = default;
  bool IsEmpty() const { return day == kEmptyDate && msecs == 0; }
};

// The platform value's moment (platform::DateTimeToDayTime) as a DATETIME.
inline TQELDateTimeValue DateTimeToValue(platform::TDateTime value) {
  const platform::TDayTime moment = platform::DateTimeToDayTime(value);
  return {moment.day, moment.msecs};
}

inline platform::TDateTime ValueToDateTime(TQELDateTimeValue value) {
  return platform::DayTimeToDateTime({value.day, value.msecs});
}

}  // namespace qel
