// Values through SQL statements: MEMO and WIDEMEMO columns inside
// expressions of the select list and copied by INSERT ... SELECT, text
// written into wide columns by every statement, MIN / MAX of memos, the
// names INSERT's and the other statements' column lists take, where a
// surplus INSERT value is reported, and expressions nested sixty deep.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/api/qel_table.h"
#include "engine/codec/qel_exception.h"
#include "engine/sql/sql_expression_compiler.h"
#include "engine/sql/sql_params.h"
#include "engine/sql/sql_processor.h"
#include "testing/engine/memory_tables.h"
#include "testing/engine/result_rows.h"
#include "testing/engine/sql_cases.h"

namespace qel {
namespace {

using test::MemoryTables;
using test::Rows;

// Every test runs SQL through one processor on the MEMORY database. Tables made with Table are
// handed to tables_ so they are dropped along with the fixture.
class SqlValuesTest : public testing::Test {
 protected:
  // Installs the SQL expression support before any statement of a test runs.
  SqlValuesTest() { InstallSqlExpressions(); }

  // Creates a table with `columns` (SQL column definitions), dropped with the
  // fixture.
  void Table(const std::string& name, const std::string& columns) {
    Run("CREATE TABLE " + name + " (" + columns + ")");
    // The name is adopted only after its CREATE TABLE statement has run.
    tables_.Adopt(name);
  }

  Rows Run(const std::string& sql) { return test::RunSql(processor_, sql); }
  void ExpectRows(const std::vector<test::SqlRowsCase>& cases) {
    test::ExpectSqlRows(processor_, cases);
  }
  void ExpectErrors(const std::vector<test::SqlErrorCase>& cases) {
    test::ExpectSqlErrors(processor_, cases);
  }

  // Declared before processor_, so it is destroyed after it: the processor goes first, then the
  // adopted tables are dropped.
  MemoryTables tables_;
  TQELSQLProcessor processor_{"MEMORY", "", true};
};

// ---------------------------------------------------------------- MEMO in expressions

TEST_F(SqlValuesTest, MemoColumnsReadAsTheirTextInSelectListExpressions) {
  Table("VM", "id INTEGER, m MEMO, w WIDEMEMO");
  Run("INSERT INTO VM VALUES (1, 'memo text', 'wide text')");
  Run("INSERT INTO VM VALUES (2, NULL, NULL)");
  // 'memo text' has 9 characters, so LENGTH gives 9 and SUBSTRING FROM 6 gives 'text'. In the NULL
  // row, COALESCE gives 'none', LENGTH is expected as 0 and UPPER stays NULL.
  ExpectRows({
      {"SELECT id, LENGTH(m), UPPER(m), CAST(m AS VARCHAR(20)), m || '!' FROM VM WHERE id = 1",
       {"1|9|MEMO TEXT|memo text|memo text!"}},
      {"SELECT LOWER(UPPER(m)), SUBSTRING(m FROM 6), TRIM('  ' || m) FROM VM WHERE id = 1",
       {"memo text|text|memo text"}},
      {"SELECT LENGTH(w), UPPER(w), w || '!' FROM VM WHERE id = 1", {"9|WIDE TEXT|wide text!"}},
      {"SELECT COALESCE(m, 'none'), LENGTH(m), UPPER(m) FROM VM WHERE id = 2", {"none|0|NULL"}},
      {"SELECT id, CASE WHEN id = 1 THEN m ELSE 'other' END FROM VM ORDER BY id",
       {"1|memo text", "2|other"}},
      // The same text whether the expression stands in the select list or in WHERE.
      {"SELECT id FROM VM WHERE UPPER(m) = 'MEMO TEXT' AND LENGTH(m) = 9", {"1"}},
  });
}

TEST_F(SqlValuesTest, InsertSelectCopiesExpressionsOfMemoColumns) {
  Table("VM2", "id INTEGER, m MEMO");
  Table("VS2", "id INTEGER, v VARCHAR(50)");
  Table("VW2", "id INTEGER, m WIDEMEMO, c MEMO");
  Run("INSERT INTO VM2 VALUES (1, 'memo text'), (2, 'second')");
  // UPPER of a memo is written into a VARCHAR(50). The next INSERT writes a concatenation into a
  // WIDEMEMO and the plain memo into a MEMO.
  Run("INSERT INTO VS2 SELECT id, UPPER(m) FROM VM2");
  Run("INSERT INTO VW2 SELECT id, m || '?', m FROM VM2");
  ExpectRows({
      {"SELECT * FROM VS2 ORDER BY id", {"1|MEMO TEXT", "2|SECOND"}},
      {"SELECT * FROM VW2 ORDER BY id", {"1|memo text?|memo text", "2|second?|second"}},
  });
}

TEST_F(SqlValuesTest, MinAndMaxOfMemoCompareTextWithoutRegardToCase) {
  Table("VM3", "id INTEGER, m MEMO, w WIDEMEMO, g INTEGER");
  // Among 'a', 'B' and 'c', MAX is 'c' and MIN is 'a'. For ids 1 and 2, MAX is 'B' only because
  // case is ignored, since 'B' sorts before 'a' in byte order. The same holds for 'Bee' over
  // 'ant', and the NULL in row 3 is left out.
  Run("INSERT INTO VM3 VALUES (1, 'a', 'Bee', 1), (2, 'B', 'ant', 1), (3, 'c', NULL, 2)");
  ExpectRows({
      {"SELECT MAX(m), MIN(m) FROM VM3", {"c|a"}},
      {"SELECT MAX(m) FROM VM3 WHERE id < 3", {"B"}},
      {"SELECT MAX(w), MIN(w) FROM VM3", {"Bee|ant"}},
      {"SELECT g, MAX(m) FROM VM3 GROUP BY g ORDER BY g", {"1|B", "2|c"}},
  });
}

// ---------------------------------------------------------------- wide targets

TEST_F(SqlValuesTest, TextWrittenIntoWideColumnsIsWidened) {
  Table("VW", "id INTEGER, m WIDEMEMO, s WIDESTRING(20), c WIDECHAR(5)");
  Table("VN", "id INTEGER, t VARCHAR(20)");
  // c is filled only here. Rows inserted later without c read NULL in that column.
  Run("INSERT INTO VW VALUES (1, 'wide memo', 'wide str', 'abc')");
  // Odd lengths keep their last character.
  Run("INSERT INTO VW (id, m, s) VALUES (2, 'odd', 'xyz')");
  Run("INSERT INTO VN VALUES (3, 'from narrow')");
  // INSERT ... SELECT copies one narrow VARCHAR column into both a WIDEMEMO and a WIDESTRING.
  Run("INSERT INTO VW (id, m, s) SELECT id, t, t FROM VN");
  // Adds a parameter named p with a string value. The INSERT below uses :p for two wide columns.
  processor_.Params().AddParam().SetName("p");
  processor_.Params().Items(0).SetString("param text");
  Run("INSERT INTO VW (id, m, s) VALUES (4, :p, :p)");
  ExpectRows({
      {"SELECT * FROM VW ORDER BY id",
       {"1|wide memo|wide str|abc", "2|odd|xyz|NULL", "3|from narrow|from narrow|NULL",
        "4|param text|param text|NULL"}},
      {"SELECT id, LENGTH(m), LENGTH(s) FROM VW WHERE id = 2", {"2|3|3"}},
  });
  Run("UPDATE VW SET m = 'changed', s = 'chg' WHERE id = 1");
  // Concatenation reads a wide column and writes the result back to it, turning 'odd' into 'odd!'.
  Run("UPDATE VW SET m = m || '!' WHERE id = 2");
  ExpectRows({{"SELECT id, m, s FROM VW WHERE id < 3 ORDER BY id", {"1|changed|chg", "2|odd!|xyz"}}});
}

// ---------------------------------------------------------------- column lists

TEST_F(SqlValuesTest, QuotedAndBracketedNamesServeInEveryColumnList) {
  // Square brackets, double quotes and back quotes each name a column. Each name is then written
  // in another form in INSERT, UPDATE, CREATE INDEX, SELECT and GROUP BY. The UPDATE turns select
  // 2 into 12, so ordering by it puts 4 before 12.
  Table("VQ", "[order] INTEGER, \"Last name\" VARCHAR(20), `select` INTEGER");
  ExpectRows({
      {"INSERT INTO VQ ([order], \"Last name\", `select`) VALUES (1, 'Smith', 2)", {}},
      {"INSERT INTO VQ (`order`, [Last name], [select]) VALUES (3, 'Jones', 4)", {}},
      {"UPDATE VQ SET `select` = `select` + 10, [order] = [order] WHERE `order` = 1", {}},
      {"CREATE INDEX VQBySelect ON VQ (`select`)", {}},
      {"SELECT [order], `select`, [Last name] FROM VQ ORDER BY `select`",
       {"3|4|Jones", "1|12|Smith"}},
      {"SELECT `order`, COUNT(*) FROM VQ GROUP BY `order` ORDER BY `order`", {"1|1", "3|1"}},
      {"SELECT `select` AS `from` FROM VQ WHERE `order` = 3", {"4"}},
  });
  // Unquoted, the reserved word is no name.
  ExpectErrors({
      {"INSERT INTO VQ ([order], select) VALUES (1, 2)", 2156,
       "Field name expected, but 'select' found at line 1, column 26"},
  });
}

TEST_F(SqlValuesTest, SurplusInsertValuesAreReportedWhereTheyStand) {
  Table("VI", "id INTEGER");
  Table("VI2", "a INTEGER, b INTEGER");
  Run("INSERT INTO VI2 VALUES (1, 2)");
  ExpectErrors({
      {"INSERT INTO VI VALUES (1, 2)", 20259,
       "Number of field names does not equal the number of field values: 1 <> 2. Found at line "
       "1, column 27"},
      {"INSERT INTO VI\nVALUES (1),\n  (2, 3)", 20259,
       "Number of field names does not equal the number of field values: 1 <> 2. Found at line "
       "3, column 7"},
      {"INSERT INTO VI\n  SELECT a, b FROM VI2", 20259,
       "Number of field names does not equal the number of field values: 1 <> 2. Found at line "
       "2, column 3"},
  });
  // Nothing of a refused statement stays.
  EXPECT_EQ(Run("SELECT COUNT(*) FROM VI"), Rows{"0"});
}

// ---------------------------------------------------------------- nesting

// Each form wraps the expression before it sixty times. Parsed by trying
// alternatives again from the same token, nesting like this used to cost
// twice or three times the time per level and never finished.
TEST_F(SqlValuesTest, ExpressionsNestedSixtyDeepParseOnce) {
  Table("VT", "s VARCHAR(5), d VARCHAR(10)");
  Run("INSERT INTO VT VALUES ('abc', '2020-01-02')");
  struct Form {
    const char* name;
    std::string start;
    std::function<std::string(const std::string&)> wrap;
    std::string value;
  };
  const std::string fifty_nine_a(59, 'a');
  // Expected values trace the sixty levels. Arithmetic gives 1 + 60 = 61. Concatenation appends
  // one a to '' at each level, which is 60 a's. For LENGTH as text, the first level gives '3' and
  // every later level gives LENGTH('3') = 1.
  const std::vector<Form> forms = {
      {"UPPER", "s", [](const std::string& e) { return "UPPER(" + e + ")"; }, "ABC"},
      {"LOWER and RTRIM", "s", [](const std::string& e) { return "LOWER(RTRIM(" + e + "))"; },
       "abc"},
      {"LTRIM and TRIM", "s", [](const std::string& e) { return "LTRIM(TRIM(" + e + "))"; },
       "abc"},
      {"SUBSTRING", "s", [](const std::string& e) { return "SUBSTRING(" + e + " FROM 1)"; },
       "abc"},
      {"CAST", "s", [](const std::string& e) { return "CAST(" + e + " AS VARCHAR(5))"; }, "abc"},
      {"CAST of text", "s",
       [](const std::string& e) { return "CAST(" + e + " || '' AS VARCHAR(5))"; }, "abc"},
      {"COALESCE", "s", [](const std::string& e) { return "COALESCE(" + e + ", 'x')"; }, "abc"},
      {"CASE", "s",
       [](const std::string& e) { return "CASE WHEN 1 = 1 THEN " + e + " ELSE 'y' END"; }, "abc"},
      {"parentheses", "s", [](const std::string& e) { return "(" + e + ")"; }, "abc"},
      {"text in parentheses", "'abc'", [](const std::string& e) { return "(" + e + ")"; }, "abc"},
      {"arithmetic", "1", [](const std::string& e) { return "(" + e + " + 1)"; }, "61"},
      {"concatenation", "''", [](const std::string& e) { return "(" + e + " || 'a')"; },
       fifty_nine_a + "a"},
      {"LENGTH as text", "s", [](const std::string& e) { return "LENGTH(" + e + ") || ''"; }, "1"},
      {"dates", "d",
       [](const std::string& e) {
         return "TOSTRING(TODATE(" + e + ", 'YYYY-MM-DD'), 'YYYY-MM-DD')";
       },
       "2020-01-02"},
  };
  for (const Form& form : forms) {
    SCOPED_TRACE(form.name);
    std::string expression = form.start;
    // Each pass wraps the whole expression built so far, so the first wrap is the innermost.
    for (int level = 0; level < 60; ++level) expression = form.wrap(expression);
    EXPECT_EQ(Run("SELECT " + expression + " FROM VT"), Rows{form.value});
    // The same nested expression must also parse and evaluate as a WHERE condition that keeps the
    // one row.
    EXPECT_EQ(Run("SELECT s FROM VT WHERE " + expression + " IS NOT NULL"), Rows{"abc"});
  }
}

}  // namespace
}  // namespace qel
