/*
 * Covers FloatToStr's digit and exponent form and its separator swap, CurrToStr's rounding,
 * TryStrToFloat's point-only parsing, the integer readers' range limits, and TryStrToCurr's use of
 * the settings' separator.
 */
#include "platform/text/number_text.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(NumberTextTest, FloatToStrIsShortestGeneralForm) {
  TFormatSettings c = TFormatSettings::CLocale();
  TFormatSettings comma = c;
  comma.decimal_separator = ',';
  struct Case {
    long double value;
    const char* text;
  };
  for (Case k :
       {Case{1.5L, "1.5"}, Case{0.1L, "0.1"}, Case{100, "100"}, Case{-0.001L, "-0.001"},
        Case{1e20L, "1E20"}, Case{1.25e-7L, "1.25E-7"}, Case{1.0L / 3, "0.333333333333333"}}) {
    EXPECT_EQ(FloatToStr(k.value, c), k.text);
  }
  // Only the separator character changes; the digits are those of the CLocale case.
  EXPECT_EQ(FloatToStr(1.5L, comma), "1,5");
  EXPECT_EQ(CurrToStr(12.34567, c), "12.3457");
  EXPECT_EQ(CurrToStr(12.5, comma), "12,5");
}

TEST(NumberTextTest, FloatsAreReadWithAPointOnly) {
  struct Case {
    const char* text;
    bool ok;
    long double value;
  };
  // "1,5" fails because only a point is read; "nan" and "inf" fail as non-finite, "++1" through
  // the explicit second-sign check.
  for (Case k : {Case{"1.5", true, 1.5L}, Case{" -2.5e3 ", true, -2500}, Case{"+7", true, 7},
                 Case{"1,5", false, 0}, Case{"", false, 0}, Case{"1.5x", false, 0},
                 Case{"nan", false, 0}, Case{"inf", false, 0}, Case{"++1", false, 0}}) {
    long double out = 0;
    ASSERT_EQ(TryStrToFloat(k.text, out), k.ok) << k.text;
    if (k.ok) {
      EXPECT_EQ(out, k.value) << k.text;
    }
  }
}

TEST(NumberTextTest, IntegersCheckTheirRange) {
  int32_t i;
  int64_t l;
  // The lowest int32 is accepted despite the leading blank, while 2147483648, one above the
  // highest, is refused.
  EXPECT_TRUE(TryStrToInt(" -2147483648", i));
  EXPECT_EQ(i, INT32_MIN);
  EXPECT_FALSE(TryStrToInt("2147483648", i));
  EXPECT_FALSE(TryStrToInt("12a", i));
  EXPECT_FALSE(TryStrToInt("1.0", i));
  EXPECT_TRUE(TryStrToInt64("9223372036854775807", l));
  EXPECT_EQ(l, INT64_MAX);
  EXPECT_FALSE(TryStrToInt64("9223372036854775808", l));
}

TEST(NumberTextTest, CurrencyUsesTheSettingsSeparator) {
  TFormatSettings comma = TFormatSettings::CLocale();
  comma.decimal_separator = ',';
  double amount;
  ASSERT_TRUE(TryStrToCurr("12,34567", amount, comma));
  EXPECT_DOUBLE_EQ(amount, 12.3457);
  // Once the separator is ',', a point is no longer read as one.
  EXPECT_FALSE(TryStrToCurr("12.5", amount, comma));
  ASSERT_TRUE(TryStrToCurr("-3.5", amount, TFormatSettings::CLocale()));
  EXPECT_DOUBLE_EQ(amount, -3.5);
}

}  // namespace
}  // namespace platform
