// TQELDatabaseTableLockManager; see table_lock_manager.h.
#include "engine/storage/tables/table_lock_manager.h"

#include <chrono>
#include <exception>
#include <utility>

#include "engine/codec/qel_exception.h"
#include "engine/core/tables/table_locking.h"
#include "engine/core/values/cursor_lock_waits.h"
#include "engine/storage/pages/disk_page_manager.h"
#include "platform/os/clock.h"

namespace qel {

namespace {

// Closes a short-lived table-locks file whatever happens.
class ScopedLocksFile {
 public:
  ScopedLocksFile(TQELDiskPageManager& pages, int32_t table_key) : file_(pages) {
    file_.Open(table_key);
  }
  TQELTableLocksFile& File() { return file_; }

 private:
  TQELTableLocksFile file_;
};

}  // namespace

// A slot count of zero or less still yields one list. The manager lock is taken only because
// lists_ is guarded by it.
TQELDatabaseTableLockManager::TQELDatabaseTableLockManager(TQELDiskPageManager& pages,
                                                           int32_t slots)
    : pages_(pages), slots_(slots > 0 ? slots : 1) {
  platform::ScopedLock hold(lock_);
  lists_.resize(static_cast<size_t>(slots_));
}

void TQELDatabaseTableLockManager::SetSleeper(Sleeper sleeper) {
  platform::ScopedLock hold(lock_);
  sleeper_ = std::move(sleeper);
}

// Slots outside [0, slots_) throw 20200. The reference survives sleeps because lists_ is sized
// only in the constructor and never resized.
TQELTableLockList& TQELDatabaseTableLockManager::List(int32_t slot) {
  if (slot < 0 || slot >= slots_) {
    throw EQELException(20200,
                        "Cannot set table lock. Try to repair database or to increase number of "
                        "allowed connections");
  }
  return lists_[static_cast<size_t>(slot)];
}

bool TQELDatabaseTableLockManager::ExclusiveFile() const { return pages_.Exclusive(); }

// The sleeper is copied first because SetSleeper may replace sleeper_ while this thread sleeps.
// The lock is taken back before rethrowing, so the caller's ScopedLock still releases a held lock.
// Waits of zero or less return without leaving the lock.
void TQELDatabaseTableLockManager::SleepOutside(int32_t milliseconds) {
  if (milliseconds <= 0) return;
  Sleeper sleeper = sleeper_;
  lock_.unlock();
  try {
    if (sleeper) {
      sleeper(milliseconds);
    } else {
      platform::Sleep(static_cast<uint32_t>(milliseconds));
    }
  } catch (...) {
    lock_.lock();
    throw;
  }
  lock_.lock();
}

// When the mutex cannot be had, the step never runs. An exception from the step is rethrown only
// after the mutex is given back.
template <typename Step>
bool TQELDatabaseTableLockManager::UnderFileMutex(TQELTableLocksFile& file, Step&& step) {
  if (!file.LockFile()) return false;
  try {
    step();
  } catch (...) {
    file.UnlockFile();
    throw;
  }
  // The mutex is this handle's: giving it back only fails when the handle
  // broke, and then the lock went with it.
  file.UnlockFile();
  return true;
}

bool TQELDatabaseTableLockManager::SetTableLock(int32_t slot, uint8_t kind,
                                                bool shared_with_editors, int32_t delay_ms,
                                                int32_t attempts, TQELTableLocksFile& file) {
  // An exclusively opened database grants at once, without the manager lock and without recording
  // anything.
  if (ExclusiveFile()) return true;
  platform::ScopedLock hold(lock_);
  return SetTableLockHeld(slot, kind, shared_with_editors, delay_ms, attempts, file);
}

// The cases are tried in order. A kind already held gains a grant, except edit. A kind covered by
// another held kind gets an unapplied entry. Otherwise there are up to `attempts` tries under the
// file mutex; with zero or fewer, the answer is false and the file is untouched.
bool TQELDatabaseTableLockManager::SetTableLockHeld(int32_t slot, uint8_t kind,
                                                    bool shared_with_editors, int32_t delay_ms,
                                                    int32_t attempts, TQELTableLocksFile& file) {
  if (ExclusiveFile()) return true;
  const int32_t key = file.TableKey();
  TQELTableLockList& list = List(slot);
  if (list.Find(kind, key) >= 0) {
    // One edit lock per slot and table: a second edit is refused.
    if (kind == tlkEdit) return false;
    list.Add(kind, key, shared_with_editors, true);
    return true;
  }
  if (list.IsCovered(kind, key)) {
    list.Add(kind, key, true, false);
    return true;
  }
  const TQELLockWait wait{attempts, delay_ms, true};
  // Each try tests compatibility and locks the byte within one hold of the mutex, so no other slot
  // can take a conflicting lock in between. A try that misses the mutex counts as refused.
  for (int32_t attempt = 0; attempt < attempts; ++attempt) {
    bool granted = false;
    if (file.LockFile()) {
      try {
        if (file.IsCompatible(slot, kind, shared_with_editors)) {
          if (kind != tlkExclusive && !file.LockKindByte(slot, kind)) {
            throw EQELException(20203, "Cannot set table lock");
          }
          granted = true;
        }
      } catch (...) {
        file.UnlockFile();
        throw;
      }
      // Exclusive access is held as the mutex itself.
      if (!(granted && kind == tlkExclusive)) file.UnlockFile();
    }
    if (granted) {
      List(slot).Add(kind, key, shared_with_editors, true);
      return true;
    }
    // No sleep follows the last try.
    if (attempt + 1 < attempts) SleepOutside(wait.SleepMs());
  }
  return false;
}

bool TQELDatabaseTableLockManager::ReleaseTableLock(int32_t slot, uint8_t kind, bool forced,
                                                    bool tolerate_missing,
                                                    TQELTableLocksFile& file) {
  if (ExclusiveFile()) return true;
  platform::ScopedLock hold(lock_);
  return ReleaseTableLockHeld(slot, kind, forced, tolerate_missing, file);
}

bool TQELDatabaseTableLockManager::ReleaseTableLockHeld(int32_t slot, uint8_t kind, bool forced,
                                                        bool tolerate_missing,
                                                        TQELTableLocksFile& file,
                                                        bool* dropped_covered) {
  if (ExclusiveFile()) return true;
  const int32_t key = file.TableKey();
  // Without tolerate_missing, a missing entry reaches Remove, which throws 20202.
  if (List(slot).Find(kind, key) < 0 && tolerate_missing) return true;
  const bool was_applied = List(slot).Remove(kind, key, forced);
  // Either grants remain or the entry never reached the file, so there is nothing in the file to
  // free.
  if (!was_applied) return true;
  bool released = false;
  try {
    // Covered grants go into the file before the covering byte is freed, so the slot is never left
    // with neither on the table.
    bool reapplied = ReapplyCoveredLocks(slot, kind, file);
    if (!reapplied && dropped_covered != nullptr) {
      // The grants that never reached the file go; record locks stay, the
      // cursor holding them gives them back.
      std::vector<uint8_t> kinds;
      // Kinds are collected first because Remove erases entries and would shift the indexes
      // CoveredPending returned.
      for (int32_t index : CoveredPending(slot, key, kind)) {
        const uint8_t covered = List(slot).Entry(index).Kind;
        if (covered != tlkRecord) kinds.push_back(covered);
      }
      for (uint8_t covered : kinds) List(slot).Remove(covered, key, true);
      *dropped_covered = true;
      reapplied = true;
    }
    if (reapplied) {
      const TQELLockWait wait = CursorLockWaits().file_retry;
      for (int32_t attempt = 0; attempt < wait.attempts && !released; ++attempt) {
        // Kind 6 was held as the mutex itself, so giving the mutex back is the release.
        if (kind == tlkExclusive) {
          released = file.UnlockFile();
        } else {
          released = UnderFileMutex(file, [&] {
            // The 20204 is rethrown by UnderFileMutex only after the mutex is given back.
            if (!file.UnlockKindByte(slot, kind)) throw EQELException(20204, "Cannot unlock table");
          });
        }
        if (!released && attempt + 1 < wait.attempts) SleepOutside(wait.SleepMs());
      }
    }
  } catch (...) {
    // The removed entry returns as a single applied grant, appended at the list's end with the
    // shared flag true.
    List(slot).Add(kind, key, true, true);
    throw;
  }
  // What could not be released is still held.
  if (!released) List(slot).Add(kind, key, true, true);
  return released;
}

// Attempts and sleeps come from the file_retry setting; zero attempts answers false.
bool TQELDatabaseTableLockManager::LockFileWithRetries(TQELTableLocksFile& file) {
  const TQELLockWait wait = CursorLockWaits().file_retry;
  for (int32_t attempt = 0; attempt < wait.attempts; ++attempt) {
    if (file.LockFile()) return true;
    if (attempt + 1 < wait.attempts) SleepOutside(wait.SleepMs());
  }
  return false;
}

// Indexes follow list order and hold only until the list next changes.
std::vector<int32_t> TQELDatabaseTableLockManager::CoveredPending(int32_t slot, int32_t key,
                                                                 uint8_t released) {
  std::vector<int32_t> indexes;
  const TQELTableLockList& list = List(slot);
  for (int32_t i = 0; i < list.Count(); ++i) {
    const TQELTableLockEntry& entry = list.Entry(i);
    if (entry.TableKey == key && !entry.Applied && TableLockKindCovers(released, entry.Kind)) {
      indexes.push_back(i);
    }
  }
  return indexes;
}

bool TQELDatabaseTableLockManager::ReapplyCoveredLocks(int32_t slot, uint8_t released,
                                                       TQELTableLocksFile& file) {
  const int32_t key = file.TableKey();
  const std::vector<int32_t> pending = CoveredPending(slot, key, released);
  if (pending.empty()) return true;
  // The holder of kind 6 owns the mutex already.
  const bool take_mutex = released != tlkExclusive;
  // Missing the mutex leaves every covered grant unapplied and answers false.
  if (take_mutex && !LockFileWithRetries(file)) return false;
  bool all = true;
  try {
    // No compatibility test: whatever another slot took meanwhile was
    // compatible with the covering kind, hence with the covered one.
    for (int32_t index : pending) {
      const TQELTableLockEntry entry = List(slot).Entry(index);
      // Record entries are written from the record stored by SetRecord; other kinds lock their
      // byte.
      const bool applied = entry.Kind == tlkRecord ? file.LockRecordEntry(slot, entry.Record)
                                                   : file.LockKindByte(slot, entry.Kind);
      if (applied) {
        List(slot).MarkApplied(index);
      } else {
        // One failed entry does not stop the rest; those applied stay marked.
        all = false;
      }
    }
  } catch (...) {
    if (take_mutex) file.UnlockFile();
    throw;
  }
  if (take_mutex) file.UnlockFile();
  return all;
}

bool TQELDatabaseTableLockManager::SetRecordLock(int32_t slot, TQELTableLocksFile& file,
                                                 int32_t delay_ms, int32_t attempts,
                                                 const TQELRecordID& id) {
  // The deadline is fixed before waiting for the manager lock, and the product is taken in 64
  // bits. For example, 100 ms times 5 attempts gives 500 ms.
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(int64_t{delay_ms} * attempts);
  platform::ScopedLock hold(lock_);
  const int32_t key = file.TableKey();
  TQELTableLockList& list = List(slot);
  // A second record lock on the same table is refused, not counted.
  if (list.Find(tlkRecord, key) >= 0) return false;
  const int32_t modify = list.Find(tlkEditInTransaction, key);
  // With exclusive held, or modify not shared with editors, the entry stays unapplied but keeps
  // its id, so it can be written when that lock goes.
  if (list.Find(tlkExclusive, key) >= 0 ||
      (modify >= 0 && !list.Entry(modify).SharedWithEditors)) {
    // Nobody else can edit the table now: no record byte is needed.
    list.Add(tlkRecord, key, true, false);
    list.SetRecord(list.Find(tlkRecord, key), id);
    return true;
  }
  for (int32_t attempt = 0; attempt < attempts; ++attempt) {
    bool granted = false;
    // A try that misses the mutex, or finds the record locked by another slot, is retried. A
    // failed LockRecordEntry throws 20205.
    UnderFileMutex(file, [&] {
      if (file.IsRecordLockedByOthers(slot, id)) return;
      if (!file.LockRecordEntry(slot, id)) throw EQELException(20205, "Cannot lock record");
      granted = true;
    });
    if (granted) {
      TQELTableLockList& held = List(slot);
      held.Add(tlkRecord, key, true, true);
      held.SetRecord(held.Find(tlkRecord, key), id);
      return true;
    }
    // The loop stops at the last try or once the deadline has passed. The sleep uses delay_ms as
    // given.
    if (attempt + 1 >= attempts || std::chrono::steady_clock::now() >= deadline) break;
    SleepOutside(delay_ms);
  }
  return false;
}

void TQELDatabaseTableLockManager::PutBackRecordLock(int32_t slot, int32_t key,
                                                     const TQELRecordID& id) {
  TQELTableLockList& list = List(slot);
  list.Add(tlkRecord, key, true, true);
  list.SetRecord(list.Find(tlkRecord, key), id);
}

bool TQELDatabaseTableLockManager::ReleaseRecordLock(int32_t slot, TQELTableLocksFile& file,
                                                     const TQELRecordID& /*id*/) {
  // The id argument is unused; the record comes from the held entry.
  platform::ScopedLock hold(lock_);
  const int32_t key = file.TableKey();
  const int32_t index = List(slot).Find(tlkRecord, key);
  if (index < 0) return false;
  // The record is copied before Remove erases the entry, so a failed release can put the same
  // record back.
  const TQELRecordID record = List(slot).Entry(index).Record;
  // Remove answers false when grants remain or the entry was unapplied; either way there is no
  // file entry to free.
  if (!List(slot).Remove(tlkRecord, key, false)) return true;
  const TQELLockWait wait = CursorLockWaits().file_retry;
  bool released = false;
  try {
    for (int32_t attempt = 0; attempt < wait.attempts && !released; ++attempt) {
      released = UnderFileMutex(file, [&] {
        if (!file.UnlockRecordEntry(slot)) throw EQELException(20206, "Cannot unlock record");
      });
      if (!released && attempt + 1 < wait.attempts) SleepOutside(wait.SleepMs());
    }
  } catch (...) {
    PutBackRecordLock(slot, key, record);
    throw;
  }
  if (!released) PutBackRecordLock(slot, key, record);
  return released;
}

bool TQELDatabaseTableLockManager::LockTablesForCommit(int32_t slot) {
  platform::ScopedLock hold(lock_);
  if (List(slot).Empty()) return true;
  // This is a copy because SetTableLockHeld appends entries and leaves the manager lock while
  // sleeping.
  const std::vector<TQELTableLockEntry> start = List(slot).Entries();
  const TQELLockWait wait = CursorLockWaits().commit_upgrade;
  std::vector<int32_t> upgraded;
  bool all = true;
  for (const TQELTableLockEntry& entry : start) {
    // Only modify entries are upgraded. Tables where a held kind already covers commit, such as
    // exclusive, are skipped.
    if (entry.Kind != tlkEditInTransaction || List(slot).IsCovered(tlkCommit, entry.TableKey)) {
      continue;
    }
    ScopedLocksFile file(pages_, entry.TableKey);
    all = SetTableLockHeld(slot, tlkCommit, true, wait.delay_ms, wait.attempts, file.File());
    if (!all) break;
    upgraded.push_back(entry.TableKey);
  }
  if (all) return true;
  // Keep nothing of a failed upgrade: other slots' reads must go on.
  for (int32_t key : upgraded) {
    ScopedLocksFile file(pages_, key);
    if (!ReleaseTableLockHeld(slot, tlkCommit, false, false, file.File())) {
      throw EQELException(20234, "Some table locks still exist");
    }
  }
  return false;
}

bool TQELDatabaseTableLockManager::ReleaseTransactionLocks(int32_t slot) {
  platform::ScopedLock hold(lock_);
  const TQELLockWait wait = CursorLockWaits().commit_upgrade;
  std::exception_ptr failure;
  bool restored = true;
  try {
    // SetTableLockHeld may append to the list, so the loop walks a copy.
    const std::vector<TQELTableLockEntry> start = List(slot).Entries();
    for (const TQELTableLockEntry& entry : start) {
      // A record lock on a table without an edit lock gets one back. Modify and commit both cover
      // edit, so while either is held the edit grant is recorded unapplied and reaches the file
      // only when that lock is released below.
      if (entry.Kind != tlkRecord || List(slot).Find(tlkEdit, entry.TableKey) >= 0) continue;
      ScopedLocksFile file(pages_, entry.TableKey);
      restored = SetTableLockHeld(slot, tlkEdit, true, wait.delay_ms, wait.attempts, file.File());
      if (!restored) break;
    }
  } catch (...) {
    restored = false;
    // The first failure is kept and rethrown only after the releases below.
    failure = std::current_exception();
  }
  // The transaction's own locks go whatever became of the edit locks:
  // keeping them would hold every other slot off its tables for good.
  const std::vector<TQELTableLockEntry> held = List(slot).Entries();
  for (const TQELTableLockEntry& entry : held) {
    if (entry.Kind != tlkEditInTransaction && entry.Kind != tlkCommit) continue;
    try {
      ScopedLocksFile file(pages_, entry.TableKey);
      bool dropped = false;
      // Forced, so every grant goes. With tolerate_missing, an entry no longer listed answers true
      // instead of throwing 20202.
      ReleaseTableLockHeld(slot, entry.Kind, true, true, file.File(), &dropped);
      // An edit lock restored as a covered grant failed only now.
      if (dropped) restored = false;
    } catch (...) {
      // Later failures are swallowed so that each remaining entry still gets its release.
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
  return restored;
}

void TQELDatabaseTableLockManager::CheckAllReleased() {
  bool left = false;
  {
    platform::ScopedLock hold(lock_);
    for (TQELTableLockList& list : lists_) {
      // Every list is cleared, also after the first non-empty one; the exception is thrown once
      // the manager lock is left.
      left = left || !list.Empty();
      list.Clear();
    }
  }
  if (left) throw EQELException(20201, "Some table locks still exist");
}

std::vector<TQELTableLockEntry> TQELDatabaseTableLockManager::Held(int32_t slot) const {
  platform::ScopedLock hold(lock_);
  // An out-of-range slot yields an empty copy instead of the 20200 that List throws.
  if (slot < 0 || slot >= slots_) return {};
  return lists_[static_cast<size_t>(slot)].Entries();
}

}  // namespace qel
