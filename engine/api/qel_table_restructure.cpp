// TQELTable's rebuilds with new definitions: ImportTable replaces a table's
// definitions by those of another dataset and copies its rows in, and
// RestructureTable rebuilds a table with its edited definitions.
#include "engine/api/qel_table.h"

#include "engine/api/qel_prompts.h"
#include "engine/api/qel_table_internal.h"
#include "engine/core/sessions/local_cursor.h"
#include "engine/core/tables/database_data.h"
#include "engine/core/values/field_types.h"
#include "platform/data/field_defs.h"

namespace qel {

using table_internal::AdvIndexFrom;
using table_internal::Trimmed;

bool TQELTable::ImportTable(platform::TDataSet& source, std::string& log,
                            const platform::TIndexDefs* index_defs) {
  if (Filtered()) SetFiltered(false);
  CheckInactive();
  CheckTableName();
  const size_t logged = log.size();
  const bool source_was_open = source.Active();
  if (!source_was_open) source.Open();
  adv_field_defs_.clear();
  adv_index_defs_.clear();
  auto* engine_source = dynamic_cast<TQELTable*>(&source);
  if (engine_source != nullptr && engine_source->Cursor() != nullptr) {
    ReadAdvDefs(*engine_source->Cursor(), adv_field_defs_,
                index_defs == nullptr ? &adv_index_defs_ : nullptr);
  } else {
    for (int i = 0; i < source.FieldDefs().Count(); ++i) {
      const platform::TFieldDef& def = source.FieldDefs()[i];
      auto adv = std::make_unique<TQELAdvFieldDef>();
      adv->name = def.Name();
      adv->field_no = i;
      adv->data_type = FieldTypeToAdvancedType(def.DataType());
      adv->required = def.Required();
      adv->size = def.Size();
      adv_field_defs_.push_back(std::move(adv));
    }
  }
  if (index_defs != nullptr) {
    bool named_primary = false;
    for (int i = 0; i < index_defs->Count(); ++i) {
      const platform::TIndexDef& def = (*index_defs)[i];
      if (Trimmed(def.Fields()).empty()) {
        log += "Cannot import index '" + def.Name() +
               "'. Index type is not supported, index skipped" + kLogLineBreak;
        continue;
      }
      TQELAdvIndexDef adv = AdvIndexFrom(def.Name(), def.Fields(), def.DescFields(),
                                         def.CaseInsFields(), def.Options());
      if (Trimmed(adv.name).empty() && !named_primary) {
        adv.name = "idxPrimaryKey";
        named_primary = true;
      }
      adv_index_defs_.push_back(std::move(adv));
    }
  }
  try {
    CreateTable();
  } catch (const std::exception& e) {
    log += std::string("Error importing table. Cannot create table due to error: ") + e.what() +
           kLogLineBreak;
    if (!source_was_open) source.Close();
    return false;
  }
  Open();
  const bool waited = BeginWait(BeforeImport, "Import Table...");
  bool go_on = true;
  auto progress = [&](int32_t percent, bool& proceed) {
    if (OnImportProgress) {
      OnImportProgress(*this, percent, proceed);
    } else if (waited) {
      proceed = InstalledPrompts()->Progress(percent);
    }
  };
  try {
    CopyRecords(source, *this, 0, 100, progress, false, false, go_on, log);
  } catch (const std::exception& e) {
    log += std::string("Error importing table. Cannot copy data due to error: ") + e.what() +
           kLogLineBreak;
  }
  EndWait(AfterImport, waited);
  Close();
  if (!source_was_open) source.Close();
  return log.size() == logged;
}

// The rebuilt table is filled under a work name while the table itself is
// left untouched; once every row is in, one commit gives the copy the
// table's name and the old table a work name, and the old table is dropped
// afterwards. A crash or a failure at any instant thus leaves the table
// under its name whole, old or rebuilt; the work tables it may leave are
// listed nowhere and go at the next open that has the file to itself.
bool TQELTable::RestructureTable(std::string& log) {
  CheckInactive();
  CheckTableName();
  DatabaseHold use(*this);
  CheckNotInTransaction("RestructureTable", 20180);
  const std::string name = Trimmed(table_name_);
  const std::string copy_name = NewWorkTableName();
  // Nobody changes the rows while they are copied.
  TQELTable source;
  source.SetSessionName(SessionName());
  source.SetDatabaseName(DatabaseName());
  source.SetTableName(name);
  source.SetExclusive(true);
  source.Open();
  // The copy is created and opened under its work name; this component
  // shows the table's own name again while the rows go across.
  table_name_ = copy_name;
  try {
    CreateTable();
  } catch (const std::exception& e) {
    table_name_ = name;
    source.Close();
    log += std::string("Error restructuring table. Cannot create table due to error: ") + e.what() +
           kLogLineBreak;
    return false;
  }
  auto drop_copy = [&] {
    try {
      TQELLocalCursor cursor(*Session());
      cursor.TableName = copy_name;
      cursor.DeleteTable();
    } catch (const std::exception&) {
      // Left to the next open that has the file to itself; listed nowhere.
    }
  };
  bool go_on = true;
  try {
    try {
      Open();
    } catch (...) {
      table_name_ = name;
      throw;
    }
    table_name_ = name;
    const bool waited = BeginWait(BeforeRestructure, "Restructure Table...");
    const bool filtered = Filtered();
    if (filtered) SetFiltered(false);
    auto progress = [&](int32_t percent, bool& proceed) {
      if (OnRestructureProgress) {
        OnRestructureProgress(*this, percent, proceed);
      } else if (waited) {
        proceed = InstalledPrompts()->Progress(percent);
      }
    };
    try {
      CopyRecords(source, *this, 0, 99, progress, true, false, go_on, log);
    } catch (...) {
      if (waited) InstalledPrompts()->EndWait();
      throw;
    }
    if (filtered) SetFiltered(true);
    EndWait(AfterRestructure, waited);
    Close();
    source.Close();
  } catch (const std::exception& e) {
    log += std::string("Error restructuring table. Cannot copy data due to error: ") + e.what() +
           kLogLineBreak;
    go_on = false;
  }
  if (!go_on) {
    // The table was never touched: only the copy goes.
    if (Active()) Close();
    if (source.Active()) source.Close();
    drop_copy();
    return false;
  }
  const std::string retired_name = NewWorkTableName();
  try {
    TQELLocalCursor cursor(*Session());
    cursor.TableName = name;
    cursor.ReplaceTable(copy_name, retired_name);
  } catch (const std::exception& e) {
    log += std::string("Error restructuring table. Cannot rename table due to error: ") + e.what() +
           kLogLineBreak;
    drop_copy();
    return false;
  }
  bool result = true;
  try {
    TQELLocalCursor cursor(*Session());
    cursor.TableName = retired_name;
    cursor.DeleteTable();
  } catch (const std::exception& e) {
    log += std::string("Error restructuring table. Cannot delete table due to error: ") +
           e.what() + kLogLineBreak;
    result = false;
  }
  // The new table's field numbers are those a next restructure pairs by.
  InitFieldDefs();
  UpdateIndexDefs();
  return result;
}

}  // namespace qel
