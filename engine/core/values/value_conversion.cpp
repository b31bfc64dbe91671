// The conversion rules between storage types; see value_conversion.h.
#include "engine/core/values/value_conversion.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/codec/byte_io.h"
#include "engine/codec/qel_exception.h"
#include "engine/core/values/date_time_values.h"
#include "engine/core/values/digit_group_readers.h"
#include "engine/core/values/extended_float.h"
#include "platform/text/code_page.h"
#include "platform/text/date_time_text.h"
#include "platform/text/format_settings.h"
#include "platform/text/identifier.h"
#include "platform/text/number_text.h"

namespace qel {
namespace {

using platform::TDateTime;

// Raised inside a rule when the value cannot be converted; turned into 30051.
struct CastFailure {};

[[noreturn]] void Fail() { throw CastFailure{}; }

// Raised when the pair of types has no rule; turned into 30052.
struct NoRule {};

TQELConvertedValue Allocate(int32_t size) {
  TQELConvertedValue out;
  out.buffer.Allocate(size);
  out.size = size;
  return out;
}

TQELConvertedValue MakeText(std::string_view text) {
  TQELConvertedValue out = Allocate(static_cast<int32_t>(text.size()) + 1);
  std::memcpy(out.buffer.data(), text.data(), text.size());
  return out;
}

TQELConvertedValue MakeWide(std::u16string_view text) {
  TQELConvertedValue out = Allocate(2 * (static_cast<int32_t>(text.size()) + 1));
  for (size_t i = 0; i < text.size(); ++i) {
    StoreLE<uint16_t>(out.buffer.data() + 2 * i, static_cast<uint16_t>(text[i]));
  }
  return out;
}

// Single-byte or wide text as the target asks; `text` is engine single-byte text.
TQELConvertedValue MakeTextFor(TQELBaseFieldType target, std::string_view text) {
  return IsWideBaseType(target) ? MakeWide(platform::Cp1252ToUtf16(text)) : MakeText(text);
}

// Platform text (UTF-8) for a string target.
TQELConvertedValue MakePlatformTextFor(TQELBaseFieldType target, const std::string& utf8) {
  return IsWideBaseType(target) ? MakeWide(platform::Utf8ToUtf16(utf8))
                                : MakeText(platform::Utf8ToCp1252(utf8));
}

// A value outside the target's range is no value of it: cut to its
// low-order bytes it would be another number (300 as a SHORTINT reads back
// as 44, -1 as a CARDINAL as 4294967295).
TQELConvertedValue MakeInteger(TQELBaseFieldType target, int64_t value) {
  if (!IntegerTypeHolds(target, value)) Fail();
  TQELConvertedValue out = Allocate(ValueSize(target, 0));
  StoreIntegerValue(out.buffer.data(), target, value);
  return out;
}

// A value the target cannot hold as a finite number (1e400 as FLOAT, 1e39 as
// SINGLE) is no value of it: infinity would turn into NaN in the next
// operation, and NaN has no place in an index's order.
TQELConvertedValue MakeFloat(TQELBaseFieldType target, long double value) {
  TQELConvertedValue out = Allocate(ValueSize(target, 0));
  switch (target) {
    case bftSingle: {
      const float narrow = static_cast<float>(value);
      if (!std::isfinite(narrow)) Fail();
      StoreLE<float>(out.buffer.data(), narrow);
      break;
    }
    case bftExtended:
      if (!std::isfinite(value)) Fail();
      StoreExtended(out.buffer.data(), value);
      break;
    default: {  // FLOAT, CURRENCY
      const double narrow = static_cast<double>(value);
      if (!std::isfinite(narrow)) Fail();
      StoreLE<double>(out.buffer.data(), narrow);
    }
  }
  return out;
}

TQELConvertedValue MakeInt32(int32_t value) {
  TQELConvertedValue out = Allocate(4);
  StoreLE<int32_t>(out.buffer.data(), value);
  return out;
}

TQELConvertedValue MakeDateTime(int32_t day, int32_t msecs) {
  TQELConvertedValue out = Allocate(8);
  StoreLE<int32_t>(out.buffer.data(), day);
  StoreLE<int32_t>(out.buffer.data() + 4, msecs);
  return out;
}

TQELConvertedValue MakeLogical(bool value) {
  TQELConvertedValue out = Allocate(2);
  StoreLE<int16_t>(out.buffer.data(), value ? -1 : 0);
  return out;
}

TQELConvertedValue Copy(const void* source, int32_t size) {
  TQELConvertedValue out = Allocate(size);
  std::memcpy(out.buffer.data(), source, size);
  return out;
}

bool IsTextTarget(TQELBaseFieldType t) { return IsStringBaseType(t); }
bool IsFloatOrCurrency(TQELBaseFieldType t) { return IsFloatBaseType(t) || t == bftCurrency; }

// Truncates toward zero; a value beyond 64 bits or not a number cannot be cast.
int64_t Truncate(long double value) {
  if (!std::isfinite(value)) Fail();
  long double t = std::trunc(value);
  if (t < -9223372036854775808.0L || t >= 9223372036854775808.0L) Fail();
  return static_cast<int64_t>(t);
}

int32_t TruncateToInt32(long double value) {
  int64_t v = Truncate(value);
  if (v < INT32_MIN || v > INT32_MAX) Fail();
  return static_cast<int32_t>(v);
}

// --- text sources -----------------------------------------------------------

// Single-byte text of a CHAR, STRING or MEMO source.
std::string_view SingleByteText(const void* source, int32_t size, bool memo) {
  const char* p = static_cast<const char*>(source);
  if (size < 0) return std::string_view(p);
  if (memo) return std::string_view(p, size);
  return std::string_view(p, strnlen(p, size));
}

// UTF-16 text of a WIDECHAR, WIDESTRING or WIDEMEMO source.
std::u16string WideText(const void* source, int32_t size, bool memo) {
  const uint8_t* p = static_cast<const uint8_t*>(source);
  std::u16string text;
  size_t limit = size < 0 ? SIZE_MAX : static_cast<size_t>(size) / 2;
  for (size_t i = 0; i < limit; ++i) {
    char16_t c = static_cast<char16_t>(LoadLE<uint16_t>(p + 2 * i));
    if (c == 0 && !(memo && size >= 0)) break;
    text.push_back(c);
  }
  return text;
}

TDateTime ParseDate(std::string_view text, bool digit_readers, bool keep_time) {
  TDateTime value;
  if (digit_readers && (ReadDateTimeDigits(text, value) || ReadDateDigits(text, value))) {
    return value;
  }
  std::string utf8 = platform::Cp1252ToUtf8(text);
  bool ok =
      keep_time ? platform::TryStrToDateTime(utf8, value) : platform::TryStrToDate(utf8, value);
  if (!ok) Fail();
  return value;
}

TDateTime ParseTime(std::string_view text, bool digit_readers) {
  TDateTime value;
  if (digit_readers && ReadTimeDigits(text, value)) return value;
  if (!platform::TryStrToTime(platform::Cp1252ToUtf8(text), value)) Fail();
  return value;
}

// Numbers are read with "."; where the locale writes another decimal
// separator, text that has no "." may use that one instead, so that a float
// written as text in a comma-decimal locale reads back.
long double ParseFloat(std::string_view text) {
  long double value;
  if (platform::TryStrToFloat(text, value)) return value;
  const char separator = platform::FormatSettings().decimal_separator;
  if (separator == '.' || text.find('.') != std::string_view::npos) Fail();
  std::string dotted(text);
  std::replace(dotted.begin(), dotted.end(), separator, '.');
  if (!platform::TryStrToFloat(dotted, value)) Fail();
  return value;
}

// Rules of text sources, the text already narrowed to single-byte form.
// `memo` marks MEMO and WIDEMEMO sources, `wide` the wide ones.
TQELConvertedValue FromText(std::string_view text, bool memo, bool wide, TQELBaseFieldType target) {
  bool digit_readers = !memo && !wide;
  switch (target) {
    case bftShortint:
    case bftSmallint:
    case bftInteger:
    case bftLargeint:
    case bftByte:
    case bftWord:
    case bftCardinal: {
      int64_t value;
      // CARDINAL needs the 64-bit parse for its upper half (4294967295
      // written as text must read back).
      if ((target == bftLargeint && !memo) || target == bftCardinal) {
        if (!platform::TryStrToInt64(text, value)) Fail();
      } else {
        int32_t narrow;
        if (!platform::TryStrToInt(text, narrow)) Fail();
        value = narrow;
      }
      return MakeInteger(target, value);
    }
    case bftSingle:
    case bftFloat:
    case bftExtended:
      return MakeFloat(target, ParseFloat(text));
    case bftDate:
      return MakeInt32(platform::DateTimeToDayNumber(ParseDate(text, digit_readers, false)));
    case bftTime:
      return MakeInt32(platform::DateTimeToMSecs(ParseTime(text, digit_readers)));
    case bftDateTime: {
      TQELDateTimeValue v = DateTimeToValue(ParseDate(text, digit_readers, true));
      return MakeDateTime(v.day, v.msecs);
    }
    case bftLogical: {
      std::string upper = platform::AsciiUpperCase(text);
      return MakeLogical(upper == "1" || upper == "TRUE");
    }
    case bftCurrency: {
      double amount;
      if (!platform::TryStrToCurr(platform::Cp1252ToUtf8(text), amount)) Fail();
      return MakeFloat(bftCurrency, amount);
    }
    default:
      throw NoRule{};
  }
}

// --- value sources ------------------------------------------------------------

TQELConvertedValue FromInteger(int64_t value, TQELBaseFieldType target) {
  if (IsTextTarget(target)) return MakeTextFor(target, std::to_string(value));
  if (IsIntegerBaseType(target)) return MakeInteger(target, value);
  if (IsFloatOrCurrency(target)) return MakeFloat(target, static_cast<long double>(value));
  switch (target) {
    case bftDate:
    case bftTime:
      return MakeInt32(static_cast<int32_t>(value));
    case bftDateTime:
      return MakeDateTime(static_cast<int32_t>(value), 0);
    case bftLogical:
      return MakeLogical(value != 0);
    default:
      throw NoRule{};
  }
}

TQELConvertedValue FromFloat(long double value, TQELBaseFieldType target) {
  if (IsTextTarget(target)) return MakePlatformTextFor(target, platform::FloatToStr(value));
  if (IsIntegerBaseType(target)) return MakeInteger(target, Truncate(value));
  if (IsFloatOrCurrency(target)) return MakeFloat(target, value);
  switch (target) {
    case bftDate:
      return MakeInt32(TruncateToInt32(value));
    case bftTime:
      return MakeInt32(static_cast<int32_t>(Truncate(value) % kMSecsPerDay));
    case bftDateTime: {
      int32_t day = TruncateToInt32(value);
      auto msecs = static_cast<int32_t>(std::trunc((value - std::trunc(value)) * kMSecsPerDay));
      // The time of day counts forward from midnight: a negative fraction
      // borrows a day (-0.25 is the day before at 18:00), so that adding it
      // to a DATETIME goes back six hours.
      if (msecs < 0) {
        if (day == INT32_MIN) Fail();
        --day;
        msecs += kMSecsPerDay;
      }
      return MakeDateTime(day, msecs);
    }
    case bftLogical:
      return MakeLogical(value != 0);
    default:
      throw NoRule{};
  }
}

TQELConvertedValue FromDate(int32_t day, TQELBaseFieldType target) {
  if (IsTextTarget(target)) {
    if (day == kEmptyDate) return MakeTextFor(target, "");
    return MakePlatformTextFor(target, platform::DateToStr(platform::DayNumberToDateTime(day)));
  }
  if (IsIntegerBaseType(target)) return MakeInteger(target, day);
  if (IsFloatOrCurrency(target)) return MakeFloat(target, day);
  switch (target) {
    case bftDate:
      return MakeInt32(day);
    case bftTime:
      // An empty date has no time of day: it becomes the empty time.
      return MakeInt32(day == kEmptyDate ? 0 : day % kMSecsPerDay);
    case bftDateTime:
      return MakeDateTime(day, 0);
    case bftLogical:
      return MakeLogical(day != kEmptyDate);
    default:
      throw NoRule{};
  }
}

std::string TimeText(int32_t msecs) {
  if (msecs < 0 || msecs >= kMSecsPerDay) Fail();
  return platform::TimeToStr(platform::MSecsToDateTime(msecs));
}

TQELConvertedValue FromTime(int32_t msecs, TQELBaseFieldType target) {
  if (IsTextTarget(target)) {
    if (msecs == 0) return MakeTextFor(target, "");
    return MakePlatformTextFor(target, TimeText(msecs));
  }
  if (IsIntegerBaseType(target)) return MakeInteger(target, msecs);
  if (IsFloatOrCurrency(target)) return MakeFloat(target, msecs);
  switch (target) {
    case bftDate:
    case bftTime:
      return MakeInt32(msecs);
    case bftDateTime:
      return MakeDateTime(kEmptyDate, msecs);
    case bftLogical:
      return MakeLogical(msecs != 0);
    default:
      throw NoRule{};
  }
}

TQELConvertedValue FromDateTime(TQELDateTimeValue v, TQELBaseFieldType target) {
  if (IsTextTarget(target)) {
    if (v.IsEmpty()) return MakeTextFor(target, "");
    // A time without a date (from a TIME value) is written as the time alone.
    if (v.day == kEmptyDate) return MakePlatformTextFor(target, TimeText(v.msecs));
    if (v.msecs < 0 || v.msecs >= kMSecsPerDay) Fail();
    return MakePlatformTextFor(target, platform::DateTimeToStr(ValueToDateTime(v)));
  }
  if (IsIntegerBaseType(target)) return MakeInteger(target, v.day);
  long double sum = static_cast<long double>(v.day == kEmptyDate ? 0 : v.day) +
                    static_cast<long double>(v.msecs) / kMSecsPerDay;
  if (IsFloatBaseType(target)) return MakeFloat(target, sum);
  switch (target) {
    case bftCurrency:
      return MakeFloat(target, std::round(sum * 10000.0L) / 10000.0L);
    case bftDate:
      return MakeInt32(v.day);
    case bftTime:
      return MakeInt32(v.msecs);
    case bftDateTime:
      return MakeDateTime(v.day, v.msecs);
    case bftLogical:
      return MakeLogical(v.day != kEmptyDate || v.msecs != 0);
    default:
      throw NoRule{};
  }
}

TQELConvertedValue FromLogical(bool value, TQELBaseFieldType target) {
  if (IsTextTarget(target)) return MakeTextFor(target, value ? "True" : "False");
  if (IsIntegerBaseType(target)) return MakeInteger(target, value ? 1 : 0);
  if (IsFloatBaseType(target)) return MakeFloat(target, value ? 1.0L : 0.0L);
  if (target == bftLogical) return MakeLogical(value);
  throw NoRule{};
}

TQELConvertedValue FromCurrency(double amount, TQELBaseFieldType target) {
  if (IsTextTarget(target)) return MakePlatformTextFor(target, platform::CurrToStr(amount));
  if (IsIntegerBaseType(target)) return MakeInteger(target, Truncate(amount));
  if (IsFloatOrCurrency(target)) return MakeFloat(target, amount);
  if (target == bftLogical) return MakeLogical(amount != 0);
  throw NoRule{};
}

TQELConvertedValue Convert(const void* source, int32_t size, TQELBaseFieldType source_type,
                           TQELBaseFieldType target) {
  const uint8_t* p = static_cast<const uint8_t*>(source);
  switch (source_type) {
    case bftChar:
    case bftString:
    case bftMemo: {
      bool memo = source_type == bftMemo;
      std::string_view text = SingleByteText(source, size, memo);
      if (target == bftChar || target == bftString || target == bftBlob) return MakeText(text);
      if (IsWideBaseType(target)) return MakeWide(platform::Cp1252ToUtf16(text));
      return FromText(text, memo, false, target);
    }
    case bftWideChar:
    case bftWideString:
    case bftWideMemo: {
      bool memo = source_type == bftWideMemo;
      std::u16string text = WideText(source, size, memo);
      if (target == bftChar || target == bftString) return MakeText(platform::Utf16ToCp1252(text));
      // WIDEMEMO to BLOB keeps the wide text, as WIDESTRING to BLOB does.
      if (IsWideBaseType(target) || target == bftBlob) return MakeWide(text);
      return FromText(platform::Utf16ToCp1252(text), memo, true, target);
    }
    case bftShortint:
    case bftSmallint:
    case bftInteger:
    case bftLargeint:
    case bftByte:
    case bftWord:
    case bftCardinal:
      return FromInteger(LoadIntegerValue(p, source_type), target);
    case bftSingle:
    case bftFloat:
    case bftExtended:
      return FromFloat(LoadFloatValue(p, source_type), target);
    case bftDate:
      return FromDate(LoadLE<int32_t>(p), target);
    case bftTime:
      return FromTime(LoadLE<int32_t>(p), target);
    case bftDateTime:
      return FromDateTime({LoadLE<int32_t>(p), LoadLE<int32_t>(p + 4)}, target);
    case bftLogical:
      return FromLogical(LoadLE<int16_t>(p) != 0, target);
    case bftCurrency:
      return FromCurrency(LoadLE<double>(p), target);
    default:  // BLOB, BYTES, VARBYTES and unknown types have no rules
      throw NoRule{};
  }
}

}  // namespace

long double LoadFloatValue(const void* data, TQELBaseFieldType type) {
  switch (type) {
    case bftSingle:
      return LoadLE<float>(data);
    case bftExtended:
      return LoadExtended(data);
    default:
      return LoadLE<double>(data);
  }
}

int64_t LoadIntegerValue(const void* data, TQELBaseFieldType type) {
  switch (type) {
    case bftShortint:
      return LoadLE<int8_t>(data);
    case bftSmallint:
      return LoadLE<int16_t>(data);
    case bftInteger:
      return LoadLE<int32_t>(data);
    case bftByte:
      return LoadLE<uint8_t>(data);
    case bftWord:
      return LoadLE<uint16_t>(data);
    case bftCardinal:
      return LoadLE<uint32_t>(data);
    default:
      return LoadLE<int64_t>(data);
  }
}

void StoreIntegerValue(void* data, TQELBaseFieldType type, int64_t value) {
  switch (type) {
    case bftShortint:
    case bftByte:
      StoreLE<uint8_t>(data, static_cast<uint8_t>(value));
      break;
    case bftSmallint:
    case bftWord:
      StoreLE<uint16_t>(data, static_cast<uint16_t>(value));
      break;
    case bftInteger:
    case bftCardinal:
      StoreLE<uint32_t>(data, static_cast<uint32_t>(value));
      break;
    default:
      StoreLE<int64_t>(data, value);
  }
}

bool IntegerTypeHolds(TQELBaseFieldType type, int64_t value) {
  switch (type) {
    case bftShortint:
      return value >= INT8_MIN && value <= INT8_MAX;
    case bftSmallint:
      return value >= INT16_MIN && value <= INT16_MAX;
    case bftInteger:
      return value >= INT32_MIN && value <= INT32_MAX;
    case bftByte:
      return value >= 0 && value <= UINT8_MAX;
    case bftWord:
      return value >= 0 && value <= UINT16_MAX;
    case bftCardinal:
      return value >= 0 && value <= UINT32_MAX;
    default:
      return true;
  }
}

TQELConvertedValue ConvertValue(const void* source, int32_t source_size,
                                TQELBaseFieldType source_type, TQELBaseFieldType target_type) {
  // Same-type copies of fixed-size values and strings are identities, which
  // callers normally skip; MEMO, WIDEMEMO, BLOB and byte arrays have none.
  if (source_type == target_type && source_type != bftUnknown && !IsBlobBaseType(source_type) &&
      source_type != bftBytes && source_type != bftVarBytes && !IsStringBaseType(source_type) &&
      source_type <= kLastBaseFieldType) {
    return Copy(source, ValueSize(source_type, 0));
  }
  try {
    return Convert(source, source_size, source_type, target_type);
  } catch (const CastFailure&) {
    throw EQELException(30051, "Cannot cast from '%s' to '%s'",
                        {BaseTypeName(source_type), BaseTypeName(target_type)});
  } catch (const NoRule&) {
    throw EQELException(30052, "Cannot cast from '%s' to '%s'",
                        {BaseTypeName(source_type), BaseTypeName(target_type)});
  } catch (const EQELException&) {
    throw;  // the memory manager's own failures keep their codes
  } catch (const platform::Exception&) {
    throw EQELException(30051, "Cannot cast from '%s' to '%s'",
                        {BaseTypeName(source_type), BaseTypeName(target_type)});
  }
}

}  // namespace qel
