// The disk database; see disk_database_data.h.
#include "engine/storage/tables/disk_database_data.h"

#include <exception>

#include "engine/codec/qel_exception.h"
#include "engine/core/tables/session_context.h"
#include "engine/core/tables/table_data.h"
#include "engine/storage/pages/direct_internal_file.h"
#include "engine/storage/tables/disk_table_data.h"
#include "platform/os/clock.h"
#include "platform/os/os_error.h"

namespace qel {

using Guard = platform::ScopedLock<platform::OwnerDepthMutex>;

// The base class is initialised before the members, so it gets file_name while it still holds the
// name, and only afterwards is the name moved into file_name_.
TQELDiskDatabaseData::TQELDiskDatabaseData(std::string file_name, TQELPassword password)
    : TQELDatabaseData(file_name),
      file_name_(std::move(file_name)),
      password_(std::move(password)) {}

// Clearing tables_ before Close keeps each table data's teardown ahead of the page manager's
// destruction.
TQELDiskDatabaseData::~TQELDiskDatabaseData() {
  // Table datas may still reach the page manager while they go.
  tables_.clear();
  // A destructor must not throw, so any failure of Close is swallowed here.
  try {
    Close();
  } catch (...) {
  }
}

// Works on a local page manager of its own and never touches an open instance. All system files
// are written in the system session and committed once; any failure rolls that session back,
// closes the file and rethrows.
void TQELDiskDatabaseData::CreateDatabase(const std::string& file_name,
                                          const TQELDiskDatabaseOptions& options) {
  TQELDiskPageManager pages;
  pages.CreateDatabaseFile(file_name, options.Password, options.PagesPerExtent, options.PageSize,
                           options.ReplaceExisting);
  try {
    // The first allocation lays out the map pages; the directory takes page 2.
    TQELSystemDirectory directory(pages);
    directory.Create();
    // The returned value is what the directory records under kSessionsFile, and it is what
    // OpenFile later finds and passes to Open.
    const int32_t sessions = TQELActiveSessionsFile::CreateFile(pages, options.MaxConnections);
    TQELTableListFile catalogue(pages);
    catalogue.Create();
    catalogue.Save();
    directory.Add(kSessionsFile, sessions);
    // The catalogue is saved before its start page goes into the directory, so the directory entry
    // points at a written file.
    directory.Add(kTableListFile, catalogue.StartPageNo());
    directory.Save();
    pages.CommitSession(kSystemSessionID);
  } catch (...) {
    pages.RollbackSession(kSystemSessionID);
    pages.CloseDatabaseFile();
    throw;
  }
  // On success the file is closed as well; creating a database never leaves it open.
  pages.CloseDatabaseFile();
}

// Throwing 20129 while closed gives callers an error instead of a dereference of a null pointer.
TQELDiskPageManager& TQELDiskDatabaseData::Pages() const {
  if (!pages_) throw EQELException(20129, "Pointer is nil");
  return *pages_;
}

TQELDatabaseTableLockManager& TQELDiskDatabaseData::LockManager() const {
  if (!lock_manager_) throw EQELException(20129, "Pointer is nil");
  return *lock_manager_;
}

// Any session without an entry, including one never added, answers slot 0, the same as a
// single-user session.
int32_t TQELDiskDatabaseData::SlotOf(int32_t session) const {
  platform::ScopedLock hold(slots_lock_);
  auto it = slots_.find(session);
  return it == slots_.end() ? 0 : it->second;
}

// The lock is released only when this thread holds it. The release lasts for the sleep, and the
// scope object takes it back afterwards, so other threads can use the database meanwhile.
void TQELDiskDatabaseData::SleepReleased(int32_t milliseconds) NO_THREAD_SAFETY_ANALYSIS {
  if (Lock.HeldByCurrentThread()) {
    platform::ScopedFullRelease released(Lock);
    platform::Sleep(static_cast<uint32_t>(milliseconds));
  } else {
    platform::Sleep(static_cast<uint32_t>(milliseconds));
  }
}

// The flags go into OpenDatabaseFile and are read back by Open. Members are assigned only after
// the directory, sessions file and catalogue have all loaded, and pages_ is set last, so IsOpen
// stays false on failure. A missing directory entry (Find < 0) leaves that member null.
void TQELDiskDatabaseData::OpenFile(bool& multi_user, bool& read_only, bool& needs_repair) {
  auto pages = std::make_unique<TQELDiskPageManager>();
  pages->OpenDatabaseFile(file_name_, password_, multi_user, exclusive_, needs_repair, read_only);
  try {
    auto directory = std::make_unique<TQELSystemDirectory>(*pages);
    directory->Load();
    const int32_t sessions_start = directory->Find(kSessionsFile);
    std::unique_ptr<TQELActiveSessionsFile> sessions;
    if (sessions_start >= 0) {
      sessions = std::make_unique<TQELActiveSessionsFile>(*pages);
      sessions->Open(sessions_start);
      // The file's slot count replaces the default of 500 and sizes the lock manager built in
      // Open.
      max_connections_ = sessions->SlotCount();
    }
    const int32_t catalogue_start = directory->Find(kTableListFile);
    auto catalogue = std::make_unique<TQELTableListFile>(*pages);
    if (catalogue_start >= 0) {
      catalogue->Open(catalogue_start);
      catalogue->Load();
    }
    directory_ = std::move(directory);
    sessions_file_ = std::move(sessions);
    catalogue_ = catalogue_start >= 0 ? std::move(catalogue) : nullptr;
  } catch (...) {
    pages->CloseDatabaseFile();
    throw;
  }
  pages_ = std::move(pages);
  // The base class gets a raw pointer; Close clears it before pages_ is destroyed.
  SetPageManager(pages_.get());
}

// Example: a multi-user session of another process is connected, and this process opens
// single-user. ClaimAllSlots answers false, so the file is closed and reopened read-only. The
// result is read_only_ true and single_user_claimed_ false.
void TQELDiskDatabaseData::Open(const TQELSessionContext& session) {
  multi_user_ = session.MultiUser();
  bool multi_user = multi_user_;
  bool read_only = read_only_;
  bool needs_repair = false;
  OpenFile(multi_user, read_only, needs_repair);
  if (!multi_user && !read_only && sessions_file_) {
    // A single-user process keeps everybody else to reading; when somebody
    // is connected already, it is the one that only reads.
    bool claimed = false;
    try {
      claimed = sessions_file_->ClaimAllSlots();
    } catch (...) {
      // Without this Close, the file would stay open with no session recorded.
      Close();
      throw;
    }
    if (!claimed) {
      Close();
      read_only = true;
      // The second open's needs_repair replaces the first one's.
      OpenFile(multi_user, read_only, needs_repair);
    }
    single_user_claimed_ = claimed;
  }
  multi_user_ = multi_user;
  read_only_ = read_only;
  needs_repair_ = needs_repair;
  // A new lock manager is built on each open and sized by the slot count just read.
  lock_manager_ = std::make_unique<TQELDatabaseTableLockManager>(*pages_, max_connections_);
  // The sleeper captures this; lock_manager_ is owned by this object and is released in Close.
  lock_manager_->SetSleeper([this](int32_t milliseconds) { SleepReleased(milliseconds); });
  // Work tables are dropped only for a writable, non-repair open that has a catalogue and keeps
  // other processes to reading.
  if (!read_only_ && !repair_mode_ && catalogue_ && (exclusive_ || single_user_claimed_)) {
    const bool dropped = DropWorkTables();
    // A process that died filling a work table, or whose commit failed
    // without being undone (this open rolled it back), leaves the pages it
    // had taken and never committed marked used and owned by nobody. With
    // every other process kept to reading none can be allocating, so they
    // are given back (an exclusive open did so already).
    if (!exclusive_ && (dropped || pages_->RolledBackAtOpen())) {
      try {
        pages_->ReclaimLeakedPages();
      } catch (const EQELException&) {
        // The pages stay marked used; nothing is lost but their space.
      } catch (const platform::OsError&) {
        // As above.
      }
    }
  }
}

// The answer is true when any work table was found, even when its drop failed. Example: names
// {"a", work table "w"} drops only "w" and answers true.
bool TQELDiskDatabaseData::DropWorkTables() {
  std::vector<std::string> names;
  GetAllTableNames(names);
  bool found = false;
  for (const std::string& name : names) {
    if (!IsWorkTableName(name)) continue;
    found = true;
    try {
      // A forced drop removes the catalogue entry whatever else fails.
      OpenTableData(name).DeleteTable(kSystemSessionID, true);
    } catch (const EQELException&) {
      // Nobody sees a work table and the next open tries again: the user's
      // own tables must not become unreachable for its sake.
      Pages().RollbackSession(kSystemSessionID);
      // Releases any table data still registered under the name, so a failed drop leaves nothing
      // cached for the next attempt.
      if (TQELTableData* left = FindTableData(name)) ReleaseTableData(left);
    } catch (const platform::OsError&) {
      // As above.
      Pages().RollbackSession(kSystemSessionID);
      if (TQELTableData* left = FindTableData(name)) ReleaseTableData(left);
    }
  }
  return found;
}

// Returns at once when already closed, so repeated calls do nothing. The system files are reset
// before the page manager they were built on. The manager and pages are moved into locals so the
// members are already null if CloseDatabaseFile throws.
void TQELDiskDatabaseData::Close() {
  if (!pages_) return;
  catalogue_.reset();
  directory_.reset();
  sessions_file_.reset();
  std::unique_ptr<TQELDatabaseTableLockManager> manager = std::move(lock_manager_);
  SetPageManager(nullptr);
  std::unique_ptr<TQELDiskPageManager> pages = std::move(pages_);
  single_user_claimed_ = false;
  // Closing the handle frees every lock byte this process held in the file.
  pages->CloseDatabaseFile();
  // The lock check runs after the file is closed; if it throws, both locals are still destroyed.
  if (manager) manager->CheckAllReleased();
}

int32_t TQELDiskDatabaseData::ReclaimLeakedPages() {
  Guard guard(Lock);
  // Checks the page manager's own exclusive flag here rather than exclusive_.
  if (!pages_ || read_only_ || !(single_user_claimed_ || pages_->Exclusive())) return -1;
  return pages_->ReclaimLeakedPages();
}

// The first session opens the file in its own mode. A later session whose mode differs is refused
// with 20235, unless the file is open exclusively.
void TQELDiskDatabaseData::AddSession(TQELSessionContext* session) {
  Guard guard(Lock);
  const bool opened_here = !pages_;
  if (!pages_) {
    Open(*session);
  } else if (session->MultiUser() != multi_user_ && !exclusive_) {
    throw EQELException(20235,
                        "Cannot open database in multi-user and signle-user mode at the same "
                        "time");
  }
  int32_t slot = 0;
  if (session->MultiUser() && sessions_file_) {
    try {
      slot = sessions_file_->ConnectSession();
    } catch (...) {
      // Closes only when this call opened the file and no session joined, so a failed first
      // connect leaves nothing open.
      if (opened_here && sessions_.empty()) {
        try {
          Close();
        } catch (const EQELException&) {
          // Nothing was locked yet; the connect failure is the one to report.
        }
      }
      throw;
    }
  }
  {
    platform::ScopedLock hold(slots_lock_);
    // A repeated SessionID overwrites the earlier slot.
    slots_[session->SessionID()] = slot;
  }
  TQELDatabaseData::AddSession(session);
}

// The slot entry is removed first, and base removal and Close run whatever fails. The first
// failure is rethrown at the end.
void TQELDiskDatabaseData::RemoveSession(TQELSessionContext* session) {
  Guard guard(Lock);
  int32_t slot = 0;
  bool had_slot = false;
  {
    platform::ScopedLock hold(slots_lock_);
    auto it = slots_.find(session->SessionID());
    if (it != slots_.end()) {
      slot = it->second;
      had_slot = true;
      slots_.erase(it);
    }
  }
  // The session goes whatever its slot does; the first failure is reported
  // once everything is done.
  std::exception_ptr failure;
  try {
    if (had_slot && session->MultiUser() && sessions_file_) {
      sessions_file_->DisconnectSession(slot);
    } else if (single_user_claimed_ && sessions_file_ && sessions_.size() == 1) {
      single_user_claimed_ = false;
      sessions_file_->ReleaseAllSlots();
    }
  } catch (...) {
    failure = std::current_exception();
  }
  TQELDatabaseData::RemoveSession(session);
  if (sessions_.empty()) {
    // As in the destructor, table datas go before the page manager.
    tables_.clear();
    try {
      Close();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

TQELTableListFile& TQELDiskDatabaseData::Catalogue() {
  // 20131 covers a closed file and also a directory that has no table list entry.
  if (!catalogue_) throw EQELException(20131, "Pointer is nil");
  return *catalogue_;
}

void TQELDiskDatabaseData::GetAllTableNames(std::vector<std::string>& names) {
  Guard guard(Lock);
  names.clear();
  TQELTableListFile& catalogue = Catalogue();
  // The catalogue is reloaded on every call, so tables added by other processes are included.
  catalogue.Load();
  for (const TQELTableListEntry& entry : catalogue.Entries()) names.push_back(entry.Name);
}

const std::vector<TQELTableListEntry>& TQELDiskDatabaseData::CatalogueEntries() {
  Guard guard(Lock);
  Catalogue().Load();
  return Catalogue().Entries();
}

std::unique_ptr<TQELTableData> TQELDiskDatabaseData::CreateTableData(
    const std::string& table_name) {
  return std::make_unique<TQELDiskTableData>(*this, table_name);
}

// The counter lives in the file, and the lock serialises increments within this process.
int32_t TQELDiskDatabaseData::NextObjectID() {
  Guard guard(Lock);
  return Pages().GetNextObjectID();
}

void TQELDiskDatabaseData::Commit(int32_t session) {
  Guard guard(Lock);
  // Single-user work, or work with no lock manager, only commits the pages.
  if (!multi_user_ || !lock_manager_) {
    Pages().CommitSession(session);
    return;
  }
  const int32_t slot = SlotOf(session);
  // A refused upgrade leaves the transaction as it was, its locks with it,
  // for the caller to retry or roll back.
  if (!lock_manager_->LockTablesForCommit(slot)) {
    throw EQELException(20233, "Cannot commit changes. Locks of modified tables failed");
  }
  Pages().CommitSession(session);
  // The locks are released only after the page commit returns.
  lock_manager_->ReleaseTransactionLocks(slot);
}

void TQELDiskDatabaseData::CommitPages(int32_t session) {
  Guard guard(Lock);
  Pages().CommitSession(session);
}

// The base rollback runs even when releasing the locks fails; that failure is rethrown afterwards.
void TQELDiskDatabaseData::Rollback(TQELSessionContext* session) {
  Guard guard(Lock);
  std::exception_ptr failure;
  if (multi_user_ && lock_manager_) {
    try {
      lock_manager_->ReleaseTransactionLocks(SlotOf(session->SessionID()));
    } catch (...) {
      failure = std::current_exception();
    }
  }
  TQELDatabaseData::Rollback(session);
  if (failure) std::rethrow_exception(failure);
}

void TQELDiskDatabaseData::FlushFileBuffers() {
  Guard guard(Lock);
  TQELDiskPageManager& pages = Pages();
  // The order is the database Lock first, then the page manager's lock.
  platform::ScopedLock hold(pages.Lock);
  pages.File().FlushFileBuffers();
}

void TQELDiskDatabaseData::LockTables() {
  // Takes no database Guard; a refused lock is reported as 20210.
  if (!Pages().LockTables()) throw EQELException(20210, "Database tables are locked");
}

void TQELDiskDatabaseData::UnlockTables() { Pages().UnlockTables(); }

void TQELDiskDatabaseData::AddTable(const TQELTableListEntry& entry) {
  Guard guard(Lock);
  TQELTableListFile& catalogue = Catalogue();
  catalogue.Load();
  catalogue.AddTable(entry);
}

TQELTableListEntry TQELDiskDatabaseData::GetTableInfo(const std::string& name) {
  Guard guard(Lock);
  TQELTableListFile& catalogue = Catalogue();
  // The catalogue is reloaded only when the name is not already known, unlike the change methods,
  // which always reload.
  if (!catalogue.Contains(name)) catalogue.Load();
  return catalogue.GetTableInfo(name);
}

void TQELDiskDatabaseData::DeleteTable(const std::string& name) {
  Guard guard(Lock);
  TQELTableListFile& catalogue = Catalogue();
  // Reloads first so the entries written back keep other processes' changes.
  catalogue.Load();
  catalogue.DeleteTable(name);
}

void TQELDiskDatabaseData::RenameTable(const std::string& old_name, const std::string& new_name) {
  Guard guard(Lock);
  TQELTableListFile& catalogue = Catalogue();
  // Reloads first, as DeleteTable does.
  catalogue.Load();
  catalogue.RenameTable(old_name, new_name);
}

}  // namespace qel
