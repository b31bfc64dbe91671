/*
 * Tests the fixed digit-group readers: a table of texts shows which spellings each reader accepts
 * and what value it yields, impossible dates and times are shown to throw rather than return
 * false, and a date-time before 1899-12-30 is checked to keep its time counting forward.
 */
#include "engine/core/values/digit_group_readers.h"

#include <gtest/gtest.h>

namespace qel {
namespace {

using platform::EncodeDate;
using platform::EncodeTime;

TEST(DigitGroupReadersTest, GroupsMustHaveExactlyTheirDigits) {
  enum Reader { kDateTime, kDate, kTime };
  struct Case {
    Reader reader;
    const char* text;
    bool ok;
    double expected;
  };
  // A group that ends early, runs long or leaves text behind fails; a separator after the last
  // group is consumed, so "2011x03y15z" still matches.
  const Case cases[] = {
      {kDate, "2011-03-15", true, EncodeDate(2011, 3, 15)},
      {kDate, "2011/03/15", true, EncodeDate(2011, 3, 15)},
      {kDate, "2011x03y15z", true, EncodeDate(2011, 3, 15)},  // any separator, one at the end too
      {kDate, "2011-3-15", false, 0},
      {kDate, "11-03-15", false, 0},
      {kDate, "2011-03-15 10", false, 0},
      {kDate, "2011-03", false, 0},
      {kDate, "20110-03-15", false, 0},
      {kDate, "", false, 0},
      {kDateTime, "2011-03-15 10:20:30", true, EncodeDate(2011, 3, 15) + EncodeTime(10, 20, 30, 0)},
      {kDateTime, "2011-03-15", false, 0},
      {kDateTime, "2011-03-15 10:20", false, 0},
      {kTime, "10:20:30", true, EncodeTime(10, 20, 30, 0)},
      {kTime, "1:20:30", false, 0},
      {kTime, "10:20", false, 0},
  };
  for (const Case& c : cases) {
    platform::TDateTime out = -1;
    bool ok = c.reader == kDate       ? ReadDateDigits(c.text, out)
              : c.reader == kDateTime ? ReadDateTimeDigits(c.text, out)
                                      : ReadTimeDigits(c.text, out);
    ASSERT_EQ(ok, c.ok) << c.text;
    if (ok) {
      EXPECT_DOUBLE_EQ(out, c.expected) << c.text;
    }
  }
}

TEST(DigitGroupReadersTest, ImpossibleValuesRaiseThePlatformError) {
  platform::TDateTime out;
  EXPECT_THROW(ReadDateDigits("2011-13-01", out), platform::EConvertError);
  // 2011 is no leap year, so the groups match but the date cannot be encoded.
  EXPECT_THROW(ReadDateTimeDigits("2011-02-29 00:00:00", out), platform::EConvertError);
  EXPECT_THROW(ReadTimeDigits("24:00:00", out), platform::EConvertError);
}

TEST(DigitGroupReadersTest, TimesBeforeTheEpochCountForward) {
  platform::TDateTime out;
  ASSERT_TRUE(ReadDateTimeDigits("1899-12-29 06:00:00", out));
  // The date is -1 and the time 0.25; the date is negative, so the time is subtracted.
  EXPECT_DOUBLE_EQ(out, -1.25);
}

}  // namespace
}  // namespace qel
