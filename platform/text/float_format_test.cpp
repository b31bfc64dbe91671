// Float display text: the general form to a number of significant digits
// and the picture formats of float fields.
#include "platform/text/float_format.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/text/number_text.h"

namespace platform {
namespace {

class FloatFormatTest : public ::testing::Test {
 protected:
  // The calls below that pass no settings read the process-wide settings, so these are set to the
  // C locale for the test and restored afterward.
  void SetUp() override {
    saved_ = FormatSettings();
    SetFormatSettings(TFormatSettings::CLocale());
  }
  void TearDown() override { SetFormatSettings(saved_); }

  TFormatSettings saved_;
};

TEST_F(FloatFormatTest, GeneralFormRoundsToTheSignificantDigits) {
  struct Case {
    long double value;
    int precision;
    const char* text;
  };
  // Each case gives a value, the number of significant digits and the expected text with '.' as
  // the decimal separator; the comments mark rounding carries, trailing-zero removal and the
  // switch to scientific form.
  const Case cases[] = {
      {2.3456789L, 4, "2.346"},
      {2.3456789L, 3, "2.35"},
      {2.3456789L, 15, "2.3456789"},
      {12.5L, 4, "12.5"},            // no trailing zeros
      {100, 3, "100"},               // three digits still fit
      {1000, 3, "1E3"},              // the fourth integer digit does not
      {12345.678L, 4, "1.235E4"},
      {0.000123456L, 3, "0.000123"},
      {0.00001234L, 3, "1.23E-5"},   // below 1E-4: scientific
      {-7.26L, 2, "-7.3"},
      {-7.26L, 1, "-7"},
      {0, 4, "0"},
      {99.96L, 3, "100"},            // rounding carries into a new digit
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FloatToStrGeneral(c.value, c.precision), c.text)
        << static_cast<double>(c.value) << " to " << c.precision;
  }
}

TEST_F(FloatFormatTest, FifteenDigitsIsFloatToStr) {
  // Covers a repeating fraction, a large power, a small negative, a twelve-digit integer with a
  // half, a tiny value and zero.
  for (long double v : {1.0L / 3, 1e20L, -0.001L, 123456789012.5L, 1e-7L, 0.0L}) {
    EXPECT_EQ(FloatToStrGeneral(v, 15), FloatToStr(v)) << static_cast<double>(v);
  }
}

TEST_F(FloatFormatTest, GeneralFormWritesTheLocaleDecimalSeparator) {
  TFormatSettings comma = TFormatSettings::CLocale();
  comma.decimal_separator = ',';
  EXPECT_EQ(FloatToStrGeneral(1.256L, 3, comma), "1,26");
}

TEST_F(FloatFormatTest, PictureFormats) {
  struct Case {
    const char* format;
    long double value;
    const char* text;
  };
  // Cases cover rounding, padding with '0', dropping with '#', grouping, each of the three
  // sections, scientific form with both exponent letters, quoted and unquoted literals, and where
  // the minus sign goes.
  const Case cases[] = {
      {"0.00", 3.14159L, "3.14"},
      {"0.00", -2.5L, "-2.50"},
      {"0.00", -0.001L, "0.00"},  // rounds to zero: no sign
      {"#,##0.00", 1234567.891L, "1,234,567.89"},
      {"#,##0", 999, "999"},
      {"#.##", 0.5L, ".5"},
      {"0.0#", 2, "2.0"},
      {"0.0#", 2.126L, "2.13"},
      {"000", 7, "007"},
      {"#", 0, ""},
      {"0", 2.6L, "3"},
      {"0.0;(0.0);nil", 1.26L, "1.3"},
      {"0.0;(0.0);nil", -1.26L, "(1.3)"},
      {"0.0;(0.0);nil", 0, "nil"},
      {"0.0;(0.0);nil", 0.01L, "nil"},  // zero in the first section's layout
      {"0.0;(0.0)", 0, "0.0"},
      {"0.0;;nil", -4, "-4.0"},         // an empty section uses the first
      {"0.00E+00", 12345, "1.23E+04"},
      {"0.00E+00", 0.0012345L, "1.23E-03"},
      {"0.0E-0", 1234, "1.2E3"},
      {"0.0e-0", 0.00123L, "1.2e-3"},
      {"0.0E+00", 0, "0.0E+00"},
      {"'Total: '0.0' mmol'", 5.56L, "Total: 5.6 mmol"},
      {"\"n=\"0", 12, "n=12"},
      {"$0.00", -1, "-$1.00"},
      {"0.0 %", 12.34L, "12.3 %"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatFloat(c.format, c.value), c.text)
        << c.format << " " << static_cast<double>(c.value);
  }
}

TEST_F(FloatFormatTest, PictureFormatsUseTheLocaleSeparators) {
  TFormatSettings german = TFormatSettings::CLocale();
  german.decimal_separator = ',';
  german.thousand_separator = '.';
  // Grouping writes the thousands separator '.' and the point writes ',', so the separators come
  // from the settings, not the format.
  EXPECT_EQ(FormatFloat("#,##0.00", 1234.5L, german), "1.234,50");
  // An empty format falls back to FloatToStr, which also writes the settings' decimal separator.
  EXPECT_EQ(FormatFloat("", 1.5L, german), "1,5");
}

}  // namespace
}  // namespace platform
