// The exchange of one field value between an engine record buffer and the
// dataset framework's native field forms.
//
// Reading: a NULL field has no value; BLOB, MEMO and WIDEMEMO fields only
// report that a value is present (their content goes through BLOB streams);
// integers are widened into the native integer of the dataset field (16-bit
// for SHORTINT, 64-bit for CARDINAL), SINGLE and EXTENDED become binary64;
// DATE and TIME keep their day number and milliseconds, DATETIME becomes
// the framework's milliseconds double or its SQL time stamp; every other
// type copies its bytes.
//
// Writing: no data, a single-byte text starting with a zero byte and a wide
// text starting with a zero code unit make the field NULL, so an empty
// string is stored as NULL. Otherwise the value is narrowed back into the
// column's storage type. A value the storage type cannot hold (300 into a
// SHORTINT or BYTE, -1 or 2^32 into a CARDINAL) raises 30051 rather than
// being cut to its low bits.
#pragma once

#include <cstdint>

#include "engine/core/values/field_defs.h"
#include "platform/data/field.h"

namespace qel {

class TQELVariant;

// Field `field_no` (table numbering) of `record` into `out`, in the native
// form of a dataset field of type `native_type` whose native value takes
// `native_size` bytes. `out` may be null to ask only whether there is a
// value. False when the field is NULL. 10000 for a field number outside the
// definitions, 10002 when the dataset field type cannot hold the column.
bool ReadDatasetFieldData(const TQELFieldDefs& defs, int32_t field_no, const uint8_t* record,
                          platform::TFieldType native_type, int32_t native_size, void* out);

// The native value `data` (null: NULL) into field `field_no` of `record`.
// 10004 for a field number outside the definitions, 10002 when the dataset
// field type does not fit the column, 30051 for a value out of the column's
// range.
void WriteDatasetFieldData(const TQELFieldDefs& defs, int32_t field_no, uint8_t* record,
                           platform::TFieldType native_type, int32_t native_size, const void* data);

// Writes an engine value into a dataset field: NULL clears it, integer and
// large-integer fields take the integer, date and time fields the value as
// a date-time, BLOB and memo fields the raw bytes, every other field the
// value's platform variant. A missing value raises 30359.
void AssignToField(const TQELVariant* value, platform::TField& field);

}  // namespace qel
