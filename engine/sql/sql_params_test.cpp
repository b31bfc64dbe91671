/*
 * Exercises the parameter collection from the outside. A new parameter starts unnamed, NULL and
 * without a type. AddParam appends in order and returns a reference that later appends do not
 * move. Items throws std::out_of_range on both sides of 0 .. Count()-1. ParamByName matches whole
 * names regardless of letter case and returns the first of several equal names. Clear leaves an
 * empty collection that can be filled again.
 */
#include "engine/sql/sql_params.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace qel {
namespace {

TEST(SQLParamsTest, NewParameterIsUnnamedNullWithoutType) {
  TQELSQLParams params;
  EXPECT_EQ(params.Count(), 0);
  TQELSQLParam& p = params.AddParam();
  EXPECT_EQ(params.Count(), 1);
  // The two are compared by address, so a copy returned by AddParam would fail here.
  EXPECT_EQ(&params.Items(0), &p);
  EXPECT_TRUE(p.IsNull());
  EXPECT_EQ(p.DataType(), bftUnknown);
  EXPECT_EQ(p.Name(), "");
}

TEST(SQLParamsTest, AddParamAppendsInOrderAndKeepsValues) {
  TQELSQLParams params;
  const char* names[] = {"first", "second", "third"};
  for (int i = 0; i < 3; ++i) {
    TQELSQLParam& p = params.AddParam();
    p.SetName(names[i]);
    // Values 10, 20 and 30 go to positions 0, 1 and 2, so each value also shows which slot it came
    // from.
    p.SetInteger(10 * (i + 1));
  }
  ASSERT_EQ(params.Count(), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(params.Items(i).Name(), names[i]);
    EXPECT_EQ(params.Items(i).AsInteger(), 10 * (i + 1));
    EXPECT_EQ(params.Items(i).DataType(), bftInteger);
  }
  // Parameters are held by address: adding more does not move earlier ones.
  TQELSQLParam* first = &params.Items(0);
  // A hundred appends make the vector of owning pointers grow and reallocate, but each parameter
  // stays in its own allocation, so the address and value taken before are unchanged.
  for (int i = 0; i < 100; ++i) params.AddParam();
  EXPECT_EQ(&params.Items(0), first);
  EXPECT_EQ(first->AsInteger(), 10);
}

TEST(SQLParamsTest, PositionOutsideTheListIsAnIndexError) {
  TQELSQLParams params;
  EXPECT_THROW(params.Items(0), std::out_of_range);
  params.AddParam();
  params.AddParam();
  EXPECT_NO_THROW(params.Items(1));
  EXPECT_THROW(params.Items(2), std::out_of_range);
  // Both bounds of the range check in Items are covered: 2 is one past the end and -1 is below
  // zero.
  EXPECT_THROW(params.Items(-1), std::out_of_range);
}

// Parameter names are names: letter case does not count, accented letters
// included, and nothing else is folded.
TEST(SQLParamsTest, ParamByNameIgnoresLetterCaseOnly) {
  TQELSQLParams params;
  const char* names[] = {"Condition", "cust_no", "Name", "\xE9t\xE9", "my param"};
  for (const char* name : names) params.AddParam().SetName(name);

  struct Case {
    const char* wanted;
    int expected;  // position, -1 none
  };
  // Each wanted name goes through ParamByName's first-match scan, and -1 means nullptr is
  // expected. A prefix ("Conditio"), a longer name ("Conditions"), an underscore in place of the
  // space, and the empty string all miss, so only whole names match.
  const Case cases[] = {{"condition", 0},   {"CONDITION", 0}, {"Condition", 0}, {"CUST_NO", 1},
                        {"name", 2},        {"\xE9T\xE9", 3}, {"\xC9T\xC9", 3}, {"\xE9t\xE8", -1},
                        {"ete", -1},        {"MY PARAM", 4},  {"my_param", -1}, {"Conditio", -1},
                        {"Conditions", -1}, {"", -1}};
  for (const Case& c : cases) {
    const TQELSQLParam* found = params.ParamByName(c.wanted);
    if (c.expected < 0) {
      EXPECT_EQ(found, nullptr) << c.wanted;
    } else {
      EXPECT_EQ(found, &params.Items(c.expected)) << c.wanted;
    }
  }
}

TEST(SQLParamsTest, DuplicateNamesFindTheFirst) {
  TQELSQLParams params;
  TQELSQLParam& a = params.AddParam();
  a.SetName("p");
  a.SetInteger(1);
  TQELSQLParam& b = params.AddParam();
  b.SetName("P");
  b.SetInteger(2);
  EXPECT_EQ(params.Count(), 2);
  EXPECT_EQ(params.ParamByName("p"), &a);
  // "P" finds a, not b, because the scan returns at the first equal name and never reaches the
  // later duplicate.
  EXPECT_EQ(params.ParamByName("P"), &a);
  EXPECT_EQ(params.ParamByName("p")->AsInteger(), 1);
}

TEST(SQLParamsTest, ClearRemovesEverything) {
  TQELSQLParams params;
  params.AddParam().SetName("a");
  params.AddParam().SetName("b");
  params.Clear();
  EXPECT_EQ(params.Count(), 0);
  EXPECT_EQ(params.ParamByName("a"), nullptr);
  EXPECT_THROW(params.Items(0), std::out_of_range);
  // After Clear the collection accepts new parameters at position 0, and a new parameter again
  // starts NULL.
  TQELSQLParam& again = params.AddParam();
  EXPECT_EQ(&params.Items(0), &again);
  EXPECT_TRUE(again.IsNull());
}

}  // namespace
}  // namespace qel
