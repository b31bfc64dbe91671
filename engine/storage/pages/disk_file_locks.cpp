// TQELDiskPageManager: object ids and the fixed lock bytes of the file; see
// disk_page_manager.h.
#include <random>

#include "engine/codec/byte_io.h"
#include "engine/codec/qel_exception.h"
#include "engine/storage/pages/disk_page_manager.h"
#include "engine/storage/pages/retry_loop.h"
#include "engine/storage/pages/storage_random.h"

namespace qel {
namespace {

constexpr int32_t kNextObjectIDReadCode = 30400;
constexpr int32_t kNextObjectIDWriteCode = 30404;

// Random steps for object ids of read-only connections.
int32_t RandomObjectIDStep() {
  return std::uniform_int_distribution<int32_t>(0, 9999)(StorageRandom());
}

}  // namespace

int32_t TQELDiskPageManager::GetNextObjectID() {
  if (!IsOpen()) throw EQELException(30399, "Error - database file is not opened.");
  // The byte first: its wait must not keep this manager's other sessions out.
  TQELNextObjectIDLockGuard lock(*this);
  platform::ScopedLock hold(Lock);
  uint8_t bytes[kNextObjectIDSize];
  file_.Read(bytes, kNextObjectIDReadCode, next_object_id_offset_, kNextObjectIDSize);
  int32_t value = static_cast<int32_t>(static_cast<uint32_t>(LoadLE<int32_t>(bytes)) + 1u);
  if (file_.Access() == TQELDatabaseFile::kAccessReadWrite && !read_only_) {
    StoreLE<int32_t>(bytes, value);
    file_.WriteBuffer(bytes, kNextObjectIDWriteCode, next_object_id_offset_, kNextObjectIDSize);
  } else {
    // Nothing can be stored: a random step keeps ids of concurrent
    // read-only sessions apart.
    value = static_cast<int32_t>(static_cast<uint32_t>(value) +
                                 static_cast<uint32_t>(RandomObjectIDStep()));
  }
  return value;
}

// Each attempt under Lock, the sleeps between them outside it: the thread
// that holds the byte needs Lock to give it back.
bool TQELDiskPageManager::LockTables() {
  const bool had = WithRetries(
      [&] {
        platform::ScopedLock hold(Lock);
        return file_.LockByte(1, lock_area_offset_ + kTablesLockByte);
      },
      CurrentRetryPolicy());
  if (!had) throw EQELException(20210, "Database tables are locked");
  return true;
}

void TQELDiskPageManager::UnlockTables() {
  platform::ScopedLock hold(Lock);
  if (!file_.UnlockByte(1, lock_area_offset_ + kTablesLockByte)) {
    throw EQELException(20211, "Cannot unlock database tables");
  }
}

// The nesting counter is this manager's, not a thread's: Lock is taken here
// and kept until the matching UnlockDatabase, one hold per level, so the
// byte and the counter belong to one thread at a time and every other thread
// waits on Lock (bounded: the holder waits on nothing but the byte, and that
// with retries). The analysis cannot follow a hold that outlives the call.
bool TQELDiskPageManager::LockDatabase() NO_THREAD_SAFETY_ANALYSIS {
  Lock.lock();
  if (database_lock_depth_ > 0) {
    ++database_lock_depth_;
    return true;
  }
  database_lock_offset_ = lock_area_offset_ + kDatabaseLockByte;
  const bool had = WithRetries(
      [&] {
        platform::ScopedLock again(Lock);
        return file_.LockByte(1, database_lock_offset_);
      },
      retry_);
  if (!had) {
    Lock.unlock();
    return false;
  }
  database_lock_depth_ = 1;
  // Only a holder of this lock writes a journal: one found now belongs to a
  // commit that died, in this process or another, and must be rolled back
  // before anything else is written. (Also without multi-user operation:
  // another process may share the file, and a commit of this one whose undo
  // failed leaves its journal too.)
  if (opened_) {
    try {
      RecoverHotJournal();
    } catch (...) {
      try {
        UnlockDatabase();
      } catch (const EQELException&) {
        // The recovery's failure is the one to report.
      }
      throw;
    }
  }
  return true;
}

void TQELDiskPageManager::UnlockDatabase() NO_THREAD_SAFETY_ANALYSIS {
  platform::ScopedLock hold(Lock);
  // A thread that never took the database lock finds depth 0 here: while
  // another thread holds it, that thread holds Lock too, and this one could
  // not get this far.
  if (database_lock_depth_ == 0) return;
  --database_lock_depth_;
  Lock.unlock();  // the hold of the matching LockDatabase; `hold` still keeps it
  if (database_lock_depth_ == 0 && !file_.UnlockByte(1, database_lock_offset_)) {
    throw EQELException(20212, "Cannot unlock database");
  }
}

void TQELDiskPageManager::ForgetDatabaseLock() NO_THREAD_SAFETY_ANALYSIS {
  for (; database_lock_depth_ > 0; --database_lock_depth_) Lock.unlock();
}

bool TQELDiskPageManager::LockNextObjectID() {
  return WithRetries(
      [&] {
        platform::ScopedLock hold(Lock);
        return file_.LockByte(1, next_object_id_offset_);
      },
      CurrentRetryPolicy());
}

void TQELDiskPageManager::UnlockNextObjectID() {
  platform::ScopedLock hold(Lock);
  if (!file_.UnlockByte(1, next_object_id_offset_)) {
    throw EQELException(20222, "Cannot unlock NextObjectID");
  }
}

bool TQELDiskPageManager::LockPageByte(int32_t page_no, int32_t offset_in_page) {
  platform::ScopedLock hold(Lock);
  return file_.LockByte(1, PageOffsetHeld(page_no) + offset_in_page);
}

bool TQELDiskPageManager::UnlockPageByte(int32_t page_no, int32_t offset_in_page) {
  platform::ScopedLock hold(Lock);
  return file_.UnlockByte(1, PageOffsetHeld(page_no) + offset_in_page);
}

bool TQELDiskPageManager::IsPageByteLocked(int32_t page_no, int32_t offset_in_page) {
  platform::ScopedLock hold(Lock);
  return file_.IsByteLocked(PageOffsetHeld(page_no) + offset_in_page);
}

bool TQELDiskPageManager::IsPageRegionLocked(int32_t page_no, int32_t offset_in_page,
                                             int32_t count) {
  if (count <= 0) return false;
  platform::ScopedLock hold(Lock);
  return file_.IsRegionLocked(count, PageOffsetHeld(page_no) + offset_in_page);
}

}  // namespace qel
