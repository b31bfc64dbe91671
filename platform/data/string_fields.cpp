/*
 * Implements the text fields' conversions. Each getter reads the zero-terminated native buffer
 * through GetData and parses the text. Each setter formats its value as text and passes it through
 * SetAsString to SetAsStringValue or SetAsWideStringValue, which check the length and write the
 * native buffer with SetData. Empty text reads as zero for numbers and dates, and text that cannot
 * be parsed raises EDatabaseError naming the field. The wide field crosses to single-byte text by
 * converting to and from Windows-1252.
 */
#include "platform/data/string_fields.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/data/database_error.h"
#include "platform/data/db_messages.h"
#include "platform/data/variant_convert.h"
#include "platform/text/code_page.h"
#include "platform/text/date_time_text.h"
#include "platform/text/format_settings.h"
#include "platform/text/number_text.h"

namespace platform {
namespace {

// Numbers in text may use the locale's decimal separator or ".".
bool TextToFloat(std::string text, double& out) {
  // The text is taken by value, so the caller's string stays unchanged. With "," as separator,
  // "1,5" becomes "1.5" before parsing.
  const char separator = FormatSettings().decimal_separator;
  std::replace(text.begin(), text.end(), separator, '.');
  long double value = 0;
  if (!TryStrToFloat(text, value)) return false;
  out = static_cast<double>(value);
  return true;
}

}  // namespace

// --- TStringField ----------------------------------------------------------

TStringField::TStringField(TComponent* owner, TFieldType type) : TField(owner, type) {
  SetSize(20);
}

bool TStringField::GetValue(std::string& value) const {
  // The buffer is one byte longer than the DataSize bytes GetData fills and is zero-filled, so
  // assign always finds a terminator.
  std::vector<char> buffer(DataSize() + 1, '\0');
  if (!GetData(buffer.data())) return false;
  value.assign(buffer.data());
  // Trailing blanks of a fixed-length column are dropped. For an all-blank value find_last_not_of
  // gives npos, npos + 1 wraps to 0, and the string becomes empty.
  if (FixedChar()) value.erase(value.find_last_not_of(' ') + 1);
  return true;
}

std::string TStringField::GetAsString() const {
  std::string value;
  GetValue(value);
  return value;
}

void TStringField::SetAsStringValue(const std::string& value) {
  // Never cut: a value that does not fit is refused, naming the field.
  if (value.size() > static_cast<size_t>(Size())) {
    throw EDatabaseError(
        FormatMessage(kValueTooLong, {value, DisplayName(), std::to_string(Size())}));
  }
  // The buffer has Size + 1 zero bytes and the value has at most Size bytes, so at least one
  // terminator remains. For example, "abc" in a size-20 field becomes 3 bytes followed by 18
  // zeros.
  std::vector<char> buffer(DataSize(), '\0');
  std::memcpy(buffer.data(), value.data(), value.size());
  SetData(buffer.data());
}

int32_t TStringField::GetAsInteger() const {
  // The value is parsed as 64-bit first, so text such as "99999999999" raises the integer error
  // instead of wrapping.
  const int64_t value = GetAsLargeInt();
  if (value < INT32_MIN || value > INT32_MAX) {
    throw EDatabaseError(FormatMessage(kInvalidIntegerValue, {AsString(), DisplayName()}));
  }
  return static_cast<int32_t>(value);
}

int64_t TStringField::GetAsLargeInt() const {
  const std::string text = AsString();
  if (text.empty()) return 0;
  int64_t value = 0;
  if (!TryStrToInt64(text, value)) {
    throw EDatabaseError(FormatMessage(kInvalidIntegerValue, {text, DisplayName()}));
  }
  return value;
}

double TStringField::GetAsFloat() const {
  const std::string text = AsString();
  if (text.empty()) return 0;
  double value = 0;
  if (!TextToFloat(text, value)) {
    throw EDatabaseError(FormatMessage(kInvalidFloatValue, {text, DisplayName()}));
  }
  return value;
}

void TStringField::SetAsFloatValue(double value) { SetAsString(FloatToStr(value)); }

bool TStringField::GetAsBoolean() const {
  const std::string text = AsString();
  // Only the first character decides: "yes" and "True" read as true, while "F", "no" and empty
  // text read as false.
  return !text.empty() && std::strchr("TtYy", text[0]) != nullptr;
}

TDateTime TStringField::GetAsDateTime() const {
  const std::string text = AsString();
  if (text.empty()) return 0;
  TDateTime value = 0;
  if (!TryStrToDateTime(text, value)) {
    throw EDatabaseError(FormatMessage(kInvalidDateValue, {text, DisplayName()}));
  }
  return value;
}

void TStringField::SetAsDateTimeValue(TDateTime value) { SetAsString(DateTimeToStr(value)); }

Variant TStringField::GetAsVariant() const {
  std::string value;
  // A null field reads as VarNull, while an empty non-null value stays an empty std::string.
  if (!GetValue(value)) return VarNull{};
  return value;
}

void TStringField::SetVariantValue(const Variant& value) { SetAsString(VarToStr(value)); }

// --- TGuidField ------------------------------------------------------------

TGuidField::TGuidField(TComponent* owner) : TStringField(owner, ftGuid) { SetSize(kGuidSize); }

// The requested size is ignored, so a GUID field always keeps room for exactly 38 characters.
void TGuidField::SetSize(int /*size*/) { TStringField::SetSize(kGuidSize); }

// --- TWideStringField ------------------------------------------------------

TWideStringField::TWideStringField(TComponent* owner, TFieldType type) : TField(owner, type) {
  SetSize(20);
}

bool TWideStringField::GetValue(std::u16string& value) const {
  // Size + 2 zeroed UTF-16 units is one unit more than the (Size + 1) * 2 bytes GetData writes, so
  // a terminator always follows the text.
  std::vector<char16_t> buffer(Size() + 2, u'\0');
  if (!GetData(buffer.data())) return false;
  value.assign(buffer.data());
  return true;
}

std::u16string TWideStringField::GetAsWideString() const {
  std::u16string value;
  GetValue(value);
  return value;
}

void TWideStringField::SetAsWideStringValue(const std::u16string& value) {
  if (value.size() > static_cast<size_t>(Size())) {
    throw EDatabaseError(FormatMessage(
        kValueTooLong, {Utf16ToCp1252(value), DisplayName(), std::to_string(Size())}));
  }
  // Size + 1 zeroed units leave at least one terminating zero after a value that passed the length
  // check.
  std::vector<char16_t> buffer(Size() + 1, u'\0');
  std::copy_n(value.begin(), value.size(), buffer.begin());
  SetData(buffer.data());
}

std::string TWideStringField::GetAsString() const { return Utf16ToCp1252(GetAsWideString()); }

void TWideStringField::SetAsStringValue(const std::string& value) {
  SetAsWideString(Cp1252ToUtf16(value));
}

int32_t TWideStringField::GetAsInteger() const {
  const std::string text = AsString();
  // Unlike TStringField, the text is parsed directly as 32-bit, with no 64-bit step.
  if (text.empty()) return 0;
  int32_t value = 0;
  if (!TryStrToInt(text, value)) {
    throw EDatabaseError(FormatMessage(kInvalidIntegerValue, {text, DisplayName()}));
  }
  return value;
}

double TWideStringField::GetAsFloat() const {
  const std::string text = AsString();
  if (text.empty()) return 0;
  double value = 0;
  if (!TextToFloat(text, value)) {
    throw EDatabaseError(FormatMessage(kInvalidFloatValue, {text, DisplayName()}));
  }
  return value;
}

Variant TWideStringField::GetAsVariant() const {
  std::u16string value;
  if (!GetValue(value)) return VarNull{};
  return value;
}

void TWideStringField::SetVariantValue(const Variant& value) {
  // A UTF-16 variant is stored as it is, while other types go through VarToStr and the
  // Windows-1252 conversion.
  if (const auto* wide = std::get_if<std::u16string>(&value)) {
    SetAsWideString(*wide);
  } else {
    SetAsString(VarToStr(value));
  }
}

}  // namespace platform
