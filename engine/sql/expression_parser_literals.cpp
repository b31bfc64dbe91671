// TQELExpressionParser's literals: numbers, strings, parameters, NULL and
// the DATE, TIME and TIMESTAMP literals with their ISO texts.
#include "engine/sql/expression_parser.h"

#include <cmath>
#include <cstdlib>
#include <string>

#include "engine/core/values/date_time_values.h"
#include "engine/sql/expression_nodes_values.h"
#include "engine/sql/expression_parser_internal.h"
#include "platform/text/date_time.h"

namespace qel {

using parser_internal::Make;
using parser_internal::Ptr;

namespace {

// Reads exactly count decimal digits starting at at, so "0712" gives 712; false when the text is
// too short or a character is not a digit.
bool DigitsAt(const std::string& text, size_t at, size_t count, int32_t& value) {
  if (at + count > text.size()) return false;
  value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

// Reads YYYY-MM-DD at offset at without checking what follows; TryEncodeDate rejects impossible
// dates such as month 13, and the result is the platform day number.
bool ParseIsoDate(const std::string& text, size_t at, int32_t& day) {
  int32_t y, m, d;
  if (!DigitsAt(text, at, 4, y) || text[at + 4] != '-' || !DigitsAt(text, at + 5, 2, m) ||
      text[at + 7] != '-' || !DigitsAt(text, at + 8, 2, d)) {
    return false;
  }
  platform::TDateTime value;
  if (!platform::TryEncodeDate(y, m, d, value)) return false;
  day = platform::DateTimeToDayNumber(value);
  return true;
}

// Reads HH:MM:SS at offset at, which must end the text: "01:02:03" gives ((1*60+2)*60+3)*1000 =
// 3723000 milliseconds.
bool ParseIsoTime(const std::string& text, size_t at, int32_t& msecs) {
  int32_t h, n, s;
  if (text.size() != at + 8 || !DigitsAt(text, at, 2, h) || text[at + 2] != ':' ||
      !DigitsAt(text, at + 3, 2, n) || text[at + 5] != ':' || !DigitsAt(text, at + 6, 2, s)) {
    return false;
  }
  if (h > 23 || n > 59 || s > 59) return false;
  msecs = ((h * 60 + n) * 60 + s) * 1000;
  return true;
}

}  // namespace

Ptr TQELExpressionParser::ParseLiteral() {
  const TToken& t = Current();
  auto c = Make<TQELExprNodeConst>();
  TQELVariant& v = c->Literal();
  switch (t.TokenType) {
    case tktInt: {
      // An integer text that overflows long long or has trailing characters becomes a float; one
      // within ±2147483646 is an Integer, and anything else is a Largeint, so 2147483647 and
      // 3000000000 are both Largeint.
      errno = 0;
      char* end = nullptr;
      const long long n = std::strtoll(t.Text.c_str(), &end, 10);
      if (errno == ERANGE || end == nullptr || *end != '\0') {
        v.Clear(bftFloat);
        v.SetFloat(std::strtod(t.Text.c_str(), nullptr));
      } else if (n >= -2147483646LL && n <= 2147483646LL) {
        v.Clear(bftInteger);
        v.SetInteger(static_cast<int32_t>(n));
      } else {
        v.Clear(bftLargeint);
        v.SetLargeint(n);
      }
      break;
    }
    case tktFloat: {
      const double d = std::strtod(t.Text.c_str(), nullptr);
      // Infinite or NaN float texts are refused.
      if (!std::isfinite(d)) Unexpected();
      v.Clear(bftFloat);
      v.SetFloat(d);
      break;
    }
    case tktQuotedString:
      v.Clear(bftString);
      v.SetString(t.Text);
      break;
    case tktParameter:
      // A parameter is a value, whatever its text would spell.
      if (t.ParamValue) v.Assign(*t.ParamValue, true);
      // A parameter without a value, or whose value has no type, becomes a cleared Integer.
      if (v.DataType() == bftUnknown) v.Clear(bftInteger);
      c->OuterRow = t.OuterRow;
      break;
    case tktReservedWord:
      if (t.ReservedWordNo == rwNULL) {
        // NULL is a cleared Integer-typed value.
        v.Clear(bftInteger);
        break;
      }
      if (t.ReservedWordNo == rwDATE || t.ReservedWordNo == rwTIME ||
          t.ReservedWordNo == rwTIMESTAMP) {
        return ParseDateLiteral();
      }
      // Any other reserved word is not a literal, so nothing is consumed.
      return nullptr;
    default:
      return nullptr;
  }
  ++pos_;
  return c;
}

// Needs DATE, TIME or TIMESTAMP followed by a quoted string, and consumes both tokens. A number
// after the word is an error reported at the number; anything else gives nullptr with nothing
// consumed.
Ptr TQELExpressionParser::ParseDateLiteral() {
  const int16_t word = Current().ReservedWordNo;
  const TToken& text_token = TokenAt(pos_ + 1);
  if (text_token.TokenType != tktQuotedString) {
    // DATE alone may be something else (a column type, a name); only a
    // literal with a string is taken here.
    if (text_token.TokenType == tktInt || text_token.TokenType == tktFloat) {
      ++pos_;
      const char* expected = word == rwDATE ? "Date string expected \"YYYY-MM-DD\", but found "
                                              "\"%s\" at line %d, column %d"
                                            : "Time string expected \"HH:MM:SS\", but found "
                                              "\"%s\" at line %d, column %d";
      Raise(word == rwDATE ? 20283 : word == rwTIME ? 20285 : 20287, expected, Current().Text);
    }
    return nullptr;
  }
  ++pos_;
  const std::string& text = text_token.Text;
  auto c = Make<TQELExprNodeConst>();
  TQELVariant& v = c->Literal();
  if (word == rwDATE) {
    int32_t day;
    // DATE needs exactly YYYY-MM-DD, ten characters.
    if (!ParseIsoDate(text, 0, day) || text.size() != 10) TokenExpected(20284, "YYYY-MM-DD");
    v.Clear(bftDate);
    v.SetDate(day);
  } else if (word == rwTIME) {
    int32_t msecs;
    // TIME takes HH:MM:SS alone, with hours up to 23.
    if (!ParseIsoTime(text, 0, msecs)) TokenExpected(20286, "HH:MM:SS");
    v.Clear(bftTime);
    v.SetTime(msecs);
  } else {
    int32_t day;
    int32_t msecs = 0;
    // TIMESTAMP takes a date alone, with time 0, or the date, one space at offset 10, and HH:MM:SS
    // from offset 11 to the end.
    if (!ParseIsoDate(text, 0, day) || (text.size() != 10 && (text.size() < 11 || text[10] != ' ' ||
                                                              !ParseIsoTime(text, 11, msecs)))) {
      TokenExpected(20288, "YYYY-MM-DD");
    }
    v.Clear(bftDateTime);
    v.SetDateTime(TQELDateTimeValue{day, msecs});
  }
  ++pos_;
  return c;
}

}  // namespace qel
