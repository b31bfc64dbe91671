// Expressions over real cursors: dataset filters and their NULL and case
// rules, LIKE, locate conditions, index key conditions that let a search
// read only the matching records, and default values that are expressions.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/codec/qel_exception.h"
#include "engine/core/database_registry.h"
#include "engine/core/field_values_condition.h"
#include "engine/core/local_cursor.h"
#include "engine/core/local_session.h"
#include "engine/core/record_request.h"
#include "engine/sql/sql_expression.h"
#include "engine/sql/sql_expression_compiler.h"
#include "testing/engine/table_test_util.h"

namespace qel {
namespace {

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

  template <typename... Values>
  static void Insert(TQELCursor& c, const Values&... values) {
    c.InitRecord(c.RecordBuffer(), true);
    int32_t field = 0;
    (c.SetFieldValue(field++, values), ...);
    ASSERT_EQ(c.Post(true), kCursorOk);
  }

  static int32_t Count(TQELCursor& c) {
    int32_t n = 0;
    c.First();
    while (c.GetRecord(gdNext) == grFound) ++n;
    return n;
  }

  // The evaluations of the cursor's compiled filter so far.
  static int64_t Reads(TQELCursor& c) {
    auto* condition = dynamic_cast<const TQELCursorCondition*>(c.State().Filter);
    return condition != nullptr ? condition->EvaluationCount() : -1;
  }

  TQELDatabaseRegistry registry_;
  std::unique_ptr<TQELLocalSession> session_;
};

TEST_F(ExpressionCursorTest, FilterCountsFollowTheNullAndCaseRules) {
  auto p = Create("P", {{"n", aftInteger}, {"s", aftString, 10}});
  Insert(*p, Int(1), Str("x"));
  Insert(*p, Null(), Str("y"));
  Insert(*p, Int(3), Null());
  struct Case {
    const char* filter;
    uint8_t options;
    int32_t count;
  };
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
  EXPECT_EQ(Count(*p), 3);
}

TEST_F(ExpressionCursorTest, FilterErrors) {
  auto p = Create("P", {{"n", aftInteger}});
  auto code = [&](const char* text) {
    try {
      p->SetFilter(text, 0);
    } catch (const EQELException& e) {
      return e.NativeError();
    }
    return 0;
  };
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
    const std::string name = i % 1000 == 0 ? smith_names[(i / 1000) % 3] : other_names[i % 4];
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
  EXPECT_EQ(Reads(*r), kRows / kPatients);

  r->SetFilter("Data > 7 AND 42 = Persnum", 0);
  EXPECT_EQ(Count(*r), patient_42_over_7);
  EXPECT_EQ(Reads(*r), kRows / kPatients);

  // A range on the index bounds the scan.
  r->SetFilter("Persnum < 3", 0);
  EXPECT_EQ(Count(*r), 3 * kRows / kPatients);
  EXPECT_EQ(Reads(*r), 3 * kRows / kPatients);

  // UPPER(c) = 'X' goes to the case-insensitive index on c.
  r->SetFilter("UPPER(Lastname) = 'SMITH'", 0);
  EXPECT_EQ(Count(*r), smiths);
  EXPECT_EQ(Reads(*r), smiths);

  // A case-sensitive equality cannot use that index, but answers right.
  r->SetFilter("Lastname = 'Smith'", 0);
  EXPECT_EQ(Count(*r), exact_smith);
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
  EXPECT_EQ(Count(*r), 0);
  r->CancelFilter();

  // LocateByValue compiles through the same path.
  EXPECT_TRUE(r->LocateByValue("UPPER(Lastname)", Str("JONES"), 0));
  TQELVariant found;
  r->GetFieldValue(2, found);
  EXPECT_EQ(found.AsString(), "Jones");
  EXPECT_FALSE(r->LocateByValue("Persnum + 0", Int(kPatients), 0));
}

TEST_F(ExpressionCursorTest, LocateConditions) {
  auto p = Create("P", {{"n", aftInteger}, {"s", aftString, 10}, {"d", aftDate}});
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
  locate.BuildLocateCondition(*p, "n; s", {&one.v, &apple.v}, true, false);
  p->First();
  ASSERT_EQ(p->GetRecord(gdNext), grFound);
  locate.SetRecordBuffer(p->RecordBuffer());
  EXPECT_TRUE(locate.IsTrue());
  // NULL equals NULL in a locate.
  TQELExpression nulls;
  const Val none = Null();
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
  text.SetString("20 - 5 - 4");
  sum.SetDefaultValue(text);
  ASSERT_NE(sum.DefaultExpression(), nullptr);
  TQELVariant value;
  sum.DefaultExpression()->Evaluate(value);
  EXPECT_EQ(value.AsInteger(), 11);
}

}  // namespace
}  // namespace qel
