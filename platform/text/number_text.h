// Numbers as text: the toolkit's FloatToStr, CurrToStr and the readers the
// engine's conversions use.
//
// Floating-point text is always read with "." as the decimal separator and
// never by changing a process-wide setting, so parsing is safe from any
// thread. Written text uses the settings' decimal separator.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/text/format_settings.h"

namespace platform {

// Shortest general form with up to 15 significant digits ("1.5", "1E20",
// "-0.001").
std::string FloatToStr(long double value, const TFormatSettings& settings = FormatSettings());
// The amount rounded to 4 decimals, in general form ("12.5").
std::string CurrToStr(double amount, const TFormatSettings& settings = FormatSettings());

// Decimal integers with an optional sign; surrounding blanks are allowed.
// False when the text is not a number or does not fit.
bool TryStrToInt(std::string_view text, int32_t& out);
bool TryStrToInt64(std::string_view text, int64_t& out);
// A finite decimal number with "." as separator and an optional exponent.
bool TryStrToFloat(std::string_view text, long double& out);
// An amount written with the settings' decimal separator, rounded to 4
// decimals.
bool TryStrToCurr(std::string_view text, double& out,
                  const TFormatSettings& settings = FormatSettings());

}  // namespace platform
