#include "engine/core/values/date_time_values.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qel {
namespace {

using platform::EncodeDate;

TEST(DateTimeValuesTest, DayNumbersOfKnownDates) {
  struct Case {
    int32_t y, m, d, day;
  };
  for (Case c : {Case{1, 1, 1, 1}, Case{1899, 12, 30, 693594}, Case{1900, 1, 1, 693596},
                 Case{2011, 3, 15, 734211}, Case{9999, 12, 31, 3652059}}) {
    EXPECT_EQ(DateTimeToDayNumber(EncodeDate(c.y, c.m, c.d)), c.day) << c.y;
    EXPECT_EQ(DayNumberToDateTime(c.day), EncodeDate(c.y, c.m, c.d));
  }
}

TEST(DateTimeValuesTest, EveryDayOfTheCalendarRoundTrips) {
  for (int32_t day = 1; day <= 3652059; ++day) {
    platform::TDateTime value = DayNumberToDateTime(day);
    ASSERT_EQ(DateTimeToDayNumber(value), day);
    ASSERT_EQ(DateTimeToDayNumber(value + (value < 0 ? -0.5 : 0.5)), day);
  }
  platform::DateParts first = platform::DecodeDate(DayNumberToDateTime(1));
  EXPECT_EQ(first.year * 10000 + first.month * 100 + first.day, 10101);
}

TEST(DateTimeValuesTest, EveryMillisecondOfTheDayRoundTrips) {
  for (int32_t ms = 0; ms < kMSecsPerDay; ++ms) {
    ASSERT_EQ(DateTimeToMSecs(MSecsToDateTime(ms)), ms);
  }
}

TEST(DateTimeValuesTest, MillisecondsRoundHalfToEven) {
  // k/2048 of a day is exactly k x 42187.5 ms, so these are true halves.
  struct Case {
    double fraction;
    int32_t expected;
  };
  for (Case c : {Case{1.0 / 2048, 42188}, Case{3.0 / 2048, 126562}, Case{5.0 / 2048, 210938},
                 Case{7.0 / 2048, 295312}}) {
    EXPECT_EQ(DateTimeToMSecs(100 + c.fraction), c.expected) << c.fraction;
    EXPECT_EQ(DateTimeToMSecs(-100 - c.fraction), c.expected) << c.fraction;
  }
  const double ms = 1.0 / kMSecsPerDay;
  // A fraction that rounds to a whole day is the last millisecond of the
  // day as a TIME, the next midnight as a DATETIME.
  double almost = 100 + (kMSecsPerDay - 0.2) * ms;
  EXPECT_EQ(DateTimeToMSecs(almost), kMSecsPerDay - 1);
  EXPECT_EQ(DateTimeToValue(almost), (TQELDateTimeValue{101 + kDateDelta, 0}));
}

TEST(DateTimeValuesTest, DaysBeforeTheEpochKeepTheirTimeOfDay) {
  // -1.25 is 1899-12-29 06:00.
  TQELDateTimeValue v = DateTimeToValue(-1.25);
  EXPECT_EQ(v.day, kDateDelta - 1);
  EXPECT_EQ(v.msecs, kMSecsPerDay / 4);
  EXPECT_DOUBLE_EQ(ValueToDateTime(v), -1.25);
  EXPECT_DOUBLE_EQ(ValueToDateTime({kDateDelta + 2, kMSecsPerDay / 2}), 2.5);
}

TEST(DateTimeValuesTest, EmptyMarkerAndInvalidValues) {
  EXPECT_TRUE(TQELDateTimeValue{}.IsEmpty());
  EXPECT_FALSE((TQELDateTimeValue{kEmptyDate, 1}).IsEmpty());
  EXPECT_THROW(DateTimeToDayNumber(std::nan("")), platform::EConvertError);
  EXPECT_THROW(DateTimeToDayNumber(3e9), platform::EConvertError);
  EXPECT_THROW(DateTimeToDayNumber(-3e9), platform::EConvertError);
}

}  // namespace
}  // namespace qel
