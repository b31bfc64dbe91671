// Expressions without tables: literal arithmetic, functions, rounding,
// dates, parse errors, aggregates fed by hand, binding to column sources,
// moving conditions to joins and sub-queries run through a fake runner.
#include "engine/sql/sql_expression.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/codec/qel_exception.h"
#include "engine/core/values/date_time_values.h"
#include "engine/core/values/meta_object_def.h"
#include "engine/sql/column_source.h"
#include "engine/sql/expression_nodes_aggregates.h"
#include "engine/sql/expression_nodes_scalar.h"
#include "engine/sql/expression_nodes_values.h"
#include "engine/sql/query_runner.h"
#include "engine/sql/sql_params.h"
#include "platform/text/date_time.h"
#include "platform/text/identifier.h"

namespace qel {
namespace {

// A table of named integer and string columns with one current row.
class FakeSource : public TQELColumnSource {
 public:
  struct Column {
    std::string name;
    TQELAdvancedFieldType type;
  };
  // The row starts with one empty cell per column, so every column reads as NULL until Set is
  // called for it.
  FakeSource(std::string table, std::vector<Column> columns)
      : table_(std::move(table)), columns_(std::move(columns)), row_(columns_.size()) {}

  // An empty table qualifier accepts any column, while a non-empty one must match this table under
  // SameIdentifier, so "v.id" fails on the "p" source and the caller can try the other source. The
  // first column whose name matches wins, and its position becomes column_no.
  bool FindColumn(std::string_view table, std::string_view column,
                  TQELColumnInfo& info) const override {
    if (!table.empty() && !platform::SameIdentifier(table, table_)) return false;
    for (size_t i = 0; i < columns_.size(); ++i) {
      if (!platform::SameIdentifier(columns_[i].name, column)) continue;
      info.column_no = static_cast<int32_t>(i);
      info.type = columns_[i].type;
      // String columns report a size of 20 and all other types 0.
      info.size = IsStringType(columns_[i].type) ? 20 : 0;
      info.table_name = table_;
      info.column_name = columns_[i].name;
      return true;
    }
    return false;
  }
  // The variant is cleared to the column's base type before the cell is checked, so an empty cell
  // still yields a typed NULL. column_no is used unchecked and must come from FindColumn.
  void ReadColumn(int32_t column_no, TQELVariant& value) const override {
    const auto& cell = row_[static_cast<size_t>(column_no)];
    value.Clear(AdvancedToBaseType(columns_[static_cast<size_t>(column_no)].type));
    if (!cell.has_value) return;
    // The declared column type picks the field: a string column reads text, anything else reads
    // number, so text set on an integer column reads back as 0.
    if (IsStringType(columns_[static_cast<size_t>(column_no)].type)) {
      value.SetString(cell.text);
    } else {
      value.SetInteger(cell.number);
    }
  }
  // Each setter replaces the whole cell, so a number drops earlier text and text resets the number
  // to 0.
  void Set(size_t column, int32_t number) { row_[column] = Cell{true, number, {}}; }
  void Set(size_t column, const std::string& text) { row_[column] = Cell{true, 0, text}; }
  void SetNull(size_t column) { row_[column] = Cell{}; }

 private:
  struct Cell {
    bool has_value = false;
    int32_t number = 0;
    std::string text;
  };
  std::string table_;
  std::vector<Column> columns_;
  std::vector<Cell> row_;
};

// Parses `text` as a value expression (or a search condition).
std::unique_ptr<TQELExpression> Parse(const std::string& text, bool condition = false,
                                      const TQELSQLParams* params = nullptr,
                                      TQELQueryRunner* runner = nullptr) {
  // GetNextCommand moves the lexer onto the first command, which the parse methods then read token
  // by token.
  TQELLexer lexer(text, false, params);
  lexer.GetNextCommand();
  auto e = std::make_unique<TQELExpression>();
  // The runner is attached before parsing because FakeRunner::Prepare reads tokens from this
  // lexer, which exists only inside this function.
  e->QueryRunner = runner;
  if (condition) {
    e->ParseSearchCondition(lexer);
  } else {
    e->ParseValueExpression(lexer);
  }
  TToken rest;
  // A token still current after the parse means the expression stopped early; the check records a
  // failure but the expression is still returned.
  EXPECT_FALSE(lexer.GetCurrentToken(rest)) << text << ": left over '" << rest.Text << "'";
  return e;
}

// Parses and evaluates once and returns the native code of the first EQELException from either
// step, or 0 when both succeed; other exception types propagate.
int32_t ErrorOf(const std::string& text, bool condition = false) {
  try {
    Parse(text, condition)->GetValue(true);
  } catch (const EQELException& e) {
    return e.NativeError();
  }
  return 0;
}

// Gives the day number that AsDate results are compared against.
int32_t Day(int y, int m, int d) {
  return platform::DateTimeToDayNumber(platform::EncodeDate(y, m, d));
}

TEST(SQLExpressionTest, ValuesOfTextAndIntegerExpressions) {
  struct Case {
    const char* text;
    const char* expected;  // "NULL" for a NULL result
    TQELBaseFieldType type;
  };
  // Worked cases: 20 - 5 - 4 groups to the left (11), 9 / 4 truncates to 2, and || skips NULL
  // where + yields NULL. ABS(-7) + SQR(3) + SIGN(-4) is 7 + 9 - 1 = 15, and CEIL(1.2) * 10 +
  // FLOOR(-1.2) is 20 - 2 = 18. Plain ROUND sends 0.5, 2.5 and 3.5 to the even neighbour (0, 2,
  // 4). The literal type changes between 2147483646 (bftInteger) and 2147483647 (bftLargeint).
  const Case cases[] = {
      {"20 - 5 - 4", "11", bftInteger},
      {"9 / 4", "2", bftInteger},
      {"2 * 3 + 4", "10", bftInteger},
      {"-2 * 3", "-6", bftInteger},
      {"'a' || NULL || 'b'", "ab", bftString},
      {"'ab' + 'cd'", "abcd", bftString},
      {"2 + NULL", "NULL", bftInteger},
      {"1 + NULL", "NULL", bftInteger},
      {"SUBSTRING('registry' FROM 3 FOR 4)", "gist", bftString},
      {"SUBSTRING('abcdef', 3)", "cdef", bftString},
      {"POSITION('t' IN 'registry')", "6", bftInteger},
      {"POSITION('x', 'registry')", "0", bftInteger},
      {"CAST('registry' AS CHAR(3))", "reg", bftChar},
      {"CAST(123 AS VARCHAR)", "123", bftString},
      {"UPPER('MixEd') || LOWER('MixEd')", "MIXEDmixed", bftString},
      {"TRIM('  pad  ') || '|' || LTRIM('  l') || RTRIM('r  ') || '|'", "pad|lr|", bftString},
      {"LENGTH(NULL)", "0", bftInteger},
      {"LENGTH('four')", "4", bftInteger},
      {"ROUND(0.5)", "0", bftInteger},
      {"ROUND(2.5)", "2", bftInteger},
      {"ROUND(3.5)", "4", bftInteger},
      {"ROUND(-1.5, 0, RNDDOWN)", "-1", bftFloat},
      {"2147483646", "2147483646", bftInteger},
      {"2147483647", "2147483647", bftLargeint},
      {"CASE 2 WHEN 1 THEN 'one' WHEN 2 THEN 'two' ELSE 'many' END", "two", bftString},
      {"CASE WHEN 1 = 2 THEN 'no' ELSE 'else' END", "else", bftString},
      {"CASE 'B' WHEN 'b' THEN 'folded' END", "folded", bftString},
      {"CASE 3 WHEN 1 THEN 'one' END", "NULL", bftString},
      {"COALESCE(NULL, NULL, 'third')", "third", bftString},
      {"TOSTRING(DATE '2011-12-25', 'YYYY/MM/DD')", "2011/12/25", bftString},
      {"EXTRACT(MONTH FROM DATE '2011-12-25')", "12", bftWord},
      {"EXTRACT(MINUTE FROM TIME '10:42:07')", "42", bftWord},
      {"ABS(-7) + SQR(3) + SIGN(-4)", "15", bftInteger},
      {"CEIL(1.2) * 10 + FLOOR(-1.2)", "18", bftInteger},
      {"MIMETOBIN('cmVnaXN0cnk=')", "registry", bftString},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto e = Parse(c.text);
    const TQELVariant& v = e->GetValue(true);
    // The type is checked on every case, NULL results included.
    EXPECT_EQ(v.DataType(), c.type);
    if (std::string(c.expected) == "NULL") {
      EXPECT_TRUE(v.IsNull());
    } else if (v.DataType() == bftFloat) {
      EXPECT_DOUBLE_EQ(v.AsFloat(), std::stod(c.expected));
    } else {
      EXPECT_EQ(v.AsString(), c.expected);
    }
  }
}

TEST(SQLExpressionTest, RoundingModesWorkOnTheDecimalValue) {
  struct Case {
    const char* text;
    double expected;
  };
  // Without a mode, ties go to the even digit: 0.125 gives 0.12, 2.25 gives 2.2 and 1250 at -2
  // gives 1200. 2.675 with HALFUP gives 2.68 although its binary double lies just below 2.675, so
  // rounding follows the decimal digits. RNDUP on 0.12 keeps 0.12 because nothing is cut off.
  const Case cases[] = {
      {"ROUND(0.125, 2)", 0.12},
      {"ROUND(0.125, 2, HALFUP)", 0.13},
      {"ROUND(-0.125, 2, HALFNEG)", -0.13},
      {"ROUND(-0.125, 2, HALFPOS)", -0.12},
      {"ROUND(0.375, 2, HALFDOWN)", 0.37},
      {"ROUND(0.375, 2, HALFEVEN)", 0.38},
      {"ROUND(0.121, 2, RNDUP)", 0.13},
      {"ROUND(0.129, 2, RNDDOWN)", 0.12},
      {"ROUND(-0.121, 2, RNDNEG)", -0.13},
      {"ROUND(-0.129, 2, RNDPOS)", -0.12},
      {"ROUND(0.12, 2, RNDUP)", 0.12},
      {"ROUND(2.25, 1)", 2.2},
      {"ROUND(2.25, 1, HALFUP)", 2.3},
      {"ROUND(2.675, 2, HALFUP)", 2.68},
      {"ROUND(1250, -2)", 1200},
      {"ROUND(0.004, 2, RNDUP)", 0.01},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto e = Parse(c.text);
    EXPECT_DOUBLE_EQ(e->GetValue(true).AsFloat(), c.expected);
  }
}

TEST(SQLExpressionTest, DateLiteralsTakePartInArithmetic) {
  // Adding or subtracting an integer moves a date by whole days, here across the leap day of 2012.
  auto next = Parse("DATE '2012-02-28' + 1");
  EXPECT_EQ(next->GetValue(true).DataType(), bftDate);
  EXPECT_EQ(next->GetValue(true).AsDate(), Day(2012, 2, 29));
  auto back = Parse("DATE '2012-03-01' - 1");
  EXPECT_EQ(back->GetValue(true).AsDate(), Day(2012, 2, 29));
  auto stamp = Parse("TIMESTAMP '2012-02-28 10:00:00'");
  // A timestamp compares as a day number plus milliseconds since midnight: 10:00:00 is 10 * 3600 *
  // 1000 = 36,000,000.
  EXPECT_EQ(stamp->GetValue(true).AsDateTime(),
            (TQELDateTimeValue{Day(2012, 2, 28), 10 * 3600 * 1000}));
  auto today = Parse("CURRENT_DATE + 1 - CURRENT_DATE");
  EXPECT_EQ(Parse("CURRENT_DATE + 1")->GetValue(true).AsDate(),
            Parse("CURRENT_DATE")->GetValue(true).AsDate() + 1);
}

// A program without the table component answers LASTAUTOINC with 10537 when
// the expression is evaluated; programs linking the whole engine have it.
TEST(SQLExpressionTest, LastAutoIncWithoutTheTableComponentRaises10537) {
  struct SourceOff {
    // The member initializer runs before the constructor body, so saved holds the installed source
    // before it is cleared. The destructor puts it back so later tests see the original source.
    TQELLastAutoIncSource* saved = LastAutoIncSource();
    SourceOff() { SetLastAutoIncSource(nullptr); }
    ~SourceOff() { SetLastAutoIncSource(saved); }
  } off;
  EXPECT_EQ(ErrorOf("LASTAUTOINC(t, c)"), 10537);
}

TEST(SQLExpressionTest, ParseErrorsCarryTheirCodes) {
  struct Case {
    const char* text;
    bool condition;
    int32_t code;
  };
  // ErrorOf also evaluates, so a code may come from parsing or from evaluation; each case expects
  // one exact native code.
  const Case cases[] = {
      {"DATE '2011-02-30'", false, 20284},
      {"TIME '25:00:00'", false, 20286},
      {"COALESCE()", false, 20276},
      {"'50%' LIKE '50!%' ESCAPE '!!'", true, 20294},
      {"ROUND(2.5, 0, SELECT)", false, 30505},
      {"ROUND(2.5, 0, BOGUS)", false, 30505},
      {"ROUND(2.5 2)", false, 30506},
      {"CAST(1 AS NOTATYPE)", false, 30077},
      {"SUBSTRING('a' 1)", false, 30100},
      {"POSITION('a' 'b')", false, 30080},
      {"EXTRACT(WEEK FROM DATE '2011-01-01')", false, 20278},
      {"EXTRACT(DATE FROM DATE '2011-01-01')", false, 20279},
      {"COUNT(* 1)", false, 30073},
      {"SUM()", false, 30102},
      {"POWER(2 3)", false, 20267},
      {"CASE 1 THEN 2 END", false, 30468},
      {"CASE WHEN 1 = 1 THEN 2", false, 30478},
      {"TOSTRING(DATE '2011-01-01', 5)", false, 30096},
      {"a IS MAYBE", true, 30067},
      {"a = 1 AND", true, 30069},
      {"a = 1 OR", true, 30070},
      {"(SELECT 1)", false, 10539},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ErrorOf(c.text, c.condition), c.code);
  }
  // The message gives a 1-based position: SELECT starts at character 15 of "ROUND(2.5, 0,
  // SELECT)".
  try {
    Parse("ROUND(2.5, 0, SELECT)");
    // Reached only if parsing did not throw.
    FAIL();
  } catch (const EQELException& e) {
    EXPECT_NE(e.Text().find("found at line 1, column 15"), std::string::npos) << e.Text();
  }
}

TEST(SQLExpressionTest, ParametersAreValuesNeverNames) {
  TQELSQLParams params;
  // The unnamed first parameter fills the first '?'; the second is also reachable by its name
  // through :n.
  params.AddParam().SetInteger(5);
  TQELSQLParam& name = params.AddParam();
  name.SetName("n");
  name.SetString("Persnum");
  // The string parameter spells a column name; it is the text itself.
  auto e = Parse("? || '/' || :n", false, &params);
  EXPECT_EQ(e->GetValue(true).AsString(), "5/Persnum");
  auto compared = Parse(":n = 'PERSNUM'", true, &params);
  EXPECT_FALSE(compared->IsTrue());
  // A '?' beyond the last parameter has no value.
  try {
    // Only two parameters exist, so the third '?' has none. The message names the missing one by
    // its position, 'Param3', and the error is raised by Parse itself.
    Parse("? + ? + ?", false, &params);
    FAIL();
  } catch (const EQELException& e) {
    EXPECT_EQ(e.NativeError(), 30358);
    EXPECT_EQ(e.Text(), "Value for parameter 'Param3' not found");
  }
}

TEST(SQLExpressionTest, ThreeValuedLogic) {
  struct Case {
    const char* text;
    int expected;  // 0 false, 1 true, 2 NULL
  };
  // NULL AND FALSE is false and NULL OR TRUE is true, because the known operand decides. 'B' IN
  // ('a', 'b') is true, so this comparison ignores case. With ESCAPE '!', '!%' matches a literal
  // percent sign, so '500' fails.
  const Case cases[] = {
      {"NOT NULL", 2},
      {"NULL AND FALSE", 0},
      {"NULL OR TRUE", 1},
      {"NULL AND TRUE", 2},
      {"NULL IN (1, 2)", 2},
      {"3 IN (1, 2)", 0},
      {"'B' IN ('a', 'b')", 1},
      {"2 BETWEEN 1 AND NULL", 2},
      {"2 NOT BETWEEN 3 AND 4", 1},
      {"NULL IS UNKNOWN", 1},
      {"(1 = 1) IS FALSE", 0},
      {"(1 = 2) IS NOT TRUE", 1},
      {"'abc' LIKE 'a_c'", 1},
      {"'50%' LIKE '50!%' ESCAPE '!'", 1},
      {"'500' LIKE '50!%' ESCAPE '!'", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto e = Parse(c.text, true);
    const TQELVariant& v = e->GetValue(true);
    if (c.expected == 2) {
      EXPECT_TRUE(v.IsNull());
    } else {
      ASSERT_FALSE(v.IsNull());
      EXPECT_EQ(v.AsLogical(), c.expected == 1);
    }
  }
}

TEST(SQLExpressionTest, ValidValueExpressions) {
  // The cases reject a dangling operator, two adjacent operands, two commands separated by ';' and
  // empty text.
  EXPECT_TRUE(TQELExpression::IsValidValueExpression("a + 1"));
  EXPECT_TRUE(TQELExpression::IsValidValueExpression("UPPER(p) || 'x'"));
  EXPECT_FALSE(TQELExpression::IsValidValueExpression("a + "));
  EXPECT_FALSE(TQELExpression::IsValidValueExpression("a b"));
  EXPECT_FALSE(TQELExpression::IsValidValueExpression("1; 2"));
  EXPECT_FALSE(TQELExpression::IsValidValueExpression(""));
}

TEST(SQLExpressionTest, DeepNestingStaysCheap) {
  // Each level offers the parser several alternatives; remembered failures
  // keep this linear.
  std::string text = "a = 1";
  // Wraps the condition in 60 pairs of parentheses.
  for (int i = 0; i < 60; ++i) text = "(" + text + ")";
  FakeSource source("t", {{"a", aftInteger}});
  source.Set(0, 1);
  auto e = Parse(text, true);
  // A null second source is allowed when every column comes from the first.
  e->BindToOperators(&source, nullptr);
  EXPECT_TRUE(e->IsTrue());
  // 5000 levels of nesting must end in error 10538 rather than recursing without limit.
  std::string too_deep(5000, '(');
  EXPECT_EQ(ErrorOf(too_deep + "1" + std::string(5000, ')')), 10538);
}

// ---------------------------------------------------------------- aggregates

TEST(SQLExpressionTest, AggregatesHonourDistinct) {
  struct Case {
    const char* text;
    double expected;
  };
  // The fed values are 1, 1, 2, NULL, 2. Non-NULL values give COUNT 4, SUM 6 and AVG 1.5; distinct
  // values {1, 2} give 2, 3 and 1.5. COUNT(*) counts all 5 rows, the NULL one included.
  const Case cases[] = {
      {"COUNT(DISTINCT v)", 2}, {"SUM(DISTINCT v)", 3}, {"AVG(DISTINCT v)", 1.5},
      {"COUNT(v)", 4},          {"SUM(v)", 6},          {"AVG(v)", 1.5},
      {"COUNT(*)", 5},          {"MIN(v)", 1},          {"MAX(v)", 2},
  };
  FakeSource source("t", {{"v", aftInteger}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto e = Parse(c.text);
    // Binding comes before accumulation so that Accumulate can read v from the source's current
    // row.
    e->BindToOperators(&source, nullptr);
    ASSERT_TRUE(e->HasAggregate());
    e->ResetAggregates();
    const int values[] = {1, 1, 2, -1, 2};
    for (int v : values) {
      // -1 marks a NULL row in the fed values.
      if (v < 0) {
        source.SetNull(0);
      } else {
        source.Set(0, v);
      }
      e->Accumulate();
    }
    // AsFloat lets integer counts and float averages share one comparison.
    EXPECT_DOUBLE_EQ(e->GetValue(true).AsFloat(), c.expected);
    // A reset group starts again from nothing.
    e->ResetAggregates();
    const TQELVariant& empty = e->GetValue(true);
    // rfind at position 0 is a prefix test: an empty COUNT group gives 0, while every other
    // aggregate gives NULL.
    if (std::string(c.text).rfind("COUNT", 0) == 0) {
      EXPECT_EQ(empty.AsInteger(), 0);
    } else {
      EXPECT_TRUE(empty.IsNull());
    }
  }
}

TEST(SQLExpressionTest, AggregateTypesAndErrors) {
  FakeSource source("t", {{"v", aftInteger}, {"s", aftString}});
  auto sum = Parse("SUM(v)");
  sum->BindToOperators(&source, nullptr);
  // SUM over an integer column reports aftLargeint once bound; AVG reports aftFloat even without
  // binding.
  EXPECT_EQ(sum->GetDataType(), aftLargeint);
  EXPECT_EQ(Parse("AVG(v)")->GetDataType(), aftFloat);
  auto text_sum = Parse("SUM(s)");
  text_sum->BindToOperators(&source, nullptr);
  source.Set(1, std::string("x"));
  try {
    // A string column is accepted at binding; the error comes when the first value is accumulated.
    text_sum->Accumulate();
    FAIL();
  } catch (const EQELException& e) {
    EXPECT_EQ(e.NativeError(), 30132);
  }
  auto count = Parse("COUNT(*)");
  // SetCount gives COUNT(*) its result directly, with no rows accumulated.
  count->SetCount(7);
  EXPECT_EQ(count->GetValue(true).AsInteger(), 7);
}

// ---------------------------------------------------------------- binding and joins

TEST(SQLExpressionTest, ColumnsBindToTheirSourceAndReportMissingOrAmbiguousOnes) {
  FakeSource persons("p", {{"id", aftInteger}, {"Last name", aftString}});
  FakeSource visits("v", {{"id", aftInteger}, {"pid", aftInteger}});
  persons.Set(0, 7);
  persons.Set(1, std::string("Smith"));
  visits.Set(0, 1);
  visits.Set(1, 7);
  // Quoted and bracketed names resolve to the column, but the unqualified double-quoted text comes
  // out as the literal "Last name".
  auto quoted = Parse("p.\"Last name\" || [Last name] || \"Last name\"");
  quoted->BindToOperators(&persons, &visits);
  EXPECT_EQ(quoted->GetValue(true).AsString(), "SmithSmithLast name");
  // p.id is qualified and pid exists only in visits, so both bind; 7 = 7 is true.
  auto joined = Parse("p.id = pid", true);
  joined->BindToOperators(&persons, &visits);
  EXPECT_TRUE(joined->IsTrue());
  // Only binding happens here, so the codes come from name resolution: id is in both sources,
  // nothing is in neither, and v.id is qualified.
  auto codes = [&](const char* text) {
    try {
      Parse(text, true)->BindToOperators(&persons, &visits);
    } catch (const EQELException& e) {
      return e.NativeError();
    }
    return 0;
  };
  EXPECT_EQ(codes("id = 1"), 10404);
  EXPECT_EQ(codes("nothing = 1"), 30197);
  EXPECT_EQ(codes("v.id = 1"), 0);
}

TEST(SQLExpressionTest, PushDownMovesOnlyWhatTheJoinCanEvaluate) {
  FakeSource a("a", {{"x", aftInteger}});
  FakeSource b("b", {{"y", aftInteger}});
  FakeSource c("c", {{"z", aftInteger}});
  auto e = Parse("x = 1 AND z = 3 AND y = x AND 1 = 1", true);
  // Each conjunct whose columns all come from a or b moves into the returned expression, and a
  // conjunct with no columns moves as well.
  std::unique_ptr<TQELExpression> pushed = e->PushDownToJoin(&a, &b);
  ASSERT_TRUE(pushed);
  // x = 1, y = x and 1 = 1 go to the join; z = 3 stays.
  ASSERT_EQ(pushed->Root()->Children.size(), 3u);
  ASSERT_TRUE(e->Root() != nullptr);
  EXPECT_TRUE(e->UsesOnlyFields({"z"}));
  EXPECT_FALSE(pushed->UsesOnlyFields({"z"}));
  a.Set(0, 1);
  b.Set(0, 1);
  c.Set(0, 3);
  // Each part is bound to its own sources after the split.
  pushed->BindToOperators(&a, &b);
  e->BindToOperators(&c, nullptr);
  EXPECT_TRUE(pushed->IsTrue());
  EXPECT_TRUE(e->IsTrue());
  // With y = 2 and x = 1, y = x fails, which shows the bound columns read the current row at every
  // evaluation.
  b.Set(0, 2);
  EXPECT_FALSE(pushed->IsTrue());
  // Nothing qualifies: nothing moves.
  auto other = Parse("z = 3", true);
  // A null result means nothing moved, and the original condition stays whole.
  EXPECT_FALSE(other->PushDownToJoin(&a, &b));
  EXPECT_TRUE(other->Root() != nullptr);
}

TEST(SQLExpressionTest, EquiJoinKeysAreTakenOutOfTheCondition) {
  FakeSource a("a", {{"x", aftInteger}, {"k", aftInteger}});
  FakeSource b("b", {{"y", aftInteger}, {"j", aftInteger}});
  auto e = Parse("y = x AND a.k = b.j AND x > 3 AND x = k", true);
  std::vector<TQELSelectItem> a_keys;
  std::vector<TQELSelectItem> b_keys;
  // Only equalities with one column from each side become keys, in written order. The a-side
  // column always goes to a_keys, so y = x yields a.x and b.y. x > 3 is not an equality and x = k
  // uses only a, so both stay.
  EXPECT_EQ(e->ExtractJoinKeys(&a, &b, a_keys, b_keys), 2);
  ASSERT_EQ(a_keys.size(), 2u);
  EXPECT_EQ(a_keys[0].table + "." + a_keys[0].column, "a.x");
  EXPECT_EQ(b_keys[0].table + "." + b_keys[0].column, "b.y");
  EXPECT_EQ(a_keys[1].column, "k");
  EXPECT_EQ(b_keys[1].column, "j");
  // What is left: x > 3 AND x = k (both on one side).
  ASSERT_TRUE(e->Root() != nullptr);
  EXPECT_EQ(e->Root()->Children.size(), 2u);
}

TEST(SQLExpressionTest, AliasesResolveToTheirColumns) {
  FakeSource a("a", {{"x", aftInteger}});
  a.Set(0, 4);
  auto e = Parse("total + 1");
  // The single entry ties the name total to column x of a, so after binding total reads 4 and the
  // sum is 5.
  e->ResolveAliases({{"a", "x", "total"}});
  e->BindToOperators(&a, nullptr);
  EXPECT_EQ(e->GetValue(true).AsInteger(), 5);
}

// ---------------------------------------------------------------- sub-queries

// A runner whose queries are the table named after FROM in a fixed set.
class FakeRunner : public TQELQueryRunner {
 public:
  // Any negative value in a row reads as NULL; runs counts each Run call.
  std::map<std::string, std::vector<std::vector<int>>> tables;  // -1 is NULL
  int runs = 0;

  class Result : public TQELQueryResult {
   public:
    explicit Result(const std::vector<std::vector<int>>& rows) : rows_(rows) {}
    // An empty table reports one field, so "none" looks like a one-column result.
    int32_t FieldCount() const override {
      return rows_.empty() ? 1 : static_cast<int32_t>(rows_[0].size());
    }
    // row_ starts at -1, so the first Next moves to row 0, and Next returns false once past the
    // last row.
    bool Next() override { return ++row_ < static_cast<int>(rows_.size()); }
    void GetValue(int32_t field_no, TQELVariant& value) const override {
      value.Clear(bftInteger);
      const int v = rows_[static_cast<size_t>(row_)][static_cast<size_t>(field_no)];
      // A negative value leaves the cleared integer variant NULL.
      if (v >= 0) value.SetInteger(v);
    }

   private:
    // The result refers to the runner's table, so it must not outlive that map entry.
    const std::vector<std::vector<int>>& rows_;
    int row_ = -1;
  };
  class Query : public TQELPreparedQuery {
   public:
    Query(FakeRunner& runner, std::string table) : runner_(runner), table_(std::move(table)) {}
    // Reporting no dependence on the outer row lets the expression reuse one run, as the last test
    // counts.
    bool DependsOnOuterRow() const override { return false; }
    TQELAdvancedFieldType FirstColumnType() const override { return aftInteger; }
    std::unique_ptr<TQELQueryResult> Run(const TQELColumnSource*) override {
      ++runner_.runs;
      // at throws std::out_of_range for a table name that was never registered.
      return std::make_unique<Result>(runner_.tables.at(table_));
    }

   private:
    FakeRunner& runner_;
    std::string table_;
  };
  // The sub-query is the token range from first up to end of the current command. It must begin
  // with SELECT, and the token after the first FROM names the table; with no FROM, Prepare throws
  // native error 1.
  std::unique_ptr<TQELPreparedQuery> Prepare(const TQELLexer& lexer, int32_t first,
                                             int32_t end) override {
    const auto& tokens = lexer.Commands()[lexer.CurrentCommandNo()].Tokens;
    EXPECT_EQ(tokens[first].ReservedWordNo, rwSELECT);
    for (int32_t i = first; i < end; ++i) {
      if (tokens[i].ReservedWordNo == rwFROM)
        return std::make_unique<Query>(*this, tokens[i + 1].Text);
    }
    throw EQELException(1, "no FROM");
  }
};

TEST(SQLExpressionTest, SubqueriesRunThroughTheRunner) {
  FakeRunner runner;
  runner.tables["one"] = {{4}};
  runner.tables["two"] = {{1}, {6}};
  runner.tables["none"] = {};
  runner.tables["withnull"] = {{1}, {-1}};
  runner.tables["wide"] = {{1, 2}};
  struct Case {
    const char* text;
    int expected;  // 0, 1, 2 = NULL
  };
  // ALL over no rows is true and ANY over no rows is false. NULL IN or NOT IN a non-empty set
  // gives NULL.
  const Case cases[] = {
      {"4 = (SELECT x FROM one)", 1},         {"1 + (SELECT x FROM none) IS NULL", 1},
      {"1 + (SELECT x FROM two) = 2", 1},     {"5 > ALL (SELECT y FROM none)", 1},
      {"5 > ANY (SELECT y FROM none)", 0},    {"5 > ANY (SELECT y FROM two)", 1},
      {"5 > ALL (SELECT y FROM two)", 0},     {"6 IN (SELECT y FROM two)", 1},
      {"3 NOT IN (SELECT y FROM two)", 1},    {"NULL IN (SELECT y FROM two)", 2},
      {"NULL NOT IN (SELECT y FROM two)", 2}, {"EXISTS (SELECT y FROM two)", 1},
      {"EXISTS ((SELECT y FROM none))", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto e = Parse(c.text, true, nullptr, &runner);
    const TQELVariant& v = e->GetValue(true);
    if (c.expected == 2) {
      EXPECT_TRUE(v.IsNull());
    } else {
      ASSERT_FALSE(v.IsNull());
      EXPECT_EQ(v.AsLogical(), c.expected == 1);
    }
  }
  // Unlike the binding lambda above, this one also evaluates, so the codes can come from running
  // the sub-query.
  auto code = [&](const char* text) {
    try {
      Parse(text, true, nullptr, &runner)->GetValue(true);
    } catch (const EQELException& e) {
      return e.NativeError();
    }
    return 0;
  };
  EXPECT_EQ(code("1 = (SELECT y FROM two)"), 20247);
  EXPECT_EQ(code("1 = (SELECT y FROM none)"), 20249);
  EXPECT_EQ(code("1 = (SELECT y FROM wide)"), 20246);
  EXPECT_EQ(code("EXISTS ((SELECT y FROM two) 1)"), 30492);
  // An uncorrelated sub-query runs once however often it is asked.
  runner.runs = 0;
  auto repeated = Parse("6 IN (SELECT y FROM two)", true, nullptr, &runner);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(repeated->IsTrue());
  EXPECT_EQ(runner.runs, 1);
}

}  // namespace
}  // namespace qel
