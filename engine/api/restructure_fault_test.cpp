// The statements that rebuild or change a filled table, run on a file whose
// writes start failing with "No space left on device" at the k-th write of
// the statement, for k spread over every write a whole run makes. Whichever
// write fails, the statement either fails with the engine's code and the
// system's cause, or finishes; and the file, reopened, lists the table once
// and nothing else, holding every row with either the old definitions or
// the new ones, and passes the integrity check of the shell's `check`.
#include <errno.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/api/qel_database.h"
#include "engine/api/query/qel_query.h"
#include "engine/codec/qel_exception.h"
#include "engine/core/sessions/database_registry.h"
#include "engine/core/sessions/local_cursor.h"
#include "engine/core/sessions/local_session.h"
#include "engine/core/tables/session_context.h"
#include "engine/core/values/record_request.h"
#include "engine/storage/tables/database_checker.h"
#include "engine/storage/tables/disk_database_data.h"
#include "testing/engine/keyed_table_file.h"
#include "testing/engine/storage_test_util.h"
#include "testing/engine/table_test_util.h"
#include "testing/platform/faulty_file_handle.h"
#include "testing/platform/scratch_directory.h"

namespace qel {
namespace {

namespace fs = std::filesystem;

constexpr const char* kTable = "Items";
constexpr int32_t kRows = 1500;
// Fault points per statement, spread evenly over its writes.
constexpr int64_t kFaultPoints = 24;

// Items(K, S) with rows (k, "item k"), a unique index on K.
void Fill(const std::string& path) {
  test::CreateKeyedTableFile(path, kTable, kRows,
                             [](int32_t k) { return "item " + std::to_string(k); });
}

// Everything a user can see of the file: the listed tables, and for each its
// fields, indexes and rows (sorted). Opened exclusively, as the first open
// after a crash is, which also drops what an unfinished statement left.
std::string Snapshot(const std::string& path) {
  TQELDatabaseRegistry registry;
  TQELLocalSession s(registry);
  s.FileName = path;
  s.Exclusive = true;
  s.SetConnected(true);
  std::vector<std::string> names;
  s.GetTableNames(names);
  std::string text;
  for (const std::string& name : names) {
    text += "table " + name + "\n";
    TQELLocalCursor c(s);
    c.TableName = name;
    c.Open();
    const TQELFieldDefs& fields = c.FieldDefs();
    for (int32_t f = 0; f < fields.Count(); ++f) {
      text += " field " + fields.Field(f).Name() + " " +
              std::to_string(static_cast<int>(fields.Field(f).AdvancedType())) + " " +
              std::to_string(fields.Field(f).Size()) + "\n";
    }
    const TQELIndexDefs& indexes = c.GetIndexDefs();
    for (int32_t i = 0; i < indexes.Count(); ++i) {
      text += " index " + indexes.GetIndexDef(i).Name() + "\n";
    }
    std::vector<std::string> rows;
    c.First();
    TQELVariant value;
    while (c.GetRecord(gdNext) == grFound) {
      std::string row;
      for (int32_t f = 0; f < fields.Count(); ++f) {
        c.GetFieldValue(f, value);
        row += (value.IsNull() ? std::string("NULL") : value.AsString()) + "|";
        value.Clear();
      }
      rows.push_back(row);
    }
    std::sort(rows.begin(), rows.end());
    text += " rows " + std::to_string(rows.size()) + "\n";
    for (const std::string& row : rows) text += "  " + row + "\n";
  }
  return text;
}

// The problems `qelsql check` would print, on the file opened read-only as
// the shell opens it; with the tables `qelsql tables` lists and every
// catalogue entry.
std::string CheckFile(const std::string& path, std::vector<std::string>* shown = nullptr,
                      std::vector<std::string>* catalogue = nullptr) {
  TQELDiskDatabaseData data(path);
  data.SetReadOnly(true);
  TQELSessionContext session(1);
  session.SetMultiUser(true);
  data.AddSession(&session);
  std::string problems;
  try {
    for (const std::string& line : TQELDatabaseChecker(data, session).Check()) {
      problems += line + "\n";
    }
    if (shown != nullptr) data.GetTableNames(*shown);
    if (catalogue != nullptr) {
      for (const TQELTableListEntry& entry : data.CatalogueEntries()) {
        catalogue->push_back(entry.Name);
      }
    }
  } catch (const std::exception& e) {
    problems += std::string("check failed: ") + e.what();
  }
  data.RemoveSession(&session);
  return problems;
}

struct Outcome {
  bool failed = false;
  int32_t code = 0;
  std::string message;
  int64_t writes = 0;  // of the database file, while the statement ran
};

// Runs `statement` on the file; with `fail_from` > 0 its writes of the
// database file fail with ENOSPC from that one on (a disk that filled up).
Outcome RunStatement(const std::string& path, const std::string& statement, int64_t fail_from) {
  Outcome outcome;
  testing_util::FaultyOpener opener(path);
  TQELDatabase db;
  db.SetDatabaseName("Faulty");
  db.SetDatabaseFileName(path);
  db.SilentMode = true;
  db.Open();
  platform::FaultyFileHandle* file = opener.Last();
  EXPECT_NE(file, nullptr);
  if (file == nullptr) return outcome;
  const int64_t before = file->Calls(platform::FileOperation::Write);
  if (fail_from > 0) {
    file->FailCallsFrom(platform::FileOperation::Write, before + fail_from, ENOSPC);
  }
  try {
    TQELQuery query;
    query.SetDatabaseName("Faulty");
    query.SetSQLText(statement);
    query.ExecSQL();
  } catch (const EQELException& e) {
    outcome.failed = true;
    outcome.code = e.NativeError();
    outcome.message = e.what();
  }
  outcome.writes = file->Calls(platform::FileOperation::Write) - before;
  try {
    db.Close();
  } catch (const std::exception&) {
    // A file that cannot be written cannot be closed cleanly either; the
    // next open rolls back what the failed commit left.
  }
  return outcome;
}

struct Case {
  const char* name;
  const char* statement;
  int32_t failure_code;  // of the statement when a write fails; 0: the write's own
  bool rebuilds;         // copies the rows (else one commit changes the table)
};

class RestructureFaultTest : public ::testing::TestWithParam<Case> {};

TEST_P(RestructureFaultTest, AFullDiskLeavesTheOldTableOrTheNewOneWhole) {
  const Case& c = GetParam();
  platform::ScratchDirectory dir;
  const std::string pristine = dir.File("pristine.QEL");
  Fill(pristine);
  const std::string path = dir.File("items.QEL");
  fs::copy_file(pristine, path, fs::copy_options::overwrite_existing);
  const std::string old_shape = Snapshot(path);
  ASSERT_NE(old_shape.find(" rows " + std::to_string(kRows) + "\n"), std::string::npos)
      << old_shape;

  // A whole run: what the table looks like after it, and how many writes it
  // makes to spread the faults over.
  const Outcome whole = RunStatement(path, c.statement, 0);
  ASSERT_FALSE(whole.failed) << whole.message;
  const std::string new_shape = Snapshot(path);
  ASSERT_NE(new_shape, old_shape);
  ASSERT_GT(whole.writes, 0);

  const int64_t step = std::max<int64_t>(1, whole.writes / kFaultPoints);
  int32_t ended_old = 0, ended_new = 0;
  for (int64_t k = 1; k <= whole.writes; k += step) {
    const std::string when = std::string(c.name) + ", writes failing from the " +
                             std::to_string(k) + "th of " + std::to_string(whole.writes);
    fs::copy_file(pristine, path, fs::copy_options::overwrite_existing);
    const Outcome outcome = RunStatement(path, c.statement, k);
    if (outcome.failed) {
      if (c.failure_code != 0) {
        EXPECT_EQ(outcome.code, c.failure_code) << when << ": " << outcome.message;
      } else {
        EXPECT_NE(outcome.message.find("Cannot Write to file"), std::string::npos)
            << when << ": " << outcome.message;
      }
      EXPECT_NE(outcome.message.find("No space left on device"), std::string::npos)
          << when << ": " << outcome.message;
    }
    // Reopened for writing (which rolls back a commit the failure cut
    // short), the table is as it was or as changed.
    const std::string shape = Snapshot(path);
    ASSERT_TRUE(shape == old_shape || shape == new_shape) << when << ":\n" << shape;
    (shape == old_shape ? ended_old : ended_new) += 1;
    // A statement that reports success has made its change.
    if (!outcome.failed) {
      EXPECT_EQ(shape, new_shape) << when;
    }
    // The shell lists the table alone, the catalogue holds nothing else and
    // the file passes the check.
    std::vector<std::string> shown, catalogue;
    EXPECT_EQ(CheckFile(path, &shown, &catalogue), "") << when;
    EXPECT_EQ(shown, std::vector<std::string>{kTable}) << when;
    EXPECT_EQ(catalogue, std::vector<std::string>{kTable}) << when;
  }
  // Faults fell before the change was made; for a rebuild, whose copy
  // commits in steps before the table changes in one, some fell after.
  EXPECT_GT(ended_old, 0) << c.name;
  if (c.rebuilds) {
    EXPECT_GT(ended_new, 0) << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Statements, RestructureFaultTest,
    ::testing::Values(Case{"add", "ALTER TABLE Items ADD (X INTEGER)", 30347, true},
                      Case{"modify", "ALTER TABLE Items MODIFY (S VARCHAR(40))", 30347, true},
                      Case{"drop_column", "ALTER TABLE Items DROP COLUMN S", 30347, true},
                      Case{"rename_column", "ALTER TABLE Items RENAME S TO T", 30265, false},
                      // The storage's own write error, as the statement raises it.
                      Case{"create_index", "CREATE INDEX BYS ON Items (S)", 0, false}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qel
