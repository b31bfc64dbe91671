// Conversions of a platform::Variant into the plain types fields and
// parameters hand out (the toolkit's VarToStr and the variant casts).
//
// Null and empty convert to "", 0, 0.0 and false where the caller allows it;
// text is read with the process-wide format settings. A value that cannot be
// converted raises EConvertError.
#pragma once

#include <cstdint>
#include <string>

#include "platform/data/variant.h"
#include "platform/text/date_time.h"

namespace platform {

// Single-byte (Windows-1252) text of the value; "" for null and empty.
std::string VarToStr(const Variant& value);
int64_t VarToInt64(const Variant& value);
double VarToDouble(const Variant& value);
bool VarToBool(const Variant& value);
TDateTime VarToDateTime(const Variant& value);
// Name of the variant's type for messages ("Integer", "String", ...).
std::string VarTypeName(const Variant& value);

}  // namespace platform
