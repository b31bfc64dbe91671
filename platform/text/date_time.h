// The platform date-time value and its calendar arithmetic.
//
// A TDateTime is the toolkit's date-time value: whole days since 1899-12-30
// plus the time of day as the fraction. For values before that day the
// fraction still counts forward from midnight (-1.25 is 1899-12-29 06:00), so
// the date part is the value truncated toward zero and the time part is the
// absolute fraction. The calendar is the proleptic Gregorian one, years 1 to
// 9999. Encoding an impossible date or time raises EConvertError, which the
// engine turns into its own conversion errors.
#pragma once

#include <cstdint>
#include <string>

#include "platform/os/exception.h"

namespace platform {

using TDateTime = double;

// A value or text that cannot be turned into the requested form.
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// Arithmetic failures (division by zero, overflow) raised by the platform's
// numeric helpers; the engine reports them with its own code.
class EMathError : public Exception {
 public:
  using Exception::Exception;
};

inline constexpr int32_t kHoursPerDay = 24;
inline constexpr int32_t kMSecsPerDay = 86'400'000;
inline constexpr int32_t kMinYear = 1;
inline constexpr int32_t kMaxYear = 9999;

bool IsLeapYear(int32_t year);
int32_t DaysInMonth(int32_t year, int32_t month);

// Days since 0001-01-01 (that day being 0) of a valid date; no range checks.
int32_t DaysFromCivil(int32_t year, int32_t month, int32_t day);

bool TryEncodeDate(int32_t year, int32_t month, int32_t day, TDateTime& out);
// Raises EConvertError "Invalid argument to date encode" for an impossible date.
TDateTime EncodeDate(int32_t year, int32_t month, int32_t day);
bool TryEncodeTime(int32_t hour, int32_t minute, int32_t second, int32_t msec, TDateTime& out);
// Raises EConvertError "Invalid argument to time encode" for an impossible time.
TDateTime EncodeTime(int32_t hour, int32_t minute, int32_t second, int32_t msec);

struct DateParts {
  int32_t year = 0;
  int32_t month = 0;
  int32_t day = 0;
};
struct TimeParts {
  int32_t hour = 0;
  int32_t minute = 0;
  int32_t second = 0;
  int32_t msec = 0;
};

// Raises EConvertError when the value lies outside years 1 to 9999 or is not
// a number.
DateParts DecodeDate(TDateTime value);
// The time of day, rounded to the millisecond.
TimeParts DecodeTime(TDateTime value);

// Day numbers and milliseconds: how dates and times are stored. A day number
// counts days since 0001-01-01 plus one (0001-01-01 is day 1, 1899-12-30, the
// value 0, is day 693594); the time of day counts milliseconds since
// midnight. Every store of a date or time converts through these, so a value
// means the same day and millisecond in every form it is kept in.
inline constexpr int32_t kDateDelta = 693594;

// A moment as a day number and the milliseconds since that day's midnight.
struct TDayTime {
  int32_t day = 0;
  int32_t msecs = 0;
  bool operator==(const TDayTime&) const = default;
};

// The day a value falls on: its date part, truncated toward zero, as a day
// number. A time of day never moves the date. Raises EConvertError when the
// value is not a number or the day lies outside the 32-bit day numbers.
int32_t DateTimeToDayNumber(TDateTime value);
// The time of day to the millisecond: the absolute fraction rounded half to
// even; a time that rounds up to midnight is the last millisecond of the day
// (86399999), as a time of day never reaches the next day. Raises
// EConvertError when the value is not a number.
int32_t DateTimeToMSecs(TDateTime value);
// The moment rounded to the millisecond: day and time as above, except that a
// time rounding up to midnight is the next day's midnight (forward in time,
// also before 1899-12-30). Raises EConvertError as DateTimeToDayNumber does.
TDayTime DateTimeToDayTime(TDateTime value);

TDateTime DayNumberToDateTime(int32_t day);
TDateTime MSecsToDateTime(int32_t msecs);
// The date part with the time added, or subtracted before 1899-12-30, so the
// time counts forward from midnight on every day.
TDateTime DayTimeToDateTime(TDayTime value);

// A moment as one number of milliseconds: day number x 86400000 plus the
// milliseconds of the day (the date-time fields' native form).
double DayTimeToTimeStampMSecs(TDayTime value);
// Whole days by floor, the rest rounded to the millisecond (a rest that
// rounds up to a whole day carries into the next day). False when the value is
// not a number or its day lies outside the 32-bit day numbers.
bool TryTimeStampMSecsToDayTime(double msecs, TDayTime& out);

// ISO day of the week: Monday = 1 ... Sunday = 7.
int32_t DayOfTheWeek(TDateTime value);
// 1 = January 1st.
int32_t DayOfTheYear(TDateTime value);

}  // namespace platform
