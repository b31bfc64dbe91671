// TQELDatabaseTableLockManager: the table and record locks of the sessions
// of one open disk database, one held-lock list per session slot, turned
// into byte-range locks of the tables' table-locks files.
//
// A request is granted when the slot already holds the kind (one more
// grant), when another kind it holds covers it (recorded, not applied in the
// file), or when, under the table's lock-file mutex, no other slot holds a
// kind it must not meet; then its byte is locked (kind 6 keeps the mutex
// instead). Refused attempts are retried after a random sleep within
// [delay/2, delay). Releasing the last grant of an applied lock first
// applies the covered grants of the same table that remain, then frees the
// byte.
//
// A transaction holds modify (3) on every table it changed. At its commit
// each becomes a commit lock (4), which waits until no other slot reads the
// table; at its end (commit or rollback) a record still being edited gets an
// edit lock (2) back and every modify and commit lock goes.
//
// The manager lock guards every list. It is never kept while sleeping, and
// the sleeps go through a sleeper the database installs, which gives up the
// database lock too: a commit waiting for another session's read lock must
// leave that session free to finish its read and release the lock.
//
// Lock order: database lock, manager lock, a table's lock-file mutex, the
// lock bytes. A database file opened exclusively grants every table lock at
// once and records nothing; record locks still go through the file.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/core/values/record_id.h"
#include "engine/storage/tables/table_lock_list.h"
#include "engine/storage/tables/table_locks_file.h"
#include "platform/os/thread_annotations.h"

namespace qel {

class TQELDiskPageManager;

class TQELDatabaseTableLockManager {
 public:
  // Sleeps the given milliseconds; called without the manager lock.
  using Sleeper = std::function<void(int32_t milliseconds)>;

  TQELDatabaseTableLockManager(TQELDiskPageManager& pages, int32_t slots);
  TQELDatabaseTableLockManager(const TQELDatabaseTableLockManager&) = delete;
  TQELDatabaseTableLockManager& operator=(const TQELDatabaseTableLockManager&) = delete;

  void SetSleeper(Sleeper sleeper) EXCLUDES(lock_);
  int32_t SlotCount() const { return slots_; }

  bool SetTableLock(int32_t slot, uint8_t kind, bool shared_with_editors, int32_t delay_ms,
                    int32_t attempts, TQELTableLocksFile& file) EXCLUDES(lock_);
  bool ReleaseTableLock(int32_t slot, uint8_t kind, bool forced, bool tolerate_missing,
                        TQELTableLocksFile& file) EXCLUDES(lock_);
  // At most one record lock per slot and table. The attempts stop early
  // once delay * attempts milliseconds have passed.
  bool SetRecordLock(int32_t slot, TQELTableLocksFile& file, int32_t delay_ms, int32_t attempts,
                     const TQELRecordID& id) EXCLUDES(lock_);
  // False when the slot holds no record lock on the table.
  bool ReleaseRecordLock(int32_t slot, TQELTableLocksFile& file, const TQELRecordID& id)
      EXCLUDES(lock_);

  // Every table the slot modifies gets a commit lock; on failure the commit
  // locks this call took go again (20234 when that fails) and the answer is
  // false.
  bool LockTablesForCommit(int32_t slot) EXCLUDES(lock_);
  // The end of a transaction: edit locks back for records still being
  // edited, then every modify and commit lock of the slot goes, also when
  // an edit lock could not be had. Answers whether the edit locks were had.
  bool ReleaseTransactionLocks(int32_t slot) EXCLUDES(lock_);

  // 20201 when some slot still holds locks (the lists are emptied first:
  // the report comes once).
  void CheckAllReleased() EXCLUDES(lock_);
  // The slot's held locks as they are now.
  std::vector<TQELTableLockEntry> Held(int32_t slot) const EXCLUDES(lock_);

 private:
  TQELTableLockList& List(int32_t slot) REQUIRES(lock_);
  bool ExclusiveFile() const;
  // Leaves the manager lock for one sleep.
  void SleepOutside(int32_t milliseconds) REQUIRES(lock_);
  bool SetTableLockHeld(int32_t slot, uint8_t kind, bool shared_with_editors, int32_t delay_ms,
                        int32_t attempts, TQELTableLocksFile& file) REQUIRES(lock_);
  // With `dropped_covered`, a covered grant that cannot be applied in the
  // file when its covering lock goes is dropped (and *dropped_covered set)
  // instead of keeping the covering lock: the end of a transaction gives its
  // locks back whatever becomes of the edit locks it restores.
  bool ReleaseTableLockHeld(int32_t slot, uint8_t kind, bool forced, bool tolerate_missing,
                            TQELTableLocksFile& file, bool* dropped_covered = nullptr)
      REQUIRES(lock_);
  // Applies in the file the grants of the slot on the file's table that the
  // released kind covered.
  bool ReapplyCoveredLocks(int32_t slot, uint8_t released, TQELTableLocksFile& file)
      REQUIRES(lock_);
  // Indexes of the slot's unapplied entries on the table that `released`
  // covers.
  std::vector<int32_t> CoveredPending(int32_t slot, int32_t key, uint8_t released)
      REQUIRES(lock_);
  // An applied record lock back in the list (its release failed).
  void PutBackRecordLock(int32_t slot, int32_t key, const TQELRecordID& id) REQUIRES(lock_);
  // The lock-file mutex with the retry loop (manager lock left while
  // sleeping).
  bool LockFileWithRetries(TQELTableLocksFile& file) REQUIRES(lock_);
  // One try of a step under the table's lock-file mutex, the mutex released
  // whatever the step does; false when the mutex was not had.
  template <typename Step>
  bool UnderFileMutex(TQELTableLocksFile& file, Step&& step);

  TQELDiskPageManager& pages_;
  const int32_t slots_;
  mutable platform::Mutex lock_;
  std::vector<TQELTableLockList> lists_ GUARDED_BY(lock_);
  Sleeper sleeper_ GUARDED_BY(lock_);
};

}  // namespace qel
