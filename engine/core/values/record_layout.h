// TQELRecordLayout: where each field of a record lives, in the two forms a
// record takes, and the conversions and comparison between them.
//
// A record is a NULL bitmap followed by the field values in field order,
// packed without padding:
//
//   offset 0                 ceil(field count / 8) bytes  NULL bitmap; field i is bit
//                                                         (i mod 8) of byte (i div 8),
//                                                         bit 0 least significant; set = NULL
//   offset bitmap size       field 0 value (ValueSize bytes, little-endian)
//   ...                      field 1, 2, ... each right after the one before
//
// The record buffer (cursors, table data, SQL engine) gives every BLOB, MEMO
// and WIDEMEMO field a 10-byte slot:
//
//   slot offset 0   6 bytes  stored BLOB reference
//   slot offset 6   u32      in-memory BLOB cache handle (0 = not loaded)
//
// The stored record (record managers and record pages) is the same except
// that a BLOB slot is the 6-byte stored reference alone.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/core/values/field_types.h"

namespace qel {

class TQELRecordLayout {
 public:
  static constexpr int32_t kBlobSlotSize = 10;
  static constexpr int32_t kStoredBlobSize = 6;

  struct Field {
    TQELBaseFieldType type;
    int32_t size;  // declared size of sized columns, else 0
  };

  explicit TQELRecordLayout(const std::vector<Field>& fields);

  int32_t FieldCount() const { return static_cast<int32_t>(fields_.size()); }
  int32_t NullBitmapSize() const { return bitmap_size_; }
  int32_t BufferSize() const { return buffer_size_; }
  int32_t StoredSize() const { return stored_size_; }
  TQELBaseFieldType FieldType(int32_t i) const { return fields_[i].type; }
  int32_t BufferOffset(int32_t i) const { return fields_[i].buffer_offset; }
  int32_t StoredOffset(int32_t i) const { return fields_[i].stored_offset; }
  int32_t BufferFieldSize(int32_t i) const { return fields_[i].buffer_size; }
  int32_t StoredFieldSize(int32_t i) const { return fields_[i].stored_size; }

  static int32_t NullBitmapSizeFor(int32_t field_count) { return (field_count + 7) / 8; }
  static bool IsFieldNull(const uint8_t* record, int32_t i) {
    return (record[i / 8] >> (i % 8)) & 1;
  }
  static void SetFieldNull(uint8_t* record, int32_t i, bool is_null) {
    if (is_null) {
      record[i / 8] = static_cast<uint8_t>(record[i / 8] | (1u << (i % 8)));
    } else {
      record[i / 8] = static_cast<uint8_t>(record[i / 8] & ~(1u << (i % 8)));
    }
  }

  // stored -> buffer: the buffer is zero-filled, so BLOB cache handles are empty.
  void StoredToBuffer(const uint8_t* stored, uint8_t* buffer) const;
  // buffer -> stored: the stored record is zero-filled first.
  void BufferToStored(const uint8_t* buffer, uint8_t* stored) const;
  // Same NULL bitmap and, per field, the same stored-size bytes; BLOB cache
  // handles do not take part.
  bool SameRecord(const uint8_t* left, const uint8_t* right) const;

 private:
  struct Placed {
    TQELBaseFieldType type;
    int32_t buffer_offset;
    int32_t stored_offset;
    int32_t buffer_size;
    int32_t stored_size;
  };
  std::vector<Placed> fields_;
  int32_t bitmap_size_;
  int32_t buffer_size_;
  int32_t stored_size_;
};

}  // namespace qel
