// multi_user_probe: a process sharing a database file with the multi-user
// tests. It reads one command per line on stdin and answers each with one
// line on stdout (a row insert answers a line per row), so that a test can
// bring several processes into exactly the state it wants and watch them.
//
//   multi_user_probe FILE
//
// Lock waits are scaled down to milliseconds at start, their attempt counts
// kept. Commands (the last connected session and its cursor are used):
//   connect multi|single       -> "slot S readonly R" or "error CODE"
//   open T [exclusive]         -> "opened" or "error CODE"
//   close                      -> "closed"
//   hold K / release K         -> the table lock K of the session:
//                                 "granted" / "refused" / "released"
//   holdrecord N               -> a record lock on record ID (N, 0) alone
//   releaserecord              -> "released" / "refused"
//   insert TAG COUNT           -> COUNT posts of rows (TAG * 1000000 + i, TAG):
//                                 "posted i" after each, then "done"; a
//                                 refused post answers "failed STATUS"
//   edit ID                    -> Edit of the row with that ID:
//                                 "status S attempts A" (A: record lock tries)
//   cancel                     -> "cancelled"
//   begin / commit / rollback  -> "ok" or "error CODE"
//   count                      -> "count N"
//   holdmutex / releasemutex   -> the sessions file's mutex, through a
//                                 handle of its own: "held" / "refused"
// Through the dataset components (a database component in multi-user mode
// and a table component on T, beside the cursor commands above):
//   tconnect                   -> "opened slot S"
//   tedit ID                   -> Edit of the row with that ID: "editing
//                                 attempts A", or "engineerror CODE attempts A
//                                 TEXT" for the EQELEngineError it raised
//   tcancel                    -> "cancelled"
//   taddindex NAME FIELD       -> AddIndex of the table component: "added
//                                 requests N" or "error CODE requests N" (N:
//                                 its requests of the exclusive table lock)
//   sql TEXT                   -> the rest of the line run by a query
//                                 component on that database: "ok ROWS
//                                 batches B granted G" or "error CODE batches
//                                 B granted G" (B: the times the statement
//                                 took its write locks, counted by its
//                                 requests of the modify lock; G: how many
//                                 of those were granted); a line "refused"
//                                 comes first when a record lock of the
//                                 statement is refused
//   wait NAME ATTEMPTS DELAY   -> sets one entry of the lock waits: "ok"
//   quit
//
// Exit status 0 after quit or end of input.
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/api/engine_error.h"
#include "engine/api/qel_database.h"
#include "engine/api/qel_table.h"
#include "engine/api/query/qel_query.h"
#include "engine/codec/qel_exception.h"
#include "engine/core/sessions/local_cursor.h"
#include "engine/core/sessions/local_session.h"
#include "engine/core/tables/table_data.h"
#include "engine/core/tables/table_locking.h"
#include "engine/core/values/cursor_lock_waits.h"
#include "engine/core/values/record_request.h"
#include "engine/storage/pages/direct_internal_file.h"
#include "engine/storage/pages/disk_page_manager.h"
#include "engine/storage/pages/page_header.h"
#include "engine/storage/pages/system_directory.h"
#include "engine/storage/tables/disk_database_data.h"

namespace {

using namespace qel;  // NOLINT: a small program

void Reply(const std::string& line) {
  std::cout << line << std::endl;  // flushed: the test waits for it
}

// Stands in front of the real locking of a table: counts the record lock
// attempts and the modify lock requests, and tells the test about the first
// refused record lock when asked to.
class WatchingLocking : public TQELTableLocking {
 public:
  WatchingLocking(TQELTableLocking& inner, bool report_refusal)
      : inner_(inner), report_refusal_(report_refusal) {}
  bool LockTable(const std::string& t, int32_t s, uint8_t k) override {
    if (k == tlkEditInTransaction) ++modify_requests;
    if (k == tlkExclusive) ++exclusive_requests;
    const bool granted = inner_.LockTable(t, s, k);
    if (granted && k == tlkEditInTransaction) ++modify_granted;
    return granted;
  }
  bool LockTableAgainstEditors(const std::string& t, int32_t s, uint8_t k) override {
    if (k == tlkEditInTransaction) ++modify_requests;
    const bool granted = inner_.LockTableAgainstEditors(t, s, k);
    if (granted && k == tlkEditInTransaction) ++modify_granted;
    return granted;
  }
  bool UnlockTable(const std::string& t, int32_t s, uint8_t k, bool m) override {
    return inner_.UnlockTable(t, s, k, m);
  }
  bool LockRecord(const std::string& t, int32_t s, const TQELRecordID& id) override {
    ++record_attempts;
    return Noted(inner_.LockRecord(t, s, id));
  }
  bool UnlockRecord(const std::string& t, int32_t s, const TQELRecordID& id) override {
    return inner_.UnlockRecord(t, s, id);
  }
  bool LockCatalogue(int32_t s) override { return inner_.LockCatalogue(s); }
  bool UnlockCatalogue(int32_t s) override { return inner_.UnlockCatalogue(s); }

  int32_t record_attempts = 0;
  int32_t modify_requests = 0;
  int32_t modify_granted = 0;
  int32_t exclusive_requests = 0;

 private:
  bool Noted(bool granted) {
    if (!granted && report_refusal_) {
      report_refusal_ = false;
      Reply("refused");
    }
    return granted;
  }

  TQELTableLocking& inner_;
  bool report_refusal_;
};

// Puts a watching locking in front of a table's own for one operation.
class ScopedWatch {
 public:
  ScopedWatch(TQELTableData& table, bool report_refusal)
      : table_(table), real_(table.Locking()), watch_(real_, report_refusal) {
    table_.SetLocking(&watch_);
  }
  ~ScopedWatch() { table_.SetLocking(&real_); }
  ScopedWatch(const ScopedWatch&) = delete;
  ScopedWatch& operator=(const ScopedWatch&) = delete;

  WatchingLocking& Watch() { return watch_; }

 private:
  TQELTableData& table_;
  TQELTableLocking& real_;
  WatchingLocking watch_;
};

// The entries of the lock waits a test may set by name.
TQELLockWait* WaitNamed(TQELCursorLockWaits& waits, const std::string& name) {
  const std::map<std::string, TQELLockWait TQELCursorLockWaits::*> entries = {
      {"edit_table", &TQELCursorLockWaits::edit_table},
      {"record", &TQELCursorLockWaits::record},
      {"post_table", &TQELCursorLockWaits::post_table},
      {"read_table", &TQELCursorLockWaits::read_table},
      {"commit_upgrade", &TQELCursorLockWaits::commit_upgrade},
      {"sql_read_rounds", &TQELCursorLockWaits::sql_read_rounds},
      {"sql_write_table", &TQELCursorLockWaits::sql_write_table},
      {"sql_update_retry", &TQELCursorLockWaits::sql_update_retry},
      {"table_range", &TQELCursorLockWaits::table_range},
      {"table_exclusive", &TQELCursorLockWaits::table_exclusive},
  };
  auto it = entries.find(name);
  return it == entries.end() ? nullptr : &(waits.*(it->second));
}

class Probe {
 public:
  explicit Probe(std::string file) : file_(std::move(file)) {}
  ~Probe() {
    table_.reset();
    database_.reset();
    cursor_.reset();
    sessions_.clear();
  }

  // One command; false to stop.
  bool Run(const std::string& line) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    try {
      return Dispatch(command, in);
    } catch (const EQELException& e) {
      Reply("error " + std::to_string(e.NativeError()));
    } catch (const EQELEngineError& e) {
      Reply("engineerror " + std::to_string(e.ErrorCode()));
    } catch (const std::exception& e) {
      Reply(std::string("error 0 ") + e.what());
    }
    return true;
  }

 private:
  TQELLocalSession& Session() { return *sessions_.back(); }
  TQELLocalCursor& Cursor() {
    if (!cursor_) throw std::runtime_error("no cursor");
    return *cursor_;
  }
  TQELTableLocking& Locking() { return Cursor().TableData()->Locking(); }
  int32_t SessionID() { return Session().SessionID(); }

  bool Dispatch(const std::string& command, std::istringstream& in) {
    if (command == "quit") return false;
    if (command == "connect") {
      std::string mode;
      in >> mode;
      auto session = std::make_unique<TQELLocalSession>();
      session->FileName = file_;
      session->SetMultiUser(mode == "multi");
      session->SetConnected(true);
      auto* disk = dynamic_cast<TQELDiskDatabaseData*>(session->DatabaseData());
      const int32_t slot = disk ? disk->SlotOf(session->SessionID()) : -1;
      const bool read_only = disk && disk->ReadOnly();
      sessions_.push_back(std::move(session));
      Reply("slot " + std::to_string(slot) + " readonly " + std::to_string(read_only ? 1 : 0));
    } else if (command == "open") {
      std::string table, exclusive;
      in >> table >> exclusive;
      cursor_.reset();
      auto cursor = std::make_unique<TQELLocalCursor>(Session());
      cursor->TableName = table;
      cursor->SetExclusive(exclusive == "exclusive");
      cursor->Open();
      cursor_ = std::move(cursor);
      Reply("opened");
    } else if (command == "close") {
      cursor_.reset();
      Reply("closed");
    } else if (command == "hold" || command == "release") {
      int kind = 0;
      in >> kind;
      const std::string name = Cursor().TableName;
      if (command == "hold") {
        Reply(Locking().LockTable(name, SessionID(), static_cast<uint8_t>(kind)) ? "granted"
                                                                                 : "refused");
      } else {
        Locking().UnlockTable(name, SessionID(), static_cast<uint8_t>(kind), false);
        Reply("released");
      }
    } else if (command == "holdrecord") {
      int32_t number = 0;
      in >> number;
      Reply(Locking().LockRecord(Cursor().TableName, SessionID(), TQELRecordID{number, 0})
                ? "granted"
                : "refused");
    } else if (command == "releaserecord") {
      Reply(Locking().UnlockRecord(Cursor().TableName, SessionID(), TQELRecordID{})
                ? "released"
                : "refused");
    } else if (command == "insert") {
      int32_t tag = 0, count = 0;
      in >> tag >> count;
      TQELLocalCursor& c = Cursor();
      for (int32_t i = 0; i < count; ++i) {
        c.InitRecord(c.RecordBuffer(), true);
        TQELVariant id, owner;
        id.SetInteger(tag * 1000000 + i);
        owner.SetInteger(tag);
        c.SetFieldValue(0, id);
        c.SetFieldValue(1, owner);
        const int32_t status = c.Post(true);
        if (status != kCursorOk) {
          Reply("failed " + std::to_string(status));
          return true;
        }
        Reply("posted " + std::to_string(i));
      }
      Reply("done");
    } else if (command == "edit") {
      int32_t id = 0;
      in >> id;
      TQELLocalCursor& c = Cursor();
      if (!Seek(c, id)) {
        Reply("missing");
        return true;
      }
      ScopedWatch watch(*c.TableData(), false);
      const int32_t status = c.Edit();
      Reply("status " + std::to_string(status) + " attempts " +
            std::to_string(watch.Watch().record_attempts));
    } else if (command == "cancel") {
      Cursor().Cancel(false);
      Reply("cancelled");
    } else if (command == "begin") {
      Session().StartTransaction();
      Reply("ok");
    } else if (command == "commit") {
      Session().Commit(false);
      Reply("ok");
    } else if (command == "rollback") {
      Session().Rollback();
      Reply("ok");
    } else if (command == "count") {
      TQELLocalCursor& c = Cursor();
      int64_t n = 0;
      c.First();
      while (c.GetRecord(gdNext) == grFound) ++n;
      Reply("count " + std::to_string(n));
    } else if (command == "holdmutex") {
      mutex_pages_ = std::make_unique<TQELDiskPageManager>();
      TQELPassword password;
      bool multi_user = true, read_only = false, needs_repair = false;
      mutex_pages_->OpenDatabaseFile(file_, password, multi_user, false, needs_repair, read_only);
      TQELSystemDirectory directory(*mutex_pages_);
      directory.Load();
      mutex_file_ =
          std::make_unique<TQELInternalDBDirectAccessFile>(*mutex_pages_, kActiveSessionListPage);
      mutex_file_->Open(directory.Find(kSessionsFile));
      Reply(mutex_file_->LockFile() ? "held" : "refused");
    } else if (command == "releasemutex") {
      mutex_file_->UnlockFile();
      mutex_file_.reset();
      mutex_pages_->CloseDatabaseFile();
      mutex_pages_.reset();
      Reply("released");
    } else if (command == "tconnect") {
      table_.reset();
      database_ = std::make_unique<TQELDatabase>();
      database_->SetDatabaseName(kDatabaseName);
      database_->SetDatabaseFileName(file_);
      database_->MultiUser = true;
      database_->Open();
      table_ = std::make_unique<TQELTable>();
      table_->SetDatabaseName(kDatabaseName);
      table_->SetTableName("T");
      table_->Open();
      auto* disk = dynamic_cast<TQELDiskDatabaseData*>(database_->CoreSession()->DatabaseData());
      Reply("opened slot " +
            std::to_string(disk ? disk->SlotOf(database_->CoreSession()->SessionID()) : -1));
    } else if (command == "tedit") {
      int32_t id = 0;
      in >> id;
      TQELTable& table = Table();
      if (!table.Locate("ID", platform::Variant(id), 0)) {
        Reply("missing");
        return true;
      }
      ScopedWatch watch(*table.Cursor()->TableData(), false);
      try {
        table.Edit();
      } catch (const EQELEngineError& e) {
        Reply("engineerror " + std::to_string(e.ErrorCode()) + " attempts " +
              std::to_string(watch.Watch().record_attempts) + " " + e.ErrorText());
        return true;
      }
      Reply("editing attempts " + std::to_string(watch.Watch().record_attempts));
    } else if (command == "taddindex") {
      std::string name, field;
      in >> name >> field;
      ScopedWatch watch(*Table().Cursor()->TableData(), false);
      std::string outcome = "added";
      try {
        Table().AddIndex(name, field, "", "", {});
      } catch (const EQELException& e) {
        outcome = "error " + std::to_string(e.NativeError());
      }
      Reply(outcome + " requests " + std::to_string(watch.Watch().exclusive_requests));
    } else if (command == "tcancel") {
      Table().Cancel();
      Reply("cancelled");
    } else if (command == "sql") {
      std::string text;
      std::getline(in, text);
      ScopedWatch watch(*Table().Cursor()->TableData(), true);
      std::string outcome;
      try {
        TQELQuery query;
        query.SetDatabaseName(kDatabaseName);
        query.SetSQLText(text);
        query.ExecSQL();
        outcome = "ok " + std::to_string(query.RowsAffected());
      } catch (const EQELException& e) {
        outcome = "error " + std::to_string(e.NativeError());
      } catch (const EQELEngineError& e) {
        outcome = "engineerror " + std::to_string(e.ErrorCode());
      }
      Reply(outcome + " batches " + std::to_string(watch.Watch().modify_requests) + " granted " +
            std::to_string(watch.Watch().modify_granted));
    } else if (command == "wait") {
      std::string name;
      TQELLockWait wait;
      in >> name >> wait.attempts >> wait.delay_ms;
      TQELCursorLockWaits waits = CursorLockWaits();
      TQELLockWait* entry = WaitNamed(waits, name);
      if (entry == nullptr) {
        Reply("unknown " + name);
        return true;
      }
      entry->attempts = wait.attempts;
      entry->delay_ms = wait.delay_ms;
      SetCursorLockWaits(waits);
      Reply("ok");
    } else {
      Reply("unknown " + command);
    }
    return true;
  }

  TQELTable& Table() {
    if (!table_) throw std::runtime_error("no table component");
    return *table_;
  }

  // Positions on the row with the ID, walking the table.
  static bool Seek(TQELLocalCursor& c, int32_t id) {
    c.First();
    while (c.GetRecord(gdNext) == grFound) {
      TQELVariant v;
      c.GetFieldValue(0, v);
      if (!v.IsNull() && v.AsInteger() == id) return true;
    }
    return false;
  }

  std::string file_;
  std::vector<std::unique_ptr<TQELLocalSession>> sessions_;
  std::unique_ptr<TQELLocalCursor> cursor_;
  // The component side: a database component and a table component on T.
  static constexpr const char* kDatabaseName = "ProbeDatabase";
  std::unique_ptr<TQELDatabase> database_;
  std::unique_ptr<TQELTable> table_;
  std::unique_ptr<TQELDiskPageManager> mutex_pages_;
  std::unique_ptr<TQELInternalDBDirectAccessFile> mutex_file_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: multi_user_probe FILE\n");
    return 2;
  }
  TQELCursorLockWaits waits;
  waits.edit_table = {900, 2, true};
  waits.record = {15, 2, false};
  waits.post_table = {100000, 1, false};
  waits.delete_table = {900, 2, false};
  waits.blob_table = {2250, 1, false};
  waits.open_table = {50, 2, true};
  waits.read_table = {100000, 1, false};
  waits.commit_upgrade = {900, 2, true};
  waits.file_retry = {1000, 1, false};
  waits.sql_read_table = {2, 1, false};
  waits.sql_read_rounds = {900, 1, false};
  waits.sql_write_table = {1125, 2, true};
  waits.sql_update_retry = {15, 2, false};
  waits.table_range = {900, 2, false};
  waits.table_exclusive = {50, 2, false};
  SetCursorLockWaits(waits);
  Probe probe(argv[1]);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!probe.Run(line)) break;
  }
  return 0;
}
