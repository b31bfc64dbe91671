// TQELTable's copies: the record copy in commit batches, CopyTable into
// the table's own or another database file, installing a filled work table
// under the table's name, and the copier a database repair uses.
#include "engine/api/qel_table.h"

#include <algorithm>
#include <cmath>

#include "engine/api/database_access.h"
#include "engine/api/qel_prompts.h"
#include "engine/api/qel_table_internal.h"
#include "engine/codec/qel_exception.h"
#include "engine/core/sessions/base_session.h"
#include "engine/core/sessions/local_cursor.h"
#include "engine/core/sessions/local_session.h"
#include "engine/core/tables/database_data.h"
#include "engine/core/values/cursor_lock_waits.h"
#include "platform/data/blob_fields.h"
#include "platform/data/field.h"
#include "platform/data/field_defs.h"
#include "platform/os/guid.h"
#include "platform/text/identifier.h"

namespace qel {

using platform::TField;
using table_internal::Trimmed;

namespace {

// The table write lock a batch holds, waited for as a statement waits.
constexpr uint8_t kCopyWriteLockKind = 4;

// The batches of a record copy into a table outside a transaction, of
// TQELTable::kCopyBatchRows rows each. A commit writes the changed pages and
// the header, which cost far more than a row, and the index pages that rows
// in random key order change are written once per batch instead of once per
// row; a batch keeps its changed pages in memory until it commits, at most a
// few tens of megabytes. The table write lock is held while the batches
// run; each commits when it is full and the last when the copy ends. A copy
// that fails gives back the rows of its unfinished batch (the batches before
// stay, as the rows of a copy committed row by row did). Without the lock,
// or inside a transaction, every row is committed by its own post.
class CopyBatches {
 public:
  explicit CopyBatches(TQELCursor* cursor) {
    if (cursor == nullptr || cursor->Session().InTransaction()) return;
    const TQELLockWait& wait = CursorLockWaits().sql_write_table;
    if (!cursor->LockTable(kCopyWriteLockKind, wait.attempts, wait.delay_ms)) {
      return;
    }
    cursor_ = cursor;
    cursor_->BeginBatch();
    in_batch_ = true;
  }
  ~CopyBatches() {
    if (cursor_ == nullptr) return;
    // Giving back must not mask the copy's own failure.
    try {
      if (in_batch_) cursor_->CancelBatch();
    } catch (...) {
    }
    try {
      cursor_->UnlockTable(kCopyWriteLockKind);
    } catch (...) {
    }
  }
  CopyBatches(const CopyBatches&) = delete;
  CopyBatches& operator=(const CopyBatches&) = delete;

  // After each row posted (or refused): commits a full batch.
  void RowDone() {
    if (cursor_ == nullptr || ++rows_ < TQELTable::kCopyBatchRows) return;
    rows_ = 0;
    in_batch_ = false;
    cursor_->EndBatch();
    cursor_->BeginBatch();
    in_batch_ = true;
  }
  void Finish() {
    if (cursor_ == nullptr) return;
    in_batch_ = false;
    cursor_->EndBatch();
  }

 private:
  TQELCursor* cursor_ = nullptr;
  bool in_batch_ = false;
  int32_t rows_ = 0;
};

// A database access that hands out one session: the repair's old and new
// files are connected already.
class FixedSessionAccess : public TQELDatabaseAccess {
 public:
  explicit FixedSessionAccess(TQELBaseSession& session) : session_(session) {}
  TQELBaseSession& OpenDatabase(const std::string&, const std::string&, TQELDataSet&) override {
    return session_;
  }
  void CloseDatabase(const std::string&, const std::string&, TQELDataSet&) noexcept override {}

 private:
  TQELBaseSession& session_;
};

bool CopyForRepair(TQELLocalSession& source, TQELLocalSession& target, const std::string& name,
                   const std::function<bool(int32_t)>& progress, std::string& problems) {
  FixedSessionAccess from_access(source);
  FixedSessionAccess to_access(target);
  TQELTable from;
  from.SetDatabaseAccess(&from_access);
  from.SetDatabaseName("RepairSource");
  from.SetTableName(name);
  from.Open();
  TQELTable to;
  to.SetDatabaseAccess(&to_access);
  to.SetDatabaseName("RepairTarget");
  to.SetTableName(name);
  bool go_on = true;
  std::string log;
  try {
    from.CopyInto(
        to, log, 0, 100, true, true, true,
        [&](int32_t percent, bool& proceed) { proceed = progress(percent); }, go_on);
  } catch (const std::exception& e) {
    // Records the new file refuses are logged; anything else means the new
    // file cannot be written.
    throw TQELRepairTargetError(e.what());
  }
  problems += log;
  return go_on;
}

}  // namespace

bool TQELTable::BeginWait(const TableEvent& hook, const char* message) {
  if (hook) {
    hook(*this);
    return false;
  }
  TQELPrompts* prompts = InstalledPrompts();
  if (prompts == nullptr || temporary_table_) return false;
  const TQELDatabase* database = DatabaseComponent();
  if (database != nullptr && database->SilentMode) return false;
  prompts->BeginWait(message);
  return true;
}

void TQELTable::EndWait(const TableEvent& hook, bool waited) {
  if (waited) {
    if (TQELPrompts* prompts = InstalledPrompts()) prompts->EndWait();
  }
  if (hook) hook(*this);
}

void TQELTable::CopyRecords(platform::TDataSet& source, TQELTable& target, int32_t lower,
                            int32_t upper, const std::function<void(int32_t, bool&)>& progress,
                            bool map_by_field_no, bool collect_errors, bool& go_on,
                            std::string& log) {
  auto* source_table = dynamic_cast<TQELTable*>(&source);
  const std::string table_name = source_table != nullptr ? source_table->TableName() : "unknown";
  // The field pairs: source field, target field, and whether the value goes
  // across as text (a BLOB on either side), decided once for every row.
  struct FieldPair {
    FieldPair(TField* source_field, TField* target_field)
        : from(source_field),
          to(target_field),
          as_text(dynamic_cast<platform::TBlobField*>(source_field) != nullptr ||
                  dynamic_cast<platform::TBlobField*>(target_field) != nullptr) {}
    TField* from;
    TField* to;
    bool as_text;
  };
  std::vector<FieldPair> pairs;
  if (map_by_field_no) {
    for (size_t j = 0; j < target.adv_field_defs_.size(); ++j) {
      const int32_t from = target.adv_field_defs_[j]->field_no;
      if (from < 0 || from >= source.FieldCount()) continue;  // a new field stays empty
      TField* to = target.FindField(target.adv_field_defs_[j]->name);
      if (to != nullptr) pairs.emplace_back(source.Fields()[from], to);
    }
  } else {
    const platform::TFieldDefs& defs = source.FieldDefs();
    const bool by_name = source.FieldCount() != defs.Count();
    for (int i = 0; i < defs.Count(); ++i) {
      TField* from = by_name ? source.FindField(defs[i].Name())
                             : (i < source.FieldCount() ? source.Fields()[i] : nullptr);
      if (from == nullptr) {
        const std::string message = "Error copying table \"" + table_name + "\". Field '" +
                                    defs[i].Name() + "' was not copied: its type is not supported";
        if (!collect_errors) throw EQELException(10499, message);
        log += message + kLogLineBreak;
        continue;
      }
      if (i < target.FieldCount()) pairs.emplace_back(from, target.Fields()[i]);
    }
  }
  const int32_t count = std::max(source.RecordCount(), 0);
  const int32_t k = lower == upper ? 1 : count / (upper - lower) + 1;
  const int32_t step = std::min(30, k);
  source.Refresh();
  const platform::TBookmark position = source.GetBookmark();
  source.DisableControls();
  try {
    CopyBatches batches(target.Cursor());
    source.First();
    int32_t done = 0;
    while (!source.Eof()) {
      const int32_t record_no = done + 1;
      target.Append();
      for (const auto& [from, to, as_text] : pairs) {
        try {
          if (from->IsNull()) {
            to->Clear();
          } else if (as_text) {
            to->SetAsString(from->AsString());
          } else {
            to->SetAsVariant(from->AsVariant());
          }
        } catch (const std::exception& e) {
          if (!collect_errors) {
            target.Cancel();
            throw;
          }
          to->Clear();
          log += "Error copying table \"" + table_name + "\". Record #" +
                 std::to_string(record_no) + ", field '" + to->FieldName() +
                 "' was copied with Null value due to error: " + e.what() + kLogLineBreak;
        }
      }
      try {
        target.Post();
      } catch (const std::exception& e) {
        target.Cancel();
        if (!collect_errors) throw;
        log += "Error copying table \"" + table_name + "\". Record #" +
               std::to_string(record_no) + " was not imported due to error: " + e.what() +
               kLogLineBreak;
      }
      ++done;
      batches.RowDone();
      if (progress && count > 0 && done % step == 0) {
        const auto percent = static_cast<int32_t>(
            lower + std::lround(static_cast<double>(done) * (upper - lower) / count));
        progress(percent, go_on);
        if (!go_on) {
          log += std::string("Terminated by User.") + kLogLineBreak;
          break;
        }
      }
      source.Next();
    }
    batches.Finish();
  } catch (...) {
    source.EnableControls();
    throw;
  }
  if (!position.empty() && source.BookmarkValid(position)) source.GotoBookmark(position);
  source.EnableControls();
}

void TQELTable::CopyTable(const std::string& new_name, std::string& log, int32_t progress_lower,
                          int32_t progress_upper, bool copy_indexes, bool overwrite,
                          bool collect_errors, const std::string& password,
                          const std::string& target_file, bool& go_on) {
  const bool to_file = !target_file.empty() && !platform::SameIdentifier(target_file, "MEMORY");
  const std::string target_identity = target_file.empty() ? DatabaseName() : target_file;
  if (platform::SameIdentifier(target_identity, DatabaseName()) &&
      platform::SameIdentifier(Trimmed(new_name), Trimmed(table_name_))) {
    EQELException error(30447, "Cannot copy table '%s.%s' into it self",
                        {DatabaseName(), Trimmed(table_name_)});
    if (!collect_errors) throw error;
    log += error.Text() + kLogLineBreak;
    return;
  }
  const bool was_open = Active();
  platform::TBookmark bookmark;
  if (was_open) {
    CheckBrowseMode();
    bookmark = GetBookmark();
  } else {
    Open();
  }
  auto restore = [&] {
    if (!was_open) {
      Close();
    } else if (!bookmark.empty() && BookmarkValid(bookmark)) {
      GotoBookmark(bookmark);
    }
  };
  try {
    for (int i = 0; i < FieldDefs().Count(); ++i) {
      if (FindField(FieldDefs()[i].Name()) == nullptr) {
        throw EQELException(20297,
                            "Cannot copy table \"%s\". Field object for field \"%s\" is not "
                            "created.",
                            {Trimmed(table_name_), FieldDefs()[i].Name()});
      }
    }
    // The target database: a component of its own for another file.
    std::unique_ptr<TQELDatabase> database;
    std::string target_database = target_file.empty() ? DatabaseName() : target_file;
    if (to_file) {
      database = std::make_unique<TQELDatabase>();
      target_database = "TempDb" + platform::NewGuid().ToString();
      database->SetSessionName(SessionName());
      database->SetDatabaseName(target_database);
      database->SetDatabaseFileName(target_file);
      database->Password = password;
      try {
        database->Open();
      } catch (const std::exception& e) {
        if (!collect_errors) throw;
        log += std::string("Connect database '") + target_file + "' error: '" + e.what() + "'" +
               kLogLineBreak;
        database.reset();
        restore();
        return;
      }
    }
    const bool waited = BeginWait(BeforeCopy, "Copy Table...");
    {
      TQELTable target;
      target.SetSessionName(SessionName());
      target.SetDatabaseName(target_database);
      target.SetTableName(new_name);
      auto progress = [&](int32_t percent, bool& proceed) {
        if (OnCopyProgress) {
          OnCopyProgress(*this, percent, proceed);
        } else if (waited) {
          proceed = InstalledPrompts()->Progress(percent);
        }
      };
      // A new or overwritten table is filled under a work name and takes
      // its name only with every row in it (or every row up to a stop the
      // user asked for): a crash or a failure leaves the name as it was.
      // Rows added to a kept table go in place.
      const bool staged = overwrite || !target.Exists();
      const std::string work_name = staged ? NewWorkTableName() : std::string();
      if (staged) target.SetTableName(work_name);
      try {
        CopyInto(target, log, progress_lower, progress_upper, copy_indexes, !staged && overwrite,
                 collect_errors, progress, go_on);
      } catch (...) {
        if (staged) target.DropWorkTable();
        throw;
      }
      if (staged && target.Exists()) {
        TQELTable final_table;
        final_table.SetSessionName(SessionName());
        final_table.SetDatabaseName(target_database);
        final_table.SetTableName(new_name);
        try {
          final_table.InstallCopy(work_name);
        } catch (...) {
          target.DropWorkTable();
          throw;
        }
      }
    }
    database.reset();
    restore();
    EndWait(AfterCopy, waited);
  } catch (...) {
    try {
      restore();
    } catch (...) {
      // The copy's own failure is the one to report.
    }
    throw;
  }
}

void TQELTable::DropWorkTable() noexcept {
  try {
    if (Active()) Close();
    DatabaseHold use(*this);
    TQELLocalCursor cursor(*Session());
    cursor.TableName = Trimmed(table_name_);
    cursor.DeleteTable();
  } catch (const std::exception&) {
    // Listed nowhere; the next open that has the file to itself drops it.
  }
}

void TQELTable::InstallCopy(const std::string& copy_name) {
  DatabaseHold use(*this);
  const std::string name = Trimmed(table_name_);
  TQELLocalCursor cursor(*Session());
  if (!Session()->TableExists(name)) {
    cursor.TableName = copy_name;
    cursor.RenameTable(name);
    return;
  }
  const std::string retired_name = NewWorkTableName();
  cursor.TableName = name;
  cursor.ReplaceTable(copy_name, retired_name);
  cursor.TableName = retired_name;
  try {
    cursor.DeleteTable();
  } catch (const std::exception&) {
    // The copy is in place; the replaced table is listed nowhere and the
    // next open that has the file to itself drops it.
  }
}

void TQELTable::CopyInto(TQELTable& target, std::string& log, int32_t progress_lower,
                         int32_t progress_upper, bool copy_indexes, bool overwrite,
                         bool collect_errors, const std::function<void(int32_t, bool&)>& progress,
                         bool& go_on) {
  TQELCursor* cursor = Cursor();
  if (cursor == nullptr) throw EQELException(10041, "Nil pointer occured");
  ReadAdvDefs(*cursor, target.adv_field_defs_, copy_indexes ? &target.adv_index_defs_ : nullptr);
  bool create = true;
  if (target.Exists()) {
    if (overwrite) {
      target.DeleteTable();
    } else {
      create = false;
    }
  }
  if (create) {
    try {
      target.CreateTable();
    } catch (const std::exception& e) {
      EQELException error(30450, "Create table '%s.%s' error: '%s'",
                          {target.DatabaseName(), target.TableName(), std::string(e.what())});
      if (!collect_errors) throw error;
      log += error.Text() + kLogLineBreak;
      return;
    }
  }
  target.Open();
  CopyRecords(*this, target, progress_lower, progress_upper, progress, false, collect_errors,
              go_on, log);
  target.Close();
}

TQELTableCopier TableComponentCopier() { return CopyForRepair; }

}  // namespace qel
