// Repair by copying, killed at random instants in a real second process:
// whenever the kill falls, the database's name opens and holds every row.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/codec/byte_io.h"
#include "engine/core/sessions/database_registry.h"
#include "engine/core/sessions/local_cursor.h"
#include "engine/core/sessions/local_session.h"
#include "engine/core/values/record_request.h"
#include "engine/storage/tables/disk_database_data.h"
#include "testing/engine/child_process.h"
#include "testing/engine/storage_test_util.h"
#include "testing/engine/table_test_util.h"
#include "testing/platform/scratch_directory.h"

namespace qel {
namespace {

namespace fs = std::filesystem;

constexpr int32_t kTables = 3;
constexpr int32_t kRows = 1500;
constexpr int32_t kRounds = 100;

// Table i holds rows (k, "t<i> row <k>") for k < kRows, indexed on the key.
void Fill(const std::string& path) {
  TQELDatabaseRegistry registry;
  TQELLocalSession s(registry);
  s.FileName = path;
  s.SetConnected(true);
  for (int32_t t = 0; t < kTables; ++t) {
    TQELLocalCursor c(s);
    c.TableName = "T" + std::to_string(t);
    TQELFieldDefs fields;
    test::AddFields(fields, {{"K", aftInteger}, {"S", aftString, 30}});
    TQELIndexDefs indexes;
    test::AddIndex(indexes, "BYK", {{"K"}}, true);
    c.CreateTable(fields, indexes, TQELConstraintDefs());
    c.Open();
    s.StartTransaction();
    for (int32_t k = 0; k < kRows; ++k) {
      c.InitRecord(c.RecordBuffer(), true);
      TQELVariant key, text;
      key.SetInteger(k);
      text.SetString("t" + std::to_string(t) + " row " + std::to_string(k));
      c.SetFieldValue(0, key);
      c.SetFieldValue(1, text);
      ASSERT_EQ(c.Post(true), kCursorOk);
    }
    s.Commit(false);
  }
}

// Every table complete, in key order, with the values it was given.
std::string Verify(const std::string& path) {
  TQELDatabaseRegistry registry;
  TQELLocalSession s(registry);
  s.FileName = path;
  s.SetConnected(true);
  for (int32_t t = 0; t < kTables; ++t) {
    TQELLocalCursor c(s);
    c.TableName = "T" + std::to_string(t);
    c.Open();
    c.SetActiveIndex("BYK");
    int32_t k = 0;
    while (c.GetRecord(gdNext) == grFound) {
      TQELVariant key, text;
      c.GetFieldValue(0, key);
      c.GetFieldValue(1, text);
      const std::string expected = "t" + std::to_string(t) + " row " + std::to_string(k);
      if (key.AsInteger() != k || text.AsString() != expected) {
        return "table " + std::to_string(t) + " row " + std::to_string(k) + " differs";
      }
      ++k;
    }
    if (k != kRows) return "table " + std::to_string(t) + " has " + std::to_string(k) + " rows";
  }
  return "";
}

TEST(RepairProcessTest, AKilledRepairAlwaysLeavesAWholeDatabaseUnderItsName) {
  platform::ScratchDirectory dir;
  const std::string pristine = dir.File("pristine.QEL");
  TQELDiskDatabaseData::CreateDatabase(pristine, {});
  Fill(pristine);
  // Not closed properly: the state byte says a commit was under way.
  std::vector<uint8_t> bytes = testing_util::ReadAll(pristine);
  bytes[42] = 1;
  testing_util::WriteAll(pristine, bytes);

  // How long one whole repair takes here, to spread the kills over it.
  const std::string path = dir.File("patients.QEL");
  fs::copy_file(pristine, path, fs::copy_options::overwrite_existing);
  const auto start = std::chrono::steady_clock::now();
  {
    testing_util::Child child(REPAIR_PROBE, {path}, dir.File("full.log"));
    ASSERT_TRUE(child.Started());
    ASSERT_EQ(child.Wait(), 0) << child.Errors();
  }
  const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::steady_clock::now() - start)
                         .count();
  ASSERT_EQ(Verify(path), "");

  std::mt19937 random(4711);
  int32_t finished = 0;
  for (int32_t round = 0; round < kRounds; ++round) {
    // Rounds start from the broken file or from where the last kill left it.
    if (round % 4 == 0) fs::copy_file(pristine, path, fs::copy_options::overwrite_existing);
    testing_util::Child child(REPAIR_PROBE, {path}, dir.File("round.log"));
    ASSERT_TRUE(child.Started());
    std::this_thread::sleep_for(std::chrono::microseconds(random() % (whole + 1)));
    if (!child.Kill()) ++finished;
    ASSERT_EQ(Verify(path), "") << "round " << round;
  }
  std::cout << "[ repair   ] " << kRounds << " rounds, " << finished
            << " repairs finished before their kill\n";
}

}  // namespace
}  // namespace qel
