// Filling TFormatSettings from ICU; see format_settings.h.
#include "platform/text/format_settings.h"

#include <unicode/uchar.h>
#include <unicode/udat.h>
#include <unicode/udatpg.h>
#include <unicode/uloc.h>
#include <unicode/unum.h>

#include <cstring>
#include <memory>
#include <string>

#include "platform/text/code_page.h"

namespace platform {
namespace {

// Locale text as the engine's formats use it: every kind of space (ICU puts a
// narrow no-break space before AM/PM, and no-break spaces inside some words)
// becomes a plain space, and invisible format characters (the right-to-left
// marks of Arabic dates) are dropped. Neither survives single-byte text, and
// the readers would not find them again.
std::u16string Plain(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (char16_t c : text) {
    const int8_t type = u_charType(c);
    if (type == U_SPACE_SEPARATOR) {
      out += u' ';
    } else if (type != U_FORMAT_CHAR) {
      out += c;
    }
  }
  return out;
}

std::string Utf8(const UChar* text, int32_t length) {
  return Utf16ToUtf8(Plain(std::u16string_view(reinterpret_cast<const char16_t*>(text), length)));
}

// Whether single-byte (Windows-1252) text can hold the whole of `utf8`.
bool FitsCodePage(const std::string& utf8) { return Cp1252ToUtf8(Utf8ToCp1252(utf8)) == utf8; }

// Turns an ICU date pattern into the toolkit's tokens: "M/d/yy" -> "m/d/yyyy",
// "HH:mm:ss" -> "hh:nn:ss". Two-digit years are widened to four so that text
// written in one century reads back in the same one.
//
// Without `literals` quoted words are left out: single-byte text cannot hold
// the Cyrillic "g." of a Bulgarian date, say, and a date must survive being
// written into a STRING column and read back.
std::string FromIcuPattern(const std::u16string& pattern, bool is_time, bool literals = true) {
  std::string out;
  for (size_t i = 0; i < pattern.size();) {
    char16_t c = pattern[i];
    size_t run = 1;
    while (i + run < pattern.size() && pattern[i + run] == c) ++run;
    if (c == u'\'') {  // quoted literal
      size_t end = pattern.find(u'\'', i + 1);
      if (end == std::u16string::npos) end = pattern.size();
      if (literals) out += '"' + Utf16ToUtf8(pattern.substr(i + 1, end - i - 1)) + '"';
      i = end + 1;
      continue;
    }
    std::string token;
    switch (c) {
      case u'y':
        token = "yyyy";
        break;
      case u'M':
      case u'L':
        token = std::string(std::min<size_t>(run, 4), 'm');
        break;
      case u'd':
        token = run >= 2 ? "dd" : "d";
        break;
      case u'E':
        token = run >= 4 ? "dddd" : "ddd";
        break;
      case u'H':
      case u'h':
      case u'k':
      case u'K':
        token = run >= 2 ? "hh" : "h";
        break;
      case u'm':
        token = run >= 2 ? "nn" : "n";
        break;
      case u's':
        token = run >= 2 ? "ss" : "s";
        break;
      case u'a':
        token = "ampm";
        break;
      case u'/':
      case u'-':
      case u'.':
        token = is_time ? std::string(1, static_cast<char>(c)) : "/";
        break;
      case u':':
        token = ":";
        break;
      default:
        if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z')) {
          token = "";  // an ICU field the toolkit has no token for (era, zone)
        } else {
          token = Utf16ToUtf8(pattern.substr(i, run));
        }
    }
    out += token;
    i += run;
  }
  // Spaces left by dropped fields ("h:mm:ss a z" without zone) are trimmed,
  // and so is what stood after a dropped word (its abbreviation dot).
  const char* trailing = literals ? " " : " /.";
  while (!out.empty() && std::strchr(trailing, out.back()) != nullptr) out.pop_back();
  return out;
}

// The toolkit format of a locale pattern, in a form single-byte text holds.
std::string LocaleFormat(const std::u16string& pattern, bool is_time) {
  std::string format = FromIcuPattern(pattern, is_time);
  return FitsCodePage(format) ? format : FromIcuPattern(pattern, is_time, false);
}

std::u16string DatePattern(const char* locale, UDateFormatStyle time_style,
                           UDateFormatStyle date_style) {
  UErrorCode status = U_ZERO_ERROR;
  UDateFormat* format = udat_open(time_style, date_style, locale, nullptr, 0, nullptr, 0, &status);
  if (U_FAILURE(status)) return {};
  UChar buffer[128];
  int32_t length = udat_toPattern(format, false, buffer, 128, &status);
  udat_close(format);
  if (U_FAILURE(status) || length > 128) return {};
  return std::u16string(reinterpret_cast<const char16_t*>(buffer), length);
}

template <size_t N>
bool ReadSymbols(UDateFormat* format, UDateFormatSymbolType type, int32_t first,
                 std::array<std::string, N>& out) {
  for (size_t k = 0; k < N; ++k) {
    UErrorCode status = U_ZERO_ERROR;
    UChar buffer[64];
    int32_t length =
        udat_getSymbols(format, type, static_cast<int32_t>(k) + first, buffer, 64, &status);
    if (U_FAILURE(status) || length > 64) return false;
    out[k] = Utf8(buffer, length);
  }
  return true;
}

bool IsPosixLocale(const char* name) {
  return name == nullptr || *name == 0 || std::strcmp(name, "en_US_POSIX") == 0 ||
         std::strcmp(name, "c") == 0 || std::strcmp(name, "C") == 0 ||
         std::strcmp(name, "POSIX") == 0;
}

TFormatSettings& Global() {
  static TFormatSettings settings = TFormatSettings::FromLocale(uloc_getDefault());
  return settings;
}

}  // namespace

TFormatSettings TFormatSettings::CLocale() {
  TFormatSettings s;
  s.short_month_names = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  s.long_month_names = {"January", "February", "March",     "April",   "May",      "June",
                        "July",    "August",   "September", "October", "November", "December"};
  s.short_day_names = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  s.long_day_names = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
  return s;
}

TFormatSettings TFormatSettings::FromLocale(const char* locale_name) {
  TFormatSettings s = CLocale();
  if (IsPosixLocale(locale_name)) return s;
  UErrorCode status = U_ZERO_ERROR;
  UDateFormat* names =
      udat_open(UDAT_NONE, UDAT_LONG, locale_name, nullptr, 0, nullptr, 0, &status);
  if (U_FAILURE(status) || status == U_USING_DEFAULT_WARNING) {
    if (names) udat_close(names);
    return s;
  }
  TFormatSettings loaded = s;
  bool ok = ReadSymbols(names, UDAT_MONTHS, 0, loaded.long_month_names) &&
            ReadSymbols(names, UDAT_SHORT_MONTHS, 0, loaded.short_month_names) &&
            ReadSymbols(names, UDAT_WEEKDAYS, 1, loaded.long_day_names) &&
            ReadSymbols(names, UDAT_SHORT_WEEKDAYS, 1, loaded.short_day_names);
  UChar ampm[16];
  UErrorCode ampm_status = U_ZERO_ERROR;
  int32_t length = udat_getSymbols(names, UDAT_AM_PMS, 0, ampm, 16, &ampm_status);
  if (U_SUCCESS(ampm_status) && length <= 16) loaded.time_am_string = Utf8(ampm, length);
  length = udat_getSymbols(names, UDAT_AM_PMS, 1, ampm, 16, &ampm_status);
  if (U_SUCCESS(ampm_status) && length <= 16) loaded.time_pm_string = Utf8(ampm, length);
  // Words single-byte text cannot hold would come back as "??" and never
  // read again: such locales write the plain English words.
  if (!FitsCodePage(loaded.time_am_string) || !FitsCodePage(loaded.time_pm_string)) {
    loaded.time_am_string = s.time_am_string;
    loaded.time_pm_string = s.time_pm_string;
  }
  udat_close(names);
  if (!ok) return s;

  std::u16string date = Plain(DatePattern(locale_name, UDAT_NONE, UDAT_SHORT));
  std::u16string time = Plain(DatePattern(locale_name, UDAT_MEDIUM, UDAT_NONE));
  if (!date.empty()) {
    loaded.short_date_format = LocaleFormat(date, false);
    for (char16_t c : date) {
      if (c == u'/' || c == u'-' || c == u'.') {
        loaded.date_separator = static_cast<char>(c);
        break;
      }
    }
  }
  if (!time.empty()) loaded.long_time_format = LocaleFormat(time, true);

  UNumberFormat* number = unum_open(UNUM_DECIMAL, nullptr, 0, locale_name, nullptr, &status);
  if (U_SUCCESS(status)) {
    UChar symbol[8];
    int32_t n = unum_getSymbol(number, UNUM_DECIMAL_SEPARATOR_SYMBOL, symbol, 8, &status);
    // Only a separator the single-byte code page can hold can be used in
    // engine text.
    if (U_SUCCESS(status) && n == 1 && symbol[0] < 0x80) {
      loaded.decimal_separator = static_cast<char>(symbol[0]);
    }
    n = unum_getSymbol(number, UNUM_GROUPING_SEPARATOR_SYMBOL, symbol, 8, &status);
    if (U_SUCCESS(status) && n == 1 && symbol[0] < 0x80) {
      loaded.thousand_separator = static_cast<char>(symbol[0]);
    } else {
      loaded.thousand_separator = loaded.decimal_separator == '.' ? ',' : '.';
    }
    unum_close(number);
  }
  status = U_ZERO_ERROR;
  UNumberFormat* currency = unum_open(UNUM_CURRENCY, nullptr, 0, locale_name, nullptr, &status);
  if (U_SUCCESS(status)) {
    loaded.currency_decimals = unum_getAttribute(currency, UNUM_MAX_FRACTION_DIGITS);
    UChar symbol[16];
    int32_t n = unum_getSymbol(currency, UNUM_CURRENCY_SYMBOL, symbol, 16, &status);
    if (U_SUCCESS(status) && n <= 16) loaded.currency_string = Utf8(symbol, n);
    UChar pattern[64];
    n = unum_toPattern(currency, false, pattern, 64, &status);
    if (U_SUCCESS(status) && n <= 64) {
      std::u16string p(reinterpret_cast<const char16_t*>(pattern), n);
      size_t sign = p.find(u'\u00A4');
      size_t digit = p.find_first_of(u"#0");
      if (sign != std::u16string::npos && digit != std::u16string::npos) {
        bool after = sign > digit;
        bool spaced =
            after ? (sign > 0 && (p[sign - 1] == u' ' || p[sign - 1] == u'\u00A0'))
                  : (sign + 1 < p.size() && (p[sign + 1] == u' ' || p[sign + 1] == u'\u00A0'));
        loaded.currency_format = static_cast<uint8_t>((after ? 1 : 0) + (spaced ? 2 : 0));
      }
    }
    unum_close(currency);
  }
  return loaded;
}

const TFormatSettings& FormatSettings() { return Global(); }

void SetFormatSettings(const TFormatSettings& settings) { Global() = settings; }

}  // namespace platform
