// TQELTableLocking: the table and record locks other processes honour when
// they share a database file.
//
// The table data asks for them at every point where a shared database needs
// one (reads bracket a table read lock, changes of the catalogue take the
// catalogue lock, writes the record and table write locks). Databases of one
// process — memory and temporary tables, single-user files — are served by
// TQELGrantAllLocking, which grants everything; the file-level lock manager
// takes its place for shared disk databases.
#pragma once

#include <cstdint>
#include <string>

#include "engine/core/values/record_id.h"

namespace qel {

// Table lock kinds as the lock manager numbers them.
enum TQELTableLockKind : uint8_t {
  tlkOpen = 0,
  tlkRead = 1,
  tlkEdit = 2,
  tlkEditInTransaction = 3,
  tlkCommit = 4,
  tlkRecord = 5,
  tlkExclusive = 6,
};

class TQELTableLocking {
 public:
  virtual ~TQELTableLocking() = default;
  // False when the lock cannot be had; the caller turns that into its own
  // message or cursor status.
  virtual bool LockTable(const std::string& table, int32_t session, uint8_t kind) = 0;
  // As LockTable, but a modify lock (kind 3) asked for this way is refused
  // while another session edits a record of the table: a statement that
  // changes many rows at once. Once granted, nobody else can edit the table,
  // so the session's own record locks on it need not reach the file.
  virtual bool LockTableAgainstEditors(const std::string& table, int32_t session, uint8_t kind) {
    return LockTable(table, session, kind);
  }
  // `tolerate_missing`: a lock the session does not hold is released
  // without complaint (a lock a transaction's end already gave back);
  // otherwise releasing it is an error of the caller.
  virtual bool UnlockTable(const std::string& table, int32_t session, uint8_t kind,
                           bool tolerate_missing) = 0;
  virtual bool LockRecord(const std::string& table, int32_t session, const TQELRecordID& id) = 0;
  virtual bool UnlockRecord(const std::string& table, int32_t session, const TQELRecordID& id) = 0;
  // The database's catalogue (table list) while tables are created, renamed
  // or deleted.
  virtual bool LockCatalogue(int32_t session) = 0;
  virtual bool UnlockCatalogue(int32_t session) = 0;
};

class TQELGrantAllLocking : public TQELTableLocking {
 public:
  bool LockTable(const std::string&, int32_t, uint8_t) override { return true; }
  bool UnlockTable(const std::string&, int32_t, uint8_t, bool) override { return true; }
  bool LockRecord(const std::string&, int32_t, const TQELRecordID&) override { return true; }
  bool UnlockRecord(const std::string&, int32_t, const TQELRecordID&) override { return true; }
  bool LockCatalogue(int32_t) override { return true; }
  bool UnlockCatalogue(int32_t) override { return true; }
};

// The process-wide grant-everything instance.
TQELTableLocking& GrantAllLocking();

}  // namespace qel
