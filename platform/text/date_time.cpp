// Calendar arithmetic of the platform date-time value; see date_time.h.
#include "platform/text/date_time.h"

#include <climits>
#include <cmath>

namespace platform {
namespace {

// 0001-01-01 counted from 1899-12-30 is -693593 days (DaysFromCivil counts
// 0001-01-01 as 0, the day numbers as 1).
constexpr int64_t kDaysTo18991230 = kDateDelta - 1;

}  // namespace

// Gregorian rule: 1900 is not a leap year, 2000 is.
bool IsLeapYear(int32_t year) { return (year % 4 == 0) && (year % 100 != 0 || year % 400 == 0); }

int32_t DaysInMonth(int32_t year, int32_t month) {
  static constexpr int32_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // A month outside 1-12 gives 0 days rather than reading past the table.
  if (month < 1 || month > 12) return 0;
  return kDays[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
}

// Proleptic Gregorian: 0001-01-01 gives 0 and 0002-01-01 gives 365.
int32_t DaysFromCivil(int32_t year, int32_t month, int32_t day) {
  // Counts from 0001-01-01 through whole years, then the months of this year.
  int32_t y = year - 1;
  int32_t days = y * 365 + y / 4 - y / 100 + y / 400;
  for (int32_t m = 1; m < month; ++m) days += DaysInMonth(year, m);
  return days + day - 1;
}

bool TryEncodeDate(int32_t year, int32_t month, int32_t day, TDateTime& out) {
  if (year < kMinYear || year > kMaxYear || month < 1 || month > 12 || day < 1 ||
      day > DaysInMonth(year, month)) {
    return false;
  }
  // 1899-12-30 encodes as 0.0, and each later day adds one whole unit.
  out = static_cast<TDateTime>(DaysFromCivil(year, month, day) - kDaysTo18991230);
  return true;
}

TDateTime EncodeDate(int32_t year, int32_t month, int32_t day) {
  TDateTime out;
  if (!TryEncodeDate(year, month, day, out)) throw EConvertError("Invalid argument to date encode");
  return out;
}

bool TryEncodeTime(int32_t hour, int32_t minute, int32_t second, int32_t msec, TDateTime& out) {
  if (hour < 0 || hour >= kHoursPerDay || minute < 0 || minute >= 60 || second < 0 ||
      second >= 60 || msec < 0 || msec >= 1000) {
    return false;
  }
  // A day is the unit: 12:00:00.000 is half of kMSecsPerDay milliseconds, so 0.5.
  out = (((hour * 60 + minute) * 60 + second) * 1000 + msec) / static_cast<double>(kMSecsPerDay);
  return true;
}

TDateTime EncodeTime(int32_t hour, int32_t minute, int32_t second, int32_t msec) {
  TDateTime out;
  if (!TryEncodeTime(hour, minute, second, msec, out)) {
    throw EConvertError("Invalid argument to time encode");
  }
  return out;
}

DateParts DecodeDate(TDateTime value) {
  // The largest day is 9999-12-31 = 2958465; anything beyond cannot be decoded.
  if (!std::isfinite(value) || value <= -kDaysTo18991230 - 1 || value >= 2958466.0) {
    throw EConvertError("Invalid argument to date decode");
  }
  int64_t days = static_cast<int64_t>(std::trunc(value)) + kDaysTo18991230;  // from 0001-01-01
  DateParts parts;
  // 400-year cycles have 146097 days; then centuries, 4-year spans and years.
  int64_t n400 = days / 146097;
  days %= 146097;
  int64_t n100 = days / 36524;
  // The last day of a 400-year cycle yields 4 centuries; clamping to 3 keeps it as the leap day
  // closing the fourth century.
  if (n100 == 4) n100 = 3;
  days -= n100 * 36524;
  int64_t n4 = days / 1461;
  days %= 1461;
  int64_t n1 = days / 365;
  // Day 1460 of a 4-year span yields n1 = 4; clamping leaves days = 365, which is December 31 of
  // the leap year.
  if (n1 == 4) n1 = 3;
  days -= n1 * 365;
  parts.year = static_cast<int32_t>(n400 * 400 + n100 * 100 + n4 * 4 + n1 + 1);
  parts.month = 1;
  // days is zero-based within the year here; the loop stops before running past December.
  while (days >= DaysInMonth(parts.year, parts.month)) {
    days -= DaysInMonth(parts.year, parts.month);
    ++parts.month;
  }
  parts.day = static_cast<int32_t>(days) + 1;
  return parts;
}

TimeParts DecodeTime(TDateTime value) {
  TimeParts parts;
  if (!std::isfinite(value)) throw EConvertError("Invalid argument to time decode");
  // The fraction's magnitude gives the time for negative values as well: -1.25 decodes as 06:00.
  double fraction = std::fabs(value - std::trunc(value));
  int64_t ms = std::llround(fraction * kMSecsPerDay);
  if (ms >= kMSecsPerDay) ms = kMSecsPerDay - 1;  // rounding cannot reach the next day
  parts.msec = static_cast<int32_t>(ms % 1000);
  ms /= 1000;
  parts.second = static_cast<int32_t>(ms % 60);
  ms /= 60;
  parts.minute = static_cast<int32_t>(ms % 60);
  parts.hour = static_cast<int32_t>(ms / 60);
  return parts;
}

namespace {

void CheckNumber(TDateTime value) {
  if (!std::isfinite(value)) throw EConvertError("Invalid date/time value");
}

int64_t RoundedMSecs(TDateTime value) {
  CheckNumber(value);
  // nearbyint rounds half to even in the default rounding mode.
  return static_cast<int64_t>(std::nearbyint(std::fabs(value - std::trunc(value)) * kMSecsPerDay));
}

}  // namespace

int32_t DateTimeToDayNumber(TDateTime value) {
  CheckNumber(value);
  // Truncates toward zero; kDateDelta shifts to day numbers, in which 0001-01-01 is 1.
  const double day = std::trunc(value) + kDateDelta;
  // Casting an out-of-range double to int32_t is undefined, so the range is checked first.
  if (day <= static_cast<double>(INT32_MIN) || day > static_cast<double>(INT32_MAX)) {
    throw EConvertError("Invalid date/time value");
  }
  return static_cast<int32_t>(day);
}

int32_t DateTimeToMSecs(TDateTime value) {
  const int64_t ms = RoundedMSecs(value);
  // A fraction that rounds up to a whole day is clamped to its last millisecond, having no day to
  // carry into.
  return static_cast<int32_t>(ms >= kMSecsPerDay ? kMSecsPerDay - 1 : ms);
}

TDayTime DateTimeToDayTime(TDateTime value) {
  int32_t day = DateTimeToDayNumber(value);
  int64_t ms = RoundedMSecs(value);
  // A fraction rounding up to a full day carries into the next day number with 0 ms.
  if (ms >= kMSecsPerDay) {
    if (day == INT32_MAX) throw EConvertError("Invalid date/time value");
    ++day;
    ms = 0;
  }
  return {day, static_cast<int32_t>(ms)};
}

TDateTime DayNumberToDateTime(int32_t day) {
  return static_cast<double>(static_cast<int64_t>(day) - kDateDelta);
}

TDateTime MSecsToDateTime(int32_t msecs) { return static_cast<double>(msecs) / kMSecsPerDay; }

TDateTime DayTimeToDateTime(TDayTime value) {
  const double date = DayNumberToDateTime(value.day);
  const double time = MSecsToDateTime(value.msecs);
  // The whole value's sign governs the fraction as well, so day -1 plus 6 hours becomes -1.25, not
  // -0.75.
  return date < 0 ? date - time : date + time;
}

double DayTimeToTimeStampMSecs(TDayTime value) {
  return static_cast<double>(value.day) * kMSecsPerDay + value.msecs;
}

bool TryTimeStampMSecsToDayTime(double msecs, TDayTime& out) {
  // floor keeps the remainder non-negative: -1 ms gives day -1 and kMSecsPerDay - 1 ms.
  const double day = std::floor(msecs / kMSecsPerDay);
  if (!std::isfinite(day) || day < INT32_MIN || day > INT32_MAX) return false;
  int64_t ms = std::llround(msecs - day * kMSecsPerDay);
  int64_t whole = static_cast<int64_t>(day);
  // Rounding the remainder can reach a full day; it carries into the next day.
  if (ms >= kMSecsPerDay) {
    ms -= kMSecsPerDay;
    ++whole;
  }
  if (whole > INT32_MAX) return false;
  out = {static_cast<int32_t>(whole), static_cast<int32_t>(ms)};
  return true;
}

int32_t DayOfTheWeek(TDateTime value) {
  DateParts d = DecodeDate(value);
  // 0001-01-01 was a Monday.
  return DaysFromCivil(d.year, d.month, d.day) % 7 + 1;
}

int32_t DayOfTheYear(TDateTime value) {
  DateParts d = DecodeDate(value);
  // January 1 gives 1.
  return DaysFromCivil(d.year, d.month, d.day) - DaysFromCivil(d.year, 1, 1) + 1;
}

}  // namespace platform
