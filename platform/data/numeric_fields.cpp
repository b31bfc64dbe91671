/*
 * Implements integer, large-integer and floating-point fields over a record buffer. GetValue reads
 * the raw value and reports false when there is none. Each getter converts that value to string,
 * integer, float or Variant, and each setter parses or rounds its input, checks ranges, then
 * stores it with SetData. Float fields also build their display and edit text from a format
 * string, general form to Precision digits, or the currency form. The helpers FormatFixed and
 * FormatCurrencyAmount take separators and the currency symbol from the global format settings.
 */
#include "platform/data/numeric_fields.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "platform/data/database_error.h"
#include "platform/data/db_messages.h"
#include "platform/data/variant_convert.h"
#include "platform/text/float_format.h"
#include "platform/text/format_settings.h"
#include "platform/text/number_text.h"

namespace platform {
namespace {

// Only spaces and tabs count as blanks; blank-only text gives "".
std::string Trim(const std::string& text) {
  size_t b = text.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  return text.substr(b, text.find_last_not_of(" \t") - b + 1);
}

bool ParseFloatText(std::string text, double& out) {
  const char separator = FormatSettings().decimal_separator;
  // The locale's decimal separator becomes "." before parsing, so "3,5" with separator ',' is read
  // as "3.5".
  std::replace(text.begin(), text.end(), separator, '.');
  long double value = 0;
  if (!TryStrToFloat(text, value)) return false;
  out = static_cast<double>(value);
  return true;
}

int64_t RoundToInt64(double value, const std::string& field_name) {
  const double rounded = std::nearbyint(value);
  // The bounds are plus and minus 2^63, with the top exclusive because 2^63 itself is outside
  // int64_t. The negated test also rejects NaN, since every comparison with NaN is false.
  if (!(rounded >= -9.2233720368547758e18 && rounded < 9.2233720368547758e18)) {
    throw EDatabaseError(FormatMessage(kInvalidIntegerValue, {FloatToStr(value), field_name}));
  }
  return static_cast<int64_t>(rounded);
}

// Halves round away from zero, as money amounts are written.
double RoundHalfAway(double value, int decimals) {
  const double scale = std::pow(10.0, decimals);
  const double scaled = value * scale;
  // Scaled magnitudes of 1e15 or more, infinities and NaN come back unrounded.
  if (!(std::fabs(scaled) < 1e15)) return value;
  // 0.125 with 2 decimals scales to 12.5, rounds to 13 and returns 0.13.
  return std::round(scaled) / scale;
}

}  // namespace

std::string FormatFixed(double value, int decimals) {
  char buffer[400];
  // Rounding before printing makes 0.125 with 2 decimals print as "0.13".
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, RoundHalfAway(value, decimals));
  std::string text = buffer;
  // No "-0.00" for amounts that round to zero.
  if (text[0] == '-' && text.find_first_not_of("-0.") == std::string::npos) text.erase(0, 1);
  for (char& c : text) {
    // printf writes "." here; it is swapped for the locale's separator afterwards.
    if (c == '.') c = FormatSettings().decimal_separator;
  }
  return text;
}

std::string FormatCurrencyAmount(double value, int decimals) {
  const TFormatSettings& settings = FormatSettings();
  char buffer[400];
  // The sign is handled at the end, so only the magnitude is printed and grouped.
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, std::fabs(RoundHalfAway(value, decimals)));
  std::string digits = buffer;
  std::string fraction;
  size_t point = digits.find('.');
  if (point != std::string::npos) {
    fraction = digits.substr(point + 1);
    digits.erase(point);
  }
  std::string grouped;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A separator goes before each digit whose remaining count is a multiple of 3, so "1234567"
    // becomes "1,234,567".
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped.push_back(settings.thousand_separator);
    grouped.push_back(digits[i]);
  }
  std::string amount = grouped;
  if (!fraction.empty()) amount += settings.decimal_separator + fraction;
  std::string text;
  // currency_format 1 puts the symbol after the amount and 2 before it with a space. 3 puts it
  // after with a space, and any other value puts it directly before. With "$", format 2 gives "$
  // 3.50".
  switch (settings.currency_format) {
    case 1:
      text = amount + settings.currency_string;
      break;
    case 2:
      text = settings.currency_string + " " + amount;
      break;
    case 3:
      text = amount + " " + settings.currency_string;
      break;
    default:
      text = settings.currency_string + amount;
      break;
  }
  // The minus appears only when the amount has a nonzero digit, so -0.001 at 2 decimals shows
  // "$0.00". When it does appear, it precedes the whole text: "-$3.50".
  const bool negative =
      value < 0 && amount.find_first_not_of(std::string("0") + settings.decimal_separator +
                                            settings.thousand_separator) != std::string::npos;
  return negative ? "-" + text : text;
}

// --- TIntegerField ---------------------------------------------------------

TIntegerField::TIntegerField(TComponent* owner, TFieldType type) : TNumericField(owner, type) {}

int TIntegerField::DataSize() const {
  // Smallint and Word occupy 2 bytes; every other type here occupies 4.
  return (DataType() == ftSmallint || DataType() == ftWord) ? 2 : 4;
}

// Reads the stored native width and widens it to int64_t; value is untouched when GetData fails.
bool TIntegerField::GetValue(int64_t& value) const {
  switch (DataType()) {
    case ftSmallint: {
      int16_t v = 0;
      if (!GetData(&v)) return false;
      value = v;
      return true;
    }
    case ftWord: {
      uint16_t v = 0;
      if (!GetData(&v)) return false;
      value = v;
      return true;
    }
    default: {
      int32_t v = 0;
      if (!GetData(&v)) return false;
      value = v;
      return true;
    }
  }
}

void TIntegerField::CheckRange(int64_t value) const {
  int64_t low = INT32_MIN;
  int64_t high = INT32_MAX;
  if (DataType() == ftSmallint) {
    low = INT16_MIN;
    high = INT16_MAX;
  } else if (DataType() == ftWord) {
    low = 0;
    high = UINT16_MAX;
  }
  // Both bounds at zero means no bounds were set. Set bounds only narrow the type's range, so a
  // Smallint with max 50000 still stops at 32767.
  if (min_value_ != 0 || max_value_ != 0) {
    low = std::max(low, min_value_);
    high = std::min(high, max_value_);
  }
  if (value < low || value > high) {
    throw EDatabaseError(FormatMessage(
        kFieldRangeError,
        {std::to_string(value), DisplayName(), std::to_string(low), std::to_string(high)}));
  }
}

std::string TIntegerField::GetAsString() const {
  int64_t value = 0;
  return GetValue(value) ? std::to_string(value) : std::string();
}

void TIntegerField::SetAsStringValue(const std::string& text) {
  const std::string trimmed = Trim(text);
  // Blank text makes the field null rather than raising an error.
  if (trimmed.empty()) {
    Clear();
    return;
  }
  int64_t value = 0;
  if (!TryStrToInt64(trimmed, value)) {
    // The message quotes the text as passed, untrimmed.
    throw EDatabaseError(FormatMessage(kInvalidIntegerValue, {text, DisplayName()}));
  }
  SetAsLargeIntValue(value);
}

// Every stored width fits in 32 bits, so this cast keeps the value.
int32_t TIntegerField::GetAsInteger() const { return static_cast<int32_t>(GetAsLargeInt()); }

int64_t TIntegerField::GetAsLargeInt() const {
  int64_t value = 0;
  // A null field reads as 0, because GetValue leaves value as initialised.
  GetValue(value);
  return value;
}

void TIntegerField::SetAsLargeIntValue(int64_t value) {
  // The range is checked before the narrowing casts below, so they never wrap.
  CheckRange(value);
  switch (DataType()) {
    case ftSmallint: {
      const int16_t v = static_cast<int16_t>(value);
      SetData(&v);
      break;
    }
    case ftWord: {
      const uint16_t v = static_cast<uint16_t>(value);
      SetData(&v);
      break;
    }
    default: {
      const int32_t v = static_cast<int32_t>(value);
      SetData(&v);
      break;
    }
  }
}

double TIntegerField::GetAsFloat() const { return static_cast<double>(GetAsLargeInt()); }

void TIntegerField::SetAsFloatValue(double value) {
  // Rounds to the nearest integer under the current rounding mode; in the default mode 2.5 becomes
  // 2.
  SetAsLargeIntValue(RoundToInt64(value, DisplayName()));
}

Variant TIntegerField::GetAsVariant() const {
  int64_t value = 0;
  if (!GetValue(value)) return VarNull{};
  switch (DataType()) {
    case ftSmallint:
      // The Variant carries the field's native width.
      return static_cast<int16_t>(value);
    case ftWord:
      return static_cast<uint16_t>(value);
    default:
      return static_cast<int32_t>(value);
  }
}

void TIntegerField::SetVariantValue(const Variant& value) { SetAsLargeIntValue(VarToInt64(value)); }

// --- TLargeintField --------------------------------------------------------

bool TLargeintField::GetValue(int64_t& value) const { return GetData(&value); }

std::string TLargeintField::GetAsString() const {
  int64_t value = 0;
  return GetValue(value) ? std::to_string(value) : std::string();
}

void TLargeintField::SetAsStringValue(const std::string& text) {
  const std::string trimmed = Trim(text);
  if (trimmed.empty()) {
    Clear();
    return;
  }
  int64_t value = 0;
  if (!TryStrToInt64(trimmed, value)) {
    throw EDatabaseError(FormatMessage(kInvalidIntegerValue, {text, DisplayName()}));
  }
  SetAsLargeIntValue(value);
}

int32_t TLargeintField::GetAsInteger() const {
  const int64_t value = GetAsLargeInt();
  // Values outside 32 bits go to AccessError instead of being cut down.
  if (value < INT32_MIN || value > INT32_MAX) AccessError("Integer");
  return static_cast<int32_t>(value);
}

int64_t TLargeintField::GetAsLargeInt() const {
  int64_t value = 0;
  GetValue(value);
  return value;
}

void TLargeintField::SetAsFloatValue(double value) {
  SetAsLargeIntValue(RoundToInt64(value, DisplayName()));
}

Variant TLargeintField::GetAsVariant() const {
  int64_t value = 0;
  if (!GetValue(value)) return VarNull{};
  return value;
}

void TLargeintField::SetVariantValue(const Variant& value) {
  SetAsLargeIntValue(VarToInt64(value));
}

// --- TFloatField -----------------------------------------------------------

TFloatField::TFloatField(TComponent* owner, TFieldType type) : TNumericField(owner, type) {}

bool TFloatField::GetValue(double& value) const { return GetData(&value); }

std::string TFloatField::GetAsString() const {
  double value = 0;
  return GetValue(value) ? FloatToStr(value) : std::string();
}

void TFloatField::SetAsStringValue(const std::string& text) {
  std::string trimmed = Trim(text);
  if (trimmed.empty()) {
    Clear();
    return;
  }
  // Money text may carry the currency symbol and thousands separators.
  if (currency_) {
    const TFormatSettings& settings = FormatSettings();
    // Only the first occurrence of the currency symbol is removed.
    size_t at = trimmed.find(settings.currency_string);
    if (!settings.currency_string.empty() && at != std::string::npos) {
      trimmed.erase(at, settings.currency_string.size());
    }
    // Thousands separators are stripped only when they differ from the decimal separator, so the
    // decimal point survives. "$1,234.50" becomes "1234.50".
    if (settings.thousand_separator != settings.decimal_separator) {
      trimmed.erase(std::remove(trimmed.begin(), trimmed.end(), settings.thousand_separator),
                    trimmed.end());
    }
    trimmed = Trim(trimmed);
  }
  double value = 0;
  if (!ParseFloatText(trimmed, value)) {
    throw EDatabaseError(FormatMessage(kInvalidFloatValue, {text, DisplayName()}));
  }
  SetAsFloatValue(value);
}

int32_t TFloatField::GetAsInteger() const {
  const int64_t value = GetAsLargeInt();
  if (value < INT32_MIN || value > INT32_MAX) AccessError("Integer");
  return static_cast<int32_t>(value);
}

// Rounds the float to the nearest integer; a null field reads as 0.
int64_t TFloatField::GetAsLargeInt() const { return RoundToInt64(GetAsFloat(), DisplayName()); }

double TFloatField::GetAsFloat() const {
  double value = 0;
  GetValue(value);
  return value;
}

void TFloatField::SetAsFloatValue(double value) {
  // Both bounds at zero means unchecked; otherwise the bounds are inclusive.
  if ((min_value_ != 0 || max_value_ != 0) && (value < min_value_ || value > max_value_)) {
    throw EDatabaseError(FormatMessage(
        kFieldRangeError,
        {FloatToStr(value), DisplayName(), FloatToStr(min_value_), FloatToStr(max_value_)}));
  }
  SetData(&value);
}

Variant TFloatField::GetAsVariant() const {
  double value = 0;
  if (!GetValue(value)) return VarNull{};
  return value;
}

void TFloatField::SetVariantValue(const Variant& value) { SetAsFloatValue(VarToDouble(value)); }

std::string TFloatField::GetText(bool display_text) const {
  double value = 0;
  if (!GetValue(value)) return {};
  // The display text takes the display format, the edit text the edit
  // format; without one the number is written in general form to Precision
  // significant digits, money in the currency form.
  const std::string& format = display_text && !display_format_.empty() ? display_format_
                                                                       : edit_format_;
  if (!format.empty()) return FormatFloat(format, value);
  // Without a format, a non-money value is written in general form to Precision significant
  // digits.
  if (!currency_) return FloatToStrGeneral(value, precision_);
  const int decimals = FormatSettings().currency_decimals;
  // Display text gets grouping and the symbol, while edit text gets plain fixed digits with the
  // same decimals. With "$" and 2 decimals, -3.5 shows "-$3.50" but edits as "-3.50".
  return display_text ? FormatCurrencyAmount(value, decimals) : FormatFixed(value, decimals);
}

Variant TCurrencyField::GetAsVariant() const {
  double value = 0;
  if (!GetValue(value)) return VarNull{};
  // Reports the double as a VarCurrency, or VarNull when there is no value.
  return VarCurrency{value};
}

Variant TBCDField::GetAsVariant() const {
  double value = 0;
  if (!GetValue(value)) return VarNull{};
  return VarCurrency{value};
}

}  // namespace platform
