// Float display text; see float_format.h.
#include "platform/text/float_format.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/text/number_text.h"

namespace platform {
namespace {

// One section of a picture format, read once.
struct Picture {
  // Literal text stays in the prefix until the first digit placeholder, '.' or exponent is seen.
  std::string prefix;  // literal text before the first digit
  std::string suffix;  // literal text after the last digit (or the exponent)
  // Counts the integer placeholders from the first '0' onward, so "#,##0" gives 1 and "000" gives
  // 3; the laid digits are padded with zeros to this width.
  int integer_min = 0;  // integer digits always written
  // Used only by the scientific form, where it sets how many digits stand before the decimal
  // separator (at least one).
  int integer_digits = 0;  // integer placeholders
  // Equals the position of the last '0' after the point: "0.0#" gives min 1 and max 2, so 2 is
  // written as "2.0" and 2.126 as "2.13".
  int decimals_min = 0;  // decimals always written
  int decimals_max = 0;  // decimals written when significant
  bool thousands = false;
  bool scientific = false;
  char exponent_letter = 'E';
  bool exponent_plus = false;  // "E+": a positive exponent shows its sign
  // The count of '0's after "E+" or "E-"; the shown exponent is padded with zeros to this width.
  int exponent_digits = 0;
};

// Splits on ';' outside quotes and keeps the quote marks in the section text for Parse. An empty
// format gives one empty section, and "0.0;;nil" gives "0.0", "" and "nil".
std::vector<std::string> Sections(const std::string& format) {
  std::vector<std::string> sections(1);
  char quote = 0;
  for (char c : format) {
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == ';') {
      sections.emplace_back();
      continue;
    }
    sections.back() += c;
  }
  return sections;
}

// Reads the section character by character. Placeholders, the first '.', ',' and the exponent
// change the counts, and everything else is literal text.
Picture Parse(const std::string& section) {
  Picture p;
  bool digits_seen = false;
  bool decimal_point = false;
  bool zero_seen = false;  // a "0" among the integer placeholders so far
  for (size_t i = 0; i < section.size(); ++i) {
    const char c = section[i];
    std::string literal;
    // An unterminated quote takes the rest of the section; setting i to the closing quote lets the
    // loop's ++i step past it.
    if (c == '"' || c == '\'') {
      const size_t end = section.find(c, i + 1);
      const size_t stop = end == std::string::npos ? section.size() : end;
      literal = section.substr(i + 1, stop - i - 1);
      i = stop;
    } else if ((c == '0' || c == '#') && !p.scientific) {
      digits_seen = true;
      if (decimal_point) {
        ++p.decimals_max;
        if (c == '0') p.decimals_min = p.decimals_max;
      } else {
        ++p.integer_digits;
        if (c == '0') zero_seen = true;
        if (zero_seen) ++p.integer_min;
      }
      continue;
    } else if (c == '.' && !decimal_point && !p.scientific) {
      decimal_point = true;
      digits_seen = true;
      continue;
    } else if (c == ',' && digits_seen && !decimal_point && !p.scientific) {
      p.thousands = true;
      continue;
    } else if ((c == 'E' || c == 'e') && digits_seen && !p.scientific && i + 1 < section.size() &&
               (section[i + 1] == '+' || section[i + 1] == '-')) {
      p.scientific = true;
      p.exponent_letter = c;
      p.exponent_plus = section[i + 1] == '+';
      i += 2;
      while (i < section.size() && section[i] == '0') {
        ++p.exponent_digits;
        ++i;
      }
      // Steps back onto the last exponent '0' so that the loop's ++i lands on the next unread
      // character.
      --i;
      continue;
    } else {
      literal = std::string(1, c);
    }
    (digits_seen ? p.suffix : p.prefix) += literal;
  }
  return p;
}

// Adds a separator after each digit whose count of digits to its right is a positive multiple of
// three: "1234567" becomes "1,234,567", and "999" is unchanged.
std::string GroupThousands(const std::string& digits, char separator) {
  std::string out;
  const size_t n = digits.size();
  for (size_t i = 0; i < n; ++i) {
    out += digits[i];
    const size_t left = n - 1 - i;
    if (left > 0 && left % 3 == 0) out += separator;
  }
  return out;
}

// Decimals beyond `keep` that are zero are dropped.
void TrimDecimals(std::string& decimals, int keep) {
  while (static_cast<int>(decimals.size()) > keep && decimals.back() == '0') decimals.pop_back();
}

// The digits of a non-negative value in the picture's layout (no prefix,
// suffix or sign).
std::string Lay(const Picture& p, long double value, const TFormatSettings& settings) {
  std::string integer;
  std::string decimals;
  std::string exponent;
  // %LE with significant - 1 decimals prints exactly `significant` digits. For "0.00E+00" and
  // 12345 this is "1.23E+04", so the digits are "123" and the power is 4.
  if (p.scientific) {
    const int leading = std::max(1, p.integer_digits);
    const int significant = leading + p.decimals_max;
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "%.*LE", significant - 1, value);
    std::string text = buffer;
    const size_t e = text.find('E');
    std::string digits = text.substr(0, e);
    digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
    int power = std::stoi(text.substr(e + 1));
    // Zero is forced to power 0 so that "0.0E+00" shows "E+00".
    if (value == 0) power = 0;
    // More leading digits move the point right: with "00.0E+0" and 1234, the digits "123" at power
    // 3 become "12.3E+2".
    power -= leading - 1;
    integer = digits.substr(0, static_cast<size_t>(leading));
    decimals = digits.substr(static_cast<size_t>(leading));
    TrimDecimals(decimals, p.decimals_min);
    std::string shown = std::to_string(power < 0 ? -power : power);
    if (static_cast<int>(shown.size()) < p.exponent_digits) {
      shown.insert(0, static_cast<size_t>(p.exponent_digits) - shown.size(), '0');
    }
    // A negative power always shows '-'; a positive or zero power shows '+' only for "E+".
    exponent = std::string(1, p.exponent_letter) + (power < 0 ? "-" : p.exponent_plus ? "+" : "") +
               shown;
  } else {
    char buffer[96];
    // %Lf rounds to decimals_max. With no decimals there is no '.', and substr takes the whole
    // text as the integer part.
    std::snprintf(buffer, sizeof buffer, "%.*Lf", p.decimals_max, value);
    std::string text = buffer;
    const size_t dot = text.find('.');
    integer = text.substr(0, dot);
    if (dot != std::string::npos) decimals = text.substr(dot + 1);
    TrimDecimals(decimals, p.decimals_min);
    // Leading zeros are dropped before padding to integer_min, so "#" writes 0 as "" and "#.##"
    // writes 0.5 as ".5", while "000" writes 7 as "007".
    const size_t first = integer.find_first_not_of('0');
    integer = first == std::string::npos ? "" : integer.substr(first);
    if (static_cast<int>(integer.size()) < p.integer_min) {
      integer.insert(0, static_cast<size_t>(p.integer_min) - integer.size(), '0');
    }
    if (p.thousands) integer = GroupThousands(integer, settings.thousand_separator);
  }
  std::string out = integer;
  if (!decimals.empty()) out += settings.decimal_separator + decimals;
  return out + exponent;
}

// Separators, the exponent letter and the sign do not count as digits; only a digit 1 to 9 makes
// the text non-zero.
bool AllZero(const std::string& laid) {
  return std::none_of(laid.begin(), laid.end(), [](char c) { return c >= '1' && c <= '9'; });
}

// The exponent's digits do not make a value non-zero.
std::string Mantissa(const Picture& p, const std::string& laid) {
  if (!p.scientific) return laid;
  const size_t e = laid.find(p.exponent_letter);
  return e == std::string::npos ? laid : laid.substr(0, e);
}

}  // namespace

// NaN and infinities are named before any formatting.
std::string FloatToStrGeneral(long double value, int precision, const TFormatSettings& settings) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  precision = std::clamp(precision, 1, 18);
  char buffer[64];
  // %LG rounds to `precision` significant digits, drops trailing zeros and picks fixed or
  // scientific form.
  std::snprintf(buffer, sizeof buffer, "%.*LG", precision, value);
  std::string text = buffer;
  // "1E+20" -> "1E20", "1E-05" -> "1E-5", as FloatToStr writes exponents.
  const size_t e = text.find('E');
  if (e != std::string::npos) {
    const std::string mantissa = text.substr(0, e);
    const std::string exponent = text.substr(e + 1);
    const bool negative = exponent[0] == '-';
    // Skips the sign and leading zeros of the exponent, so "1E+20" becomes "1E20" and "1E-05"
    // becomes "1E-5".
    const size_t digits = exponent.find_first_not_of("+-0");
    text = mantissa + "E" + (negative ? "-" : "") +
           (digits == std::string::npos ? "0" : exponent.substr(digits));
  }
  for (char& c : text) {
    if (c == '.') c = settings.decimal_separator;
  }
  return text;
}

std::string FormatFloat(const std::string& format, long double value,
                        const TFormatSettings& settings) {
  // Non-finite values go to FloatToStr, as does an empty format.
  if (format.empty() || !std::isfinite(value)) return FloatToStr(value, settings);
  const std::vector<std::string> sections = Sections(format);
  // A section is used only if it exists and is non-empty; otherwise the first section applies.
  auto usable = [&](size_t i) { return i < sections.size() && !sections[i].empty(); };
  const bool negative = value < 0;
  // The first section lays the magnitude, and the zero and sign decisions below rest on that
  // layout.
  const long double magnitude = negative ? -value : value;
  const Picture first = Parse(sections[0]);
  const std::string laid_first = Lay(first, magnitude, settings);
  // The zero section wins whenever the first layout shows only zeros: with "0.0;(0.0);nil", 0.01
  // lays as "0.0" and gives "nil".
  if (AllZero(Mantissa(first, laid_first)) && usable(2)) {
    const Picture zero = Parse(sections[2]);
    return zero.prefix + Lay(zero, 0, settings) + zero.suffix;
  }
  // The negative section writes no minus; any sign comes from its literals, as in "(1.3)".
  if (negative && usable(1)) {
    const Picture minus = Parse(sections[1]);
    return minus.prefix + Lay(minus, magnitude, settings) + minus.suffix;
  }
  // A value that rounds to zero loses its sign ("0.00" with -0.001 gives "0.00"), and the minus
  // goes before the prefix ("$0.00" with -1 gives "-$1.00").
  const bool sign = negative && !AllZero(Mantissa(first, laid_first));
  return (sign ? "-" : "") + first.prefix + laid_first + first.suffix;
}

}  // namespace platform
