// Statements that would otherwise store something other than what they were
// given, run through the processor on a database file:
// - a number outside an integer column's range (INSERT, UPDATE,
//   INSERT ... SELECT, a float truncated to an integer) is refused with
//   30051 and the row stays as it was, for every integer width;
// - CREATE UNIQUE INDEX (and ALTER TABLE adding a unique index or primary
//   key) over rows that already repeat a key is refused with the key
//   violation and leaves neither an index nor a constraint behind;
// - ALTER TABLE ... DROP of a column drops every index over it, and only
//   those, whatever kind they are.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/api/qel_database.h"
#include "engine/api/qel_table.h"
#include "engine/codec/qel_exception.h"
#include "engine/sql/sql_expression_compiler.h"
#include "engine/sql/sql_processor.h"
#include "engine/storage/tables/disk_database_data.h"
#include "testing/engine/result_rows.h"
#include "testing/engine/sql_cases.h"
#include "testing/platform/scratch_directory.h"

namespace qel {
namespace {

using test::Rows;

class StoredDataIntegrityTest : public testing::Test {
 protected:
  StoredDataIntegrityTest() { InstallSqlExpressions(); }
  ~StoredDataIntegrityTest() override { processor_.Clear(); }

  Rows Run(const std::string& sql) { return test::RunSql(processor_, sql); }

  std::pair<int32_t, std::string> Failure(const std::string& sql) {
    return test::SqlFailure(processor_, sql);
  }

  // The table's index names, sorted, as the table component reads them.
  Rows IndexNames(const std::string& table_name) {
    TQELTable table;
    table.SetDatabaseName("IntegrityDb");
    table.SetTableName(table_name);
    table.UpdateIndexDefs();
    Rows names;
    for (const TQELAdvIndexDef& index : table.AdvIndexDefs()) names.push_back(index.name);
    std::sort(names.begin(), names.end());
    return names;
  }

  Rows FieldNames(const std::string& table_name) {
    TQELTable table;
    table.SetDatabaseName("IntegrityDb");
    table.SetTableName(table_name);
    table.InitFieldDefs();
    Rows names;
    for (const auto& field : table.AdvFieldDefs()) names.push_back(field->name);
    return names;
  }

  test::ScratchSqlDatabase database_{"IntegrityDb", "integrity.QEL"};
  TQELSQLProcessor processor_{"IntegrityDb"};
};

// ------------------------------------------------------------ integer ranges

struct RangeCase {
  const char* type;
  const char* storage;  // the storage type's name in the message
  const char* lowest;
  const char* highest;
  const char* below;
  const char* above;
  // The types of the literals below and above, and of v + 1 and v - 1 (the
  // wider of the column's type and INTEGER); no sum type where the sum is
  // taken in the column's own type and wraps there, as arithmetic does.
  const char* below_type;
  const char* above_type;
  const char* sum_type;
};

const RangeCase kRanges[] = {
    {"SHORTINT", "SHORTINT", "-128", "127", "-129", "128", "INTEGER", "INTEGER", "INTEGER"},
    {"SMALLINT", "SMALLINT", "-32768", "32767", "-32769", "32768", "INTEGER", "INTEGER",
     "INTEGER"},
    {"INTEGER", "INTEGER", "-2147483648", "2147483647", "-2147483649", "2147483648", "LARGEINT",
     "LARGEINT", nullptr},
    {"BYTE", "BYTE", "0", "255", "-1", "256", "INTEGER", "INTEGER", "INTEGER"},
    {"WORD", "WORD", "0", "65535", "-1", "65536", "INTEGER", "INTEGER", "INTEGER"},
    {"CARDINAL", "CARDINAL", "0", "4294967295", "-1", "4294967296", "INTEGER", "LARGEINT",
     "LARGEINT"},
    {"AUTOINCSHORTINT", "SHORTINT", "-128", "127", "-129", "128", "INTEGER", "INTEGER",
     "INTEGER"},
    {"AUTOINCSMALLINT", "SMALLINT", "-32768", "32767", "-32769", "32768", "INTEGER", "INTEGER",
     "INTEGER"},
    {"AUTOINC", "INTEGER", "-2147483648", "2147483647", "-2147483649", "2147483648", "LARGEINT",
     "LARGEINT", nullptr},
    {"AUTOINCINTEGER", "INTEGER", "-2147483648", "2147483647", "-2147483649", "2147483648",
     "LARGEINT", "LARGEINT", nullptr},
    {"AUTOINCBYTE", "BYTE", "0", "255", "-1", "256", "INTEGER", "INTEGER", "INTEGER"},
    {"AUTOINCWORD", "WORD", "0", "65535", "-1", "65536", "INTEGER", "INTEGER", "INTEGER"},
    {"AUTOINCCARDINAL", "CARDINAL", "0", "4294967295", "-1", "4294967296", "INTEGER",
     "LARGEINT", "LARGEINT"},
};

// The refusal of a value of storage type `from` in a column of `to`.
std::string CastMessage(const std::string& from, const std::string& to) {
  return "Cannot cast from '" + from + "' to '" + to + "'";
}

TEST_F(StoredDataIntegrityTest, IntegerColumnsKeepTheirRangeOrRefuseTheValue) {
  Run("CREATE TABLE src (n LARGEINT, f FLOAT)");
  for (const RangeCase& c : kRanges) {
    SCOPED_TRACE(c.type);
    const std::string lo = c.lowest;
    const std::string hi = c.highest;
    Run("DROP TABLE r");
    Run(std::string("CREATE TABLE r (id INTEGER, v ") + c.type + ")");
    Run("INSERT INTO r VALUES (1, " + hi + ")");
    Run("INSERT INTO r VALUES (2, " + lo + ")");
    // A float goes in truncated toward zero while the integer fits.
    Run("INSERT INTO r VALUES (3, " + hi + ".75)");
    const Rows kept = {"1|" + hi, "2|" + lo, "3|" + hi};
    ASSERT_EQ(Run("SELECT id, v FROM r ORDER BY id"), kept);

    Run("DELETE FROM src");
    Run(std::string("INSERT INTO src VALUES (") + c.above + ", " + c.above + ".5)");
    Run(std::string("INSERT INTO src VALUES (") + c.below + ", " + c.below + ".5)");
    const std::string to = c.storage;
    struct Refusal {
      std::string sql;
      std::string from;  // the storage type of the value refused
    };
    std::vector<Refusal> refusals = {
        {std::string("INSERT INTO r VALUES (9, ") + c.above + ")", c.above_type},
        {std::string("INSERT INTO r VALUES (9, ") + c.below + ")", c.below_type},
        {std::string("INSERT INTO r VALUES (9, ") + c.above + ".5)", "FLOAT"},
        {std::string("INSERT INTO r VALUES (9, ") + c.below + ".5)", "FLOAT"},
        {std::string("UPDATE r SET v = ") + c.above + " WHERE id = 1", c.above_type},
        {std::string("UPDATE r SET v = ") + c.below + " WHERE id = 2", c.below_type},
        {std::string("INSERT INTO r SELECT 9, n FROM src WHERE n = ") + c.above, "LARGEINT"},
        {std::string("INSERT INTO r SELECT 9, n FROM src WHERE n = ") + c.below, "LARGEINT"},
        {std::string("INSERT INTO r SELECT 9, f FROM src WHERE n = ") + c.above, "FLOAT"},
        {std::string("SELECT CAST(") + c.above + " AS " + c.storage + ") AS x FROM r",
         c.above_type},
    };
    if (c.sum_type != nullptr) {
      refusals.push_back({"UPDATE r SET v = v + 1 WHERE id = 1", c.sum_type});
      refusals.push_back({"UPDATE r SET v = v - 1 WHERE id = 2", c.sum_type});
    }
    for (const Refusal& refusal : refusals) {
      SCOPED_TRACE(refusal.sql);
      const auto [code, message] = Failure(refusal.sql);
      EXPECT_EQ(code, 30051);
      EXPECT_EQ(message, CastMessage(refusal.from, to));
    }
    EXPECT_EQ(Run("SELECT id, v FROM r ORDER BY id"), kept) << "nothing changed";
  }
}

TEST_F(StoredDataIntegrityTest, LargeintTakesEverySixtyFourBitValue) {
  Run("CREATE TABLE r (v LARGEINT)");
  Run("INSERT INTO r VALUES (9223372036854775807)");
  Run("INSERT INTO r VALUES (-9223372036854775807 - 1)");
  EXPECT_EQ(Run("SELECT v FROM r ORDER BY v"),
            (Rows{"-9223372036854775808", "9223372036854775807"}));
  const auto [code, message] = Failure("INSERT INTO r VALUES (1e19)");
  EXPECT_EQ(code, 30051);
  EXPECT_EQ(message, CastMessage("FLOAT", "LARGEINT"));
}

// ------------------------------------------------------------ unique indexes over duplicates

struct UniqueCase {
  const char* table;    // CREATE TABLE
  const char* rows;     // INSERTs
  const char* statement;
  int32_t code;         // 0: the index is made
  const char* message;  // the whole text of a refusal
};

TEST_F(StoredDataIntegrityTest, AUniqueIndexOverRepeatedKeysIsRefusedAndLeavesNothing) {
  const UniqueCase cases[] = {
      {"CREATE TABLE u (id INTEGER, k INTEGER)",
       "INSERT INTO u VALUES (1, 7); INSERT INTO u VALUES (2, 8); INSERT INTO u VALUES (3, 7)",
       "CREATE UNIQUE INDEX ux ON u (k)", 30320,
       "Constraint unique 'C_Unique$k' violated. Duplicate found."},
      {"CREATE TABLE u (id INTEGER, a INTEGER, b VARCHAR(5))",
       "INSERT INTO u VALUES (1, 1, 'x'); INSERT INTO u VALUES (2, 1, 'y'); "
       "INSERT INTO u VALUES (3, 1, 'x')",
       "CREATE UNIQUE INDEX ux ON u (a, b DESC)", 30320,
       "Constraint unique 'C_Unique$a$b' violated. Duplicate found."},
      // NULL key parts compare equal, as they do for a row added later.
      {"CREATE TABLE u (id INTEGER, k INTEGER)",
       "INSERT INTO u (id) VALUES (1); INSERT INTO u (id) VALUES (2)",
       "CREATE UNIQUE INDEX ux ON u (k)", 30320,
       "Constraint unique 'C_Unique$k' violated. Duplicate found."},
      {"CREATE TABLE u (id INTEGER, k VARCHAR(5))",
       "INSERT INTO u VALUES (1, 'Ab'); INSERT INTO u VALUES (2, 'aB')",
       "CREATE UNIQUE INDEX ux ON u (k NOCASE)", 30320,
       "Constraint unique 'C_Unique$k' violated. Duplicate found."},
      {"CREATE TABLE u (id INTEGER, k VARCHAR(5))",
       "INSERT INTO u VALUES (1, 'Ab'); INSERT INTO u VALUES (2, 'aB')",
       "CREATE UNIQUE INDEX ux ON u (k)", 0, nullptr},
      {"CREATE TABLE u (id INTEGER, k INTEGER)",
       "INSERT INTO u VALUES (1, 7); INSERT INTO u VALUES (2, 8)",
       "CREATE UNIQUE INDEX ux ON u (k)", 0, nullptr},
      // Strings longer than the indexed width are compared whole.
      {"CREATE TABLE u (id INTEGER, k VARCHAR(40))",
       "INSERT INTO u VALUES (1, 'the same first twenty characters, then A'); "
       "INSERT INTO u VALUES (2, 'the same first twenty characters, then B')",
       "CREATE UNIQUE INDEX ux ON u (k)", 0, nullptr},
      {"CREATE TABLE u (id INTEGER, k VARCHAR(40))",
       "INSERT INTO u VALUES (1, 'the same first twenty characters, then A'); "
       "INSERT INTO u VALUES (2, 'the same first twenty characters, then A')",
       "CREATE UNIQUE INDEX ux ON u (k)", 30320,
       "Constraint unique 'C_Unique$k' violated. Duplicate found."},
  };
  for (const UniqueCase& c : cases) {
    SCOPED_TRACE(c.statement);
    SCOPED_TRACE(c.rows);
    Run("DROP TABLE u");
    Run(c.table);
    Run(c.rows);
    const Rows before = Run("SELECT * FROM u ORDER BY id");
    const auto [code, message] = Failure(c.statement);
    EXPECT_EQ(code, c.code);
    if (c.code == 0) {
      EXPECT_EQ(IndexNames("u"), (Rows{"ux"}));
      continue;
    }
    EXPECT_EQ(message, c.message);
    EXPECT_EQ(IndexNames("u"), Rows{}) << "no index left behind";
    EXPECT_EQ(Run("SELECT * FROM u ORDER BY id"), before) << "rows intact";
    // No constraint was left either: a further repeat is accepted, and the
    // index can be made once the repeats are gone.
    Run("INSERT INTO u (id) VALUES (9)");
    Run("DELETE FROM u");
    Run(c.statement);
    EXPECT_EQ(IndexNames("u"), (Rows{"ux"}));
  }
}

TEST_F(StoredDataIntegrityTest, ARepeatedKeyAmongManyRowsIsFound) {
  // Enough rows that the index is loaded in bulk from sorted entries, the
  // repeat far from its twin in physical order.
  Run("CREATE TABLE u (id INTEGER, k INTEGER)");
  std::string batch;
  for (int i = 1; i <= 3000; ++i) {
    batch += "INSERT INTO u VALUES (" + std::to_string(i) + ", " + std::to_string(i * 7) + ");";
  }
  Run(batch);
  Run("INSERT INTO u VALUES (3001, 14)");
  const auto [code, message] = Failure("CREATE UNIQUE INDEX ux ON u (k)");
  EXPECT_EQ(code, 30320);
  EXPECT_EQ(message, "Constraint unique 'C_Unique$k' violated. Duplicate found.");
  EXPECT_EQ(IndexNames("u"), Rows{});
  EXPECT_EQ(Run("SELECT COUNT(*) AS n FROM u"), (Rows{"3001"}));
  Run("DELETE FROM u WHERE id = 3001");
  Run("CREATE UNIQUE INDEX ux ON u (k)");
  EXPECT_EQ(IndexNames("u"), (Rows{"ux"}));
}

TEST_F(StoredDataIntegrityTest, AlterTableAddingAKeyOverRepeatsKeepsTheTable) {
  const char* const statements[] = {
      "ALTER TABLE u ADD (UNIQUE INDEX ux (k))",
      "ALTER TABLE u ADD (PRIMARY KEY (k))",
  };
  for (const char* statement : statements) {
    SCOPED_TRACE(statement);
    Run("DROP TABLE u");
    Run("CREATE TABLE u (id INTEGER, k INTEGER, INDEX byid (id))");
    Run("INSERT INTO u VALUES (1, 7); INSERT INTO u VALUES (2, 7)");
    const auto [code, message] = Failure(statement);
    EXPECT_EQ(code, 30347);
    EXPECT_NE(message.find("violated. Duplicate found."), std::string::npos) << message;
    EXPECT_EQ(IndexNames("u"), (Rows{"byid"}));
    EXPECT_EQ(Run("SELECT * FROM u ORDER BY id"), (Rows{"1|7", "2|7"}));
  }
}

TEST_F(StoredDataIntegrityTest, AMemoryTableRefusesAUniqueIndexOverRepeatsToo) {
  Run("CREATE TABLE MEMORY mu (k INTEGER)");
  Run("INSERT INTO MEMORY mu VALUES (5); INSERT INTO MEMORY mu VALUES (5)");
  const auto [code, message] = Failure("CREATE UNIQUE INDEX ux ON MEMORY mu (k)");
  EXPECT_EQ(code, 30320);
  EXPECT_EQ(message, "Constraint unique 'C_Unique$k' violated. Duplicate found.");
  EXPECT_EQ(Run("SELECT COUNT(*) AS n FROM MEMORY mu"), (Rows{"2"}));
  Run("DROP TABLE MEMORY mu");
}

// ------------------------------------------------------------ dropping indexed columns

struct DropCase {
  const char* table;
  const char* indexes;  // CREATE INDEX statements, may be empty
  const char* drop;
  Rows fields_left;
  Rows indexes_left;
};

TEST_F(StoredDataIntegrityTest, DroppingAColumnDropsTheIndexesOverIt) {
  const DropCase cases[] = {
      {"CREATE TABLE d (id INTEGER, k INTEGER)", "CREATE INDEX ix ON d (k)",
       "ALTER TABLE d DROP COLUMN k", {"id"}, {}},
      {"CREATE TABLE d (id INTEGER, k INTEGER)", "CREATE UNIQUE INDEX ix ON d (k)",
       "ALTER TABLE d DROP COLUMN k", {"id"}, {}},
      {"CREATE TABLE d (id INTEGER, k INTEGER)",
       "CREATE INDEX ix ON d (k); CREATE INDEX byid ON d (id)", "ALTER TABLE d DROP (k)",
       {"id"}, {"byid"}},
      {"CREATE TABLE d (id INTEGER, k INTEGER, PRIMARY KEY (id))",
       "CREATE INDEX idk ON d (id, k DESC)", "ALTER TABLE d DROP COLUMN k", {"id"},
       {"C_PK$id"}},
      {"CREATE TABLE d (id INTEGER, k INTEGER, m VARCHAR(5), INDEX (m NOCASE))",
       "CREATE INDEX ix ON d (k)", "ALTER TABLE d DROP (k, m)", {"id"}, {}},
      {"CREATE TABLE d (id INTEGER, k INTEGER, PRIMARY KEY (k))", "",
       "ALTER TABLE d DROP COLUMN k", {"id"}, {}},
  };
  for (const DropCase& c : cases) {
    SCOPED_TRACE(c.table);
    SCOPED_TRACE(c.drop);
    Run("DROP TABLE d");
    Run(c.table);
    if (*c.indexes != '\0') Run(c.indexes);
    Run("INSERT INTO d (id, k) VALUES (2, 20); INSERT INTO d (id, k) VALUES (1, 10)");
    const auto [code, message] = Failure(c.drop);
    ASSERT_EQ(code, 0) << message;
    EXPECT_EQ(FieldNames("d"), c.fields_left);
    EXPECT_EQ(IndexNames("d"), c.indexes_left);
    EXPECT_EQ(Run("SELECT * FROM d ORDER BY id"), (Rows{"1", "2"}));
    // The rebuilt table takes rows again.
    Run("INSERT INTO d VALUES (3)");
    EXPECT_EQ(Run("SELECT COUNT(*) AS n FROM d"), (Rows{"3"}));
  }
}

}  // namespace
}  // namespace qel
