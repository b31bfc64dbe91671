// Date and time values as text, following a TFormatSettings: the toolkit's
// FormatDateTime, DateToStr, TimeToStr, DateTimeToStr and their readers.
//
// Reading is lenient in the toolkit's way: the numbers of a date are taken in
// the order the short date format gives (year-month-day, month-day-year or
// day-month-year), each one or two digits (the year up to four), separated by
// the date separator; a two-digit year falls into the century window around
// the current year; a time is hour:minute[:second[.msec]] with an optional
// AM/PM word. Text these readers cannot take is then read strictly by the
// settings' own short date and long time formats, so that whatever DateToStr,
// TimeToStr and DateTimeToStr write reads back in every locale (words between
// the fields, an AM/PM word before the time, "." between hours and minutes).
// Spaces may be plain, no-break or narrow no-break. All texts are UTF-8.
#pragma once

#include <string>
#include <string_view>

#include "platform/text/date_time.h"
#include "platform/text/format_settings.h"

namespace platform {

std::string FormatDateTime(std::string_view format, TDateTime value,
                           const TFormatSettings& settings = FormatSettings());

std::string DateToStr(TDateTime value, const TFormatSettings& settings = FormatSettings());
std::string TimeToStr(TDateTime value, const TFormatSettings& settings = FormatSettings());
// The date, a space and the time.
std::string DateTimeToStr(TDateTime value, const TFormatSettings& settings = FormatSettings());

bool TryStrToDate(std::string_view text, TDateTime& out,
                  const TFormatSettings& settings = FormatSettings());
bool TryStrToTime(std::string_view text, TDateTime& out,
                  const TFormatSettings& settings = FormatSettings());
// A date optionally followed by a time.
bool TryStrToDateTime(std::string_view text, TDateTime& out,
                      const TFormatSettings& settings = FormatSettings());

// The raising forms: EConvertError "'<text>' is not a valid date" (time,
// date and time).
TDateTime StrToDate(std::string_view text, const TFormatSettings& settings = FormatSettings());
TDateTime StrToTime(std::string_view text, const TFormatSettings& settings = FormatSettings());
TDateTime StrToDateTime(std::string_view text, const TFormatSettings& settings = FormatSettings());

}  // namespace platform
