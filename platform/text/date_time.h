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

// ISO day of the week: Monday = 1 ... Sunday = 7.
int32_t DayOfTheWeek(TDateTime value);
// 1 = January 1st.
int32_t DayOfTheYear(TDateTime value);

}  // namespace platform
