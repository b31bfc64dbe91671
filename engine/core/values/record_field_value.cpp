/*
 * Moves one field's value between its slot in a record buffer and a TQELVariant. Reading checks
 * the record's NULL bit, then hands the variant a borrowed view of the slot, sized by the text's
 * terminator or by the declared size of byte fields. Writing converts a copy of the value,
 * zero-fills the slot and copies no more than the slot's room. Trimming zero-fills a text slot's
 * tail.
 */
#include "engine/core/values/record_field_value.h"

#include <algorithm>
#include <cstring>

#include "engine/codec/qel_exception.h"
#include "engine/core/values/field_def.h"
#include "engine/core/values/record_layout.h"

namespace qel {

namespace {

// Bytes of a text value in its buffer slot, up to the terminator.
int32_t TextBytes(const uint8_t* data, int32_t slot_size, bool wide) {
  // Walks 2-byte units until a zero unit or the last whole unit. A 5-byte slot holding
  // 'a',0,'b',0,x returns 4: the count is in bytes, not characters.
  if (wide) {
    int32_t i = 0;
    while (i + 1 < slot_size && (data[i] != 0 || data[i + 1] != 0)) i += 2;
    return i;
  }
  // Without a terminator the whole slot counts as text.
  const void* end = std::memchr(data, 0, static_cast<size_t>(slot_size));
  return end ? static_cast<int32_t>(static_cast<const uint8_t*>(end) - data) : slot_size;
}

}  // namespace

void ReadFieldValue(const TQELFieldDef& field, int32_t field_no, const uint8_t* record,
                    TQELVariant& value) {
  const TQELBaseFieldType type = field.BaseType();
  // Clearing to the field's type first means a NULL result still carries that type.
  value.Clear(type);
  if (TQELRecordLayout::IsFieldNull(record, field_no)) {
    value.SetNull();
    return;
  }
  const uint8_t* data = record + field.BufferOffset();
  int32_t size = field.BufferSize();
  if (IsStringBaseType(type)) {
    size = TextBytes(data, size, IsWideBaseType(type));
  } else if (type == bftBytes || type == bftVarBytes) {
    // Byte fields use the declared Size, which may be smaller than the buffer slot.
    size = field.Size();
  }
  // A borrowed view: the variant reads the record in place and is valid only while that buffer
  // lives.
  value.SetData(data, size, false, type);
}

void WriteFieldValue(const TQELFieldDef& field, int32_t field_no, const TQELVariant& value,
                     uint8_t* record) {
  if (field.IsBlob()) {
    throw EQELException(20295, "Field '%s' holds a BLOB; write it through a BLOB stream",
                        {field.Name()});
  }
  uint8_t* slot = record + field.BufferOffset();
  const int32_t slot_size = field.BufferSize();
  if (value.IsNull()) {
    TQELRecordLayout::SetFieldNull(record, field_no, true);
    std::memset(slot, 0, static_cast<size_t>(slot_size));
    return;
  }
  TQELVariant converted(field.BaseType());
  // The conversion works on a copy, so the caller's variant keeps its type and bytes.
  converted.Assign(value, true);
  if (converted.DataType() != field.BaseType()) converted.ConvertTo(field.BaseType());
  std::memset(slot, 0, static_cast<size_t>(slot_size));
  int32_t room = slot_size;
  if (IsStringBaseType(field.BaseType())) {
    // One byte, or two for wide text, stays free for the terminator that the memset left. An
    // 11-byte narrow slot holds at most 10 characters.
    room = slot_size - (IsWideBaseType(field.BaseType()) ? 2 : 1);
  } else if (field.BaseType() == bftBytes || field.BaseType() == bftVarBytes) {
    room = field.Size();
  }
  // Longer values are cut to the room rather than overflowing the slot.
  const int32_t n = std::min(room, converted.DataSize());
  if (n > 0) std::memcpy(slot, converted.Data(), static_cast<size_t>(n));
  TQELRecordLayout::SetFieldNull(record, field_no, false);
}

void TrimStringField(const TQELFieldDef& field, int32_t field_no, uint8_t* record) {
  const TQELBaseFieldType type = field.BaseType();
  if (!IsStringBaseType(type)) return;
  uint8_t* slot = record + field.BufferOffset();
  const int32_t slot_size = field.BufferSize();
  int32_t keep = 0;
  if (!TQELRecordLayout::IsFieldNull(record, field_no)) {
    keep = TextBytes(slot, slot_size, IsWideBaseType(type));
  }
  std::memset(slot + keep, 0, static_cast<size_t>(slot_size - keep));
}

}  // namespace qel
