// ResultCsvWriter and the printed form of values: see result_csv.h.
#include "tools/qelsql/result_csv.h"

#include <charconv>
#include <cstdint>
#include <system_error>

#include "engine/core/values/date_time_values.h"
#include "platform/text/code_page.h"

namespace qelsql {

namespace {

using namespace qel;

// Formats a floating value with std::to_chars. A conversion error, such as text that does not fit
// the buffer, yields an empty string, which prints the same as NULL.
template <typename T>
std::string Shortest(T value) {
  // Without a format, to_chars gives the shortest text that reads back to
  // the same value, always with '.', whatever the locale.
  char text[128];
  const std::to_chars_result r = std::to_chars(text, text + sizeof text, value);
  if (r.ec != std::errc()) return std::string();
  return std::string(text, r.ptr);
}

// Writes the sign first and zero-pads only the magnitude, so year -5 at width 4 becomes "-0005".
// Wider values are never cut, so 12345 stays five digits.
void AppendDigits(std::string& out, int64_t value, int width) {
  std::string digits = std::to_string(value < 0 ? -value : value);
  if (value < 0) out += '-';
  if (static_cast<int>(digits.size()) < width) out.append(width - digits.size(), '0');
  out += digits;
}

// A day number (0001-01-01 is day 1) as YYYY-MM-DD on the proleptic
// Gregorian calendar, for any day the 32 bits hold.
std::string DateText(int32_t day_number) {
  // Days since 1970-01-01, then the civil date of that count.
  const int64_t z = static_cast<int64_t>(day_number) - 1 - 719162 + 719468;
  // Floor division, so a negative count falls into the earlier 400-year era of 146097 days instead
  // of rounding toward zero.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // The year within the era, 0 to 399, found by taking out the leap days before dividing by 365.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0, so February and its leap day come last in the counting year. For
  // day 1, z is 306, doy is 306, mp is 10 and month becomes 1.
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the counting year that began the March before, hence the +1.
  // Day 1 gives yoe 0, era 0 and year 1.
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  std::string out;
  AppendDigits(out, year, 4);
  out += '-';
  AppendDigits(out, month, 2);
  out += '-';
  AppendDigits(out, day, 2);
  return out;
}

// Hours are not wrapped at 24. For example, 3723007 ms traces to "01:02:03.007".
std::string TimeText(int32_t msecs) {
  std::string out;
  AppendDigits(out, msecs / 3600000, 2);
  out += ':';
  AppendDigits(out, msecs / 60000 % 60, 2);
  out += ':';
  AppendDigits(out, msecs / 1000 % 60, 2);
  if (msecs % 1000 != 0) {
    out += '.';
    AppendDigits(out, msecs % 1000, 3);
  }
  return out;
}

std::string HexText(const uint8_t* bytes, int32_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(static_cast<size_t>(size) * 2);
  for (int32_t i = 0; i < size; ++i) {
    // The high nibble comes first, so byte 0xAB prints "ab". A size of 0 gives an empty string.
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0x0F];
  }
  return out;
}

}  // namespace

std::string CsvField(std::string_view text) {
  // Only a comma, quote, CR or LF forces quoting. Leading and trailing spaces stay unquoted.
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (const char c : text) {
    // An embedded quote is doubled, so say "hi" becomes "say ""hi""" inside the outer quotes.
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string ValueText(const TQELVariant& value, TQELAdvancedFieldType type) {
  // NULL prints as an empty field, the same as an empty string or an empty date.
  if (value.IsNull()) return std::string();
  switch (type) {
    case aftLogical:
      return value.AsLogical() ? "TRUE" : "FALSE";
    case aftDate: {
      const int32_t day = value.AsDate();
      // kEmptyDate is checked before conversion, so it prints as an empty field instead of as a
      // calendar date.
      return day == kEmptyDate ? std::string() : DateText(day);
    }
    case aftTime:
      return TimeText(value.AsTime());
    case aftDateTime:
    case aftTimeStamp: {
      const TQELDateTimeValue v = value.AsDateTime();
      if (v.IsEmpty()) return std::string();
      return DateText(v.day) + " " + TimeText(v.msecs);
    }
    case aftShortint:
    case aftSmallint:
    case aftInteger:
    case aftLargeint:
    case aftByte:
    case aftWord:
    case aftAutoInc:
    case aftAutoIncShortint:
    case aftAutoIncSmallint:
    case aftAutoIncInteger:
    case aftAutoIncLargeint:
    case aftAutoIncByte:
    case aftAutoIncWord:
      // All these types are read through the 64-bit integer, so a value such as 9007199254740993
      // keeps every digit.
      return std::to_string(value.AsLargeint());
    case aftCardinal:
    case aftAutoIncCardinal:
      // Cardinal has its own read, so values above the signed 32-bit range, such as 4000000000,
      // print unchanged.
      return std::to_string(value.AsCardinal());
    case aftSingle:
      return Shortest(value.AsSingle());
    case aftFloat:
    case aftCurrency:
      // Currency shares the double path, so 12.5 prints as "12.5" with no fixed count of decimals.
      return Shortest(value.AsFloat());
    case aftExtended:
      return Shortest(value.AsExtended());
    case aftWideChar:
    case aftWideString:
    case aftWideMemo:
      return platform::Utf16ToUtf8(value.AsWideString());
    case aftBytes:
    case aftVarBytes:
      return HexText(value.Data(), value.DataSize());
    case aftBlob:
    case aftGraphic: {
      // A BLOB value carries a terminator after its bytes.
      const int32_t size = value.DataType() == bftBlob && value.DataSize() > 0
                               ? value.DataSize() - 1
                               : value.DataSize();
      return HexText(value.Data(), size);
    }
    default:
      break;
  }
  // Text: single-byte strings, memos and GUIDs.
  return platform::Cp1252ToUtf8(value.AsString());
}

void ResultCsvWriter::BeginResult(const std::vector<std::string>& column_names) {
  // Every line already ends in LF, so this one extra LF leaves exactly one blank line between
  // result sets.
  if (!first_result_) std::fputc('\n', out_);
  first_result_ = false;
  WriteLine(column_names);
}

void ResultCsvWriter::WriteRow(const std::vector<std::string>& fields) { WriteLine(fields); }

void ResultCsvWriter::WriteLine(const std::vector<std::string>& fields) {
  std::string line;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) line += ',';
    line += CsvField(fields[i]);
  }
  line += '\n';
  // The whole line is built first and then written with a single fwrite call.
  std::fwrite(line.data(), 1, line.size(), out_);
}

}  // namespace qelsql
