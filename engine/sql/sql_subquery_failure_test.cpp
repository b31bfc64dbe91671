// Sub-queries where they fail or nest, run through the processor on a
// database file:
// - an error raised while a sub-query's tree opens (an ORDER BY or DISTINCT
//   copy, a keyed join) ends the statement with that error, and the tables
//   are free again afterwards;
// - a multi-row INSERT whose later row fails is undone whole, also when
//   the failing row ran a sub-query that ordered or de-duplicated its rows
//   (which writes a temporary index through a cursor of its own).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/codec/qel_exception.h"
#include "engine/sql/sql_expression_compiler.h"
#include "engine/sql/sql_processor.h"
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

}  // namespace
}  // namespace qel
