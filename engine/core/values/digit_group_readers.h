// Readers of dates and times written as fixed digit groups ("2011-03-15",
// "2011-03-15 13:45:30", "13:45:30"), used by text-to-date conversions and
// by the SQL engine's date literals before the locale's formats are tried.
//
// Each group must be exactly its number of digits (4 for the year, 2 for
// every other part) and ends at the first non-digit, which is skipped
// whatever it is; after the last group the text must be exhausted. A reader
// that does not match returns false so the next rule can be tried; a match
// that names an impossible date or time raises platform::EConvertError.
#pragma once

#include <string_view>

#include "platform/text/date_time.h"

namespace qel {

// year, month, day, hour, minute, second
bool ReadDateTimeDigits(std::string_view text, platform::TDateTime& out);
// year, month, day
bool ReadDateDigits(std::string_view text, platform::TDateTime& out);
// hour, minute, second
bool ReadTimeDigits(std::string_view text, platform::TDateTime& out);

}  // namespace qel
