// A read whose table read lock is refused fails with a lock error; it never
// answers as if the record were not there.
#include <gtest/gtest.h>

#include "engine/core/tables/memory_table_data.h"
#include "engine/core/tables/table_locking.h"
#include "engine/core/values/cursor_lock_waits.h"
#include "engine/core/values/scan_search_condition.h"
#include "testing/engine/table_test_util.h"
#include "testing/engine/test_values.h"

namespace qel {
namespace {

// Grants everything but read locks, counting the read attempts.
class RefusingReads : public TQELGrantAllLocking {
 public:
  bool LockTable(const std::string&, int32_t, uint8_t kind) override {
    if (kind == tlkRead) ++read_attempts;
    return kind != tlkRead;
  }
  int32_t read_attempts = 0;
};

TEST(ReadLockTest, ARefusedReadLockIsReportedAsALockFailure) {
  TQELMemoryDatabaseData db;
  TQELSessionContext session(1);
  TQELCursorState cursor(&session);
  TQELFieldDefs fields;
  test::AddFields(fields, {{"A", aftInteger}});
  auto& table = static_cast<TQELMemoryTableData&>(db.OpenTableData("T"));
  table.CreateTable(cursor, fields, TQELIndexDefs(), TQELConstraintDefs());
  table.AddCursor(&cursor);
  test::RecordView(table.FieldDefs(), cursor.RecordBuffer()).SetInt(0, 5);
  ASSERT_TRUE(table.InsertRecord(cursor));

  TQELCursorLockWaits waits;
  waits.read_table = {4, 0, false};
  SetCursorLockWaits(waits);
  RefusingReads refusing;
  table.SetLocking(&refusing);
  cursor.SetBeforeFirst();
  EXPECT_EQ(test::CodeOf([&] { table.GetRecord(cursor, gdNext); }), 10532);
  EXPECT_EQ(refusing.read_attempts, 4) << "a read asks as often as its wait says";
  TQELScanSearchConditionArray none;
  EXPECT_EQ(test::CodeOf([&] { table.Locate(cursor, none); }), 20214);
  table.SetLocking(nullptr);
  cursor.SetBeforeFirst();
  EXPECT_EQ(table.GetRecord(cursor, gdNext), grFound);
  table.RemoveCursor(&cursor);
  SetCursorLockWaits(TQELCursorLockWaits{});
}

}  // namespace
}  // namespace qel
