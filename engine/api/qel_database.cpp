/*
 * Implements the database component: it binds a database name and file to a session and owns, or
 * borrows, a local core session that does the actual file work. Connect resolves the session, lets
 * a shared handle reuse the core of a connected twin, checks that the file exists, and opens the
 * core. On open it retries after a wrong password, and repairs a file left open or of an old
 * format by copying every table into a ".tmp" file that is then renamed over the original.
 * Disconnect closes attached datasets, queries first, before releasing the core. Transactions and
 * table lists go straight to the core. The table copier used by repair is process-wide and guarded
 * by a mutex.
 */
#include "engine/api/qel_database.h"

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "engine/api/qel_prompts.h"
#include "engine/api/qel_session.h"
#include "engine/api/qel_table.h"
#include "engine/api/version.h"
#include "engine/codec/qel_exception.h"
#include "engine/core/sessions/database_registry.h"
#include "engine/core/sessions/local_cursor.h"
#include "engine/core/sessions/local_session.h"
#include "engine/core/values/meta_object_def.h"
#include "engine/core/values/record_request.h"
#include "engine/storage/pages/database_header.h"
#include "engine/storage/tables/disk_database_data.h"
#include "platform/data/database_error.h"
#include "platform/os/file_system.h"
#include "platform/os/guid.h"
#include "platform/text/identifier.h"

namespace qel {

namespace {

namespace fs = std::filesystem;
using EngineGuard = platform::ScopedLock<platform::RecursiveMutex>;

// The one engine error Connect treats as a wrong password, and so the only failure it may retry.
constexpr int32_t kWrongPasswordCode = 30445;
constexpr char kNotClosedQuestion[] =
    "Database file was not correctly closed last time. Do you want to repair it?";
constexpr char kOldFormatNotice[] =
    "Database file you are opening is of old format. It will be converted to the current "
    "Qelvorne Database format now. It is recommended to make a backup of the database before "
    "continuing.";
constexpr int32_t kRowsPerBatch = 1000;

// The memory and temporary stores have no file, so Connect skips the file-existence check for
// them.
bool IsStoreName(const std::string& name) {
  return name == TQELDatabaseRegistry::kMemoryDatabaseName ||
         name == TQELDatabaseRegistry::kTemporaryDatabaseName;
}

// A record-by-record copy through two cursors: the definitions first, then
// every row in batches. A row the target refuses is noted and skipped.
// Runs one step on the new file; its failure stops the repair.
template <typename Step>
auto OnTarget(Step&& step) -> decltype(step()) {
  try {
    return step();
  } catch (const std::exception& e) {
    // Rewrapping lets the repair loop tell a failure on the new file, which stops the repair, from
    // a failure reading the old one, which only skips a table.
    throw TQELRepairTargetError(e.what());
  }
}

[[maybe_unused]] bool CursorCopyTable(TQELLocalSession& source, TQELLocalSession& target,
                                      const std::string& table,
                                      const std::function<bool(int32_t)>& progress, std::string& problems) {
  TQELLocalCursor from(source);
  from.TableName = table;
  from.SetInternal(true);
  from.Open();
  TQELIndexDefs indexes;
  const TQELIndexDefs& all = from.GetIndexDefs();
  for (int32_t i = 0; i < all.Count(); ++i) {
    if (!all.GetIndexDef(i).Temporary()) {
      TQELIndexDef& copy = indexes.CreateAndAdd();
      copy.Assign(all.GetIndexDef(i));
    }
  }
  TQELLocalCursor to(target);
  to.TableName = table;
  to.SetInternal(true);
  OnTarget([&] {
    to.CreateTable(from.FieldDefs(), indexes, from.ConstraintDefs());
    to.Open();
  });
  const int64_t total = std::max<int64_t>(from.GetRecordCount(), 1);
  int64_t done = 0;
  int32_t reported = -1;
  to.BeginBatch();
  from.First();
  while (from.GetRecord(gdNext) == grFound) {
    to.InitRecord(to.RecordBuffer(), false);
    for (int32_t f = 0; f < from.FieldDefs().Count(); ++f) from.CopyFieldValue(f, false, to, f);
    const int32_t status = OnTarget([&] { return to.Post(true); });
    if (status != kCursorOk) {
      problems += "Problem occured while copying a record of table '" + table +
                  "': " + (to.StatusMessage().empty() ? std::to_string(status)
                                                      : to.StatusMessage()) + "\r\n";
    }
    if (++done % kRowsPerBatch == 0) {
      OnTarget([&] {
        to.EndBatch();
        to.BeginBatch();
      });
    }
    const int32_t percent = static_cast<int32_t>(done * 100 / total);
    if (percent != reported) {
      reported = percent;
      if (!progress(std::min(percent, 100))) {
        to.CancelBatch();
        return false;
      }
    }
  }
  OnTarget([&] { to.EndBatch(); });
  return true;
}

// g_copier is read and replaced only while this lock is held.
std::mutex g_copier_lock;
TQELTableCopier g_copier;

TQELTableCopier TableCopier() {
  std::lock_guard<std::mutex> guard(g_copier_lock);
  // A copy is returned, so a SetTableCopier call during a repair does not change the copier
  // already in use. An empty copier falls back to TableComponentCopier.
  return g_copier ? g_copier : TableComponentCopier();
}

}  // namespace

TQELDatabase::TQELDatabase(platform::TComponent* owner) : platform::TComponent(owner) {}

TQELDatabase::~TQELDatabase() {
  // The component is marked as going away before the datasets are closed, and any disconnect
  // failure is dropped.
  SetDestroying();
  try {
    Disconnect();
  } catch (...) {
    // A destructor reports nothing; the connection is gone all the same.
  }
  datasets_.clear();
  // The session is left last, after the datasets are gone, so the session no longer lists a
  // half-destroyed database.
  if (session_ != nullptr) session_->Unregister(this);
}

std::string TQELDatabase::CurrentVersion() { return std::string(kEngineVersion) + " "; }

TQELSession& TQELDatabase::Session() {
  // The session is looked up by name on first use and registered once; later calls reuse the
  // pointer.
  if (session_ == nullptr) {
    session_ = &TQELSessionList::Instance().FindSession(session_name_);
    session_->Register(this);
  }
  return *session_;
}

void TQELDatabase::SetDatabaseFileName(const std::string& name) {
  if (name == database_file_name_) return;
  // A new file name closes an open connection first, so the core never runs on a file the
  // component no longer names.
  if (Connected()) Close();
  database_file_name_ = name;
}

void TQELDatabase::SetDatabaseName(const std::string& name) {
  // While the component is being read in, the name is stored unchecked; the session checks run
  // only for later changes.
  if (IsReading()) {
    database_name_ = name;
    return;
  }
  if (name == database_name_) return;
  if (Connected()) {
    platform::DatabaseError("Cannot perform this operation on an open database", Name());
  }
  if (!name.empty()) {
    TQELSession& session = Session();
    TQELDatabase* other = session.FindDatabase(name);
    // A clash is allowed only when both databases share a handle. A temporary database with no
    // open datasets is deleted and gives up its name; any other clash raises "Duplicate database
    // name".
    if (other != nullptr && other != this && !(other->HandleShared && HandleShared)) {
      if (other->Temporary() && other->OpenCount() == 0) {
        delete other;
      } else {
        platform::DatabaseError("Duplicate database name '" + name + "'", Name());
      }
    }
  }
  database_name_ = name;
}

void TQELDatabase::SetSessionName(const std::string& name) {
  if (Connected()) {
    platform::DatabaseError("Cannot perform this operation on an open database", Name());
  }
  if (name == session_name_ && session_ != nullptr) return;
  // The old session is left only when it differs from the new one. Registering again with the same
  // session is left to Register.
  TQELSession& next = TQELSessionList::Instance().FindSession(name);
  if (session_ != nullptr && session_ != &next) session_->Unregister(this);
  session_name_ = name;
  session_ = &next;
  next.Register(this);
}

void TQELDatabase::SetKeepConnection(bool on) {
  keep_connection_ = on;
  // Turning the option off closes the connection at once when no dataset keeps it open.
  if (!on && Connected() && open_count_ == 0) Close();
}

void TQELDatabase::SetConnected(bool connected) {
  if (IsReading()) {
    // During loading the value is only kept; Loaded acts on it once all properties are read.
    stored_connected_ = connected;
    return;
  }
  if (connected) {
    Connect();
  } else {
    Disconnect();
  }
}

void TQELDatabase::Loaded() {
  platform::TComponent::Loaded();
  if (stored_connected_) {
    Connect();
  } else {
    // An unconnected database still resolves its session here, so it is registered under its name.
    Session();
  }
}

void TQELDatabase::AttachDataset(TQELDatabaseClient* dataset) {
  // A dataset is listed once however often it attaches. Disconnect relies on the list order and
  // closes from the end.
  if (std::find(datasets_.begin(), datasets_.end(), dataset) == datasets_.end()) {
    datasets_.push_back(dataset);
  }
}

void TQELDatabase::DetachDataset(TQELDatabaseClient* dataset) {
  datasets_.erase(std::remove(datasets_.begin(), datasets_.end(), dataset), datasets_.end());
}

// ---------------------------------------------------------------- connect

void TQELDatabase::OpenCore() {
  // The core gets every connection property; the session name is passed only in multi-user mode.
  // The core is taken into own_core_ only after SetConnected succeeds, so a failed open is freed
  // by the unique_ptr and leaves core_ unchanged.
  auto core = std::make_unique<TQELLocalSession>();
  core->DatabaseName = database_name_;
  core->FileName = database_file_name_;
  core->Password = TQELPassword(Password, EncryptionAlgorithm);
  core->PageSize = PageSize;
  core->PagesPerExtent = PagesPerExtent;
  core->MaxConnections = MaxConnections;
  core->ReadOnly = ReadOnly;
  core->Exclusive = Exclusive;
  core->SetMultiUser(MultiUser);
  if (MultiUser) core->SessionName = session_name_;
  core->SetConnected(true);
  own_core_ = std::move(core);
  core_ = own_core_.get();
  borrowed_ = false;
}

void TQELDatabase::FreeCore() {
  // The core is moved out and core_ cleared before disconnecting, so even if SetConnected(false)
  // raises, the component counts as disconnected and the core is destroyed.
  std::unique_ptr<TQELLocalSession> core = std::move(own_core_);
  core_ = nullptr;
  borrowed_ = false;
  if (core) core->SetConnected(false);
}

bool TQELDatabase::AskForPassword() {
  // An OnPassword handler decides alone whether to retry and is expected to set Password itself.
  if (OnPassword) {
    bool retry = false;
    OnPassword(*this, retry);
    return retry;
  }
  TQELPrompts* prompts = InstalledPrompts();
  if (SilentMode || prompts == nullptr) return false;
  std::string typed;
  if (!prompts->AskPassword(typed)) return false;
  // The typed password replaces Password, so the next OpenCore in Connect's loop uses it.
  Password = typed;
  return true;
}

void TQELDatabase::Connect() {
  if (Connected()) return;
  // Only a temporary database may connect without a name.
  if (database_name_.empty() && !temporary_) platform::DatabaseError("Database name missing", Name());
  TQELSession& session = Session();
  // A shared handle borrows the core of a connected twin of the session.
  if (HandleShared) {
    // The first connected twin with the same name, compared by SameIdentifier, that also shares
    // its handle lends its core. borrowed_ keeps Disconnect from freeing it.
    for (int32_t i = 0; i < session.DatabaseCount(); ++i) {
      TQELDatabase& other = session.Database(i);
      if (&other != this && other.Connected() && other.HandleShared &&
          platform::SameIdentifier(other.DatabaseName(), database_name_)) {
        core_ = other.core_;
        borrowed_ = true;
        session.Notify(*this, dnConnected);
        return;
      }
    }
  }
  // The engine lock is held across opening and any repair, so two components cannot open or
  // convert files at the same time.
  EngineGuard guard(TQELSessionList::Instance().EngineLock());
  session.EnsureActive();
  const bool store = IsStoreName(database_name_);
  if (!temporary_ && !store && !platform::FileExists(database_file_name_)) {
    std::string full = database_file_name_;
    std::error_code ignored;
    const fs::path absolute = fs::absolute(database_file_name_, ignored);
    // If the absolute path cannot be worked out, the message names the file as given.
    if (!absolute.empty()) full = absolute.string();
    platform::DatabaseError("Database file '" + full + "' does not exist", Name());
  }
  // The loop repeats only after a wrong password for which a new one was supplied; every other way
  // out either breaks or raises.
  while (true) {
    try {
      OpenCore();
      // A file left open by a crash, or of an old format, is repaired by a
      // copy when the user agrees (or always for an old format).
      auto* disk = dynamic_cast<TQELDiskDatabaseData*>(core_->DatabaseData());
      // in_repair_ is set while CopyIntoNewFile reconnects to the old file, so that connection
      // does not start a second repair. Silent mode never repairs.
      if (disk != nullptr && disk->NeedsRepair() && !SilentMode && !in_repair_) {
        const double version = disk->Pages().SignatureHeader().Version;
        bool repair = false;
        TQELPrompts* prompts = InstalledPrompts();
        // A file of at least kOldestSoundVersion is repaired only if the handler or the user
        // agrees. An older file is converted after a notice, without asking.
        if (version >= kOldestSoundVersion) {
          if (OnNeedRepair) {
            OnNeedRepair(*this, repair);
          } else if (prompts != nullptr) {
            repair = prompts->AskYesNo(kNotClosedQuestion);
          }
        } else {
          if (prompts != nullptr) prompts->ShowMessage(kOldFormatNotice, false);
          repair = true;
        }
        if (repair) {
          // RepairByCopy refuses an open database and replaces the file, so the core is released
          // first and reopened on the new file afterwards.
          FreeCore();
          in_repair_ = true;
          std::string message;
          try {
            message = RepairByCopy();
          } catch (...) {
            in_repair_ = false;
            // Any failure of the repair becomes error 20238. in_repair_ is reset before raising,
            // and the catch below then frees the core and passes the error on.
            throw EQELException(20238,
                                std::string("Cannot convert database to the new format. Please "
                                            "contact ") +
                                    kSupportContact + " with this issue");
          }
          in_repair_ = false;
          // A non-empty message lists the records or tables that could not be copied, or why the
          // copy failed.
          if (!message.empty() && prompts != nullptr) prompts->ShowMessage(message, true);
          OpenCore();
        }
      }
      break;
    } catch (const EQELException& e) {
      // The core is freed before any retry or rethrow, so a failed attempt leaves nothing open.
      FreeCore();
      // A wrong password may be typed again.
      if (e.NativeError() == kWrongPasswordCode && AskForPassword()) continue;
      throw;
    } catch (...) {
      FreeCore();
      throw;
    }
  }
  // The core's own values are copied back, since opening may have settled them differently from
  // what was asked.
  ReadOnly = core_->ReadOnly;
  MaxConnections = core_->MaxConnections;
  session.Notify(*this, dnConnected);
}

void TQELDatabase::Disconnect() {
  // disconnecting_ stops a dataset that calls back into Disconnect while it closes. The Done guard
  // clears it even if a close raises.
  if (!Connected() || disconnecting_) return;
  disconnecting_ = true;
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{disconnecting_};
  if (session_ != nullptr) session_->Notify(*this, dnDisconnecting);
  // Queries first, then the other datasets from the last to the first.
  while (true) {
    // Queries are searched for anew after each close, since closing and detaching change the list.
    auto query = std::find_if(datasets_.begin(), datasets_.end(),
                              [](TQELDatabaseClient* d) { return d->IsQueryClient(); });
    if (query == datasets_.end()) break;
    TQELDatabaseClient* closing = *query;
    closing->CloseForDatabase();
    DetachDataset(closing);
  }
  // The remaining datasets close from the last attached to the first.
  while (!datasets_.empty()) {
    TQELDatabaseClient* closing = datasets_.back();
    closing->CloseForDatabase();
    DetachDataset(closing);
  }
  if (borrowed_) {
    // A borrowed core belongs to its twin, so it is only dropped here, never disconnected.
    core_ = nullptr;
    borrowed_ = false;
  } else {
    FreeCore();
  }
  // No dataset holds the connection any longer.
  open_count_ = 0;
}

// ---------------------------------------------------------------- transactions

void TQELDatabase::StartTransaction() {
  if (!Connected()) {
    platform::DatabaseError("Cannot perform this operation on a closed database", Name());
  }
  // Transactions do not nest: a second StartTransaction raises instead of reaching the core.
  if (core_->InTransaction()) {
    platform::DatabaseError("Database is already within a transaction", Name());
  }
  core_->StartTransaction();
}

// A closed database reports no transaction without touching the null core.
bool TQELDatabase::InTransaction() const { return Connected() && core_->InTransaction(); }

void TQELDatabase::Commit(bool flush) {
  if (!Connected()) {
    platform::DatabaseError("Cannot perform this operation on a closed database", Name());
  }
  core_->Commit(flush);
}

void TQELDatabase::Rollback() {
  if (!Connected()) {
    platform::DatabaseError("Cannot perform this operation on a closed database", Name());
  }
  core_->Rollback();
}

void TQELDatabase::GetTableNames(std::vector<std::string>& names) {
  const bool was_connected = Connected();
  // The database is opened only for the lookup. On any failure, names keeps its old contents.
  try {
    if (!was_connected) Open();
    std::vector<std::string> found;
    core_->GetTableNames(found);
    names = std::move(found);
  } catch (...) {
    // The list stays as it was.
  }
  // Only a connection opened here is closed again, and a failing close is ignored.
  if (!was_connected) {
    try {
      Close();
    } catch (...) {
    }
  }
}

bool TQELDatabase::TableExists(const std::string& name) {
  if (!Connected()) Open();
  std::vector<std::string> names;
  core_->GetTableNames(names);
  // Names are compared with SameIdentifier, so the match follows that function's rules rather than
  // exact byte equality.
  return std::any_of(names.begin(), names.end(),
                     [&](const std::string& n) { return platform::SameIdentifier(n, name); });
}

void TQELDatabase::CreateDatabase() {
  if (database_name_.empty()) platform::DatabaseError("Database name missing", Name());
  if (Connected()) {
    platform::DatabaseError("Cannot perform this operation on an open database", Name());
  }
  // The file is created through a separate, local core that is discarded at the end, so the
  // component itself stays disconnected.
  TQELLocalSession core;
  core.DatabaseName = database_name_;
  core.FileName = database_file_name_;
  core.Password = TQELPassword(Password, EncryptionAlgorithm);
  core.MaxConnections = MaxConnections;
  core.PageSize = PageSize;
  core.PagesPerExtent = PagesPerExtent;
  core.CreateDatabase();
}

void TQELDatabase::DeleteDatabase() {
  if (Connected()) {
    platform::DatabaseError("Cannot perform this operation on an open database", Name());
  }
  // Refused while connected, since the open core would still be using the file.
  platform::RemoveFile(database_file_name_);
}

// ---------------------------------------------------------------- repair

void TQELDatabase::SetTableCopier(TQELTableCopier copier) {
  // The copier is process-wide, and every later repair uses it.
  std::lock_guard<std::mutex> guard(g_copier_lock);
  g_copier = std::move(copier);
}

std::string TQELDatabase::KeptOriginalName(const std::string& file_name) {
  // For "a.QEL" the kept copy is "a.QEL.before-repair".
  return file_name + ".before-repair";
}

bool TQELDatabase::ReportProgress(int32_t percent) {
  // A handler sets go_on to false to stop the repair. Without one, a silent database or one
  // without prompts always goes on.
  if (OnRepairProgress) {
    bool go_on = true;
    OnRepairProgress(*this, percent, go_on);
    return go_on;
  }
  TQELPrompts* prompts = InstalledPrompts();
  if (prompts == nullptr || SilentMode) return true;
  return prompts->Progress(percent);
}

std::string TQELDatabase::RepairByCopy() {
  if (Connected()) {
    platform::DatabaseError("Cannot perform this operation on an open database", Name());
  }
  // The copy goes to a side file, and the original keeps its name until the copy is complete.
  const std::string target = database_file_name_ + ".tmp";
  // What a repair that died left behind is not a database anyone uses.
  platform::RemoveFile(target);
  std::string message;
  bool copied = false;
  try {
    copied = CopyIntoNewFile(target, message);
  } catch (...) {
    platform::RemoveFile(target);
    throw;
  }
  // A copy that was cancelled or could not start leaves the original untouched. "Unknown error"
  // stands in for an empty reason.
  if (!copied) {
    platform::RemoveFile(target);
    return message.empty() ? std::string("Unknown error") : message;
  }
  if (!message.empty()) {
    // Something could not be copied: the original stays beside the repaired
    // file, since it holds the only copy of what was not read.
    const std::string kept = KeptOriginalName(database_file_name_);
    // The copy is made before the rename, because the rename replaces the original under its name.
    fs::copy_file(database_file_name_, kept, fs::copy_options::overwrite_existing);
    message += "The original database file is kept as '" + kept + "'.";
  }
  // One atomic step: the name always holds a whole database.
  fs::rename(target, database_file_name_);
  // Syncing the directory makes the rename itself last.
  platform::SyncDirectoryOf(database_file_name_);
  return message;
}

bool TQELDatabase::CopyIntoNewFile(const std::string& target_file, std::string& message) {
  // Exclusive, SilentMode and ReadOnly are changed for the duration of the copy; finish puts them
  // back on every way out, including exceptions.
  const bool exclusive = Exclusive;
  const bool silent = SilentMode;
  const bool read_only = ReadOnly;
  message.clear();
  TQELPrompts* prompts = InstalledPrompts();
  // The built-in wait dialog is shown only when no BeforeRepair handler runs and prompts may be
  // shown; finish closes it on the same condition.
  const bool wait_dialog = !BeforeRepair && !SilentMode && prompts != nullptr;
  if (BeforeRepair) {
    BeforeRepair(*this);
  } else if (wait_dialog) {
    prompts->BeginWait("Repairing Database...");
    prompts->Progress(0);
  }
  bool result = false;
  std::unique_ptr<TQELDatabase> target;
  auto finish = [&] {
    target.reset();
    Exclusive = exclusive;
    SilentMode = silent;
    ReadOnly = read_only;
    if (AfterRepair) {
      AfterRepair(*this);
    } else if (wait_dialog) {
      prompts->EndWait();
    }
  };
  try {
    target = std::make_unique<TQELDatabase>();
    target->SetDatabaseFileName(target_file);
    target->SetSessionName(session_name_);
    // A GUID in the name keeps SetDatabaseName from finding a clash in the shared session.
    target->SetDatabaseName("TempDatabase" + platform::NewGuid().ToString());
    target->Password = Password;
    target->EncryptionAlgorithm = EncryptionAlgorithm;
    target->PageSize = PageSize;
    target->PagesPerExtent = PagesPerExtent;
    target->MaxConnections = MaxConnections;
    // The target must never prompt, since it is an internal file.
    target->SilentMode = true;
    try {
      target->CreateDatabase();
      target->Open();
    } catch (const std::exception& e) {
      // A target that cannot be created or opened ends the repair before the old file is touched;
      // RepairByCopy then deletes the side file.
      message += std::string("Create database error: '") + e.what() + "'";
      finish();
      return false;
    }
    // The old file is only read: whatever happens to the copy, it stays as
    // it was.
    Exclusive = true;
    SilentMode = true;
    ReadOnly = true;
    const bool was_in_repair = in_repair_;
    in_repair_ = true;
    Connect();
    in_repair_ = was_in_repair;
    // Silence is lifted right after connecting, because ReportProgress stays quiet while
    // SilentMode is set.
    SilentMode = silent;
    if (auto* disk = dynamic_cast<TQELDiskDatabaseData*>(core_->DatabaseData())) {
      // Repair mode is on only while the tables are read and is turned off before disconnecting.
      disk->SetRepairMode(true);
    }
    std::vector<std::string> tables;
    core_->GetTableNames(tables);
    const int32_t n = static_cast<int32_t>(tables.size());
    const TQELTableCopier copy = TableCopier();
    bool aborted = false;
    for (int32_t i = 0; i < n && !aborted; ++i) {
      // Each table gets its own slice of the whole. With n = 3, table 1 covers 33 to 66, and a
      // report of 50 inside it becomes 33 + 33 * 50 / 100 = 49. With no tables the loop does not
      // run and nothing is divided.
      const int32_t from = i * 100 / n;
      const int32_t to = (i + 1) * 100 / n;
      auto progress = [&](int32_t percent) {
        return ReportProgress(from + (to - from) * percent / 100);
      };
      try {
        // A false result means progress was refused, which stops the repair.
        if (!copy(*core_, *target->CoreSession(), tables[i], progress, message)) aborted = true;
      } catch (const TQELRepairTargetError& e) {
        // The new file cannot be trusted: the repair stops, the old file stays.
        message += "Problem occured while copying table '" + tables[i] + "': '" + e.what() +
                   "'\r\n";
        aborted = true;
      } catch (const std::exception& e) {
        // A failure on the old file costs only this table; it is noted and the next table is
        // copied.
        message += "Problem occured while copying table '" + tables[i] + "': '" + e.what() +
                   "'\r\n";
      }
    }
    // Repair mode is turned off and the old file is released before the target is closed. 100 is
    // reported only for a complete copy.
    if (auto* disk = dynamic_cast<TQELDiskDatabaseData*>(core_->DatabaseData())) {
      disk->SetRepairMode(false);
    }
    Disconnect();
    if (!aborted) ReportProgress(100);
    target->Close();
    result = !aborted;
  } catch (...) {
    // On an unexpected failure the old file is released if open, the properties are restored, and
    // the error is passed on.
    if (Connected()) Disconnect();
    finish();
    throw;
  }
  finish();
  return result;
}

}  // namespace qel
