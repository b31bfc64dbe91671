// Tests of TQELIndexDef and TQELIndexDefs: columns from word lists, the
// search for an index serving a column list, temporary index names and the
// persisted form.
#include "engine/core/values/index_defs.h"

#include <gtest/gtest.h>

#include "engine/core/values/field_defs.h"
#include "testing/engine/definitions_test_util.h"

namespace qel {
namespace {

using test::Bytes;
using test::Layout;
using test::RaisedCode;
using test::Saved;

using Words = std::vector<std::string>;

// SetColumnsFromLists takes three parallel lists: names, direction words and case words. Words
// compare without regard to case: "DESC" and "desc" both give a descending column, and "NO_CASE"
// and "no_case" both give a case-insensitive one. "ASC", "CASE" and the empty word all give the
// ascending, case-sensitive default.
TEST(IndexDefTest, ColumnsFromWordLists) {
  TQELIndexDef def;
  def.SetColumnsFromLists({"A", "B", "C", "D"}, {"DESC", "ASC", "desc", ""},
                          {"NO_CASE", "CASE", "", "no_case"});
  ASSERT_EQ(def.ColumnCount(), 4);
  const bool descending[] = {true, false, true, false};
  const bool case_insensitive[] = {true, false, false, true};
  for (int32_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(def.Column(i).name, std::string(1, static_cast<char>('A' + i)));
    EXPECT_EQ(def.Column(i).descending, descending[i]);
    EXPECT_EQ(def.Column(i).case_insensitive, case_insensitive[i]);
    // A column built from word lists gets a maximum indexed size of 20, the same default that
    // SetColumnCount gives a new column.
    EXPECT_EQ(def.Column(i).max_indexed_size, 20);
  }
}

TEST(IndexDefTest, WordListsOfDifferentLengthsFail) {
  TQELIndexDef def;
  // The one-column definition shows that the failing calls below leave the existing columns
  // untouched.
  def.SetColumnsFromLists({"X"}, {""}, {""});
  try {
    // The list lengths are 2, 1 and 2. The message names L1 = 2 and L2 = 1, so the names are
    // checked against the directions first, and that mismatch raises 10278.
    def.SetColumnsFromLists({"A", "B"}, {"ASC"}, {"CASE", "CASE"});
    FAIL() << "no exception";
  } catch (const EQELException& e) {
    EXPECT_EQ(e.NativeError(), 10278);
    EXPECT_EQ(e.Text(), "Error - different list lengths. L1 = 2, L2 = 1");
  }
  // Here names and directions agree (1 and 1) but the case list is empty, so the third list's
  // mismatch raises its own code, 10279.
  EXPECT_EQ(RaisedCode([&] { def.SetColumnsFromLists({"A"}, {"ASC"}, {}); }), 10279);
  // After both failures the column is still X, so the lengths are checked before any column is
  // replaced.
  ASSERT_EQ(def.ColumnCount(), 1);
  EXPECT_EQ(def.Column(0).name, "X");
}

TEST(IndexDefTest, ColumnCountCreatesAndFreesTrailingColumns) {
  TQELIndexDef def;
  def.SetColumnCount(2);
  def.Column(0).name = "A";
  def.Column(1).max_indexed_size = 7;
  // Growing from 2 to 3 keeps both existing columns' values and gives only the new third column
  // the defaults (size 20, ascending).
  def.SetColumnCount(3);
  EXPECT_EQ(def.Column(0).name, "A");
  EXPECT_EQ(def.Column(1).max_indexed_size, 7);
  EXPECT_EQ(def.Column(2).max_indexed_size, 20);
  EXPECT_FALSE(def.Column(2).descending);
  // Shrinking drops trailing columns only.
  def.SetColumnCount(1);
  EXPECT_EQ(def.ColumnCount(), 1);
  EXPECT_EQ(def.Column(0).name, "A");
}

// Builds an index named "I" followed by the id, with ObjectID id and the columns copied in order.
// Column initialisers are name, descending, case-insensitive and maximum indexed size.
std::unique_ptr<TQELIndexDef> MakeIndex(int32_t id, std::vector<TQELIndexColumn> columns) {
  auto def = std::make_unique<TQELIndexDef>();
  def->SetName("I" + std::to_string(id));
  def->SetObjectID(id);
  def->SetColumnCount(static_cast<int32_t>(columns.size()));
  for (size_t i = 0; i < columns.size(); ++i) def->Column(static_cast<int32_t>(i)) = columns[i];
  return def;
}

class FindIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // NAME is single-byte text, NUM an integer and CITY wide text. The field type decides whether
    // a case word constrains a column.
    for (auto [name, type, size] :
         {std::tuple{"NAME", aftString, 20}, std::tuple{"NUM", aftInteger, 0},
          std::tuple{"CITY", aftWideString, 10}}) {
      TQELFieldDef& field = fields_.CreateAndAdd();
      field.SetName(name);
      field.SetDataType(type, size);
    }
    // name, descending, case-insensitive
    indexes_.Add(MakeIndex(10, {{"NAME", false, true, 20}}));
    indexes_.Add(MakeIndex(11, {{"NAME", true, false, 20}}));
    // ObjectID 15 is added before 12 on the same column, so the NUM cases show that list order,
    // not ID order, decides between two matches.
    indexes_.Add(MakeIndex(15, {{"NUM", false, false, 20}}));
    indexes_.Add(MakeIndex(12, {{"NUM", false, true, 20}}));
    indexes_.Add(MakeIndex(13, {{"NAME", false, false, 20}, {"NUM", true, false, 20}}));
    // Temporary 14 on CITY belongs to session 5 and precedes the ordinary index 16 on the same
    // column.
    auto temporary = MakeIndex(14, {{"CITY", false, false, 20}});
    temporary->SetTemporary(true);
    temporary->SetOwnerSession(5);
    indexes_.Add(std::move(temporary));
    indexes_.Add(MakeIndex(16, {{"CITY", false, false, 20}}));
  }

  // Passes the three word lists by pointer. Session 1 owns no temporary index. The result is the
  // matching index's ObjectID, or -1.
  int32_t Find(const Words& names, const Words& directions, const Words& cases,
               int32_t session = 1) {
    return indexes_.FindIndexForColumns(&names, &directions, fields_, session, &cases);
  }

  TQELFieldDefs fields_;
  TQELIndexDefs indexes_;
};

TEST_F(FindIndexTest, HonoursNamesDirectionsAndCaseWords) {
  struct Case {
    Words names, directions, cases;
    int32_t session;
    int32_t expected;
  };
  // Traces: "name" finds NAME, so column names compare ignoring case. An empty case word does not
  // constrain, so index 10 matches and index 11 is reached only through DESC. {"NUM","NAME"} fails
  // because no index starts with NUM. Three columns exceed every index. An empty column list is
  // served by the first index, 10.
  const Case cases[] = {
      {{"name"}, {"ASC"}, {"NO_CASE"}, 1, 10},
      {{"NAME"}, {"ASC"}, {"CASE"}, 1, 13},  // 10 is case-insensitive, 11 descending
      {{"NAME"}, {"DESC"}, {""}, 1, 11},
      {{"NAME"}, {""}, {""}, 1, 10},
      {{"NAME"}, {"DESC"}, {"NO_CASE"}, 1, -1},
      {{"NUM"}, {"ASC"}, {"CASE"}, 1, 15},  // CASE binds text columns only
      {{"NUM"}, {"ASC"}, {"NO_CASE"}, 1, 12},
      {{"NAME", "NUM"}, {"ASC", "DESC"}, {"CASE", ""}, 1, 13},
      {{"NAME", "NUM"}, {"ASC", "ASC"}, {"", ""}, 1, -1},
      {{"NUM", "NAME"}, {"", ""}, {"", ""}, 1, -1},
      {{"CITY"}, {""}, {"CASE"}, 5, 14},  // the owner session sees its temporary index
      {{"CITY"}, {""}, {"CASE"}, 6, 16},
      {{"NAME", "NUM", "CITY"}, {"", "", ""}, {"", "", ""}, 1, -1},
      {{}, {}, {}, 1, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.names) + ::testing::PrintToString(c.directions) +
                 ::testing::PrintToString(c.cases) + " session " + std::to_string(c.session));
    // HasIndexForColumns must agree, being true exactly when a match exists.
    EXPECT_EQ(Find(c.names, c.directions, c.cases, c.session), c.expected);
    EXPECT_EQ(indexes_.HasIndexForColumns(&c.names, &c.directions, fields_, c.session, &c.cases),
              c.expected != -1);
  }
}

TEST_F(FindIndexTest, WideTextColumnsAreBoundByCase) {
  // Position 6 is index 16, the seventh added. Made case-insensitive, it no longer satisfies CASE,
  // and session 6 cannot see temporary 14, so the search fails.
  indexes_.GetIndexDef(6).Column(0).case_insensitive = true;
  EXPECT_EQ(Find({"CITY"}, {""}, {"CASE"}, 6), -1);
  EXPECT_EQ(Find({"CITY"}, {""}, {"NO_CASE"}, 6), 16);
}

TEST_F(FindIndexTest, MissingOrUnequalListsFail) {
  Words one{"NAME"}, two{"A", "B"};
  // Each missing list has its own code: names 10389, directions 10390, cases 10391. A direction
  // list of another length gives 10276 and a case list of another length gives 10277.
  EXPECT_EQ(RaisedCode([&] { indexes_.FindIndexForColumns(nullptr, &one, fields_, 1, &one); }),
            10389);
  EXPECT_EQ(RaisedCode([&] { indexes_.FindIndexForColumns(&one, nullptr, fields_, 1, &one); }),
            10390);
  EXPECT_EQ(RaisedCode([&] { indexes_.FindIndexForColumns(&one, &one, fields_, 1, nullptr); }),
            10391);
  EXPECT_EQ(RaisedCode([&] { indexes_.FindIndexForColumns(&one, &two, fields_, 1, &one); }), 10276);
  EXPECT_EQ(RaisedCode([&] { indexes_.FindIndexForColumns(&one, &one, fields_, 1, &two); }), 10277);
  try {
    indexes_.HasIndexForColumns(&one, &one, fields_, 1, nullptr);
    FAIL() << "no exception";
  } catch (const EQELException& e) {
    // HasIndexForColumns reports the missing case list through this text.
    EXPECT_EQ(e.Text(), "Nil pointer occured");
  }
}

// An index whose ObjectID is -1 makes FindIndexForColumns return -1 even though it matches.
// HasIndexForColumns and PositionForColumns, which gives the list position 0, still tell a match
// apart from none.
TEST_F(FindIndexTest, IndexWithoutObjectIDStillCounts) {
  TQELIndexDefs fresh;
  fresh.Add(MakeIndex(-1, {{"NUM", false, false, 20}}));
  Words names{"NUM"}, words{""};
  EXPECT_EQ(fresh.FindIndexForColumns(&names, &words, fields_, 1, &words), -1);
  EXPECT_TRUE(fresh.HasIndexForColumns(&names, &words, fields_, 1, &words));
  EXPECT_EQ(fresh.PositionForColumns(&names, &words, fields_, 1, &words), 0);
}

TEST(IndexDefsTest, TemporaryIndexNamesAreFreshGuids) {
  TQELIndexDefs defs;
  std::string first = defs.NewTemporaryIndexName();
  // The name is "TEMPORARY_INDEX_" (16 characters) followed by a braced GUID of 38 characters.
  ASSERT_EQ(first.size(), 16u + 38u);
  EXPECT_EQ(first.substr(0, 16), "TEMPORARY_INDEX_");
  EXPECT_EQ(first[16], '{');
  EXPECT_EQ(first.back(), '}');
  // Adding the first name lets the second call show that a fresh name differs from it and is not
  // already in the list.
  defs.CreateAndAdd().SetName(first);
  std::string second = defs.NewTemporaryIndexName();
  EXPECT_NE(second, first);
  EXPECT_EQ(defs.IndexOf(second), -1);
}

TEST(IndexDefsTest, SetIndexDefReplacesInPlace) {
  TQELIndexDefs defs;
  defs.Add(MakeIndex(1, {{"A", false, false, 20}}));
  defs.Add(MakeIndex(2, {{"B", false, false, 20}}));
  // Position 0 is replaced while position 1 stays. Index 1 is gone, so lookup by its ObjectID
  // fails.
  defs.SetIndexDef(0, MakeIndex(3, {{"C", true, false, 20}}));
  EXPECT_EQ(defs.Count(), 2);
  EXPECT_EQ(defs.GetIndexDef(0).ObjectID(), 3);
  EXPECT_EQ(defs.GetIndexDef(1).ObjectID(), 2);
  EXPECT_EQ(defs.FindIndexByObjectID(1), nullptr);
  // "i3" finds "I3", so name lookup ignores case.
  EXPECT_EQ(defs.FindIndex("i3"), &defs.GetIndexDef(0));
}

// A unique two-column index with root page 77, renamed from "I9" to ByName.
std::unique_ptr<TQELIndexDef> SampleIndex() {
  auto def = MakeIndex(9, {{"Surname", true, true, 30}, {"ID", false, false, 20}});
  def->SetName("ByName");
  def->SetUnique(true);
  def->SetRootPage(77);
  return def;
}

// Each element carries its value, then its read code, then its write code. The column count's read
// code 10352 is the one a failed load raises below.
Layout SampleIndexLayout() {
  Layout layout;
  layout.Header("ByName", 9)
      .U8(0, 10349, 10344, "kind")
      .U8(1, 10350, 10345, "unique")
      .U8(0, 10351, 10346, "primary")
      .I32(2, 10352, 10347, "column count")
      .I32(77, 10353, 10348, "root page");
  // Per column: name length byte, name bytes, descending byte, case-insensitive byte, then the
  // maximum indexed size as i32.
  for (auto [name, descending, case_insensitive, size] :
       {std::tuple{"Surname", 1, 1, 30}, std::tuple{"ID", 0, 0, 20}}) {
    layout
        .U8(static_cast<uint8_t>(std::string_view(name).size()), 10358, 10354, "column name length")
        .Text(name, 10359, 10355, "column name")
        .U8(static_cast<uint8_t>(descending), 10360, 10356, "descending")
        .U8(static_cast<uint8_t>(case_insensitive), 10361, 10357, "case-insensitive")
        .I32(size, 20168, 20169, "maximum indexed size");
  }
  return layout;
}

TEST(IndexDefPersistTest, WritesTheFixedLayoutAndRoundTrips) {
  auto def = SampleIndex();
  Layout layout = SampleIndexLayout();
  EXPECT_EQ(Saved([&](TQELValueStream& s) { def->SaveToStream(s); }), layout.bytes());

  TQELMemoryValueStream input(layout.bytes());
  TQELIndexDef loaded;
  // Temporary and owner session are set before loading. The load resets them to false and -1
  // because the persisted form holds neither.
  loaded.SetTemporary(true);
  loaded.SetOwnerSession(3);
  loaded.LoadFromStream(input);
  EXPECT_EQ(loaded.Name(), "ByName");
  EXPECT_TRUE(loaded.Unique());
  EXPECT_FALSE(loaded.Primary());
  EXPECT_EQ(loaded.RootPage(), 77);
  EXPECT_FALSE(loaded.Temporary());
  EXPECT_EQ(loaded.OwnerSession(), -1);
  ASSERT_EQ(loaded.ColumnCount(), 2);
  EXPECT_EQ(loaded.Column(0).name, "Surname");
  EXPECT_TRUE(loaded.Column(0).descending);
  EXPECT_TRUE(loaded.Column(0).case_insensitive);
  EXPECT_EQ(loaded.Column(0).max_indexed_size, 30);
  // Saving the loaded copy reproduces the same bytes.
  EXPECT_EQ(Saved([&](TQELValueStream& s) { loaded.SaveToStream(s); }), layout.bytes());
}

TEST(IndexDefPersistTest, EveryElementHasItsOwnReadAndWriteCode) {
  auto def = SampleIndex();
  TQELIndexDef target;
  test::ExpectEveryElementCode(
      SampleIndexLayout(), [&](TQELValueStream& s) { target.LoadFromStream(s); },
      [&](TQELValueStream& s) { def->SaveToStream(s); });
}

TEST(IndexDefPersistTest, NegativeColumnCountIsRefused) {
  Layout layout;
  // A column count of -2 is refused as soon as it is read, with the count's read code, before any
  // column is read.
  layout.Header("X", 1).U8(0, 0, 0).U8(0, 0, 0).U8(0, 0, 0).I32(-2, 0, 0).I32(-1, 0, 0);
  TQELMemoryValueStream input(layout.bytes());
  TQELIndexDef def;
  EXPECT_EQ(RaisedCode([&] { def.LoadFromStream(input); }), 10352);
}

// Temporary indexes at the first and last positions are both skipped, and the count written is 1,
// not 3.
TEST(IndexDefsPersistTest, TemporaryIndexesAreNotSaved) {
  TQELIndexDefs defs;
  auto temporary = MakeIndex(4, {{"A", false, false, 20}});
  temporary->SetTemporary(true);
  temporary->SetOwnerSession(2);
  defs.Add(std::move(temporary));
  defs.Add(SampleIndex());
  auto last_temporary = MakeIndex(5, {{"B", false, false, 20}});
  last_temporary->SetTemporary(true);
  defs.Add(std::move(last_temporary));

  Layout expected;
  // The list's count uses the read code 10159 and the write code 10158.
  expected.I32(1, 10159, 10158, "count").Append(SampleIndexLayout());
  Bytes bytes = Saved([&](TQELValueStream& s) { defs.SaveToStream(s); });
  EXPECT_EQ(bytes, expected.bytes());

  TQELMemoryValueStream input(bytes);
  TQELIndexDefs loaded;
  loaded.LoadFromStream(input);
  ASSERT_EQ(loaded.Count(), 1);
  EXPECT_EQ(loaded.GetIndexDef(0).Name(), "ByName");
  EXPECT_EQ(Saved([&](TQELValueStream& s) { loaded.SaveToStream(s); }), bytes);
}

TEST(IndexDefsPersistTest, ListElementsKeepTheirCodes) {
  TQELIndexDefs defs;
  defs.Add(SampleIndex());
  defs.Add(MakeIndex(3, {{"Z", false, true, 20}}));
  Layout layout;
  layout.I32(2, 10159, 10158, "count").Append(SampleIndexLayout());
  // The second index keeps MakeIndex's defaults: not unique, not primary, root page -1.
  layout.Header("I3", 3)
      .U8(0, 10349, 10344)
      .U8(0, 10350, 10345)
      .U8(0, 10351, 10346)
      .I32(1, 10352, 10347)
      .I32(-1, 10353, 10348)
      .U8(1, 10358, 10354)
      .Text("Z", 10359, 10355)
      .U8(0, 10360, 10356)
      .U8(1, 10361, 10357)
      .I32(20, 20168, 20169);
  EXPECT_EQ(Saved([&](TQELValueStream& s) { defs.SaveToStream(s); }), layout.bytes());
  TQELIndexDefs target;
  test::ExpectEveryElementCode(
      layout, [&](TQELValueStream& s) { target.LoadFromStream(s); },
      [&](TQELValueStream& s) { defs.SaveToStream(s); });
  // The failed load keeps the first, complete definition.
  EXPECT_EQ(target.Count(), 1);
}

// Assign copies temporary state, owner session and table state, which the persisted form drops.
TEST(IndexDefsTest, AssignCopiesTemporaryStateAndRefusesDuplicates) {
  TQELIndexDefs source;
  auto temporary = MakeIndex(4, {{"A", false, false, 20}});
  temporary->SetTemporary(true);
  temporary->SetOwnerSession(2);
  temporary->SetTableState(99);
  source.Add(std::move(temporary));
  TQELIndexDefs copy;
  copy.Assign(source);
  ASSERT_EQ(copy.Count(), 1);
  EXPECT_TRUE(copy.GetIndexDef(0).Temporary());
  EXPECT_EQ(copy.GetIndexDef(0).OwnerSession(), 2);
  EXPECT_EQ(copy.GetIndexDef(0).TableState(), 99);
  EXPECT_EQ(copy.GetIndexDef(0).Column(0).name, "A");

  // MakeIndex names both indexes "I4", so the second Assign meets a repeated name and fails.
  source.Add(MakeIndex(4, {}));  // named "I4" like the first
  EXPECT_EQ(RaisedCode([&] { copy.Assign(source); }), 10424);
}

}  // namespace
}  // namespace qel
