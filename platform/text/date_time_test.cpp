/*
 * Pins the calendar arithmetic of date_time.h to known values and checks it exhaustively: every
 * day of a 400-year span, every day number of years 1 to 9999 and every millisecond of a day must
 * survive encoding and decoding. Further tables fix how DateTimeToDayNumber, DateTimeToMSecs and
 * DateTimeToDayTime round near midnight and at exact half milliseconds. They also fix how
 * millisecond timestamps split into day and time, and which values and dates must raise
 * EConvertError.
 */
#include "platform/text/date_time.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

namespace platform {
namespace {

TEST(DateTimeTest, EncodesKnownDates) {
  struct Case {
    int32_t y, m, d;
    double value;
  };
  // Values count days from 1899-12-30, so 1900-01-01 is 2 because 1899-12-31 lies between. The
  // cases reach both calendar ends, 0001-01-01 at -693593 and 9999-12-31 at 2958465, and include
  // the leap day 2000-02-29.
  for (Case c : {Case{1899, 12, 30, 0}, Case{1900, 1, 1, 2}, Case{2011, 3, 15, 40617},
                 Case{1, 1, 1, -693593}, Case{9999, 12, 31, 2958465}, Case{1899, 12, 29, -1},
                 Case{2000, 2, 29, 36585}}) {
    EXPECT_EQ(EncodeDate(c.y, c.m, c.d), c.value) << c.y << "-" << c.m << "-" << c.d;
    DateParts p = DecodeDate(c.value);
    EXPECT_EQ(p.year, c.y);
    EXPECT_EQ(p.month, c.m);
    EXPECT_EQ(p.day, c.d);
  }
}

// Four hundred Gregorian years hold every leap-year case: 1800, 1900 and 2100 are not leap years
// and 2000 is. Each day must encode to exactly one more than the day before.
TEST(DateTimeTest, EveryDayOfFourHundredYearsRoundTrips) {
  double expected = EncodeDate(1800, 1, 1);
  for (int32_t y = 1800; y < 2200; ++y) {
    for (int32_t m = 1; m <= 12; ++m) {
      for (int32_t d = 1; d <= DaysInMonth(y, m); ++d) {
        ASSERT_EQ(EncodeDate(y, m, d), expected) << y << "-" << m << "-" << d;
        // Three quarters of a day is moved away from zero, so the decoded date must ignore the
        // time: -1.75 still truncates to -1, 1899-12-29.
        DateParts p = DecodeDate(expected < 0 ? expected - 0.75 : expected + 0.75);
        ASSERT_TRUE(p.year == y && p.month == m && p.day == d) << y << "-" << m << "-" << d;
        expected += 1;
      }
    }
  }
}

// 2011 is not a leap year, and 3e6 and -700000 lie past 9999-12-31 (2958465) and before 0001-01-01
// (-693593).
TEST(DateTimeTest, RejectsImpossibleDatesAndTimes) {
  EXPECT_THROW(EncodeDate(2011, 13, 1), EConvertError);
  EXPECT_THROW(EncodeDate(2011, 2, 29), EConvertError);
  EXPECT_THROW(EncodeDate(0, 1, 1), EConvertError);
  EXPECT_THROW(EncodeDate(10000, 1, 1), EConvertError);
  EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);
  EXPECT_THROW(EncodeTime(0, 60, 0, 0), EConvertError);
  EXPECT_THROW(DecodeDate(3e6), EConvertError);
  EXPECT_THROW(DecodeDate(-700000), EConvertError);
}

TEST(DateTimeTest, TimeOfDayIsTheAbsoluteFraction) {
  TimeParts t = DecodeTime(EncodeTime(13, 45, 30, 250));
  EXPECT_EQ(t.hour, 13);
  EXPECT_EQ(t.minute, 45);
  EXPECT_EQ(t.second, 30);
  EXPECT_EQ(t.msec, 250);
  // The date part -1 truncates toward zero, and the fraction 0.25 counts forward from midnight,
  // giving six o'clock.
  t = DecodeTime(-1.25);  // 1899-12-29 06:00
  EXPECT_EQ(t.hour, 6);
  EXPECT_EQ(DecodeDate(-1.25).day, 29);
}

TEST(DateTimeTest, WeekdayAndDayOfYear) {
  // ISO numbering puts Sunday last, at 7; 2012 is a leap year, so its last day is 366.
  EXPECT_EQ(DayOfTheWeek(EncodeDate(2011, 3, 15)), 2);  // a Tuesday
  EXPECT_EQ(DayOfTheWeek(EncodeDate(2011, 3, 13)), 7);  // a Sunday
  EXPECT_EQ(DayOfTheYear(EncodeDate(2011, 1, 1)), 1);
  EXPECT_EQ(DayOfTheYear(EncodeDate(2012, 12, 31)), 366);
}

// Day numbers and milliseconds of the stored forms, pinned value by value.
// A DATE is the day the value falls on (the date part truncated toward zero);
// a TIME is the absolute fraction rounded half to even, never reaching the
// next day; a moment rounds as one, carrying a time that rounds up to
// midnight into the next day, forward in time also before 1899-12-30.
TEST(DateTimeTest, DayNumbersAndMillisecondsRoundAsPinned) {
  // One millisecond expressed as a fraction of a day.
  constexpr double kMs = 1.0 / kMSecsPerDay;
  constexpr int32_t kLastMs = kMSecsPerDay - 1;
  struct Case {
    const char* what;
    TDateTime value;
    int32_t day;    // DateTimeToDayNumber
    int32_t msecs;  // DateTimeToMSecs
    TDayTime moment;
  };
  // The day number is the truncated value plus 693594, so -0.5 stays on 693594 and -1.25 falls on
  // 693593. 1e-11 of a day is under a thousandth of a millisecond, so 0.99999999999 rounds to
  // 86400000: the TIME clamps to 86399999 while the moment carries to 693595. For -0.99999999999
  // the next midnight forward is also 693595.
  const Case cases[] = {
      {"1899-12-30 00:00", 0, 693594, 0, {693594, 0}},
      {"1899-12-30 12:00", 0.5, 693594, 43200000, {693594, 43200000}},
      {"-0.5 is 1899-12-30 12:00 too", -0.5, 693594, 43200000, {693594, 43200000}},
      {"1899-12-29 06:00", -1.25, 693593, 21600000, {693593, 21600000}},
      {"1899-12-29 18:00", -1.75, 693593, 64800000, {693593, 64800000}},
      {"1899-12-28 00:00", -2, 693592, 0, {693592, 0}},
      {"0001-01-01", -693593, 1, 0, {1, 0}},
      {"0001-01-01 23:59:59.999", -693593 - kLastMs * kMs, 1, kLastMs, {1, kLastMs}},
      {"9999-12-31", 2958465, 3652059, 0, {3652059, 0}},
      {"9999-12-31 23:59:59.999", 2958465 + kLastMs * kMs, 3652059, kLastMs, {3652059, kLastMs}},
      // Within half a millisecond of midnight: a TIME stays on its day, a
      // moment moves to the next midnight.
      {"after 1900-04-09 almost midnight",
       100 + (kMSecsPerDay - 0.2) * kMs,
       693694,
       kLastMs,
       {693695, 0}},
      {"before 1899-09-21 almost midnight",
       -100 - (kMSecsPerDay - 0.2) * kMs,
       693494,
       kLastMs,
       {693495, 0}},
      {"-0.99999999999 is 1899-12-30 almost midnight",
       -0.99999999999,
       693594,
       kLastMs,
       {693595, 0}},
      {"0.99999999999", 0.99999999999, 693594, kLastMs, {693595, 0}},
      {"0.4 ms rounds down", 100 + 0.4 * kMs, 693694, 0, {693694, 0}},
      {"0.6 ms rounds up", 100 + 0.6 * kMs, 693694, 1, {693694, 1}},
      // k/2048 of a day is exactly k x 42187.5 ms: true halves round to even.
      {"half up to even", 100 + 1.0 / 2048, 693694, 42188, {693694, 42188}},
      {"half down to even", 100 + 3.0 / 2048, 693694, 126562, {693694, 126562}},
      {"half up to even before 1899", -100 - 5.0 / 2048, 693494, 210938, {693494, 210938}},
      {"half down to even before 1899", -100 - 7.0 / 2048, 693494, 295312, {693494, 295312}},
  };
  // All three conversions are checked on every row, so each value pins the three rounding rules
  // side by side.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(DateTimeToDayNumber(c.value), c.day);
    EXPECT_EQ(DateTimeToMSecs(c.value), c.msecs);
    EXPECT_EQ(DateTimeToDayTime(c.value), c.moment);
  }
}

TEST(DateTimeTest, MomentsComeBackAsTheirValues) {
  struct Case {
    TDayTime moment;
    TDateTime value;
  };
  for (Case c :
       {Case{{693594, 0}, 0}, Case{{693593, 21600000}, -1.25}, Case{{693596, 43200000}, 2.5},
        Case{{693594, 43200000}, 0.5}, Case{{1, 0}, -693593}, Case{{3652059, 0}, 2958465}}) {
    // DayTimeToDateTime subtracts the time before 1899-12-30: day 693593 is -1 and 21600000 ms is
    // 0.25, giving -1.25 rather than -0.75.
    EXPECT_DOUBLE_EQ(DayTimeToDateTime(c.moment), c.value) << c.value;
  }
  EXPECT_DOUBLE_EQ(DayNumberToDateTime(693594), 0);
  EXPECT_DOUBLE_EQ(MSecsToDateTime(21600000), 0.25);
}

TEST(DateTimeTest, DayNumbersOfKnownDates) {
  struct Case {
    int32_t y, m, d, day;
  };
  for (Case c : {Case{1, 1, 1, 1}, Case{1899, 12, 30, 693594}, Case{1900, 1, 1, 693596},
                 Case{2011, 3, 15, 734211}, Case{9999, 12, 31, 3652059}}) {
    // A day number is the value plus 693594: 2011-03-15 is 40617 + 693594 = 734211.
    EXPECT_EQ(DateTimeToDayNumber(EncodeDate(c.y, c.m, c.d)), c.day) << c.y;
    EXPECT_EQ(DayNumberToDateTime(c.day), EncodeDate(c.y, c.m, c.d));
  }
}

TEST(DateTimeTest, EveryDayOfTheCalendarRoundTrips) {
  // Day 1 is 0001-01-01 and 3652059 is 9999-12-31; adding half a day away from zero must not
  // change the day on either side of 1899-12-30.
  for (int32_t day = 1; day <= 3652059; ++day) {
    const TDateTime value = DayNumberToDateTime(day);
    ASSERT_EQ(DateTimeToDayNumber(value), day);
    ASSERT_EQ(DateTimeToDayNumber(value + (value < 0 ? -0.5 : 0.5)), day);
  }
  const DateParts first = DecodeDate(DayNumberToDateTime(1));
  // Packs the decoded date as yyyymmdd, so 10101 is 0001-01-01.
  EXPECT_EQ(first.year * 10000 + first.month * 100 + first.day, 10101);
}

TEST(DateTimeTest, EveryMillisecondOfTheDayRoundTrips) {
  // All 86400000 milliseconds of a day go through a day fraction and back unchanged.
  for (int32_t ms = 0; ms < kMSecsPerDay; ++ms) {
    ASSERT_EQ(DateTimeToMSecs(MSecsToDateTime(ms)), ms);
  }
}

TEST(DateTimeTest, ValuesWithoutADayNumberRaise) {
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  // 3e9 and -3e9 lie beyond the 32-bit day numbers (about 2.147e9), not only beyond the calendar.
  for (double value : {nan, inf, -inf, 3e9, -3e9}) {
    EXPECT_THROW(DateTimeToDayNumber(value), EConvertError) << value;
    EXPECT_THROW(DateTimeToDayTime(value), EConvertError) << value;
  }
  EXPECT_THROW(DateTimeToMSecs(nan), EConvertError);
  // The 32-bit day numbers bound the days; the smallest one is no day.
  EXPECT_EQ(DateTimeToDayNumber(DayNumberToDateTime(INT32_MAX)), INT32_MAX);
  // One day past INT32_MAX overflows the day number and must raise.
  EXPECT_THROW(DateTimeToDayNumber(DayNumberToDateTime(INT32_MAX) + 1), EConvertError);
  EXPECT_EQ(DateTimeToDayNumber(DayNumberToDateTime(INT32_MIN + 1)), INT32_MIN + 1);
  EXPECT_THROW(DateTimeToDayNumber(DayNumberToDateTime(INT32_MIN)), EConvertError);
  // The message text is pinned as well as the exception type.
  try {
    DateTimeToDayNumber(nan);
    ADD_FAILURE() << "no exception";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "Invalid date/time value");
  }
}

// The date-time fields' single number: day number x 86400000 plus the
// milliseconds; whole days by floor, the rest rounded with a carry.
TEST(DateTimeTest, TimeStampMillisecondsSplitIntoDayAndTime) {
  constexpr double kDay = kMSecsPerDay;
  struct Case {
    double msecs;
    bool ok;
    TDayTime moment;
  };
  // -1 ms floors to day -1 with 86399999 left. A rest of 86399999.6 rounds to a whole day and
  // carries into 693595. 2147483648 days is one past INT32_MAX and fails.
  const Case cases[] = {
      {693594 * kDay, true, {693594, 0}},
      {693594 * kDay + 43200000, true, {693594, 43200000}},
      {693594 * kDay + 0.4, true, {693594, 0}},
      {693594 * kDay + 0.5, true, {693594, 1}},
      {693594 * kDay + kMSecsPerDay - 0.4, true, {693595, 0}},
      {-1, true, {-1, kMSecsPerDay - 1}},
      {0, true, {0, 0}},
      {2147483647.0 * kDay, true, {INT32_MAX, 0}},
      {2147483648.0 * kDay, false, {}},
      {-2147483649.0 * kDay, false, {}},
      {std::nan(""), false, {}},
  };
  for (const Case& c : cases) {
    // Seeded with -7 in both fields, so a success that leaves either field unwritten cannot match
    // the expected moment.
    TDayTime moment{-7, -7};
    EXPECT_EQ(TryTimeStampMSecsToDayTime(c.msecs, moment), c.ok) << c.msecs;
    // The way back is compared with std::round(msecs), so the carried case of 693594 days plus
    // 86399999.6 ms must return 693595 whole days.
    if (c.ok) {
      EXPECT_EQ(moment, c.moment) << c.msecs;
      // Back to the number, rounded to the millisecond.
      EXPECT_EQ(DayTimeToTimeStampMSecs(moment), std::round(c.msecs)) << c.msecs;
    }
  }
  // 23400250 ms is 06:30:00.250 of the day.
  EXPECT_EQ(DayTimeToTimeStampMSecs({737484, 23400250}), 737484.0 * kDay + 23400250);
}

}  // namespace
}  // namespace platform
