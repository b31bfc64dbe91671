// Date and time text; see date_time_text.h.
#include "platform/text/date_time_text.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "platform/text/identifier.h"

namespace platform {
namespace {

// Zero-pads to at least `width` digits; a wider value is kept whole, so callers reduce years with
// % 100 to get two digits. Widths here are 2 to 4, well within the 16-byte buffer.
std::string Pad(int32_t value, int width) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%0*d", width, value);
  return buffer;
}

// A text shorter than the prefix never matches; otherwise only its first prefix.size() characters
// are compared.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && SameIdentifier(text.substr(0, prefix.size()), prefix);
}

// Number of characters of `c` starting at format[i], case-insensitively.
size_t Run(std::string_view format, size_t i, char c) {
  // c must already be lower case, as each format character is lowered before the comparison:
  // "MMmm" at 0 with 'm' gives 4.
  size_t n = 0;
  while (i + n < format.size() && std::tolower(static_cast<unsigned char>(format[i + n])) == c) ++n;
  return n;
}

// True when the format has an AM/PM token, which makes hours 12-hour.
bool HasAmPm(std::string_view format) {
  // Tried at every position, so the token counts wherever it stands and makes every 'h' of the
  // format 12-hour.
  for (size_t i = 0; i < format.size(); ++i) {
    if (StartsWithNoCase(format.substr(i), "am/pm") || StartsWithNoCase(format.substr(i), "ampm") ||
        StartsWithNoCase(format.substr(i), "a/p")) {
      return true;
    }
  }
  return false;
}

enum class DateOrder { kYMD, kMDY, kDMY };

// The first occurrence of each letter decides, and an absent letter stays npos and so sorts last.
// "dd/mm/yyyy" has d at 0, m at 3 and y at 6, giving kDMY. A format with none of the letters also
// falls to kDMY.
DateOrder OrderOf(std::string_view format) {
  size_t y = std::string_view::npos, m = y, d = y;
  for (size_t i = 0; i < format.size(); ++i) {
    char c = static_cast<char>(std::tolower(static_cast<unsigned char>(format[i])));
    if (c == 'y' && y == std::string_view::npos) y = i;
    if (c == 'm' && m == std::string_view::npos) m = i;
    if (c == 'd' && d == std::string_view::npos) d = i;
  }
  if (y < m && y < d) return DateOrder::kYMD;
  if (m < d) return DateOrder::kMDY;
  return DateOrder::kDMY;
}

// Length of the space character at text[pos], 0 when there is none: a plain
// space, or (in UTF-8) a no-break, narrow no-break or thin space, which
// locales put between a time and its AM/PM word.
size_t SpaceAt(std::string_view text, size_t pos) {
  // Returns a byte count of 1, 2 or 3, so callers step over a multi-byte space in one move.
  if (pos >= text.size()) return 0;
  if (text[pos] == ' ') return 1;
  std::string_view rest = text.substr(pos);
  if (rest.substr(0, 2) == "\xC2\xA0") return 2;
  if (rest.substr(0, 3) == "\xE2\x80\xAF" || rest.substr(0, 3) == "\xE2\x80\x89") return 3;
  return 0;
}

// Stops at the first position where SpaceAt gives 0, including the end of the text.
void SkipSpaces(std::string_view text, size_t& pos) {
  while (size_t n = SpaceAt(text, pos)) pos += n;
}

// Up to `max_digits` digits; false when there is none.
bool ReadNumber(std::string_view text, size_t& pos, int max_digits, int32_t& value, int& digits) {
  // Reads no sign, and with at most four digits the value cannot overflow. The digit count lets
  // callers tell "11" from "2011"; leading zeros count, so "05" is two digits.
  value = 0;
  digits = 0;
  while (pos < text.size() && digits < max_digits &&
         std::isdigit(static_cast<unsigned char>(text[pos]))) {
    value = value * 10 + (text[pos] - '0');
    ++pos;
    ++digits;
  }
  return digits > 0;
}

int32_t CurrentYear() {
  // The year of the current UTC date, as system_clock counts from the Unix epoch; near New Year it
  // can differ from the local year.
  auto now = std::chrono::system_clock::now();
  auto days = std::chrono::floor<std::chrono::days>(now);
  return static_cast<int32_t>(std::chrono::year_month_day(days).year());
}

// Two-digit years fall into the 100 years ending 50 years after this year.
int32_t WindowYear(int32_t two_digits) {
  int32_t now = CurrentYear();
  // Keeps the century, swaps in the two digits, then moves by 100 into (now - 50, now + 50]. If
  // this year were 2030, 85 gives 2085, past 2080, so 1985, while 79 stays 2079.
  int32_t year = now / 100 * 100 + two_digits;
  if (year > now + 50) year -= 100;
  if (year <= now - 50) year += 100;
  return year;
}

// Reads a date at `pos`, leaving pos after it.
bool ScanDate(std::string_view text, size_t& pos, TDateTime& out, const TFormatSettings& settings) {
  // Up to three numbers separated by the settings' date separator, each of at most four digits; n
  // holds them in text order and digits holds their lengths until the field order is known.
  int32_t n[3] = {0, 0, 0};
  int digits[3] = {0, 0, 0};
  int count = 0;
  SkipSpaces(text, pos);
  for (; count < 3; ++count) {
    if (count > 0) {
      // A separator must be followed by a number, so "15/3/" fails at the read below instead of
      // stopping after two numbers.
      if (pos >= text.size() || text[pos] != settings.date_separator) break;
      ++pos;
    }
    if (!ReadNumber(text, pos, 4, n[count], digits[count])) return false;
  }
  // A single number is never a date, which lets ScanDateTime fall back to reading a time alone.
  if (count < 2) return false;
  int32_t year, month, day;
  bool year_given = count == 3;
  // The field order follows short_date_format. digits[0] is reused to hold the year's length, and
  // set to 4 for the current year so it is never windowed. With "d/m/y", "15/3/11" gives day 15,
  // month 3 and a two-digit year 11.
  switch (OrderOf(settings.short_date_format)) {
    case DateOrder::kYMD:
      if (year_given) {
        year = n[0], month = n[1], day = n[2];
      } else {
        year = CurrentYear(), month = n[0], day = n[1], digits[0] = 4;
      }
      break;
    case DateOrder::kMDY:
      month = n[0], day = n[1], year = year_given ? n[2] : CurrentYear();
      digits[0] = year_given ? digits[2] : 4;
      break;
    default:
      day = n[0], month = n[1], year = year_given ? n[2] : CurrentYear();
      digits[0] = year_given ? digits[2] : 4;
  }
  // A one- or two-digit year from the text is windowed, while "0011" has four digits and stays
  // year 11.
  if (digits[0] <= 2 && year_given) year = WindowYear(year);
  // Month and day take at most two digits.
  if (month > 99 || day > 99) return false;
  // TryEncodeDate rejects month 13, day 0 or 2011-02-29.
  return TryEncodeDate(year, month, day, out);
}

bool ScanTime(std::string_view text, size_t& pos, TDateTime& out, const TFormatSettings& settings) {
  // Holds hour, minute, second and millisecond; parts missing from the text stay 0, so "10:30" is
  // 10:30:00.000.
  int32_t part[4] = {0, 0, 0, 0};
  int digits;
  SkipSpaces(text, pos);
  if (!ReadNumber(text, pos, 2, part[0], digits)) return false;
  int count = 1;
  // Hours, minutes and seconds take at most two digits each; a separator without a following
  // number fails the whole read.
  while (count < 3 && pos < text.size() && text[pos] == settings.time_separator) {
    ++pos;
    if (!ReadNumber(text, pos, 2, part[count], digits)) return false;
    ++count;
  }
  // Milliseconds are read only after seconds.
  if (count == 3 && pos < text.size() && text[pos] == settings.decimal_separator) {
    ++pos;
    // Fewer than three digits are scaled as a decimal fraction: ".5" becomes 500 and ".05" becomes
    // 50.
    if (!ReadNumber(text, pos, 3, part[3], digits)) return false;
    while (digits++ < 3) part[3] *= 10;
  }
  SkipSpaces(text, pos);
  // With a single number an AM/PM word is required, as "3 PM".
  bool pm = false, am = false;
  // rest is fixed before the words are tried, so at most one word moves pos. The settings' word is
  // tried before the English one, and PM only when no AM word matched.
  std::string_view rest = text.substr(pos);
  for (std::string_view word :
       {std::string_view(settings.time_am_string), std::string_view("AM")}) {
    if (!am && !word.empty() && StartsWithNoCase(rest, word)) am = true, pos += word.size();
  }
  if (!am) {
    for (std::string_view word :
         {std::string_view(settings.time_pm_string), std::string_view("PM")}) {
      if (!pm && !word.empty() && StartsWithNoCase(rest, word)) pm = true, pos += word.size();
    }
  }
  // So "10" alone fails while "3 PM" reads as 15:00.
  if (count == 1 && !am && !pm) return false;
  if (am || pm) {
    // With a word the hour must be 1 to 12: 12 AM is 0, 12 PM stays 12 and 3 PM is 15. Without a
    // word, TryEncodeTime decides which hours are valid.
    if (part[0] < 1 || part[0] > 12) return false;
    if (am && part[0] == 12) part[0] = 0;
    if (pm && part[0] < 12) part[0] += 12;
  }
  return TryEncodeTime(part[0], part[1], part[2], part[3], out);
}

bool AtEnd(std::string_view text, size_t pos) {
  // pos is a copy, so the check never moves the caller's position.
  SkipSpaces(text, pos);
  return pos == text.size();
}

// The longest of `names` that the text continues with, case-insensitively;
// its index, or -1.
template <size_t N>
int MatchName(std::string_view text, size_t& pos, const std::array<std::string, N>& names) {
  // Names that share a beginning resolve to the longest one, and an equal length keeps the earlier
  // index. With no match pos stays where it was.
  int best = -1;
  size_t best_size = 0;
  for (size_t k = 0; k < N; ++k) {
    const std::string& name = names[k];
    if (!name.empty() && name.size() > best_size && StartsWithNoCase(text.substr(pos), name)) {
      best = static_cast<int>(k);
      best_size = name.size();
    }
  }
  pos += best_size;
  return best;
}

// What a format-driven read found; -1 for a part the format does not have.
struct ReadParts {
  // hour -1 means the format has no hour, so no time is built; minute, second and msec default to
  // 0, so a format without them still gives a full time.
  int32_t year = -1, month = -1, day = -1;
  int32_t hour = -1, minute = 0, second = 0, msec = 0;
  bool am = false, pm = false, twelve_hour = false;
};

// Reads text[pos..] as FormatDateTime writes `format`: the strict inverse of
// the writer, so that whatever the locale's formats produce reads back even
// where the lenient readers above do not (literal words between the fields,
// an AM/PM word before the time, a trailing date separator, "." between the
// parts of a time). A space in the format matches any run of spaces.
bool ScanFormat(std::string_view text, size_t& pos, std::string_view format,
                const TFormatSettings& settings, ReadParts& parts) {
  // Each expected character must match one text character through SameIdentifier; a space matches
  // any run of spaces, including none.
  auto literal = [&](std::string_view expected) {
    for (char c : expected) {
      if (c == ' ') {
        SkipSpaces(text, pos);
        continue;
      }
      if (pos >= text.size() || !SameIdentifier(text.substr(pos, 1), std::string_view(&c, 1))) {
        return false;
      }
      ++pos;
    }
    return true;
  };
  // Wraps ReadNumber for fields whose digit count is not needed.
  auto number = [&](int max_digits, int32_t& out) {
    int digits;
    return ReadNumber(text, pos, max_digits, out, digits);
  };
  for (size_t i = 0; i < format.size();) {
    const char f = format[i];
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(f)));
    // Quoted text must appear as written. An unclosed quote runs to the end of the format, and i
    // may then pass format.size(), which ends the loop.
    if (f == '"' || f == '\'') {
      size_t end = format.find(f, i + 1);
      if (end == std::string_view::npos) end = format.size();
      if (!literal(format.substr(i + 1, end - i - 1))) return false;
      i = end + 1;
      continue;
    }
    const size_t run = Run(format, i, c);
    bool ok = true;
    switch (c) {
      case 'y': {
        int digits;
        // "y" or "yy" reads up to two digits and windows them, matching the writer's year % 100;
        // three or more y read up to four digits, as the writer pads to four.
        ok = ReadNumber(text, pos, run <= 2 ? 2 : 4, parts.year, digits);
        if (ok && run <= 2) parts.year = WindowYear(parts.year);
        i += run;
        break;
      }
      case 'm':
        // Here 'm' is always the month, as in FormatDateTime; minutes use 'n'.
        if (run <= 2) {
          ok = number(2, parts.month);
        } else {
          // "mmm" matches short names and four or more m match long names. A failed match leaves k
          // at -1, and the false ok stops the read before month 0 is used.
          int k = run == 3 ? MatchName(text, pos, settings.short_month_names)
                           : MatchName(text, pos, settings.long_month_names);
          ok = k >= 0;
          parts.month = k + 1;
        }
        i += run;
        break;
      case 'd':
        if (run <= 2) {
          ok = number(2, parts.day);
        } else {
          // The weekday follows from the date; it only has to be there.
          ok = (run == 3 ? MatchName(text, pos, settings.short_day_names)
                         : MatchName(text, pos, settings.long_day_names)) >= 0;
        }
        // At most four d are taken per field, as FormatDateTime does, so a fifth d starts another
        // field.
        i += std::min<size_t>(run, 4);
        break;
      case 'h':
        // One or two h both accept one or two digits, covering the writer's unpadded and padded
        // hours.
        ok = number(2, parts.hour);
        i += std::min<size_t>(run, 2);
        break;
      case 'n':
        ok = number(2, parts.minute);
        i += std::min<size_t>(run, 2);
        break;
      case 's':
        ok = number(2, parts.second);
        i += std::min<size_t>(run, 2);
        break;
      case 'z':
        ok = number(3, parts.msec);
        i += std::min<size_t>(run, 3);
        break;
      // '/' and ':' stand for the settings' separators, as the writer substitutes them.
      case '/':
        ok = literal(std::string_view(&settings.date_separator, 1));
        ++i;
        break;
      case ':':
        ok = literal(std::string_view(&settings.time_separator, 1));
        ++i;
        break;
      case 'a':
        // "ampm" uses the settings' words and "am/pm" the lowercase words the writer emits,
        // compared without regard to case; any other 'a' falls through to a literal match.
        if (StartsWithNoCase(format.substr(i), "ampm") ||
            StartsWithNoCase(format.substr(i), "am/pm")) {
          const bool words = StartsWithNoCase(format.substr(i), "ampm");
          const std::string_view am = words ? std::string_view(settings.time_am_string) : "am";
          const std::string_view pm = words ? std::string_view(settings.time_pm_string) : "pm";
          // The longer word first, should one begin with the other.
          const bool pm_first = pm.size() > am.size();
          for (int k = 0; k < 2 && !parts.am && !parts.pm; ++k) {
            // On the first pass try_pm equals pm_first; the loop ends as soon as one word has
            // matched.
            const bool try_pm = (k == 0) == pm_first;
            const std::string_view word = try_pm ? pm : am;
            if (!word.empty() && StartsWithNoCase(text.substr(pos), word)) {
              (try_pm ? parts.pm : parts.am) = true;
              pos += word.size();
            }
          }
          ok = parts.am || parts.pm;
          // Set even on a miss, since the false ok ends the read anyway.
          parts.twelve_hour = true;
          i += words ? 4 : 5;
          break;
        }
        [[fallthrough]];
      default:
        // Any other format character must appear in the text itself.
        ok = literal(std::string_view(&f, 1));
        ++i;
    }
    if (!ok) return false;
  }
  return true;
}

// Text written with `format` as a date (when the format has a date) plus a
// time (when it has one).
bool ReadByFormat(std::string_view text, std::string_view format, const TFormatSettings& settings,
                  TDateTime& out) {
  // Leading spaces are skipped here and trailing ones by AtEnd, so the whole text must be
  // consumed.
  ReadParts parts;
  size_t pos = 0;
  SkipSpaces(text, pos);
  if (!ScanFormat(text, pos, format, settings, parts) || !AtEnd(text, pos)) return false;
  // A date needs all three fields, so a format with month and year but no day fails.
  const bool has_date = parts.year >= 0 || parts.month >= 0 || parts.day >= 0;
  TDateTime date = 0;
  if (has_date && (parts.year < 0 || parts.month < 0 || parts.day < 0 ||
                   !TryEncodeDate(parts.year, parts.month, parts.day, date))) {
    return false;
  }
  TDateTime time = 0;
  if (parts.hour >= 0) {
    // Same 12-hour rules as ScanTime: with an AM/PM field the hour must be 1 to 12, 12 AM becomes
    // 0 and 3 PM becomes 15.
    if (parts.twelve_hour) {
      if (parts.hour < 1 || parts.hour > 12) return false;
      if (parts.am && parts.hour == 12) parts.hour = 0;
      if (parts.pm && parts.hour < 12) parts.hour += 12;
    }
    if (!TryEncodeTime(parts.hour, parts.minute, parts.second, parts.msec, time)) return false;
  } else if (!has_date) {
    return false;
  }
  // Before 1899-12-30 the time is subtracted so it counts forward from midnight: date -1 and time
  // 0.25 give -1.25, 1899-12-29 06:00. out is written only here, on success.
  out = date < 0 ? date - time : date + time;
  return true;
}

}  // namespace

std::string FormatDateTime(std::string_view format, TDateTime value,
                           const TFormatSettings& settings) {
  // The date is decoded on first use only, so a format of time fields alone never calls
  // DecodeDate, which raises outside years 1 to 9999; the time is always decoded.
  DateParts date{};
  bool have_date = false;
  auto need_date = [&]() -> const DateParts& {
    if (!have_date) date = DecodeDate(value), have_date = true;
    return date;
  };
  TimeParts time = DecodeTime(value);
  // One AM/PM token anywhere makes every 'h' 12-hour.
  bool twelve_hour = HasAmPm(format);
  std::string out;
  for (size_t i = 0; i < format.size();) {
    char c = static_cast<char>(std::tolower(static_cast<unsigned char>(format[i])));
    if (format[i] == '"' || format[i] == '\'') {
      size_t end = format.find(format[i], i + 1);
      if (end == std::string_view::npos) end = format.size();
      out.append(format.substr(i + 1, end - i - 1));
      i = end + 1;
      continue;
    }
    size_t run = Run(format, i, c);
    switch (c) {
      case 'y':
        // "yy" writes the last two digits (2011 gives "11"); three or more y write the year padded
        // to four digits.
        out += run <= 2 ? Pad(need_date().year % 100, 2) : Pad(need_date().year, 4);
        i += run;
        continue;
      case 'm': {
        // "m" after an hour is minutes in the toolkit; our formats use "n".
        int32_t month = need_date().month;
        // One m is unpadded, two padded, three the short name and four or more the long name;
        // month - 1 indexes the name arrays from 0.
        if (run == 1)
          out += std::to_string(month);
        else if (run == 2)
          out += Pad(month, 2);
        else if (run == 3)
          out += settings.short_month_names[month - 1];
        else
          out += settings.long_month_names[month - 1];
        i += run;
        continue;
      }
      case 'd': {
        // DayOfTheWeek gives 1 for Monday to 7 for Sunday; % 7 maps Sunday to 0, so index 0 of the
        // name arrays is taken for Sunday. The weekday comes from the value, not from the decoded
        // date.
        if (run == 1)
          out += std::to_string(need_date().day);
        else if (run == 2)
          out += Pad(need_date().day, 2);
        else if (run == 3)
          out += settings.short_day_names[DayOfTheWeek(value) % 7];
        else
          out += settings.long_day_names[DayOfTheWeek(value) % 7];
        i += std::min<size_t>(run, 4);
        continue;
      }
      case 'h': {
        int32_t hour = time.hour;
        // 0 and 12 both show as 12; 13 shows as 1.
        if (twelve_hour) hour = hour % 12 == 0 ? 12 : hour % 12;
        out += run >= 2 ? Pad(hour, 2) : std::to_string(hour);
        i += std::min<size_t>(run, 2);
        continue;
      }
      case 'n':
        out += run >= 2 ? Pad(time.minute, 2) : std::to_string(time.minute);
        i += std::min<size_t>(run, 2);
        continue;
      case 's':
        out += run >= 2 ? Pad(time.second, 2) : std::to_string(time.second);
        i += std::min<size_t>(run, 2);
        continue;
      case 'z':
        // "z" is unpadded (5 ms gives "5"); three or more z pad to "005".
        out += run >= 3 ? Pad(time.msec, 3) : std::to_string(time.msec);
        i += std::min<size_t>(run, 3);
        continue;
      case 'a':
        if (StartsWithNoCase(format.substr(i), "ampm")) {
          // "ampm" writes the settings' words and "am/pm" always writes lowercase am or pm,
          // whatever its case in the format; both test the 24-hour value.
          out += time.hour >= 12 ? settings.time_pm_string : settings.time_am_string;
          i += 4;
          continue;
        }
        if (StartsWithNoCase(format.substr(i), "am/pm")) {
          out += time.hour >= 12 ? "pm" : "am";
          i += 5;
          continue;
        }
        // Any other 'a' leaves the switch and is copied below.
        break;
      case '/':
        out += settings.date_separator;
        ++i;
        continue;
      case ':':
        out += settings.time_separator;
        ++i;
        continue;
    }
    // Characters with no field meaning are copied with their case kept.
    out += format[i++];
  }
  return out;
}

std::string DateToStr(TDateTime value, const TFormatSettings& settings) {
  return FormatDateTime(settings.short_date_format, value, settings);
}

std::string TimeToStr(TDateTime value, const TFormatSettings& settings) {
  return FormatDateTime(settings.long_time_format, value, settings);
}

std::string DateTimeToStr(TDateTime value, const TFormatSettings& settings) {
  // One space joins the two parts; TryStrToDateTime reads this exact shape back through the joined
  // formats.
  return DateToStr(value, settings) + " " + TimeToStr(value, settings);
}

// The lenient readers come first; text they cannot take is read strictly by
// the settings' own formats, so that everything DateToStr, TimeToStr and
// DateTimeToStr write reads back.

bool TryStrToDate(std::string_view text, TDateTime& out, const TFormatSettings& settings) {
  // The lenient scan must consume the whole text; otherwise the text is read strictly by
  // short_date_format. out is written only on success.
  size_t pos = 0;
  TDateTime value;
  if (ScanDate(text, pos, value, settings) && AtEnd(text, pos)) {
    out = value;
    return true;
  }
  return ReadByFormat(text, settings.short_date_format, settings, out);
}

// Same two stages as TryStrToDate, with long_time_format as the strict fallback.
bool TryStrToTime(std::string_view text, TDateTime& out, const TFormatSettings& settings) {
  size_t pos = 0;
  TDateTime value;
  if (ScanTime(text, pos, value, settings) && AtEnd(text, pos)) {
    out = value;
    return true;
  }
  return ReadByFormat(text, settings.long_time_format, settings, out);
}

namespace {

bool ScanDateTime(std::string_view text, TDateTime& out, const TFormatSettings& settings) {
  size_t pos = 0;
  TDateTime date;
  // Without a leading date the text is read again from the start as a time alone, giving a
  // fraction that is a time on 1899-12-30.
  if (!ScanDate(text, pos, date, settings)) {
    // A time alone is a time on 1899-12-30.
    pos = 0;
    return ScanTime(text, pos, out, settings) && AtEnd(text, pos);
  }
  // A date with nothing after it is that date at midnight.
  if (AtEnd(text, pos)) {
    out = date;
    return true;
  }
  TDateTime time;
  // ScanTime itself skips the spaces between the date and the time.
  if (!ScanTime(text, pos, time, settings) || !AtEnd(text, pos)) return false;
  out = date < 0 ? date - time : date + time;
  return true;
}

}  // namespace

bool TryStrToDateTime(std::string_view text, TDateTime& out, const TFormatSettings& settings) {
  TDateTime value;
  // The first reader that succeeds wins: the lenient scan, then the shape DateTimeToStr writes,
  // then date-only and time-only formats.
  if (ScanDateTime(text, value, settings) ||
      ReadByFormat(text, settings.short_date_format + " " + settings.long_time_format, settings,
                   value) ||
      ReadByFormat(text, settings.short_date_format, settings, value) ||
      ReadByFormat(text, settings.long_time_format, settings, value)) {
    out = value;
    return true;
  }
  return false;
}

namespace {
[[noreturn]] void Invalid(std::string_view text, const char* what) {
  // The message reads, for example: 'abc' is not a valid date.
  throw EConvertError("'" + std::string(text) + "' is not a valid " + what);
}
}  // namespace

TDateTime StrToDate(std::string_view text, const TFormatSettings& settings) {
  TDateTime out;
  // Raises EConvertError instead of returning false; StrToTime and StrToDateTime below do the same
  // for their readers.
  if (!TryStrToDate(text, out, settings)) Invalid(text, "date");
  return out;
}

TDateTime StrToTime(std::string_view text, const TFormatSettings& settings) {
  TDateTime out;
  if (!TryStrToTime(text, out, settings)) Invalid(text, "time");
  return out;
}

TDateTime StrToDateTime(std::string_view text, const TFormatSettings& settings) {
  TDateTime out;
  if (!TryStrToDateTime(text, out, settings)) Invalid(text, "date and time");
  return out;
}

}  // namespace platform
