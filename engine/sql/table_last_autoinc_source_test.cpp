// LASTAUTOINC answered by the table component: the last value issued for an
// auto-increment column of a table in a database file or in memory, read
// again on every evaluation through the table the expression opened, and in
// a filter of the same table.
#include "engine/sql/table_last_autoinc_source.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/api/qel_session.h"
#include "engine/api/qel_table.h"
#include "engine/codec/qel_exception.h"
#include "engine/sql/sql_expression.h"
#include "engine/sql/sql_expression_compiler.h"
#include "engine/sql/sql_lexer.h"
#include "engine/storage/tables/disk_database_data.h"
#include "platform/data/field.h"
#include "testing/platform/scratch_directory.h"

namespace qel {
namespace {

std::unique_ptr<TQELAdvFieldDef> Field(const std::string& name, TQELAdvancedFieldType type,
                                       int32_t size = 0) {
  auto def = std::make_unique<TQELAdvFieldDef>();
  def->name = name;
  def->data_type = type;
  def->size = size;
  return def;
}

class LastAutoIncTest : public testing::Test {
 protected:
  LastAutoIncTest() {
    InstallSqlExpressions();
    InstallTableLastAutoInc();
    TQELSessionList::Instance().DefaultSession().SetKeepConnections(false);
    TQELDiskDatabaseData::CreateDatabase(path_, TQELDiskDatabaseOptions());
  }
  ~LastAutoIncTest() override {
    TQELSessionList::Instance().DefaultSession().SetKeepConnections(true);
  }

  // A table (Id AUTOINC, Name STRING(20)) in `database`, open.
  static void Create(TQELTable& table, const std::string& database, const std::string& name) {
    table.SetDatabaseName(database);
    table.SetTableName(name);
    table.AdvFieldDefs().push_back(Field("Name", aftString, 20));
    table.AdvFieldDefs().push_back(Field("Id", aftAutoInc));
    table.CreateTable();
    table.Open();
  }
  static void Append(TQELTable& table, const std::string& name) {
    table.Append();
    table.FieldByName("Name")->SetAsString(name);
    table.Post();
  }

  // A value expression parsed with `database` as the expression's database.
  static std::unique_ptr<TQELExpression> Parse(const std::string& text,
                                               const std::string& database) {
    TQELLexer lexer(text, false, nullptr);
    lexer.GetNextCommand();
    auto e = std::make_unique<TQELExpression>();
    e->DatabaseName = database;
    e->ParseValueExpression(lexer);
    return e;
  }

  platform::ScratchDirectory dir_;
  std::string path_ = dir_.File("autoinc.QEL");
};

TEST_F(LastAutoIncTest, FollowsTheValuesTheTableIssues) {
  TQELTable orders;
  Create(orders, path_, "Orders");
  for (const char* name : {"a", "b", "c"}) Append(orders, name);

  auto last = Parse("LASTAUTOINC(Orders, Id) * 10", path_);
  EXPECT_EQ(last->GetDataType(), aftAutoInc);
  const TQELVariant& value = last->GetValue(true);
  ASSERT_FALSE(value.IsNull());
  EXPECT_EQ(value.AsInteger(), 30);

  // The same expression reads the counter anew each time it is evaluated.
  Append(orders, "d");
  Append(orders, "e");
  EXPECT_EQ(last->GetValue(true).AsInteger(), 50);

  // Names of the table and the column compare without regard to case, and
  // a quoted table name is a name.
  EXPECT_EQ(Parse("LASTAUTOINC(\"orders\", ID)", path_)->GetValue(true).AsInteger(), 5);
}

TEST_F(LastAutoIncTest, InMemoryTablesAndUnknownColumns) {
  TQELTable counters;
  Create(counters, "MEMORY", "Counters");
  Append(counters, "x");
  Append(counters, "y");
  // MEMORY names the in-memory table even where the expression's database
  // is a file.
  EXPECT_EQ(Parse("LASTAUTOINC(Counters MEMORY, Id)", path_)->GetValue(true).AsInteger(), 2);

  TQELTable orders;
  Create(orders, path_, "Orders");
  try {
    Parse("LASTAUTOINC(Orders, Missing)", path_);
    FAIL() << "an unknown column parsed";
  } catch (const EQELException& e) {
    EXPECT_EQ(e.NativeError(), 30337);
    EXPECT_EQ(e.Text(), "Field 'Missing' not found");
  }
}

TEST_F(LastAutoIncTest, AFilterOfTheTableFindsItsNewestRecord) {
  TQELTable orders;
  Create(orders, path_, "Orders");
  for (const char* name : {"a", "b", "c", "d"}) Append(orders, name);
  orders.SetFilterText("Id = LASTAUTOINC(Orders, Id)");
  orders.SetFiltered(true);
  orders.First();
  ASSERT_FALSE(orders.Eof());
  EXPECT_EQ(orders.FieldByName("Name")->AsString(), "d");
  orders.Next();
  EXPECT_TRUE(orders.Eof());
}

}  // namespace
}  // namespace qel
