// The query component over in-memory tables: opening with bound
// parameters, markers of one name, SQL changes keeping surviving values,
// ExecSQL and RowsAffected, the master link, preparation errors, the
// parameter parser and the provider's statement executor.
#include "engine/api/query/qel_query.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/qel_table.h"
#include "engine/api/statement_executor.h"
#include "engine/codec/qel_exception.h"
#include "engine/core/values/adv_defs.h"
#include "platform/data/data_source.h"
#include "platform/data/database_error.h"
#include "platform/data/field.h"
#include "testing/engine/memory_tables.h"
#include "testing/engine/result_rows.h"

namespace qel {
namespace {

using test::CodeOf;
using test::Rows;
using test::Sorted;

// Each row is one string with its columns joined by '|' and nulls shown as NULL, as the expected
// values below show.
Rows Read(platform::TDataSet& data) { return test::ReadRows(data); }

// Persons(Persnumber, Name) and Visits(Persnumber, Visitday), in memory.
class QueryTest : public testing::Test {
 protected:
  // gtest builds a fresh fixture for each test, so every test starts from these rows whatever
  // earlier tests wrote.
  QueryTest() {
    Create("Persons", {{"Persnumber", aftInteger}, {"Name", aftString}},
           {{"1", "Ann"}, {"2", "Bob"}, {"3", "Cy"}});
    Create("Visits", {{"Persnumber", aftInteger}, {"Visitday", aftInteger}},
           {{"1", "10"}, {"1", "11"}, {"2", "20"}, {"3", "30"}, {"3", "31"}, {"3", "32"}});
  }
  void Create(const std::string& name, const std::vector<test::MemoryColumn>& columns,
              const std::vector<std::vector<std::string>>& rows) {
    tables_.Create(name, columns, rows);
  }

  // Every query in these tests is switched to in-memory, which is where the fixture's tables are
  // created.
  static void Memory(TQELQuery& query) { query.SetInMemory(true); }

  test::MemoryTables tables_;
};

// Closing ends the implicit preparation, and the next open binds the changed value, so person 3's
// visits give way to person 1's.
TEST_F(QueryTest, OpensWithBoundParametersAndRebindsOnReopen) {
  TQELQuery query;
  Memory(query);
  query.SetSQLText("SELECT Visitday FROM Visits\nWHERE Persnumber = :p\nORDER BY Visitday");
  ASSERT_EQ(query.Params().Count(), 1);
  query.ParamByName("p").SetAsInteger(3);
  query.Open();
  EXPECT_EQ(Read(query), (Rows{"30", "31", "32"}));
  EXPECT_TRUE(query.ReadOnly());
  query.Close();
  EXPECT_FALSE(query.Prepared());
  query.ParamByName("p").SetAsInteger(1);
  query.Open();
  EXPECT_EQ(Read(query), (Rows{"10", "11"}));
}

// The explicit preparation survives every close. Each run still sees writes made in between
// through other query objects: after the insert person 1 shows 12, after the delete person 3 loses
// 31, and person 4 matches nothing.
TEST_F(QueryTest, APreparedQueryKeepsItsPreparationAndSeesEveryNewValueAndWrite) {
  TQELQuery query;
  Memory(query);
  query.SetSQLText("SELECT Visitday FROM Visits WHERE Persnumber = :p ORDER BY Visitday");
  query.Prepare();
  ASSERT_TRUE(query.Prepared());
  struct Step {
    int persnumber;
    const char* write;  // run first through another query component
    Rows rows;
  };
  const std::vector<Step> steps = {
      {3, nullptr, {"30", "31", "32"}},
      {1, nullptr, {"10", "11"}},
      {1, "INSERT INTO Visits VALUES (1, 12)", {"10", "11", "12"}},
      {3, "DELETE FROM Visits WHERE Visitday = 31", {"30", "32"}},
      {2, "UPDATE Visits SET Visitday = 21 WHERE Persnumber = 2", {"21"}},
      {4, nullptr, {}},
      {2, "DELETE FROM Visits WHERE Persnumber = 2", {}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.persnumber);
    if (step.write != nullptr) {
      TQELQuery change;
      Memory(change);
      change.SetSQLText(step.write);
      change.ExecSQL();
      EXPECT_GT(change.RowsAffected(), 0);
    }
    query.ParamByName("p").SetAsInteger(step.persnumber);
    query.Open();
    EXPECT_TRUE(query.ReadOnly());
    EXPECT_EQ(Read(query), step.rows);
    query.Close();
    EXPECT_TRUE(query.Prepared()) << "closing keeps an explicit preparation";
  }
  query.Unprepare();
  EXPECT_FALSE(query.Prepared());
  query.ParamByName("p").SetAsInteger(1);
  query.Open();
  EXPECT_EQ(Read(query), (Rows{"10", "11", "12"}));
  query.Close();
  // Without Prepare, opening creates the processor only for that run and InternalClose drops it.
  EXPECT_FALSE(query.Prepared()) << "an implicit preparation lasts one run";

  // A new text discards the preparation; the surviving value stays.
  query.Prepare();
  // The new text discards the preparation, while p survives with value 1 from the last step and
  // finds Ann.
  query.SetSQLText("SELECT Name FROM Persons WHERE Persnumber = :p");
  EXPECT_FALSE(query.Prepared());
  query.Open();
  EXPECT_EQ(Read(query), (Rows{"Ann"}));
}

// Three markers give three parameters; with 2 set, Persnumber = 2 selects the single visit row
// with day 20.
TEST_F(QueryTest, EveryMarkerOfANameTakesTheFirstParametersValue) {
  TQELQuery query;
  Memory(query);
  query.SetSQLText("SELECT Visitday FROM Visits WHERE Persnumber = :v OR Visitday = :v * 10 OR Visitday = :v");
  ASSERT_EQ(query.Params().Count(), 3);
  query.ParamByName("v").SetAsInteger(2);
  query.Open();
  EXPECT_EQ(Sorted(Read(query)), (Rows{"20"}));
}

// After the text changes, p keeps 3, d is gone and e is new and null; setting e to 31 leaves only
// day 30 of person 3.
TEST_F(QueryTest, ChangingSqlClosesTheQueryAndKeepsValuesOfSurvivingNames) {
  TQELQuery query;
  Memory(query);
  query.SetSQLText("SELECT Visitday FROM Visits WHERE Persnumber = :p AND Visitday > :d");
  query.ParamByName("p").SetAsInteger(3);
  query.ParamByName("d").SetAsInteger(30);
  query.Open();
  EXPECT_EQ(Sorted(Read(query)), (Rows{"31", "32"}));
  query.SetSQLText("SELECT Visitday FROM Visits WHERE Persnumber = :p AND Visitday < :e");
  EXPECT_FALSE(query.Active());
  ASSERT_EQ(query.Params().Count(), 2);
  EXPECT_EQ(query.ParamByName("p").AsInteger(), 3);
  EXPECT_TRUE(query.ParamByName("e").IsNull());
  query.ParamByName("e").SetAsInteger(31);
  query.Open();
  EXPECT_EQ(Read(query), (Rows{"30"}));
}

// Person 3 has three visits, so three rows are deleted, the count survives Unprepare, and three of
// the six rows remain.
TEST_F(QueryTest, ExecSqlOfADeleteIgnoresReadOnlyAndItsCountOutlivesThePreparation) {
  TQELQuery query;
  Memory(query);
  query.SetReadOnly(true);
  EXPECT_EQ(query.RowsAffected(), -1);
  query.SetSQLText("DELETE FROM Visits WHERE Persnumber = :p");
  query.ParamByName("p").SetAsInteger(3);
  query.ExecSQL();
  EXPECT_EQ(query.RowsAffected(), 3);
  query.Unprepare();
  EXPECT_EQ(query.RowsAffected(), 3);
  TQELQuery count;
  Memory(count);
  count.SetSQLText("SELECT COUNT(*) FROM Visits");
  count.Open();
  EXPECT_EQ(Read(count), (Rows{"3"}));
}

// The live result writes Bea back into Persons; the read-only names result is a copy that shows Al
// only after Refresh reopens it.
TEST_F(QueryTest, ALiveResultIsEditedAndAReadOnlyOneRefreshedByReopening) {
  TQELQuery live;
  Memory(live);
  live.RequestLive = true;
  live.SetSQLText("SELECT * FROM Persons WHERE Persnumber = 2");
  live.Open();
  EXPECT_FALSE(live.ReadOnly());
  live.Edit();
  live.FieldByName("Name")->SetAsString("Bea");
  live.Post();
  live.Close();

  TQELQuery names;
  Memory(names);
  names.SetSQLText("SELECT Name FROM Persons ORDER BY Name");
  names.Open();
  EXPECT_TRUE(names.ReadOnly());
  EXPECT_EQ(Read(names), (Rows{"Ann", "Bea", "Cy"}));
  TQELQuery change;
  Memory(change);
  change.SetSQLText("UPDATE Persons SET Name = 'Al' WHERE Persnumber = 1");
  change.ExecSQL();
  EXPECT_EQ(change.RowsAffected(), 1);
  EXPECT_EQ(Read(names), (Rows{"Ann", "Bea", "Cy"})) << "a copy until refreshed";
  names.Refresh();
  EXPECT_EQ(Read(names), (Rows{"Al", "Bea", "Cy"}));
}

// A marker in the FROM position is refused by the engine with 30180 when the query opens, and the
// query stays closed.
TEST_F(QueryTest, AParameterNeverNamesATable) {
  TQELQuery query;
  Memory(query);
  query.SetSQLText("SELECT * FROM :t");
  query.ParamByName("t").SetAsString("Visits");
  EXPECT_EQ(CodeOf([&] { query.Open(); }), 30180);
  EXPECT_FALSE(query.Active());
}

// Each declared type decides the result column's type whatever the value's own type: the string
// "7" becomes an integer, the int 3 a float, and a memo a string.
TEST_F(QueryTest, AParameterIsBoundAsItsDeclaredType) {
  struct Case {
    platform::TFieldType declared;
    platform::Variant value;
    platform::TFieldType column;
  };
  const Case cases[] = {
      {platform::ftInteger, platform::Variant(std::string("7")), platform::ftInteger},
      {platform::ftDate, platform::Variant(platform::VarDate{40607.5}), platform::ftDate},
      {platform::ftFloat, platform::Variant(int32_t{3}), platform::ftFloat},
      {platform::ftMemo, platform::Variant(std::string("note")), platform::ftString},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.declared));
    TQELQuery query;
    Memory(query);
    query.SetSQLText("SELECT :p AS v FROM Persons WHERE Persnumber = 1");
    query.ParamByName("p").SetDataType(c.declared);
    query.ParamByName("p").SetValue(c.value);
    query.Open();
    ASSERT_EQ(query.FieldCount(), 1);
    EXPECT_EQ(query.Fields()[0]->DataType(), c.column);
    EXPECT_FALSE(query.Fields()[0]->IsNull());
  }
}

// Three refusals in order: no text at all (20034 from the run), a one-character text (30142), and
// preparing an open query (30141).
TEST_F(QueryTest, PreparationRefusesShortTextsAndOpenQueries) {
  TQELQuery query;
  Memory(query);
  EXPECT_EQ(CodeOf([&] { query.ExecSQL(); }), 20034);
  query.SetSQLText("x");
  EXPECT_EQ(CodeOf([&] { query.Prepare(); }), 30142);
  query.SetSQLText("SELECT * FROM Persons");
  query.Open();
  EXPECT_EQ(CodeOf([&] { query.Prepare(); }), 30141);
}

// The Persnumber parameter is unbound, so each run takes the master's Persnumber field; moving the
// master to persons 2 and 3 reruns the query through the data link.
TEST_F(QueryTest, ReopensAsTheMasterMoves) {
  TQELTable persons;
  persons.SetInMemory(true);
  persons.SetTableName("Persons");
  platform::TDataSource source;
  source.SetDataSet(&persons);
  TQELQuery visits;
  Memory(visits);
  visits.SetSQLText("SELECT Visitday FROM Visits WHERE Persnumber = :Persnumber ORDER BY Visitday");
  visits.SetDataSource(&source);
  persons.Open();
  visits.Open();
  EXPECT_EQ(Read(visits), (Rows{"10", "11"}));
  persons.Next();
  EXPECT_EQ(Read(visits), (Rows{"20"}));
  persons.Last();
  EXPECT_EQ(Read(visits), (Rows{"30", "31", "32"}));
}

// The cases cover quoted and bracketed literals and names, line and block comments, a doubled
// quote inside a literal, "::" and a name repeated in the text.
TEST(QueryParams, MarkersAreFoundOutsideStringsNamesAndComments) {
  struct Case {
    const char* sql;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {"SELECT * FROM t WHERE a = :a AND b = :b_2", {"a", "b_2"}},
      {"SELECT * FROM t WHERE s = '10:30' AND u = \"x:y\"", {}},
      {"SELECT [a:b], `c:d` FROM t -- note: not a marker\nWHERE x = :x", {"x"}},
      {"SELECT * FROM t /* :hidden */ WHERE x = :\"a b\" OR y = :[c d] OR z = :'e'", {"a b", "c d", "e"}},
      {"SELECT a::b, :v, :v FROM t", {"v", "v"}},
      {"SELECT 'it''s :no' FROM t WHERE x = :yes", {"yes"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TQELQuery::ParseParamNames(c.sql), c.names) << c.sql;
  }
}

// The provider's values replace p before the next open; the DELETE of person 1's two visits then
// reports 2 through PSExecute.
TEST_F(QueryTest, ProviderParametersCloseTheQueryAndTakeEffectOnTheNextOpen) {
  TQELQuery query;
  Memory(query);
  query.PSSetCommandText("SELECT Visitday FROM Visits WHERE Persnumber = :p");
  query.ParamByName("p").SetAsInteger(2);
  query.Open();
  EXPECT_EQ(Read(query), (Rows{"20"}));
  platform::TParams params;
  params.CreateParam(platform::ftInteger, "p", platform::ptInput).SetAsInteger(1);
  query.PSSetParams(params);
  EXPECT_FALSE(query.Active());
  query.Open();
  EXPECT_EQ(Sorted(Read(query)), (Rows{"10", "11"}));
  query.Close();
  query.PSSetCommandText("DELETE FROM Visits WHERE Persnumber = :p");
  query.ParamByName("p").SetAsInteger(1);
  query.PSExecute();
  EXPECT_EQ(query.RowsAffected(), 2);
}

// The table's statement goes through the executor the wiring installed at start-up; the three
// visits with days 30 to 32 are deleted, which leaves 3 of 6.
TEST_F(QueryTest, TheProviderRunsStatementsThroughAQuery) {
  TQELTable visits;
  visits.SetInMemory(true);
  visits.SetTableName("Visits");
  ASSERT_NE(StatementExecutor(), nullptr);
  EXPECT_EQ(visits.PSExecuteStatement("DELETE FROM Visits WHERE Visitday > 20", nullptr), 3);
  visits.Open();
  EXPECT_EQ(visits.RecordCount(), 3);
}

}  // namespace
}  // namespace qel

namespace qel {
namespace {

// Names, types and values of a dataset's field objects, row by row, so that
// a field left over from an earlier shape or a stale type shows.
std::string Shape(platform::TDataSet& data) {
  // Each field contributes "name:type", joined by commas, in field order.
  std::string shape;
  for (int i = 0; i < data.FieldCount(); ++i) {
    const platform::TField* field = data.Fields()[i];
    if (i > 0) shape += ',';
    shape += field->FieldName() + ":" + platform::TField::FieldTypeName(field->DataType());
  }
  return shape;
}

struct ShapeCase {
  const char* sql;
  const char* shape;
  Rows rows;
};

// One query object runs statements of different result shapes in turn, each
// closed and reopened without a preparation; the tables read by the
// statements' operators make no field objects of their own, while every
// result, whether projected, a whole table, a join or a copy, has exactly
// its columns.
TEST_F(QueryTest, AReusedQueryShowsEachStatementsOwnColumnsAndValues) {
  // The alias case gives an Integer column named Name after a String one of that name, so a reused
  // field object would show up in the shape.
  const std::vector<ShapeCase> cases = {
      {"SELECT Name FROM Persons WHERE Persnumber = 2", "Name:String", {"Bob"}},
      {"SELECT * FROM Persons WHERE Persnumber = 2", "Persnumber:Integer,Name:String",
       {"2|Bob"}},
      {"SELECT * FROM Visits WHERE Visitday > 30", "Persnumber:Integer,Visitday:Integer",
       {"3|31", "3|32"}},
      {"SELECT * FROM Persons", "Persnumber:Integer,Name:String", {"1|Ann", "2|Bob", "3|Cy"}},
      {"SELECT Visitday AS Name FROM Visits WHERE Persnumber = 1", "Name:Integer",
       {"10", "11"}},
      {"SELECT Name, Persnumber FROM Persons WHERE Persnumber < 3 ORDER BY Name DESC",
       "Name:String,Persnumber:Integer",
       {"Bob|2", "Ann|1"}},
      {"SELECT p.Name, v.Visitday FROM Persons p, Visits v "
       "WHERE p.Persnumber = v.Persnumber AND v.Visitday < 20",
       "Name:String,Visitday:Integer",
       {"Ann|10", "Ann|11"}},
      {"SELECT Name FROM Persons WHERE Persnumber IN "
       "(SELECT Persnumber FROM Visits WHERE Visitday >= 30)",
       "Name:String",
       {"Cy"}},
      {"SELECT COUNT(*) AS N FROM Visits WHERE Persnumber = 3", "N:Integer", {"3"}},
      {"SELECT Name FROM Persons WHERE Persnumber = 2", "Name:String", {"Bob"}},
  };
  TQELQuery query;
  Memory(query);
  // The second round runs each statement after every other one, not only after its predecessor in
  // the list.
  for (int round = 0; round < 2; ++round) {
    for (const ShapeCase& c : cases) {
      SCOPED_TRACE(c.sql);
      query.SetSQLText(c.sql);
      query.Open();
      EXPECT_EQ(Shape(query), c.shape);
      EXPECT_EQ(Sorted(Read(query)), Sorted(c.rows));
      query.Close();
      // Closing leaves no field objects behind for the next statement to reuse.
      EXPECT_EQ(query.FieldCount(), 0);
      // The same text again, closed and reopened, gives the same.
      query.Open();
      EXPECT_EQ(Shape(query), c.shape);
      EXPECT_EQ(Sorted(Read(query)), Sorted(c.rows));
      query.Close();
    }
  }
}

// The statements that read a result by its field objects: copying rows of a
// whole table or a projection, and changing the rows a search finds.
TEST_F(QueryTest, StatementsReadingAResultSeeEveryColumnOfIt) {
  struct Step {
    const char* sql;
    int64_t affected;
  };
  // Later visits holds (2,21) and (3,33), and it is created next to the fixture's tables for this
  // test only.
  Create("Later visits", {{"Persnumber", aftInteger}, {"Visitday", aftInteger}},
         {{"2", "21"}, {"3", "33"}});
  // Traced from the six fixture visits: both Later rows make 8, the person-2 row makes 9, copying
  // person 2's own rows (20, 21, 21) makes 12, and (1,1) makes 13. The update then raises person
  // 3's four rows by 100, and deleting day 131 leaves the twelve rows expected below.
  const std::vector<Step> steps = {
      {"INSERT INTO Visits SELECT * FROM \"Later visits\"", 2},
      {"INSERT INTO Visits SELECT * FROM \"Later visits\" WHERE Persnumber = 2", 1},
      {"INSERT INTO Visits SELECT * FROM Visits WHERE Persnumber = 2", 3},
      {"INSERT INTO Visits (Persnumber, Visitday) SELECT Persnumber, Persnumber FROM Persons "
       "WHERE Persnumber = 1",
       1},
      {"UPDATE Visits SET Visitday = Visitday + 100 WHERE Persnumber = 3", 4},
      {"DELETE FROM Visits WHERE Visitday = 131", 1},
  };
  TQELQuery change;
  Memory(change);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.sql);
    change.SetSQLText(step.sql);
    change.ExecSQL();
    EXPECT_EQ(change.RowsAffected(), step.affected);
  }
  TQELQuery visits;
  Memory(visits);
  visits.SetSQLText("SELECT * FROM Visits");
  visits.Open();
  EXPECT_EQ(Sorted(Read(visits)),
            Sorted(Rows{"1|10", "1|11", "1|1", "2|20", "2|21", "2|21", "2|20", "2|21", "2|21",
                        "3|130", "3|132", "3|133"}));
}

// A column added between two runs of one query object shows in the next
// result, with its type, and one dropped is gone from it.
TEST_F(QueryTest, AReopenedQuerySeesTheTablesChangedColumns) {
  // Opening again after ALTER TABLE builds the result from the table's new columns, with no
  // Prepare in between.
  TQELQuery query;
  Memory(query);
  query.SetSQLText("SELECT * FROM Persons WHERE Persnumber = :p");
  query.ParamByName("p").SetAsInteger(1);
  query.Open();
  EXPECT_EQ(Shape(query), "Persnumber:Integer,Name:String");
  query.Close();

  TQELQuery ddl;
  Memory(ddl);
  ddl.SetSQLText("ALTER TABLE Persons ADD (Born DATE)");
  ddl.ExecSQL();
  ddl.SetSQLText("UPDATE Persons SET Name = 'Al' WHERE Persnumber = 1");
  ddl.ExecSQL();
  query.Open();
  EXPECT_EQ(Shape(query), "Persnumber:Integer,Name:String,Born:Date");
  // The row existed before Born was added, so its new column is null.
  EXPECT_EQ(Read(query), (Rows{"1|Al|NULL"}));
  query.Close();

  ddl.SetSQLText("ALTER TABLE Persons DROP (Name)");
  ddl.ExecSQL();
  query.ParamByName("p").SetAsInteger(2);
  query.Open();
  EXPECT_EQ(Shape(query), "Persnumber:Integer,Born:Date");
  EXPECT_EQ(Read(query), (Rows{"2|NULL"}));
  query.Close();
}

// A table told to make no field objects opens with its field definitions
// alone and reads through its cursor; reopened on its cursor after the
// setting returns, it has one field object per column again.
TEST_F(QueryTest, ATableWithoutDefaultFieldObjectsGetsThemOnReopening) {
  // With default field objects off the table still reads through its cursor and its two field
  // definitions, with no field objects at all.
  TQELTable table;
  table.SetInMemory(true);
  table.SetTableName("Visits");
  EXPECT_TRUE(table.DefaultFieldObjects());
  table.SetDefaultFieldObjects(false);
  table.Open();
  EXPECT_EQ(table.FieldCount(), 0);
  EXPECT_EQ(table.FieldDefs().Count(), 2);
  EXPECT_EQ(table.RecordCount(), 6);
  TQELCursor* cursor = table.Cursor();
  table.SetDefaultFieldObjects(true);
  EXPECT_EQ(table.FieldCount(), 0) << "applies from the next open";
  // Reopening on the same cursor builds the field objects without running the open again, so the
  // cursor pointer is unchanged.
  table.ReopenOnCursor();
  EXPECT_TRUE(table.Active());
  EXPECT_EQ(table.Cursor(), cursor);
  EXPECT_EQ(Shape(table), "Persnumber:Integer,Visitday:Integer");
  EXPECT_EQ(Read(table).size(), 6u);
  table.Close();
  EXPECT_EQ(table.FieldCount(), 0);
  table.Open();
  EXPECT_EQ(table.FieldCount(), 2);
  table.Close();
  // Without an open cursor there is nothing to reopen on, and the dataset stays closed.
  EXPECT_THROW(table.ReopenOnCursor(), platform::EDatabaseError) << "a closed dataset is refused";
  EXPECT_FALSE(table.Active());
}

}  // namespace
}  // namespace qel
