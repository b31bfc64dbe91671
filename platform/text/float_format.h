// Floating-point numbers as display text: the general form with a chosen
// number of significant digits (a float field's Precision) and the picture
// formats a field's DisplayFormat or EditFormat holds ("0.00", "#,##0.0",
// "0.0##E+00", "0.0;(0.0);nil").
//
// Both write the settings' decimal and thousands separators.
#pragma once

#include <string>

#include "platform/text/format_settings.h"

namespace platform {

// The value rounded to `precision` significant digits (clamped to 1..18),
// without trailing zeros: fixed notation while the decimal exponent lies
// between -4 and precision - 1, else scientific ("1.235E7", "1E-5").
// FloatToStr is this with 15 digits.
std::string FloatToStrGeneral(long double value, int precision,
                              const TFormatSettings& settings = FormatSettings());

// The value laid out by a picture format:
// - up to three sections separated by ";": positive (and the default), negative
//   (written without a minus sign), zero (a value that rounds to zero in the
//   first section's layout); an empty or missing section uses the first;
// - "0" a digit that is always written, "#" a digit written when significant;
// - "." the decimal separator's place (the first one counts), "," anywhere
//   among the integer digits turns on thousands grouping;
// - "E+", "E-", "e+", "e-" followed by "0"s: scientific notation with at
//   least that many exponent digits ("+" writes the sign of a positive
//   exponent too);
// - text in single or double quotes, and every other character, is written
//   as it is where it stands before the first or after the last digit.
// An empty format gives FloatToStr's text.
std::string FormatFloat(const std::string& format, long double value,
                        const TFormatSettings& settings = FormatSettings());

}  // namespace platform
