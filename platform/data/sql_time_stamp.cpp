#include "platform/data/sql_time_stamp.h"

#include <cmath>

namespace platform {
namespace {

// Days from 0001-01-01 (day 1) to 1899-12-30 (TDateTime 0).
constexpr int32_t kDateDelta = 693594;

struct DayAndTime {
  int32_t day;
  int32_t msecs;
};

// Date part truncated toward zero, time part the absolute fraction.
DayAndTime Split(TDateTime value) {
  const double whole = std::trunc(value);
  int32_t day = static_cast<int32_t>(whole) + kDateDelta;
  int32_t msecs = static_cast<int32_t>(std::nearbyint(std::fabs(value - whole) * kMSecsPerDay));
  if (msecs >= kMSecsPerDay) {
    msecs -= kMSecsPerDay;
    day += value < 0 ? -1 : 1;
  }
  return {day, msecs};
}

TDateTime Combine(int32_t day_number, int32_t msecs) {
  const double date = static_cast<double>(day_number) - kDateDelta;
  const double time = static_cast<double>(msecs) / kMSecsPerDay;
  return date >= 0 ? date + time : date - time;
}

}  // namespace

int32_t DateTimeToDayNumber(TDateTime value) { return Split(value).day; }

int32_t DateTimeToMSecs(TDateTime value) { return Split(value).msecs; }

double DateTimeToTimeStampMSecs(TDateTime value) {
  const DayAndTime parts = Split(value);
  return static_cast<double>(parts.day) * kMSecsPerDay + parts.msecs;
}

TDateTime DayNumberToDateTime(int32_t day_number) {
  return static_cast<double>(day_number) - kDateDelta;
}

TDateTime TimeStampMSecsToDateTime(double msecs) {
  const double day = std::floor(msecs / kMSecsPerDay);
  return Combine(static_cast<int32_t>(day), static_cast<int32_t>(msecs - day * kMSecsPerDay));
}

TSQLTimeStamp DateTimeToSQLTimeStamp(TDateTime value) {
  const DayAndTime parts = Split(value);
  const DateParts date = DecodeDate(Combine(parts.day, 0));
  TSQLTimeStamp out;
  out.year = static_cast<int16_t>(date.year);
  out.month = static_cast<uint16_t>(date.month);
  out.day = static_cast<uint16_t>(date.day);
  out.hour = static_cast<uint16_t>(parts.msecs / 3'600'000);
  out.minute = static_cast<uint16_t>(parts.msecs / 60'000 % 60);
  out.second = static_cast<uint16_t>(parts.msecs / 1000 % 60);
  out.fractions = static_cast<uint32_t>(parts.msecs % 1000);
  return out;
}

TDateTime SQLTimeStampToDateTime(const TSQLTimeStamp& value) {
  const TDateTime date = EncodeDate(value.year, value.month, value.day);
  const TDateTime time =
      EncodeTime(value.hour, value.minute, value.second, static_cast<int32_t>(value.fractions));
  return date >= 0 ? date + time : date - time;
}

}  // namespace platform
