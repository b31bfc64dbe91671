// Statements whose answer depends on how conditions meet NULLs, types and
// grouping: a correlated sub-query compares with the enclosing row's
// columns as with columns (a NULL side is never equal, greater or less);
// IN and NOT IN over a sub-query keep their NULL rules on large result
// sets (a NULL row never matches, as in a list); an equi-join of keys of different types finds the pairs the
// comparison calls equal; aggregates and HAVING are refused where no groups
// are formed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/api/qel_table.h"
#include "engine/codec/qel_exception.h"
#include "engine/sql/sql_expression_compiler.h"
#include "engine/sql/sql_processor.h"
#include "testing/engine/memory_tables.h"
#include "testing/engine/result_rows.h"
#include "testing/engine/sql_cases.h"

namespace qel {
namespace {

using test::MemoryTables;
using test::Rows;
using test::Sorted;

class QueryRulesTest : public testing::Test {
 protected:
  QueryRulesTest() { InstallSqlExpressions(); }

  Rows Run(const std::string& sql) { return test::RunSql(processor_, sql); }
  void Expect(const std::vector<test::SqlRowsCase>& cases) {
    test::ExpectSqlRows(processor_, cases);
  }
  void ExpectErrors(const std::vector<test::SqlErrorCase>& cases) {
    test::ExpectSqlErrors(processor_, cases);
  }

  MemoryTables tables_;
  TQELSQLProcessor processor_{"MEMORY", "", true};
};

// ------------------------------------------------ enclosing-row columns

class OuterRowTest : public QueryRulesTest {
 protected:
  OuterRowTest() {
    // Row 2 of OA holds NULL in both columns the sub-queries compare with.
    tables_.Create("OA", {{"id", aftInteger}, {"k", aftInteger}, {"v", aftString, 10}},
                   {{"1", "1", "x"}, {"2", "NULL", "NULL"}});
    tables_.Create("OB", {{"id", aftInteger}, {"bk", aftInteger}, {"w", aftString, 10}},
                   {{"10", "1", "x"}, {"11", "NULL", "y"}, {"12", "3", "NULL"}});
  }
};

TEST_F(OuterRowTest, ANullEnclosingColumnMatchesNothing) {
  Expect({
      {"SELECT id FROM OA WHERE EXISTS (SELECT * FROM OB WHERE OB.bk = OA.k) ORDER BY id", {"1"}},
      {"SELECT id FROM OA WHERE NOT EXISTS (SELECT * FROM OB WHERE OB.bk = OA.k) ORDER BY id",
       {"2"}},
      {"SELECT id FROM OA WHERE EXISTS (SELECT * FROM OB WHERE OB.w <> OA.v) ORDER BY id", {"1"}},
      // Every comparison operator, the enclosing column on either side:
      // the NULL row counts nothing.
      {"SELECT id, (SELECT COUNT(*) FROM OB WHERE OB.bk = OA.k) FROM OA ORDER BY id",
       {"1|1", "2|0"}},
      {"SELECT id, (SELECT COUNT(*) FROM OB WHERE OB.bk <> OA.k) FROM OA ORDER BY id",
       {"1|1", "2|0"}},
      {"SELECT id, (SELECT COUNT(*) FROM OB WHERE OB.bk < OA.k) FROM OA ORDER BY id",
       {"1|0", "2|0"}},
      {"SELECT id, (SELECT COUNT(*) FROM OB WHERE OB.bk > OA.k) FROM OA ORDER BY id",
       {"1|1", "2|0"}},
      {"SELECT id, (SELECT COUNT(*) FROM OB WHERE OB.bk <= OA.k) FROM OA ORDER BY id",
       {"1|1", "2|0"}},
      {"SELECT id, (SELECT COUNT(*) FROM OB WHERE OB.bk >= OA.k) FROM OA ORDER BY id",
       {"1|2", "2|0"}},
      {"SELECT id, (SELECT COUNT(*) FROM OB WHERE OA.k < OB.bk) FROM OA ORDER BY id",
       {"1|1", "2|0"}},
      {"SELECT id, (SELECT COUNT(*) FROM OB WHERE OA.k = OB.bk) FROM OA ORDER BY id",
       {"1|1", "2|0"}},
      // Text columns: a NULL is neither equal nor unequal to anything.
      {"SELECT id, (SELECT COUNT(*) FROM OB WHERE OB.w = OA.v) FROM OA ORDER BY id",
       {"1|1", "2|0"}},
      {"SELECT id, (SELECT COUNT(*) FROM OB WHERE OB.w <> OA.v) FROM OA ORDER BY id",
       {"1|1", "2|0"}},
      // An unqualified name that only the enclosing table has.
      {"SELECT id, (SELECT COUNT(*) FROM OB WHERE w = v) FROM OA ORDER BY id", {"1|1", "2|0"}},
      {"SELECT id FROM OA WHERE EXISTS (SELECT * FROM OB WHERE w <> v) ORDER BY id", {"1"}},
      // BETWEEN, IN and LIKE with an enclosing column.
      {"SELECT id, (SELECT COUNT(*) FROM OB WHERE OB.bk BETWEEN OA.k AND 5) FROM OA ORDER BY id",
       {"1|2", "2|0"}},
      {"SELECT id, (SELECT COUNT(*) FROM OB WHERE OB.bk IN (OA.k, 7)) FROM OA ORDER BY id",
       {"1|1", "2|0"}},
      {"SELECT id, (SELECT COUNT(*) FROM OB WHERE OB.w LIKE OA.v) FROM OA ORDER BY id",
       {"1|1", "2|0"}},
      // A constant keeps its own rule: NULL asks for NULL.
      {"SELECT id, (SELECT COUNT(*) FROM OB WHERE OB.w = NULL AND OA.id > 0) FROM OA ORDER BY id",
       {"1|1", "2|1"}},
  });
}

TEST_F(OuterRowTest, UpdateAndDeleteSeeTheSameNullRule) {
  tables_.Create("T", {{"id", aftInteger}, {"n", aftInteger}},
                 {{"1", "10"}, {"2", "20"}, {"3", "NULL"}});
  tables_.Create("U", {{"n", aftInteger}}, {{"10"}, {"NULL"}});
  // No row of T is greater than a NULL n, so row 3 is updated too.
  Run("UPDATE T AS x SET n = 100 WHERE NOT EXISTS (SELECT * FROM T t2 WHERE t2.n > x.n)");
  EXPECT_EQ(Run("SELECT * FROM T ORDER BY id"), (Rows{"1|10", "2|100", "3|100"}));
  Run("UPDATE T SET n = NULL WHERE id = 3");
  // U's NULL row does not match T's NULL row.
  Run("DELETE FROM T WHERE EXISTS (SELECT * FROM U WHERE U.n = T.n)");
  EXPECT_EQ(Run("SELECT * FROM T ORDER BY id"), (Rows{"2|100", "3|NULL"}));
  // Row 2 differs from U's 10; row 3's NULL differs from nothing.
  Run("DELETE FROM T WHERE NOT EXISTS (SELECT * FROM U WHERE U.n <> T.n)");
  EXPECT_EQ(Run("SELECT * FROM T ORDER BY id"), (Rows{"2|100"}));
}

// ------------------------------------------------ IN and NOT IN

class InSubqueryTest : public QueryRulesTest {
 protected:
  InSubqueryTest() {
    std::vector<std::vector<std::string>> numbers;
    std::vector<std::vector<std::string>> odd;
    for (int i = 0; i < 200; ++i) {
      numbers.push_back({std::to_string(i)});
      if (i % 2 == 1) odd.push_back({std::to_string(i)});
    }
    numbers.push_back({"NULL"});
    tables_.Create("N", {{"id", aftInteger}}, numbers);
    tables_.Create("M", {{"id", aftInteger}}, odd);
    odd.push_back({"NULL"});
    tables_.Create("MN", {{"id", aftInteger}}, odd);
    tables_.Create(
        "W", {{"name", aftString, 10}},
        {{"ann"}, {"bob"}, {"cy"}, {"dan"}, {"eve"}, {"fay"}, {"gus"}, {"hal"}, {"ivy"}, {"jo"}});
    tables_.Create("P", {{"name", aftString, 10}}, {{"BOB"}, {"Jo"}, {"zed"}, {"NULL"}});
  }
};

TEST_F(InSubqueryTest, ManyProbesKeepTheNullRules) {
  Expect({
      {"SELECT COUNT(*) FROM N WHERE id IN (SELECT id FROM M)", {"100"}},
      {"SELECT COUNT(*) FROM N WHERE id NOT IN (SELECT id FROM M)", {"100"}},
      // A NULL row matches nothing, as a NULL list item does not: a value
      // not found is absent, so NOT IN holds for it. Only a NULL value
      // gives unknown.
      {"SELECT COUNT(*) FROM N WHERE id IN (SELECT id FROM MN)", {"100"}},
      {"SELECT COUNT(*) FROM N WHERE id NOT IN (SELECT id FROM MN)", {"100"}},
      {"SELECT COUNT(*) FROM N WHERE NOT (id IN (SELECT id FROM MN))", {"100"}},
      {"SELECT COUNT(*) FROM N WHERE (id IN (SELECT id FROM MN)) IS UNKNOWN", {"1"}},
      // A probe of another type meets the rows in the type both compare in.
      {"SELECT COUNT(*) FROM N WHERE CAST(id AS VARCHAR(10)) IN (SELECT id FROM M)", {"100"}},
      {"SELECT COUNT(*) FROM N WHERE id * 1.0 IN (SELECT id FROM M)", {"100"}},
      {"SELECT COUNT(*) FROM N WHERE id + 0.5 IN (SELECT id FROM M)", {"0"}},
      // Text is found without regard to case, as a list finds it.
      {"SELECT name FROM P WHERE name IN (SELECT name FROM W) ORDER BY name", {"BOB", "Jo"}},
      {"SELECT name FROM P WHERE name NOT IN (SELECT name FROM W)", {"zed"}},
      {"SELECT COUNT(*) FROM W WHERE name NOT IN (SELECT name FROM P)", {"8"}},
  });
}

// ------------------------------------------------ join keys of two types

TEST_F(QueryRulesTest, JoinKeysOfDifferentTypesMeetAsTheyCompare) {
  tables_.Create("JA", {{"id", aftInteger}, {"k", aftInteger}},
                 {{"1", "1"}, {"2", "2"}, {"3", "10"}, {"4", "NULL"}});
  tables_.Create("JB", {{"id", aftInteger}, {"ks", aftString, 10}},
                 {{"1", "1"}, {"2", "10"}, {"3", "2"}, {"4", "NULL"}, {"5", "30"}});
  Expect({
      {"SELECT JA.id, JB.id FROM JA JOIN JB ON JA.k = JB.ks ORDER BY 1", {"1|1", "2|3", "3|2"}},
      {"SELECT JA.id, JB.id FROM JA JOIN JB ON JB.ks = JA.k ORDER BY 1", {"1|1", "2|3", "3|2"}},
      {"SELECT JA.id, JB.id FROM JA, JB WHERE JA.k = JB.ks ORDER BY 1", {"1|1", "2|3", "3|2"}},
      {"SELECT JA.id, JB.id FROM JA LEFT JOIN JB ON JA.k = JB.ks ORDER BY 1",
       {"1|1", "2|3", "3|2", "4|NULL"}},
      {"SELECT JB.id, JA.id FROM JA RIGHT JOIN JB ON JA.k = JB.ks ORDER BY 1",
       {"1|1", "2|3", "3|2", "4|NULL", "5|NULL"}},
      {"SELECT COUNT(*) FROM JA FULL JOIN JB ON JA.k = JB.ks", {"6"}},
      {"SELECT JA.id, JB.id FROM JA JOIN JB ON JA.k = JB.ks AND JB.id > 1 ORDER BY 1",
       {"2|3", "3|2"}},
  });
}

// ------------------------------------------------ where aggregates belong

TEST_F(QueryRulesTest, AggregatesAndHavingWithoutGroupsAreRefused) {
  tables_.Create("G", {{"id", aftInteger}, {"n", aftInteger}},
                 {{"1", "5"}, {"2", "5"}, {"3", "7"}});
  ExpectErrors({
      {"SELECT COUNT(*) AS c FROM G WHERE COUNT(*) > 1", 30144,
       "Search condition is not applicable"},
      {"SELECT id FROM G WHERE SUM(n) > 1", 30144, "Search condition is not applicable"},
      {"SELECT n, COUNT(*) FROM G WHERE MAX(id) = 3 GROUP BY n", 30144,
       "Search condition is not applicable"},
      {"SELECT id FROM G WHERE id = 1 OR SUM(COUNT(*)) > 0", 30144,
       "Search condition is not applicable"},
      {"UPDATE G SET n = 0 WHERE COUNT(*) > 0", 30144, "Search condition is not applicable"},
      {"DELETE FROM G WHERE MIN(n) < 9", 30144, "Search condition is not applicable"},
      // An aggregate over an aggregate has no place either.
      {"SELECT SUM(COUNT(*)) FROM G", 30144, "Search condition is not applicable"},
      {"SELECT n, MAX(1 + COUNT(id)) FROM G GROUP BY n", 30144,
       "Search condition is not applicable"},
      {"SELECT n FROM G GROUP BY n HAVING SUM(COUNT(*)) > 1", 30144,
       "Search condition is not applicable"},
      {"SELECT id FROM G HAVING id > 1", 20244, "'Having' condition is not applicable"},
      {"SELECT id FROM G WHERE id > 0 HAVING COUNT(*) > 1", 20244,
       "'Having' condition is not applicable"},
  });
  // Nothing was changed by the refused statements; grouped forms still run.
  Expect({
      {"SELECT * FROM G ORDER BY id", {"1|5", "2|5", "3|7"}},
      {"SELECT COUNT(*) FROM G HAVING COUNT(*) > 1", {"3"}},
      {"SELECT n, COUNT(*) FROM G GROUP BY n HAVING COUNT(*) > 1", {"5|2"}},
      {"SELECT id FROM G WHERE n = (SELECT MAX(n) FROM G)", {"3"}},
  });
}

}  // namespace
}  // namespace qel
