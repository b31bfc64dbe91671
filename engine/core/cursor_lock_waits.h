// TQELCursorLockWaits: how long a cursor keeps asking for the table and
// record locks of a shared disk database before it gives up with a cursor
// status. Each wait is a number of single-try attempts with a sleep after
// every refused one; the database lock is given up while the cursor sleeps,
// so that the session holding the lock can finish.
//
// The values are the product's. Tests scale them down through
// SetCursorLockWaits so that a refusal arrives in milliseconds.
#pragma once

#include <cstdint>

namespace qel {

struct TQELLockWait {
  int32_t attempts = 1;
  int32_t delay_ms = 0;
  // Sleep a random time in [delay/2, delay) instead of the delay itself.
  bool random_half = false;

  // The sleep after a refused attempt.
  int32_t SleepMs() const;
};

struct TQELCursorLockWaits {
  TQELLockWait edit_table{900, 100, true};
  TQELLockWait record{15, 100, false};
  TQELLockWait post_table{2250, 40, false};
  TQELLockWait delete_table{900, 100, false};
  TQELLockWait blob_table{2250, 40, false};
};

// The process-wide settings every cursor reads.
const TQELCursorLockWaits& CursorLockWaits();
void SetCursorLockWaits(const TQELCursorLockWaits& waits);

}  // namespace qel
