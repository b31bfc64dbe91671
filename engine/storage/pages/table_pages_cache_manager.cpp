// TQELDiskTablePagesCacheManager; see table_pages_cache_manager.h.
#include "engine/storage/pages/table_pages_cache_manager.h"

#include <algorithm>

#include "engine/codec/qel_exception.h"

namespace qel {

// Finds the record for `table` by a linear pointer comparison, or appends a new one with no locks
// and no version. Records are never removed, so the list grows with every distinct table the
// session touches. The returned reference is into a vector and is invalidated by the next append.
TQELDTPCTableInfo& TQELDTPCSessionInfo::TableInfo(TQELTableDataRef table) {
  for (TQELDTPCTableInfo& info : Tables) {
    if (info.TableData == table) return info;
  }
  Tables.push_back(TQELDTPCTableInfo{table});
  return Tables.back();
}

TQELDTPCSessionInfo& TQELDiskTablePagesCacheManager::Session(int32_t session) {
  // Session ids from -2 upward map to slots from 0 upward: session -2 is slot 0 and session 5 is
  // slot 7. The sum is taken in 64 bits so that a session id near the int32 maximum cannot
  // overflow. Any id below -2 is refused with 20186.
  const int64_t index = int64_t{session} + 2;
  if (index < 0) throw EQELException(20186, "Invalid Session ID");
  // Slots are made on first use. resize fills the new slots with null, and the line below gives
  // each one a record.
  if (index >= static_cast<int64_t>(sessions_.size())) sessions_.resize(index + 1);
  auto& slot = sessions_[static_cast<size_t>(index)];
  if (!slot) slot = std::make_unique<TQELDTPCSessionInfo>();
  return *slot;
}

void TQELDiskTablePagesCacheManager::ForgetIfUnlocked(TQELDTPCTableInfo& info) {
  // The version is dropped only when no read or commit lock remains. A count pushed below zero by
  // an extra remove is clamped back to zero, so a later add starts again from one.
  if (info.ReadLocks + info.CommitLocks <= 0) {
    info.ReadLocks = std::max(info.ReadLocks, 0);
    info.CommitLocks = std::max(info.CommitLocks, 0);
    info.VersionKnown = false;
    info.Version = -1;
  }
}

void TQELDiskTablePagesCacheManager::AddReadLock(int32_t session, TQELTableDataRef table) {
  platform::ScopedLock hold(mutex_);
  ++Session(session).TableInfo(table).ReadLocks;
}

void TQELDiskTablePagesCacheManager::RemoveReadLock(int32_t session, TQELTableDataRef table) {
  platform::ScopedLock hold(mutex_);
  auto& info = Session(session).TableInfo(table);
  --info.ReadLocks;
  ForgetIfUnlocked(info);
}

void TQELDiskTablePagesCacheManager::AddCommitLock(int32_t session, TQELTableDataRef table) {
  platform::ScopedLock hold(mutex_);
  ++Session(session).TableInfo(table).CommitLocks;
}

void TQELDiskTablePagesCacheManager::RemoveCommitLock(int32_t session, TQELTableDataRef table) {
  platform::ScopedLock hold(mutex_);
  auto& info = Session(session).TableInfo(table);
  --info.CommitLocks;
  ForgetIfUnlocked(info);
}

bool TQELDiskTablePagesCacheManager::IsVersionKnown(int32_t session, TQELTableDataRef table) {
  platform::ScopedLock hold(mutex_);
  return Session(session).TableInfo(table).VersionKnown;
}

void TQELDiskTablePagesCacheManager::SetVersion(int32_t session, TQELTableDataRef table,
                                                int32_t version) {
  platform::ScopedLock hold(mutex_);
  auto& info = Session(session).TableInfo(table);
  // The first version set while it is known wins. The version read when the table was first locked
  // is kept until the last lock goes.
  if (info.VersionKnown) return;
  info.VersionKnown = true;
  info.Version = version;
}

void TQELDiskTablePagesCacheManager::PushCurrentTable(int32_t session, TQELTableDataRef table) {
  platform::ScopedLock hold(mutex_);
  Session(session).CurrentTables.push_back(table);
}

void TQELDiskTablePagesCacheManager::PopCurrentTable(int32_t session, TQELTableDataRef table) {
  platform::ScopedLock hold(mutex_);
  auto& stack = Session(session).CurrentTables;
  // A pop for a table that is not on top leaves the stack unchanged.
  if (!stack.empty() && stack.back() == table) stack.pop_back();
}

bool TQELDiskTablePagesCacheManager::GetCurrentTableVersion(int32_t session, int32_t& version) {
  platform::ScopedLock hold(mutex_);
  auto& info = Session(session);
  if (info.CurrentTables.empty()) return false;
  // This may create a record for the current table if it has none yet.
  const auto& table = info.TableInfo(info.CurrentTables.back());
  // SetVersion does not check locks, so a version can be known without any lock being held.
  // Requiring a lock here keeps such a version from being reported.
  if (table.ReadLocks + table.CommitLocks <= 0 || !table.VersionKnown) return false;
  version = table.Version;
  return true;
}

}  // namespace qel
