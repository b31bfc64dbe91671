// Expressions over real cursors: dataset filters and their NULL and case
// rules, LIKE, locate conditions, index key conditions that let a search
// read only the matching records, and default values that are expressions.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/codec/qel_exception.h"
#include "engine/core/sessions/database_registry.h"
#include "engine/core/sessions/local_cursor.h"
#include "engine/core/sessions/local_session.h"
#include "engine/core/values/field_values_condition.h"
#include "engine/core/values/record_request.h"
#include "engine/sql/sql_expression.h"
#include "engine/sql/sql_expression_compiler.h"
#include "engine/storage/tables/disk_database_data.h"
#include "testing/engine/table_test_util.h"
#include "testing/platform/scratch_directory.h"

namespace qel {
namespace {

// A default-constructed Val holds an unset variant, which the tests insert as NULL; the conversion
// lets a Val go wherever a const TQELVariant& is expected.
struct Val {
  Val() = default;
  explicit Val(int32_t i) { v.SetInteger(i); }
  explicit Val(const std::string& s) { v.SetString(s); }
  operator const TQELVariant&() const { return v; }  // NOLINT: passed inline
  TQELVariant v;
};
Val Int(int32_t v) { return Val(v); }
Val Str(const std::string& s) { return Val(s); }
Val Null() { return Val(); }

class ExpressionCursorTest : public testing::Test {
 protected:
  // Runs on each fixture construction, relying on InstallSqlExpressions being repeatable; tables
  // live in the MEMORY database.
  ExpressionCursorTest() {
    InstallSqlExpressions();
    session_ = std::make_unique<TQELLocalSession>(registry_);
    session_->DatabaseName = "MEMORY";
    session_->SetConnected(true);
  }

  std::unique_ptr<TQELLocalCursor> Create(const std::string& name,
                                          const std::vector<test::FieldDecl>& fields,
                                          void (*indexes)(TQELIndexDefs&) = nullptr) {
    auto cursor = std::make_unique<TQELLocalCursor>(*session_);
    cursor->TableName = name;
    TQELFieldDefs field_defs;
    TQELIndexDefs index_defs;
    test::AddFields(field_defs, fields);
    if (indexes != nullptr) indexes(index_defs);
    cursor->CreateTable(field_defs, index_defs, TQELConstraintDefs());
    cursor->Open();
    return cursor;
  }

  // The fold sets fields 0, 1, 2, … in argument order; a failing ASSERT_EQ returns only from
  // Insert.
  template <typename... Values>
  static void Insert(TQELCursor& c, const Values&... values) {
    c.InitRecord(c.RecordBuffer(), true);
    int32_t field = 0;
    (c.SetFieldValue(field++, values), ...);
    ASSERT_EQ(c.Post(true), kCursorOk);
  }

  // The tests expect First followed by gdNext reads to visit every record the filter lets through.
  static int32_t Count(TQELCursor& c) {
    int32_t n = 0;
    c.First();
    while (c.GetRecord(gdNext) == grFound) ++n;
    return n;
  }

  // The evaluations of the cursor's compiled filter so far.
  static int64_t Reads(TQELCursor& c) {
    // -1 when the cursor has no compiled condition as its filter.
    auto* condition = dynamic_cast<const TQELCursorCondition*>(c.State().Filter);
    return condition != nullptr ? condition->EvaluationCount() : -1;
  }

  TQELDatabaseRegistry registry_;
  std::unique_ptr<TQELLocalSession> session_;
};

TEST_F(ExpressionCursorTest, FilterCountsFollowTheNullAndCaseRules) {
  auto p = Create("P", {{"n", aftInteger}, {"s", aftString, 10}});
  // The rows are (1, 'x'), (NULL, 'y') and (3, NULL). For example, "n <> 1" matches only the third
  // row, because the NULL row fails the comparison.
  Insert(*p, Int(1), Str("x"));
  Insert(*p, Null(), Str("y"));
  Insert(*p, Int(3), Null());
  struct Case {
    const char* filter;
    uint8_t options;
    int32_t count;
  };
  // Per these counts, "s = NULL" and "s = ''" both match the row whose s is NULL; 'x*' matches 'x'
  // only while partial comparison is on.
  const Case cases[] = {
      {"n <> 1", 0, 1},
      {"s <> 'x'", 0, 2},
      {"s = NULL", 0, 1},
      {"s = ''", 0, 1},
      {"n IN (1, NULL)", 0, 1},
      {"n NOT IN (3, NULL)", 0, 1},
      {"s IN ('X', 'z')", 0, 1},
      {"n BETWEEN 0 AND NULL", 0, 0},
      {"s = 'X'", foCaseInsensitive, 1},
      {"s = 'X'", 0, 0},
      {"s = \"y\"", 0, 1},
      {"n = 1 OR s = 'y'", 0, 2},
      // A comparison with NULL is false, not unknown, so NOT makes it true.
      {"NOT (n = 1)", 0, 2},
      {"n IS NULL", 0, 1},
      {"n + 1 > 2", 0, 1},
      {"s = 'x*'", 0, 1},
      {"s = 'x*'", foNoPartialCompare, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    p->SetFilter(c.filter, c.options);
    EXPECT_EQ(Count(*p), c.count);
  }
  p->CancelFilter();
  // Cancelling the filter shows all three rows again.
  EXPECT_EQ(Count(*p), 3);
}

TEST_F(ExpressionCursorTest, FilterErrors) {
  auto p = Create("P", {{"n", aftInteger}});
  // Returns the native error code of the exception, or 0 when the filter is accepted.
  auto code = [&](const char* text) {
    try {
      p->SetFilter(text, 0);
    } catch (const EQELException& e) {
      return e.NativeError();
    }
    return 0;
  };
  // Blank text, unknown column, leftover token and a non-condition each give their own code.
  EXPECT_EQ(code(""), 30119);
  EXPECT_EQ(code("missing = 1"), 30115);
  EXPECT_EQ(code("n = 1 n"), 30064);
  EXPECT_EQ(code("= 1"), 30066);
}

TEST_F(ExpressionCursorTest, LikeWithAnUnderscoreInThePrefixStaysAPattern) {
  auto t = Create("L", {{"name", aftString, 10}});
  for (const char* name : {"bob", "bobby", "b_b", "bb", "Bob", "bib"}) {
    Insert(*t, Str(name));
  }
  struct Case {
    const char* filter;
    uint8_t options;
    int32_t count;
  };
  // Traced over bob, bobby, b_b, bb, Bob, bib: '_' matches any one character, so 'b_b%' takes bob,
  // bobby, b_b and bib (4); '%b' takes all but bobby (5).
  const Case cases[] = {
      {"name LIKE 'b_b%'", 0, 4},
      {"name LIKE 'bo%'", 0, 2},
      {"name LIKE 'bo%'", foCaseInsensitive, 3},
      {"name NOT LIKE 'bo%'", 0, 4},
      {"name LIKE 'b!_b' ESCAPE '!'", 0, 1},
      {"name LIKE '%b'", 0, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    t->SetFilter(c.filter, c.options);
    EXPECT_EQ(Count(*t), c.count);
  }
}

// The test treats BYNAME as the case-insensitive index on Lastname.
void PatientIndexes(TQELIndexDefs& indexes) {
  test::AddIndex(indexes, "BYPERS", {{"Persnum"}});
  test::AddIndex(indexes, "BYNAME", {{"Lastname", false, true}});
}

TEST_F(ExpressionCursorTest, IndexedConditionsReadOnlyTheirRecords) {
  auto r = Create("R", {{"Persnum", aftInteger}, {"Data", aftInteger}, {"Lastname", aftString, 20}},
                  PatientIndexes);
  // One record in a thousand is a Smith in some case.
  const char* smith_names[] = {"smith", "Smith", "SMITH"};
  const char* other_names[] = {"Smithers", "Jones", "Brown", "Smit"};
  constexpr int32_t kRows = 100000;
  constexpr int32_t kPatients = 10000;
  int32_t patient_42_over_7 = 0;
  int32_t smiths = 0;
  int32_t starting_smi = 0;
  int32_t exact_smith = 0;
  r->BeginBatch();
  for (int32_t i = 0; i < kRows; ++i) {
    // Every thousandth row is a Smith variant (100 in all); only those with (i / 1000) % 3 == 1
    // are spelled exactly "Smith".
    const std::string name = i % 1000 == 0 ? smith_names[(i / 1000) % 3] : other_names[i % 4];
    // Persnum cycles through 10000 values, so each patient has kRows / kPatients = 10 rows.
    Insert(*r, Int(i % kPatients), Int(i % 13), Str(name));
    if (i % kPatients == 42 && i % 13 > 7) ++patient_42_over_7;
    if (i % 1000 == 0) ++smiths;
    if (name == "Smith") ++exact_smith;
    if (name.rfind("Smi", 0) == 0) ++starting_smi;
  }
  r->EndBatch();

  // An equality on the index's column drives the search.
  r->SetFilter("Persnum = 42 AND Data > 7", 0);
  EXPECT_EQ(Count(*r), patient_42_over_7);
  // Only the 10 rows of patient 42 are evaluated, not all 100000.
  EXPECT_EQ(Reads(*r), kRows / kPatients);

  // The constant may stand on either side of the equality and the index still drives the search.
  r->SetFilter("Data > 7 AND 42 = Persnum", 0);
  EXPECT_EQ(Count(*r), patient_42_over_7);
  EXPECT_EQ(Reads(*r), kRows / kPatients);

  // A range on the index bounds the scan.
  r->SetFilter("Persnum < 3", 0);
  // Patients 0, 1 and 2 give 30 rows, and exactly those 30 are read.
  EXPECT_EQ(Count(*r), 3 * kRows / kPatients);
  EXPECT_EQ(Reads(*r), 3 * kRows / kPatients);

  // UPPER(c) = 'X' goes to the case-insensitive index on c.
  r->SetFilter("UPPER(Lastname) = 'SMITH'", 0);
  EXPECT_EQ(Count(*r), smiths);
  EXPECT_EQ(Reads(*r), smiths);

  // A case-sensitive equality cannot use that index, but answers right.
  r->SetFilter("Lastname = 'Smith'", 0);
  EXPECT_EQ(Count(*r), exact_smith);
  // Without the index every row is evaluated.
  EXPECT_EQ(Reads(*r), kRows);

  // Partial comparisons never drive a scan, yet answer right.
  for (const char* partial : {"Lastname = 'Smi*'", "Lastname LIKE 'Smi%'"}) {
    SCOPED_TRACE(partial);
    r->SetFilter(partial, 0);
    EXPECT_EQ(Count(*r), starting_smi);
    EXPECT_EQ(Reads(*r), kRows);
  }
  // A constant that does not fit the column's type keeps the index out.
  r->SetFilter("Persnum = 42.5", 0);
  // 42.5 matches no integer Persnum.
  EXPECT_EQ(Count(*r), 0);
  r->CancelFilter();

  // LocateByValue compiles through the same path.
  EXPECT_TRUE(r->LocateByValue("UPPER(Lastname)", Str("JONES"), 0));
  TQELVariant found;
  r->GetFieldValue(2, found);
  EXPECT_EQ(found.AsString(), "Jones");
  // Persnum never reaches kPatients, so the locate fails.
  EXPECT_FALSE(r->LocateByValue("Persnum + 0", Int(kPatients), 0));
}

// The Id column (field 0) of every record the cursor shows, from the first.
std::vector<int32_t> Ids(TQELCursor& c) {
  std::vector<int32_t> ids;
  c.First();
  TQELVariant id;
  while (c.GetRecord(gdNext) == grFound) {
    c.GetFieldValue(0, id);
    ids.push_back(id.AsInteger());
  }
  return ids;
}

// Sorted copy, for comparing results whose order does not matter.
std::vector<int32_t> Sorted(std::vector<int32_t> ids) {
  std::sort(ids.begin(), ids.end());
  return ids;
}

TEST_F(ExpressionCursorTest, ReadingOnAlongAnotherIndexSeesTheTablesChanges) {
  // A database file, so that a rollback reloads the table.
  platform::ScratchDirectory dir;
  const std::string path = dir.File("walk.QEL");
  TQELDiskDatabaseData::CreateDatabase(path, {});
  TQELLocalSession disk(registry_);
  disk.FileName = path;
  disk.SetConnected(true);
  auto open = [&] {
    auto c = std::make_unique<TQELLocalCursor>(disk);
    c->TableName = "W";
    return c;
  };
  auto reader = open();
  TQELFieldDefs fields;
  TQELIndexDefs indexes;
  test::AddFields(fields, {{"Id", aftInteger}, {"Persnum", aftInteger}});
  test::AddIndex(indexes, "BYPERS", {{"Persnum"}});
  test::AddIndex(indexes, "BYID", {{"Id"}});
  reader->CreateTable(fields, indexes, TQELConstraintDefs());
  reader->Open();
  // Ids 0 to 199 with Persnum i % 10, so Persnum = 4 selects 4, 14, …, 194.
  for (int32_t i = 0; i < 200; ++i) Insert(*reader, Int(i), Int(i % 10));
  auto writer = open();
  writer->Open();

  // Physical order; the index on Persnum drives the search.
  reader->SetFilter("Persnum = 4", 0);
  std::vector<int32_t> expected;
  for (int32_t i = 4; i < 200; i += 10) expected.push_back(i);
  EXPECT_EQ(Ids(*reader), expected);

  // Halfway through, another cursor adds a match and deletes one ahead.
  reader->First();
  // The reader has now read 4 to 94.
  for (int32_t i = 0; i < 10; ++i) ASSERT_EQ(reader->GetRecord(gdNext), grFound);
  Insert(*writer, Int(1000), Int(4));
  // The writer finds Id 184 through its own filter and deletes it, then drops the filter.
  writer->SetFilter("Id = 184", 0);
  writer->First();
  ASSERT_EQ(writer->GetRecord(gdNext), grFound);
  ASSERT_EQ(writer->Delete(), kCursorOk);
  writer->CancelFilter();
  std::vector<int32_t> rest;
  TQELVariant id;
  while (reader->GetRecord(gdNext) == grFound) {
    reader->GetFieldValue(0, id);
    rest.push_back(id.AsInteger());
  }
  // The deleted 184 is skipped, and the newly added 1000 comes last.
  EXPECT_EQ(rest, (std::vector<int32_t>{104, 114, 124, 134, 144, 154, 164, 174, 194, 1000}));
  expected.erase(std::find(expected.begin(), expected.end(), 184));
  expected.push_back(1000);

  // What was read inside a transaction that is rolled back is not kept,
  // even when the table then changes as often as the transaction did.
  disk.StartTransaction();
  Insert(*writer, Int(2000), Int(4));
  Insert(*writer, Int(2001), Int(5));
  EXPECT_EQ(Sorted(Ids(*reader)).back(), 2000);
  disk.Rollback();
  Insert(*writer, Int(3001), Int(5));
  Insert(*writer, Int(3000), Int(4));
  expected.push_back(3000);
  // 2000 must be gone after the rollback, and 3000 must show.
  EXPECT_EQ(Sorted(Ids(*reader)), Sorted(expected));
  // In the order of another index as well, in both directions.
  reader->SetActiveIndex("BYID");
  reader->SetFilter("Persnum = 4 AND Id > 150", 0);
  // In BYID order, only Ids above 150 with Persnum 4, ascending.
  EXPECT_EQ(Ids(*reader), (std::vector<int32_t>{154, 164, 174, 194, 1000, 3000}));
  reader->Last();
  std::vector<int32_t> backwards;
  while (reader->GetRecord(gdPrior) == grFound) {
    reader->GetFieldValue(0, id);
    backwards.push_back(id.AsInteger());
  }
  // Last and gdPrior give the same rows in reverse.
  EXPECT_EQ(backwards, (std::vector<int32_t>{3000, 1000, 194, 174, 164, 154}));
}

// MEMO and WIDEMEMO columns are read whole for conditions, from memory
// tables and from database files alike; other BLOBs stay out of them.
TEST_F(ExpressionCursorTest, MemoColumnsInConditions) {
  platform::ScratchDirectory dir;
  const std::string path = dir.File("memo.QEL");
  TQELDiskDatabaseData::CreateDatabase(path, {});
  TQELLocalSession disk(registry_);
  disk.FileName = path;
  disk.SetConnected(true);
  // Long enough to fill several blocks of the BLOB stream.
  const std::string long_note = std::string(70000, '.') + " HbA1c raised";
  struct Row {
    const char* note;  // nullptr: none
    std::u16string wide;
  };
  // Row 2 has no note, and rows 2 and 4 have no wide text, which gives "Wide IS NULL" a count of
  // 2.
  const Row rows[] = {
      {"Blood pressure stable", u"\u00fcber die Grenze"},
      {nullptr, u""},
      {long_note.c_str(), u"no code"},
      {"blood pressure high", u""},
  };
  struct Case {
    const char* filter;
    uint8_t options;
    int32_t count;
  };
  const Case cases[] = {
      {"Remarks LIKE '%pressure%'", 0, 2},
      {"Remarks LIKE '%HbA1c%'", 0, 1},
      {"Remarks LIKE 'Blood%'", 0, 1},
      {"Remarks LIKE 'Blood%'", foCaseInsensitive, 2},
      {"Remarks = 'Blood pressure stable'", 0, 1},
      {"Remarks = 'BLOOD PRESSURE STABLE'", foCaseInsensitive, 1},
      // NULL compares lower than every value, and an empty memo is NULL.
      {"Remarks <> 'blood pressure high'", 0, 3},
      {"Remarks IS NULL", 0, 1},
      {"Remarks IS NOT NULL", 0, 3},
      {"UPPER(Remarks) LIKE 'BLOOD %'", 0, 2},
      {"LENGTH(Remarks) > 70000", 0, 1},
      {"Remarks = 'Blood*'", 0, 1},
      {"Wide LIKE '%ber die%'", 0, 1},
      {"Wide IS NULL", 0, 2},
  };
  // The same cases run against a memory table and a database file.
  for (const bool in_file : {false, true}) {
    SCOPED_TRACE(in_file ? "database file" : "memory");
    auto t = std::make_unique<TQELLocalCursor>(in_file ? static_cast<TQELBaseSession&>(disk)
                                                       : *session_);
    t->TableName = "Notes";
    TQELFieldDefs fields;
    test::AddFields(fields, {{"Id", aftInteger},
                             {"Remarks", aftMemo},
                             {"Wide", aftWideMemo},
                             {"Picture", aftBlob}});
    t->CreateTable(fields, TQELIndexDefs(), TQELConstraintDefs());
    t->Open();
    int32_t id = 0;
    for (const Row& row : rows) {
      t->InitRecord(t->RecordBuffer(), true);
      t->SetFieldValue(0, Int(++id));
      if (row.note != nullptr) {
        TQELLocalBLOBStream& s = t->OpenBlobStream(1, bsmWrite);
        const int64_t size = static_cast<int64_t>(std::char_traits<char>::length(row.note));
        ASSERT_EQ(s.Write(row.note, size), size);
        t->CloseBlobStream(1);
      }
      if (!row.wide.empty()) {
        TQELLocalBLOBStream& s = t->OpenBlobStream(2, bsmWrite);
        // Wide text is written as 2 bytes per UTF-16 unit.
        const int64_t size = static_cast<int64_t>(2 * row.wide.size());
        ASSERT_EQ(s.Write(row.wide.data(), size), size);
        t->CloseBlobStream(2);
      }
      ASSERT_EQ(t->Post(true), kCursorOk);
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(c.filter);
      t->SetFilter(c.filter, c.options);
      EXPECT_EQ(Count(*t), c.count);
    }
    // The memo read for a record is that record's own.
    t->SetFilter("Remarks LIKE '%HbA1c%'", 0);
    EXPECT_EQ(Ids(*t), std::vector<int32_t>{3});
    t->SetFilter("Picture IS NULL", 0);
    // Counting with a condition on a BLOB column must throw 10540.
    try {
      Count(*t);
      FAIL() << "a BLOB column was read for a condition";
    } catch (const EQELException& e) {
      EXPECT_EQ(e.NativeError(), 10540);
    }
    t->CancelFilter();
    t->Close();
  }
}

TEST_F(ExpressionCursorTest, LocateConditions) {
  auto p = Create("P", {{"n", aftInteger}, {"s", aftString, 10}, {"d", aftDate}});
  // Rows are (1, 'Apple', NULL) and (2, NULL, NULL).
  Insert(*p, Int(1), Str("Apple"), Null());
  Insert(*p, Int(2), Null(), Null());
  TQELExpression locate;
  const Val one = Int(1);
  const Val apple = Str("apple");
  try {
    locate.BuildLocateCondition(*p, "n;s", {&one.v}, false, false);
    FAIL();
  } catch (const EQELException& e) {
    EXPECT_EQ(e.NativeError(), 30112);
    EXPECT_EQ(e.Text(), "Count of FieldNames (2) not equal counts of KeyValues (1)");
  }
  // The space before s is trimmed, and case-insensitivity lets 'apple' match 'Apple'.
  locate.BuildLocateCondition(*p, "n; s", {&one.v, &apple.v}, true, false);
  p->First();
  ASSERT_EQ(p->GetRecord(gdNext), grFound);
  locate.SetRecordBuffer(p->RecordBuffer());
  EXPECT_TRUE(locate.IsTrue());
  // NULL equals NULL in a locate.
  TQELExpression nulls;
  const Val none = Null();
  // A NULL key matches the second row's NULL s.
  nulls.BuildLocateCondition(*p, "s", {&none.v}, false, false);
  ASSERT_EQ(p->GetRecord(gdNext), grFound);
  nulls.SetRecordBuffer(p->RecordBuffer());
  EXPECT_TRUE(nulls.IsTrue());
}

TEST_F(ExpressionCursorTest, DefaultExpressionsAreEvaluatedForNewRecords) {
  struct Case {
    const char* text;
    bool expression;
  };
  // "0" equals its own value, "abc" is a column, and "Total + 1" has a column child, so those
  // three stay literals.
  const Case cases[] = {
      {"CURRENT_DATE", true}, {"1 + 1", true},      {"0", false},
      {"abc", false},         {"Total + 1", false}, {"'quoted'", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TQELFieldDef def;
    def.SetDataType(aftString, 20);
    TQELVariant text;
    text.SetString(c.text);
    def.SetDefaultValue(text);
    EXPECT_EQ(def.DefaultExpression() != nullptr, c.expression);
  }
  TQELFieldDef sum;
  sum.SetDataType(aftInteger, 0);
  TQELVariant text;
  // 11 shows left association: (20 - 5) - 4, not 20 - (5 - 4) = 19.
  text.SetString("20 - 5 - 4");
  sum.SetDefaultValue(text);
  ASSERT_NE(sum.DefaultExpression(), nullptr);
  TQELVariant value;
  sum.DefaultExpression()->Evaluate(value);
  EXPECT_EQ(value.AsInteger(), 11);
}

}  // namespace
}  // namespace qel
