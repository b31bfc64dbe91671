// The process-wide list of database datas; see database_registry.h.
#include "engine/core/sessions/database_registry.h"

#include <sys/stat.h>

#include <algorithm>

#include "engine/codec/qel_exception.h"
#include "engine/core/tables/database_data.h"
#include "engine/core/tables/memory_table_data.h"
#include "engine/core/tables/session_context.h"
#include "engine/core/tables/temporary_table_data.h"
#include "engine/storage/tables/disk_database_data.h"
#include "platform/text/identifier.h"

namespace qel {

// A function-local static: built on the first call and destroyed at process exit, so every caller
// in the process shares this one list.
TQELDatabaseRegistry& TQELDatabaseRegistry::Instance() {
  static TQELDatabaseRegistry registry;
  return registry;
}

TQELDatabaseRegistry::TQELDatabaseRegistry()
    : memory_(std::make_unique<TQELMemoryDatabaseData>()),
      temporary_(std::make_unique<TQELTemporaryDatabaseData>()) {
  // The memory and temporary databases get entries at once so that Connect finds them through
  // EntryOf and keeps their session lists. Their entries have no Owned pointer, so Disconnect
  // never frees them and DiskDatabaseCount never counts them.
  platform::ScopedLock hold(lock_);
  for (TQELDatabaseData* database : {static_cast<TQELDatabaseData*>(memory_.get()),
                                     static_cast<TQELDatabaseData*>(temporary_.get())}) {
    auto entry = std::make_unique<Entry>();
    entry->Database = database;
    entries_.push_back(std::move(entry));
  }
}

// Clearing in the body destroys every owned disk database data while memory_ and temporary_ still
// exist, under the registry lock.
TQELDatabaseRegistry::~TQELDatabaseRegistry() {
  platform::ScopedLock hold(lock_);
  // Disk databases first: their table datas may still reach their files.
  entries_.clear();
}

// stat follows symbolic links, so a link and the file it points to give the same device and inode.
// An empty name answers false without asking the file system.
bool TQELDatabaseRegistry::IdentifyFile(const std::string& file_name, TQELFileIdentity& identity) {
  struct stat info {};
  if (file_name.empty() || ::stat(file_name.c_str(), &info) != 0) return false;
  identity.Device = static_cast<uint64_t>(info.st_dev);
  identity.Inode = static_cast<uint64_t>(info.st_ino);
  return true;
}

// The memory and temporary databases are matched by name alone, whatever the file name. Any other
// request needs a file that exists now, so a first connect to a new file finds nothing and makes a
// new entry. Only owned entries whose identity could be taken are compared, and the session name
// must match as well.
TQELDatabaseRegistry::Entry* TQELDatabaseRegistry::FindEntry(const TQELConnectRequest& request) {
  if (platform::SameIdentifier(request.DatabaseName, kMemoryDatabaseName)) {
    return EntryOf(*memory_);
  }
  if (platform::SameIdentifier(request.DatabaseName, kTemporaryDatabaseName)) {
    return EntryOf(*temporary_);
  }
  TQELFileIdentity identity;
  if (!IdentifyFile(request.FileName, identity)) return nullptr;
  for (const auto& entry : entries_) {
    if (entry->Owned && entry->Identified && entry->Identity == identity &&
        platform::SameIdentifier(entry->SessionName, request.SessionName)) {
      return entry.get();
    }
  }
  return nullptr;
}

TQELDatabaseRegistry::Entry* TQELDatabaseRegistry::EntryOf(const TQELDatabaseData& database) {
  for (const auto& entry : entries_) {
    if (entry->Database == &database) return entry.get();
  }
  return nullptr;
}

// Counts up from zero until no session of the entry holds the ID: with sessions 0, 1 and 3
// connected, the answer is 2.
int32_t TQELDatabaseRegistry::LowestFreeSessionID(const Entry& entry) {
  int32_t id = 0;
  while (std::any_of(entry.Sessions.begin(), entry.Sessions.end(),
                     [&](const TQELSessionContext* s) { return s->SessionID() == id; })) {
    ++id;
  }
  return id;
}

TQELDatabaseData& TQELDatabaseRegistry::Connect(const TQELConnectRequest& request,
                                                TQELSessionContext& session) {
  platform::ScopedLock hold(lock_);
  // The session name only tells multi-user sessions apart.
  TQELConnectRequest effective = request;
  // Clearing the name makes every single-user session match the entries made with an empty session
  // name.
  if (!session.MultiUser()) effective.SessionName.clear();

  Entry* entry = FindEntry(effective);
  // A new entry stays outside entries_ until AddSession succeeds, held by `created` so that a
  // failure frees it with its database data.
  std::unique_ptr<Entry> created;
  if (entry == nullptr) {
    created = std::make_unique<Entry>();
    created->Owned = std::make_unique<TQELDiskDatabaseData>(request.FileName, request.Password);
    created->Owned->SetReadOnly(request.ReadOnly);
    created->Owned->SetExclusive(request.Exclusive);
    created->Database = created->Owned.get();
    created->SessionName = effective.SessionName;
    entry = created.get();
  } else if (entry->Owned && entry->Owned->IsOpen()) {
    TQELDiskPageManager& pages = entry->Owned->Pages();
    if (pages.IsEncrypted()) {
      platform::ScopedLock pages_hold(pages.Lock);
      if (pages.Password().Text != request.Password.Text) {
        throw EQELException(20298, "Database password is invalid.");
      }
    }
  }

  // The old ID is kept so that a failed AddSession leaves the session as it was.
  const int32_t previous_id = session.SessionID();
  session.SetSessionID(LowestFreeSessionID(*entry));
  try {
    entry->Database->AddSession(&session);
  } catch (...) {
    // A database data made for this session goes with `created`.
    session.SetSessionID(previous_id);
    throw;
  }
  entry->Sessions.push_back(&session);
  if (created) {
    // The file exists now that it is open, whatever it was before.
    created->Identified = IdentifyFile(request.FileName, created->Identity);
    // The entry joins the list only after the session was added, so a failed connect leaves
    // entries_ unchanged.
    entries_.push_back(std::move(created));
  }
  return *entry->Database;
}

// A database without an entry or a session not in its list is ignored, so a second disconnect of
// the same session does nothing.
void TQELDatabaseRegistry::Disconnect(TQELDatabaseData& database, TQELSessionContext& session) {
  platform::ScopedLock hold(lock_);
  Entry* entry = EntryOf(database);
  if (entry == nullptr) return;
  auto it = std::find(entry->Sessions.begin(), entry->Sessions.end(), &session);
  if (it == entry->Sessions.end()) return;
  database.RemoveSession(&session);
  entry->Sessions.erase(it);
  session.SetSessionID(-1);
  // Only owned disk entries are ever erased; erasing the unique_ptr destroys the disk database
  // data. `entry` is not used after the erase.
  if (entry->Owned && database.FreeIfUnused()) {
    entries_.erase(std::find_if(entries_.begin(), entries_.end(),
                                [&](const auto& e) { return e.get() == entry; }));
  }
}

// Uses the same matching as Connect but keeps the session name as given, so the default empty name
// finds the entries of single-user sessions.
TQELDiskDatabaseData* TQELDatabaseRegistry::FindDiskDatabase(const std::string& file_name,
                                                             const std::string& session_name) {
  platform::ScopedLock hold(lock_);
  TQELConnectRequest request;
  request.FileName = file_name;
  request.SessionName = session_name;
  Entry* entry = FindEntry(request);
  return entry ? entry->Owned.get() : nullptr;
}

// Counts the entries that own a disk database data; the memory and temporary entries never do.
int32_t TQELDatabaseRegistry::DiskDatabaseCount() const {
  platform::ScopedLock hold(lock_);
  return static_cast<int32_t>(std::count_if(entries_.begin(), entries_.end(),
                                            [](const auto& e) { return e->Owned != nullptr; }));
}

}  // namespace qel
