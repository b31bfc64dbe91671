/*
 * Google Test cases for TParams and TParam. They cover name lookup with duplicate names, the typed
 * setters, type inference and conversion, value transfer by name with deep copying, and marker
 * parsing of SQL texts, including literals and quoted names.
 */
#include "platform/data/params.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/data/database_error.h"
#include "platform/text/format_settings.h"

namespace platform {
namespace {

TEST(ParamsTest, DuplicateNamesAreKeptAndParamByNameGivesTheFirst) {
  TParams params;
  params.CreateParam(ftUnknown, "condition", ptInput);
  params.CreateParam(ftUnknown, "measure", ptInput);
  params.CreateParam(ftUnknown, "CONDITION", ptInput);
  ASSERT_EQ(params.Count(), 3);
  // The mixed-case name resolves to the first of the two case-variant duplicates, so only index 0
  // receives the value.
  params.ParamByName("Condition").SetAsString("CHF");
  EXPECT_EQ(params[0].AsString(), "CHF");
  EXPECT_TRUE(params[2].IsNull());
  EXPECT_EQ(&params.ParamByName("condition"), &params[0]);
  EXPECT_EQ(params.FindParam("other"), nullptr);
  try {
    params.ParamByName("other");
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Parameter 'other' not found");
  }
}

TEST(ParamsTest, TypedSettersSetTypeValueAndBound) {
  // Number texts follow the format settings: the C ones here.
  const TFormatSettings saved = FormatSettings();
  SetFormatSettings(TFormatSettings::CLocale());
  TParam p("p");
  EXPECT_FALSE(p.Bound());
  EXPECT_TRUE(p.IsNull());
  struct Case {
    void (*set)(TParam&);
    TFieldType type;
    std::string text;
  };
  const Case cases[] = {
      {[](TParam& x) { x.SetAsString("abc"); }, ftString, "abc"},
      {[](TParam& x) { x.SetAsInteger(-4); }, ftInteger, "-4"},
      {[](TParam& x) { x.SetAsSmallInt(3); }, ftSmallint, "3"},
      {[](TParam& x) { x.SetAsLargeInt(int64_t{1} << 33); }, ftLargeint, "8589934592"},
      {[](TParam& x) { x.SetAsFloat(2.5); }, ftFloat, "2.5"},
      {[](TParam& x) { x.SetAsCurrency(1.25); }, ftCurrency, "1.25"},
      {[](TParam& x) { x.SetAsBoolean(true); }, ftBoolean, "True"},
      {[](TParam& x) { x.SetAsMemo("memo"); }, ftMemo, "memo"},
      {[](TParam& x) { x.SetAsWideString(u"w"); }, ftWideString, "w"},
  };
  for (const Case& c : cases) {
    // A fresh parameter per case, so no type or bound flag is carried over from the previous
    // setter.
    TParam q("q");
    c.set(q);
    EXPECT_EQ(q.DataType(), c.type) << c.text;
    EXPECT_EQ(q.AsString(), c.text);
    EXPECT_TRUE(q.Bound());
    EXPECT_FALSE(q.IsNull());
  }
  p.SetAsInteger(9);
  p.Clear();
  EXPECT_TRUE(p.IsNull());
  EXPECT_EQ(p.DataType(), ftInteger) << "clearing keeps the type";
  SetFormatSettings(saved);
}

TEST(ParamsTest, ValueInfersTypeAndDataTypeConvertsTheValue) {
  TParam p("p");
  p.SetValue(std::string("12"));
  EXPECT_EQ(p.DataType(), ftString);
  p.SetDataType(ftInteger);
  // The stored alternative itself becomes int32_t after the type change, not just the value
  // AsInteger reads.
  EXPECT_EQ(std::get<int32_t>(p.Value()), 12);
  EXPECT_EQ(p.AsInteger(), 12);
  TParam d("d");
  d.SetValue(VarDate{40000.5});
  EXPECT_EQ(d.DataType(), ftDateTime);
  // A typed setter overrides the inferred ftDateTime and drops the half day.
  d.SetAsDate(40000.5);
  EXPECT_DOUBLE_EQ(d.AsDateTime(), 40000.0);
  EXPECT_EQ(d.DataType(), ftDate);
}

TEST(ParamsTest, AssignValuesCopiesByName) {
  TParams old_params;
  old_params.CreateParam(ftUnknown, "a").SetAsInteger(1);
  old_params.CreateParam(ftUnknown, "gone").SetAsString("x");
  TParams fresh;
  fresh.CreateParam(ftUnknown, "A", ptInput);
  fresh.CreateParam(ftUnknown, "new", ptInput);
  // "A" picks up "a" regardless of case. "new" has no counterpart and stays null, and "gone" has
  // no target, so it is ignored.
  fresh.AssignValues(old_params);
  EXPECT_EQ(fresh[0].AsInteger(), 1);
  EXPECT_EQ(fresh[0].Name(), "A");
  // The target's own ptInput direction survives the copy because it was not ptUnknown.
  EXPECT_EQ(fresh[0].ParamType(), ptInput);
  EXPECT_TRUE(fresh[1].IsNull());
  // The copy constructor goes through Assign, so changing the copy must leave the original at 1.
  TParams copy = fresh;
  copy[0].SetAsInteger(2);
  EXPECT_EQ(fresh[0].AsInteger(), 1) << "copies are deep";
}

TEST(ParamsTest, ParseSqlFindsMarkersOutsideLiterals) {
  struct Case {
    std::string sql;
    std::vector<std::string> names;
  };
  // The cases cover a repeated name that yields two parameters, colons inside quoted and
  // back-quoted literals, a doubled quote inside a literal, bracket and quote delimited names, a
  // "::" cast, and a bare colon that yields nothing.
  const Case cases[] = {
      {"select * from t where a = :condition and b = :condition", {"condition", "condition"}},
      {"where x = :p1 and y=:_q", {"p1", "_q"}},
      {"where t = '12:30' and s = \":\" and u = `a:b` and v = :v", {"v"}},
      {"where a = 'it''s :not' and b = :yes", {"yes"}},
      {"where a = :\"my name\" and b = :[other one]", {"my name", "other one"}},
      {"select a::int, :x", {"x"}},
      {"select ':' || : ", {}},
  };
  for (const Case& c : cases) {
    TParams params;
    EXPECT_EQ(params.ParseSQL(c.sql, true), c.names) << c.sql;
    ASSERT_EQ(params.Count(), static_cast<int>(c.names.size())) << c.sql;
    for (int i = 0; i < params.Count(); ++i) {
      EXPECT_EQ(params[i].ParamType(), ptInput);
      EXPECT_EQ(params[i].DataType(), ftUnknown);
    }
  }
  TParams none;
  // Without do_create the names are still returned, but the list stays empty.
  EXPECT_EQ(none.ParseSQL("where a = :x", false).size(), 1u);
  EXPECT_EQ(none.Count(), 0);
}

}  // namespace
}  // namespace platform
