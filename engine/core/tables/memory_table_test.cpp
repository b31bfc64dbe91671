// Tests of the table data on memory tables: the memory record manager's
// slots and record numbers, auto-increment, constraints and their names,
// delete positioning, renames, temporary indexes, and a property test of
// ranges, filters, locates and key searches against a brute-force
// evaluation of the same conditions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <random>

#include "engine/codec/debug_checks.h"
#include "engine/codec/qel_exception.h"
#include "engine/core/tables/memory_table_data.h"
#include "engine/core/values/search_expression.h"
#include "testing/engine/ordered_test_index.h"
#include "testing/engine/table_test_util.h"
#include "testing/engine/test_values.h"

namespace qel {
namespace {

using test::CodeOf;
using test::RecordView;

// A table in the memory database with a cursor on it.
class MemoryTableTest : public ::testing::Test {
 protected:
  // Builds table "T" in db_ from the declarations and returns its table data; each of the three
  // callbacks runs only when set. cursor_ creates the table and is then registered on it, so the
  // table stays open until RemoveCursor.
  TQELMemoryTableData& Create(const std::vector<test::FieldDecl>& fields,
                              const std::function<void(TQELIndexDefs&)>& indexes = {},
                              const std::function<void(TQELConstraintDefs&)>& constraints = {},
                              const std::function<void(TQELFieldDefs&)>& tweak = {}) {
    TQELFieldDefs f;
    test::AddFields(f, fields);
    // Runs after AddFields, so a tweak can set properties such as defaults on the fields just
    // declared.
    if (tweak) tweak(f);
    TQELIndexDefs i;
    if (indexes) indexes(i);
    TQELConstraintDefs c;
    if (constraints) constraints(c);
    // table_ keeps pointing at this table data; once DeleteTable frees it, the pointer must not be
    // followed.
    table_ = static_cast<TQELMemoryTableData*>(&db_.OpenTableData("T"));
    table_->CreateTable(cursor_, f, i, c);
    // While cursor_ stays registered, an unforced DeleteTable and RenameTable are refused with
    // 20017 and 10150, as OpenTablesCannotBeDeletedOrRenamed shows.
    table_->AddCursor(&cursor_);
    return *table_;
  }
  // Each call makes a new view over the cursor's buffer, laid out by the table's field defs, so it
  // shows the buffer as it is now, even after a read.
  RecordView Rec() { return RecordView(table_->FieldDefs(), cursor_.RecordBuffer()); }
  void Clear() {
    // Zeroes every byte and then sets every field NULL, so nothing from the previous record
    // survives and PrepareRecord treats each field as unset.
    std::memset(cursor_.RecordBuffer(), 0, static_cast<size_t>(cursor_.RecordSize()));
    for (int32_t f = 0; f < table_->FieldDefs().Count(); ++f) Rec().SetNull(f);
  }
  // Posts the record buffer as a new record (defaults, autoinc, constraints).
  void Post() {
    // The ASSERT below returns only from Post, not from the calling test, so a refused insert is
    // reported and the test goes on.
    table_->PrepareRecord(cursor_, true, true);
    ASSERT_TRUE(table_->InsertRecord(cursor_));
  }
  // Values go to fields 0, 1, 2 in order, and fields past the list stay NULL from Clear:
  // InsertInts({1, 1}) on three fields leaves the third NULL.
  void InsertInts(std::initializer_list<int64_t> values) {
    Clear();
    int32_t f = 0;
    for (int64_t v : values) Rec().SetInt(f++, v);
    Post();
  }
  // Expects an index of this name to exist, since the lookup result is dereferenced without a
  // check.
  int32_t IndexID(const std::string& name) {
    return table_->IndexManager().IndexDefs().FindIndex(name)->ObjectID();
  }

  // Its Rebuilds() count is read in the temporary index test. It is declared before db_, so it is
  // constructed before the database and destroyed after it.
  test::TQELOrderedTestIndexFactory factory_;
  TQELMemoryDatabaseData db_;
  // Session 1. It is declared before cursor_, which keeps a pointer to it, so it exists first and
  // is destroyed last.
  TQELSessionContext session_{1};
  TQELCursorState cursor_{&session_};
  TQELMemoryTableData* table_ = nullptr;
};

// A table with no record answers grAfterLast to every direction, including a read backwards.
TEST_F(MemoryTableTest, EmptyTableAnswersAfterLastToEveryRead) {
  Create({{"A", aftInteger}});
  for (uint8_t d : {gdCurrent, gdNext, gdPrior})
    EXPECT_EQ(table_->GetRecord(cursor_, d), grAfterLast);
}

TEST_F(MemoryTableTest, SlotsNumbersAndApproximateNumbers) {
  Create({{"A", aftInteger}});
  // Twenty inserts fill slots 0 to 19 in order, so the store is dense and each record number is
  // its slot plus one: slot 7 is record 8.
  for (int i = 0; i < 20; ++i) InsertInts({i});
  TQELMemoryRecordManager& rm = table_->MemoryRecords();
  EXPECT_TRUE(rm.Dense());
  EXPECT_EQ(rm.RecordNoOfSlot(7), 8);
  // Delete slots 3, 9 and the highest (19).
  for (int slot : {3, 9, 19}) {
    // The record ID's Number is the slot, with Sub 0.
    cursor_.SetPosition(TQELRecordID{slot, 0});
    ASSERT_EQ(table_->GetRecord(cursor_, gdCurrent), grFound);
    ASSERT_TRUE(table_->DeleteRecord(cursor_));
  }
  EXPECT_FALSE(rm.Dense());
  // With slot 19 gone the highest used slot is 18, and seventeen records remain, with slots 3 and
  // 9 empty.
  EXPECT_EQ(rm.Highest(), 18);
  // Record numbers count used slots, least significant bit first.
  EXPECT_EQ(rm.RecordNoOfSlot(2), 3);
  // Slot 4 comes after used slots 0, 1 and 2, with 3 empty, so it is record 4.
  EXPECT_EQ(rm.RecordNoOfSlot(4), 4);
  // Slots 0 to 2 and 4 to 8 make eight used slots before slot 10, so it is record 9.
  EXPECT_EQ(rm.RecordNoOfSlot(10), 9);
  EXPECT_EQ(rm.RecordNoOfSlot(3), -1);
  // Each of the 17 record numbers maps to a slot and back to itself.
  for (int64_t n = 1; n <= rm.RecordCount(); ++n)
    EXPECT_EQ(rm.RecordNoOfSlot(rm.SlotOfRecordNo(n)), n);
  EXPECT_EQ(rm.SlotOfRecordNo(9), 10);
  // Record 18 is past the count of 17, so it has no slot.
  EXPECT_EQ(rm.SlotOfRecordNo(18), -1);
  // The freed highest slot is taken again; a deleted slot refuses updates.
  InsertInts({99});
  // After the insert the cursor's RecordID names the slot the new record took.
  EXPECT_EQ(cursor_.RecordID.Number, 19);
  // Updating deleted slot 3 is refused with false.
  EXPECT_FALSE(rm.UpdateRecord(1, cursor_.RecordBuffer(), TQELRecordID{3, 0}));
  // Estimates are 1-based and within the count.
  EXPECT_EQ(rm.ApproximateRecordNo(1, TQELRecordID{0, 0}), 1);
  // Reused slot 19 is the last used slot, so its estimate is the new count, 18.
  EXPECT_EQ(rm.ApproximateRecordNo(1, TQELRecordID{19, 0}), rm.RecordCount());
  // Slot 25 lies past every used slot and gets -1.
  EXPECT_EQ(rm.ApproximateRecordNo(1, TQELRecordID{25, 0}), -1);
  // After every record is gone the next insert uses slot 0.
  table_->EmptyTable(&cursor_);
  InsertInts({5});
  // The new record lands in slot 0 again, not in a slot after the old highest.
  EXPECT_EQ(cursor_.RecordID.Number, 0);
}

TEST_F(MemoryTableTest, AutoIncrementStepsBoundsCyclesAndExplicitValues) {
  struct Case {
    int64_t increment, max;
    bool cycle;
    std::vector<int64_t> expected;  // -1: raises 20160
  };
  // An increment of 0 steps by one. A maximum of 3 refuses the fourth value with 20160, unless
  // cycle is set, which wraps back to the minimum 1. With increment 5 and maximum 0 the values are
  // 5, 10, 15, 20: no bound applies, and the first value is one increment rather than the minimum.
  const Case cases[] = {
      {0, 0, false, {1, 2, 3, 4}},
      {1, 3, false, {1, 2, 3, -1}},
      {1, 3, true, {1, 2, 3, 1}},
      {5, 0, false, {5, 10, 15, 20}},
  };
  for (const Case& c : cases) {
    // Each case gets its own database and table, so every sequence starts from a new counter.
    TQELMemoryDatabaseData db;
    TQELMemoryTableData& t = static_cast<TQELMemoryTableData&>(db.OpenTableData("A"));
    TQELFieldDefs f;
    test::AddFields(f, {{"ID", aftAutoIncInteger}});
    f.Field(0).SetIncrement(c.increment);
    f.Field(0).SetMaxValue(c.max);
    f.Field(0).SetMinValue(1);
    f.Field(0).SetCycle(c.cycle);
    // This cursor creates the table and posts to it, but it is never registered with AddCursor.
    TQELCursorState cursor(&session_);
    t.CreateTable(cursor, f, TQELIndexDefs(), TQELConstraintDefs());
    for (int64_t want : c.expected) {
      RecordView r(t.FieldDefs(), cursor.RecordBuffer());
      // After an insert the buffer still holds the assigned value, so it is set NULL again to make
      // PrepareRecord assign the next one.
      r.SetNull(0);
      if (want < 0) {
        try {
          t.PrepareRecord(cursor, true, true);
          // Reached only if PrepareRecord returns, so a maximum that is not enforced fails the
          // test.
          FAIL() << "the maximum must be refused";
        } catch (const EQELException& e) {
          EXPECT_EQ(e.NativeError(), 20160);
          EXPECT_NE(e.Text().find("Autoinc max value exceeded for field 'ID'"), std::string::npos);
        }
        continue;
      }
      t.PrepareRecord(cursor, true, true);
      ASSERT_TRUE(t.InsertRecord(cursor));
      EXPECT_EQ(r.Int(0), want);
      // The session's last autoinc value is the one just assigned.
      EXPECT_EQ(t.LastAutoincValue(0, &session_), want);
    }
  }
}

TEST_F(MemoryTableTest, ExplicitAutoIncValueMovesTheCounterSignExtendedAndOverflowRaises) {
  Create({{"ID", aftAutoIncSmallint}});
  // An explicit 100 moves the counter, so the next NULL field gets 101.
  InsertInts({100});
  Clear();
  Post();
  EXPECT_EQ(Rec().Int(0), 101);
  // Read as unsigned, -5 would be a large number. The check below shows the counter stays at 101,
  // so the next value is 102.
  InsertInts({-5});  // sign-extended: must not carry the counter away
  Clear();
  Post();
  EXPECT_EQ(Rec().Int(0), 102);
  // 32767 is the largest smallint, so the next value, 32768, does not fit and PrepareRecord raises
  // 20160 before any insert.
  InsertInts({32767});
  Clear();
  EXPECT_EQ(CodeOf([&] { table_->PrepareRecord(cursor_, true, true); }), 20160);
}

// A NULL A takes 42. S holds 4 characters, so its default "abcdef" is cut to "abcd".
TEST_F(MemoryTableTest, DefaultsAreAppliedToNullFields) {
  Create({{"A", aftInteger}, {"S", aftString, 4}}, {}, {}, [](TQELFieldDefs& f) {
    TQELVariant v;
    v.SetInteger(42);
    f.Field(0).SetDefaultValue(v);
    TQELVariant s;
    s.SetString("abcdef");
    f.Field(1).SetDefaultValue(s);
  });
  Clear();
  Post();
  EXPECT_EQ(Rec().Int(0), 42);
  EXPECT_EQ(Rec().Text(1), "abcd");
}

TEST_F(MemoryTableTest, ConstraintsCheckKeysNullsAndBounds) {
  Create(
      {{"A", aftInteger}, {"B", aftInteger}, {"C", aftInteger}},
      [](TQELIndexDefs& i) {
        test::AddIndex(i, "PK", {{"A"}, {"B"}}, true, true);
        test::AddIndex(i, "UC", {{"C"}}, true);
      },
      [](TQELConstraintDefs& c) {
        auto& pk = c.CreateAndAddPrimary();
        pk.SetName("C_PK$A$B");
        pk.Target().name = "PK";
        pk.Columns() = {{"A", 0}, {"B", 0}};
        auto& u = c.CreateAndAddUnique();
        u.SetName("C_Unique$C");
        u.Target().name = "UC";
        u.Columns() = {{"C", 0}};
        auto& nn = c.CreateAndAddNotNull();
        nn.Target().name = "A";
        auto& ck = c.CreateAndAddCheck();
        ck.SetName("RangeC");
        ck.Target().name = "C";
        TQELVariant lo, hi;
        lo.SetInteger(0);
        hi.SetInteger(100);
        ck.SetMinValue(lo);
        ck.SetMaxValue(hi);
      });
  // The not-null constraint is third in the defs and was given no name, so its name is built from
  // table T and field A.
  EXPECT_EQ(table_->ConstraintManager().ConstraintDefs().Constraint(2).Name(), "$C_NotNull$T$A");
  InsertInts({1, 1, 10});
  Clear();
  // With every field NULL, PrepareRecord raises 30330, whose text names the key constraint
  // 'C_PK$A$B' and its columns 'A, B'. A NULL A alone gives 30026 instead, as the cases below
  // show.
  try {
    table_->PrepareRecord(cursor_, true, true);
    FAIL();
  } catch (const EQELException& e) {
    EXPECT_EQ(e.NativeError(), 30330);
    EXPECT_NE(e.Text().find("'C_PK$A$B'"), std::string::npos);
    EXPECT_NE(e.Text().find("'A, B'"), std::string::npos);
  }
  struct Case {
    std::vector<int64_t> row;  // -1000 = NULL
    int32_t code;
  };
  // Traced against the stored (1, 1, 10): (1, 1, 11) repeats the key, 30319; (1, 2, 10) repeats C,
  // 30320; a NULL A fails not-null, 30026; C of -1 and 101 fall below 0 and above 100, giving
  // 30029 and 30030; (1, NULL, 12) passes.
  const Case cases[] = {
      {{1, 1, 11}, 30319}, {{1, 2, 10}, 30320},  {{-1000, 2, 20}, 30026},
      {{2, 2, -1}, 30029}, {{2, 2, 101}, 30030}, {{1, -1000, 12}, 0},
  };
  // No case row is inserted, so each one is checked only against (1, 1, 10).
  for (const Case& c : cases) {
    Clear();
    for (int32_t f = 0; f < 3; ++f) {
      if (c.row[f] != -1000) Rec().SetInt(f, c.row[f]);
    }
    EXPECT_EQ(CodeOf([&] { table_->PrepareRecord(cursor_, true, true); }), c.code)
        << c.row[0] << "," << c.row[1] << "," << c.row[2];
    // With these arguments CheckConstraints returns false for a failing row instead of raising,
    // and true for the passing row.
    EXPECT_EQ(table_->CheckConstraints(cursor_, false, true), c.code == 0);
  }
  // An update to the record's own key is accepted; to another's is not.
  cursor_.SetBeforeFirst();
  // Reads the stored (1, 1, 10) over the last case row left in the buffer.
  ASSERT_EQ(table_->GetRecord(cursor_, gdNext), grFound);
  // The old buffer now matches the new one, so the update carries the record's own key and
  // PrepareRecord(false, false) passes.
  std::memcpy(cursor_.OldRecordBuffer(), cursor_.RecordBuffer(), cursor_.RecordSize());
  EXPECT_EQ(CodeOf([&] { table_->PrepareRecord(cursor_, false, false); }), 0);
  ASSERT_TRUE(table_->UpdateRecord(cursor_));
}

// Unnamed not-null and check constraints are named from their kind, table T and field, such as
// $C_Check$T$B.
TEST_F(MemoryTableTest, UnnamedNotNullConstraintsAreNamedAfterTableAndField) {
  Create({{"A", aftInteger}, {"B", aftInteger}}, {}, [](TQELConstraintDefs& c) {
    c.CreateAndAddNotNull().Target().name = "A";
    c.CreateAndAddNotNull().Target().name = "B";
    c.CreateAndAddCheck().Target().name = "B";
  });
  const TQELConstraintDefs& c = table_->ConstraintManager().ConstraintDefs();
  EXPECT_EQ(c.Constraint(0).Name(), "$C_NotNull$T$A");
  EXPECT_EQ(c.Constraint(1).Name(), "$C_NotNull$T$B");
  EXPECT_EQ(c.Constraint(2).Name(), "$C_Check$T$B");
}

TEST_F(MemoryTableTest, DeletePositionsOnNextElsePriorElseBeforeFirst) {
  Create({{"A", aftInteger}}, [](TQELIndexDefs& i) { test::AddIndex(i, "IA", {{"A"}}); });
  // Index IA orders these as 10, 20, 30.
  for (int v : {30, 10, 20}) InsertInts({v});
  table_->SetActiveIndex(cursor_, "IA");
  cursor_.SetBeforeFirst();
  ASSERT_EQ(table_->GetRecord(cursor_, gdNext), grFound);  // 10
  ASSERT_EQ(table_->GetRecord(cursor_, gdNext), grFound);  // 20
  // Deleting 20 moves the cursor to the next record in index order, 30.
  ASSERT_TRUE(table_->DeleteRecord(cursor_));
  EXPECT_EQ(Rec().Int(0), 30);
  ASSERT_TRUE(table_->DeleteRecord(cursor_));  // no next: the prior one
  EXPECT_EQ(Rec().Int(0), 10);
  EXPECT_TRUE(cursor_.Positioned());
  // The last record goes with nothing on either side, so the cursor ends before first and
  // unpositioned.
  ASSERT_TRUE(table_->DeleteRecord(cursor_));
  EXPECT_TRUE(cursor_.BeforeFirst);
  EXPECT_FALSE(cursor_.Positioned());
}

TEST_F(MemoryTableTest, OpenTablesCannotBeDeletedOrRenamed) {
  Create({{"A", aftInteger}});
  // cursor_ is still registered, so both calls are refused.
  EXPECT_EQ(CodeOf([&] { table_->DeleteTable(1, false); }), 20017);
  EXPECT_EQ(CodeOf([&] { table_->RenameTable("U"); }), 10150);
  table_->RemoveCursor(&cursor_);
  table_->RenameTable("U");
  // The table renamed "U" is found as "u": the lookup ignores case.
  EXPECT_TRUE(db_.TableExists("u"));
  // With no cursor left, the unforced delete goes through and frees the table data; table_ is not
  // used again.
  table_->DeleteTable(1, false);
  EXPECT_EQ(db_.TableDataCount(), 0);
}

TEST_F(MemoryTableTest, RenameFieldFollowsIntoIndexesAndRefusesExistingNames) {
  Create({{"A", aftInteger}, {"B", aftInteger}}, [](TQELIndexDefs& i) {
    test::AddIndex(i, "IA", {{"A"}, {"B"}});
  });
  // Ignoring case, "b" is already taken by B, so the rename fails with 30344; an unknown field
  // gives 30343.
  EXPECT_EQ(CodeOf([&] { table_->RenameField("A", "b"); }), 30344);
  EXPECT_EQ(CodeOf([&] { table_->RenameField("Z", "Y"); }), 30343);
  // "a" finds A because case is ignored.
  table_->RenameField("a", "X");
  const TQELIndexDef& def = *table_->IndexManager().IndexDefs().FindIndex("IA");
  EXPECT_EQ(def.Column(0).name, "X");
  EXPECT_EQ(def.Column(1).name, "B");
  // The index still orders by the renamed field.
  InsertInts({2, 1});
  InsertInts({1, 1});
  table_->SetActiveIndex(cursor_, "IA");
  cursor_.SetBeforeFirst();
  ASSERT_EQ(table_->GetRecord(cursor_, gdNext), grFound);
  EXPECT_EQ(Rec().Int(0), 1);
}

TEST_F(MemoryTableTest, AddingAUniqueIndexBringsItsConstraintAndDroppingRemovesIt) {
  Create({{"A", aftInteger}});
  TQELIndexDefs defs;
  test::AddIndex(defs, "UA", {{"A"}}, true);
  // Adding a unique index creates a unique constraint on its own, named C_Unique$ plus the column,
  // with no table name.
  table_->AddIndex(defs.GetIndexDef(0), &cursor_);
  const TQELConstraintDefs& c = table_->ConstraintManager().ConstraintDefs();
  ASSERT_EQ(c.Count(), 1);
  EXPECT_EQ(c.Constraint(0).Name(), "C_Unique$A");
  InsertInts({1});
  Clear();
  Rec().SetInt(0, 1);
  // A second 1 breaks the new constraint, 30320.
  EXPECT_EQ(CodeOf([&] { table_->PrepareRecord(cursor_, true, true); }), 30320);
  table_->DeleteIndex(IndexID("UA"), &cursor_);
  // c refers to the live defs, so its count shows the constraint went away with the index.
  EXPECT_EQ(c.Count(), 0);
}

// Counts the records the store reads, to show that a search did not walk
// the table.
class CountingRecords : public TQELMemoryRecordManager {
 public:
  using TQELMemoryRecordManager::TQELMemoryRecordManager;
  // Counts every store read, then reads as usual.
  void GetRecord(int32_t session, TQELRecordRequest& request) override {
    ++reads;
    TQELMemoryRecordManager::GetRecord(session, request);
  }
  int reads = 0;
};

class CountingTable : public TQELMemoryTableData {
 public:
  using TQELMemoryTableData::TQELMemoryTableData;
  // Swaps in the counting store. record_manager_ owns it, and counting is a plain pointer to it.
  void CreateRecordManager() override {
    auto records = std::make_unique<CountingRecords>(FieldDefs().RecordBufferSize(), 1000);
    counting = records.get();
    record_manager_ = std::move(records);
  }
  CountingRecords* counting = nullptr;
};

TEST_F(MemoryTableTest, EqualityOnAUniqueIndexReadsOnlyAFewRecords) {
  // Built directly on db_ rather than through Create, so cursor_ is not registered on it and
  // table_ stays null.
  CountingTable t(db_, "C");
  TQELFieldDefs f;
  test::AddFields(f, {{"ID", aftInteger}, {"V", aftInteger}});
  TQELIndexDefs i;
  test::AddIndex(i, "UID", {{"ID"}}, true);
  test::AddIndex(i, "IV", {{"V"}});
  t.CreateTable(cursor_, f, i, TQELConstraintDefs());
  // IDs 0 to 1999 are unique, while V takes only the seven values n % 7.
  for (int n = 0; n < 2000; ++n) {
    RecordView r(t.FieldDefs(), cursor_.RecordBuffer());
    r.SetInt(0, n);
    r.SetInt(1, n % 7);
    ASSERT_TRUE(t.InsertRecord(cursor_));
  }
  // A locate that walked the table in IV order would read many records before reaching ID 1234.
  t.SetActiveIndex(cursor_, "IV");  // another order than the driving index
  TQELScanSearchConditionArray conditions;
  std::vector<uint8_t> key(static_cast<size_t>(cursor_.RecordSize()));
  RecordView(t.FieldDefs(), key.data()).SetInt(0, 1234);
  conditions.Add(TQELScanSearchCondition::MakeKey(
      skEqual, t.IndexManager().IndexDefs().FindIndex("UID")->ObjectID(), key.data(),
      cursor_.RecordSize(), 1, false));
  // Reset after the inserts, so only the locate's reads are counted.
  t.counting->reads = 0;
  ASSERT_TRUE(t.Locate(cursor_, conditions));
  EXPECT_EQ(RecordView(t.FieldDefs(), cursor_.RecordBuffer()).Int(0), 1234);
  // At most 10 reads out of 2000 records shows the locate went through UID instead of walking the
  // table.
  EXPECT_LE(t.counting->reads, 10);
}

TEST_F(MemoryTableTest, TemporaryIndexIsRebuiltAfterAnotherSessionChangesTheTable) {
  Create({{"A", aftInteger}, {"B", aftInteger}});
  for (int v : {3, 1, 2}) InsertInts({v, 0});
  bool created = false;
  // Asks for an index on B then A, both ascending. None exists yet, so one is made and created is
  // set.
  std::string name =
      table_->FindOrCreateIndex(cursor_, {"B", "A"}, {"ASC", "ASC"}, {"", ""}, created);
  EXPECT_TRUE(created);
  // rfind at position 0 returns 0 only when the name starts with the prefix.
  EXPECT_EQ(name.rfind("TEMPORARY_INDEX_", 0), 0u);
  table_->SetActiveIndex(cursor_, name);
  // Session 1's own inserts keep its index current: no rebuild.
  InsertInts({0, 0});
  cursor_.SetBeforeFirst();
  ASSERT_EQ(table_->GetRecord(cursor_, gdNext), grFound);
  EXPECT_EQ(Rec().Int(0), 0);
  EXPECT_EQ(factory_.Rebuilds(), 0);
  // Session 2 inserts; session 1's next read rebuilds and sees the record.
  TQELSessionContext other(2);
  TQELCursorState cursor2(&other);
  // Prepares cursor2 for this table before its buffer is written; cursor2 is not registered on the
  // table.
  table_->InitCursorRecordInfo(cursor2);
  RecordView r2(table_->FieldDefs(), cursor2.RecordBuffer());
  r2.SetInt(0, -7);
  r2.SetInt(1, 0);
  ASSERT_TRUE(table_->InsertRecord(cursor2));
  cursor_.SetBeforeFirst();
  ASSERT_EQ(table_->GetRecord(cursor_, gdNext), grFound);
  // -7 is the smallest A, so reading it first shows the rebuilt index holds session 2's record,
  // after exactly one rebuild.
  EXPECT_EQ(Rec().Int(0), -7);
  EXPECT_EQ(factory_.Rebuilds(), 1);
  // Session 2 does not see session 1's temporary index.
  EXPECT_EQ(table_->IndexManager().FindIndexForColumns({"B", "A"}, {"ASC", "ASC"}, {"", ""}, 2),
            -1);
}

TEST_F(MemoryTableTest, RefusedUpdateAndDeleteKeepIndexEntries) {
  // A store that refuses every change after the first inserts.
  class Refusing : public TQELMemoryTableData {
   public:
    using TQELMemoryTableData::TQELMemoryTableData;
    void CreateRecordManager() override {
      struct Store : TQELMemoryRecordManager {
        using TQELMemoryRecordManager::TQELMemoryRecordManager;
        // Both overrides return false without touching the stored record.
        bool UpdateRecord(int32_t, const uint8_t*, const TQELRecordID&) override { return false; }
        bool DeleteRecord(int32_t, const TQELRecordID&) override { return false; }
      };
      record_manager_ = std::make_unique<Store>(FieldDefs().RecordBufferSize(), 10);
    }
  };
  Refusing t(db_, "R");
  TQELFieldDefs f;
  test::AddFields(f, {{"A", aftInteger}});
  TQELIndexDefs i;
  test::AddIndex(i, "IA", {{"A"}});
  t.CreateTable(cursor_, f, i, TQELConstraintDefs());
  RecordView r(t.FieldDefs(), cursor_.RecordBuffer());
  // Inserts still go through, giving records 1 and 2.
  for (int v : {1, 2}) {
    r.SetInt(0, v);
    ASSERT_TRUE(t.InsertRecord(cursor_));
  }
  t.SetActiveIndex(cursor_, "IA");
  cursor_.SetBeforeFirst();
  ASSERT_EQ(t.GetRecord(cursor_, gdNext), grFound);
  std::memcpy(cursor_.OldRecordBuffer(), cursor_.RecordBuffer(), cursor_.RecordSize());
  r.SetInt(0, 50);
  // The store refuses the change, so the update fails, and the index entry must stay under 1
  // rather than move to 50.
  EXPECT_FALSE(t.UpdateRecord(cursor_));
  // Puts the stored key back in the buffer, so the delete is tried with the record's own values.
  r.SetInt(0, 1);
  EXPECT_FALSE(t.DeleteRecord(cursor_));
  // Both records are still found in index order under their stored keys.
  auto& index = static_cast<test::TQELOrderedTestIndex&>(t.Index(cursor_.ActiveIndexID));
  // Both entries remain: neither refused change took an index entry away.
  EXPECT_EQ(index.EntryCount(), 2);
  cursor_.SetBeforeFirst();
  ASSERT_EQ(t.GetRecord(cursor_, gdNext), grFound);
  EXPECT_EQ(r.Int(0), 1);
  ASSERT_EQ(t.GetRecord(cursor_, gdNext), grFound);
  EXPECT_EQ(r.Int(0), 2);
}

// Reads in index order continue from wherever the cursor was placed — by a
// locate, a record number or a search of another strategy — not only from
// the record the previous step read, whose index path the cursor remembers.
TEST_F(MemoryTableTest, IndexOrderStepsContinueFromAnyPlacement) {
  Create({{"A", aftInteger}, {"B", aftInteger}}, [](TQELIndexDefs& i) {
    test::AddIndex(i, "IB", {{"B", true}});
  });
  // B descends as A rises: index order is the reverse of physical order.
  for (int a = 0; a < 10; ++a) InsertInts({a, a * 10});
  table_->SetActiveIndex(cursor_, "IB");
  // Places the cursor by an expression search on A, not by an index step, so the following step
  // starts with no index path from a previous step.
  auto locate_a = [&](int64_t a) {
    struct AEquals : TQELSearchExpression {
      const TQELFieldDefs* fields;
      int64_t value;
      bool Evaluate(const uint8_t* record) const override {
        return RecordView(*fields, const_cast<uint8_t*>(record)).Int(0) == value;
      }
    } where;
    where.fields = &table_->FieldDefs();
    where.value = a;
    TQELScanSearchConditionArray conditions;
    conditions.Add(TQELScanSearchCondition::MakeExpression(&where));
    ASSERT_TRUE(table_->Locate(cursor_, conditions));
    ASSERT_EQ(Rec().Int(0), a);
  };
  // Unrestricted, and restricted by a filter callback that every record
  // passes (a walk without a complete bitmap).
  for (bool restricted : {false, true}) {
    SCOPED_TRACE(restricted ? "restricted" : "unrestricted");
    if (restricted) cursor_.FilterCallback = [](const uint8_t*) { return true; };
    // Drops any bitmap left by the previous pass, so each pass starts without one.
    cursor_.Bitmap.Invalidate();
    locate_a(4);
    // In IB order A runs from 9 down to 0, so the step after 4 is 3.
    ASSERT_EQ(table_->GetRecord(cursor_, gdNext), grFound);
    EXPECT_EQ(Rec().Int(0), 3);
    locate_a(4);
    ASSERT_EQ(table_->GetRecord(cursor_, gdPrior), grFound);
    // The step back from 4 is 5.
    EXPECT_EQ(Rec().Int(0), 5);
    table_->SetRecNo(cursor_, 2);
    // Record number 2 in IB order is second from the top, so A is 8.
    ASSERT_EQ(Rec().Int(0), 8);
    ASSERT_EQ(table_->GetRecord(cursor_, gdPrior), grFound);
    EXPECT_EQ(Rec().Int(0), 9);
    // 9 is first in IB order, so a step back from it leaves the index.
    EXPECT_EQ(table_->GetRecord(cursor_, gdPrior), grBeforeFirst);
    cursor_.FilterCallback = nullptr;
  }
}

TEST_F(MemoryTableTest, AStepFromAPositionCacheThatLeadsToAnotherRecordIsCaught) {
  // The mismatch is caught only when debug checks are built in, so the test is skipped without
  // them.
  if (!kDebugChecks) GTEST_SKIP() << "built without debug checks";
  Create({{"A", aftInteger}}, [](TQELIndexDefs& i) { test::AddIndex(i, "IA", {{"A"}}); });
  // Slots 0 to 3 hold 30, 10, 20 and 40, and IA orders them 10, 20, 30, 40.
  for (int64_t a : {30, 10, 20, 40}) InsertInts({a});
  table_->SetActiveIndex(cursor_, "IA");
  cursor_.SetBeforeFirst();
  ASSERT_EQ(table_->GetRecord(cursor_, gdNext), grFound);
  ASSERT_EQ(table_->GetRecord(cursor_, gdNext), grFound);
  ASSERT_EQ(Rec().Int(0), 20);
  const TQELRecordID on_20 = cursor_.RecordID;
  // Confirms the cache is current for record 20 before it is altered.
  ASSERT_TRUE(
      cursor_.PositionCache.Matches(IndexID("IA"), on_20, table_->RecordManager().TableState()));
  // The cache still names the record of 20, but its path now ends on the
  // entry of 30: the next step would resume after 30 and skip it.
  TQELKeyPath& path = cursor_.PositionCache.Path;
  // Moves the path's last item one entry on, from the entry of 20 to the entry of 30.
  ++path.Entry(path.Count() - 1).ItemIndex;
  std::string text;
  int32_t code = 0;
  try {
    table_->GetRecord(cursor_, gdNext);
  } catch (const EQELException& e) {
    code = e.NativeError();
    text = e.Text();
  }
  // 30 sits in slot 0, so the message reports the path leading to record 0/0.
  EXPECT_EQ(code, 10480);
  auto id_text = [](const TQELRecordID& id) {
    return std::to_string(id.Number) + "/" + std::to_string(id.Sub);
  };
  EXPECT_EQ(text, "Record search invariant broken: the position cache of index " +
                      std::to_string(IndexID("IA")) + " names record " + id_text(on_20) +
                      ", but its path leads to record " + id_text(TQELRecordID{0, 0}));
  EXPECT_EQ(cursor_.RecordID, on_20) << "the cursor stays where it was";
}

TEST_F(MemoryTableTest, KeySearchWithoutActiveIndexFails) {
  Create({{"A", aftInteger}});
  InsertInts({1});
  // FindKey needs an active index, and with none it raises 20258.
  EXPECT_EQ(CodeOf([&] { table_->FindKey(cursor_, skEqual); }), 20258);
}

TEST_F(MemoryTableTest, ContradictingRangeIsEmptyAndDistinctKeysSkipGroups) {
  Create({{"A", aftInteger}, {"B", aftInteger}}, [](TQELIndexDefs& i) {
    test::AddIndex(i, "IAB", {{"A"}, {"B"}});
  });
  // Twelve records, three for each A from 0 to 3.
  for (int a = 0; a < 4; ++a) {
    for (int b = 0; b < 3; ++b) InsertInts({a, b});
  }
  table_->SetActiveIndex(cursor_, "IAB");
  std::vector<uint8_t> low(cursor_.RecordSize()), high(cursor_.RecordSize());
  RecordView(table_->FieldDefs(), low.data()).SetInt(0, 3);
  RecordView(table_->FieldDefs(), high.data()).SetInt(0, 1);
  // The low bound A=3 lies above the high bound A=1, so no record falls between them.
  cursor_.SetRange(low.data(), 1, false, high.data(), 1, false);
  EXPECT_EQ(table_->CursorRecordCount(cursor_), 0);
  cursor_.SetBeforeFirst();
  EXPECT_EQ(table_->GetRecord(cursor_, gdNext), grAfterLast);
  cursor_.CancelRange();
  // Reading now keeps one record for each distinct value of the first key field, A: 0, 1, 2, 3.
  cursor_.DistinctKeyCount = 1;
  cursor_.SetBeforeFirst();
  std::vector<int64_t> seen;
  while (table_->GetRecord(cursor_, gdNext) == grFound) seen.push_back(Rec().Int(0));
  EXPECT_EQ(seen, (std::vector<int64_t>{0, 1, 2, 3}));
  EXPECT_EQ(table_->CursorRecordCount(cursor_), 4);
  {
    // Counted for the first time while standing inside the view: still
    // every distinct key, and reading goes on from where the cursor stood.
    TQELCursorState fresh(&session_);
    table_->InitCursorRecordInfo(fresh);
    table_->SetActiveIndex(fresh, "IAB");
    fresh.DistinctKeyCount = 1;
    fresh.SetBeforeFirst();
    ASSERT_EQ(table_->GetRecord(fresh, gdNext), grFound);
    ASSERT_EQ(table_->GetRecord(fresh, gdNext), grFound);
    // Counting after two reads, A 0 and 1, still gives 4 and does not move the cursor: the next
    // read is A 2.
    EXPECT_EQ(table_->CursorRecordCount(fresh), 4);
    ASSERT_EQ(table_->GetRecord(fresh, gdNext), grFound);
    EXPECT_EQ(RecordView(table_->FieldDefs(), fresh.RecordBuffer()).Int(0), 2);
  }
  // The current record deleted through another cursor: its key is gone, so
  // the next distinct read cannot tell what to skip and answers no record.
  cursor_.SetBeforeFirst();
  ASSERT_EQ(table_->GetRecord(cursor_, gdNext), grFound);
  TQELCursorState other(&session_);
  table_->InitCursorRecordInfo(other);
  // other stands on the record cursor_ just read, (0, 0), and deletes it.
  other.SetPosition(cursor_.RecordID);
  ASSERT_EQ(table_->GetRecord(other, gdCurrent), grFound);
  ASSERT_TRUE(table_->DeleteRecord(other));
  // The answer is grNoRecord, not the first record of A 1.
  EXPECT_EQ(table_->GetRecord(cursor_, gdNext), grNoRecord);
}

}  // namespace
}  // namespace qel
