#include "platform/text/date_time.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(DateTimeTest, EncodesKnownDates) {
  struct Case {
    int32_t y, m, d;
    double value;
  };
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

TEST(DateTimeTest, EveryDayOfFourHundredYearsRoundTrips) {
  double expected = EncodeDate(1800, 1, 1);
  for (int32_t y = 1800; y < 2200; ++y) {
    for (int32_t m = 1; m <= 12; ++m) {
      for (int32_t d = 1; d <= DaysInMonth(y, m); ++d) {
        ASSERT_EQ(EncodeDate(y, m, d), expected) << y << "-" << m << "-" << d;
        DateParts p = DecodeDate(expected < 0 ? expected - 0.75 : expected + 0.75);
        ASSERT_TRUE(p.year == y && p.month == m && p.day == d) << y << "-" << m << "-" << d;
        expected += 1;
      }
    }
  }
}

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
  t = DecodeTime(-1.25);  // 1899-12-29 06:00
  EXPECT_EQ(t.hour, 6);
  EXPECT_EQ(DecodeDate(-1.25).day, 29);
}

TEST(DateTimeTest, WeekdayAndDayOfYear) {
  EXPECT_EQ(DayOfTheWeek(EncodeDate(2011, 3, 15)), 2);  // a Tuesday
  EXPECT_EQ(DayOfTheWeek(EncodeDate(2011, 3, 13)), 7);  // a Sunday
  EXPECT_EQ(DayOfTheYear(EncodeDate(2011, 1, 1)), 1);
  EXPECT_EQ(DayOfTheYear(EncodeDate(2012, 12, 31)), 366);
}

}  // namespace
}  // namespace platform
