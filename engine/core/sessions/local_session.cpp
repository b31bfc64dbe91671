// The session on database datas of this process; see local_session.h.
#include "engine/core/sessions/local_session.h"

#include "engine/codec/qel_exception.h"
#include "engine/core/tables/database_data.h"
#include "engine/storage/tables/disk_database_data.h"

namespace qel {

namespace {

// Commit and Rollback share this guard. [[noreturn]] lets each call stand alone with no return
// after it.
[[noreturn]] void NotWithinTransaction() {
  throw EQELException(20229, "Database is not within a transaction. Cannot perform operation");
}

}  // namespace

// Disconnecting rolls back any open transaction. Exceptions are swallowed because a destructor
// that throws would end the program.
TQELLocalSession::~TQELLocalSession() {
  try {
    SetConnected(false);
  } catch (...) {
  }
}

void TQELLocalSession::SetConnected(bool connected) {
  // A call with the current state does nothing, so GetTableNames and TableExists can call it
  // freely.
  if (connected == IsConnected()) return;
  if (connected) {
    TQELConnectRequest request;
    request.DatabaseName = DatabaseName;
    request.FileName = FileName;
    request.SessionName = SessionName;
    request.ReadOnly = ReadOnly;
    request.Exclusive = Exclusive;
    request.Password = Password;
    // The registry hands back the database data by reference, and the session keeps its address
    // until disconnect.
    database_ = &registry_.Connect(request, context_);
    if (auto* disk = dynamic_cast<TQELDiskDatabaseData*>(database_)) {
      // The database may have opened differently from what was asked (a
      // file another process uses multi-user opens read-only, say).
      ReadOnly = disk->ReadOnly();
      MaxConnections = disk->MaxConnections();
    }
    return;
  }
  // An open transaction is rolled back before leaving. The flag is cleared first, so the rollback
  // runs as for a session outside any transaction, the same order Rollback uses.
  TQELDatabaseData* database = database_;
  if (context_.InTransaction()) {
    context_.SetInTransaction(false);
    database->Rollback(&context_);
  }
  database_ = nullptr;
  registry_.Disconnect(*database, context_);
}

void TQELLocalSession::CreateDatabase() {
  // Creating a file that the registry already has open is refused. In multi-user mode the lookup
  // also uses SessionName.
  if (registry_.FindDiskDatabase(FileName, MultiUser() ? SessionName : std::string()) != nullptr) {
    throw EQELException(20092, "Cannot create database. Database is already open");
  }
  TQELDiskDatabaseOptions options;
  options.Password = Password;
  // A value of 0 or less keeps the default from TQELDiskDatabaseOptions.
  if (MaxConnections > 0) options.MaxConnections = MaxConnections;
  options.PageSize = PageSize;
  options.PagesPerExtent = PagesPerExtent;
  TQELDiskDatabaseData::CreateDatabase(FileName, options);
}

void TQELLocalSession::GetTableNames(std::vector<std::string>& names) {
  SetConnected(true);
  database_->GetTableNames(names);
}

bool TQELLocalSession::TableExists(const std::string& table_name) {
  SetConnected(true);
  return database_->TableExists(table_name);
}

// Only a flag is set; a second call while already in a transaction is not refused.
void TQELLocalSession::StartTransaction() { context_.SetInTransaction(true); }

void TQELLocalSession::Commit(bool flush) {
  // On a disconnected session, Commit only clears the flag. With flush set, the file buffers are
  // flushed after the commit.
  if (!context_.InTransaction()) NotWithinTransaction();
  if (database_ != nullptr) {
    database_->Commit(context_.SessionID());
    if (flush) database_->FlushFileBuffers();
  }
  context_.SetInTransaction(false);
}

void TQELLocalSession::Rollback() {
  if (!context_.InTransaction()) NotWithinTransaction();
  // The table datas reload what they cached as a session outside any
  // transaction sees it.
  context_.SetInTransaction(false);
  if (database_ != nullptr) database_->Rollback(&context_);
}

}  // namespace qel
