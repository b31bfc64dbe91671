// ALTER TABLE ... ADD of a column to a full table, killed at random instants
// in a real second process: before, while and after the rows are copied.
// Whenever the kill falls, the table is listed once under its own name and
// nothing else is listed, it holds every row, whole, with either the old
// columns or the new ones, the reopened file keeps no work table of the
// rebuild, and it passes the integrity check of the shell's `check` command.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/sessions/database_registry.h"
#include "engine/core/sessions/local_cursor.h"
#include "engine/core/sessions/local_session.h"
#include "engine/core/tables/session_context.h"
#include "engine/core/values/record_request.h"
#include "engine/storage/tables/database_checker.h"
#include "engine/storage/tables/disk_database_data.h"
#include "testing/engine/child_process.h"
#include "testing/engine/keyed_table_file.h"
#include "testing/engine/table_test_util.h"
#include "testing/platform/scratch_directory.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QEL_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QEL_TEST_SANITIZED 1
#endif
#endif

namespace qel {
namespace {

namespace fs = std::filesystem;

#ifdef QEL_TEST_SANITIZED
constexpr int32_t kRows = 20000;  // the sanitized engine is several times slower
constexpr int32_t kRounds = 4;
#else
constexpr int32_t kRows = 100000;
constexpr int32_t kRounds = 6;
#endif
constexpr const char* kTable = "Measures";
constexpr int32_t kOldFields = 2;
constexpr int32_t kNewFields = 3;

std::string TextOf(int32_t k) { return "measure " + std::to_string(k); }

// Measures(K, S) with rows (k, "measure k") for k < kRows, indexed on K.
void Fill(const std::string& path) {
  test::CreateKeyedTableFile(path, kTable, kRows, TextOf);
}

// What one table of the reopened file holds.
struct TableFound {
  std::string name;
  int32_t fields = 0;
  int32_t rows = 0;
  bool whole = false;  // every row once, with its own values
};

// Reopens the file after the crash and reads every table. The open is
// exclusive, the recovery open after a crash: besides rolling back a commit
// cut short, it gives back the pages the dead process had allocated for
// changes it never committed, which the check would report as leaked.
std::vector<TableFound> Reopen(const std::string& path) {
  TQELDatabaseRegistry registry;
  TQELLocalSession s(registry);
  s.FileName = path;
  s.Exclusive = true;
  s.SetConnected(true);
  std::vector<std::string> names;
  s.GetTableNames(names);
  std::vector<TableFound> found;
  for (const std::string& name : names) {
    TableFound table;
    table.name = name;
    TQELLocalCursor c(s);
    c.TableName = name;
    c.Open();
    table.fields = c.FieldDefs().Count();
    std::vector<bool> seen(kRows, false);
    bool values_right = true;
    c.First();
    TQELVariant key, text;
    while (c.GetRecord(gdNext) == grFound) {
      ++table.rows;
      c.GetFieldValue(0, key);
      c.GetFieldValue(1, text);
      const int64_t k = key.IsNull() ? -1 : key.AsInteger();
      if (k < 0 || k >= kRows || seen[static_cast<size_t>(k)] ||
          text.AsString() != TextOf(static_cast<int32_t>(k))) {
        values_right = false;
      } else {
        seen[static_cast<size_t>(k)] = true;
      }
      key.Clear();
      text.Clear();
    }
    table.whole = values_right && table.rows == kRows;
    found.push_back(table);
  }
  return found;
}

// The problems `qelsql check` would print, on the file opened read-only as
// the shell opens it.
std::vector<std::string> CheckFile(const std::string& path) {
  TQELDiskDatabaseData data(path);
  data.SetReadOnly(true);
  TQELSessionContext session(1);
  session.SetMultiUser(true);
  data.AddSession(&session);
  std::vector<std::string> problems;
  try {
    problems = TQELDatabaseChecker(data, session).Check();
  } catch (const std::exception& e) {
    problems.push_back(std::string("check failed: ") + e.what());
  }
  data.RemoveSession(&session);
  return problems;
}

// The tables a user is shown, and every catalogue entry, on the file opened
// read-only as the shell's `tables` command opens it.
struct Listing {
  std::vector<std::string> shown;
  std::vector<std::string> catalogue;
};
Listing ListFile(const std::string& path) {
  TQELDiskDatabaseData data(path);
  data.SetReadOnly(true);
  TQELSessionContext session(1);
  session.SetMultiUser(true);
  data.AddSession(&session);
  Listing listing;
  data.GetTableNames(listing.shown);
  for (const TQELTableListEntry& entry : data.CatalogueEntries()) {
    listing.catalogue.push_back(entry.Name);
  }
  data.RemoveSession(&session);
  return listing;
}

std::string Describe(const std::vector<TableFound>& tables) {
  std::string text;
  for (const TableFound& t : tables) {
    text += "'" + t.name + "': " + std::to_string(t.rows) + " rows, " + std::to_string(t.fields) +
            " fields" + (t.whole ? ", whole" : "") + "; ";
  }
  return text;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// What is wrong with the file's tables after a kill; "" when the table is
// the only one, holds every row, and has the old columns or (always when
// the restructure finished) the new ones.
std::string WhatIsWrong(const std::vector<TableFound>& tables, bool finished) {
  if (tables.size() != 1 || tables[0].name != kTable) {
    return "not the table alone: " + Describe(tables);
  }
  const TableFound& t = tables[0];
  if (!t.whole) return "the table lost rows: " + Describe(tables);
  if (t.fields != kNewFields && (finished || t.fields != kOldFields)) {
    return "unexpected columns: " + Describe(tables);
  }
  return "";
}

TEST(RestructureProcessTest, AKilledRestructureLeavesEveryRowAndACleanFile) {
  platform::ScratchDirectory dir;
  const std::string pristine = dir.File("pristine.QEL");
  Fill(pristine);
  ASSERT_EQ(Joined(CheckFile(pristine)), "");

  // How long one whole restructure takes here, to spread the kills over it.
  const std::string path = dir.File("measures.QEL");
  fs::copy_file(pristine, path, fs::copy_options::overwrite_existing);
  const auto start = std::chrono::steady_clock::now();
  {
    testing_util::Child child(RESTRUCTURE_PROBE, {path, kTable, "Added"}, dir.File("full.log"));
    ASSERT_TRUE(child.Started());
    ASSERT_EQ(child.Wait(), 0) << child.Errors();
  }
  const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::steady_clock::now() - start)
                         .count();
  ASSERT_EQ(WhatIsWrong(Reopen(path), true), "");
  ASSERT_EQ(Joined(CheckFile(path)), "");

  // Each round starts from the table before the change; its kill falls in
  // its own slice of 0 to 1.2 times a whole run, so the early ones land
  // while the copy is created, the middle ones in the copy and the last
  // ones near or after its end.
  std::mt19937 random(20261213);
  std::uniform_real_distribution<double> within(0.0, 1.0);
  int32_t finished = 0, old_columns = 0, new_columns = 0, work_tables_left = 0, cut_commits = 0;
  for (int32_t round = 0; round < kRounds; ++round) {
    const std::string when = "round " + std::to_string(round);
    fs::copy_file(pristine, path, fs::copy_options::overwrite_existing);
    testing_util::Child child(RESTRUCTURE_PROBE, {path, kTable, "Added"}, dir.File("round.log"));
    ASSERT_TRUE(child.Started());
    const double slice = 1.2 * static_cast<double>(whole) / kRounds;
    std::this_thread::sleep_for(
        std::chrono::microseconds(static_cast<int64_t>(slice * (round + within(random)))));
    const bool done = !child.Kill();
    if (done) {
      ++finished;
      ASSERT_EQ(child.Wait(), 0) << when << ": " << child.Errors();
    }
    // As the shell lists it before anybody repairs anything: the table
    // alone. A kill inside a commit leaves it to be rolled back by the next
    // open for writing; until then a read-only open is refused.
    try {
      const Listing before = ListFile(path);
      ASSERT_EQ(before.shown, std::vector<std::string>{kTable}) << when;
      if (before.catalogue.size() > 1) ++work_tables_left;
    } catch (const EQELException& e) {
      ASSERT_EQ(e.NativeError(), 30378) << when << ": " << e.what();
      ++cut_commits;
    }
    const std::vector<TableFound> tables = Reopen(path);
    ASSERT_EQ(WhatIsWrong(tables, done), "") << when;
    (tables[0].fields == kNewFields ? new_columns : old_columns) += 1;
    // The exclusive open dropped whatever work table the kill left.
    ASSERT_EQ(ListFile(path).catalogue, std::vector<std::string>{kTable}) << when;
    ASSERT_EQ(Joined(CheckFile(path)), "") << when << ": " << Describe(tables);
  }
  std::cout << "[ restruct ] " << kRounds << " kills, " << finished
            << " restructures finished before their kill, " << old_columns
            << " left the old columns, " << new_columns << " the new ones, " << work_tables_left
            << " left a work table, " << cut_commits << " a commit to roll back\n";
  // The kills are what the test is about: some of them fell while the
  // rebuild was under way, leaving a work table (or a cut commit) for the
  // next open.
  EXPECT_GT(work_tables_left + cut_commits, 0);
}

}  // namespace
}  // namespace qel
