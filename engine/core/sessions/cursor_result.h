// TQELCursorResult: the outcome of a cursor's record operation. The cursor
// answers one of these codes (0 success, -1 … -13 a failure) rather than
// throwing, so that the dataset above can raise its own database error for a
// failure and let its post, edit and delete error events handle it.
#pragma once

#include <cstdint>

namespace qel {

enum TQELCursorResult : int32_t {
  kCursorOk = 0,
  kErrorAddingRecord = -1,
  kErrorUpdatingRecord = -2,
  kErrorDeletingRecord = -3,
  kUpdateModifiedByOther = -4,
  kDeleteModifiedByOther = -5,
  kUpdateDeletedByOther = -6,
  kDeleteDeletedByOther = -7,
  kRecordCheckFailed = -8,  // the text is the message of the failed check
  kCannotUpdateInTemporaryMode = -9,
  kCannotDeleteInTemporaryMode = -10,
  kCannotCancelInTemporaryMode = -11,
  kRecordLocked = -12,
  kTableLocked = -13,
};

}  // namespace qel
