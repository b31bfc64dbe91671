/*
 * Gives datasets their databases through named sessions and remembers which database component
 * each dataset holds. OpenDatabase attaches the dataset and records the pair under the lock.
 * CloseDatabase removes the record under the lock first, then detaches and closes outside it, so
 * closing a dataset that holds nothing does nothing.
 */
#include "engine/api/session_database_access.h"

#include "engine/api/qel_database.h"
#include "engine/api/qel_dataset.h"
#include "engine/api/qel_session.h"
#include "engine/core/sessions/local_session.h"

namespace qel {

// A function-local static: one object, made on first use and shared by every caller.
TQELSessionDatabaseAccess& TQELSessionDatabaseAccess::Instance() {
  static TQELSessionDatabaseAccess access;
  return access;
}

TQELBaseSession& TQELSessionDatabaseAccess::OpenDatabase(const std::string& database_name,
                                                         const std::string& session_name,
                                                         TQELDataSet& dataset) {
  TQELSession& session = TQELSessionList::Instance().FindSession(session_name);
  TQELDatabase& database = session.OpenDatabase(database_name, dataset.Owner());
  database.AttachDataset(&dataset);
  {
    platform::ScopedLock<platform::Mutex> guard(lock_);
    // Assignment by dataset address, so reopening the same dataset overwrites its earlier record.
    held_[&dataset] = &database;
  }
  return *database.CoreSession();
}

void TQELSessionDatabaseAccess::CloseDatabase(const std::string& /*database_name*/,
                                              const std::string& session_name,
                                              TQELDataSet& dataset) noexcept {
  TQELDatabase* database = nullptr;
  {
    platform::ScopedLock<platform::Mutex> guard(lock_);
    auto it = held_.find(&dataset);
    if (it == held_.end()) return;
    database = it->second;
    held_.erase(it);
  }
  try {
    database->DetachDataset(&dataset);
    TQELSessionList::Instance().FindSession(session_name).CloseDatabase(*database);
  } catch (...) {
    // Giving a database back never fails the dataset's close.
  }
}

}  // namespace qel
