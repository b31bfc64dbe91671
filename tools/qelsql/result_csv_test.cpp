// The printed form of values and the CSV lines of `qelsql sql`.
#include "tools/qelsql/result_csv.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

namespace qelsql {
namespace {

using namespace qel;

// Each pair is an input and its expected field. The empty and space-padded cases check that
// nothing is quoted without one of the four special characters.
TEST(ResultCsvTest, FieldsAreQuotedOnlyWhenTheyMustBe) {
  const struct {
    const char* text;
    const char* field;
  } cases[] = {
      {"plain", "plain"},
      {"", ""},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"cr\rhere", "\"cr\rhere\""},
      {" spaced ", " spaced "},
  };
  // The input is streamed into the failure message so that a failing case names itself.
  for (const auto& c : cases) EXPECT_EQ(CsvField(c.text), c.field) << c.text;
}

TEST(ResultCsvTest, ValuesHaveOneTextFormPerType) {
  struct Case {
    const char* what;
    TQELAdvancedFieldType type;
    std::function<void(TQELVariant&)> set;
    const char* text;
  };
  // The large integer is 2^53+1, which a double cannot hold, so its text shows that no rounding
  // happened. Date 734562 is 66 days after 734496 (2011-12-25) and lands on 2012-02-29.
  const Case cases[] = {
      {"null", aftInteger, [](TQELVariant& v) { v.Clear(bftInteger); }, ""},
      {"true", aftLogical, [](TQELVariant& v) { v.SetLogical(true); }, "TRUE"},
      {"false", aftLogical, [](TQELVariant& v) { v.SetLogical(false); }, "FALSE"},
      {"integer", aftInteger, [](TQELVariant& v) { v.SetInteger(-42); }, "-42"},
      {"largeint", aftLargeint, [](TQELVariant& v) { v.SetLargeint(9007199254740993); },
       "9007199254740993"},
      {"cardinal", aftCardinal, [](TQELVariant& v) { v.SetCardinal(4000000000u); },
       "4000000000"},
      {"float 2.0", aftFloat, [](TQELVariant& v) { v.SetFloat(2.0); }, "2"},
      {"float 0.1", aftFloat, [](TQELVariant& v) { v.SetFloat(0.1); }, "0.1"},
      {"float 1e-7", aftFloat, [](TQELVariant& v) { v.SetFloat(1e-7); }, "1e-07"},
      {"currency", aftCurrency, [](TQELVariant& v) { v.SetCurrency(12.5); }, "12.5"},
      {"single", aftSingle, [](TQELVariant& v) { v.SetSingle(0.1f); }, "0.1"},
      {"extended", aftExtended, [](TQELVariant& v) { v.SetExtended(0.5L); }, "0.5"},
      {"date", aftDate, [](TQELVariant& v) { v.SetDate(734496); }, "2011-12-25"},
      {"first date", aftDate, [](TQELVariant& v) { v.SetDate(1); }, "0001-01-01"},
      {"leap day", aftDate, [](TQELVariant& v) { v.SetDate(734562); }, "2012-02-29"},
      {"empty date", aftDate, [](TQELVariant& v) { v.SetDate(kEmptyDate); }, ""},
      {"midnight", aftTime, [](TQELVariant& v) { v.SetTime(0); }, "00:00:00"},
      {"time", aftTime, [](TQELVariant& v) { v.SetTime(((13 * 60 + 5) * 60 + 9) * 1000); },
       "13:05:09"},
      {"time ms", aftTime, [](TQELVariant& v) { v.SetTime(1000 + 7); }, "00:00:01.007"},
      {"datetime", aftDateTime,
       [](TQELVariant& v) { v.SetDateTime(TQELDateTimeValue{734496, 30 * 60000}); },
       "2011-12-25 00:30:00"},
      {"timestamp ms", aftTimeStamp,
       [](TQELVariant& v) { v.SetDateTime(TQELDateTimeValue{734496, 999}); },
       "2011-12-25 00:00:00.999"},
      {"text", aftString, [](TQELVariant& v) { v.SetString("caf\xE9"); }, "caf\xC3\xA9"},
      {"wide", aftWideString, [](TQELVariant& v) { v.SetWideString(u"\u00E9\u4E2D"); },
       "\xC3\xA9\xE4\xB8\xAD"},
      {"bytes", aftBytes,
       [](TQELVariant& v) {
         const uint8_t bytes[] = {0x00, 0xAB, 0x7F};
         // The leading zero byte must still print as two digits, "00".
         v.SetData(bytes, 3, true, bftBytes);
       },
       "00ab7f"},
  };
  // Each case gets a new variant, so nothing set by an earlier case carries over. The column type
  // passed to ValueText, not the setter used, picks the printed form.
  for (const Case& c : cases) {
    TQELVariant value;
    c.set(value);
    EXPECT_EQ(ValueText(value, c.type), c.text) << c.what;
  }
}

// Checks the blank line between sets, a set with a header and no rows, and a row whose only field
// is empty.
TEST(ResultCsvTest, ResultSetsAreSeparatedByABlankLine) {
  // A temporary file gives the writer a real FILE* whose contents can be read back.
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  ResultCsvWriter writer(out);
  writer.BeginResult({"id", "name"});
  writer.WriteRow({"1", "a,b"});
  writer.BeginResult({"n"});
  writer.BeginResult({"x"});
  writer.WriteRow({""});
  // Rewinding moves back to the start before reading, because writing left the position at the
  // end.
  std::rewind(out);
  std::string text;
  for (int c; (c = std::fgetc(out)) != EOF;) text += static_cast<char>(c);
  std::fclose(out);
  // The closing "\n\n" is the header of x followed by its row: a single empty field writes a bare
  // LF, which looks the same as a separator.
  EXPECT_EQ(text, "id,name\n1,\"a,b\"\n\nn\n\nx\n\n");
}

}  // namespace
}  // namespace qelsql
