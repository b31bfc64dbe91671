// The data definition statements run through the processor on a database
// file: every parse and execution error with its code and message, the
// tables, columns, defaults, constraints and indexes CREATE TABLE builds,
// ALTER TABLE keeping the rows of a large table, TRUNCATE, DROP, RENAME,
// CREATE / DROP INDEX, and the temporary database component of a database
// qualifier going away on every path.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/qel_database.h"
#include "engine/api/qel_session.h"
#include "engine/api/qel_table.h"
#include "engine/codec/qel_exception.h"
#include "engine/core/values/adv_defs.h"
#include "engine/core/values/field_types.h"
#include "engine/sql/sql_expression_compiler.h"
#include "engine/sql/sql_processor.h"
#include "engine/storage/tables/disk_database_data.h"
#include "engine/storage/tables/table_metadata_cache.h"
#include "platform/data/field.h"
#include "testing/engine/result_rows.h"
#include "testing/engine/sql_cases.h"
#include "testing/platform/scratch_directory.h"

namespace qel {
namespace {

using test::Rows;


// The files this process holds open, by path.
int OpenCount(const std::string& path) {
  // Counts the descriptors this process holds for `path` by reading each symlink in /proc/self/fd,
  // which is Linux-only; one file opened through several descriptors counts once per descriptor.
  int count = 0;
  // weakly_canonical turns the path into the absolute, symlink-free form the kernel reports as a
  // link target, and it also works for a path that does not exist.
  const std::filesystem::path wanted = std::filesystem::weakly_canonical(path);
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    // The error_code overload means a descriptor that closes between listing and reading is
    // skipped instead of throwing; that includes the one the directory iterator itself uses.
    const auto target = std::filesystem::read_symlink(entry.path(), ec);
    if (!ec && target == wanted) ++count;
  }
  return count;
}

// Database components of the default session whose name starts with
// `prefix`.
int ComponentCount(const std::string& prefix) {
  // Looks up the session registered under the empty name and counts its database components whose
  // names begin with `prefix`.
  TQELSession& session = TQELSessionList::Instance().FindSession("");
  int count = 0;
  for (int32_t i = 0; i < session.DatabaseCount(); ++i) {
    // rfind with start position 0 can only match at index 0, so this is a prefix test: with prefix
    // "TEMP_DB", a name such as "TEMP_DB1" counts and "XTEMP_DB" does not.
    if (session.Database(i).DatabaseName().rfind(prefix, 0) == 0) ++count;
  }
  return count;
}

// Every test gets a fresh scratch database "DdlDb" in the file ddl.QEL and a processor bound to it
// by that name; database_ is declared before processor_, so it is built first and destroyed last.
class DdlTest : public testing::Test {
 protected:
  // InstallSqlExpressions runs before any statement of the test is executed.
  DdlTest() { InstallSqlExpressions(); }
  // Clear runs in the destructor body, before the members are destroyed in reverse order
  // (processor_, then database_).
  ~DdlTest() override { processor_.Clear(); }

  // Returns the result rows of `sql`; as the expectations show, each row joins its columns with
  // '|' and shows a null as NULL.
  Rows Run(const std::string& sql) { return test::RunSql(processor_, sql); }

  // Returns the error code and message of `sql`; the steps further down expect code 0 when the
  // statement succeeded.
  std::pair<int32_t, std::string> Failure(const std::string& sql) {
    return test::SqlFailure(processor_, sql);
  }

  // The table's extended definitions as the table component reads them.
  struct Shape {
    // Holds the definitions moved out of the table in ShapeOf, so this Shape owns them.
    std::vector<std::unique_ptr<TQELAdvFieldDef>> fields;
    std::vector<TQELAdvIndexDef> indexes;
    // Linear search by exact name that returns nullptr when no field matches; some tests ASSERT on
    // it before dereferencing.
    const TQELAdvFieldDef* Field(const std::string& name) const {
      for (const auto& f : fields) {
        if (f->name == name) return f.get();
      }
      return nullptr;
    }
    // The returned pointer points into `indexes` and stays valid only while this Shape is alive
    // and its vector is left unchanged.
    const TQELAdvIndexDef* Index(const std::string& name) const {
      for (const auto& i : indexes) {
        if (i.name == name) return &i;
      }
      return nullptr;
    }
    // Keeps declaration order, so the tests also check where ALTER TABLE puts new columns.
    Rows FieldNames() const {
      Rows names;
      for (const auto& f : fields) names.push_back(f->name);
      return names;
    }
    // Sorted, so the comparisons do not depend on the order in which the table component lists its
    // indexes.
    Rows IndexNames() const {
      Rows names;
      for (const auto& i : indexes) names.push_back(i.name);
      std::sort(names.begin(), names.end());
      return names;
    }
  };
  // Builds a table object that is never opened, points it at `database` and `table_name`, and
  // reads its field and index definitions; pass another database name, such as "OtherDb", to
  // inspect a second file.
  Shape ShapeOf(const std::string& table_name, const std::string& database = "DdlDb") {
    TQELTable table;
    table.SetDatabaseName(database);
    table.SetTableName(table_name);
    table.InitFieldDefs();
    table.UpdateIndexDefs();
    Shape shape;
    // Moves each definition out of the list AdvFieldDefs gives; the table object is discarded on
    // return, so its emptied entries are never used.
    for (auto& f : table.AdvFieldDefs()) shape.fields.push_back(std::move(f));
    shape.indexes = table.AdvIndexDefs();
    return shape;
  }
  // Lists the tables of the scratch database's file in sorted order; tables in the memory database
  // or in another file do not appear here.
  Rows TableNames() {
    std::vector<std::string> names;
    database_.Database().GetTableNames(names);
    std::sort(names.begin(), names.end());
    return names;
  }

  // The processor below refers to this database by the name "DdlDb" and not by reference, so the
  // two names must match.
  test::ScratchSqlDatabase database_{"DdlDb", "ddl.QEL"};
  TQELSQLProcessor processor_{"DdlDb"};
};

// The shared table: a WORD counter starting at 10 with step 2 and maximum 14 (so three inserts
// give 10, 12, 14 and a fourth fails), a required name, a unique code, a primary key, and an
// unnamed index on who that is descending and case-insensitive.
constexpr char kVisit[] =
    "CREATE TABLE visit (no AUTOINC(WORD, INCREMENT 2, STARTVALUE 10, MAXVALUE 14), "
    "who VARCHAR(30) NOT NULL, code CHAR(4) UNIQUE, PRIMARY KEY (no), "
    "INDEX (who DESC NOCASE))";

// ------------------------------------------------------------ errors

struct ErrorCase {
  const char* sql;
  // The code Failure must return; a nullptr message leaves the text unchecked except for the
  // password test.
  int32_t code;
  const char* message;  // the whole text when given
};

// Each malformed or refused statement must give its exact code, and its exact message where one is
// listed; columns are 1-based, e.g. in "CREATE TABLE t 5" the '5' stands at column 16.
TEST_F(DdlTest, EveryErrorHasItsCodeAndMessage) {
  Run(kVisit);
  // Parameter p holds a valid table name, yet ":p" is refused wherever an identifier is expected
  // and is reported as the token ':p', not as its value.
  processor_.Params().AddParam().SetName("p");
  processor_.Params().Items(0).SetString("visit");
  const std::vector<ErrorCase> cases = {
      // CREATE TABLE
      {"CREATE TABLE", 30249, "Blank SQL command"},
      {"CREATE TABLE t 5", 30226, "Token '(' expected, but '5' found at line 1, column 16"},
      {"CREATE TABLE t", 30226, nullptr},
      {"CREATE TABLE IF EXISTS t (a INTEGER)", 30486,
       "Token 'NOT' expected, but 'EXISTS' found at line 1, column 17"},
      {"CREATE TABLE IF NOT t (a INTEGER)", 30487,
       "Token 'EXISTS' expected, but 't' found at line 1, column 21"},
      {"CREATE TABLE 5 (a INTEGER)", 30230,
       "Table name expected, but '5' found at line 1, column 14"},
      {"CREATE TABLE :p (a INTEGER)", 30230,
       "Table name expected, but ':p' found at line 1, column 14"},
      {"CREATE TABLE t PASSWORD hunter2 (a INTEGER)", 30238,
       "Quoted password expected (for PASSWORD \"passwordData\"), but '***' found at line 1, "
       "column 25"},
      {"CREATE TABLE t (a INTEGER) x", 30246, "Unexpected token 'x' found at line 1, column 28"},
      {"CREATE TABLE t (5 INTEGER)", 30227,
       "Field name expected, but '5' found at line 1, column 17"},
      {"CREATE TABLE t (:p INTEGER)", 30227, nullptr},
      {"CREATE TABLE t (IF EXISTS a INTEGER)", 30488,
       "Token 'NOT' expected, but 'EXISTS' found at line 1, column 20"},
      {"CREATE TABLE t (IF NOT a INTEGER)", 30489,
       "Token 'EXISTS' expected, but 'a' found at line 1, column 24"},
      {"CREATE TABLE t (a 5)", 30228, "Field type expected, but '5' found at line 1, column 19"},
      {"CREATE TABLE t (a FOO)", 30232, "Unknown field type 'FOO' at line 1, column 19"},
      {"CREATE TABLE t (a VARCHAR)", 30233,
       "'(' symbol expected, but ')' found at line 1, column 26"},
      {"CREATE TABLE t (a BYTES, b INTEGER)", 30233, nullptr},
      {"CREATE TABLE t (a VARCHAR(x))", 30235,
       "Decimal constant expected, but 'x' found at line 1, column 27"},
      {"CREATE TABLE t (a VARCHAR(10 x))", 30236,
       "')' or ',' symbol expected, but 'x' found at line 1, column 30"},
      {"CREATE TABLE t (a INTEGER NOT 5)", 2011,
       "'NULL' expected (for NOT NULL), but '5' found at line 1, column 31"},
      {"CREATE TABLE t (a INTEGER 5)", 30229,
       "')' or ',' symbol expected, but '5' found at line 1, column 27"},
      {"CREATE TABLE t (f FLOAT MINVALUE x)", 30229, nullptr},
      {"CREATE TABLE t (a INTEGER DEFAULT 1 DEFAULT 2)", 30299,
       "default value for column 'a' declared twice"},
      {"CREATE TABLE t (a INTEGER DEFAULT * 2)", 30297,
       "Error parsing parameter '*' at line 1, column 35"},
      {"CREATE TABLE t (a AUTOINC(FLOAT))", 30295,
       "Unsupported Autoinc DataType (FLOAT) found at line 1, column 27"},
      {"CREATE TABLE t (a AUTOINC(VARCHAR))", 30295, nullptr},
      {"CREATE TABLE t (a AUTOINCWORD(INTEGER))", 30294,
       "Unexpected token 'INTEGER' found at line 1, column 31"},
      {"CREATE TABLE t (a AUTOINC(INCREMENT x))", 30292,
       "Integer expected, but 'x' found at line 1, column 37"},
      {"CREATE TABLE t (a AUTOINC(INCREMENT 99999999999999999999))", 30291, nullptr},
      {"CREATE TABLE t (a INTEGER, UNIQUE x (a))", 30267,
       "'INDEX' keyword expected, but 'x' found at line 1, column 35"},
      {"CREATE TABLE t (a INTEGER, INDEX 5)", 30269,
       "index name expected, but '5' found at line 1, column 34"},
      {"CREATE TABLE t (a INTEGER, INDEX ix 5)", 30269, nullptr},
      {"CREATE TABLE t (a INTEGER, INDEX (5))", 30274,
       "Field name expected, but '5' found at line 1, column 35"},
      {"CREATE TABLE visit (a INTEGER)", 30247,
       "Cannot create table. Table 'visit' already exists"},
      {"CREATE TABLE t (a CHAR(0))", 30248, nullptr},
      // DROP TABLE, TRUNCATE
      {"DROP TABLE", 30251, "Blank SQL command"},
      {"DROP TABLE IF t", 30485, "Token 'EXISTS' expected, but 't' found at line 1, column 15"},
      {"DROP TABLE :p", 30230, nullptr},
      {"DROP TABLE visit PASSWORD hunter2", 30238, nullptr},
      {"DROP TABLE visit x y", 30246, nullptr},
      {"TRUNCATE", 30490, "Blank SQL command"},
      {"TRUNCATE TABLE", 30490, "Blank SQL command"},
      {"TRUNCATE nosuch", 30491, nullptr},
      // ALTER TABLE
      {"ALTER TABLE", 30261, "Blank SQL command"},
      {"ALTER TABLE visit", 30261, nullptr},
      {"ALTER TABLE visit SELECT", 30252,
       "ADD, DROP or MODIFY keyword expected, but 'SELECT' found at line 1, column 19"},
      {"ALTER TABLE visit 5", 30253, nullptr},
      {"ALTER TABLE visit ADD who INTEGER", 30226, nullptr},
      {"ALTER TABLE visit ADD (who INTEGER)", 30351, "Field by name 'who' already exists"},
      {"ALTER TABLE visit MODIFY (nosuch INTEGER)", 30259, "Field 'nosuch' not found"},
      {"ALTER TABLE visit DROP (nosuch)", 30259, "Field 'nosuch' not found"},
      {"ALTER TABLE visit DROP who", 10408,
       "Field name expected, but expression 'who...' found at line 1, column 24"},
      {"ALTER TABLE visit DROP INDEX i$who", 10408,
       "Field name expected, but expression 'INDEX...' found at line 1, column 24"},
      {"ALTER TABLE visit DROP (5)", 10408, nullptr},
      {"ALTER TABLE visit DROP COLUMN :p", 10408, nullptr},
      {"ALTER TABLE visit DROP (who, 5)", 10406, "Unexpected token '5' found at line 1, column 30"},
      {"ALTER TABLE visit DROP (who code)", 10406, nullptr},
      {"ALTER TABLE visit DROP COLUMN who x", 30246, nullptr},
      {"ALTER TABLE visit RENAME who x", 30352,
       "Token 'TO' expected, but 'x' found at line 1, column 30"},
      {"ALTER TABLE visit RENAME TO :p", 30231, nullptr},
      {"ALTER TABLE nosuch ADD (a INTEGER)", 30265, nullptr},
      // RENAME
      {"RENAME", 30353, nullptr},
      {"RENAME TABLE", 30354, "Blank SQL command"},
      {"RENAME visit x", 30355, "Token 'TO' expected, but 'x' found at line 1, column 14"},
      // CREATE INDEX
      {"CREATE INDEX", 30266, "Blank SQL command"},
      {"CREATE UNIQUE ix ON visit (who)", 30267,
       "'INDEX' keyword expected, but 'ix' found at line 1, column 15"},
      {"CREATE INDEX 5 ON visit (who)", 30269,
       "index name expected, but '5' found at line 1, column 14"},
      {"CREATE INDEX :p ON visit (who)", 30269, nullptr},
      {"CREATE INDEX ix FROM visit (who)", 30270,
       "'ON' keyword expected, but 'FROM' found at line 1, column 17"},
      {"CREATE INDEX ix visit (who)", 30271, nullptr},
      {"CREATE INDEX ix ON visit who", 30273,
       "'(' symbol expected, but 'who' found at line 1, column 26"},
      {"CREATE INDEX ix ON visit (5)", 30274, nullptr},
      {"CREATE INDEX ix ON visit (who, PASSWORD hunter2)", 30275,
       "Quoted password expected (for PASSWORD \"passwordData\"), but '***' found at line 1, "
       "column 41"},
      {"CREATE INDEX ix ON visit (who, PASSWORD 'hunter2' x)", 30276,
       "')' or ',' symbol expected, but 'x' found at line 1, column 51"},
      {"CREATE INDEX ix ON visit (nosuch)", 20050, nullptr},
      // DROP INDEX
      {"DROP INDEX i$who", 30498, "Table name expected, but 'i$who' found at line 1, column 12"},
      {"DROP INDEX visit.i$who PASSWORD hunter2", 30282,
       "Quoted password expected (for PASSWORD \"passwordData\"), but '***' found at line 1, "
       "column 33"},
      {"DROP INDEX :p.ix", 30498, nullptr},
      // The end of the command where more must follow (inside parentheses
      // the lexer's own check comes first).
      {"DROP INDEX", 30278, "Unexpected end of SQL command found at line 1, column 11"},
      {"DROP INDEX visit.", 30281, "Unexpected end of SQL command found at line 1, column 18"},
      {"CREATE INDEX ix ON visit", 30277, nullptr},
      {"CREATE UNIQUE", 30277, nullptr},
      {"RENAME visit", 30355, nullptr},
      {"CREATE TABLE IF NOT EXISTS", 30230, nullptr},
      {"ALTER TABLE visit RENAME", 30352, nullptr},
      {"CREATE TABLE t (a INTEGER NOT", 30059, nullptr},
  };
  // The cases run in order against the same processor; a case that wrongly succeeded could change
  // the table, and the checks after the loop would catch that.
  for (const ErrorCase& c : cases) {
    // Labels every failure below with the statement that caused it.
    SCOPED_TRACE(c.sql);
    const auto [code, text] = Failure(c.sql);
    // The actual message is streamed so that a wrong code shows what the processor said.
    EXPECT_EQ(code, c.code) << text;
    if (c.message != nullptr) {
      EXPECT_EQ(text, c.message);
    }
    // Applied to every case, including those without expected text: a password must be masked as
    // '***', never echoed.
    EXPECT_EQ(text.find("hunter2"), std::string::npos) << "a password was shown";
  }
  // None of the failing statements changed the table.
  const Shape shape = ShapeOf("visit");
  // After every failing statement, including "CREATE TABLE t (a CHAR(0))" and the ALTERs of visit,
  // the columns, indexes and table list are still exactly what kVisit made.
  EXPECT_EQ(shape.FieldNames(), (Rows{"no", "who", "code"}));
  EXPECT_EQ(shape.IndexNames(), (Rows{"C_PK$no", "C_Unique$code", "i$who"}));
  EXPECT_EQ(TableNames(), (Rows{"visit"}));
}

// ------------------------------------------------------------ CREATE TABLE

TEST_F(DdlTest, CreateTableBuildsColumnsCountersAndIndexes) {
  Run(kVisit);
  const Shape shape = ShapeOf("visit");
  ASSERT_NE(shape.Field("no"), nullptr);
  // AUTOINC(WORD, ...) becomes the WORD counter type, and the INCREMENT and MAXVALUE options are
  // stored on the field.
  EXPECT_EQ(shape.Field("no")->data_type, aftAutoIncWord);
  EXPECT_EQ(shape.Field("no")->increment, 2);
  // The counter starts one step below the first value.
  EXPECT_EQ(shape.Field("no")->initial_value, 8);
  EXPECT_EQ(shape.Field("no")->autoinc_max_value, 14);
  EXPECT_EQ(shape.Field("who")->data_type, aftString);
  EXPECT_EQ(shape.Field("who")->size, 30);
  // NOT NULL is stored as the field's required flag.
  EXPECT_TRUE(shape.Field("who")->required);
  EXPECT_EQ(shape.Field("code")->data_type, aftChar);
  EXPECT_EQ(shape.Field("code")->size, 4);
  // An unnamed constraint index is named from its kind and column (C_PK$no, C_Unique$code); an
  // unnamed plain index gets i$ plus its column.
  EXPECT_EQ(shape.IndexNames(), (Rows{"C_PK$no", "C_Unique$code", "i$who"}));
  EXPECT_TRUE(shape.Index("C_PK$no")->options.primary);
  EXPECT_TRUE(shape.Index("C_Unique$code")->options.unique);
  const TQELAdvIndexDef* who = shape.Index("i$who");
  EXPECT_FALSE(who->options.unique);
  // DESC and NOCASE are stored as lists of field names; here each list holds the single column
  // who.
  EXPECT_EQ(who->descending_fields, "who");
  EXPECT_EQ(who->case_insensitive_fields, "who");

  // The counter runs 10, 12, 14 and stops at its maximum.
  Run("INSERT INTO visit (who, code) VALUES ('ann', 'a1'); "
      "INSERT INTO visit (who, code) VALUES ('bob', 'b1'); "
      "INSERT INTO visit (who, code) VALUES ('cy', 'c1')");
  // Square brackets quote the column name no; starting at 10 with step 2, the counter gives 10,
  // 12, 14 in insert order.
  EXPECT_EQ(Run("SELECT [no], who FROM visit ORDER BY [no]"), (Rows{"10|ann", "12|bob", "14|cy"}));
  // The next value would be 16, above MAXVALUE 14, so the fourth insert is refused with 20160.
  EXPECT_EQ(Failure("INSERT INTO visit (who, code) VALUES ('dee', 'd1')").first, 20160);
  // The unique column and the NOT NULL constraint refuse.
  EXPECT_EQ(Failure("INSERT INTO visit ([no], who, code) VALUES (2, 'eve', 'a1')").first, 30320);
  // Leaving out who breaks NOT NULL; the message names the constraint as C_NotNull$ plus table and
  // column.
  const auto [code, text] = Failure("INSERT INTO visit ([no], code) VALUES (1, 'e1')");
  EXPECT_EQ(code, 30026);
  EXPECT_NE(text.find("C_NotNull$visit$who"), std::string::npos) << text;
  // Neither refused insert added a row.
  EXPECT_EQ(Run("SELECT COUNT(*) AS n FROM visit"), (Rows{"3"}));
}

TEST_F(DdlTest, DefaultsTakeTheColumnsTypeAndKeepQuotes) {
  // n and m share a default with and without a following NOT NULL; s puts double quotes inside
  // single quotes; x defaults to NULL; t and w take quoted strings.
  Run("CREATE TABLE d (k INTEGER, n INTEGER DEFAULT 7 NOT NULL, m INTEGER DEFAULT 7, "
      "s VARCHAR(20) DEFAULT 'say \"hi\"', d DATE DEFAULT CURRENT_DATE, x INTEGER DEFAULT NULL, "
      "f FLOAT DEFAULT 2.5, t DATETIME DEFAULT 'NOW', w VARCHAR(5) DEFAULT 'x')");
  const Shape shape = ShapeOf("d");
  EXPECT_EQ(shape.Field("n")->default_value.DataType(), bftInteger);
  EXPECT_EQ(shape.Field("m")->default_value.DataType(), bftInteger);
  EXPECT_EQ(shape.Field("n")->default_value.AsLargeint(), 7);
  EXPECT_EQ(shape.Field("m")->default_value.AsLargeint(), 7);
  EXPECT_TRUE(shape.Field("n")->required);
  EXPECT_TRUE(shape.Field("x")->default_value.IsNull());
  // A DATETIME default 'NOW' is stored as the bare word, while the VARCHAR default 'x' is stored
  // wrapped in double quotes.
  EXPECT_EQ(shape.Field("t")->default_value.AsString(), "NOW");
  EXPECT_EQ(shape.Field("w")->default_value.AsString(), "\"x\"");

  // The token after a number does not decide its type.
  Run("CREATE TABLE e (a INTEGER DEFAULT 7, b FLOAT DEFAULT 7)");
  // Both defaults are the literal 7; a gets an integer and b a float, taken from each column's
  // type.
  EXPECT_EQ(ShapeOf("e").Field("a")->default_value.DataType(), bftInteger);
  EXPECT_EQ(ShapeOf("e").Field("a")->default_value.AsLargeint(), 7);
  EXPECT_EQ(ShapeOf("e").Field("b")->default_value.DataType(), bftFloat);

  // Only k is given, so every other column takes its default: s reads back with its inner quotes,
  // and w reads back as x without the stored double quotes.
  Run("INSERT INTO d (k) VALUES (1)");
  EXPECT_EQ(Run("SELECT n, m, s, x, f, w FROM d"), (Rows{"7|7|say \"hi\"|NULL|2.5|x"}));
  // d is compared with CURRENT_DATE, and t is only tested for not null because its value depends
  // on when the insert ran.
  EXPECT_EQ(Run("SELECT COUNT(*) AS c FROM d WHERE d = CURRENT_DATE AND t IS NOT NULL"),
            (Rows{"1"}));
}

TEST_F(DdlTest, ValueLimitsTakeTheColumnsType) {
  // MINVALUE 0.5 on a FLOAT column is stored as a float; on i, NOMINVALUE after MINVALUE -2 clears
  // the limit again.
  Run("CREATE TABLE r (f FLOAT MINVALUE 0.5 MAXVALUE 10, i INTEGER MINVALUE -2 NOMINVALUE)");
  const Shape shape = ShapeOf("r");
  EXPECT_EQ(shape.Field("f")->min_value.DataType(), bftFloat);
  EXPECT_DOUBLE_EQ(shape.Field("f")->min_value.AsFloat(), 0.5);
  EXPECT_TRUE(shape.Field("i")->min_value.IsNull());
  // 0.2 lies below the minimum 0.5 (30029) and 10.5 above the maximum 10 (30030).
  EXPECT_EQ(Failure("INSERT INTO r (f) VALUES (0.2)").first, 30029);
  EXPECT_EQ(Failure("INSERT INTO r (f) VALUES (10.5)").first, 30030);
  // -100 is accepted because NOMINVALUE left i without a lower limit.
  Run("INSERT INTO r (f, i) VALUES (0.7, -100)");
  EXPECT_EQ(Run("SELECT f, i FROM r"), (Rows{"0.7|-100"}));
}

TEST_F(DdlTest, CreateTableForms) {
  struct Case {
    const char* sql;
    const char* table;
    Rows indexes;
  };
  // t2 shows an unnamed multi-column index named i$ plus its columns joined by '$' and a named
  // UNIQUE INDEX keeping its own name; t4 quotes the table in double quotes and a column
  // containing a space in brackets.
  const std::vector<Case> cases = {
      {"CREATE TABLE t1 (id AUTOINC, name VARCHAR(40) NOT NULL, PRIMARY KEY (id))",
       "t1",
       {"C_PK$id"}},
      {"CREATE TABLE t2 (a INTEGER, b INTEGER, INDEX (a, b), UNIQUE INDEX ub (b))",
       "t2",
       {"i$a$b", "ub"}},
      {"CREATE TABLE t3 (a INTEGER PRIMARY KEY, b INTEGER UNIQUE, c INTEGER SOMEWORD)",
       "t3",
       {"C_PK$a", "C_Unique$b"}},
      {"CREATE TABLE \"t4\" ([a b] INTEGER, PRIMARY KEY pk (\"a b\" DESC))", "t4", {"pk"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    Run(c.sql);
    EXPECT_EQ(ShapeOf(c.table).IndexNames(), c.indexes);
  }
  // A LARGEINT counter with STARTVALUE 100 and step 5 gives 100 for the first insert and 105 for
  // the second.
  Run("CREATE TABLE big (id AUTOINC(LARGEINT, INCREMENT 5, STARTVALUE 100), v INTEGER)");
  const Shape big = ShapeOf("big");
  EXPECT_EQ(big.Field("id")->data_type, aftAutoIncLargeint);
  Run("INSERT INTO big (v) VALUES (1); INSERT INTO big (v) VALUES (2)");
  EXPECT_EQ(Run("SELECT id FROM big ORDER BY id"), (Rows{"100", "105"}));

  // IF NOT EXISTS leaves an existing table alone.
  Run("INSERT INTO t1 (name) VALUES ('kept')");
  // t1 already exists, so this statement keeps its columns and the row inserted just before.
  Run("CREATE TABLE IF NOT EXISTS t1 (other INTEGER)");
  EXPECT_EQ(ShapeOf("t1").FieldNames(), (Rows{"id", "name"}));
  EXPECT_EQ(Run("SELECT name FROM t1"), (Rows{"kept"}));
  // Without IF NOT EXISTS the same statement is refused as a duplicate table.
  EXPECT_EQ(Failure("CREATE TABLE t1 (other INTEGER)").first, 30247);
}

TEST_F(DdlTest, RefusalsOfTheTableComponentAreCarried) {
  // The table component rejects these BLOB options; its own code 20257 appears inside the message
  // of SQL error 30248, and no table is left behind.
  auto [code, text] =
      Failure("CREATE TABLE b (x BLOB BLOBCOMPRESSIONALGORITHM ZLIB BLOBCOMPRESSIONMODE 12)");
  EXPECT_EQ(code, 30248);
  EXPECT_NE(text.find("20257"), std::string::npos) << text;
  EXPECT_EQ(TableNames(), Rows{});
  Run("CREATE TABLE b (x BLOB BLOBCOMPRESSIONALGORITHM zlib BLOBCOMPRESSIONMODE 9 "
      "BLOBBLOCKSIZE 4096)");
  const Shape shape = ShapeOf("b");
  // Each BLOB option given in the statement is stored on the field definition.
  EXPECT_EQ(shape.Field("x")->blob_compression_algorithm, 1);
  EXPECT_EQ(shape.Field("x")->blob_compression_mode, 9);
  EXPECT_EQ(shape.Field("x")->blob_block_size, 4096);

  // Inside a transaction no table or index is created, changed or dropped.
  std::tie(code, text) = Failure("START TRANSACTION; CREATE TABLE t (a INTEGER)");
  EXPECT_EQ(code, 30248);
  EXPECT_NE(text.find("in transaction"), std::string::npos) << text;
  EXPECT_NE(text.find("20182"), std::string::npos) << text;
  // While that transaction is open, DROP, ALTER and CREATE INDEX are each refused with their own
  // codes.
  EXPECT_EQ(Failure("DROP TABLE b").first, 30250);
  EXPECT_EQ(Failure("ALTER TABLE b ADD (y INTEGER)").first, 30265);
  EXPECT_EQ(Failure("CREATE INDEX ix ON b (x)").first, 20175);
  // ROLLBACK closes the transaction; table b and its single column are unchanged.
  Run("ROLLBACK");
  EXPECT_EQ(TableNames(), (Rows{"b"}));
  EXPECT_EQ(ShapeOf("b").FieldNames(), (Rows{"x"}));
}

// ------------------------------------------------------------ ALTER TABLE

class DdlBigTableTest : public DdlTest {
 protected:
  // 10000 rows make the copy done by ALTER TABLE go through far more rows than the other tests
  // use.
  static constexpr int kRows = 10000;
  DdlBigTableTest() {
    Run("CREATE TABLE visit (nr INTEGER, who VARCHAR(30), notes BLOB, PRIMARY KEY (nr), "
        "INDEX (who))");
    TQELTable table;
    table.SetDatabaseName("DdlDb");
    table.SetTableName("visit");
    table.Open();
    // All appends go into one transaction, which is committed before any test statement runs;
    // Fields() is indexed in declaration order, so 0, 1, 2 are nr, who, notes.
    database_.Database().StartTransaction();
    for (int i = 0; i < kRows; ++i) {
      table.Append();
      table.Fields()[0]->SetAsInteger(i);
      table.Fields()[1]->SetAsString("person number " + std::to_string(i));
      table.Fields()[2]->SetAsString("note " + std::to_string(i));
      table.Post();
    }
    database_.Database().Commit();
    table.Close();
  }
  // Row count and key sum, and the rows whose BLOB still holds the note
  // written with their key.
  Rows Summary() {
    // The first row is "count|sum"; the loop then walks every row through the table API and counts
    // the BLOBs that still match their key, and the null checks give a count of 0 instead of a
    // crash if either column has gone.
    Rows summary = Run("SELECT COUNT(*) AS n, SUM(nr) AS s FROM visit");
    TQELTable table;
    table.SetDatabaseName("DdlDb");
    table.SetTableName("visit");
    table.Open();
    int notes = 0;
    for (table.First(); !table.Eof(); table.Next()) {
      const platform::TField* nr = table.FindField("nr");
      const platform::TField* note = table.FindField("notes");
      if (nr != nullptr && note != nullptr && !note->IsNull() &&
          note->AsString() == "note " + nr->AsString()) {
        ++notes;
      }
    }
    summary.push_back(std::to_string(notes));
    return summary;
  }
  // For 10000 rows the expected summary is "10000|49995000", since 0 + 1 + ... + 9999 = 9999 *
  // 10000 / 2 = 49995000, followed by "10000" matching notes.
  const Rows kSummary{std::to_string(kRows) + "|" + std::to_string(kRows * (kRows - 1) / 2),
                      std::to_string(kRows)};
};

TEST_F(DdlBigTableTest, AlterKeepsEveryRow) {
  // New columns are appended after the existing ones in the order written, and they are null in
  // every copied row.
  Run("ALTER TABLE visit ADD (age INTEGER, seen DATE)");
  EXPECT_EQ(ShapeOf("visit").FieldNames(), (Rows{"nr", "who", "notes", "age", "seen"}));
  EXPECT_EQ(Summary(), kSummary);
  EXPECT_EQ(Run("SELECT COUNT(*) AS n FROM visit WHERE age IS NULL AND seen IS NULL"),
            (Rows{std::to_string(kRows)}));
  EXPECT_EQ(Run("SELECT who, notes FROM visit WHERE nr = 4321"),
            (Rows{"person number 4321|note 4321"}));

  // A column too narrow for the values fails and changes nothing.
  const auto [code, text] = Failure("ALTER TABLE visit MODIFY (who VARCHAR(5))");
  EXPECT_EQ(code, 30347);
  EXPECT_NE(text.find("who"), std::string::npos) << text;
  const Shape kept = ShapeOf("visit");
  EXPECT_EQ(kept.Field("who")->size, 30);
  EXPECT_EQ(kept.IndexNames(), (Rows{"C_PK$nr", "i$who"}));
  EXPECT_EQ(TableNames(), (Rows{"visit"}));
  EXPECT_EQ(Summary(), kSummary);
  EXPECT_EQ(Run("SELECT who FROM visit WHERE nr = 9999"), (Rows{"person number 9999"}));

  // DROP INDEX inside ALTER TABLE is refused, not read as a column.
  EXPECT_EQ(Failure("ALTER TABLE visit DROP INDEX i$who").first, 10408);
  EXPECT_EQ(ShapeOf("visit").IndexNames(), (Rows{"C_PK$nr", "i$who"}));

  // RENAME with and without the COLUMN keyword both rename a column.
  Run("ALTER TABLE visit RENAME COLUMN who TO name");
  Run("ALTER TABLE visit RENAME age TO years");
  EXPECT_EQ(ShapeOf("visit").FieldNames(), (Rows{"nr", "name", "notes", "years", "seen"}));
  // ALTER TABLE ... RENAME TO and RENAME TABLE both rename the table; the second renames it back,
  // and the rows survive both renames.
  Run("ALTER TABLE visit RENAME TO visits");
  EXPECT_EQ(TableNames(), (Rows{"visits"}));
  Run("RENAME TABLE visits TO visit");
  EXPECT_EQ(Summary(), kSummary);

  // Dropping name, which was who before the rename, also removes the index i$who built on it,
  // while the primary key remains.
  Run("ALTER TABLE visit DROP COLUMN years");
  Run("ALTER TABLE visit DROP (seen, name)");
  const Shape dropped = ShapeOf("visit");
  EXPECT_EQ(dropped.FieldNames(), (Rows{"nr", "notes"}));
  EXPECT_EQ(dropped.IndexNames(), (Rows{"C_PK$nr"}));
  EXPECT_EQ(Summary(), kSummary);
  EXPECT_EQ(Run("SELECT notes FROM visit WHERE nr = 17"), (Rows{"note 17"}));
}

TEST_F(DdlBigTableTest, ModifyAndAddIfNotExists) {
  // IF NOT EXISTS skips who because it already exists, so it stays a string and is not replaced by
  // INTEGER, while extra is added.
  Run("ALTER TABLE visit ADD (IF NOT EXISTS who INTEGER, extra VARCHAR(3) DEFAULT 'ab')");
  Shape shape = ShapeOf("visit");
  EXPECT_EQ(shape.Field("who")->data_type, aftString);
  EXPECT_EQ(shape.FieldNames(), (Rows{"nr", "who", "notes", "extra"}));
  // MODIFY changes what it names and keeps the rest.
  Run("ALTER TABLE visit MODIFY (who VARCHAR(40) NOT NULL)");
  shape = ShapeOf("visit");
  EXPECT_EQ(shape.Field("who")->size, 40);
  EXPECT_TRUE(shape.Field("who")->required);
  // The MODIFY of who leaves the default of extra as it was.
  EXPECT_EQ(shape.Field("extra")->default_value.AsString(), "\"ab\"");
  // Options alone keep the type.
  Run("ALTER TABLE visit MODIFY (extra DEFAULT 'cd', who NULL)");
  shape = ShapeOf("visit");
  EXPECT_EQ(shape.Field("extra")->data_type, aftString);
  EXPECT_EQ(shape.Field("extra")->size, 3);
  EXPECT_EQ(shape.Field("extra")->default_value.AsString(), "\"cd\"");
  EXPECT_FALSE(shape.Field("who")->required);
  EXPECT_EQ(shape.Field("who")->size, 40);
  EXPECT_EQ(Summary(), kSummary);
  // nr -1 lies outside 0..9999, so the key accepts it; who may now be null and extra takes its new
  // default 'cd'.
  Run("INSERT INTO visit (nr) VALUES (-1)");
  EXPECT_EQ(Run("SELECT who, extra FROM visit WHERE nr = -1"), (Rows{"NULL|cd"}));
}

TEST_F(DdlTest, MemoryTablesAreMadeInTheMemoryDatabase) {
  // MEMORY puts the table in the memory database, so the file's table list stays empty while the
  // table holds rows.
  Run("CREATE TABLE MEMORY ddl_m (a INTEGER, PRIMARY KEY (a))");
  Run("INSERT INTO MEMORY ddl_m VALUES (1); INSERT INTO MEMORY ddl_m VALUES (2)");
  EXPECT_EQ(Run("SELECT COUNT(*) AS n FROM MEMORY ddl_m"), (Rows{"2"}));
  EXPECT_EQ(TableNames(), Rows{});
  Run("TRUNCATE MEMORY ddl_m");
  EXPECT_EQ(Run("SELECT COUNT(*) AS n FROM MEMORY ddl_m"), (Rows{"0"}));
  Run("DROP TABLE MEMORY ddl_m");
  // After DROP TABLE MEMORY the table can no longer be queried.
  EXPECT_NE(Failure("SELECT COUNT(*) AS n FROM MEMORY ddl_m").first, 0);
}

// ------------------------------------------------------------ TRUNCATE, DROP

TEST_F(DdlTest, TruncateAndDrop) {
  Run(kVisit);
  Run("INSERT INTO visit (who, code) VALUES ('ann', 'a1')");
  // Emptying the table keeps all three of its indexes.
  Run("TRUNCATE TABLE visit");
  EXPECT_EQ(Run("SELECT COUNT(*) AS n FROM visit"), (Rows{"0"}));
  EXPECT_EQ(ShapeOf("visit").IndexNames(), (Rows{"C_PK$no", "C_Unique$code", "i$who"}));
  // TRUNCATE without the TABLE keyword empties the table too, here inside a multi-statement run.
  Run("INSERT INTO visit (who, code) VALUES ('bob', 'b1'); TRUNCATE visit");
  EXPECT_EQ(Run("SELECT COUNT(*) AS n FROM visit"), (Rows{"0"}));

  // Neither statement about the missing table changes the table list.
  Run("DROP TABLE IF EXISTS nosuch");
  Run("DROP TABLE nosuch");
  EXPECT_EQ(TableNames(), (Rows{"visit"}));
  Run("DROP TABLE visit");
  EXPECT_EQ(TableNames(), Rows{});
}

// ------------------------------------------------------------ reopening

// A table no cursor holds is loaded afresh by each query; definitions
// loaded before must never be served once the table's structure changed.
struct StructureChangeCase {
  // Label shown through SCOPED_TRACE for the case.
  const char* what;
  // Statements run after t is rebuilt and read.
  const char* change;
  Rows fields;   // the columns the next query sees, in order
  Rows indexes;  // its indexes, sorted
  // Run twice after the change, before and after the new definitions are cached.
  const char* query;
  Rows rows;
};

// Every case rebuilds t, reads it through SQL and through ShapeOf, applies its change, then
// compares shape and query results both from whatever is cached and from the file alone.
TEST_F(DdlTest, EachOpenSeesTheStructureLastCommitted) {
  const StructureChangeCase cases[] = {
      {"a column added",
       "ALTER TABLE t ADD (c INTEGER)",
       {"a", "b", "c"},
       {"C_PK$a"},
       "SELECT * FROM t",
       {"1|x|NULL", "2|y|NULL"}},
      {"a column dropped",
       "ALTER TABLE t DROP (b)",
       {"a"},
       {"C_PK$a"},
       "SELECT * FROM t",
       {"1", "2"}},
      {"a column renamed",
       "ALTER TABLE t RENAME b TO bee",
       {"a", "bee"},
       {"C_PK$a"},
       "SELECT bee FROM t",
       {"x", "y"}},
      {"an index created",
       "CREATE UNIQUE INDEX byb ON t (b)",
       {"a", "b"},
       {"C_PK$a", "byb"},
       "SELECT a FROM t WHERE b = 'y'",
       {"2"}},
      {"dropped and made again",
       "DROP TABLE t; CREATE TABLE t (z VARCHAR(5), a INTEGER)",
       {"z", "a"},
       {},
       "SELECT COUNT(*) AS n FROM t",
       {"0"}},
      {"renamed away and made again",
       "RENAME TABLE t TO old; CREATE TABLE t (a VARCHAR(3), PRIMARY KEY (a))",
       {"a"},
       {"C_PK$a"},
       "SELECT COUNT(*) AS n FROM t",
       {"0"}},
      {"rows added and rolled back",
       "START TRANSACTION; INSERT INTO t VALUES (3, 'z'); ROLLBACK",
       {"a", "b"},
       {"C_PK$a"},
       "SELECT * FROM t",
       {"1|x", "2|y"}},
      {"emptied", "TRUNCATE TABLE t", {"a", "b"}, {"C_PK$a"}, "SELECT COUNT(*) AS n FROM t", {"0"}},
  };
  for (const StructureChangeCase& c : cases) {
    SCOPED_TRACE(c.what);
    // old is dropped too because the rename case leaves a table by that name for the next case.
    Run("DROP TABLE IF EXISTS t; DROP TABLE IF EXISTS old");
    Run("CREATE TABLE t (a INTEGER, b VARCHAR(5), PRIMARY KEY (a))");
    Run("INSERT INTO t VALUES (1, 'x'); INSERT INTO t VALUES (2, 'y')");
    // Loaded twice before the change, so that the old definitions are known.
    EXPECT_EQ(Run("SELECT * FROM t"), (Rows{"1|x", "2|y"}));
    EXPECT_EQ(ShapeOf("t").FieldNames(), (Rows{"a", "b"}));
    Run(c.change);
    EXPECT_EQ(ShapeOf("t").FieldNames(), c.fields);
    EXPECT_EQ(ShapeOf("t").IndexNames(), c.indexes);
    // Loaded from the file alone, the table must look the same.
    TQELTableMetadataCache::Instance().Clear();
    EXPECT_EQ(ShapeOf("t").FieldNames(), c.fields);
    EXPECT_EQ(ShapeOf("t").IndexNames(), c.indexes);
    // An exception thrown by Run becomes a failure for this case only, and the loop goes on with
    // the next case.
    try {
      EXPECT_EQ(Run(c.query), c.rows);
      // And again, now that the new definitions are the known ones.
      EXPECT_EQ(Run(c.query), c.rows);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  }
}

TEST_F(DdlTest, ARenamedTableKeepsItsRowsAndKeyUnderTheNewName) {
  Run("CREATE TABLE t (a INTEGER, PRIMARY KEY (a))");
  Run("INSERT INTO t VALUES (1)");
  EXPECT_EQ(Run("SELECT a FROM t"), (Rows{"1"}));
  Run("RENAME TABLE t TO u");
  // The same metadata now belongs to u: its key still refuses a repeat.
  EXPECT_EQ(Run("SELECT a FROM u"), (Rows{"1"}));
  EXPECT_NE(Failure("INSERT INTO u VALUES (1)").first, 0);
  Run("INSERT INTO u VALUES (2)");
  EXPECT_EQ(Run("SELECT a FROM u ORDER BY a"), (Rows{"1", "2"}));
  // The old name no longer resolves to a table.
  EXPECT_NE(Failure("SELECT a FROM t").first, 0);
}

TEST_F(DdlTest, TwoTablesOfTheSameStructureKeepTheirOwnRows) {
  Run("CREATE TABLE p (a INTEGER, b VARCHAR(5), PRIMARY KEY (a))");
  Run("CREATE TABLE q (a INTEGER, b VARCHAR(5), PRIMARY KEY (a))");
  Run("INSERT INTO p VALUES (1, 'p'); INSERT INTO q VALUES (2, 'q')");
  // The second round runs after both tables' definitions have been loaded, so rows of one table
  // must never be returned for the other.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(Run("SELECT * FROM p"), (Rows{"1|p"}));
    EXPECT_EQ(Run("SELECT * FROM q"), (Rows{"2|q"}));
    EXPECT_EQ(Run("SELECT b FROM q WHERE a = 2"), (Rows{"q"}));
  }
}

// ------------------------------------------------------------ indexes

TEST_F(DdlTest, CreateAndDropIndex) {
  Run("CREATE TABLE t (a INTEGER, b VARCHAR(10))");
  Run("INSERT INTO t VALUES (1, 'x'); INSERT INTO t VALUES (2, 'X')");
  // Rows (1,'x') and (2,'X') differ in a, so the unique index can be built even though b ignores
  // case.
  Run("CREATE UNIQUE INDEX ix ON t (a DESC, b NOCASE)");
  Run("CREATE INDEX byb ON t (b CASE ASC)");
  Shape shape = ShapeOf("t");
  ASSERT_NE(shape.Index("ix"), nullptr);
  EXPECT_TRUE(shape.Index("ix")->options.unique);
  // Index fields are stored separated by ';', and only the fields marked DESC and NOCASE appear in
  // their lists.
  EXPECT_EQ(shape.Index("ix")->fields, "a;b");
  EXPECT_EQ(shape.Index("ix")->descending_fields, "a");
  EXPECT_EQ(shape.Index("ix")->case_insensitive_fields, "b");
  EXPECT_EQ(shape.Index("byb")->descending_fields, "");
  // CASE and ASC are the defaults, so they leave both lists empty.
  EXPECT_EQ(shape.Index("byb")->case_insensitive_fields, "");
  // (1,'x') repeats the first row under the unique index ix.
  EXPECT_NE(Failure("INSERT INTO t VALUES (1, 'x')").first, 0);
  // The form table.index names the index to drop.
  Run("DROP INDEX t.ix");
  EXPECT_EQ(ShapeOf("t").IndexNames(), (Rows{"byb"}));
  // Once ix is gone the repeated row is accepted, giving three rows.
  Run("INSERT INTO t VALUES (1, 'x')");
  EXPECT_EQ(Run("SELECT COUNT(*) AS n FROM t"), (Rows{"3"}));
}

// ------------------------------------------------------------ another file

TEST_F(DdlTest, DatabaseQualifierWorksOnTheOtherFileAndLeavesNothingOpen) {
  // Creates an empty second database file in the scratch directory.
  const std::string other = database_.Directory().File("other.QEL");
  TQELDiskDatabaseData::CreateDatabase(other, TQELDiskDatabaseOptions());
  // The path is wrapped in double quotes and followed by '.', so each statement names the other
  // file as "path".table.
  const std::string q = "\"" + other + "\".";
  struct Step {
    std::string sql;
    int32_t code;
  };
  // Code 0 means the statement must succeed, -1 accepts any error, and any other value must match
  // exactly.
  const std::vector<Step> steps = {
      {"CREATE TABLE " + q + "t (a INTEGER, b VARCHAR(10))", 0},
      {"CREATE TABLE " + q + "t (a INTEGER)", 30247},
      {"INSERT INTO " + q + "t VALUES (1, 'one')", 0},
      {"CREATE INDEX ia ON " + q + "t (a)", 0},
      {"CREATE INDEX ib ON " + q + "t (nosuch)", 20050},
      {"ALTER TABLE " + q + "t ADD (c INTEGER)", 0},
      {"ALTER TABLE " + q + "t ADD (c INTEGER)", 30351},
      {"DROP INDEX " + q + "t.nosuch", -1},
      {"DROP INDEX " + q + "t.ia", 0},
      {"TRUNCATE " + q + "nosuch", 30491},
      {"CREATE TABLE " + q + "u (a FOO)", 30232},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.sql);
    const int32_t code = Failure(step.sql).first;
    if (step.code >= 0) {
      EXPECT_EQ(code, step.code);
    } else {
      EXPECT_NE(code, 0);
    }
    // After every step, whether it succeeded or failed, no temporary database component is left in
    // the session and the file is not held open.
    EXPECT_EQ(ComponentCount("ExternalDb"), 0);
    EXPECT_EQ(ComponentCount("TEMP_DB"), 0);
    EXPECT_EQ(OpenCount(other), 0);
  }
  // None of the qualified statements touched the scratch database.
  EXPECT_EQ(TableNames(), Rows{});
  TQELDatabase second;
  second.SetDatabaseName("OtherDb");
  second.SetDatabaseFileName(other);
  second.Open();
  // The open-file check sees a file that is open.
  EXPECT_GT(OpenCount(other), 0);
  // The qualified statements left columns a, b and c and no index, since ia was dropped again.
  const Shape shape = ShapeOf("t", "OtherDb");
  EXPECT_EQ(shape.FieldNames(), (Rows{"a", "b", "c"}));
  EXPECT_EQ(shape.IndexNames(), Rows{});
  // Closing releases the file, so the final qualified DROP must again leave no descriptor open.
  second.Close();
  Run("DROP TABLE " + q + "t");
  EXPECT_EQ(OpenCount(other), 0);
}

}  // namespace
}  // namespace qel
