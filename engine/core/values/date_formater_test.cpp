/*
 * Tests TDateFormater end to end: how patterns split into tokens, the text Format produces for
 * each token from one fixed date and time, parsing back into date-time values and the errors on
 * bad input, and the result type and output width derived from the tokens. Each test builds
 * formatters from literal patterns and compares against expected strings, values or exception
 * codes, tracing each case by its pattern.
 */
#include "engine/core/values/date_formater.h"

#include <gtest/gtest.h>

#include "testing/engine/test_values.h"

namespace qel {
namespace {

using platform::EncodeDate;
using platform::EncodeTime;

class DateFormaterTest : public test::CLocaleTest {};

// Prints each token as its enum number, a colon and its text, so 26 marks a literal and 10 DD in
// the expected strings.
std::string Kinds(const TDateFormater& f) {
  std::string out;
  for (const TDateFormater::Token& t : f.Tokens()) {
    out += std::to_string(t.kind) + ":" + t.text + " ";
  }
  return out;
}

TEST_F(DateFormaterTest, TokenisesLongestFirstWithQuotesAndLiterals) {
  struct Case {
    const char* pattern;
    const char* tokens;
  };
  // "'it''s' Q" yields two literals because a doubled quote closes and reopens a quoted section;
  // "RMAMPM" shows tokens directly next to each other with no literal between them.
  const Case cases[] = {
      {"DD.MM.YYYY", "10:DD 26:. 6:MM 26:. 0:YYYY "},
      {"Month", "4:Month "},
      {"MON-DDD", "5:MON 26:- 9:DDD "},
      {"HH24:NN", "16:HH24 26:: 21:NN "},
      {"hh12", "15:hh12 "},
      {"\"Day\" D", "26:Day 26:  14:D "},
      {"'it''s' Q", "26:it 26:s 26:  3:Q "},
      {"'say \"hi\"'", "26:say \"hi\" "},
      {"xyz", "26:xyz "},
      {"RMAMPM", "8:RM 25:AMPM "},
      {"DYDW", "12:DY 13:DW "},
  };
  for (const Case& c : cases) EXPECT_EQ(Kinds(TDateFormater(c.pattern)), c.tokens) << c.pattern;
}

TEST_F(DateFormaterTest, FormatsEveryToken) {
  // The value falls on a Saturday in the first quarter, at 15:04:09, so every single-digit field
  // can show both its padded and unpadded form.
  platform::TDateTime value = EncodeDate(2011, 3, 5) + EncodeTime(15, 4, 9, 0);
  struct Case {
    const char* pattern;
    const char* text;
  };
  const Case cases[] = {
      {"DD.MM.YYYY", "05.03.2011"},
      {"YY YEAR Q", "11 2011 1"},
      {"MONTH MON RM", "March Mar III"},
      {"M/D", "3/5"},
      {"DDD DAY", "Sat Saturday"},
      {"DY DW", "64 6"},
      {"HH12 HH24 HH H12 H24 H", "03 15 03 3 15 3"},
      {"NN N SS S", "04 4 09 9"},
      {"AMPM", "PM"},
      {"'at' HH24", "at 15"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TDateFormater(c.pattern).Format(value), c.text) << c.pattern;
  // Hour 11 is the last AM hour; HH12 leaves it as 11.
  EXPECT_EQ(TDateFormater("AMPM HH12").Format(EncodeTime(11, 0, 0, 0)), "AM 11");
}

TEST_F(DateFormaterTest, ParsesBackWhatItFormats) {
  struct Case {
    const char* pattern;
    const char* text;
    double expected;
  };
  // Cases whose date part is 0 show that a missing day or a month given only by name leaves the
  // date unset while the time is still built.
  const Case cases[] = {
      {"DD.MM.YYYY", "05.03.2011", EncodeDate(2011, 3, 5)},
      {"D/M/YY", "5/3/11", EncodeDate(2011, 3, 5)},
      {"D/M/YY", "15/12/45", EncodeDate(1945, 12, 15)},
      {"YYYY Q", "2011 2", 0},  // no day: the date part is 0
      {"YYYY-MM-DD HH24:NN:SS", "2011-03-05 15:04:09",
       EncodeDate(2011, 3, 5) + EncodeTime(15, 4, 9, 0)},
      {"HH:NN AMPM", "03:04 pm", EncodeTime(15, 4, 0, 0)},
      {"H:N AMPM", "3:4 AM", EncodeTime(3, 4, 0, 0)},
      {"MON DD YYYY", "Mar 05 2011", 0},  // a name gives no month: the date part is 0
      {"HH24:NN", "07:30", EncodeTime(7, 30, 0, 0)},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(TDateFormater(c.pattern).Parse(c.text), c.expected) << c.pattern;
  }
  // The quarter sets the month: with a day it gives April.
  EXPECT_DOUBLE_EQ(TDateFormater("YYYY Q DD").Parse("2011 2 01"), EncodeDate(2011, 4, 1));
}

TEST_F(DateFormaterTest, ParseFailures) {
  try {
    // "XM" is neither word, so Parse raises 30129 and quotes the two characters it read.
    TDateFormater("HH AMPM").Parse("03 XM");
    FAIL();
  } catch (const EQELException& e) {
    EXPECT_EQ(e.NativeError(), 30129);
    EXPECT_EQ(e.Text(), "AM/PM word expected, but 'XM' found");
  }
  // Month 13 passes the digit reads and fails only when the date is encoded.
  EXPECT_THROW(TDateFormater("DD.MM.YYYY").Parse("05.13.2011"), platform::EConvertError);
  // The text ends before the year, so reading four digits fails at the end of the text.
  EXPECT_THROW(TDateFormater("DD.MM.YYYY").Parse("05.03"), platform::EConvertError);
}

TEST_F(DateFormaterTest, ResultTypeAndWidth) {
  struct Case {
    const char* pattern;
    TQELAdvancedFieldType type;
    int32_t width;
  };
  // "MONTH DAY" is 9 + 1 + 12 = 22 wide; "AMPM SS" is a time because AMPM sorts after kHH12.
  const Case cases[] = {
      {"HH24:NN", aftTime, 5},     {"DD.MM.YYYY", aftDate, 10}, {"YYYY HH24", aftDateTime, 7},
      {"'text'", aftDateTime, 4},  {"MONTH DAY", aftDate, 22},  {"AMPM SS", aftTime, 5},
      {"RM DY DW Q", aftDate, 13},
  };
  for (const Case& c : cases) {
    TDateFormater f(c.pattern);
    EXPECT_EQ(f.ResultType(), c.type) << c.pattern;
    EXPECT_EQ(f.OutputWidth(), c.width) << c.pattern;
  }
}

}  // namespace
}  // namespace qel
