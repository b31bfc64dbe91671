// Operator trees over in-memory tables, built the way a SELECT builds them:
// scans with pushed conditions, every join kind, grouping, set operations,
// ORDER BY, DISTINCT and TOP; each result read through the root's table
// component, as a live and as a read-only result, and no result table left
// behind once the tree is gone.
#include "engine/sql/query_operator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/api/qel_database.h"
#include "engine/api/qel_table.h"
#include "engine/codec/qel_exception.h"
#include "engine/core/sessions/cursor.h"
#include "engine/core/tables/database_data.h"
#include "engine/core/tables/table_data.h"
#include "engine/core/tables/table_locking.h"
#include "engine/sql/operator_group_by.h"
#include "engine/sql/operator_join.h"
#include "engine/sql/operator_table.h"
#include "engine/sql/operator_table_expr.h"
#include "engine/sql/operator_union.h"
#include "engine/sql/sql_expression_compiler.h"
#include "engine/sql/sql_lexer.h"
#include "engine/storage/tables/disk_database_data.h"
#include "platform/data/field.h"
#include "testing/engine/memory_tables.h"
#include "testing/engine/result_rows.h"
#include "testing/platform/scratch_directory.h"

namespace qel {
namespace {

using Ptr = std::unique_ptr<TQELAO>;
using test::Rows;

// ---------------------------------------------------------------- building

std::unique_ptr<TQELExpression> Parse(const std::string& text, bool condition) {
  // The lexer gets the whole text and is moved to its first command before the expression reads
  // from it. A condition is parsed as a search condition (comparisons, AND/OR, IS NULL); anything
  // else is parsed as a value expression, as a computed select-list item needs.
  TQELLexer lexer(text, true, nullptr);
  lexer.GetNextCommand();
  auto expression = std::make_unique<TQELExpression>();
  if (condition) {
    expression->ParseSearchCondition(lexer);
  } else {
    expression->ParseValueExpression(lexer);
  }
  return expression;
}

// Shorthand for the WHERE, ON and HAVING texts the cases pass in.
std::unique_ptr<TQELExpression> Cond(const std::string& text) { return Parse(text, true); }

// A base-table operator over the named table of the database named "MEMORY", where the fixture
// creates its tables; `alias` qualifies its columns in place of the table name, as the self-join
// case needs.
Ptr Table(const std::string& name, const std::string& alias = "") {
  return std::make_unique<TQELAOTable>(name, alias, "MEMORY", true);
}

// "t.c" or "c"; "*" or "t.*"; "=expr AS alias" for a computed item.
TQELSelectListItem Item(const std::string& text) {
  // A leading '=' marks an expression. The text between '=' and " AS " is parsed and what follows
  // " AS " (4 characters) becomes the alias. For "=COUNT(*) AS n", `as` is 9, so substr(1, 8)
  // gives "COUNT(*)" and substr(13) gives "n". Without " AS " the whole rest is parsed and the
  // alias is empty, which MakeUniqueNames later replaces with `Expr` plus a GUID.
  if (text[0] == '=') {
    const size_t as = text.find(" AS ");
    const std::string expr = text.substr(1, as == std::string::npos ? std::string::npos : as - 1);
    return TQELSelectListItem::Expr(Parse(expr, false),
                                    as == std::string::npos ? "" : text.substr(as + 4));
  }
  // A column item is split at its first dot: "A.id" gives table "A" and column "id", "t.*" gives
  // table "t" and column "*", and "id" or "*" stays unqualified.
  const size_t dot = text.find('.');
  if (dot == std::string::npos) return TQELSelectListItem::Col("", text);
  return TQELSelectListItem::Col(text.substr(0, dot), text.substr(dot + 1));
}

// A template so the caller keeps the operator's own type and can still call SetHaving on a
// grouping or SetAlias on a derived table. The list must be set before MakeUniqueNames and Open
// read it.
template <typename Op>
std::unique_ptr<Op> Select(std::unique_ptr<Op> op, const std::vector<std::string>& items,
                           bool distinct = false) {
  std::vector<TQELSelectListItem> list;
  for (const std::string& item : items) list.push_back(Item(item));
  op->SetSelectList(std::move(list), distinct);
  return op;
}

// The condition is ANDed with any earlier one on the same operator, and Open later pushes its
// conjuncts down as far as they go.
Ptr Where(Ptr op, const std::string& condition) {
  op->AddCondition(Cond(condition));
  return op;
}

// An empty `on` gives the join no condition: a cross join, or a join whose pairing comes later
// from SetUsing or SetNatural.
Ptr Join(uint8_t kind, Ptr left, Ptr right, const std::string& on = "") {
  return std::make_unique<TQELAOJoin>(std::move(left), std::move(right), kind,
                                      on.empty() ? nullptr : Cond(on));
}

// `kind` selects UNION, INTERSECT or EXCEPT; `all` keeps duplicate rows instead of making them
// distinct.
Ptr SetOp(uint8_t kind, bool all, Ptr left, Ptr right) {
  return std::make_unique<TQELAOUnion>(std::move(left), std::move(right), kind, all);
}

// A name with a dot becomes a qualified group column. An empty list makes one group of every input
// row, which is why COUNT(*) of the empty table still gives one row, "0".
std::unique_ptr<TQELAOGroupBy> Group(Ptr input, const std::vector<std::string>& names) {
  std::vector<TQELSelectItem> group;
  for (const std::string& name : names) {
    const size_t dot = name.find('.');
    group.push_back(dot == std::string::npos
                        ? TQELSelectItem{"", name, ""}
                        : TQELSelectItem{name.substr(0, dot), name.substr(dot + 1), ""});
  }
  return std::make_unique<TQELAOGroupBy>(std::move(input), std::move(group));
}

// Both lists are `;`-separated as SetOrderBy expects; no column is named case-insensitive.
Ptr Ordered(Ptr op, const std::string& fields, const std::string& descending = "") {
  op->SetOrderBy(fields, descending, "");
  return op;
}

// A row-limit operator over `input`. SetRowLimit takes the first row before the count, so Top(x,
// 2, 3) reads rows 3 and 4 of x, and -1 starts at the first row.
Ptr Top(Ptr input, int64_t count, int64_t first = -1) {
  auto top = std::make_unique<TQELAOSQLTopRowCount>(std::move(input));
  top->SetRowLimit(first, count);
  return top;
}

// ---------------------------------------------------------------- reading

// The result dataset's rows, fields joined by '|'.
Rows Read(TQELAO& root) { return test::ReadRows(*root.Table()); }

// The field names of the result dataset, which MakeUniqueNames has made unique, e.g. "id" and
// "id_1".
std::vector<std::string> Names(TQELAO& root) {
  std::vector<std::string> names;
  TQELTable& table = *root.Table();
  for (int i = 0; i < table.FieldCount(); ++i) names.push_back(table.Fields()[i]->FieldName());
  return names;
}

// Result tables still in the temporary database.
std::vector<std::string> ResultTablesLeft() {
  // Opening a temporary probe table gives a cursor on the temporary database, whose table names
  // are then listed. The probe's own name lacks the result-table prefix, so it never counts as a
  // leftover.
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
    // A starts-with test: rfind from position 0 can only match at the start.
    if (name.rfind("TEMPORARY_TABLE_", 0) == 0) left.push_back(name);
  }
  return left;
}

// ---------------------------------------------------------------- tables

using test::CaseInsensitiveIndex;
using test::CodeOf;
using test::MemoryTables;
using test::Sorted;

// Test data: A holds a duplicated id 2 with case variants "bob"/"Bob", a NULL id and a NULL name
// ("NULL" stands for NULL in the row texts). B holds id 2 twice, an id 5 that A lacks and a NULL
// id. C1 and C2 carry case-insensitive indexes, and E is empty.
class OperatorTest : public testing::Test {
 protected:
  OperatorTest() {
    // Runs before any case parses an expression.
    InstallSqlExpressions();
    tables_.Create("A", {{"id", aftInteger, 0}, {"name", aftString, 10}},
                   {{"1", "ann"}, {"2", "bob"}, {"2", "Bob"}, {"4", "NULL"}, {"NULL", "cy"}});
    tables_.Create("B", {{"id", aftInteger, 0}, {"city", aftString, 10}},
                   {{"2", "Oslo"}, {"2", "Rome"}, {"5", "Bern"}, {"NULL", "Nice"}});
    tables_.Create("C1", {{"name", aftString, 10}}, {{"a"}, {"b"}, {"B"}},
                   {CaseInsensitiveIndex("name")});
    tables_.Create("C2", {{"name", aftString, 10}}, {{"a"}, {"B"}, {"b"}},
                   {CaseInsensitiveIndex("name")});
    tables_.Create("E", {{"x", aftInteger, 0}, {"y", aftInteger, 0}}, {});
  }

  MemoryTables tables_;
};

// ---------------------------------------------------------------- acceptance

struct Case {
  // Shown by SCOPED_TRACE, so a failure names its case.
  const char* title;
  // A factory rather than a tree: each case is opened twice (not live and live), and opening
  // consumes a tree, since its inputs are destroyed once they are materialised.
  std::function<Ptr()> build;
  Rows rows;              // expected rows (sorted unless `ordered`)
  bool ordered = false;
  int32_t error = 0;      // expected native error instead of rows
  // The expected field names of the result; empty skips the check.
  std::vector<std::string> names = {};
};

TEST_F(OperatorTest, TheTableOfCasesGivesItsRowsLiveAndNotLiveAndLeavesNoResultTable) {
  // Short local names for the join kinds used by the cases.
  const uint8_t inner = jkInner, left = jkLeftOuter, right = jkRightOuter, full = jkFullOuter;
  auto ab = [](uint8_t kind, const std::string& on) {
    return Join(kind, Table("A"), Table("B"), on);
  };
  // A join of A and B on id that selects both id columns. The two columns share the name "id", so
  // MakeUniqueNames shows the second as "id_1".
  auto ids = [&](uint8_t kind) -> Ptr {
    return Select(ab(kind, "A.id = B.id"), {"A.id", "B.id"});
  };
  // Worked example: the inner join pairs A's two id-2 rows with B's two, giving 2×2 = 4 rows, and
  // NULL ids never match. The left join adds A's unmatched ids 1, 4 and NULL with NULL on B's
  // side. The full join also adds B's 5 and B's NULL-id row, so "NULL|NULL" appears twice: once
  // from each input.
  const std::vector<Case> cases = {
      {"inner join on keys", [&]() -> Ptr { return ids(inner); },
       {"2|2", "2|2", "2|2", "2|2"}, false, 0, {"id", "id_1"}},
      {"left join on keys", [&]() -> Ptr { return ids(left); },
       {"1|NULL", "2|2", "2|2", "2|2", "2|2", "4|NULL", "NULL|NULL"}},
      {"right join on keys", [&]() -> Ptr { return ids(right); },
       {"2|2", "2|2", "2|2", "2|2", "NULL|5", "NULL|NULL"}},
      {"full join on keys", [&]() -> Ptr { return ids(full); },
       {"1|NULL", "2|2", "2|2", "2|2", "2|2", "4|NULL", "NULL|5", "NULL|NULL", "NULL|NULL"}},
      {"cross join", [&]() -> Ptr { return Select(Join(jkCross, Table("A"), Table("B")), {"A.id"}); },
       Rows{"1", "1", "1", "1", "2", "2", "2", "2", "2", "2", "2", "2",
            "4", "4", "4", "4", "NULL", "NULL", "NULL", "NULL"}},
      {"keyless inner join", [&]() -> Ptr { return Select(ab(inner, "A.id < B.id"), {"A.id", "B.id"}); },
       {"1|2", "1|2", "1|5", "2|5", "2|5", "4|5"}},
      {"keyless left join", [&]() -> Ptr { return Select(ab(left, "A.id < B.id"), {"A.id", "B.id"}); },
       {"1|2", "1|2", "1|5", "2|5", "2|5", "4|5", "NULL|NULL"}},
      {"left join, WHERE on the NULL side's value",
       [&]() -> Ptr { return Select(Where(ab(left, "A.id = B.id"), "B.city = 'Rome'"), {"A.name"}); },
       {"Bob", "bob"}},
      {"left join, WHERE the NULL side is NULL",
       [&]() -> Ptr { return Select(Where(ab(left, "A.id = B.id"), "B.id IS NULL"), {"A.name"}); },
       {"NULL", "ann", "cy"}},
      {"left join, WHERE on the preserved side",
       [&]() -> Ptr { return Select(Where(ab(left, "A.id = B.id"), "A.id = 2"), {"A.name", "B.city"}); },
       {"Bob|Oslo", "Bob|Rome", "bob|Oslo", "bob|Rome"}},
      {"UNION", [&]() -> Ptr {
         // The distinct union is marked ordered: the case expects its rows sorted with NULL first.
         return SetOp(ukUnion, false, Select(Table("A"), {"id"}), Select(Table("B"), {"id"}));
       }, {"NULL", "1", "2", "4", "5"}, true},
      {"UNION ALL", [&]() -> Ptr {
         // UNION ALL keeps every row: 5 from A plus 4 from B gives 9.
         return SetOp(ukUnion, true, Select(Table("A"), {"id"}), Select(Table("B"), {"id"}));
       }, {"1", "2", "2", "2", "2", "4", "5", "NULL", "NULL"}},
      {"INTERSECT", [&]() -> Ptr {
         // NULL equals NULL here (as SameRowValue compares), so the NULL ids both inputs hold
         // survive next to 2.
         return SetOp(ukIntersect, false, Select(Table("A"), {"id"}), Select(Table("B"), {"id"}));
       }, {"2", "NULL"}},
      {"INTERSECT ALL", [&]() -> Ptr {
         // Each side holds id 2 twice and NULL once, so ALL keeps two 2s and one NULL.
         return SetOp(ukIntersect, true, Select(Table("A"), {"id"}), Select(Table("B"), {"id"}));
       }, {"2", "2", "NULL"}},
      {"EXCEPT", [&]() -> Ptr {
         // Only 1 and 4 remain: A's NULL is removed because B holds a NULL too.
         return SetOp(ukExcept, false, Select(Table("A"), {"id"}), Select(Table("B"), {"id"}));
       }, {"1", "4"}},
      {"set operation of different widths", [&]() -> Ptr {
         // Two columns against one: the set operation fails with 10338 and no result table may
         // stay behind.
         return SetOp(ukUnion, false, Select(Table("A"), {"id", "name"}),
                      Select(Table("B"), {"id"}));
       }, {}, false, 10338},
      {"GROUP BY", [&]() -> Ptr {
         // One group per id: id 2 counts 2, and the single NULL id forms a group of its own.
         return Select(Group(Table("A"), {"A.id"}), {"A.id", "=COUNT(*) AS n"});
       }, {"1|1", "2|2", "4|1", "NULL|1"}},
      {"GROUP BY with HAVING", [&]() -> Ptr {
         auto g = Select(Group(Table("A"), {"A.id"}), {"A.id", "=COUNT(*) AS n"});
         // HAVING keeps the groups with one row, so only the group of id 2 (2 rows) is dropped.
         g->SetHaving(Cond("COUNT(*) = 1"));
         return Ptr(std::move(g));
       }, {"1|1", "4|1", "NULL|1"}},
      {"GROUP BY a name both inputs have", [&]() -> Ptr {
         // Both join inputs have a column "id". The case expects the unqualified name to resolve
         // and not fail: all four joined rows have id 2, so COUNT(*) gives 4.
         return Select(Group(ab(inner, "A.id = B.id"), {"id"}), {"id", "=COUNT(*) AS n"});
       }, {"2|4"}},
      {"TOP count, first with ORDER BY DESC", [&]() -> Ptr {
         // Worked example: ids in descending order are 4, 2, 2, 1, NULL (NULL last). Starting at
         // row 3 and taking 2 rows gives "2" and "1".
         return Top(Ordered(Select(Table("A"), {"id"}), "id", "id"), 2, 3);
       }, {"2", "1"}, true},
      {"ORDER BY 0", [&]() -> Ptr { return Ordered(Select(ab(inner, "A.id = B.id"), {"A.id"}), "0"); },
       {}, false, 20243},
      {"COUNT(*) over a DISTINCT derived table", [&]() -> Ptr {
         // DISTINCT keeps the ids 1, 2, 4 and one NULL, so COUNT(*) over the derived table gives
         // 4.
         auto d = Select(Table("A"), {"id"}, true);
         d->SetAlias("d");
         return Select(Group(std::move(d), {}), {"=COUNT(*) AS n"});
       }, {"4"}},
      {"COUNT(*) over a materialised DISTINCT derived table", [&]() -> Ptr {
         // Here the operator under the DISTINCT has an input, so it is materialised into a result
         // table before counting. The count must still be 4.
         auto d = Select(std::make_unique<TQELAOTableExpr>(Table("A")), {"id"}, true);
         d->SetAlias("d");
         return Select(Group(std::move(d), {}), {"=COUNT(*) AS n"});
       }, {"4"}},
      {"join under a case-insensitive index", [&]() -> Ptr {
         // Although both indexes ignore case, the join equality stays case-sensitive: "b" pairs
         // only with "b" and "B" only with "B", giving 3 rows and not 5.
         return Select(Join(inner, Table("C1"), Table("C2"), "C1.name = C2.name"),
                       {"C1.name", "C2.name"});
       }, {"B|B", "a|a", "b|b"}},
  };
  // Each case runs twice, not live and then live. Every run must leave no result table, and both
  // runs must give the same rows in the same order.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // Index 0 holds the rows read not live, index 1 the rows read live.
    Rows results[2];
    for (const bool live : {false, true}) {
      Ptr root;
      // Building, naming and opening run inside CodeOf, so an error raised at any of these steps
      // reaches the comparison with `c.error`; 0 means none was raised.
      const int32_t code = CodeOf([&] {
        root = c.build();
        // Names are made unique before Open, so the result table's fields get the unique names.
        root->MakeUniqueNames();
        root->SetLive(live);
        root->Open();
      });
      // A failed Open must release what the operators created: once the partial tree is dropped,
      // no result table may remain.
      if (c.error != 0) {
        EXPECT_EQ(code, c.error);
        root.reset();
        EXPECT_EQ(ResultTablesLeft(), std::vector<std::string>{});
        continue;
      }
      // ASSERT rather than EXPECT: reading a tree whose Open failed would dereference a null
      // Table().
      ASSERT_EQ(code, 0);
      results[live ? 1 : 0] = Read(*root);
      if (!c.names.empty()) {
        EXPECT_EQ(Names(*root), c.names);
      }
      // Destroying the tree closes every table component, which must delete every temporary result
      // table.
      root.reset();
      EXPECT_EQ(ResultTablesLeft(), std::vector<std::string>{});
    }
    if (c.error != 0) continue;
    // Unordered cases compare after sorting both sides. Ordered cases compare as read, because
    // their order is part of the result.
    EXPECT_EQ(c.ordered ? results[0] : Sorted(results[0]), c.ordered ? c.rows : Sorted(c.rows));
    // The live and the read-only result must agree row for row, order included.
    EXPECT_EQ(results[0], results[1]);
  }
}

}  // namespace
}  // namespace qel

namespace qel {
namespace {

// ---------------------------------------------------------------- edge cases

TEST_F(OperatorTest, EdgeCasesGiveTheirRowsOrTheirErrors) {
  // The same A-join-B helper as in the first test, typed to return Ptr.
  auto ab = [](uint8_t kind, const std::string& on) -> Ptr {
    return Join(kind, Table("A"), Table("B"), on);
  };
  // Same driver as the first test. Here "id" selected three times is shown as "id", "id_1",
  // "id_2".
  const std::vector<Case> cases = {
      {"one column three times", [&]() -> Ptr { return Select(Table("A"), {"id", "id", "id"}); },
       {"1|1|1", "2|2|2", "2|2|2", "4|4|4", "NULL|NULL|NULL"}, false, 0, {"id", "id_1", "id_2"}},
      {"COUNT(*) of an empty table",
       [&]() -> Ptr { return Select(Group(Table("E"), {}), {"=COUNT(*) AS n"}); }, {"0"}},
      {"COUNT(*) of rows a condition keeps", [&]() -> Ptr {
         // The condition is pushed below the grouping: ids 2, 2 and 4 pass and NULL fails the
         // comparison, so the count is 3.
         return Select(Group(Where(Table("A"), "id >= 2"), {}), {"=COUNT(*) AS n"});
       }, {"3"}},
      {"aggregates without GROUP BY", [&]() -> Ptr {
         // Aggregates skip NULLs: COUNT(name) gives 4 of 5 rows, SUM(id) gives 1+2+2+4 = 9, and
         // MAX gives 4.
         return Select(Group(Table("A"), {}), {"=COUNT(name) AS c", "=SUM(id) AS s",
                                                "=MAX(id) AS m"});
       }, {"4|9|4"}},
      {"GROUP BY of an empty table", [&]() -> Ptr {
         // With a group column and an empty input there is no group and so no row, unlike the
         // no-column case above.
         return Select(Group(Table("E"), {"x"}), {"x", "=COUNT(*) AS n"});
       }, {}},
      {"GROUP BY with an expression of the group column", [&]() -> Ptr {
         // An expression of the group column is allowed. Id 4's name is NULL, so its COUNT(name)
         // is 0.
         return Select(Group(Table("A"), {"id"}), {"=id * 10 AS t", "=COUNT(name) AS c"});
       }, {"10|1", "20|2", "40|0", "NULL|1"}},
      {"GROUP BY keeps case apart", [&]() -> Ptr {
         // Grouping compares strings case-sensitively, so "bob" and "Bob" each form a group of 1.
         return Select(Group(Table("A"), {"name"}), {"name", "=COUNT(*) AS n"});
       }, {"Bob|1", "NULL|1", "ann|1", "bob|1", "cy|1"}},
      {"a column outside GROUP BY",
       [&]() -> Ptr { return Select(Group(Table("A"), {"id"}), {"name"}); }, {}, false, 10342},
      {"an expression outside GROUP BY",
       [&]() -> Ptr { return Select(Group(Table("A"), {"id"}), {"=name || 'x' AS e"}); }, {},
       false, 20269},
      {"GROUP BY an unknown column",
       [&]() -> Ptr { return Select(Group(Table("A"), {"nosuch"}), {"=COUNT(*) AS n"}); }, {},
       false, 20245},
      {"an unknown column in the select list",
       [&]() -> Ptr { return Select(Table("A"), {"nosuch"}); }, {}, false, 10305},
      {"ORDER BY the second column", [&]() -> Ptr {
         // "2;1" orders by the second output column (city), then the first (name). Within each
         // city the case expects "bob" before "Bob".
         return Ordered(Select(ab(jkInner, "A.id = B.id"), {"A.name", "B.city"}), "2;1");
       }, {"bob|Oslo", "Bob|Oslo", "bob|Rome", "Bob|Rome"}, true},
      {"ORDER BY beyond the columns",
       [&]() -> Ptr { return Ordered(Select(ab(jkInner, "A.id = B.id"), {"A.id"}), "3"); }, {},
       false, 20243},
      {"ORDER BY an unknown column",
       [&]() -> Ptr { return Ordered(Select(ab(jkInner, "A.id = B.id"), {"A.id"}), "nosuch"); },
       {}, false, 30195},
      {"one table with WHERE and ORDER BY DESC", [&]() -> Ptr {
         // The WHERE keeps ids 2, 2, 4 and NULL; ordering them descending puts 4 first and NULL
         // last.
         return Ordered(Select(Where(Table("A"), "id > 1 OR id IS NULL"), {"name", "id"}), "id",
                        "id");
       }, {"NULL|4", "bob|2", "Bob|2", "cy|NULL"}, true},
      {"TOP 3 ORDER BY", [&]() -> Ptr {
         // Three of B's four cities in ascending order; "Rome" is cut off.
         return Top(Ordered(Select(Table("B"), {"city"}), "city"), 3);
       }, {"Bern", "Nice", "Oslo"}, true},
      {"TOP 3, 2 of an ordered join", [&]() -> Ptr {
         // Worked example: the full join ordered by name then city, NULLs first, begins NULL|NULL,
         // NULL|Bern, NULL|Nice, ann|NULL. Starting at row 2 and taking 3 rows gives the expected
         // rows.
         return Top(Ordered(Select(ab(jkFullOuter, "A.id = B.id"), {"A.name", "B.city"}),
                            "A.name;B.city"),
                    3, 2);
       }, {"NULL|Bern", "NULL|Nice", "ann|NULL"}, true},
      {"TOP without ORDER BY stops the join early", [&]() -> Ptr {
         // A cross join of 5×4 = 20 rows, limited to 7 rows from row 2. COUNT(*) must give 7,
         // whether or not the join stops early through the limit passed down.
         return Select(Group(Top(Select(Join(jkCross, Table("A"), Table("B")), {"A.id"}), 7, 2),
                             {}),
                       {"=COUNT(*) AS n"});
       }, {"7"}},
      {"TOP starting past the last row", [&]() -> Ptr {
         // Row 9 lies past B's 4 rows, so the result is empty rather than an error.
         return Top(Ordered(Select(Table("B"), {"city"}), "city"), 3, 9);
       }, {}, true},
      {"a table joined with itself", [&]() -> Ptr {
         // Aliases x and y let A join itself. Id 2 pairs 2×2 = 4 rows, id 1 gives ann|ann, id 4
         // gives NULL|NULL (its name is NULL), and the NULL id matches nothing.
         return Select(Join(jkInner, Table("A", "x"), Table("A", "y"), "x.id = y.id"),
                       {"x.name", "y.name"});
       }, {"Bob|Bob", "Bob|bob", "NULL|NULL", "ann|ann", "bob|Bob", "bob|bob"}},
      {"INTERSECT with an empty right input", [&]() -> Ptr {
         // Nothing is common with an empty input, so no row remains.
         return SetOp(ukIntersect, false, Select(Table("A"), {"id"}), Select(Table("E"), {"x"}));
       }, {}},
      {"EXCEPT with an empty right input", [&]() -> Ptr {
         // An empty right input removes nothing; the distinct ids of A come back with NULL first.
         return SetOp(ukExcept, false, Select(Table("A"), {"id"}), Select(Table("E"), {"x"}));
       }, {"NULL", "1", "2", "4"}, true},
      {"UNION of a table with itself", [&]() -> Ptr {
         // The distinct union of a column with itself gives its 5 distinct names once each.
         return SetOp(ukUnion, false, Select(Table("A"), {"name"}), Select(Table("A"), {"name"}));
       }, {"NULL", "Bob", "ann", "bob", "cy"}},
      {"UNION ALL of a table with itself", [&]() -> Ptr {
         // UNION ALL keeps both copies: 5 + 5 = 10 rows, counted through a grouping over the set
         // operation.
         return Select(Group(SetOp(ukUnion, true, Select(Table("A"), {"name"}),
                                   Select(Table("A"), {"name"})),
                             {}),
                       {"=COUNT(*) AS n"});
       }, {"10"}},
      {"CORRESPONDING pairs by name", [&]() -> Ptr {
         // The last argument pairs the columns by name: only "id" is common, so the EXCEPT runs on
         // ids alone and gives 1 and 4.
         return std::make_unique<TQELAOUnion>(Select(Table("A"), {"name", "id"}),
                                              Select(Table("B"), {"city", "id"}), ukExcept,
                                              false, true);
       }, {"1", "4"}},
      {"CORRESPONDING without a common name", [&]() -> Ptr {
         // No column name is common to both inputs: 10339.
         return std::make_unique<TQELAOUnion>(Select(Table("A"), {"name"}),
                                              Select(Table("B"), {"city"}), ukUnion, false,
                                              true);
       }, {}, false, 10339},
      {"an unknown set operation", [&]() -> Ptr {
         // 7 is none of the set-operation kinds, so opening fails with 10336.
         return SetOp(7, false, Select(Table("A"), {"id"}), Select(Table("B"), {"id"}));
       }, {}, false, 10336},
      {"USING pairs the named columns", [&]() -> Ptr {
         // USING {"id"} pairs A.id with B.id under a left join, so A's unmatched rows stay with a
         // NULL city.
         auto j = std::make_unique<TQELAOJoin>(Table("A"), Table("B"), jkLeftOuter, nullptr);
         j->SetUsing({"id"});
         return Select(std::move(j), {"A.name", "B.city"});
       }, {"Bob|Oslo", "Bob|Rome", "NULL|NULL", "ann|NULL", "bob|Oslo", "bob|Rome", "cy|NULL"}},
      {"NATURAL pairs the shared names", [&]() -> Ptr {
         // NATURAL pairs the names both inputs share, here only "id": the two id-2 rows of A times
         // two of B.
         auto j = std::make_unique<TQELAOJoin>(Table("A"), Table("B"), jkInner, nullptr);
         j->SetNatural();
         return Select(std::move(j), {"A.name"});
       }, {"Bob", "Bob", "bob", "bob"}},
      {"an ON condition beside the keys", [&]() -> Ptr {
         // In a left join the extra ON term restricts the matches, not A's rows. bob and Bob keep
         // only Rome, and the rows without any match still appear once with a NULL city.
         return Select(ab(jkLeftOuter, "A.id = B.id AND B.city <> 'Oslo'"), {"A.name", "B.city"});
       }, {"Bob|Rome", "NULL|NULL", "ann|NULL", "bob|Rome", "cy|NULL"}},
      {"a derived table's alias qualifies its columns", [&]() -> Ptr {
         // A derived table whose WHERE sits under a table-expression operator. Its alias "d" then
         // qualifies its columns in the outer ON and select list.
         auto d = Select(std::make_unique<TQELAOTableExpr>(Where(Table("B"), "id = 2")),
                         {"id", "city"});
         d->SetAlias("d");
         return Select(Join(jkInner, Table("A"), std::move(d), "A.id = d.id"),
                       {"A.name", "d.city"});
       }, {"Bob|Oslo", "Bob|Rome", "bob|Oslo", "bob|Rome"}},
      {"computed columns over a join", [&]() -> Ptr {
         // A computed column reading both inputs of the join; `||` concatenates the texts.
         return Select(ab(jkInner, "A.id = B.id"), {"=A.name || '@' || B.city AS at"});
       }, {"Bob@Oslo", "Bob@Rome", "bob@Oslo", "bob@Rome"}},
      {"a table alias in a pushed condition", [&]() -> Ptr {
         // The pushed condition names the table by its alias "x", not by "A".
         return Select(Where(Table("A", "x"), "x.id = 2"), {"name"});
       }, {"Bob", "bob"}},
      {"an unknown column in a pushed condition",
       [&]() -> Ptr { return Select(Where(Table("A"), "nosuch = 2"), {"name"}); }, {}, false,
       30115},
      {"an unknown table", [&]() -> Ptr { return Table("Nowhere"); }, {}, false, 10303},
  };
  // Same driver as the first test: each case runs not live and live, and no result table may
  // remain.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    Rows results[2];
    for (const bool live : {false, true}) {
      Ptr root;
      const int32_t code = CodeOf([&] {
        root = c.build();
        root->MakeUniqueNames();
        root->SetLive(live);
        root->Open();
      });
      if (c.error != 0) {
        EXPECT_EQ(code, c.error);
        root.reset();
        EXPECT_EQ(ResultTablesLeft(), std::vector<std::string>{});
        continue;
      }
      ASSERT_EQ(code, 0);
      results[live ? 1 : 0] = Read(*root);
      if (!c.names.empty()) {
        EXPECT_EQ(Names(*root), c.names);
      }
      root.reset();
      EXPECT_EQ(ResultTablesLeft(), std::vector<std::string>{});
    }
    if (c.error != 0) continue;
    EXPECT_EQ(c.ordered ? results[0] : Sorted(results[0]), c.ordered ? c.rows : Sorted(c.rows));
    EXPECT_EQ(results[0], results[1]);
  }
}

TEST_F(OperatorTest, MemoColumnsReachTheResultAsStored) {
  // A memo value of 3003 characters, so the result must carry the whole stored value, not only its
  // start.
  std::string long_text(3000, 'x');
  long_text += "end";
  tables_.Create("M", {{"id", aftInteger, 0}, {"note", aftMemo, 0}},
                 {{"2", "two"}, {"4", long_text}, {"7", "seven"}});
  // Inner, left and full joins each have to pass the memo column through to the result.
  for (const uint8_t kind : {jkInner, jkLeftOuter, jkFullOuter}) {
    SCOPED_TRACE(static_cast<int>(kind));
    Ptr root = Select(Join(kind, Table("A"), Table("M"), "A.id = M.id"), {"A.name", "M.note"});
    root->Open();
    // Id 2 matches "two" for both bob rows. Id 4, whose name is NULL, matches the long text. M's
    // id 7 appears only in the full join, with a NULL name.
    Rows expected = {"Bob|two", "bob|two", "NULL|" + long_text};
    if (kind != jkInner) {
      for (const char* lone : {"ann|NULL", "cy|NULL"}) expected.push_back(lone);
    }
    if (kind == jkFullOuter) expected.push_back("NULL|seven");
    EXPECT_EQ(Sorted(Read(*root)), Sorted(expected));
  }
  // Memo values also have to pass through a set operation; each side's pushed WHERE keeps one row.
  Ptr both = SetOp(ukUnion, true, Select(Where(Table("M"), "id = 2"), {"note"}),
                   Select(Where(Table("M"), "id = 7"), {"note"}));
  both->Open();
  EXPECT_EQ(Sorted(Read(*both)), (Rows{"seven", "two"}));
}

// Restores the process-wide in-memory grouping limit when it goes.
class GroupLimit {
 public:
  // The limit is shared by the whole process, so it is saved here and restored by the destructor;
  // other tests keep the limit they expect.
  explicit GroupLimit(int64_t rows) : saved_(TQELAOGroupBy::InMemoryRowLimit()) {
    TQELAOGroupBy::SetInMemoryRowLimit(rows);
  }
  ~GroupLimit() { TQELAOGroupBy::SetInMemoryRowLimit(saved_); }

 private:
  int64_t saved_;
};

// Each grouping runs through the ordered result table (limit -1) and in
// memory (a limit above its input, and exactly its input's size); both must
// give the expected rows in the same order, the order the result is read in.
TEST_F(OperatorTest, GroupingInMemoryGivesTheRowsAndOrderOfTheOrderedTablePath) {
  // Text with case variants and NULLs, integers with NULLs.
  tables_.Create("G", {{"k", aftString, 10}, {"n", aftInteger, 0}, {"v", aftInteger, 0}},
                 {{"b", "1", "10"},
                  {"B", "2", "NULL"},
                  {"a", "NULL", "5"},
                  {"NULL", "3", "7"},
                  {"b", "1", "30"},
                  {"a", "NULL", "NULL"},
                  {"NULL", "NULL", "1"},
                  {"A", "2", "4"}});
  const std::vector<std::string> aggregates = {"=COUNT(*) AS c", "=COUNT(G.v) AS cv",
                                               "=SUM(G.v) AS s",  "=AVG(G.v) AS a",
                                               "=MIN(G.v) AS lo", "=MAX(G.v) AS hi"};
  auto with = [](std::vector<std::string> head, const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  struct GroupCase {
    const char* title;
    std::function<Ptr()> build;
    Rows rows;  // in the order the result gives them
    int64_t input_rows;
  };
  // Worked example for the first case: the NULL group holds (3, 7) and (NULL, 1). That gives c=2,
  // cv=2, s=7+1=8, a=4, lo=1, hi=7. Group B's only v is NULL, so cv is 0 and its other aggregates
  // are NULL.
  const std::vector<GroupCase> cases = {
      {"text groups: NULL first, case variants apart, aggregates skip NULLs",
       [&]() -> Ptr { return Select(Group(Table("G"), {"k"}), with({"k"}, aggregates)); },
       {"NULL|2|2|8|4|1|7", "a|2|1|5|5|5|5", "A|1|1|4|4|4|4", "b|2|2|40|20|10|30",
        "B|1|0|NULL|NULL|NULL|NULL"},
       8},
      {"two columns, NULL integers grouped together",
       [&]() -> Ptr { return Select(Group(Table("G"), {"n", "k"}), {"n", "k", "=COUNT(*) AS c"}); },
       {"NULL|NULL|1", "NULL|a|2", "1|b|2", "2|A|1", "2|B|1", "3|NULL|1"},
       8},
      {"a filtered input",
       [&]() -> Ptr {
         // v >= 5 keeps the rows with v 10, 5, 7 and 30: 4 input rows. b sums to 40, a to 5 and
         // NULL to 7.
         return Select(Group(Where(Table("G"), "v >= 5"), {"k"}), {"k", "=SUM(G.v) AS s"});
       },
       {"NULL|7", "a|5", "b|40"},
       4},
      {"ordered by the group column descending",
       [&]() -> Ptr {
         // Descending on k, the case expects the upper-case variant before the lower-case one and
         // the NULL group last.
         return Ordered(Select(Group(Table("G"), {"k"}), {"k", "=MAX(G.n) AS m"}), "k", "k");
       },
       {"B|2", "b|1", "A|2", "a|NULL", "NULL|3"},
       8},
      {"HAVING over an aggregate",
       [&]() -> Ptr {
         auto g = Select(Group(Table("G"), {"k"}), {"k", "=COUNT(*) AS c"});
         // HAVING drops the groups A and B, which each hold a single row.
         g->SetHaving(Cond("COUNT(*) > 1"));
         return Ptr(std::move(g));
       },
       {"NULL|2", "a|2", "b|2"},
       8},
      {"a join as input",
       [&]() -> Ptr {
         // The join gives 4 rows, two for each case variant of bob; each counts 2 cities.
         return Select(Group(Join(jkInner, Table("A"), Table("B"), "A.id = B.id"), {"A.name"}),
                       {"A.name", "=COUNT(B.city) AS c"});
       },
       {"bob|2", "Bob|2"},
       4},
      {"an input under a case-insensitive index still groups case-sensitively",
       [&]() -> Ptr { return Select(Group(Table("C1"), {"name"}), {"name", "=COUNT(*) AS c"}); },
       {"a|1", "b|1", "B|1"},
       3},
      {"an empty input gives no group",
       [&]() -> Ptr { return Select(Group(Table("E"), {"x"}), {"x", "=COUNT(*) AS c"}); },
       {},
       0},
  };
  for (const GroupCase& c : cases) {
    SCOPED_TRACE(c.title);
    Rows results[3];
    // -1 forces the ordered-table path, a limit above the input size groups in memory, and a limit
    // exactly equal to the input size must still group in memory.
    const int64_t limits[3] = {-1, c.input_rows + 100, c.input_rows};
    for (int i = 0; i < 3; ++i) {
      // Scoped to one iteration, so the limit is back to its old value before the next iteration
      // sets its own.
      GroupLimit limit(limits[i]);
      Ptr root = c.build();
      root->MakeUniqueNames();
      ASSERT_NO_THROW(root->Open());
      // The grouping operator is the root or the one input of an ordering.
      TQELAO* op = root.get();
      // Every case's root is the grouping operator itself, because Ordered and SetHaving configure
      // it rather than wrapping it.
      auto* group = dynamic_cast<TQELAOGroupBy*>(op);
      ASSERT_NE(group, nullptr);
      // Only the first limit (-1) may take the ordered-table path.
      EXPECT_EQ(group->GroupedInMemory(), i > 0) << "limit " << limits[i];
      results[i] = Read(*root);
      root.reset();
      EXPECT_EQ(ResultTablesLeft(), std::vector<std::string>{});
    }
    // The ordered-table path must give exactly the listed rows, and both in-memory runs must match
    // it in content and order.
    EXPECT_EQ(results[0], c.rows);
    EXPECT_EQ(results[1], results[0]);
    EXPECT_EQ(results[2], results[0]);
  }
  // One row more than the limit goes through the ordered table.
  GroupLimit limit(7);
  // G has 8 rows against a limit of 7, so grouping must leave memory and still give the same group
  // order.
  Ptr root = Select(Group(Table("G"), {"k"}), {"k"});
  root->Open();
  EXPECT_FALSE(dynamic_cast<TQELAOGroupBy&>(*root).GroupedInMemory());
  EXPECT_EQ(Read(*root), (Rows{"NULL", "a", "A", "b", "B"}));
}

TEST_F(OperatorTest, AResultWrittenIntoATableStaysAndCanBeEdited) {
  {
    Ptr root = Select(Join(jkInner, Table("A"), Table("B"), "A.id = B.id"), {"A.name", "B.city"});
    // The result goes into a new table "Joined" in the in-memory database, and that table outlives
    // this tree.
    root->SetInto("Joined", "", true, false);
    root->SetLive(true);
    root->Open();
    // Live and written INTO a table, the result can be edited even though it comes from a join.
    EXPECT_TRUE(root->Table()->CanModify());
    EXPECT_EQ(Read(*root).size(), 4u);
  }
  tables_.Adopt("Joined");
  // The stored result is read back as a base table: 2 of its 4 joined rows are in Rome.
  Ptr again = Select(Where(Table("Joined"), "city = 'Rome'"), {"name"});
  again->Open();
  EXPECT_EQ(Sorted(Read(*again)), (Rows{"Bob", "bob"}));
  Ptr twice = Select(Join(jkCross, Table("A"), Table("B")), {"A.id"});
  twice->SetInto("Joined", "", true, false);
  // The target name is taken already, so Open must throw.
  EXPECT_ANY_THROW(twice->Open()) << "the target exists already";
  Ptr kept = Select(Group(Table("Joined"), {}), {"=COUNT(*) AS n"});
  kept->Open();
  // The failed INTO must not touch the existing table: it still holds the 4 joined rows.
  EXPECT_EQ(Read(*kept), (Rows{"4"})) << "the existing target is left as it was";
  {
    // An ordered copy into "Names". The result reads in ORDER BY order: NULL first, then "bob"
    // before "Bob".
    Ptr copy = Ordered(Select(Where(Table("A"), "id >= 2"), {"name"}), "name");
    copy->SetInto("Names", "", true, false);
    copy->Open();
    tables_.Adopt("Names");
    EXPECT_EQ(Read(*copy), (Rows{"NULL", "bob", "Bob"}));
  }
  Ptr names = Select(Table("Names"), {"name"});
  names->Open();
  EXPECT_EQ(Sorted(Read(*names)), Sorted(Rows{"NULL", "bob", "Bob"}));
  // Every tree is dropped before the leftover check, since only result tables of live trees could
  // still be present.
  for (Ptr* tree : {&again, &twice, &kept, &names}) tree->reset();
  EXPECT_EQ(ResultTablesLeft(), std::vector<std::string>{});
}

TEST_F(OperatorTest, OnlyALiveResultOfOneTableCanBeEdited) {
  for (const bool live : {false, true}) {
    SCOPED_TRACE(live);
    // A single base table under a pushed WHERE: the root reads that table directly.
    Ptr root = Select(Where(Table("A"), "id = 2"), {"name"});
    root->SetLive(live);
    root->Open();
    EXPECT_EQ(Sorted(Read(*root)), (Rows{"Bob", "bob"}));
    // Only the live result of one base table may be edited; the read-only one may not.
    EXPECT_EQ(root->Table()->CanModify(), live);
    // With a join the rows come from a result table, so even a live result cannot be edited.
    Ptr joined = Select(Join(jkInner, Table("A"), Table("B"), "A.id = B.id"), {"A.name"});
    joined->SetLive(live);
    joined->Open();
    EXPECT_FALSE(joined->Table()->CanModify());
  }
  // The live result edits the base table itself.
  Ptr root = Select(Where(Table("A"), "id = 4"), {"id", "name"});
  // The live result reads table A itself, so the edit posted below changes A's row with id 4.
  root->SetLive(true);
  root->Open();
  TQELTable& result = *root->Table();
  result.First();
  result.Edit();
  result.Fields()[1]->SetAsString("dee");
  result.Post();
  root.reset();
  // A fresh tree over A finds the posted name, which shows the edit reached the base table.
  Ptr check = Select(Where(Table("A"), "name = 'dee'"), {"id"});
  check->Open();
  EXPECT_EQ(Read(*check), (Rows{"4"}));
}

}  // namespace
}  // namespace qel

namespace qel {
namespace {

// ---------------------------------------------------------------- property

// A value of the random tables: NULL or text (integers as their digits).
using Value = std::optional<std::string>;
using Tuple = std::vector<Value>;

// Joins a tuple's values with '|' and writes NULL as "NULL", the same format Read gives for result
// rows.
std::string Show(const Tuple& t) {
  std::string out;
  for (size_t i = 0; i < t.size(); ++i) {
    if (i > 0) out += '|';
    out += t[i] ? *t[i] : "NULL";
  }
  return out;
}

// Sorted, to compare with Run, which sorts the rows of the result.
Rows Show(const std::vector<Tuple>& tuples) {
  Rows rows;
  for (const Tuple& t : tuples) rows.push_back(Show(t));
  return Sorted(rows);
}

// Equal as grouping, DISTINCT and set operations compare: NULL equals NULL.
bool SameTuple(const Tuple& a, const Tuple& b) { return a == b; }

// Keeps the first copy of each tuple, in input order; std::optional equality makes NULL equal
// NULL, as the operators compare.
std::vector<Tuple> Distinct(const std::vector<Tuple>& in) {
  std::vector<Tuple> out;
  for (const Tuple& t : in) {
    if (std::none_of(out.begin(), out.end(), [&](const Tuple& o) { return SameTuple(o, t); })) {
      out.push_back(t);
    }
  }
  return out;
}

// Only called on values already checked as not NULL, because it dereferences the optional.
int Num(const Value& v) { return std::stoi(*v); }

class OperatorPropertyTest : public testing::Test {
 protected:
  OperatorPropertyTest() { InstallSqlExpressions(); }

  // R(k, s) and S(k, s): few rows, NULLs, duplicates, case variants.
  std::vector<Tuple> RandomTable(std::mt19937& random) {
    // Case variants and a longer text, so that comparisons may have to tell "a" from "A" and "a"
    // from "ab".
    static const char* const kTexts[] = {"a", "A", "b", "B", "ab"};
    // 0 to 7 rows, so empty tables and tables without any match both occur.
    std::vector<Tuple> rows(std::uniform_int_distribution<int>(0, 7)(random));
    for (Tuple& row : rows) {
      // -1 draws NULL. k ranges over 0..3 and s indexes the 5 texts, so duplicates are likely.
      const int k = std::uniform_int_distribution<int>(-1, 3)(random);
      const int s = std::uniform_int_distribution<int>(-1, 4)(random);
      row = {k < 0 ? Value() : Value(std::to_string(k)), s < 0 ? Value() : Value(kTexts[s])};
    }
    return rows;
  }

  // NULL is written as the text "NULL", as in the fixture tables. "ab", the longest text, fits the
  // size of 4.
  void Store(MemoryTables& tables, const std::string& name, const std::vector<Tuple>& rows) {
    std::vector<std::vector<std::string>> text;
    for (const Tuple& t : rows) text.push_back({t[0] ? *t[0] : "NULL", t[1] ? *t[1] : "NULL"});
    tables.Create(name, {{"k", aftInteger, 0}, {"s", aftString, 4}}, text);
  }

  // Opens the tree, reads its rows sorted, then drops the tree and checks that no result table
  // remains.
  static Rows Run(Ptr root) {
    root->MakeUniqueNames();
    root->Open();
    Rows rows = Sorted(Read(*root));
    root.reset();
    EXPECT_EQ(ResultTablesLeft(), std::vector<std::string>{});
    return rows;
  }
};

TEST_F(OperatorPropertyTest, JoinsGroupingAndSetOperationsAgreeWithABruteForceEvaluation) {
  // QEL_OPERATOR_SEED replays a failing run; without it every run draws a new seed and prints it.
  const char* seed_text = std::getenv("QEL_OPERATOR_SEED");
  const uint32_t seed = seed_text != nullptr ? static_cast<uint32_t>(std::stoul(seed_text))
                                             : std::random_device{}();
  std::printf("operator property seed: %u (replay with QEL_OPERATOR_SEED=%u)\n", seed, seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);

  struct JoinForm {
    const char* on;
    // Whether an R row and an S row pair.
    std::function<bool(const Tuple&, const Tuple&)> match;
  };
  // Each ON form comes with its own brute-force match: a NULL on either side never matches, and
  // texts compare case-sensitively.
  const std::vector<JoinForm> forms = {
      {"R.k = S.k", [](const Tuple& r, const Tuple& s) { return r[0] && s[0] && r[0] == s[0]; }},
      {"R.k = S.k AND R.s = S.s",
       [](const Tuple& r, const Tuple& s) {
         return r[0] && s[0] && r[0] == s[0] && r[1] && s[1] && r[1] == s[1];
       }},
      {"R.s = S.s AND R.k < S.k",
       [](const Tuple& r, const Tuple& s) {
         // Pairs equal texts where R's k is smaller than S's, a key term next to a term that is
         // not a key.
         return r[1] && s[1] && r[1] == s[1] && r[0] && s[0] && Num(r[0]) < Num(s[0]);
       }},
      {"R.k < S.k", [](const Tuple& r, const Tuple& s) {
         return r[0] && s[0] && Num(r[0]) < Num(s[0]);
       }},
  };
  struct WhereForm {
    const char* text;  // empty: none
    std::function<bool(const Tuple&)> keeps;  // over R.k, R.s, S.k, S.s
  };
  // The WHERE predicates read the joined tuple as R.k, R.s, S.k, S.s, which is the order of the
  // select list below.
  const std::vector<WhereForm> wheres = {
      {"", [](const Tuple&) { return true; }},
      {"S.k IS NULL", [](const Tuple& t) { return !t[2]; }},
      {"R.s = 'a'", [](const Tuple& t) { return t[1] && *t[1] == "a"; }},
      {"S.s = 'B' OR R.k = 1",
       [](const Tuple& t) { return (t[3] && *t[3] == "B") || (t[0] && *t[0] == "1"); }},
  };

  // 12 rounds, each with new random tables.
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::vector<Tuple> r = RandomTable(random);
    const std::vector<Tuple> s = RandomTable(random);
    // Fresh tables per round, created under the same names R and S.
    MemoryTables tables;
    Store(tables, "R", r);
    Store(tables, "S", s);

    for (const uint8_t kind : {jkCross, jkInner, jkLeftOuter, jkRightOuter, jkFullOuter}) {
      for (const JoinForm& form : forms) {
        // A cross join ignores ON, so it runs with the first form only rather than once per form.
        if (kind == jkCross && &form != &forms.front()) continue;
        for (const WhereForm& where : wheres) {
          SCOPED_TRACE(std::string("kind ") + std::to_string(kind) + " ON " + form.on +
                       " WHERE " + where.text);
          // Brute force: every R row against every S row. Unmatched R rows are padded with NULLs
          // for left and full joins, unmatched S rows for right and full joins. WHERE is applied
          // after the join, so it also sees the padded NULLs.
          std::vector<Tuple> expected;
          std::vector<char> s_matched(s.size(), 0);
          for (const Tuple& rr : r) {
            bool matched = false;
            for (size_t j = 0; j < s.size(); ++j) {
              if (kind != jkCross && !form.match(rr, s[j])) continue;
              matched = true;
              s_matched[j] = 1;
              expected.push_back({rr[0], rr[1], s[j][0], s[j][1]});
            }
            if (!matched && (kind == jkLeftOuter || kind == jkFullOuter)) {
              expected.push_back({rr[0], rr[1], Value(), Value()});
            }
          }
          if (kind == jkRightOuter || kind == jkFullOuter) {
            for (size_t j = 0; j < s.size(); ++j) {
              if (s_matched[j] == 0) expected.push_back({Value(), Value(), s[j][0], s[j][1]});
            }
          }
          std::vector<Tuple> kept;
          for (const Tuple& t : expected) {
            if (where.keeps(t)) kept.push_back(t);
          }
          // The cross join gets no ON text. Any WHERE is added to the join, and Open pushes it
          // down where it can.
          Ptr join = Join(kind, Table("R"), Table("S"), kind == jkCross ? "" : form.on);
          if (*where.text != '\0') join->AddCondition(Cond(where.text));
          EXPECT_EQ(Run(Select(std::move(join), {"R.k", "R.s", "S.k", "S.s"})), Show(kept));
        }
      }
    }

    // GROUP BY each column, with COUNT(*), COUNT and MAX of the other.
    for (const int by : {0, 1}) {
      SCOPED_TRACE(std::string("GROUP BY ") + (by == 0 ? "k" : "s"));
      std::vector<Tuple> keys;
      // One-column tuples, so Distinct gives one key per group, NULL included.
      for (const Tuple& t : r) keys.push_back({t[by]});
      std::vector<Tuple> expected;
      for (const Tuple& key : Distinct(keys)) {
        int count = 0;
        int other = 0;
        Value max;
        for (const Tuple& t : r) {
          if (t[by] != key[0]) continue;
          ++count;
          const Value& v = t[1 - by];
          if (!v) continue;
          ++other;
          // MAX is computed only when grouping by s (MAX(k)), comparing k numerically.
          if (by == 1 && (!max || Num(v) > Num(max))) max = v;
        }
        // COUNT(*) counts every row of the group, and COUNT of the other column counts only its
        // non-NULL values.
        Tuple row = {key[0], Value(std::to_string(count)), Value(std::to_string(other))};
        if (by == 1) row.push_back(max);
        expected.push_back(row);
      }
      std::vector<std::string> items = {by == 0 ? "k" : "s", "=COUNT(*) AS n",
                                        by == 0 ? "=COUNT(s) AS c" : "=COUNT(k) AS c"};
      if (by == 1) items.push_back("=MAX(k) AS m");
      EXPECT_EQ(Run(Select(Group(Table("R"), {by == 0 ? "k" : "s"}), items)), Show(expected));
    }

    // Every set operation, with and without ALL, on both columns.
    for (const uint8_t kind : {ukUnion, ukIntersect, ukExcept}) {
      for (const bool all : {false, true}) {
        SCOPED_TRACE("set operation " + std::to_string(kind) + (all ? " ALL" : ""));
        std::vector<Tuple> expected;
        // UNION concatenates R and S. INTERSECT and EXCEPT keep each R row, duplicates included,
        // when S does or does not hold an equal tuple. Without ALL the rows are then made
        // distinct.
        if (kind == ukUnion) {
          expected = r;
          expected.insert(expected.end(), s.begin(), s.end());
        } else {
          for (const Tuple& t : r) {
            const bool in_s = std::any_of(s.begin(), s.end(),
                                          [&](const Tuple& o) { return SameTuple(o, t); });
            if (in_s == (kind == ukIntersect)) expected.push_back(t);
          }
        }
        if (!all) expected = Distinct(expected);
        EXPECT_EQ(Run(SetOp(kind, all, Select(Table("R"), {"k", "s"}),
                            Select(Table("S"), {"k", "s"}))),
                  Show(expected));
      }
    }
    // Stops after the first failing round, so the output shows the seed's first failure without a
    // flood of follow-on ones.
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace qel

namespace qel {
namespace {

// ---------------------------------------------------------------- read locks

// Refuses the read lock while busy, counting the attempts and releases.
class BusyTable : public TQELGrantAllLocking {
 public:
  // Only read locks are counted; each attempt fails while `busy` is set.
  bool LockTable(const std::string&, int32_t, uint8_t kind) override {
    if (kind != tlkRead) return true;
    ++attempts;
    return !busy;
  }
  // Counts each read lock given back, to show that nothing held is released twice and nothing
  // unheld is released.
  bool UnlockTable(const std::string&, int32_t, uint8_t kind, bool) override {
    if (kind == tlkRead) ++releases;
    return true;
  }
  std::atomic<bool> busy{true};
  std::atomic<int32_t> attempts{0};
  std::atomic<int32_t> releases{0};
};

TEST(OperatorLockTest, OpeningWaitsForABusyTableAndGivesItsReadLocksBack) {
  // A database file on disk, opened with multiple users, so that the tree takes real read locks.
  InstallSqlExpressions();
  platform::ScratchDirectory dir;
  const std::string path = dir.File("locks.QEL");
  TQELDiskDatabaseData::CreateDatabase(path, TQELDiskDatabaseOptions());
  TQELDatabase database;
  database.SetDatabaseName("LockDb");
  database.SetDatabaseFileName(path);
  database.MultiUser = true;
  database.Open();
  {
    TQELTable table;
    table.SetDatabaseName("LockDb");
    table.SetTableName("T");
    auto def = std::make_unique<TQELAdvFieldDef>();
    def->name = "id";
    def->data_type = aftInteger;
    table.AdvFieldDefs().push_back(std::move(def));
    table.CreateTable();
    table.Open();
    for (int32_t i = 1; i <= 3; ++i) {
      table.Append();
      table.Fields()[0]->SetAsInteger(i);
      table.Post();
    }
  }
  // A shared file: the tree takes and gives back its read locks.
  {
    // The grouping over the shared table has to take and give back its read lock: 3 rows summing
    // 1+2+3 = 6.
    auto root = Select(Group(std::make_unique<TQELAOTable>("T", "", "LockDb"), {}),
                       {"=COUNT(*) AS n", "=SUM(id) AS s"});
    root->Open();
    EXPECT_EQ(Read(*root), (Rows{"3|6"}));
  }
  // A bare base-table operator, locked directly by TQELTreeReadLock without a tree around it.
  TQELAOTable scan("T", "", "LockDb");
  BusyTable busy;
  scan.BaseCursor()->TableData()->SetLocking(&busy);
  // Each round asks twice, then lets everything go and waits.
  EXPECT_EQ(CodeOf([&] { TQELTreeReadLock lock({&scan}, 3); }), 20225);
  // 3 rounds of 2 attempts each gives 6 refused requests.
  EXPECT_EQ(busy.attempts, 3 * 2);
  EXPECT_EQ(busy.releases, 0) << "nothing was held";
  busy.busy = false;
  {
    // The lock is now granted. Release gives it back, and the destructor must not give it back a
    // second time.
    TQELTreeReadLock lock({&scan}, 3);
    lock.Release();
  }
  // Exactly one release, from Release and not from the destructor.
  EXPECT_EQ(busy.releases, 1);
  // `busy` is destroyed before `scan`, so the table data must stop pointing at it first.
  scan.BaseCursor()->TableData()->SetLocking(nullptr);
}

}  // namespace
}  // namespace qel
