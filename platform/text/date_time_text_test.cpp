/*
 * Checks the date and time text functions against C locale settings held in the fixture: writing
 * with DateToStr, TimeToStr, DateTimeToStr and FormatDateTime, lenient reading in the short date
 * format's order, and strict reading by the settings' own formats when the lenient reader cannot
 * take the text. Each call passes its settings explicitly, so the results do not depend on the
 * process's default locale.
 */
#include "platform/text/date_time_text.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

class DateTimeTextTest : public ::testing::Test {
 protected:
  // Tests that need other formats copy this value and change the copy, so each test starts from
  // the same C locale settings.
  TFormatSettings c_ = TFormatSettings::CLocale();
};

TEST_F(DateTimeTextTest, CLocaleWritesIsoDateAndLongTime) {
  TDateTime value = EncodeDate(2011, 3, 5) + EncodeTime(7, 8, 9, 0);
  EXPECT_EQ(DateToStr(value, c_), "2011-03-05");
  EXPECT_EQ(TimeToStr(value, c_), "07:08:09");
  EXPECT_EQ(DateTimeToStr(value, c_), "2011-03-05 07:08:09");
}

TEST_F(DateTimeTextTest, FormatTokens) {
  TDateTime value = EncodeDate(2011, 3, 5) + EncodeTime(15, 4, 9, 7);
  struct Case {
    const char* format;
    const char* text;
  };
  // The "d/m/yy" case shows '/' written as the C locale's date separator '-'. The last case shows
  // that adjacent quoted parts join without their quote marks, so "'o''clock'" gives "oclock".
  for (Case c : {Case{"d/m/yy", "5-3-11"}, Case{"dddd, mmmm d", "Saturday, March 5"},
                 Case{"ddd mmm", "Sat Mar"}, Case{"h:nn:ss.zzz", "15:04:09.007"},
                 Case{"hh:nn ampm", "03:04 PM"}, Case{"\"at\" h 'o''clock'", "at 15 oclock"}}) {
    EXPECT_EQ(FormatDateTime(c.format, value, c_), c.text) << c.format;
  }
}

TEST_F(DateTimeTextTest, ReadsDatesInTheFormatOrderWithOneOrTwoDigits) {
  struct Case {
    const char* text;
    bool ok;
    int32_t y, m, d;
  };
  // The C locale reads year-month-day with '-' only. A month of 13, a '/' separator, trailing text
  // or empty text fail, while surrounding spaces and one-digit fields are accepted.
  for (Case c : {Case{"2011-03-15", true, 2011, 3, 15}, Case{"2011-3-15", true, 2011, 3, 15},
                 Case{" 2011-3-5 ", true, 2011, 3, 5}, Case{"2011-13-01", false, 0, 0, 0},
                 Case{"2011/03/15", false, 0, 0, 0}, Case{"2011-03-15x", false, 0, 0, 0},
                 Case{"", false, 0, 0, 0}}) {
    // The -1 start value is compared only when the read succeeds.
    TDateTime value = -1;
    ASSERT_EQ(TryStrToDate(c.text, value, c_), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(value, EncodeDate(c.y, c.m, c.d)) << c.text;
    }
  }
  TFormatSettings dmy = c_;
  // With day-month-year order and '.' as separator, "15.3.2011" is read in that order, with a
  // one-digit month.
  dmy.short_date_format = "dd/mm/yyyy";
  dmy.date_separator = '.';
  TDateTime value;
  ASSERT_TRUE(TryStrToDate("15.3.2011", value, dmy));
  EXPECT_EQ(value, EncodeDate(2011, 3, 15));
}

TEST_F(DateTimeTextTest, ReadsTimesAndDateTimes) {
  TDateTime value;
  ASSERT_TRUE(TryStrToTime("13:45:30", value, c_));
  EXPECT_DOUBLE_EQ(value, EncodeTime(13, 45, 30, 0));
  ASSERT_TRUE(TryStrToTime("1:05 PM", value, c_));
  EXPECT_DOUBLE_EQ(value, EncodeTime(13, 5, 0, 0));
  // Twelve AM is midnight, value 0, and the AM word matches in lower case.
  ASSERT_TRUE(TryStrToTime("12:00:00 am", value, c_));
  EXPECT_DOUBLE_EQ(value, 0);
  EXPECT_FALSE(TryStrToTime("25:00", value, c_));
  // A lone hour without minutes is not a time.
  EXPECT_FALSE(TryStrToTime("13", value, c_));
  ASSERT_TRUE(TryStrToDateTime("2011-03-15 06:00", value, c_));
  // Six hours is a quarter of a day, added to the date's whole number of days.
  EXPECT_DOUBLE_EQ(value, EncodeDate(2011, 3, 15) + 0.25);
  EXPECT_THROW(StrToDate("nonsense", c_), EConvertError);
  // No-break spaces (as users paste them from other programs) are spaces.
  ASSERT_TRUE(TryStrToTime("1:05\xE2\x80\xAFPM", value, c_));
  EXPECT_DOUBLE_EQ(value, EncodeTime(13, 5, 0, 0));
  ASSERT_TRUE(
      TryStrToDateTime("2011-03-15\xC2\xA0"
                       "06:00",
                       value, c_));
  EXPECT_DOUBLE_EQ(value, EncodeDate(2011, 3, 15) + 0.25);
}

// Text the lenient readers cannot take is read by the settings' own formats,
// the exact inverse of FormatDateTime.
TEST_F(DateTimeTextTest, ReadsTextByTheSettingsFormats) {
  struct Case {
    const char* date_format;
    const char* time_format;
    const char* text;
    bool ok;
    TDateTime value;
  };
  const TDateTime mar15 = EncodeDate(2011, 3, 15);
  // Each case sets the short date and long time formats, with '.' as the date separator. Texts
  // with words between the fields, an AM/PM word before the hour, or '.' between hours and minutes
  // are read by these strict formats. A missing word, an unknown month name, or an hour of 13
  // where the format expects an AM/PM word rejects the text.
  const Case cases[] = {
      {"yyyy/ m/ d/", "ampm h:nn:ss", "2011. 3. 15. PM 1:02:03", true,
       mar15 + EncodeTime(13, 2, 3, 0)},
      {"yyyy/ m/ d/", "ampm h:nn:ss", "2011. 3. 15.", true, mar15},
      {"yyyy/ m/ d/", "ampm h:nn:ss", "AM 12:00:01", true, EncodeTime(0, 0, 1, 0)},
      {"yyyy/ m/ d/", "ampm h:nn:ss", "2011. 3. 15. 13:02:03", false, 0},
      {"d/m/yyyy", "h.nn.ss", "15.3.2011 13.02.03", true, mar15 + EncodeTime(13, 2, 3, 0)},
      {"d/m/yyyy", "hh \"h\" nn \"min\"", "15.3.2011 13 h 02 min", true,
       mar15 + EncodeTime(13, 2, 0, 0)},
      {"d/m/yyyy", "hh \"h\" nn \"min\"", "15.3.2011 13 h 02", false, 0},
      {"dddd d mmmm yyyy", "hh:nn", "Tuesday 15 March 2011 08:30", true,
       mar15 + EncodeTime(8, 30, 0, 0)},
      {"dddd d mmmm yyyy", "hh:nn", "Tuesday 15 Mars 2011 08:30", false, 0},
      {"d/m/yyyy", "h:nn ampm", "15.3.2011 13:02 PM", false, 0},  // no hour 13 on a 12-hour clock
  };
  for (const Case& c : cases) {
    TFormatSettings s = c_;
    s.short_date_format = c.date_format;
    s.long_time_format = c.time_format;
    // With '.' as the separator, the '/' in each date format is written and read as '.'.
    s.date_separator = '.';
    TDateTime value = -1;
    ASSERT_EQ(TryStrToDateTime(c.text, value, s), c.ok) << c.text;
    if (c.ok) {
      EXPECT_DOUBLE_EQ(value, c.value) << c.text;
    }
  }
}

}  // namespace
}  // namespace platform
