// TQELDiskTableLocking: the table locking a disk table of a shared
// (multi-user) database installs, so that the cursors' and the table data's
// lock requests reach the database's lock manager with the session's slot
// and the table's own table-locks file.
//
// Every request is a single try: the callers (cursor edit, post and delete,
// the read bracket, a table open) keep their own attempt counts and sleeps,
// and give up the database lock while they sleep where they can. Requests
// are shared with editors; the catalogue lock is the file's tables lock byte,
// which the disk database takes itself.
#pragma once

#include <cstdint>
#include <string>

#include "engine/core/tables/table_locking.h"

namespace qel {

class TQELDiskDatabaseData;
class TQELTableLocksFile;

class TQELDiskTableLocking : public TQELTableLocking {
 public:
  TQELDiskTableLocking(TQELDiskDatabaseData& database, TQELTableLocksFile& file)
      : database_(database), file_(file) {}

  bool LockTable(const std::string& table, int32_t session, uint8_t kind) override;
  bool LockTableAgainstEditors(const std::string& table, int32_t session, uint8_t kind) override;
  bool UnlockTable(const std::string& table, int32_t session, uint8_t kind,
                   bool tolerate_missing) override;
  bool LockRecord(const std::string& table, int32_t session, const TQELRecordID& id) override;
  bool UnlockRecord(const std::string& table, int32_t session, const TQELRecordID& id) override;
  bool LockCatalogue(int32_t) override { return true; }
  bool UnlockCatalogue(int32_t) override { return true; }

 private:
  TQELDiskDatabaseData& database_;
  TQELTableLocksFile& file_;
};

}  // namespace qel
