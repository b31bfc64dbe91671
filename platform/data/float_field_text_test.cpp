// A float field's text: Precision significant digits in general form, the
// display format for the display text and the edit format for both when no
// display format is set, and the currency form only without a format.
#include <gtest/gtest.h>

#include <string>

#include "platform/data/numeric_fields.h"
#include "platform/data/test_memory_dataset.h"
#include "platform/text/format_settings.h"

namespace platform {
namespace {

using testing::TestMemoryDataSet;

class FloatFieldTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_settings_ = FormatSettings();
    SetFormatSettings(TFormatSettings::CLocale());
    ds_.SetName("T");
    ds_.FieldDefs().Add("F", ftFloat);
    ds_.Open();
    ds_.Append();
  }
  void TearDown() override {
    ds_.Close();
    SetFormatSettings(saved_settings_);
  }

  TFloatField& F() { return *static_cast<TFloatField*>(ds_.FieldByName("F")); }

  TFormatSettings saved_settings_;
  TestMemoryDataSet ds_;
};

TEST_F(FloatFieldTextTest, PrecisionGivesTheSignificantDigitsOfDisplayAndEditText) {
  struct Case {
    double value;
    int precision;
    const char* text;
  };
  const Case cases[] = {
      {7.123456, 15, "7.123456"},     // the default shows every digit
      {7.123456, 4, "7.123"},         // an aggregate's mean
      {7.123456, 3, "7.12"},          // a summary's mean
      {123.456, 4, "123.5"},
      {123.456, 3, "123"},
      {0.5, 4, "0.5"},                // no trailing zeros
      {123456.0, 4, "1.235E5"},       // more integer digits than the precision
      {-0.0456789, 3, "-0.0457"},
      {2.0 / 3.0, 1, "0.67"},         // a precision below 2 counts as 2
  };
  for (const Case& c : cases) {
    F().SetPrecision(c.precision);
    F().SetAsFloat(c.value);
    EXPECT_EQ(F().DisplayText(), c.text) << c.value << " precision " << c.precision;
    EXPECT_EQ(F().Text(), c.text) << c.value << " precision " << c.precision;
  }
}

TEST_F(FloatFieldTextTest, AsStringKeepsEveryDigitWhateverThePrecision) {
  F().SetPrecision(3);
  F().SetAsFloat(7.123456);
  EXPECT_EQ(F().AsString(), "7.123456");
  EXPECT_DOUBLE_EQ(F().AsFloat(), 7.123456);
}

TEST_F(FloatFieldTextTest, DisplayAndEditFormats) {
  F().SetAsFloat(1234.5678);
  F().SetPrecision(4);
  F().SetDisplayFormat("#,##0.00");
  EXPECT_EQ(F().DisplayText(), "1,234.57");
  EXPECT_EQ(F().Text(), "1235") << "the edit text stays in general form";
  F().SetEditFormat("0.0");
  EXPECT_EQ(F().Text(), "1234.6");
  EXPECT_EQ(F().DisplayText(), "1,234.57");
  F().SetDisplayFormat("");
  EXPECT_EQ(F().DisplayText(), "1234.6") << "without a display format the edit format shows";
  F().SetEditFormat("");
  EXPECT_EQ(F().DisplayText(), "1235");
}

TEST_F(FloatFieldTextTest, AFormatTakesPrecedenceOverTheCurrencyForm) {
  TFormatSettings dollars = TFormatSettings::CLocale();
  dollars.currency_string = "$";
  dollars.currency_decimals = 2;
  SetFormatSettings(dollars);
  F().SetCurrency(true);
  F().SetAsFloat(-3.5);
  EXPECT_EQ(F().DisplayText(), "-$3.50");
  F().SetDisplayFormat("0.0;(0.0)");
  EXPECT_EQ(F().DisplayText(), "(3.5)");
}

TEST_F(FloatFieldTextTest, ANullValueHasNoTextWhateverTheFormat) {
  F().SetDisplayFormat("0.00");
  F().SetPrecision(4);
  EXPECT_EQ(F().DisplayText(), "");
  EXPECT_EQ(F().Text(), "");
}

}  // namespace
}  // namespace platform
