// ConvertValue: turns a value from its record representation in one storage
// type into a fresh buffer holding it in another.
//
// There is one rule per pair of storage types; a pair without a rule fails
// with 30052 and a rule that cannot convert the given value (text that is not
// a number, an impossible date, a number outside an integer target's range)
// with 30051. BLOB, BYTES and VARBYTES sources
// have no rules at all. Text produced for a string target is zero-terminated
// (wide text for wide targets). Numbers are read from text with "." whatever
// the locale; numbers, dates and times are written with the locale's formats.
#pragma once

#include <cstdint>

#include "engine/codec/engine_buffer.h"
#include "engine/core/values/field_types.h"

namespace qel {

struct TQELConvertedValue {
  EngineBuffer buffer;
  int32_t size = 0;
};

// `source_size` is the number of bytes at `source`, or -1 when unknown (text
// then ends at its terminator). A MEMO or WIDEMEMO source of known size is
// taken whole, as BLOB content carries no terminator.
TQELConvertedValue ConvertValue(const void* source, int32_t source_size,
                                TQELBaseFieldType source_type, TQELBaseFieldType target_type);

// The x87 80-bit value as the compiler's long double, for rules that need
// the widest float.
long double LoadFloatValue(const void* data, TQELBaseFieldType type);
// Signed or unsigned integer types widened to 64 bits by their signedness.
int64_t LoadIntegerValue(const void* data, TQELBaseFieldType type);
// Stores the low-order bytes of `value` in the integer type's width.
void StoreIntegerValue(void* data, TQELBaseFieldType type, int64_t value);
// Whether the integer storage type holds `value` (SHORTINT -128..127, BYTE
// 0..255, CARDINAL 0..4294967295, ...; LARGEINT every value).
bool IntegerTypeHolds(TQELBaseFieldType type, int64_t value);

}  // namespace qel
