// How SELECT binds names: table qualifiers in self-joins (a table read under
// an alias and the same table without one), select-list aliases equal to a
// column their own expression reads, the columns of derived tables (only
// what the derived table shows, under the names it shows, with the types its
// expressions give), "*" among other select items, and sub-queries in an
// ON condition that read the pair being joined.
#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <vector>

#include "engine/api/qel_table.h"
#include "engine/core/values/adv_defs.h"
#include "engine/sql/sql_expression_compiler.h"
#include "engine/sql/sql_processor.h"
#include "platform/data/field.h"
#include "testing/engine/memory_tables.h"
#include "testing/engine/result_rows.h"
#include "testing/engine/sql_cases.h"
#include "testing/platform/turkish_locale.h"

namespace qel {
namespace {

using test::MemoryTables;
using test::Rows;
using test::Sorted;

struct BindingCase {
  const char* sql;
  Rows rows;  // compared sorted
  Rows names = {};
};

class NameBindingTest : public testing::Test {
 protected:
  NameBindingTest() {
    InstallSqlExpressions();
    tables_.Create("emp", {{"id", aftInteger, 0}, {"name", aftString, 10}, {"mgr", aftInteger, 0}},
                   {{"1", "boss", "NULL"}, {"2", "ann", "1"}, {"3", "bob", "1"}, {"4", "cy", "2"}});
    tables_.Create("o", {{"cust", aftString, 10}, {"amount", aftInteger, 0}},
                   {{"a", "10"}, {"a", "5"}, {"b", "7"}, {"A", "1"}});
    tables_.Create("t", {{"id", aftInteger, 0}, {"s", aftString, 10}, {"k", aftInteger, 0}},
                   {{"1", "one", "10"}, {"2", "two", "20"}});
    tables_.Create("u", {{"id", aftInteger, 0}, {"k", aftInteger, 0}},
                   {{"1", "1"}, {"2", "2"}, {"3", "2"}});
    tables_.Create("c", {{"id", aftInteger, 0}}, {{"1"}, {"3"}});
    tables_.Create("n", {{"id", aftInteger, 0}}, {});
  }

  // Runs `sql`: the last result's rows, and its column names when asked.
  Rows Run(const std::string& sql, Rows* names = nullptr) {
    return test::RunSql(processor_, sql, names);
  }

  // Each statement gives its rows (in any order) and, where given, its
  // column names.
  void Check(const std::vector<BindingCase>& cases) {
    for (const BindingCase& c : cases) {
      SCOPED_TRACE(c.sql);
      Rows names;
      Rows rows;
      try {
        rows = Run(c.sql, &names);
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
        continue;
      }
      EXPECT_EQ(Sorted(rows), Sorted(c.rows));
      if (!c.names.empty()) {
        EXPECT_EQ(names, c.names);
      }
    }
  }

  MemoryTables tables_;
  TQELSQLProcessor processor_{"MEMORY", "", true};
};

// The qualifier that is a table's own name names the reference that reads
// it without an alias; the aliased reference is known by its alias.
TEST_F(NameBindingTest, ASelfJoinQualifierNamesTheUnaliasedInput) {
  const std::vector<BindingCase> cases = {
      {"SELECT emp.name, m.name FROM emp JOIN emp m ON emp.mgr = m.id",
       {"ann|boss", "bob|boss", "cy|ann"},
       {"name", "name_1"}},
      {"SELECT emp.name, m.name FROM emp m JOIN emp ON emp.mgr = m.id",
       {"ann|boss", "bob|boss", "cy|ann"}},
      {"SELECT emp.name, m.name FROM emp LEFT JOIN emp m ON emp.mgr = m.id",
       {"boss|NULL", "ann|boss", "bob|boss", "cy|ann"}},
      {"SELECT emp.name, m.name FROM emp, emp m WHERE emp.mgr = m.id",
       {"ann|boss", "bob|boss", "cy|ann"}},
      {"SELECT emp.id, b.id FROM emp JOIN emp b ON emp.id = b.id", {"1|1", "2|2", "3|3", "4|4"}},
      // A condition on one side stays on that side.
      {"SELECT emp.name, m.name FROM emp JOIN emp m ON emp.mgr = m.id WHERE emp.name = 'cy'",
       {"cy|ann"}},
      {"SELECT emp.name, m.name FROM emp m JOIN emp ON emp.mgr = m.id WHERE m.name = 'ann'",
       {"cy|ann"}},
      // Without another reference of that name, the table name still
      // qualifies the aliased table.
      {"SELECT t.id FROM t x WHERE t.k = 20", {"2"}},
      {"SELECT t.* FROM t x", {"1|one|10", "2|two|20"}, {"id", "s", "k"}},
      {"SELECT x.*, t.id FROM t x WHERE x.id = 1", {"1|one|10|1"}},
      {"SELECT t.s FROM t x WHERE x.k > 10 ORDER BY t.s", {"two"}},
  };
  Check(cases);
}

TEST_F(NameBindingTest, AnAliasEqualToAColumnItsExpressionReadsBindsToTheInput) {
  const std::vector<BindingCase> cases = {
      {"SELECT cust, SUM(amount) AS amount FROM o GROUP BY cust",
       {"A|1", "a|15", "b|7"},
       {"cust", "amount"}},
      {"SELECT amount * 2 AS amount FROM o", {"20", "10", "14", "2"}, {"amount"}},
      // GROUP BY names the column of the FROM list, not the item's alias.
      {"SELECT UPPER(cust) AS cust, SUM(amount) AS total FROM o GROUP BY cust",
       {"A|1", "A|15", "B|7"}},
      {"SELECT SUM(k) AS s, MIN(s) AS m FROM t", {"30|one"}},
      {"SELECT cust, SUM(amount) AS amount FROM o GROUP BY cust HAVING SUM(amount) > 5",
       {"a|15", "b|7"}},
  };
  Check(cases);
}

// A derived table offers what it shows: its visible columns, named as it
// names them, typed as its expressions type them.
TEST_F(NameBindingTest, ADerivedTableShowsItsOwnColumnsUnderItsOwnNames) {
  const std::vector<BindingCase> cases = {
      {"SELECT * FROM (SELECT id, s FROM t) x", {"1|one", "2|two"}, {"id", "s"}},
      {"SELECT x.* FROM (SELECT id, s FROM t) x", {"1|one", "2|two"}, {"id", "s"}},
      {"SELECT * FROM (SELECT DISTINCT k FROM u) x", {"1", "2"}, {"k"}},
      {"SELECT * FROM (SELECT TOP 1 id FROM t ORDER BY id) x", {"1"}, {"id"}},
      // A condition of the outer query picks among the rows TOP gave.
      {"SELECT * FROM (SELECT TOP 1 id FROM t ORDER BY id) x WHERE id = 2", {}},
      {"SELECT * FROM (SELECT TOP 2 id FROM u ORDER BY id) x WHERE x.id > 1", {"2"}},
      {"SELECT c.id FROM c JOIN (SELECT TOP 1 id FROM u ORDER BY id) x ON c.id = x.id AND "
       "x.id > 0",
       {"1"}},
      {"SELECT c.id FROM c JOIN (SELECT TOP 1 id FROM u ORDER BY id DESC) x ON c.id = x.id", {"3"}},
      {"SELECT * FROM (SELECT k, COUNT(*) AS c FROM u GROUP BY k) x", {"1|1", "2|2"}, {"k", "c"}},
      {"SELECT * FROM (SELECT t.s, u.id FROM t JOIN u ON t.id = u.k) x",
       {"one|1", "two|2", "two|3"},
       {"s", "id"}},
      {"SELECT * FROM c JOIN (SELECT id AS a FROM t) x ON c.id = x.a", {"1|1"}, {"id", "a"}},
      {"SELECT t.s, x.a FROM t JOIN (SELECT id AS a FROM u) x ON t.id = x.a", {"one|1", "two|2"}},
      {"SELECT a FROM (SELECT id AS a FROM t) x", {"1", "2"}, {"a"}},
      {"SELECT x.a FROM (SELECT id AS a FROM t) x WHERE x.a > 1", {"2"}, {"a"}},
      {"SELECT a, a + 1 AS b FROM (SELECT id AS a FROM t) x", {"1|2", "2|3"}, {"a", "b"}},
      {"SELECT a, a FROM (SELECT id AS a FROM t) x", {"1|1", "2|2"}, {"a", "a_1"}},
      {"SELECT c * 2 AS m FROM (SELECT COUNT(*) AS c FROM t) x", {"4"}, {"m"}},
      {"SELECT UPPER(v) AS w FROM (SELECT s || 'x' AS v FROM t) x", {"ONEX", "TWOX"}, {"w"}},
      {"SELECT * FROM (SELECT s || 'x' AS v FROM t) x", {"onex", "twox"}, {"v"}},
      {"SELECT SUM(c) AS total FROM (SELECT k, COUNT(*) AS c FROM u GROUP BY k) x", {"3"}},
  };
  Check(cases);
}

TEST_F(NameBindingTest, InsertSelectStarCopiesWhatADerivedTableShows) {
  Run("INSERT INTO n SELECT * FROM (SELECT id FROM t) x");
  EXPECT_EQ(Sorted(Run("SELECT id FROM n")), (Rows{"1", "2"}));
}

TEST_F(NameBindingTest, StarMayComeBeforeOtherItems) {
  const std::vector<BindingCase> cases = {
      {"SELECT *, id FROM c", {"1|1", "3|3"}, {"id", "id_1"}},
      {"SELECT *, k * 2 AS d FROM u WHERE id = 3", {"3|2|4"}, {"id", "k", "d"}},
      {"SELECT id, * FROM c", {"1|1", "3|3"}, {"id", "id_1"}},
  };
  Check(cases);
}

// A live result is the base table itself, shown under the select list's
// names; a column shown twice is named as in a copied result.
TEST_F(NameBindingTest, ALiveResultNamesAColumnShownTwiceApart) {
  processor_.RequestLive = true;
  Check({
      {"SELECT *, id FROM c", {"1|1", "3|3"}, {"id", "id_1"}},
      {"SELECT id, id AS id FROM c", {"1|1", "3|3"}, {"id", "id_1"}},
  });
}

TEST_F(NameBindingTest, ASubqueryOfAnOnConditionReadsThePairBeingJoined) {
  const std::vector<BindingCase> cases = {
      {"SELECT t.id, u.id FROM t JOIN u ON t.id = u.k AND EXISTS (SELECT * FROM c WHERE c.id = "
       "u.id)",
       {"1|1", "2|3"}},
      {"SELECT t.id, u.id FROM t JOIN u ON t.id = u.k AND NOT EXISTS (SELECT * FROM c WHERE "
       "c.id = u.id)",
       {"2|2"}},
      {"SELECT t.id, u.id FROM t JOIN u ON t.id = u.k WHERE EXISTS (SELECT * FROM c WHERE c.id = "
       "u.id)",
       {"1|1", "2|3"}},
  };
  Check(cases);
}

// A sub-query that fails while a join input is copied for ordering: the
// statement reports it, and the copy's source is closed without leaving the
// tree's read lock pointing at a cursor that is gone.
TEST_F(NameBindingTest, ASubqueryFailingWhileAnInputIsCopiedFailsTheStatementOnly) {
  test::ExpectSqlErrors(
      processor_,
      {{"SELECT t.id, u.id FROM t JOIN u ON t.id = u.k AND EXISTS (SELECT * FROM c WHERE "
        "c.nope = 1) ORDER BY 1",
        30115, "Field 'c.nope' not found"}});
  EXPECT_EQ(Run("SELECT t.id, u.id FROM t JOIN u ON t.id = u.k ORDER BY 1, 2"),
            (Rows{"1|1", "2|2", "2|3"}));
}

TEST_F(NameBindingTest, NamesThatNameNothingFailWithTheirCode) {
  test::ExpectSqlErrors(processor_, {
      {"SELECT x.* FROM t", 30327,
       "Invalid table name in reference. Table name = t, table alias = , tname = x"},
      {"SELECT q.* FROM t y", 30327,
       "Invalid table name in reference. Table name = t, table alias = y, tname = q"},
      // Two aliased readings of one table: its name qualifies neither.
      {"SELECT emp.name FROM emp a JOIN emp b ON a.mgr = b.id", 10305,
       "Cannot find field emp.name"},
      {"SELECT a.name FROM emp a JOIN emp b ON emp.mgr = b.id", 30197, "Field 'emp.mgr' not found"},
      // A derived table is known by its output names only.
      {"SELECT x.id FROM (SELECT id AS a FROM t) x", 10305, "Cannot find field x.id"},
      {"SELECT x.a + 1 AS b FROM (SELECT id AS a FROM t) x WHERE x.id = 1", 30197,
       "Field 'x.id' not found"},
  });
}

// Names match whatever the C library's locale: under a Turkish locale
// toupper leaves "i" alone, so "ID" must still find "id", "PRICE" "price" and
// "ITEMS" "items" through qualifiers, aliases, INSERT and UPDATE column lists
// and correlated sub-queries.
TEST_F(NameBindingTest, NamesWithIMatchUnderATurkishLocale) {
  tables_.Create("items",
                 {{"id", aftInteger, 0}, {"price", aftInteger, 0}, {"kind", aftInteger, 0}},
                 {{"1", "10", "1"}, {"2", "20", "1"}, {"3", "30", "2"}});
  platform::TurkishLocale turkish;
  if (!turkish.Active()) GTEST_SKIP() << "no Turkish locale on this machine";
  Check({
      {"SELECT ITEMS.ID FROM items it WHERE ITEMS.PRICE > 15", {"2", "3"}},
      {"SELECT it.id FROM ITEMS it JOIN items ON it.id = ITEMS.id WHERE IT.KIND = 2", {"3"}},
      {"SELECT kind AS kind_id, COUNT(*) FROM items GROUP BY KIND_ID", {"1|2", "2|1"}},
      {"SELECT t.id FROM t WHERE EXISTS (SELECT * FROM items WHERE ITEMS.ID = t.id AND "
       "Items.Price > 15)",
       {"2"}},
  });
  EXPECT_NO_THROW(Run("INSERT INTO items (ID, PRICE, KIND) VALUES (4, 40, 2)"));
  EXPECT_NO_THROW(Run("UPDATE ITEMS SET PRICE = Price + 1 WHERE ID > 2"));
  EXPECT_EQ(Sorted(Run("SELECT id, price FROM items")),
            Sorted(Rows{"1|10", "2|20", "3|31", "4|41"}));
}

}  // namespace
}  // namespace qel
