/*
 * Tests for the value comparison rules. CommonBaseType picks the type two values are brought to,
 * in comparison mode (true) or combining mode (false), and CompareValues orders two record values
 * through that type. The cases check both argument orders, how null flags are reported, string
 * collation with the case and length options, and the error codes for pairs that cannot be
 * compared.
 */
#include "engine/core/values/value_compare.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/core/values/date_time_values.h"
#include "testing/engine/test_values.h"

namespace qel {
namespace {

using namespace test;

// A signed with an unsigned type gives the smallest signed type that holds both ranges. For
// example, SHORTINT with BYTE gives SMALLINT, since neither -128 nor 255 fits the other type. Any
// pair that includes LARGEINT gives LARGEINT.
TEST(CommonBaseTypeTest, IntegerTableIsSymmetric) {
  constexpr TQELBaseFieldType S = bftShortint, SM = bftSmallint, I = bftInteger, L = bftLargeint,
                              B = bftByte, W = bftWord, C = bftCardinal;
  const TQELBaseFieldType order[7] = {S, SM, I, L, B, W, C};
  const TQELBaseFieldType table[7][7] = {{S, SM, I, L, SM, I, L}, {SM, SM, I, L, SM, I, L},
                                         {I, I, I, L, I, I, L},   {L, L, L, L, L, L, L},
                                         {SM, SM, I, L, B, W, C}, {I, I, I, L, W, W, C},
                                         {L, L, L, L, C, C, C}};
  // The table is indexed in the order of `order`, so row r and column c name the pair (order[r],
  // order[c]). Reading a row and the matching column back is what proves symmetry.
  for (int r = 0; r < 7; ++r) {
    for (int c = 0; c < 7; ++c) {
      // For integers the result must not depend on the mode.
      for (bool mode : {false, true}) {
        EXPECT_EQ(CommonBaseType(order[r], order[c], mode), table[r][c]) << r << "," << c;
      }
    }
  }
}

// Each row is checked in both argument orders. Text with a date is the only group whose result
// depends on the mode: comparison gives the date type and combining gives the text type.
TEST(CommonBaseTypeTest, RulesHoldInBothArgumentOrders) {
  struct Case {
    TQELBaseFieldType a, b;
    TQELBaseFieldType compare, combine;  // comparison mode on, off
  };
  const Case cases[] = {
      // 1: nothing combines with 0, BLOB or byte arrays.
      {bftUnknown, bftInteger, bftUnknown, bftUnknown},
      {bftBlob, bftString, bftUnknown, bftUnknown},
      {bftBytes, bftBytes, bftUnknown, bftUnknown},
      {bftVarBytes, bftInteger, bftUnknown, bftUnknown},
      // 2: text with text.
      {bftChar, bftChar, bftChar, bftChar},
      {bftChar, bftString, bftString, bftString},
      {bftChar, bftWideChar, bftWideChar, bftWideChar},
      {bftString, bftWideChar, bftWideChar, bftWideChar},
      {bftChar, bftWideString, bftWideString, bftWideString},
      {bftWideChar, bftWideString, bftWideString, bftWideString},
      // 3: memos.
      {bftString, bftMemo, bftString, bftString},
      {bftWideChar, bftMemo, bftWideChar, bftWideChar},
      {bftChar, bftWideMemo, bftWideChar, bftWideChar},
      {bftString, bftWideMemo, bftWideString, bftWideString},
      {bftMemo, bftMemo, bftChar, bftChar},
      {bftMemo, bftWideMemo, bftWideChar, bftWideChar},
      {bftWideMemo, bftWideMemo, bftWideChar, bftWideChar},
      {bftMemo, bftInteger, bftUnknown, bftUnknown},
      {bftWideMemo, bftDate, bftUnknown, bftUnknown},
      {bftMemo, bftLogical, bftUnknown, bftUnknown},
      // 4: text with numbers, LOGICAL, CURRENCY.
      {bftString, bftInteger, bftString, bftString},
      {bftWideChar, bftFloat, bftWideChar, bftWideChar},
      {bftChar, bftLogical, bftChar, bftChar},
      {bftString, bftCurrency, bftString, bftString},
      // 5: text with dates depends on the mode.
      {bftString, bftDate, bftDate, bftString},
      {bftWideString, bftDateTime, bftDateTime, bftWideString},
      {bftChar, bftTime, bftTime, bftChar},
      // 7: floats and CURRENCY.
      {bftInteger, bftSingle, bftSingle, bftSingle},
      {bftSingle, bftFloat, bftFloat, bftFloat},
      {bftExtended, bftFloat, bftExtended, bftExtended},
      {bftLargeint, bftExtended, bftExtended, bftExtended},
      {bftCurrency, bftInteger, bftCurrency, bftCurrency},
      {bftCurrency, bftSingle, bftSingle, bftSingle},
      {bftCurrency, bftCurrency, bftCurrency, bftCurrency},
      // 8: LOGICAL.
      {bftLogical, bftWord, bftWord, bftWord},
      {bftLogical, bftFloat, bftFloat, bftFloat},
      {bftLogical, bftLogical, bftLogical, bftLogical},
      {bftLogical, bftCurrency, bftUnknown, bftUnknown},
      // 9: dates and times.
      {bftDate, bftInteger, bftDate, bftDate},
      {bftTime, bftFloat, bftTime, bftTime},
      {bftDateTime, bftByte, bftDateTime, bftDateTime},
      {bftDate, bftDate, bftDate, bftDate},
      {bftTime, bftTime, bftTime, bftTime},
      {bftDate, bftTime, bftDateTime, bftDateTime},
      {bftDateTime, bftDate, bftDateTime, bftDateTime},
      {bftDateTime, bftDateTime, bftDateTime, bftDateTime},
      {bftDate, bftLogical, bftUnknown, bftUnknown},
      {bftTime, bftCurrency, bftUnknown, bftUnknown},
  };
  // Every case makes four checks: two argument orders times two modes.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(BaseTypeName(c.a)) + " / " + std::string(BaseTypeName(c.b)));
    EXPECT_EQ(CommonBaseType(c.a, c.b, true), c.compare);
    EXPECT_EQ(CommonBaseType(c.b, c.a, true), c.compare);
    EXPECT_EQ(CommonBaseType(c.a, c.b, false), c.combine);
    EXPECT_EQ(CommonBaseType(c.b, c.a, false), c.combine);
  }
}

class CompareValuesTest : public CLocaleTest {
 protected:
  // A limit of -1 means no length limit, and `ci` asks for case-insensitive collation. Both null
  // flags are passed as false.
  static int32_t Cmp(const Bytes& l, TQELBaseFieldType lt, const Bytes& r, TQELBaseFieldType rt,
                     int32_t limit = -1, bool ci = false) {
    return CompareValues(l.data(), r.data(), lt, rt, false, false, limit, ci);
  }
};

// The null flags decide the result before types or data are looked at. A BLOB against an INTEGER,
// which is otherwise incomparable, still reports both null.
TEST_F(CompareValuesTest, NullSidesAreReportedWithoutLookingAtData) {
  EXPECT_EQ(CompareValues(nullptr, nullptr, bftBlob, bftInteger, true, true, -1, false),
            kCompareBothNull);
  Bytes v = LE<int32_t>(1);
  EXPECT_EQ(CompareValues(nullptr, v.data(), bftInteger, bftInteger, true, false, -1, false),
            kCompareLeftNull);
  EXPECT_EQ(CompareValues(v.data(), nullptr, bftInteger, bftInteger, false, true, -1, false),
            kCompareRightNull);
}

TEST_F(CompareValuesTest, OrdersByTheCommonType) {
  struct Case {
    Bytes l;
    TQELBaseFieldType lt;
    Bytes r;
    TQELBaseFieldType rt;
    int32_t expected;
  };
  // Each pair is first brought to its common type. INTEGER -1 against WORD 5 is compared as
  // INTEGER, so it is less. SHORTINT -1 against BYTE 255 is compared as SMALLINT, so it is less.
  // STRING "10" against INTEGER 9 is compared as text. DATE 734000 becomes DATETIME (734000, 0),
  // which is below (734000, 1).
  const Case cases[] = {
      {LE<int32_t>(-1), bftInteger, LE<uint16_t>(5), bftWord, kCompareLess},
      {LE<uint32_t>(4000000000u), bftCardinal, LE<uint32_t>(1), bftCardinal, kCompareGreater},
      {LE<int8_t>(-1), bftShortint, LE<uint8_t>(255), bftByte, kCompareLess},
      {LE<int64_t>(5), bftLargeint, LE<double>(5.0), bftFloat, kCompareEqual},
      {LE<double>(std::nan("")), bftFloat, LE<double>(1), bftFloat, kCompareEqual},
      {LE<float>(2.5f), bftSingle, Ext(2.25L), bftExtended, kCompareGreater},
      {LE<double>(1.5), bftCurrency, LE<int32_t>(2), bftInteger, kCompareLess},
      {LE<int32_t>(10), bftDate, LE<int32_t>(9), bftDate, kCompareGreater},
      {DT(5, 100), bftDateTime, DT(5, 200), bftDateTime, kCompareLess},
      {DT(6, 0), bftDateTime, DT(5, 200), bftDateTime, kCompareGreater},
      {LE<int32_t>(734000), bftDate, DT(734000, 1), bftDateTime, kCompareLess},
      {LE<int16_t>(1), bftLogical, LE<int16_t>(-1), bftLogical, kCompareEqual},
      {LE<int16_t>(0), bftLogical, LE<int16_t>(7), bftLogical, kCompareLess},
      {Text("2011-03-15"), bftString, LE<int32_t>(734211), bftDate, kCompareEqual},
      {Text("10"), bftString, LE<int32_t>(9), bftInteger, kCompareLess},  // as text: "10" < "9"
      {Text("abc"), bftString, Text("abd"), bftChar, kCompareLess},
      {Wide(u"abc"), bftWideString, Text("ABC"), bftString, kCompareLess},
      {Text("b"), bftString, Raw("a"), bftMemo, kCompareGreater},
      // Strings the collation cannot tell apart are still distinct keys.
      {Text("a\x01"
            "b"),
       bftString, Text("ab"), bftString, kCompareLess},
      {Text("a\xAD"
            "b"),
       bftString, Wide(u"ab"), bftWideString, kCompareGreater},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(BaseTypeName(c.lt)) + " / " + std::string(BaseTypeName(c.rt)));
    // Only the MEMO side is given its size, because its content carries no terminator. All other
    // values are read up to their fixed size or their terminator, with -1 passed as the size.
    int32_t size_r = c.rt == bftMemo ? static_cast<int32_t>(c.r.size()) : -1;
    EXPECT_EQ(
        CompareValues(c.l.data(), -1, c.r.data(), size_r, c.lt, c.rt, false, false, -1, false),
        c.expected);
  }
}

TEST_F(CompareValuesTest, StringsUseTheCollationWithCaseAndLimit) {
  // With `ci` set, values that differ only in case are equal. Without it, they differ.
  EXPECT_EQ(Cmp(Text("smith"), bftString, Text("SMITH"), bftString, -1, true), kCompareEqual);
  EXPECT_NE(Cmp(Text("smith"), bftString, Text("SMITH"), bftString, -1, false), kCompareEqual);
  EXPECT_EQ(Cmp(Text("SMITH"), bftString, Text("smyth"), bftString, -1, true), kCompareLess);
  // With a limit of 3, only the first three characters are compared, so "Smith" matches "Smi".
  // Without the limit, the longer string sorts after the shorter one.
  EXPECT_EQ(Cmp(Text("Smith"), bftString, Text("Smi"), bftString, 3, false), kCompareEqual);
  EXPECT_EQ(Cmp(Wide(u"Smith"), bftWideString, Wide(u"SMI"), bftWideString, 3, true),
            kCompareEqual);
  EXPECT_EQ(Cmp(Text("Smith"), bftString, Text("Smi"), bftString, -1, false), kCompareGreater);
  // Case-insensitive equality is for case variants only.
  EXPECT_NE(Cmp(Text("\xB2"), bftString, Text("2"), bftString, -1, true), kCompareEqual);
  EXPECT_NE(Cmp(Text("\xAA"), bftString, Text("A"), bftString, -1, true), kCompareEqual);
  EXPECT_NE(Cmp(Text("ab"), bftString,
                Text("A\xAD"
                     "B"),
                bftString, -1, true),
            kCompareEqual);
}

// 30044 is reported when two types have no common type. 30047 is reported when the pair has a
// common type whose values cannot be ordered, as with VARBYTES or BLOB. In those rows the code
// follows from the type pair alone.
TEST_F(CompareValuesTest, IncomparableTypesFail) {
  struct Case {
    TQELBaseFieldType lt, rt;
    int32_t code;
  };
  // The buffer is 16 bytes, enough for any fixed-size value in these cases to be read.
  Bytes v(16, 1);
  for (Case c : {Case{bftDate, bftLogical, 30044}, Case{bftBlob, bftString, 30044},
                 Case{bftVarBytes, bftVarBytes, 30047}, Case{bftBlob, bftBlob, 30047}}) {
    EXPECT_EQ(CodeOf([&] { Cmp(v, c.lt, v, c.rt); }), c.code) << int(c.lt) << "/" << int(c.rt);
  }
  // The message names both types in their upper-case form, with the left type first.
  try {
    Cmp(v, bftDate, v, bftLogical);
  } catch (const EQELException& e) {
    EXPECT_EQ(e.Text(), "Cannot compare Incompatible DataTypes: 'DATE' and 'LOGICAL'");
  }
  Bytes text = Text("x");
  // STRING against DATE is compared as DATE, so the text is converted first. "x" is no date, so
  // the conversion failure code 30051 comes through.
  EXPECT_EQ(CodeOf([&] { Cmp(text, bftString, LE<int32_t>(1), bftDate); }), 30051);
}

}  // namespace
}  // namespace qel
