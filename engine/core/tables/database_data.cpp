// TQELDatabaseData: see database_data.h.
#include "engine/core/tables/database_data.h"

#include <algorithm>

#include "engine/core/tables/session_context.h"
#include "engine/core/tables/table_data.h"
#include "engine/core/values/meta_object_def.h"
#include "engine/storage/pages/page_manager.h"
#include "platform/os/guid.h"
#include "platform/text/identifier.h"

namespace qel {

using Guard = platform::ScopedLock<platform::OwnerDepthMutex>;

TQELDatabaseData::TQELDatabaseData(std::string name) : name_(std::move(name)) {}

TQELDatabaseData::~TQELDatabaseData() = default;

// A session already listed is not added again, so the list holds each session once and
// SessionCount counts distinct sessions.
void TQELDatabaseData::AddSession(TQELSessionContext* session) {
  Guard guard(Lock);
  if (std::find(sessions_.begin(), sessions_.end(), session) == sessions_.end()) {
    sessions_.push_back(session);
  }
}

// Erase-remove drops every entry equal to the pointer; a session that was never added leaves the
// list unchanged.
void TQELDatabaseData::RemoveSession(TQELSessionContext* session) {
  Guard guard(Lock);
  sessions_.erase(std::remove(sessions_.begin(), sessions_.end(), session), sessions_.end());
}

// Only reports whether the session list is empty; it destroys nothing itself, and the answer can
// change once the lock is released.
bool TQELDatabaseData::FreeIfUnused() {
  Guard guard(Lock);
  return sessions_.empty();
}

// sizeof counts the prefix's terminating zero, so subtracting 1 gives the prefix length. Names
// shorter than the prefix are not work names, and the comparison ignores letter case.
bool IsWorkTableName(const std::string& name) {
  return name.size() >= sizeof(kWorkTablePrefix) - 1 &&
         platform::SameIdentifier(name.substr(0, sizeof(kWorkTablePrefix) - 1), kWorkTablePrefix);
}

std::string NewWorkTableName() { return kWorkTablePrefix + platform::NewGuid().ToString(); }

// Appends to `names` without clearing it. The full list is taken under the lock inside
// GetAllTableNames, and the work names are filtered out afterwards without the lock.
void TQELDatabaseData::GetTableNames(std::vector<std::string>& names) {
  std::vector<std::string> all;
  GetAllTableNames(all);
  for (std::string& name : all) {
    if (!IsWorkTableName(name)) names.push_back(std::move(name));
  }
}

void TQELDatabaseData::GetAllTableNames(std::vector<std::string>& names) {
  Guard guard(Lock);
  for (const auto& t : tables_) names.push_back(t->TableName());
}

TQELTableData* TQELDatabaseData::FindTableData(const std::string& table_name) {
  Guard guard(Lock);
  for (const auto& t : tables_) {
    if (platform::SameIdentifier(t->TableName(), table_name)) return t.get();
  }
  return nullptr;
}

// FindTableData takes Lock again while this guard holds it; the database lock nests, so this does
// not deadlock. Because both steps share one hold, no other thread can list the same name between
// the lookup and the push.
TQELTableData& TQELDatabaseData::OpenTableData(const std::string& table_name) {
  Guard guard(Lock);
  if (TQELTableData* found = FindTableData(table_name)) return *found;
  tables_.push_back(CreateTableData(table_name));
  return *tables_.back();
}

int32_t TQELDatabaseData::NextObjectID() {
  Guard guard(Lock);
  return ++object_id_counter_;
}

void TQELDatabaseData::Commit(int32_t session) {
  Guard guard(Lock);
  if (page_manager_) page_manager_->CommitSession(session);
}

// Unlike Commit, this dereferences `session` unconditionally, and it tells the table datas even
// when there is no page manager.
void TQELDatabaseData::Rollback(TQELSessionContext* session) {
  Guard guard(Lock);
  if (page_manager_) page_manager_->RollbackSession(session->SessionID());
  for (const auto& t : tables_) t->SessionRolledBack(*session);
}

bool TQELDatabaseData::TableExists(const std::string& table_name) {
  std::vector<std::string> names;
  GetAllTableNames(names);
  return std::any_of(names.begin(), names.end(),
                     [&](const std::string& n) { return platform::SameIdentifier(n, table_name); });
}

int32_t TQELDatabaseData::SessionCount() const {
  Guard guard(Lock);
  return static_cast<int32_t>(sessions_.size());
}

int32_t TQELDatabaseData::TableDataCount() const {
  Guard guard(Lock);
  return static_cast<int32_t>(tables_.size());
}

// Erasing the unique_ptr destroys the table data, so pointers to it held elsewhere dangle
// afterwards. A pointer that is not in the list is ignored.
void TQELDatabaseData::ReleaseTableData(TQELTableData* table) {
  Guard guard(Lock);
  auto it =
      std::find_if(tables_.begin(), tables_.end(), [&](const auto& t) { return t.get() == table; });
  if (it != tables_.end()) tables_.erase(it);
}

}  // namespace qel
