// TFormatSettings: the locale's date, time, number and currency formats and
// the month and day names, as the text conversions of the engine and the
// dataset layer use them.
//
// The process-wide settings are filled once from the user's locale through
// ICU. The C/POSIX locale gets one fixed set (CLocale) that tests rely on:
// short date yyyy-mm-dd, long time hh:nn:ss, "." as decimal separator, two
// currency decimals and English names. All texts are UTF-8.
//
// Formats and words taken from a locale are made fit for single-byte text:
// every kind of space becomes a plain space (ICU writes a narrow no-break
// space before AM/PM), invisible format characters such as right-to-left
// marks are dropped, quoted words the Windows-1252 code page cannot hold are
// left out of the date and time formats, and AM/PM words it cannot hold are
// replaced by "AM" and "PM". Text written by them then survives a STRING
// column and reads back.
//
// Date and time formats use the toolkit's tokens: d dd ddd dddd, m mm mmm mmmm,
// yy yyyy, h hh, n nn, s ss, z zzz, am/pm, ampm, "/" for the date separator,
// ":" for the time separator, and quoted literal text.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace platform {

struct TFormatSettings {
  char date_separator = '-';
  char time_separator = ':';
  std::string short_date_format = "yyyy/mm/dd";
  std::string long_time_format = "hh:nn:ss";
  std::string time_am_string = "AM";
  std::string time_pm_string = "PM";
  char decimal_separator = '.';
  char thousand_separator = ',';
  std::string currency_string = "$";
  // Position of the currency symbol in positive amounts: 0 "$1", 1 "1$",
  // 2 "$ 1", 3 "1 $".
  uint8_t currency_format = 0;
  int32_t currency_decimals = 2;
  // January first.
  std::array<std::string, 12> short_month_names;
  std::array<std::string, 12> long_month_names;
  // Sunday first, as the toolkit orders them.
  std::array<std::string, 7> short_day_names;
  std::array<std::string, 7> long_day_names;

  // The fixed settings of the C/POSIX locale.
  static TFormatSettings CLocale();
  // Settings for an ICU locale name ("de_DE"); the C/POSIX locale and a
  // locale ICU cannot open give CLocale().
  static TFormatSettings FromLocale(const char* locale_name);
};

// The process-wide settings, filled from the default locale on first use.
const TFormatSettings& FormatSettings();
// Replaces the process-wide settings (start-up and tests only: the settings
// are read without locking).
void SetFormatSettings(const TFormatSettings& settings);

}  // namespace platform
