#include "platform/text/format_settings.h"

#include <gtest/gtest.h>

#include "platform/text/date_time.h"
#include "platform/text/date_time_text.h"

namespace platform {
namespace {

TEST(FormatSettingsTest, PosixLocaleGetsTheFixedSettings) {
  for (const char* name : {"C", "POSIX", "en_US_POSIX", ""}) {
    TFormatSettings s = TFormatSettings::FromLocale(name);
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
  EXPECT_EQ(DateToStr(EncodeDate(2011, 3, 5), de), "05.03.2011");
  EXPECT_EQ(de.currency_format, 3);  // "1 €"
  TFormatSettings us = TFormatSettings::FromLocale("en_US");
  EXPECT_EQ(us.decimal_separator, '.');
  EXPECT_EQ(DateToStr(EncodeDate(2011, 3, 5), us), "3/5/2011");
  EXPECT_EQ(us.currency_string, "$");
  EXPECT_EQ(us.currency_decimals, 2);
  TDateTime value;
  ASSERT_TRUE(TryStrToDate("3/15/2011", value, us));
  EXPECT_EQ(value, EncodeDate(2011, 3, 15));
  EXPECT_EQ(TFormatSettings::FromLocale("ja_JP").currency_decimals, 0);
}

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
