// Record layout; see record_layout.h.
#include "engine/core/values/record_layout.h"

#include <cstring>

namespace qel {

// Lays the fields out once, in the given order: both offsets start right after the NULL bitmap and
// grow by each field's buffer or stored size, so the two forms match up to the first BLOB-like
// field and then drift apart by 4 bytes per such field.
TQELRecordLayout::TQELRecordLayout(const std::vector<Field>& fields)
    : bitmap_size_(NullBitmapSizeFor(static_cast<int32_t>(fields.size()))) {
  int32_t buffer = bitmap_size_;
  int32_t stored = bitmap_size_;
  fields_.reserve(fields.size());
  for (const Field& f : fields) {
    int32_t size = ValueSize(f.type, f.size);
    // BLOB, MEMO and WIDEMEMO fields keep only the 6-byte reference when stored; every other field
    // has the same size in both forms.
    int32_t stored_size = IsBlobBaseType(f.type) ? kStoredBlobSize : size;
    fields_.push_back({f.type, buffer, stored, size, stored_size});
    buffer += size;
    stored += stored_size;
  }
  buffer_size_ = buffer;
  stored_size_ = stored;
}

void TQELRecordLayout::StoredToBuffer(const uint8_t* stored, uint8_t* buffer) const {
  // Clearing the whole buffer first is what leaves every BLOB cache handle at 0, meaning not
  // loaded.
  std::memset(buffer, 0, buffer_size_);
  std::memcpy(buffer, stored, bitmap_size_);
  for (const Placed& f : fields_) {
    // Copying only stored_size bytes fills the reference part of a BLOB slot and a whole field
    // otherwise.
    std::memcpy(buffer + f.buffer_offset, stored + f.stored_offset, f.stored_size);
  }
}

void TQELRecordLayout::BufferToStored(const uint8_t* buffer, uint8_t* stored) const {
  std::memset(stored, 0, stored_size_);
  std::memcpy(stored, buffer, bitmap_size_);
  for (const Placed& f : fields_) {
    // The cache handle at slot offset 6 is not copied, so a loaded BLOB stores the same as an
    // unloaded one.
    std::memcpy(stored + f.stored_offset, buffer + f.buffer_offset, f.stored_size);
  }
}

bool TQELRecordLayout::SameRecord(const uint8_t* left, const uint8_t* right) const {
  // Both records are read in buffer layout, since only buffer offsets are used below.
  if (std::memcmp(left, right, bitmap_size_) != 0) return false;
  for (const Placed& f : fields_) {
    // Comparing just stored_size bytes per field skips each cache handle, so two buffers holding
    // the same BLOB, loaded or not, are equal.
    if (std::memcmp(left + f.buffer_offset, right + f.buffer_offset, f.stored_size) != 0) {
      return false;
    }
  }
  return true;
}

}  // namespace qel
