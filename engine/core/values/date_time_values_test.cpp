#include "engine/core/values/date_time_values.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qel {
namespace {

// A DATETIME is the platform value's moment: a time that rounds up to
// midnight is the next midnight, and before 1899-12-30 the time still counts
// forward from midnight.
TEST(DateTimeValuesTest, DateTimeIsTheRoundedMoment) {
  const double ms = 1.0 / kMSecsPerDay;
  EXPECT_EQ(DateTimeToValue(100 + (kMSecsPerDay - 0.2) * ms),
            (TQELDateTimeValue{101 + kDateDelta, 0}));
  EXPECT_EQ(DateTimeToValue(-100 - (kMSecsPerDay - 0.2) * ms),
            (TQELDateTimeValue{-99 + kDateDelta, 0}));
  // -1.25 is 1899-12-29 06:00.
  const TQELDateTimeValue v = DateTimeToValue(-1.25);
  EXPECT_EQ(v, (TQELDateTimeValue{kDateDelta - 1, kMSecsPerDay / 4}));
  EXPECT_DOUBLE_EQ(ValueToDateTime(v), -1.25);
  EXPECT_DOUBLE_EQ(ValueToDateTime({kDateDelta + 2, kMSecsPerDay / 2}), 2.5);
}

TEST(DateTimeValuesTest, EmptyMarkerAndInvalidValues) {
  EXPECT_TRUE(TQELDateTimeValue{}.IsEmpty());
  EXPECT_FALSE((TQELDateTimeValue{kEmptyDate, 1}).IsEmpty());
  EXPECT_FALSE((TQELDateTimeValue{kDateDelta, 0}).IsEmpty());
  EXPECT_THROW(DateTimeToValue(std::nan("")), platform::EConvertError);
  EXPECT_THROW(DateTimeToValue(3e9), platform::EConvertError);
}

}  // namespace
}  // namespace qel
