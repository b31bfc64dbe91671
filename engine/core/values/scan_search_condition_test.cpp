// Tests of the search conditions and of the record key order they compare
// by: refused conditions, owning copies, and NULLs, descending columns,
// case and partial keys in TQELRecordKeyCompare.
#include "engine/core/values/scan_search_condition.h"

#include <gtest/gtest.h>

#include "engine/core/values/record_key_compare.h"
#include "engine/core/values/search_expression.h"
#include "testing/engine/table_test_util.h"
#include "testing/engine/test_values.h"

namespace qel {
namespace {

using test::CodeOf;

// Accepts every record; these tests use only its address as the condition's expression.
class AlwaysTrue : public TQELSearchExpression {
 public:
  bool Evaluate(const uint8_t*) const override { return true; }
};

TEST(ScanSearchConditionTest, ConditionWithoutIndexOrExpressionIsRefused) {
  TQELScanSearchConditionArray array;
  uint8_t key[4] = {};
  // With index -1 and no expression, Add raises 10388 and keeps nothing, as the count of 2 further
  // down shows.
  EXPECT_EQ(
      CodeOf([&] { array.Add(TQELScanSearchCondition::MakeKey(skEqual, -1, key, 4, 1, false)); }),
      10388);
  AlwaysTrue expression;
  array.Add(TQELScanSearchCondition::MakeExpression(&expression));
  array.Add(TQELScanSearchCondition::MakeKey(skLess, 12, key, 4, 1, false));
  EXPECT_EQ(array.Count(), 2);
  EXPECT_FALSE(array.Item(0).IsKey());
  EXPECT_TRUE(array.Item(1).IsKey());
  // With two items, 2 is one past the end.
  EXPECT_EQ(CodeOf([&] { array.Delete(2); }), 10413);
  EXPECT_EQ(CodeOf([&] { array.Delete(-1); }), 10413);
  // Deleting the expression moves the key condition on index 12 to position 0.
  array.Delete(0);
  EXPECT_EQ(array.Count(), 1);
  EXPECT_EQ(array.Item(0).IndexID, 12);
}

TEST(ScanSearchConditionTest, KeysAreCopiedUnlessBorrowed) {
  uint8_t key[3] = {1, 2, 3};
  auto owned = TQELScanSearchCondition::MakeKey(skEqual, 1, key, 3, 1, false);
  auto borrowed = TQELScanSearchCondition::MakeKey(skEqual, 1, key, 3, 1, false, true);
  // Changing the caller's key after both conditions exist: the owned copy still reads 1, the
  // borrowed one sees 9.
  key[0] = 9;
  EXPECT_EQ(owned->Key()[0], 1);
  EXPECT_EQ(borrowed->Key()[0], 9);
  // Cloning a borrowed condition copies the bytes it sees at that moment (9), so the later change
  // to 5 does not reach the clone and its key lives at another address.
  auto copy = borrowed->Clone();
  key[0] = 5;
  EXPECT_EQ(copy->Key()[0], 9);
  EXPECT_NE(copy->Key(), key);
}

class RecordKeyCompareTest : public ::testing::Test {
 protected:
  // Two fields, integer N and string S of 10, with both records sized to the record buffer layout.
  RecordKeyCompareTest() {
    test::AddFields(fields_, {{"N", aftInteger}, {"S", aftString, 10}});
    a_.resize(fields_.RecordBufferSize());
    b_.resize(fields_.RecordBufferSize());
  }
  int32_t Compare(const std::vector<test::ColumnDecl>& columns, int32_t count, bool partial) {
    TQELIndexDefs indexes;
    test::AddIndex(indexes, "I", columns);
    TQELRecordKeyCompare compare(*indexes.FindIndex("I"), fields_);
    return compare.Compare(a_.data(), b_.data(), count, partial);
  }
  test::RecordView A() { return test::RecordView(fields_, a_.data()); }
  test::RecordView B() { return test::RecordView(fields_, b_.data()); }

  TQELFieldDefs fields_;
  std::vector<uint8_t> a_, b_;
};

TEST_F(RecordKeyCompareTest, NullFirstDescendingReversesOnlyItsColumn) {
  A().SetNull(0);
  B().SetInt(0, -5);
  // A NULL orders before -5 on an ascending column and after it on a descending one.
  EXPECT_EQ(Compare({{"N"}}, -1, false), -1);
  EXPECT_EQ(Compare({{"N", true}}, -1, false), 1);
  A().SetInt(0, 3);
  B().SetInt(0, 3);
  A().SetText(1, "b");
  B().SetText(1, "a");
  // N is equal, so S decides: "b" after "a" gives 1 while S is ascending even though N is
  // descending, and -1 once S is descending too, so each column keeps its own direction.
  EXPECT_EQ(Compare({{"N", true}, {"S"}}, -1, false), 1);
  EXPECT_EQ(Compare({{"N", true}, {"S", true}}, -1, false), -1);
  // Only the first column compared.
  EXPECT_EQ(Compare({{"N", true}, {"S"}}, 1, false), 0);
  B().SetNull(0);
  A().SetNull(0);
  // Two NULLs compare equal.
  EXPECT_EQ(Compare({{"N"}}, 1, false), 0);
}

TEST_F(RecordKeyCompareTest, PartialKeysCompareThePrefixCaseOnRequest) {
  A().SetText(1, "Smith");
  B().SetText(1, "Smi");
  EXPECT_EQ(Compare({{"S"}}, -1, false), 1);
  // Without the partial flag the longer "Smith" orders after "Smi"; with it only the three
  // characters of "Smi" are compared, so they are equal.
  EXPECT_EQ(Compare({{"S"}}, -1, true), 0);
  B().SetText(1, "SMITH");
  EXPECT_NE(Compare({{"S"}}, -1, false), 0);
  // With the column's third flag set, "Smith" and "SMITH" compare equal; the plain column keeps
  // them apart.
  EXPECT_EQ(Compare({{"S", false, true}}, -1, false), 0);
  B().SetText(1, "Smz");
  // Even as a partial key, "Smz" differs at its third character, and 'i' before 'z' gives -1.
  EXPECT_EQ(Compare({{"S"}}, -1, true), -1);
}

TEST_F(RecordKeyCompareTest, MissingAndBlobColumnsAreRefused) {
  TQELIndexDefs indexes;
  test::AddIndex(indexes, "I", {{"Nope"}});
  // An index on an unknown column raises 20043 when the comparer is built, and one on a MEMO
  // column raises 20295.
  EXPECT_EQ(CodeOf([&] { TQELRecordKeyCompare c(*indexes.FindIndex("I"), fields_); }), 20043);
  test::AddFields(fields_, {{"M", aftMemo}});
  test::AddIndex(indexes, "J", {{"M"}});
  EXPECT_EQ(CodeOf([&] { TQELRecordKeyCompare c(*indexes.FindIndex("J"), fields_); }), 20295);
}

}  // namespace
}  // namespace qel
