// TQELDiskTableLocking; see disk_table_locking.h.
#include "engine/storage/tables/disk_table_locking.h"

#include "engine/storage/tables/disk_database_data.h"
#include "engine/storage/tables/table_lock_manager.h"

namespace qel {

// The table name goes unused because the lock manager finds the table through the table-locks file
// held here; the session number is turned into its slot in the database before each request.
bool TQELDiskTableLocking::LockTable(const std::string& /*table*/, int32_t session,
                                     uint8_t kind) {
  return database_.LockManager().SetTableLock(database_.SlotOf(session), kind, false, 0, 1, file_);
}

// Sends the same request as LockTable, with identical arguments, so both lock kinds behave the
// same against editors here.
bool TQELDiskTableLocking::LockTableAgainstEditors(const std::string& /*table*/,
                                                   int32_t session, uint8_t kind) {
  return database_.LockManager().SetTableLock(database_.SlotOf(session), kind, false, 0, 1,
                                              file_);
}

// Passes tolerate_missing through to the lock manager, which decides what a release of a lock
// never taken returns.
bool TQELDiskTableLocking::UnlockTable(const std::string& /*table*/, int32_t session,
                                       uint8_t kind, bool tolerate_missing) {
  return database_.LockManager().ReleaseTableLock(database_.SlotOf(session), kind, false,
                                                  tolerate_missing, file_);
}

bool TQELDiskTableLocking::LockRecord(const std::string& /*table*/, int32_t session,
                                      const TQELRecordID& id) {
  // A record lock is keyed by slot, this table's file and the record ID.
  return database_.LockManager().SetRecordLock(database_.SlotOf(session), file_, 0, 1, id);
}

bool TQELDiskTableLocking::UnlockRecord(const std::string& /*table*/, int32_t session,
                                        const TQELRecordID& id) {
  return database_.LockManager().ReleaseRecordLock(database_.SlotOf(session), file_, id);
}

}  // namespace qel
