// TQELDiskDatabaseData: a database file as every session of the process
// using it shares it — the page manager, the system directory, the sessions
// file and the table catalogue — with the table datas of its open tables.
//
// The file is opened when the first session connects and closed when the
// last one leaves. A multi-user session owns a slot of the sessions file
// while it is connected; the first single-user session claims every slot
// for the process, and when that cannot be had (some multi-user session is
// connected elsewhere) the process works on the file read-only. The lock
// manager keeps the table and record locks of every slot; a commit of a
// shared database first turns the transaction's modify locks into commit
// locks and afterwards releases them. Catalogue changes (creating, renaming and deleting
// tables) run under the file's tables lock and reload the catalogue first,
// so two processes adding tables never overwrite each other's entries.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/tables/database_data.h"
#include <map>

#include "engine/storage/pages/active_sessions_file.h"
#include "engine/storage/pages/disk_page_manager.h"
#include "engine/storage/pages/system_directory.h"
#include "engine/storage/pages/table_list_file.h"
#include "engine/storage/tables/table_lock_manager.h"
#include "platform/os/thread_annotations.h"

namespace qel {

class TQELSessionContext;

// What a new database file is made with.
struct TQELDiskDatabaseOptions {
  static constexpr int32_t kDefaultMaxConnections = 500;

  TQELPassword Password;
  int32_t MaxConnections = kDefaultMaxConnections;
  uint16_t PageSize = kDefaultPageSize;
  uint16_t PagesPerExtent = kDefaultPagesPerExtent;
  // False: an existing file of the name is kept and the create fails (30361).
  bool ReplaceExisting = true;
};

class TQELDiskDatabaseData : public TQELDatabaseData {
 public:
  explicit TQELDiskDatabaseData(std::string file_name, TQELPassword password = {});
  ~TQELDiskDatabaseData() override;

  // Makes a new database file: the system directory (page 2), the sessions
  // file and the table catalogue, committed.
  static void CreateDatabase(const std::string& file_name, const TQELDiskDatabaseOptions& options);

  // The first session opens the file, the last one closes it.
  void AddSession(TQELSessionContext* session) override;
  void RemoveSession(TQELSessionContext* session) override;
  // The catalogue as the file has it now.
  void GetAllTableNames(std::vector<std::string>& names) override;
  std::unique_ptr<TQELTableData> CreateTableData(const std::string& table_name) override;
  // The counter is kept in the database file.
  int32_t NextObjectID() override;
  // A session's transaction. In multi-user mode the commit upgrades
  // the transaction's modify locks first (20233 when that fails) and both
  // end by releasing the transaction's locks.
  void Commit(int32_t session) override;
  void Rollback(TQELSessionContext* session) override;
  // The session's page changes made permanent, nothing else: the immediate
  // commit of a change outside a transaction, and the system session's.
  void CommitPages(int32_t session);
  void FlushFileBuffers() override;

  // Options of the open.
  void SetExclusive(bool exclusive) { exclusive_ = exclusive; }
  void SetMultiUser(bool multi_user) { multi_user_ = multi_user; }
  // Opens the file for reading only (tools that look at a file, never
  // change it); set before the first session connects.
  void SetReadOnly(bool read_only) { read_only_ = read_only; }
  // Every page counts as belonging to the table that claims it (used when
  // a damaged file is copied out).
  void SetRepairMode(bool on) { repair_mode_ = on; }
  bool RepairMode() const { return repair_mode_; }

  bool IsOpen() const { return pages_ != nullptr; }
  const std::string& FileName() const { return file_name_; }
  TQELDiskPageManager& Pages() const;
  bool ReadOnly() const { return read_only_; }
  bool MultiUser() const { return multi_user_; }
  bool NeedsRepair() const { return needs_repair_; }
  int32_t MaxConnections() const { return max_connections_; }
  // The connection slot of a connected session (0 when it has none of its
  // own: single-user sessions, a file open exclusively).
  int32_t SlotOf(int32_t session) const EXCLUDES(slots_lock_);
  // This process holds every slot of the sessions file.
  bool SingleUserClaimed() const { return single_user_claimed_; }
  // Gives back the pages that processes which died (or commits that failed)
  // left marked used with nothing in them, and answers how many came back.
  // Only while this process has the file to itself, opened exclusively or
  // with every slot claimed: then no other process can be allocating. Any
  // other open (multi-user, read-only) gives back nothing and answers -1.
  int32_t ReclaimLeakedPages();
  // 20129 while the database is closed.
  TQELDatabaseTableLockManager& LockManager() const;

  // The catalogue; each change reloads it first and is written in the
  // system session, which the caller commits.
  void AddTable(const TQELTableListEntry& entry);
  TQELTableListEntry GetTableInfo(const std::string& name);
  void DeleteTable(const std::string& name);
  void RenameTable(const std::string& old_name, const std::string& new_name);
  const std::vector<TQELTableListEntry>& CatalogueEntries();

  // The tables lock byte of the file (20210 / 20211).
  void LockTables();
  void UnlockTables();

 private:
  void Open(const TQELSessionContext& session);
  // Opens the file and its system files (directory, sessions, catalogue).
  void OpenFile(bool& multi_user, bool& read_only, bool& needs_repair);
  void Close();
  // Drops the work tables of rebuilds and copies that never finished (a
  // crash, a failure that could not clean up); only when no other process
  // can be writing, so none of them can still be in use. True when there
  // were any.
  bool DropWorkTables();
  // A lock wait's sleep: the database lock is given up meanwhile when this
  // thread holds it.
  void SleepReleased(int32_t milliseconds);
  TQELTableListFile& Catalogue();

  std::string file_name_;
  TQELPassword password_;
  bool exclusive_ = false;
  bool multi_user_ = false;
  bool read_only_ = false;
  bool needs_repair_ = false;
  bool repair_mode_ = false;
  int32_t max_connections_ = TQELDiskDatabaseOptions::kDefaultMaxConnections;
  std::unique_ptr<TQELDiskPageManager> pages_;
  std::unique_ptr<TQELSystemDirectory> directory_;
  std::unique_ptr<TQELTableListFile> catalogue_;
  std::unique_ptr<TQELActiveSessionsFile> sessions_file_;
  std::unique_ptr<TQELDatabaseTableLockManager> lock_manager_;
  bool single_user_claimed_ = false;
  mutable platform::Mutex slots_lock_;
  std::map<int32_t, int32_t> slots_ GUARDED_BY(slots_lock_);
};

// Holds the tables lock of a database for a scope.
class TQELTablesLockGuard {
 public:
  explicit TQELTablesLockGuard(TQELDiskDatabaseData& database) : database_(database) {
    database_.LockTables();
  }
  ~TQELTablesLockGuard() noexcept(false) {
    if (std::uncaught_exceptions() > 0) {
      try {
        database_.UnlockTables();
      } catch (...) {
      }
      return;
    }
    database_.UnlockTables();
  }
  TQELTablesLockGuard(const TQELTablesLockGuard&) = delete;
  TQELTablesLockGuard& operator=(const TQELTablesLockGuard&) = delete;

 private:
  TQELDiskDatabaseData& database_;
};

}  // namespace qel
