// TQELCursorLockWaits: every bounded wait of the locking of a shared disk
// database in one table — how long a cursor keeps asking for the table and
// record locks before it gives up with a cursor status, how long a table
// open and a read wait for their table locks, how long a commit waits to
// turn its modify locks into commit locks, and the engine's plain retry
// loop around a lock-file mutex or a session slot, and the waits of the SQL
// statements and of a table component's range and index operations for
// their locks. Each wait is a number of single-try attempts with a sleep
// after every refused one; a cursor gives up the database lock while it
// sleeps, so that the session holding the lock can finish.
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
  // A cursor opening a table: open (0) or exclusive (6).
  TQELLockWait open_table{50, 100, true};
  // The read lock (1) around every read of a shared table.
  TQELLockWait read_table{2250, 40, true};
  // A commit turning each modify lock into a commit lock, and the edit lock
  // given back to a record still being edited when its transaction ends.
  TQELLockWait commit_upgrade{900, 100, true};
  // The retry loop around a lock-file mutex, a session slot claim and the
  // release of a lock byte.
  TQELLockWait file_retry{4500, 20, false};
  // A query tree taking the read locks of all its tables: each table is
  // asked with `sql_read_table`; when one is refused, every lock taken is
  // given back and the round repeats after the `sql_read_rounds` delay.
  TQELLockWait sql_read_table{2, 20, false};
  TQELLockWait sql_read_rounds{900, 100, false};
  // INSERT, UPDATE and DELETE outside a transaction waiting for the commit
  // lock of their table, and UPDATE starting over after a lock refusal.
  TQELLockWait sql_write_table{1125, 80, true};
  TQELLockWait sql_update_retry{15, 100, false};
  // A table component applying a range (read lock) and adding an index
  // (exclusive lock) to its table.
  TQELLockWait table_range{900, 100, false};
  TQELLockWait table_exclusive{50, 100, false};
};

// The process-wide settings every cursor reads.
const TQELCursorLockWaits& CursorLockWaits();
void SetCursorLockWaits(const TQELCursorLockWaits& waits);

}  // namespace qel
