// Statements run through the processor over in-memory tables: SELECT and
// query expressions as the result rows they give, INSERT, UPDATE and
// DELETE as the rows they leave, the parse errors with their codes,
// messages and positions, and sub-queries.
#include "engine/sql/sql_processor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/qel_table.h"
#include "engine/codec/qel_exception.h"
#include "engine/core/sessions/cursor.h"
#include "engine/core/tables/database_data.h"
#include "engine/core/values/adv_defs.h"
#include "engine/sql/query_runner.h"
#include "engine/sql/sql_expression_compiler.h"
#include "engine/sql/sql_select.h"
#include "platform/data/field.h"
#include "testing/engine/memory_tables.h"
#include "testing/engine/result_rows.h"

namespace qel {
namespace {

using test::Rows;

// The rows come from test::ReadRows as one string per row; the expected values show fields joined
// by '|' and NULL written as "NULL".
Rows Read(TQELTable& table) { return test::ReadRows(table); }

// Field names in field order, in the same Rows type, so they compare directly with the names a
// case expects.
Rows Names(TQELTable& table) {
  Rows names;
  for (int i = 0; i < table.FieldCount(); ++i) names.push_back(table.Fields()[i]->FieldName());
  return names;
}

using test::CodeOf;
using test::MemoryTables;
using test::Sorted;
using test::UniqueIndex;

class ProcessorTest : public testing::Test {
 protected:
  ProcessorTest() {
    InstallSqlExpressions();
    // A has id 2 twice with names that differ only in case, a NULL name on id 4 and a NULL id.
    // These rows let cases test case-sensitive ordering and the handling of NULL in joins,
    // grouping and set operators.
    tables_.Create("A", {{"id", aftInteger, 0}, {"name", aftString, 10}},
                   {{"1", "ann"}, {"2", "bob"}, {"2", "Bob"}, {"4", "NULL"}, {"NULL", "cy"}});
    // B shares id 2 (twice) and a NULL id with A, while 5 occurs only in B.
    tables_.Create("B", {{"id", aftInteger, 0}, {"city", aftString, 10}},
                   {{"2", "Oslo"}, {"2", "Rome"}, {"5", "Bern"}, {"NULL", "Nice"}});
    // E starts empty; tests that write rows begin from it.
    tables_.Create("E", {{"x", aftInteger, 0}, {"y", aftInteger, 0}}, {});
  }

  // Runs `sql`; the last result's rows (empty without a result).
  Rows Run(const std::string& sql, Rows* names = nullptr) {
    processor_.SetSQL(sql);
    TQELTable* result = processor_.ExecSQL();
    // Statements without a result (INSERT, UPDATE, DELETE) give empty Rows, so such tests check
    // RowsAffected instead.
    if (result == nullptr) return {};
    if (names != nullptr) *names = Names(*result);
    return Read(*result);
  }

  MemoryTables tables_;
  // The processor runs in the in-memory database, so the unqualified table names of the statements
  // resolve to the MEMORY tables created above.
  TQELSQLProcessor processor_{"MEMORY", "", true};
};

// ---------------------------------------------------------------- SELECT

struct SelectCase {
  const char* sql;
  Rows rows;  // sorted unless `ordered`
  bool ordered = false;
  Rows names = {};
};

TEST_F(ProcessorTest, SelectsAndQueryExpressionsGiveTheirRows) {
  // Each case is run as one text. A text holding several commands, like the last case, is checked
  // only on its final SELECT. For TOP 2, 2 the ordered ids are 1, 2, 2, 4, and the expected 2, 2
  // are the two rows starting at the second.
  const std::vector<SelectCase> cases = {
      {"SELECT * FROM A WHERE id = 2", {"2|Bob", "2|bob"}, false, {"id", "name"}},
      {"SELECT id FROM A WHERE id > 1 ORDER BY id DESC", {"4", "2", "2"}, true},
      {"SELECT x.id FROM A x WHERE x.id = 1", {"1"}},
      {"SELECT id b FROM A WHERE id = 1", {"1"}, false, {"b"}},
      {"SELECT id 'b c' FROM A WHERE id = 1", {"1"}, false, {"b c"}},
      {"SELECT x.name FROM A AS x WHERE x.id = 4", {"NULL"}},
      {"SELECT DISTINCT id FROM A WHERE id IS NOT NULL", {"1", "2", "4"}},
      {"SELECT TOP 2, 2 id FROM A WHERE id IS NOT NULL ORDER BY id", {"2", "2"}, true},
      // Rows 3 to 5 of A in name order, NULL first.
      {"SELECT TOP 5, 3 * FROM A ORDER BY name", {"2|Bob", "2|bob", "NULL|cy"}},
      {"SELECT id + 1 AS n FROM A WHERE id = 4", {"5"}, false, {"n"}},
      {"SELECT id, id, name FROM A WHERE id = 1", {"1|1|ann"}, false, {"id", "id_1", "name"}},
      {"SELECT A.id, B.city FROM A, B WHERE A.id = B.id",
       {"2|Oslo", "2|Oslo", "2|Rome", "2|Rome"}},
      {"SELECT A.name, B.city FROM A JOIN B ON A.id = B.id AND B.city = 'Rome'",
       {"Bob|Rome", "bob|Rome"}},
      {"SELECT A.id, B.city FROM A LEFT OUTER JOIN B ON A.id = B.id WHERE A.id < 3",
       {"1|NULL", "2|Oslo", "2|Oslo", "2|Rome", "2|Rome"}},
      {"SELECT id, city FROM B NATURAL JOIN E", {}},
      {"SELECT name FROM A INNER JOIN B USING (id) WHERE city = 'Oslo'", {"Bob", "bob"}},
      {"SELECT id, COUNT(*) AS c FROM A GROUP BY id", {"1|1", "2|2", "4|1", "NULL|1"}},
      {"SELECT id, COUNT(*) AS c FROM A GROUP BY id HAVING COUNT(*) > 1", {"2|2"}},
      {"SELECT COUNT(*) FROM E", {"0"}},
      {"SELECT id * 10 AS k, COUNT(*) AS c FROM A WHERE id > 1 GROUP BY k", {"20|2", "40|1"},
       false, {"k", "c"}},
      {"SELECT id FROM A UNION SELECT id FROM B", {"1", "2", "4", "5", "NULL"}},
      {"SELECT id FROM A UNION ALL SELECT id FROM B WHERE id = 5",
       {"1", "2", "2", "4", "5", "NULL"}},
      {"SELECT id FROM A INTERSECT SELECT id FROM B", {"2", "NULL"}},
      {"SELECT id FROM A EXCEPT SELECT id FROM B", {"1", "4"}},
      {"SELECT id FROM A MINUS SELECT id FROM B", {"1", "4"}},
      // The last SELECT's ORDER BY orders the whole expression.
      {"SELECT id FROM A WHERE id > 1 UNION SELECT id FROM B WHERE id > 1 ORDER BY 1 DESC",
       {"5", "4", "2"}, true},
      {"(SELECT id FROM B WHERE id = 5) UNION (SELECT id FROM A WHERE id = 1)", {"1", "5"}},
      {"SELECT d.k FROM (SELECT id AS k FROM A WHERE id > 1) d WHERE d.k < 4", {"2", "2"}},
      {"SELECT id FROM A; SELECT city FROM B WHERE id = 5", {"Bern"}},
  };
  for (const SelectCase& c : cases) {
    const std::string sql = c.sql;
    const Rows& expected = c.rows;
    SCOPED_TRACE(sql);
    Rows names;
    Rows rows;
    // An exception in one case is recorded as a failure and the loop moves on, so one broken case
    // does not hide the others.
    try {
      rows = Run(sql, &names);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
      continue;
    }
    // Cases without an order compare sorted copies of both sides, because such statements fix no
    // row order.
    if (c.ordered) {
      EXPECT_EQ(rows, expected);
    } else {
      EXPECT_EQ(Sorted(rows), Sorted(expected));
    }
    // Names are compared only where a case lists them; a repeated column such as id is expected
    // back as "id_1".
    if (!c.names.empty()) {
      EXPECT_EQ(names, c.names);
    }
  }
}

TEST_F(ProcessorTest, SelectIntoMemoryKeepsTheRowsInANewTable) {
  MemoryTables made;
  // The INTO MEMORY table outlives its statement: the next statement reads it. It is deleted
  // afterwards through a table component so it does not remain for other tests.
  Run("SELECT id, name INTO MEMORY Copied FROM A WHERE id = 2");
  EXPECT_EQ(Sorted(Run("SELECT * FROM Copied")), (Rows{"2|Bob", "2|bob"}));
  TQELTable drop;
  drop.SetInMemory(true);
  drop.SetTableName("Copied");
  drop.DeleteTable();
}

// Result tables still in the temporary database.
std::vector<std::string> ResultTablesLeft() {
  // The probe is opened only to reach the temporary database and list its tables; its own name
  // does not begin with the counted prefix.
  TQELTable probe;
  probe.SetTemporaryTable(true);
  probe.SetTableName("LeftoverProbe");
  probe.FieldDefs().Add("x", platform::ftInteger, 0, false);
  probe.Open();
  std::vector<std::string> names;
  probe.Cursor()->DatabaseData()->GetTableNames(names);
  probe.Close();
  std::vector<std::string> left;
  for (const std::string& name : names) {
    // rfind with position 0 matches only at the start, so this is a starts-with test for
    // "TEMPORARY_TABLE_".
    if (name.rfind("TEMPORARY_TABLE_", 0) == 0) left.push_back(name);
  }
  return left;
}

TEST_F(ProcessorTest, NoResultTableOutlivesAFailedStatementOrTheLastResult) {
  ASSERT_TRUE(ResultTablesLeft().empty());
  // The statement fails with 20243 after grouping has begun, and ExecSQL's catch frees the failing
  // command, so no result table may remain afterwards.
  EXPECT_EQ(CodeOf([&] { Run("SELECT id, COUNT(*) AS c FROM A GROUP BY id ORDER BY 5"); }), 20243);
  EXPECT_TRUE(ResultTablesLeft().empty());
  EXPECT_EQ(Run("SELECT COUNT(*) FROM A JOIN B ON A.id = B.id"), (Rows{"4"}));
  // A successful result stays in its temporary table while the processor holds the last command;
  // Clear frees it.
  EXPECT_FALSE(ResultTablesLeft().empty()) << "the result is read from its table";
  processor_.Clear();
  EXPECT_TRUE(ResultTablesLeft().empty());
}

TEST_F(ProcessorTest, ALiveResultIsTheEditableBaseTable) {
  // With RequestLive the result is editable: a row posted through it is seen by the next
  // statement, and ReadOnly is false until a run without RequestLive resets it.
  processor_.RequestLive = true;
  processor_.SetSQL("SELECT * FROM B WHERE id = 5");
  TQELTable* result = processor_.ExecSQL();
  ASSERT_NE(result, nullptr);
  EXPECT_FALSE(processor_.ReadOnly());
  result->Edit();
  result->Fields()[1]->SetAsString("Basel");
  result->Post();
  processor_.RequestLive = false;
  EXPECT_EQ(Run("SELECT city FROM B WHERE id = 5"), (Rows{"Basel"}));
  EXPECT_TRUE(processor_.ReadOnly());
}

// ---------------------------------------------------------------- parse errors

struct ErrorCase {
  const char* sql;
  int32_t code;
  const char* message;  // the full text before " - Native error"
};

TEST_F(ProcessorTest, ParseErrorsCarryTheirCodeMessageAndPosition) {
  const std::vector<ErrorCase> cases = {
      {"   ", 30145, "Blank SQL command"},
      {"SELEC 1", 30154, "SQL token expected, but 'SELEC' found at line 1, column 1"},
      {"SELECT id FROM A;\n  WHERE x", 30153,
       "SQL token expected, but 'WHERE' found at line 2, column 3"},
      {"CREATE VIEW v", 30147, "Object type keyword expected, but 'VIEW' found at line 1, column 8"},
      {"ALTER", 30152, "Unexpected end of SQL command found at line 1, column 6"},
      {"DROP x", 30149, "Object type keyword expected, but 'x' found at line 1, column 6"},
      {"SELECT id FROM A WHERE", 30118, nullptr},
      {"SELECT id FROM A x y", 20260,
       "End of SQL command expected, but 'y' found at line 1, column 20"},
      {"SELECT id A B", 30184, "Token 'FROM' expected, but 'B' found at line 1, column 13"},
      {"SELECT FROM A", 30164, "Field list expected, but 'FROM' found at line 1, column 8"},
      {"SELECT id, FROM A", 30163, "Field name expected, but 'FROM' found at line 1, column 12"},
      {"SELECT id AS 5 FROM A", 30162,
       "Field pseudonym expected, but '5' found at line 1, column 14"},
      {"SELECT TOP x id FROM A", 30158, "Integer expected, but 'x' found at line 1, column 12"},
      {"SELECT id FROM A CROSS B", 30168, "Unexpected token 'B' found at line 1, column 24"},
      {"SELECT id FROM A CROSS WHERE", 30175,
       "Token 'JOIN' expected, but 'WHERE' found at line 1, column 24"},
      {"SELECT id FROM A JOIN B USING id", 30167,
       "Token '(' expected, but 'id' found at line 1, column 31"},
      {"SELECT id FROM A GROUP id", 30185, "Token 'BY' expected, but 'id' found at line 1, column 24"},
      {"SELECT id FROM A ORDER id", 30188, "Token 'BY' expected, but 'id' found at line 1, column 24"},
      {"SELECT id FROM A ORDER BY +", 30190,
       "Sort specification expected, but '+' found at line 1, column 27"},
      {"SELECT id FROM A UNION B", 30194,
       "Token 'SELECT' expected, but 'B' found at line 1, column 24"},
      {"SELECT * FROM \"other.QEL\".t PASSWORD hunter2", 30178,
       "Quoted password expected (for PASSWORD \"passwordData\"), but '***' found at line 1, "
       "column 38"},
      {"INSERT A VALUES (1)", 30206, "Token 'INTO' expected, but 'A' found at line 1, column 8"},
      {"INSERT INTO A (id, name) VALUES (1)", 20259,
       "Number of field names does not equal the number of field values: 2 <> 1. Found at line "
       "1, column 33"},
      {"INSERT INTO A (id name) VALUES (1)", 30212,
       "')' or ',' symbol expected, but 'name' found at line 1, column 19"},
      {"INSERT INTO A VALUES 1", 30214, "'(' symbol expected, but '1' found at line 1, column 22"},
      {"INSERT INTO A VALUES (1, )", 30357, "Error parsing parameter ')' at line 1, column 26"},
      {"INSERT INTO A PASSWORD secret VALUES (1)", 30210,
       "Quoted password expected (for PASSWORD \"passwordData\"), but '***' found at line 1, "
       "column 24"},
      {"INSERT INTO", 30209, "Unexpected end of SQL command found at line 1, column 12"},
      {"UPDATE A x id = 1", 30220, "Token 'SET' expected, but 'id' found at line 1, column 12"},
      {"UPDATE A SET id 1", 30221, "Token '=' expected, but '1' found at line 1, column 17"},
      {"UPDATE A SET id = 1 name = 2", 30222,
       "Token ',' expected, but 'name' found at line 1, column 21"},
      {"UPDATE A PASSWORD pw SET id = 1", 30238,
       "Quoted password expected (for PASSWORD \"passwordData\"), but '***' found at line 1, "
       "column 19"},
      {"DELETE", 30224, "Unexpected end of SQL command found at line 1, column 7"},
      {"START WORK", 30460, "Token 'TRANSACTION' expected, but 'WORK' found at line 1, column 7"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.sql);
    std::string message;
    // CodeOf runs the lambda and returns the code of the exception it raises, filling message with
    // that exception's text.
    EXPECT_EQ(CodeOf([&] { Run(c.sql); }, &message), c.code) << message;
    // A case with a null message checks the code only. Every case also checks that the password
    // written in the SQL text never shows up in the message, which shows '***' in its place.
    if (c.message != nullptr) {
      EXPECT_EQ(message.substr(0, message.find(" - Native error")), c.message);
    }
    EXPECT_EQ(message.find("hunter2"), std::string::npos);
    EXPECT_EQ(message.find("secret"), std::string::npos);
  }
}

// A marker stands only for a value. Where a table name or an alias is expected, ':t' is rejected
// with the marker itself in the message, although parameter t holds "A".
TEST_F(ProcessorTest, ParametersBindValuesButNeverNames) {
  processor_.Params().AddParam().SetName("t");
  processor_.Params().Items(0).SetString("A");
  processor_.Params().AddParam().SetName("v");
  processor_.Params().Items(1).SetInteger(2);
  const std::vector<ErrorCase> cases = {
      {"SELECT id FROM :t", 30180, "Table name expected, but ':t' found at line 1, column 16"},
      {"SELECT id FROM A AS :t", 30177,
       "Field pseudonym expected, but ':t' found at line 1, column 21"},
      {"SELECT id FROM \"x.QEL\".:t", 30181,
       "Table name expected, but ':t' found at line 1, column 24"},
      {"INSERT INTO :t VALUES (1)", 30207,
       "Table name expected, but ':t' found at line 1, column 13"},
      {"UPDATE :t SET id = 1", 30217, "Table name expected, but ':t' found at line 1, column 8"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.sql);
    std::string message;
    EXPECT_EQ(CodeOf([&] { Run(c.sql); }, &message), c.code) << message;
    EXPECT_EQ(message.substr(0, message.find(" - Native error")), c.message);
  }
  // The same parameters still bind values: with :v at 2, A's two id-2 rows are returned.
  EXPECT_EQ(Sorted(Run("SELECT name FROM A WHERE id = :v")), (Rows{"Bob", "bob"}));
}

TEST_F(ProcessorTest, TablesKeptOpenBetweenRunsStillShowEveryChange) {
  // Set before the first run, so HoldTables runs after each query from then on.
  processor_.SetKeepTablesOpen(true);
  processor_.Params().AddParam().SetName("v");
  processor_.Params().Items(0).SetInteger(2);
  const std::string sql =
      "SELECT A.name, B.city FROM A JOIN B ON A.id = B.id WHERE A.id = :v ORDER BY 1, 2";
  EXPECT_EQ(Run(sql), (Rows{"bob|Oslo", "bob|Rome", "Bob|Oslo", "Bob|Rome"}));
  // After the first run both tables of the join are held, under MEMORY because the processor is
  // in-memory.
  EXPECT_EQ(processor_.HeldTables(), (Rows{"MEMORY.A", "MEMORY.B"}));
  // A second processor changes A and B while the first holds them open.
  TQELSQLProcessor other{"MEMORY", "", true};
  other.SetSQL("UPDATE A SET name = 'Al' WHERE name = 'bob'; DELETE FROM B WHERE city = 'Rome'");
  other.ExecSQL();
  // One row is updated ('bob' to 'Al') and one is deleted (B's 'Rome' row), giving 1 + 1 = 2.
  EXPECT_EQ(other.RowsAffected(), 2);
  // The second processor never asked to keep its tables, so it holds none.
  EXPECT_TRUE(other.HeldTables().empty()) << "only when asked";
  // The held components read the changed data: the update and the delete both show in this run.
  EXPECT_EQ(Run(sql), (Rows{"Al|Oslo", "Bob|Oslo"}));
  processor_.Params().Items(0).SetInteger(5);
  // A new parameter value takes effect on the next run: no row of A has id 5.
  EXPECT_EQ(Run(sql), Rows{});
  EXPECT_EQ(Run("SELECT x FROM E"), Rows{});
  // A table read for the first time joins the list, and A and B are not opened again.
  EXPECT_EQ(processor_.HeldTables(), (Rows{"MEMORY.A", "MEMORY.B", "MEMORY.E"}));
  // A live result is the held table's component itself: it stays with the
  // result, and the runs after it hold the table again.
  processor_.RequestLive = true;
  // Each live result keeps A's borrowed component, so Keep removes A's entry. The DISTINCT run
  // that follows frees the live result, reads all of A and holds A again, and the next iteration
  // borrows that new component.
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    processor_.SetSQL("SELECT id, name FROM A WHERE id = 1");
    TQELTable* live = processor_.ExecSQL();
    ASSERT_NE(live, nullptr);
    EXPECT_FALSE(processor_.ReadOnly());
    EXPECT_EQ(Read(*live), (Rows{"1|ann"}));
    EXPECT_EQ(Sorted(Run("SELECT DISTINCT id FROM A")), (Rows{"1", "2", "4", "NULL"}));
  }
  processor_.RequestLive = false;
  // A run that fails while opening gives its tables back all the same.
  for (const char* failing :
       {"SELECT id FROM A ORDER BY nosuch", "SELECT id FROM A, B ORDER BY nosuch",
        "SELECT id FROM A ORDER BY name"}) {
    SCOPED_TRACE(failing);
    // Each failing run (30195) must still return or release the components it borrowed, so the
    // following run reads every row of A.
    EXPECT_EQ(CodeOf([&] { Run(failing); }), 30195);
    EXPECT_EQ(Sorted(Run("SELECT DISTINCT id FROM A")), (Rows{"1", "2", "4", "NULL"}));
  }
  // :v is still 5 here, so the result is empty until it is set back to 2.
  EXPECT_EQ(Run(sql), Rows{});
  processor_.Params().Items(0).SetInteger(2);
  EXPECT_EQ(Run(sql), (Rows{"Al|Oslo", "Bob|Oslo"}));
  // Turning keeping off closes and forgets every held table. The statement still runs, each table
  // operator opening its own component.
  processor_.SetKeepTablesOpen(false);
  EXPECT_TRUE(processor_.HeldTables().empty());
  EXPECT_EQ(Run(sql), (Rows{"Al|Oslo", "Bob|Oslo"}));
}

TEST_F(ProcessorTest, AFailingCommandKeepsTheEffectsOfTheEarlierOnes) {
  // The INSERT completes before SELEC fails with 30154, and the DELETE after it is never parsed,
  // so the inserted row stays.
  EXPECT_EQ(CodeOf([&] { Run("INSERT INTO E VALUES (1, 1); SELEC 1; DELETE FROM E"); }), 30154);
  EXPECT_EQ(Run("SELECT x, y FROM E"), (Rows{"1|1"}));
}

// ---------------------------------------------------------------- changes

TEST_F(ProcessorTest, InsertCountsRowsOfEveryCommandAndFillsColumnsByListOrPosition) {
  // RowsAffected sums over both commands: 2 + 1 = 3. The second INSERT names only y, so x is NULL.
  Run("INSERT INTO E VALUES (1, 2), (3, 4); INSERT INTO E (y) VALUES (7)");
  EXPECT_EQ(processor_.RowsAffected(), 3);
  EXPECT_EQ(Sorted(Run("SELECT x, y FROM E")), (Rows{"1|2", "3|4", "NULL|7"}));
  // The column list (y, x) takes the SELECT's columns by position: id goes to y and id + 10 to x,
  // so A's id 4 gives x 14 and y 4.
  Run("INSERT INTO E (y, x) SELECT id, id + 10 FROM A WHERE id = 4");
  EXPECT_EQ(processor_.RowsAffected(), 1);
  EXPECT_EQ(Run("SELECT x, y FROM E WHERE y = 4 AND x = 14"), (Rows{"14|4"}));
  // An insert from the table itself reads the rows as they were.
  Run("INSERT INTO E SELECT * FROM E");
  // E holds 4 rows before this statement and exactly 4 are inserted, so the rows being added are
  // not read again.
  EXPECT_EQ(processor_.RowsAffected(), 4);
}

TEST_F(ProcessorTest, AValuesRowShorterThanTheColumnListWritesNothing) {
  std::string message;
  // The second row (8) is shorter than the list, so the statement fails with 20259 and not even
  // the first row is written.
  EXPECT_EQ(CodeOf([&] { Run("INSERT INTO E (x, y) VALUES (7, 1), (8)"); }, &message), 20259)
      << message;
  EXPECT_TRUE(Run("SELECT * FROM E").empty());
}

TEST_F(ProcessorTest, UpdateComputesFromOldValuesAndCountsItsRows) {
  Run("INSERT INTO E VALUES (1, 10), (2, 20), (3, 30)");
  // Both assignments use the row's old values, so (1, 10) becomes (10, 1) rather than (10, 10).
  Run("UPDATE E SET x = y, y = x WHERE x < 3");
  EXPECT_EQ(processor_.RowsAffected(), 2);
  EXPECT_EQ(Sorted(Run("SELECT x, y FROM E")), (Rows{"10|1", "20|2", "3|30"}));
  // A row value taken from a sub-query sets both columns: the row with x 3 becomes (4, 4).
  Run("UPDATE E SET (x, y) = (SELECT id, id FROM A WHERE id = 4) WHERE x = 3");
  EXPECT_EQ(Sorted(Run("SELECT x, y FROM E")), (Rows{"10|1", "20|2", "4|4"}));
  // The alias qualifies the column. All three rows change, and y goes from 1, 2, 4 to 2, 3, 5.
  Run("UPDATE E AS e SET y = e.y + 1");
  EXPECT_EQ(processor_.RowsAffected(), 3);
  EXPECT_EQ(Sorted(Run("SELECT y FROM E")), (Rows{"2", "3", "5"}));
}

TEST_F(ProcessorTest, UpdateOfAUniqueKeyMovesEveryRowOnce) {
  std::vector<std::vector<std::string>> rows;
  for (int i = 1; i <= 1000; ++i) rows.push_back({std::to_string(i)});
  tables_.Create("N", {{"n", aftInteger, 0}}, rows, {UniqueIndex("n")});
  // Rows 501 to 1000 move to 1501 to 2000. Each is updated once even when its new key lies ahead
  // in the unique index, giving 500 rows, minimum 1, maximum 2000 and still 1000 rows.
  Run("UPDATE N SET n = n + 1000 WHERE n > 500");
  EXPECT_EQ(processor_.RowsAffected(), 500);
  EXPECT_EQ(Run("SELECT MIN(n), MAX(n), COUNT(*) FROM N"), (Rows{"1|2000|1000"}));
}

// 10 becomes 11 and 20 becomes 21; then 30 becomes 31 and meets the existing 31, so the statement
// fails there.
TEST_F(ProcessorTest, AMemoryTableUpdateMeetingADuplicateFailsOnceAndKeepsItsFirstRows) {
  tables_.Create("U", {{"n", aftInteger, 0}}, {{"10"}, {"20"}, {"30"}, {"31"}},
                 {UniqueIndex("n")});
  // The duplicate is refused by the cursor when the row is posted.
  EXPECT_ANY_THROW(Run("UPDATE U SET n = n + 1 WHERE n < 31"));
  // Changed once each before the failure, never twice by a retry.
  EXPECT_EQ(Sorted(Run("SELECT n FROM U")), (Rows{"11", "21", "30", "31"}));
}

TEST_F(ProcessorTest, DeleteRemovesTheRowsItFindsAndCountsThem) {
  Run("INSERT INTO E VALUES (1, 1), (2, 2), (3, 3)");
  // Rows with x 2 and 3 are removed, so 2 rows.
  Run("DELETE FROM E WHERE x >= 2");
  EXPECT_EQ(processor_.RowsAffected(), 2);
  EXPECT_EQ(Run("SELECT x FROM E"), (Rows{"1"}));
  // Without WHERE, the one remaining row is removed.
  Run("DELETE FROM E");
  EXPECT_EQ(processor_.RowsAffected(), 1);
  EXPECT_TRUE(Run("SELECT x FROM E").empty());
}

TEST_F(ProcessorTest, TheHookSeesEveryCommandsResultAndCount) {
  Rows seen;
  // The hook records "result N" with the rows read from an open result, or "rows N" when a command
  // has none. The INSERT therefore gives "rows 2".
  processor_.OnCommandExecuted = [&](TQELTable* result, int64_t rows) {
    seen.push_back(result == nullptr ? "rows " + std::to_string(rows)
                                     : "result " + std::to_string(Read(*result).size()));
  };
  Run("SELECT * FROM B; INSERT INTO E VALUES (1, 1), (2, 2); SELECT * FROM E");
  EXPECT_EQ(seen, (Rows{"result 4", "rows 2", "result 2"}));
}

// ---------------------------------------------------------------- sub-queries

// Counts the runs of every sub-query it prepares.
class CountingRunner : public TQELQueryRunner {
 public:
  // Wraps the standard sub-query runner. Each prepared query it hands out is wrapped too, so that
  // every Run increments the shared counter.
  explicit CountingRunner(const TQELSQLContext& context) {
    TQELSQLContext own = context;
    inner_ = MakeSubqueryRunner(own);
  }
  std::unique_ptr<TQELPreparedQuery> Prepare(const TQELLexer& lexer, int32_t first,
                                             int32_t end) override {
    return std::make_unique<Counted>(inner_->Prepare(lexer, first, end), runs);
  }
  int runs = 0;

 private:
  class Counted : public TQELPreparedQuery {
   public:
    // runs_ refers to the runner's own counter, so the runner must outlive its prepared queries;
    // SelectCounting keeps both in one scope.
    Counted(std::unique_ptr<TQELPreparedQuery> inner, int& runs)
        : inner_(std::move(inner)), runs_(runs) {}
    bool DependsOnOuterRow() const override { return inner_->DependsOnOuterRow(); }
    TQELAdvancedFieldType FirstColumnType() const override { return inner_->FirstColumnType(); }
    std::unique_ptr<TQELQueryResult> Run(const TQELColumnSource* outer) override {
      ++runs_;
      return inner_->Run(outer);
    }

   private:
    std::unique_ptr<TQELPreparedQuery> inner_;
    int& runs_;
  };
  std::unique_ptr<TQELQueryRunner> inner_;
};

// Runs one SELECT with a counting runner; its rows and the runs.
Rows SelectCounting(const std::string& sql, int& runs) {
  // The query is built directly rather than through a processor, so it uses the counting runner;
  // the lexer gets no parameter collection.
  TQELSQLContext context;
  context.database_name = "MEMORY";
  context.in_memory = true;
  CountingRunner runner(context);
  context.runner = &runner;
  TQELLexer lexer(sql, false, nullptr);
  // The lexer is moved onto its first command before TQELSQLUnion parses from it.
  lexer.GetNextCommand();
  TQELSQLUnion query(lexer, context);
  query.Execute(true);
  Rows rows = Read(*query.GetResultDataSet());
  runs = runner.runs;
  return rows;
}

TEST_F(ProcessorTest, SubqueriesFollowThreeValuedLogicAndRunAsOftenAsTheyMust) {
  // NULL IN (...) is unknown rather than true or false, so neither the test nor its NOT selects
  // any row.
  EXPECT_TRUE(Run("SELECT id FROM A WHERE NULL IN (SELECT id FROM B)").empty());
  EXPECT_TRUE(Run("SELECT id FROM A WHERE NOT (NULL IN (SELECT id FROM B))").empty());
  // E is empty: > ALL over no rows holds for all 5 rows of A, even the one with a NULL id, while >
  // ANY over no rows holds for none.
  EXPECT_EQ(Run("SELECT COUNT(*) FROM A WHERE id > ALL (SELECT x FROM E)"), (Rows{"5"}));
  EXPECT_EQ(Run("SELECT COUNT(*) FROM A WHERE id > ANY (SELECT x FROM E)"), (Rows{"0"}));
  EXPECT_EQ(Sorted(Run("SELECT name FROM A WHERE id IN (SELECT id FROM B WHERE city = 'Rome')")),
            (Rows{"Bob", "bob"}));

  int runs = 0;
  EXPECT_EQ(Sorted(SelectCounting("SELECT name FROM A WHERE id IN (SELECT id FROM B)", runs)),
            (Rows{"Bob", "bob"}));
  // The sub-query does not refer to A, so it runs once for all five rows of A.
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(Sorted(SelectCounting(
                "SELECT A.name FROM A WHERE EXISTS "
                "(SELECT * FROM B WHERE B.id = A.id AND A.id IS NOT NULL)",
                runs)),
            (Rows{"Bob", "bob"}));
  // B.id = A.id ties the sub-query to the outer row, so it runs again for each of A's 5 rows.
  EXPECT_EQ(runs, 5);  // once for each row of A
  // An unqualified column the sub-query's tables lack is the enclosing row's.
  EXPECT_EQ(Sorted(SelectCounting(
                "SELECT name FROM A WHERE EXISTS (SELECT * FROM B WHERE city = 'Rome' AND "
                "B.id = A.id AND name = 'bob')",
                runs)),
            (Rows{"bob"}));
  Run("INSERT INTO E VALUES (2, 0), (4, 0)");
  // E has no column id, so id here is A's; E's x values 2 and 4 match A's ids 2, 2 and 4.
  EXPECT_EQ(Sorted(Run("SELECT id FROM A WHERE EXISTS (SELECT * FROM E WHERE x = id)")),
            (Rows{"2", "2", "4"}));
}

}  // namespace
}  // namespace qel
