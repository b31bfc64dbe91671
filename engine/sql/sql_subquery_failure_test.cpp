// Sub-queries where they fail or nest, run through the processor on a
// database file:
// - an error raised while a sub-query's tree opens (an ORDER BY or DISTINCT
//   copy, a keyed join) ends the statement with that error, and the tables
//   are free again afterwards;
// - a multi-row INSERT whose later row fails is undone whole, also when
//   the failing row ran a sub-query that ordered or de-duplicated its rows
//   (which writes a temporary index through a cursor of its own);
// - a sub-query nested in another one reads its own tables' columns, not
//   the enclosing row's: the scalar one must still give one row (20247),
//   and it does not make the sub-query around it correlated;
// - a sub-query that depends on no enclosing row runs once however deep
//   it sits, and a correlated one once per distinct enclosing value.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/codec/qel_exception.h"
#include "engine/sql/query_runner.h"
#include "engine/sql/sql_expression_compiler.h"
#include "engine/sql/sql_lexer.h"
#include "engine/sql/sql_processor.h"
#include "engine/sql/sql_select.h"
#include "testing/engine/result_rows.h"
#include "testing/engine/sql_cases.h"

namespace qel {
namespace {

using test::Rows;

class SubqueryFailureTest : public testing::Test {
 protected:
  SubqueryFailureTest() {
    InstallSqlExpressions();
    Run("CREATE TABLE a (id INTEGER, s VARCHAR(10))");
    Run("CREATE TABLE b (k INTEGER, t VARCHAR(10))");
    Run("INSERT INTO a VALUES (1, 'x'), (2, 'y')");
    Run("INSERT INTO b VALUES (1, 'x'), (1, 'x'), (2, 'z')");
  }
  ~SubqueryFailureTest() override { processor_.Clear(); }

  Rows Run(const std::string& sql) { return test::RunSql(processor_, sql); }
  void ExpectErrors(const std::vector<test::SqlErrorCase>& cases) {
    test::ExpectSqlErrors(processor_, cases);
  }
  void Expect(const std::vector<test::SqlRowsCase>& cases) {
    test::ExpectSqlRows(processor_, cases);
  }

  // One statement through a runner that counts the sub-query trees it
  // builds and runs; its rows.
  Rows SelectCounting(const std::string& sql, int& runs) {
    runs = 0;
    TQELSQLContext context;
    context.database_name = "SubqueryDb";
    std::unique_ptr<TQELQueryRunner> runner = MakeSubqueryRunner(context, [&] { ++runs; });
    context.runner = runner.get();
    TQELLexer lexer(sql, false, nullptr);
    lexer.GetNextCommand();
    TQELSQLUnion query(lexer, context);
    query.Execute(true);
    return test::ReadRows(*query.GetResultDataSet());
  }

  test::ScratchSqlDatabase database_{"SubqueryDb", "subquery.QEL"};
  TQELSQLProcessor processor_{"SubqueryDb"};
};

constexpr char kDivision[] = "Division error: Division by zero";
constexpr char kLikeArgument[] = "Not string argument in function 'LIKE'";

TEST_F(SubqueryFailureTest, AnErrorWhileASubqueryTreeOpensEndsTheStatement) {
  ExpectErrors({
      {"SELECT * FROM a WHERE EXISTS (SELECT k FROM b WHERE 1 / 0 = 1 ORDER BY k)", 30128,
       kDivision},
      {"SELECT * FROM a WHERE id IN (SELECT k FROM b WHERE 1 LIKE 1 ORDER BY k)", 30120,
       kLikeArgument},
      {"SELECT 1 FROM a JOIN b ON a.id = b.k WHERE b.k LIKE 1", 30120, kLikeArgument},
      {"SELECT * FROM a WHERE EXISTS (SELECT k FROM b WHERE 1 LIKE 1)", 30120, kLikeArgument},
      // The same raised from the tables' own columns, ordered by a column
      // no index serves, and de-duplicated.
      {"SELECT * FROM a WHERE EXISTS (SELECT k FROM b WHERE k / 0 = 1 ORDER BY t)", 30128,
       kDivision},
      {"SELECT * FROM a WHERE EXISTS (SELECT DISTINCT k FROM b WHERE k / 0 = 1)", 30128,
       kDivision},
      {"SELECT a.id FROM a JOIN b ON a.id = b.k WHERE b.k / 0 = 1 ORDER BY a.s", 30128,
       kDivision},
      {"SELECT * FROM a WHERE id = (SELECT k FROM b JOIN a ON a.id = b.k WHERE a.id / 0 = 1 "
       "ORDER BY t)",
       30128, kDivision},
      {"SELECT a.id FROM a JOIN (SELECT k FROM b WHERE k / 0 = 1 ORDER BY t) d ON a.id = d.k",
       30128, kDivision},
  });
  // Nothing stays locked or half open: the tables are written and read.
  Run("INSERT INTO b VALUES (3, 'w')");
  EXPECT_EQ(Run("SELECT k, t FROM b ORDER BY t"), (Rows{"3|w", "1|x", "1|x", "2|z"}));
}

TEST_F(SubqueryFailureTest, AMultiRowInsertIsUndoneWholeWhenALaterRowFails) {
  // Each failing row runs its sub-query before its error.
  const char* kFailing[] = {
      "INSERT INTO a (id, s) VALUES (5, 'five'), ((SELECT id FROM a ORDER BY id) + 1 / 0, 'no')",
      "INSERT INTO a (id, s) VALUES (5, 'five'), ((SELECT id FROM a ORDER BY s DESC) + 1 / 0, "
      "'no')",
      "INSERT INTO a (id, s) VALUES (5, 'five'), ((SELECT DISTINCT id FROM a WHERE id = 1) + "
      "1 / 0, 'no')",
      "INSERT INTO a (id, s) VALUES (5, 'five'), ((SELECT k FROM b ORDER BY t) + 1 / 0, 'no')",
      "INSERT INTO a (id, s) VALUES (5, 'five'), (6, 'six'), ((SELECT MAX(id) FROM a) + 1 / 0, "
      "'no')",
  };
  for (const char* sql : kFailing) {
    SCOPED_TRACE(sql);
    const auto failure = test::SqlFailure(processor_, sql);
    EXPECT_EQ(failure.first, 30128);
    EXPECT_EQ(failure.second.substr(0, failure.second.find(" - Native error")), kDivision);
    EXPECT_EQ(Run("SELECT id, s FROM a ORDER BY id"), (Rows{"1|x", "2|y"}));
  }
  // An UPDATE failing on a later row, its sub-query ordered, is undone too.
  const auto failure =
      test::SqlFailure(processor_, "UPDATE a SET id = id + (SELECT TOP 1 k FROM b ORDER BY t) + "
                                   "1 / (id - 2)");
  EXPECT_EQ(failure.first, 30128);
  EXPECT_EQ(Run("SELECT id, s FROM a ORDER BY id"), (Rows{"1|x", "2|y"}));

  // The same rows without a failure are all kept, and stay after the
  // database is opened again.
  Run("INSERT INTO a (id, s) VALUES (5, 'five'), ((SELECT k FROM b ORDER BY t DESC) + 5, 'six')");
  processor_.Clear();
  database_.Database().Close();
  database_.Database().Open();
  EXPECT_EQ(Run("SELECT id, s FROM a ORDER BY id"),
            (Rows{"1|x", "2|y", "5|five", "7|six"}));
}

TEST_F(SubqueryFailureTest, ANestedSubqueryReadsItsOwnTables) {
  ExpectErrors({
      // More than one distinct value where one row is required, however the
      // sub-query's column is named.
      {"SELECT * FROM a WHERE EXISTS (SELECT * FROM b WHERE b.k = (SELECT DISTINCT id FROM a))",
       20247, "Subquery must have only one row"},
      {"SELECT * FROM a WHERE EXISTS (SELECT * FROM b WHERE b.k = (SELECT DISTINCT a.id FROM "
       "a))",
       20247, "Subquery must have only one row"},
      {"SELECT k FROM b WHERE EXISTS (SELECT * FROM a WHERE id = (SELECT DISTINCT k FROM b))",
       20247, "Subquery must have only one row"},
  });
  Expect({
      // `s` is the nested sub-query's own column, not the enclosing row's.
      {"SELECT id, (SELECT COUNT(*) FROM b WHERE k IN (SELECT id FROM a WHERE s = 'x')) FROM a "
       "ORDER BY id",
       {"1|2", "2|2"}},
      // ORDER BY of a nested sub-query names its own column.
      {"SELECT id FROM a WHERE id IN (SELECT k FROM b WHERE k IN (SELECT id FROM a ORDER BY s)) "
       "ORDER BY id",
       {"1", "2"}},
      // A nested sub-query still reads the outermost row, qualified or not.
      {"SELECT id FROM a WHERE EXISTS (SELECT * FROM b WHERE EXISTS (SELECT * FROM b c WHERE "
       "c.k = a.id AND c.t = 'z'))",
       {"2"}},
      {"SELECT id FROM a WHERE EXISTS (SELECT * FROM b WHERE EXISTS (SELECT * FROM b c WHERE "
       "c.k = id AND c.t = 'z'))",
       {"2"}},
      // ... and the row of the sub-query around it.
      {"SELECT id FROM a WHERE EXISTS (SELECT * FROM b WHERE b.k = a.id AND EXISTS (SELECT * "
       "FROM b c WHERE c.k = b.k AND c.t = 'z'))",
       {"2"}},
      {"SELECT id, (SELECT MAX(k) FROM b WHERE k IN (SELECT k FROM b c WHERE c.k <= a.id)) "
       "FROM a ORDER BY id",
       {"1|1", "2|2"}},
  });
}

TEST_F(SubqueryFailureTest, ASubqueryRunsOncePerDistinctEnclosingValue) {
  Run("CREATE TABLE c (g INTEGER)");
  Run("INSERT INTO c VALUES (1), (2), (1), (2), (1), (2), (1), (2)");
  int runs = 0;
  // Uncorrelated at both levels: each runs once.
  EXPECT_EQ(SelectCounting("SELECT COUNT(*) FROM c WHERE g IN (SELECT k FROM b WHERE 3 = ALL "
                           "(SELECT COUNT(*) FROM b))",
                           runs),
            (Rows{"8"}));
  EXPECT_EQ(runs, 2);
  // Uncorrelated at the third level too.
  EXPECT_EQ(SelectCounting("SELECT COUNT(*) FROM c WHERE g IN (SELECT k FROM b WHERE k IN "
                           "(SELECT id FROM a WHERE id IN (SELECT k FROM b)))",
                           runs),
            (Rows{"8"}));
  EXPECT_EQ(runs, 3);
  // Correlated with c's row: once per distinct g; what it nests that
  // depends on nothing runs once in all.
  EXPECT_EQ(SelectCounting("SELECT COUNT(*) FROM c WHERE EXISTS (SELECT * FROM b WHERE b.k = "
                           "c.g AND b.k IN (SELECT id FROM a))",
                           runs),
            (Rows{"8"}));
  EXPECT_EQ(runs, 2 + 1);
  // Correlated through the nested level only: both levels once per
  // distinct g.
  EXPECT_EQ(SelectCounting("SELECT COUNT(*) FROM c WHERE EXISTS (SELECT * FROM a WHERE EXISTS "
                           "(SELECT * FROM b WHERE b.k = c.g AND b.t = 'z'))",
                           runs),
            (Rows{"4"}));
  EXPECT_EQ(runs, 2 + 2);
}

}  // namespace
}  // namespace qel
