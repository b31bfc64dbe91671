// Moving one field's value between a record buffer and a TQELVariant: the
// cursor's field access, and the typed conditions that place values in
// record-buffer layout.
#pragma once

#include <cstdint>

#include "engine/core/values/qel_variant.h"

namespace qel {

class TQELFieldDef;

// NULL gives a NULL variant; otherwise a view of the buffer's bytes (text up
// to its terminator), valid while the buffer is.
void ReadFieldValue(const TQELFieldDef& field, int32_t field_no, const uint8_t* record,
                    TQELVariant& value);
// NULL sets the field's NULL bit; otherwise the value is converted to the
// field's storage type and stored, text cut to the field's size and the
// bytes after it zero-filled. BLOB fields are written through streams,
// never here (20295).
void WriteFieldValue(const TQELFieldDef& field, int32_t field_no, const TQELVariant& value,
                     uint8_t* record);
// Zero-fills the bytes after a text's terminator, and the whole value of a
// NULL text field, so that equal records have equal bytes.
void TrimStringField(const TQELFieldDef& field, int32_t field_no, uint8_t* record);

}  // namespace qel
