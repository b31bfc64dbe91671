// Number text; see number_text.h.
#include "platform/text/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

namespace platform {
namespace {

// Strips only spaces and tabs at both ends; a newline or other blank stays and makes the parsers
// below fail.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Shared by both integer readers: from_chars takes no plus sign, so one leading '+' is dropped
// here first.
template <typename T>
bool ParseInteger(std::string_view text, T& out) {
  text = Trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // A second '+' after the first is refused, so "++1" fails, and blank text gives false.
  if (text.empty() || text.front() == '+') return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  // The whole text must be consumed, so "12a" and "1.0" fail; a value outside T's range gives
  // result_out_of_range and false.
  return error == std::errc() && end == text.data() + text.size();
}

// Rounds halves away from zero at the fourth decimal: 12.34567 becomes 123456.7, then 123457, then
// 12.3457.
double RoundTo4(double amount) { return std::round(amount * 10000.0) / 10000.0; }

}  // namespace

std::string FloatToStr(long double value, const TFormatSettings& settings) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  char buffer[64];
  // %.15LG gives at most 15 significant digits, drops trailing zeros and switches to an upper-case
  // exponent for very large or small values, so 1e20 comes out as "1E+20".
  std::snprintf(buffer, sizeof buffer, "%.15LG", value);
  std::string text = buffer;
  // "1E+20" -> "1E20", "1E-05" -> "1E-5", as the toolkit writes exponents.
  size_t e = text.find('E');
  if (e != std::string::npos) {
    std::string mantissa = text.substr(0, e);
    std::string exponent = text.substr(e + 1);
    // Trace for "1.25E-07": the mantissa is "1.25", the exponent "-07" is negative, its first
    // digit that is not a sign or zero is "7", and the result is "1.25E-7".
    bool negative = exponent[0] == '-';
    size_t digits = exponent.find_first_not_of("+-0");
    text = mantissa + "E" + (negative ? "-" : "") +
           (digits == std::string::npos ? "0" : exponent.substr(digits));
  }
  // Only the mantissa can hold '.', so this swaps in the settings' separator without touching the
  // exponent.
  for (char& c : text) {
    if (c == '.') c = settings.decimal_separator;
  }
  return text;
}

std::string CurrToStr(double amount, const TFormatSettings& settings) {
  // Rounding first keeps the text at no more than four decimals.
  return FloatToStr(RoundTo4(amount), settings);
}

bool TryStrToInt(std::string_view text, int32_t& out) { return ParseInteger(text, out); }
bool TryStrToInt64(std::string_view text, int64_t& out) { return ParseInteger(text, out); }

bool TryStrToFloat(std::string_view text, long double& out) {
  text = Trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return false;
  // from_chars never looks at the C locale: "." is the only separator.
  long double value;
  // The general format accepts both fixed and exponent forms, as in "-2.5e3".
  auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  // from_chars does accept "nan" and "inf", so the isfinite check is what rejects them;
  // out-of-range text fails through the error code.
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
    return false;
  }
  out = value;
  return true;
}

bool TryStrToCurr(std::string_view text, double& out, const TFormatSettings& settings) {
  std::string normalized(Trim(text));
  // With ',' as separator, "12,34567" becomes "12.34567" and "12.5" is refused; when the separator
  // is '.' the first branch matches, so points are kept.
  for (char& c : normalized) {
    if (c == settings.decimal_separator)
      c = '.';
    else if (c == '.')
      return false;  // only the settings' separator is a separator
  }
  long double value;
  if (!TryStrToFloat(normalized, value)) return false;
  // A currency amount keeps 4 decimals and must fit the scaled 64-bit range.
  if (std::fabs(value) > 922337203685477.5807L) return false;
  // The value is rounded only after it is narrowed to double.
  out = RoundTo4(static_cast<double>(value));
  return true;
}

}  // namespace platform
