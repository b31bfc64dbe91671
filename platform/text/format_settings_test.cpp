/*
 * Checks the locale-derived settings through the date and number text functions that use them:
 * POSIX names must give the fixed CLocale values, real locales must take their separators, names
 * and currency data from ICU, each locale's date and time text must read back to the same value,
 * and the process-wide settings must be replaceable and restorable. The expected strings follow
 * the installed ICU data.
 */
#include "platform/text/format_settings.h"

#include <gtest/gtest.h>

#include "platform/text/date_time.h"
#include "platform/text/date_time_text.h"

namespace platform {
namespace {

TEST(FormatSettingsTest, PosixLocaleGetsTheFixedSettings) {
  // Each of these names is expected to give the same fixed settings; the streamed name shows which
  // one failed.
  for (const char* name : {"C", "POSIX", "en_US_POSIX", ""}) {
    TFormatSettings s = TFormatSettings::FromLocale(name);
    // CLocale's short date is yyyy-mm-dd with "-" as separator, so March 15 is written with
    // zero-padded month and day.
    EXPECT_EQ(DateToStr(EncodeDate(2011, 3, 15), s), "2011-03-15") << name;
    EXPECT_EQ(s.long_time_format, "hh:nn:ss");
    EXPECT_EQ(s.decimal_separator, '.');
    EXPECT_EQ(s.currency_decimals, 2);
    EXPECT_EQ(s.long_month_names[2], "March");
    EXPECT_EQ(s.short_day_names[0], "Sun");
  }
}

TEST(FormatSettingsTest, LocalesFillFormatsAndNamesFromIcu) {
  TFormatSettings de = TFormatSettings::FromLocale("de_DE");
  EXPECT_EQ(de.decimal_separator, ',');
  EXPECT_EQ(de.date_separator, '.');
  EXPECT_EQ(de.long_month_names[2], "M\xC3\xA4rz");
  // The German format pads the day to two digits, while the en_US format below writes 5 for the
  // same day.
  EXPECT_EQ(DateToStr(EncodeDate(2011, 3, 5), de), "05.03.2011");
  // Format 3 puts the symbol after the number with a space between them.
  EXPECT_EQ(de.currency_format, 3);  // "1 €"
  TFormatSettings us = TFormatSettings::FromLocale("en_US");
  EXPECT_EQ(us.decimal_separator, '.');
  EXPECT_EQ(DateToStr(EncodeDate(2011, 3, 5), us), "3/5/2011");
  EXPECT_EQ(us.currency_string, "$");
  EXPECT_EQ(us.currency_decimals, 2);
  TDateTime value;
  // Reading the text back month first shows that parsing follows the same settings' field order as
  // writing.
  ASSERT_TRUE(TryStrToDate("3/15/2011", value, us));
  EXPECT_EQ(value, EncodeDate(2011, 3, 15));
  // ICU gives this locale's currency no decimal places, so the default of 2 is replaced by 0.
  EXPECT_EQ(TFormatSettings::FromLocale("ja_JP").currency_decimals, 0);
}

// What a locale's formats write reads back with the same settings, and holds
// only characters single-byte text can keep: ICU's narrow no-break space
// before AM/PM becomes a plain space, right-to-left marks are dropped, and
// words the code page cannot hold give way to plain ones.
TEST(FormatSettingsTest, LocaleDateAndTimeTextReadsBack) {
  struct Case {
    const char* locale;
    const char* date_time;  // 2011-03-15 13:02:03 as the locale writes it
  };
  // The locales cover year-first and day-first orders, "." and ":" time separators, literal words
  // such as h and min inside the time, lower-case and dotted AM/PM words, and the plain "PM" that
  // replaces AM/PM words the code page cannot hold.
  const Case cases[] = {
      {"en_US", "3/15/2011 1:02:03 PM"},        {"en_CA", "3/15/2011 1:02:03 p.m."},
      {"fr_CA", "2011-03-15 13 h 02 min 03 s"}, {"en_AU", "15/3/2011 1:02:03 pm"},
      {"ko_KR", "2011. 3. 15. PM 1:02:03"},     {"hu_HU", "2011. 03. 15. 13:02:03"},
      {"ar_EG", "15/3/2011 1:02:03 PM"},        {"fi_FI", "15.3.2011 13.02.03"},
      {"bg_BG", "15.03.2011 13:02:03"},         {"de_DE", "15.03.2011 13:02:03"},
  };
  // 13:02:03 is an afternoon time, so twelve-hour locales must write 1 with their PM word.
  const TDateTime value = EncodeDate(2011, 3, 15) + EncodeTime(13, 2, 3, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    const TFormatSettings s = TFormatSettings::FromLocale(c.locale);
    const std::string text = DateTimeToStr(value, s);
    EXPECT_EQ(text, c.date_time);
    TDateTime back = 0;
    ASSERT_TRUE(TryStrToDateTime(text, back, s)) << text;
    EXPECT_DOUBLE_EQ(back, value);
    // Time and date are also checked on their own, since each uses its own format and parser.
    ASSERT_TRUE(TryStrToTime(TimeToStr(value, s), back, s)) << TimeToStr(value, s);
    EXPECT_DOUBLE_EQ(back, EncodeTime(13, 2, 3, 0));
    ASSERT_TRUE(TryStrToDate(DateToStr(value, s), back, s)) << DateToStr(value, s);
    EXPECT_DOUBLE_EQ(back, EncodeDate(2011, 3, 15));
  }
}

// The global settings are saved and restored so that later tests in the process still see the
// values from the default locale.
TEST(FormatSettingsTest, ProcessWideSettingsCanBeReplaced) {
  TFormatSettings saved = FormatSettings();
  TFormatSettings comma = TFormatSettings::CLocale();
  comma.decimal_separator = ',';
  SetFormatSettings(comma);
  EXPECT_EQ(FormatSettings().decimal_separator, ',');
  SetFormatSettings(saved);
  EXPECT_EQ(FormatSettings().decimal_separator, saved.decimal_separator);
}

}  // namespace
}  // namespace platform
