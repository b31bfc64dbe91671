// Date patterns; see date_formater.h.
#include "engine/core/values/date_formater.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "engine/codec/qel_exception.h"
#include "platform/text/code_page.h"
#include "platform/text/format_settings.h"
#include "platform/text/identifier.h"

namespace qel {
namespace {

// One entry of the token table: the pattern text matched case-insensitively, and the width
// OutputWidth counts for it.
struct TokenInfo {
  std::string_view text;
  // Widest text Format writes for this token; for names it is a fixed figure, independent of the
  // current format settings.
  int32_t width;
};

// Indexed by Kind; the literal's width is its length.
constexpr TokenInfo kTokenTable[] = {
    {"YYYY", 4}, {"YY", 2},   {"YEAR", 4}, {"Q", 1},  {"MONTH", 9}, {"MON", 3}, {"MM", 2},
    {"M", 2},    {"RM", 4},   {"DDD", 3},  {"DD", 2}, {"DAY", 12},  {"DY", 3},  {"DW", 2},
    {"D", 2},    {"HH12", 2}, {"HH24", 2}, {"HH", 2}, {"H12", 2},   {"H24", 2}, {"H", 2},
    {"NN", 2},   {"N", 2},    {"SS", 2},   {"S", 2},  {"AMPM", 2},
};
// The token count, used to walk the table by kind index; it must match the Kind enum up to
// kLiteral.
constexpr int kTokenKinds = sizeof kTokenTable / sizeof kTokenTable[0];

// Gives 5, the length of "MONTH" and "AMPM"'s longer rival; the constructor never tries a
// candidate longer than this.
size_t LongestToken() {
  size_t longest = 0;
  for (const TokenInfo& t : kTokenTable) longest = std::max(longest, t.text.size());
  return longest;
}

// Holds an int32 with sign and padding well within 16 bytes; "%.4d" zero-pads to at least four
// digits, so 5 prints as "0005".
std::string Printf(const char* format, int32_t value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

// Expects a month from 1 to 12; month 3 gives kRoman[2], "III".
std::string Roman(int32_t month) {
  static constexpr const char* kRoman[] = {"I",   "II",   "III", "IV", "V",  "VI",
                                           "VII", "VIII", "IX",  "X",  "XI", "XII"};
  return kRoman[month - 1];
}

bool IsDigit(std::string_view text, size_t pos) {
  return pos < text.size() && text[pos] >= '0' && text[pos] <= '9';
}

// Exactly `count` digits at pos.
int32_t Digits(std::string_view text, size_t& pos, size_t count) {
  int32_t value = 0;
  for (size_t k = 0; k < count; ++k) {
    if (!IsDigit(text, pos)) {
      throw platform::EConvertError(
          "'" + platform::Cp1252ToUtf8(text.substr(std::min(pos, text.size()))) +
          "' is not a valid integer value");
    }
    // Each digit shifts the value one decimal place: "05" gives 0 then 5.
    value = value * 10 + (text[pos++] - '0');
  }
  return value;
}

// One digit when the character after the first is not a digit, else two.
int32_t OneOrTwoDigits(std::string_view text, size_t& pos) {
  // Decides on the character after the first: in "5/3" the '/' after '5' makes this read one digit
  // and leave pos on '/'; a non-digit at pos still fails in Digits.
  return Digits(text, pos, IsDigit(text, pos + 1) ? 2 : 1);
}

}  // namespace

// Walks the pattern once: quoted text becomes a literal token, otherwise the longest token
// starting here is taken, and a character that starts no token is added to the running literal.
TDateFormater::TDateFormater(std::string_view pattern) {
  const size_t longest = LongestToken();
  std::string literal;
  // Closes the running literal before any token or quoted section is pushed, so adjacent plain
  // characters such as "xyz" end up in one literal token.
  auto flush = [&] {
    if (!literal.empty()) tokens_.push_back({kLiteral, std::move(literal)});
    literal.clear();
  };
  for (size_t i = 0; i < pattern.size();) {
    char c = pattern[i];
    if (c == '\'' || c == '"') {
      size_t end = pattern.find(c, i + 1);
      // An unclosed quote runs to the end of the pattern; i then moves past the end and the loop
      // stops.
      if (end == std::string_view::npos) end = pattern.size();
      flush();
      // Empty quotes add nothing; "'it''s'" is two quoted sections, so the doubled quote is no
      // escape and yields the literals "it" and "s".
      if (end > i + 1)
        tokens_.push_back({kLiteral, std::string(pattern.substr(i + 1, end - i - 1))});
      i = end + 1;
      continue;
    }
    bool matched = false;
    // Lengths shrink from the longest possible down to 1, so at "DDD" the three-letter token wins
    // over "DD"; in "DYDW" no 4- or 3-character candidate matches and "DY" is taken.
    for (size_t length = std::min(longest, pattern.size() - i); length >= 1 && !matched; --length) {
      std::string candidate = platform::AsciiUpperCase(pattern.substr(i, length));
      for (int kind = 0; kind < kTokenKinds; ++kind) {
        if (kTokenTable[kind].text == candidate) {
          flush();
          // The token keeps the pattern's own spelling, so "hh12" stays lower case in Tokens().
          tokens_.push_back({static_cast<Kind>(kind), std::string(pattern.substr(i, length))});
          i += length;
          matched = true;
          break;
        }
      }
    }
    // Only one character is moved to the literal, so a token may start at the very next position:
    // "x" then "D" in "xD".
    if (!matched) literal += pattern[i++];
  }
  flush();
}

std::string TDateFormater::Format(platform::TDateTime value) const {
  const platform::TFormatSettings& settings = platform::FormatSettings();
  platform::DateParts date = platform::DecodeDate(value);
  platform::TimeParts time = platform::DecodeTime(value);
  // Names in the settings are UTF-8; the output is single-byte engine text, so each name is
  // converted.
  auto name = [](const std::string& utf8) { return platform::Utf8ToCp1252(utf8); };
  std::string out;
  for (const Token& t : tokens_) {
    switch (t.kind) {
      case kYYYY:
      case kYEAR:
        out += Printf("%.4d", date.year);
        break;
      case kYY:
        out += Printf("%.2d", date.year % 100);
        break;
      case kQ:
        out += Printf("%d", (date.month - 1) / 3 + 1);
        break;
      case kMONTH:
        out += name(settings.long_month_names[date.month - 1]);
        break;
      case kMON:
        out += name(settings.short_month_names[date.month - 1]);
        break;
      case kMM:
        out += Printf("%.2d", date.month);
        break;
      case kM:
        out += Printf("%d", date.month);
        break;
      case kRM:
        out += Roman(date.month);
        break;
      case kDDD:
        // The % 7 turns a 7 from DayOfTheWeek into index 0 of the name arrays; in the tests a
        // Saturday gives 6 and "Sat".
        out += name(settings.short_day_names[platform::DayOfTheWeek(value) % 7]);
        break;
      case kDD:
        out += Printf("%.2d", date.day);
        break;
      case kDAY:
        out += name(settings.long_day_names[platform::DayOfTheWeek(value) % 7]);
        break;
      case kDY:
        out += Printf("%d", platform::DayOfTheYear(value));
        break;
      case kDW:
        out += Printf("%d", platform::DayOfTheWeek(value));
        break;
      case kD:
        out += Printf("%d", date.day);
        break;
      case kHH12:
      case kHH:
        // The 12-hour forms take hour % 12, so 15 gives "03".
        out += Printf("%.2d", time.hour % 12);
        break;
      case kHH24:
        out += Printf("%.2d", time.hour);
        break;
      case kH12:
      case kH:
        out += Printf("%d", time.hour % 12);
        break;
      case kH24:
        out += Printf("%d", time.hour);
        break;
      case kNN:
        out += Printf("%.2d", time.minute);
        break;
      case kN:
        out += Printf("%d", time.minute);
        break;
      case kSS:
        out += Printf("%.2d", time.second);
        break;
      case kS:
        out += Printf("%d", time.second);
        break;
      case kAMPM:
        // Hours 12 to 23 are PM, 0 to 11 AM.
        out += time.hour > 11 ? "PM" : "AM";
        break;
      case kLiteral:
        out += t.text;
        break;
    }
  }
  return out;
}

platform::TDateTime TDateFormater::Parse(std::string_view text) const {
  int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  size_t pos = 0;
  for (const Token& t : tokens_) {
    switch (t.kind) {
      case kYYYY:
      case kYEAR:
        // Every component starts at 0 and only tokens present in the pattern set one, so the
        // checks after the loop can tell which parts were given.
        year = Digits(text, pos, 4);
        break;
      case kYY: {
        int32_t yy = Digits(text, pos, 2);
        // Two-digit years below 30 go to the 2000s, the rest to the 1900s: "11" gives 2011, "45"
        // gives 1945.
        year = yy < 30 ? 2000 + yy : 1900 + yy;
        break;
      }
      case kQ:
        // A quarter sets its first month: quarter 2 gives 3 * 2 - 2 = 4.
        month = 3 * Digits(text, pos, 1) - 2;
        break;
      case kMM:
        month = Digits(text, pos, 2);
        break;
      case kM:
        month = OneOrTwoDigits(text, pos);
        break;
      case kDD:
        day = Digits(text, pos, 2);
        break;
      case kD:
        day = OneOrTwoDigits(text, pos);
        break;
      case kHH24:
        hour = Digits(text, pos, 2);
        break;
      case kHH12:
      case kHH:
      case kH12:
      case kH24:
      case kH:
        hour = OneOrTwoDigits(text, pos);
        break;
      case kNN:
        minute = Digits(text, pos, 2);
        break;
      case kN:
        minute = OneOrTwoDigits(text, pos);
        break;
      case kSS:
        second = Digits(text, pos, 2);
        break;
      case kS:
        second = OneOrTwoDigits(text, pos);
        break;
      case kAMPM: {
        std::string word =
            pos < text.size() ? platform::AsciiUpperCase(text.substr(pos, 2)) : std::string();
        // Only the first two characters are compared, after upper-casing, so "pm" is accepted.
        if (word == "PM") {
          hour += 12;
        } else if (word != "AM") {
          throw EQELException(30129, "AM/PM word expected, but '%s' found", {word});
        }
        // Added to the hour read earlier, so the AMPM token must come after the hour to take
        // effect: "03 pm" gives 15.
        pos += 2;
        break;
      }
      // Skipped by the length of the token text in the pattern, not the length of the text
      // actually present, and its content is not checked.
      default:  // names, Roman months, day numbers and literals are skipped
        pos += t.text.size();
    }
  }
  platform::TDateTime date = 0;
  // A date part is built only when year, month and day are all set; otherwise it stays 0, as for
  // "MON DD YYYY", where the name sets no month.
  if (year != 0 && month != 0 && day != 0) date = platform::EncodeDate(year, month, day);
  platform::TDateTime time = platform::EncodeTime(hour, minute, second, 0);
  // For a date before day zero the time is subtracted, so the time still widens the value's
  // magnitude in the direction of its sign.
  return date < 0 ? date - time : date + time;
}

TQELAdvancedFieldType TDateFormater::ResultType() const {
  bool all_time = true, all_date = true, any = false;
  for (const Token& t : tokens_) {
    if (t.kind == kLiteral) continue;
    any = true;
    // Relies on the enum order: every kind from kHH12 on, including kAMPM, is a time token and
    // every kind before it a date token.
    if (t.kind >= kHH12)
      all_date = false;
    else
      all_time = false;
  }
  // A pattern with no tokens, or only literals, gives DATETIME.
  if (!any) return aftDateTime;
  if (all_time) return aftTime;
  if (all_date) return aftDate;
  return aftDateTime;
}

int32_t TDateFormater::OutputWidth() const {
  int32_t width = 0;
  for (const Token& t : tokens_) {
    // Literals count their own length: "DD.MM.YYYY" gives 2 + 1 + 2 + 1 + 4 = 10.
    width += t.kind == kLiteral ? static_cast<int32_t>(t.text.size()) : kTokenTable[t.kind].width;
  }
  return width;
}

}  // namespace qel
