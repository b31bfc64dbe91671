// Date and time values; see date_time_values.h.
#include "engine/core/values/date_time_values.h"

#include <cfenv>
#include <cmath>

namespace qel {
namespace {

// Uses the fraction's magnitude, so -1.25 and 1.25 both give kMSecsPerDay / 4; a fraction just
// under a whole day rounds to kMSecsPerDay, which each caller folds back.
int64_t RoundedMSecs(platform::TDateTime value) {
  if (!std::isfinite(value)) throw platform::EConvertError("Invalid date/time value");
  double fraction = std::fabs(value - std::trunc(value));
  // nearbyint rounds half to even in the default rounding mode.
  return static_cast<int64_t>(std::nearbyint(fraction * kMSecsPerDay));
}

}  // namespace

int32_t DateTimeToDayNumber(platform::TDateTime value) {
  if (!std::isfinite(value)) throw platform::EConvertError("Invalid date/time value");
  double day = std::trunc(value) + kDateDelta;
  // Refusing the smallest int32 keeps a real date off the kEmptyDate marker, and both bounds keep
  // the cast in range.
  if (day <= static_cast<double>(INT32_MIN) || day > static_cast<double>(INT32_MAX)) {
    throw platform::EConvertError("Invalid date/time value");
  }
  return static_cast<int32_t>(day);
}

int32_t DateTimeToMSecs(platform::TDateTime value) {
  int64_t ms = RoundedMSecs(value);
  // There is no day to carry into here, so a time that rounds to a full day is held at the last
  // millisecond.
  return static_cast<int32_t>(ms >= kMSecsPerDay ? kMSecsPerDay - 1 : ms);
}

TQELDateTimeValue DateTimeToValue(platform::TDateTime value) {
  int32_t day = DateTimeToDayNumber(value);
  int64_t ms = RoundedMSecs(value);
  // The time carries into the next day: 100 plus just under a day becomes day 101 + kDateDelta
  // with time 0; a day of INT32_MAX cannot be passed.
  if (ms >= kMSecsPerDay) {
    if (day == INT32_MAX) throw platform::EConvertError("Invalid date/time value");
    ++day;
    ms = 0;
  }
  return {day, static_cast<int32_t>(ms)};
}

platform::TDateTime DayNumberToDateTime(int32_t day) {
  return static_cast<double>(static_cast<int64_t>(day) - kDateDelta);
}

platform::TDateTime MSecsToDateTime(int32_t msecs) {
  return static_cast<double>(msecs) / kMSecsPerDay;
}

platform::TDateTime ValueToDateTime(TQELDateTimeValue value) {
  double date = DayNumberToDateTime(value.day);
  double time = MSecsToDateTime(value.msecs);
  // Before day 0 the time is subtracted: day -1 plus a quarter day gives -1.25.
  return date < 0 ? date - time : date + time;
}

}  // namespace qel
