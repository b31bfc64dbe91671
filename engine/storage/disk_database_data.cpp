// The disk database; see disk_database_data.h.
#include "engine/storage/disk_database_data.h"

#include "engine/codec/qel_exception.h"
#include "engine/core/session_context.h"
#include "engine/core/table_data.h"
#include "engine/storage/direct_internal_file.h"
#include "engine/storage/disk_table_data.h"

namespace qel {

using Guard = platform::ScopedLock<platform::OwnerDepthMutex>;

// The file name goes to the base class as a copy and is also kept here for each Open.
TQELDiskDatabaseData::TQELDiskDatabaseData(std::string file_name, TQELPassword password)
    : TQELDatabaseData(file_name),
      file_name_(std::move(file_name)),
      password_(std::move(password)) {}

TQELDiskDatabaseData::~TQELDiskDatabaseData() {
  // Table datas may still reach the page manager while they go.
  tables_.clear();
  // Close errors are swallowed, since a destructor cannot report them.
  try {
    Close();
  } catch (...) {
  }
}

void TQELDiskDatabaseData::CreateDatabase(const std::string& file_name,
                                          const TQELDiskDatabaseOptions& options) {
  // A page manager used only for creation; it is closed on both the success and the failure path.
  TQELDiskPageManager pages;
  pages.CreateDatabaseFile(file_name, options.Password, options.PagesPerExtent, options.PageSize);
  try {
    // The first allocation lays out the map pages; the directory takes page 2.
    TQELSystemDirectory directory(pages);
    directory.Create();
    TQELInternalDBDirectAccessFile sessions(pages, kActiveSessionListPage);
    // The session file is sized by MaxConnections, which Open later reads back through GetSize.
    sessions.Create(options.MaxConnections);
    TQELTableListFile catalogue(pages);
    catalogue.Create();
    catalogue.Save();
    // The directory records each file's start page, so Open can find both by name.
    directory.Add(kSessionsFile, sessions.StartPageNo());
    directory.Add(kTableListFile, catalogue.StartPageNo());
    directory.Save();
    // Only the commit makes the new structures part of the file.
    pages.CommitSession(kSystemSessionID);
  } catch (...) {
    // Rollback comes before closing, and the original error is rethrown.
    pages.RollbackSession(kSystemSessionID);
    pages.CloseDatabaseFile();
    throw;
  }
  pages.CloseDatabaseFile();
}

TQELDiskPageManager& TQELDiskDatabaseData::Pages() const {
  if (!pages_) throw EQELException(20129, "Pointer is nil");
  return *pages_;
}

void TQELDiskDatabaseData::Open(const TQELSessionContext& session) {
  // Built locally and moved into pages_ only when everything has succeeded, so a failed Open
  // leaves no open manager.
  auto pages = std::make_unique<TQELDiskPageManager>();
  multi_user_ = session.MultiUser();
  // Local copies, because OpenDatabaseFile may change them: a file probed read-only turns
  // read_only on and multi-user off.
  bool multi_user = multi_user_;
  bool read_only = read_only_;
  bool needs_repair = false;
  pages->OpenDatabaseFile(file_name_, password_, multi_user, exclusive_, needs_repair, read_only);
  try {
    auto directory = std::make_unique<TQELSystemDirectory>(*pages);
    directory->Load();
    const int32_t sessions_start = directory->Find(kSessionsFile);
    // A file without a session list leaves max_connections_ as it was.
    if (sessions_start >= 0) {
      TQELInternalDBDirectAccessFile sessions(*pages, kActiveSessionListPage);
      sessions.Open(sessions_start);
      max_connections_ = sessions.GetSize();
    }
    const int32_t catalogue_start = directory->Find(kTableListFile);
    auto catalogue = std::make_unique<TQELTableListFile>(*pages);
    if (catalogue_start >= 0) {
      catalogue->Open(catalogue_start);
      catalogue->Load();
    }
    directory_ = std::move(directory);
    // A database without a table list keeps no catalogue, and Catalogue() then raises 20131.
    catalogue_ = catalogue_start >= 0 ? std::move(catalogue) : nullptr;
  } catch (...) {
    pages->CloseDatabaseFile();
    throw;
  }
  multi_user_ = multi_user;
  read_only_ = read_only;
  needs_repair_ = needs_repair;
  pages_ = std::move(pages);
  SetPageManager(pages_.get());
}

void TQELDiskDatabaseData::Close() {
  // Closing twice does nothing.
  if (!pages_) return;
  // The catalogue and directory were built on the page manager, so they go before it.
  catalogue_.reset();
  directory_.reset();
  SetPageManager(nullptr);
  // pages_ is cleared before the file closes, so the manager is gone even if closing throws.
  std::unique_ptr<TQELDiskPageManager> pages = std::move(pages_);
  pages->CloseDatabaseFile();
}

void TQELDiskDatabaseData::AddSession(TQELSessionContext* session) {
  Guard guard(Lock);
  if (!pages_) {
    // The first session opens the file in its own mode.
    Open(*session);
  } else if (session->MultiUser() != multi_user_ && !exclusive_) {
    throw EQELException(20235,
                        "Cannot open database in multi-user and signle-user mode at the same "
                        "time");
  }
  TQELDatabaseData::AddSession(session);
}

void TQELDiskDatabaseData::RemoveSession(TQELSessionContext* session) {
  Guard guard(Lock);
  TQELDatabaseData::RemoveSession(session);
  // When the last session leaves, the tables and the file go; the next AddSession opens the file
  // again.
  if (sessions_.empty()) {
    tables_.clear();
    Close();
  }
}

TQELTableListFile& TQELDiskDatabaseData::Catalogue() {
  if (!catalogue_) throw EQELException(20131, "Pointer is nil");
  return *catalogue_;
}

void TQELDiskDatabaseData::GetTableNames(std::vector<std::string>& names) {
  Guard guard(Lock);
  names.clear();
  TQELTableListFile& catalogue = Catalogue();
  // Reloaded on each call, so the names include tables other connections have added.
  catalogue.Load();
  for (const TQELTableListEntry& entry : catalogue.Entries()) names.push_back(entry.Name);
}

const std::vector<TQELTableListEntry>& TQELDiskDatabaseData::CatalogueEntries() {
  Guard guard(Lock);
  Catalogue().Load();
  // The reference points into the catalogue and outlives the lock taken here.
  return Catalogue().Entries();
}

std::unique_ptr<TQELTableData> TQELDiskDatabaseData::CreateTableData(
    const std::string& table_name) {
  return std::make_unique<TQELDiskTableData>(*this, table_name);
}

int32_t TQELDiskDatabaseData::NextObjectID() {
  Guard guard(Lock);
  return Pages().GetNextObjectID();
}

void TQELDiskDatabaseData::Commit(int32_t session) {
  Guard guard(Lock);
  Pages().CommitSession(session);
}

void TQELDiskDatabaseData::Rollback(TQELSessionContext* session) {
  Guard guard(Lock);
  TQELDatabaseData::Rollback(session);
}

void TQELDiskDatabaseData::FlushFileBuffers() {
  Guard guard(Lock);
  TQELDiskPageManager& pages = Pages();
  // The page manager's own lock is held too, so no page write runs during the flush.
  platform::ScopedLock hold(pages.Lock);
  pages.File().FlushFileBuffers();
}

void TQELDiskDatabaseData::LockTables() {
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
  // The catalogue is reloaded only for a name it does not already hold.
  if (!catalogue.Contains(name)) catalogue.Load();
  return catalogue.GetTableInfo(name);
}

void TQELDiskDatabaseData::DeleteTable(const std::string& name) {
  Guard guard(Lock);
  TQELTableListFile& catalogue = Catalogue();
  catalogue.Load();
  catalogue.DeleteTable(name);
}

void TQELDiskDatabaseData::RenameTable(const std::string& old_name, const std::string& new_name) {
  Guard guard(Lock);
  TQELTableListFile& catalogue = Catalogue();
  catalogue.Load();
  catalogue.RenameTable(old_name, new_name);
}

}  // namespace qel
