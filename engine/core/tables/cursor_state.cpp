// TQELCursorState: see cursor_state.h.
#include "engine/core/tables/cursor_state.h"

#include <cstring>

namespace qel {

// The record, old-record, move and key buffers all get the same FullBufferSize().
void TQELCursorState::InitRecordInfo(int32_t record_size, int32_t first_field_offset) {
  record_size_ = record_size;
  first_field_offset_ = first_field_offset;
  record_.Allocate(FullBufferSize());
  old_record_.Allocate(FullBufferSize());
  move_.Allocate(FullBufferSize());
  KeyBuffer.Allocate(FullBufferSize());
}

// An empty string means the position is consistent; otherwise the text names the contradiction.
std::string TQELCursorState::PositionFault() const {
  if (BeforeFirst && AfterLast) return "both before the first record and after the last";
  if (!BeforeFirst && !AfterLast && !RecordID.IsValid()) {
    return "on no record, yet neither before the first record nor after the last";
  }
  return {};
}

// The record ID starts at record_size_ and the status byte follows it: with record_size_ 40, the
// ID is at 40 and the status at 40 + TQELRecordID::kSize.
void TQELCursorState::StoreTrailer(uint8_t* buffer, const TQELRecordID& id, uint8_t status) const {
  id.Store(buffer + record_size_);
  buffer[record_size_ + TQELRecordID::kSize] = status;
}

namespace {

// A null key or a count of 0 or less clears the bound. Otherwise `size` bytes are copied, which is
// record_size_ for both callers.
void SetBound(TQELRangeBound& bound, const uint8_t* key, int32_t count, bool exclusive,
              int32_t size) {
  if (key == nullptr || count <= 0) {
    bound.Key.Free();
    bound.KeyCount = 0;
    bound.Exclusive = false;
    return;
  }
  bound.Key.Allocate(size);
  std::memcpy(bound.Key.data(), key, static_cast<size_t>(size));
  bound.KeyCount = count;
  bound.Exclusive = exclusive;
}

}  // namespace

// Each call sets both bounds at once and invalidates Bitmap, even when it only clears the range.
void TQELCursorState::SetRange(const uint8_t* low_key, int32_t low_count, bool low_exclusive,
                               const uint8_t* high_key, int32_t high_count, bool high_exclusive) {
  SetBound(low_, low_key, low_count, low_exclusive, record_size_);
  SetBound(high_, high_key, high_count, high_exclusive, record_size_);
  Bitmap.Invalidate();
}

void TQELCursorState::CancelRange() { SetRange(nullptr, 0, false, nullptr, 0, false); }

}  // namespace qel
