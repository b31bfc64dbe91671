// TQELTable's ranges: editing the range bounds, handing a range to the
// cursor and reading the records under the range lock.
#include "engine/api/qel_table.h"

#include <cstring>

#include "engine/api/qel_table_internal.h"
#include "engine/codec/qel_exception.h"
#include "engine/core/values/cursor_lock_waits.h"

namespace qel {

using table_internal::kKeyAreaSize;
using table_internal::ReadCount;

// The Set forms clear a bound before editing it. The Edit forms keep its values, flags and count,
// so the other bound stays as it was.
void TQELTable::SetRangeStart() { BeginKeyEdit(kRangeStartBuffer, true); }
void TQELTable::SetRangeEnd() { BeginKeyEdit(kRangeEndBuffer, true); }
void TQELTable::EditRangeStart() { BeginKeyEdit(kRangeStartBuffer, false); }
void TQELTable::EditRangeEnd() { BeginKeyEdit(kRangeEndBuffer, false); }

bool TQELTable::SetCursorRange() {
  TQELCursor* cursor = Cursor();
  if (cursor == nullptr) throw EQELException(10299, "Nil pointer occured");
  const auto size = static_cast<size_t>(KeyOffset() + kKeyAreaSize);
  const uint8_t* start = KeyBuffer(kRangeStartBuffer);
  const uint8_t* end = KeyBuffer(kRangeEndBuffer);
  uint8_t* low = RangeBuffer(false);
  uint8_t* high = RangeBuffer(true);
  // Unchanged bounds on a cursor that already has a range are not sent again; false tells the
  // caller nothing changed.
  if (cursor->State().HasRange() && std::memcmp(start, low, size) == 0 &&
      std::memcmp(end, high, size) == 0) {
    return false;
  }
  const auto all = static_cast<int32_t>(KeyFieldNumbers().size());
  // A bound nobody assigned does not restrict.
  auto count_of = [&](const uint8_t* buffer) {
    // An unassigned bound gives count 0. An assigned bound with a count of 0, or one above the key
    // size, uses every key field: 5 on a three-field index gives 3.
    if (buffer[KeyOffset()] == 0) return 0;
    const int32_t count = ReadCount(buffer + KeyOffset());
    return count <= 0 || count > all ? all : count;
  };
  cursor->SetRange(start, count_of(start), start[KeyOffset() + 1] != 0, end, count_of(end),
                   end[KeyOffset() + 1] != 0);
  // These applied copies are what the next call compares against.
  std::memcpy(low, start, size);
  std::memcpy(high, end, size);
  return true;
}

void TQELTable::MoveFirstUnderRangeLock() {
  TQELCursor* cursor = Cursor();
  const TQELLockWait& wait = CursorLockWaits().table_range;
  // If the lock is not obtained, First still runs. Only a lock actually taken is released, on
  // failure too.
  const bool locked = cursor->LockTable(kRangeLockKind, wait.attempts, wait.delay_ms);
  try {
    First();
  } catch (...) {
    if (locked) cursor->UnlockTable(kRangeLockKind);
    throw;
  }
  if (locked) cursor->UnlockTable(kRangeLockKind);
}

void TQELTable::ApplyRange() {
  CheckBrowseMode();
  SetCursorRange();
  MoveFirstUnderRangeLock();
}

void TQELTable::CancelRange() {
  CheckBrowseMode();
  TQELCursor* cursor = Cursor();
  if (cursor == nullptr) throw EQELException(10299, "Nil pointer occured");
  if (cursor->State().HasRange()) cursor->CancelRange();
  // Both applied copies are reset to empty bounds along with the cursor's range.
  ClearKeyBuffer(RangeBuffer(false));
  ClearKeyBuffer(RangeBuffer(true));
  MoveFirstUnderRangeLock();
}

void TQELTable::SetRange(const std::vector<platform::Variant>& start,
                         const std::vector<platform::Variant>& end) {
  CheckBrowseMode();
  // Each bound is marked assigned, with a count equal to its number of values.
  SetKeyValues(kRangeStartBuffer, start);
  SetKeyValues(kRangeEndBuffer, end);
  ApplyRange();
}

}  // namespace qel
