/*
 * Converts a Variant to a string, a 64-bit integer, a double, a bool or a TDateTime, and each
 * converter checks for null first, then text, then numbers. TextOf turns both string alternatives
 * into one single-byte string for the text parsers. NumericOf maps the bool, arithmetic, currency
 * and date alternatives to a single number. CannotConvert raises EConvertError naming VarTypeName
 * and the target type, which is where text that does not parse and alternatives neither helper
 * accepts end up.
 */
#include "platform/data/variant_convert.h"

#include <cmath>
#include <type_traits>

#include "platform/text/code_page.h"
#include "platform/text/date_time_text.h"
#include "platform/text/number_text.h"

namespace platform {
namespace {

// Lowers ASCII A to Z only; every other byte, including Windows-1252 letters, stays as it is.
std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Strips spaces and tabs at both ends only; text made of nothing but blanks becomes empty.
std::string Trim(const std::string& text) {
  size_t b = text.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  size_t e = text.find_last_not_of(" \t");
  return text.substr(b, e - b + 1);
}

// Never returns, so a converter can end on a call to it without a return statement.
[[noreturn]] void CannotConvert(const Variant& value, const char* target) {
  throw EConvertError("Could not convert variant of type (" + VarTypeName(value) + ") into type (" +
                      target + ")");
}

// The numeric value of any arithmetic alternative.
template <typename Out>
bool NumericOf(const Variant& value, Out& out) {
  // Returns false and leaves out untouched for the alternatives that have no number: empty, null,
  // both strings and any other.
  return std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, bool>) {
          // True becomes -1 and false 0, so VarToInt64(true) gives -1 and VarToDouble(true) gives
          // -1.0.
          out = v ? Out(-1) : Out(0);
          return true;
        } else if constexpr (std::is_arithmetic_v<T>) {
          out = static_cast<Out>(v);
          return true;
        } else if constexpr (std::is_same_v<T, VarCurrency>) {
          out = static_cast<Out>(v.amount);
          return true;
        } else if constexpr (std::is_same_v<T, VarDate>) {
          out = static_cast<Out>(v.value);
          return true;
        } else {
          return false;
        }
      },
      value);
}

// Sets is_text so callers can tell an empty string from a non-text value; the UTF-16 alternative
// is narrowed to Windows-1252 before any parsing.
std::string TextOf(const Variant& value, bool& is_text) {
  is_text = true;
  if (const auto* s = std::get_if<std::string>(&value)) return *s;
  if (const auto* w = std::get_if<std::u16string>(&value)) return Utf16ToCp1252(*w);
  is_text = false;
  return {};
}

}  // namespace

std::string VarTypeName(const Variant& value) {
  static const char* const kNames[] = {"Empty",    "Null",     "Smallint", "Integer",  "Single",
                                       "Double",   "Currency", "Date",     "OleStr",   "Boolean",
                                       "ShortInt", "Byte",     "Word",     "LongWord", "Int64",
                                       "UInt64",   "String",   "Unknown"};
  // Indexes by the alternative's position, so the table must follow the Variant's alternative
  // order.
  return kNames[value.index()];
}

std::string VarToStr(const Variant& value) {
  bool is_text = false;
  std::string text = TextOf(value, is_text);
  if (is_text) return text;
  return std::visit(
      [&](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, VarEmpty> || std::is_same_v<T, VarNull>) {
          return {};
        } else if constexpr (std::is_same_v<T, bool>) {
          // Bool is tested before the integral branch because bool is an integral type and would
          // otherwise print as a number.
          return v ? "True" : "False";
        } else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
          return FloatToStr(v);
        } else if constexpr (std::is_integral_v<T>) {
          // Signed types widen to int64_t and unsigned ones to uint64_t, so UInt64 values keep
          // their full unsigned range.
          return std::to_string(
              static_cast<std::conditional_t<std::is_signed_v<T>, int64_t, uint64_t>>(v));
        } else if constexpr (std::is_same_v<T, VarCurrency>) {
          return CurrToStr(v.amount);
        } else if constexpr (std::is_same_v<T, VarDate>) {
          // A date with no fraction prints the date only: 45000.0 goes to DateToStr, 45000.25 to
          // DateTimeToStr.
          if (v.value == std::trunc(v.value)) return DateToStr(v.value);
          return DateTimeToStr(v.value);
        } else {
          CannotConvert(value, "String");
        }
      },
      value);
}

int64_t VarToInt64(const Variant& value) {
  // A default-constructed Variant also counts as null here, so it gives 0 too.
  if (VarIsNull(value)) return 0;
  bool is_text = false;
  std::string text = TextOf(value, is_text);
  if (is_text) {
    int64_t out = 0;
    // Text goes to TryStrToInt64 without Trim, and a failed parse raises EConvertError instead of
    // giving 0.
    if (TryStrToInt64(text, out)) return out;
    CannotConvert(value, "Int64");
  }
  // Only fractional alternatives pass through a double to be rounded; integer alternatives skip
  // it, so large Int64 values are not rounded through a double.
  if (std::holds_alternative<float>(value) || std::holds_alternative<double>(value) ||
      std::holds_alternative<VarCurrency>(value) || std::holds_alternative<VarDate>(value)) {
    double d = 0;
    NumericOf(value, d);
    // The toolkit rounds half to even when a float becomes an integer.
    return static_cast<int64_t>(std::nearbyint(d));
  }
  int64_t out = 0;
  // The remaining integer and bool alternatives are cast directly, with bool giving -1 or 0.
  if (NumericOf(value, out)) return out;
  CannotConvert(value, "Int64");
}

double VarToDouble(const Variant& value) {
  if (VarIsNull(value)) return 0;
  bool is_text = false;
  std::string text = TextOf(value, is_text);
  if (is_text) {
    long double out = 0;
    // Spaces and tabs around the number are allowed, so " 2.5\t" reads as 2.5; the long double
    // result is narrowed to double.
    if (TryStrToFloat(Trim(text), out)) return static_cast<double>(out);
    CannotConvert(value, "Double");
  }
  double out = 0;
  if (NumericOf(value, out)) return out;
  CannotConvert(value, "Double");
}

bool VarToBool(const Variant& value) {
  if (VarIsNull(value)) return false;
  if (const auto* b = std::get_if<bool>(&value)) return *b;
  bool is_text = false;
  std::string text = TextOf(value, is_text);
  if (is_text) {
    // Case and surrounding blanks are ignored, so " TRUE" and "False" match; other text is read as
    // a number, so "0" gives false and "2.5" true.
    std::string t = Lower(Trim(text));
    if (t == "true") return true;
    if (t == "false") return false;
    long double number = 0;
    if (TryStrToFloat(t, number)) return number != 0;
    CannotConvert(value, "Boolean");
  }
  double d = 0;
  // Any non-zero number is true, including currency amounts and dates.
  if (NumericOf(value, d)) return d != 0;
  CannotConvert(value, "Boolean");
}

TDateTime VarToDateTime(const Variant& value) {
  if (VarIsNull(value)) return 0;
  if (const auto* d = std::get_if<VarDate>(&value)) return d->value;
  bool is_text = false;
  std::string text = TextOf(value, is_text);
  if (is_text) {
    TDateTime out = 0;
    // Text is passed to TryStrToDateTime without Trim.
    if (TryStrToDateTime(text, out)) return out;
    CannotConvert(value, "Date");
  }
  double d = 0;
  // Other numbers become the date value unchanged: int32_t{2} gives 2.0, and true gives -1.0.
  if (NumericOf(value, d)) return d;
  CannotConvert(value, "Date");
}

}  // namespace platform
