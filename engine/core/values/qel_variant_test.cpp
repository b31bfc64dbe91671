/*
 * Exercises TQELVariant, a typed value that may be NULL, may own its bytes or may borrow a
 * caller's buffer. The cases cover sticky typing, setters and getters that convert, buffer
 * ownership, exchange with platform::Variant, the persisted stream form, arithmetic and negation
 * with their NULL and failure rules, and comparison. Each case builds fresh variants, so nothing
 * carries between tests beyond the fixture. Expected failures are checked either as native codes
 * through CodeOf or by catching EQELException and reading NativeError and Text.
 */
#include "engine/core/values/qel_variant.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/core/values/value_compare.h"
#include "testing/engine/test_values.h"

namespace qel {
namespace {

using namespace test;

// An empty fixture: all setup comes from CLocaleTest, and the text expectations below such as
// "1.5" and "True" are compared under it.
class QELVariantTest : public CLocaleTest {};

// A variant built with only a type is NULL of that type. Numeric access and CheckNotNull fail with
// 30016, while AsString gives "" and CharLength gives -1 without throwing.
TEST_F(QELVariantTest, NewVariantIsNullOfItsType) {
  TQELVariant v(bftInteger);
  EXPECT_TRUE(v.IsNull());
  EXPECT_EQ(v.DataType(), bftInteger);
  EXPECT_EQ(CodeOf([&] { v.CheckNotNull(); }), 30016);
  EXPECT_EQ(CodeOf([&] { v.AsInteger(); }), 30016);
  EXPECT_EQ(v.AsString(), "");
  EXPECT_EQ(v.CharLength(), -1);
}

// The first setter, or Clear(type), fixes the type; later setters of another kind convert into it
// instead of retyping the variant.
TEST_F(QELVariantTest, TypeIsStickyAndSettersConvert) {
  TQELVariant v;
  v.SetInteger(42);
  EXPECT_EQ(v.DataType(), bftInteger);
  v.SetString("17");
  EXPECT_EQ(v.DataType(), bftInteger);
  EXPECT_EQ(v.AsInteger(), 17);
  v.SetFloat(2.9);
  // 2.9 stored into an INTEGER variant reads back as 2: the fraction is dropped rather than
  // rounded up to 3.
  EXPECT_EQ(v.AsInteger(), 2);
  EXPECT_EQ(v.AsString(), "2");
  EXPECT_EQ(CodeOf([&] { v.SetString("x"); }), 30051);
  EXPECT_EQ(v.AsInteger(), 2);  // a failed conversion leaves the value
  // Clear with a type is the way to retype: after it, SetInteger(5) is stored as the text "5", one
  // character long.
  v.Clear(bftString);
  v.SetInteger(5);
  EXPECT_EQ(v.DataType(), bftString);
  EXPECT_EQ(v.AsString(), "5");
  EXPECT_EQ(v.CharLength(), 1);
}

// An empty text makes the variant NULL whatever its type, even an INTEGER one. Raw data holding
// only a terminator is not NULL, yet GetData still reports no value.
TEST_F(QELVariantTest, EmptyStringLeavesTheVariantNull) {
  TQELVariant s(bftString);
  s.SetString("abc");
  s.SetString("");
  EXPECT_TRUE(s.IsNull());
  TQELVariant i(bftInteger);
  i.SetInteger(3);
  i.SetString("");
  EXPECT_TRUE(i.IsNull());
  TQELVariant w;
  w.SetWideString(u"");
  EXPECT_TRUE(w.IsNull());
  uint8_t one[1] = {0};
  TQELVariant d;
  d.SetData(one, 1, true, bftString);
  EXPECT_FALSE(d.IsNull());
  uint8_t out[4];
  EXPECT_FALSE(d.GetData(out));  // a terminator alone is an empty string
}

// SetData with false borrows the caller's bytes, and any setter replaces them with an owned copy.
// Assign with true copies, Assign with false shares the same pointer.
TEST_F(QELVariantTest, BorrowedDataIsNotOwnedAndSettersTakeACopy) {
  uint8_t record[6] = {0xFF, 0, 0, 0, 0, 0};
  StoreLE<int32_t>(record + 1, 1234);
  TQELVariant v;
  v.SetData(record + 1, 4, false, bftInteger);
  EXPECT_TRUE(v.IsBorrowed());
  EXPECT_EQ(v.AsInteger(), 1234);
  // Rewriting the record changes what the borrowing variant reads, from 1234 to 99, because no
  // copy was taken.
  StoreLE<int32_t>(record + 1, 99);  // the variant sees the record
  EXPECT_EQ(v.AsInteger(), 99);
  v.SetInteger(7);
  EXPECT_FALSE(v.IsBorrowed());
  EXPECT_EQ(LoadLE<int32_t>(record + 1), 99);  // the record is untouched
  TQELVariant copy, view;
  copy.Assign(v, true);
  view.Assign(v, false);
  EXPECT_TRUE(view.IsBorrowed());
  EXPECT_EQ(view.Data(), v.Data());
  EXPECT_NE(copy.Data(), v.Data());
  EXPECT_EQ(copy.AsInteger(), 7);
  // view shares v's bytes, yet the sum 7 + 7 = 14 lands in a buffer of view's own, so v still
  // reads 7.
  view.Add(copy);  // arithmetic writes into a buffer of its own
  EXPECT_EQ(view.AsInteger(), 14);
  EXPECT_EQ(v.AsInteger(), 7);
}

// A second owned SetData of the same size keeps the first buffer's address. GetData refuses a
// 2-byte target for a 4-byte value with 20056, and returns false once the value is NULL.
TEST_F(QELVariantTest, SetDataReusesAnOwnBufferOfTheSameSize) {
  TQELVariant v;
  int32_t a = 1, b = 2;
  v.SetData(&a, 4, true, bftInteger);
  const uint8_t* first = v.Data();
  v.SetData(&b, 4, true, bftInteger);
  EXPECT_EQ(v.Data(), first);
  EXPECT_EQ(v.AsInteger(), 2);
  uint8_t small[2];
  EXPECT_EQ(CodeOf([&] { v.GetData(small, 2); }), 20056);
  int32_t out = 0;
  EXPECT_TRUE(v.GetData(&out, 4));
  EXPECT_EQ(out, 2);
  v.SetNull();
  EXPECT_FALSE(v.GetData(&out));
}

// Getters convert on read. A date string parses to day number 734211, and both time 0 and
// kEmptyDate format as an empty string. 1.25 narrows to single, currency and byte, the byte
// keeping only the 1.
TEST_F(QELVariantTest, TypedGettersConvert) {
  TQELVariant v;
  v.SetString("2011-03-15");
  EXPECT_EQ(v.AsDate(), 734211);
  EXPECT_EQ(v.AsWideString(), u"2011-03-15");
  v.Clear();
  v.SetTime(0);
  EXPECT_EQ(v.AsString(), "");
  v.Clear();
  v.SetDate(kEmptyDate);
  EXPECT_EQ(v.AsString(), "");
  EXPECT_FALSE(v.AsLogical());
  v.Clear();
  v.SetDateTimeAsDateTime(platform::EncodeDate(2011, 3, 15) + 0.5);
  // Half a day becomes 43200000 milliseconds (0.5 × 86400000) in the time part of the date-time
  // pair.
  EXPECT_EQ(v.AsDateTime(), (TQELDateTimeValue{734211, 43200000}));
  EXPECT_DOUBLE_EQ(v.AsDateTimeAsDateTime(), platform::EncodeDate(2011, 3, 15) + 0.5);
  EXPECT_EQ(v.AsTime(), 43200000);
  v.Clear();
  v.SetExtended(1.25L);
  EXPECT_EQ(v.AsExtended(), 1.25L);
  EXPECT_EQ(v.AsSingle(), 1.25f);
  EXPECT_EQ(v.AsCurrency(), 1.25);
  EXPECT_EQ(v.AsByte(), 1);
}

// ConvertTo retypes and re-encodes: "12" becomes a 2-byte SMALLINT. A failed conversion (30051)
// keeps both the type and the value. ChangeType retypes but drops the value to NULL, and a NULL
// converts to NULL of the new type.
TEST_F(QELVariantTest, ConvertToAndChangeType) {
  TQELVariant v;
  v.SetString("12");
  v.ConvertTo(bftSmallint);
  EXPECT_EQ(v.DataType(), bftSmallint);
  EXPECT_EQ(v.DataSize(), 2);
  EXPECT_EQ(v.AsSmallint(), 12);
  TQELVariant bad;
  bad.SetString("x");
  EXPECT_EQ(CodeOf([&] { bad.ConvertTo(bftInteger); }), 30051);
  EXPECT_EQ(bad.DataType(), bftString);
  EXPECT_EQ(bad.AsString(), "x");
  bad.ChangeType(bftInteger);
  EXPECT_EQ(bad.DataType(), bftInteger);
  EXPECT_TRUE(bad.IsNull());
  TQELVariant null_value(bftString);
  null_value.ConvertTo(bftDate);
  EXPECT_EQ(null_value.DataType(), bftDate);
  EXPECT_TRUE(null_value.IsNull());
  TQELVariant memo;
  memo.SetData("memo", 4, true, bftMemo);
  memo.ConvertTo(bftString);
  // The 4 memo bytes become 5 as a STRING, the extra byte being the terminator that string storage
  // carries.
  EXPECT_EQ(memo.DataSize(), 5);
  EXPECT_EQ(memo.AsString(), "memo");
}

TEST_F(QELVariantTest, PlatformVariantExchange) {
  using namespace platform;
  struct Case {
    Variant in;
    TQELBaseFieldType type;
    Variant out;
  };
  // Each row maps one platform alternative to a base type. The single and currency rows come back
  // as plain doubles, so their out differs from in.
  const Case cases[] = {
      {int16_t{-3}, bftSmallint, int16_t{-3}},
      {int32_t{70000}, bftInteger, int32_t{70000}},
      {1.5f, bftSingle, 1.5},
      {2.5, bftFloat, 2.5},
      {VarCurrency{3.25}, bftCurrency, 3.25},
      {VarDate{40617.5}, bftDateTime, VarDate{40617.5}},
      {std::u16string(u"w\u20AC"), bftWideString, std::u16string(u"w\u20AC")},
      {true, bftLogical, true},
      {int8_t{-8}, bftShortint, int8_t{-8}},
      {uint8_t{200}, bftByte, uint8_t{200}},
      {uint16_t{60000}, bftWord, uint16_t{60000}},
      {uint32_t{4000000000u}, bftCardinal, uint32_t{4000000000u}},
      {int64_t{1} << 40, bftLargeint, int64_t{1} << 40},
      {std::string("abc"), bftString, std::string("abc")},
  };
  for (const Case& c : cases) {
    TQELVariant v;
    v.AssignFromPlatformVariant(c.in);
    EXPECT_EQ(v.DataType(), c.type) << c.in.index();
    // Streaming the alternative index names the failing row in the report.
    EXPECT_EQ(v.ToPlatformVariant(), c.out) << c.in.index();
  }
  // A variant that already has a type keeps it: the text "12" arrives as INTEGER 12, and VarNull
  // leaves it NULL but still typed.
  TQELVariant typed(bftInteger);
  typed.AssignFromPlatformVariant(std::string("12"));
  EXPECT_EQ(typed.ToPlatformVariant(), Variant(int32_t{12}));
  typed.AssignFromPlatformVariant(VarNull{});
  EXPECT_EQ(typed.ToPlatformVariant(), Variant(VarNull{}));
  TQELVariant date;
  date.SetDate(734211);
  // A DATE day number goes out as the platform's VarDate, 734211 becoming 40617 as the test
  // expects.
  EXPECT_EQ(date.ToPlatformVariant(), Variant(VarDate{40617}));
  try {
    typed.AssignFromPlatformVariant(uint64_t{1});
    FAIL();
  } catch (const qel::EQELException& e) {
    EXPECT_EQ(e.NativeError(), 30113);
    // The message reports the alternative index of the uint64_t input rather than a type name.
    EXPECT_EQ(e.Text(), "Unsupported Variant Type 21");
  }
  TQELVariant bytes;
  bytes.SetData("ab", 2, true, bftVarBytes);
  try {
    bytes.ToPlatformVariant();
    FAIL();
  } catch (const qel::EQELException& e) {
    EXPECT_EQ(e.NativeError(), 30114);
    // VARBYTES has no platform form and fails with 30114, naming the base type instead.
    EXPECT_EQ(e.Text(), "Unsupported Variant Type VARBYTES");
  }
}

// Every type round-trips through its stream form: a type byte, 0, a little-endian int32 size, then
// the data. Loading replaces the target's type and value, which is why back starts as INTEGER 1.
TEST_F(QELVariantTest, PersistedFormRoundTripsForEveryTypeAndNull) {
  for (int code = 1; code <= kLastBaseFieldType; ++code) {
    auto type = static_cast<TQELBaseFieldType>(code);
    Bytes data(
        IsBlobBaseType(type) || type == bftBytes || type == bftVarBytes ? 5 : ValueSize(type, 3));
    // Byte i is code × 7 + i + 1, so type 1 stores 8, 9, 10, … and each type's data differs.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(code * 7 + i + 1);
    TQELVariant v;
    v.SetData(data.data(), static_cast<int32_t>(data.size()), true, type);
    TQELMemoryValueStream stream;
    v.SaveToStream(stream);
    // The header is 6 bytes, so a 4-byte INTEGER occupies 10 bytes.
    ASSERT_EQ(stream.Size(), 6 + static_cast<int64_t>(data.size()));
    EXPECT_EQ(stream.Bytes()[0], code);
    EXPECT_EQ(stream.Bytes()[1], 0);
    EXPECT_EQ(LoadLE<int32_t>(stream.Bytes().data() + 2), static_cast<int32_t>(data.size()));
    stream.Seek(0);
    TQELVariant back(bftInteger);
    back.SetInteger(1);
    back.LoadFromStream(stream);
    EXPECT_EQ(back.DataType(), type);
    ASSERT_FALSE(back.IsNull());
    EXPECT_EQ(Bytes(back.Data(), back.Data() + back.DataSize()), data) << code;
  }
  TQELVariant null_value(bftDate);
  TQELMemoryValueStream stream;
  null_value.SaveToStream(stream);
  // A NULL takes only two bytes, the type code and the marker 255, with no size field.
  EXPECT_EQ(stream.Bytes(), (Bytes{bftDate, 255}));
  stream.Seek(0);
  TQELVariant back;
  back.SetInteger(3);
  back.LoadFromStream(stream);
  EXPECT_TRUE(back.IsNull());
  EXPECT_EQ(back.DataType(), bftDate);
}

TEST_F(QELVariantTest, ShortOrDamagedPersistedFormsFail) {
  struct Case {
    Bytes bytes;
    int32_t code;
  };
  // Each row breaks a later step. An empty stream fails with 10183, a lone type byte with 10184,
  // and four of the six header bytes with 10185. Data shorter than its size fails with 10186, as
  // do size 0xFFFFFFFF (−1 in little-endian int32) and 0x7FFFFFFF, which exceeds the stream.
  const Case cases[] = {
      {{}, 10183},
      {{bftInteger}, 10184},
      {{bftInteger, 0, 4, 0}, 10185},
      {{bftInteger, 0, 4, 0, 0, 0, 1, 2}, 10186},
      {{bftInteger, 0, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4}, 10186},  // negative size
      {{bftInteger, 0, 0xFF, 0xFF, 0xFF, 0x7F, 1, 2, 3, 4}, 10186},  // size beyond the stream
  };
  for (const Case& c : cases) {
    TQELMemoryValueStream stream(c.bytes);
    TQELVariant v;
    EXPECT_EQ(CodeOf([&] { v.LoadFromStream(stream); }), c.code) << c.bytes.size();
  }
  TQELMemoryValueStream stream(Bytes{bftInteger, 0, 4, 0, 0, 0, 1, 2});
  TQELVariant v;
  try {
    v.LoadFromStream(stream);
  } catch (const EQELException& e) {
    // Position 6 is just past the header: of the 4-byte block, only the 2 bytes left in the 8-byte
    // stream could be read.
    EXPECT_EQ(
        e.Text(),
        "Cannot read from stream. Position = 6, Stream size = 8, Block size = 4, Bytes Read = 2");
  }
}

// Both operands are brought to a common type before the operation. SMALLINT 32767 + 1 wraps to
// -32768, 7 / 2 and -7 / 2 give 3 and -3, and BYTE 200 + 100 = 300 wraps to 44. SHORTINT × BYTE
// widens to SMALLINT. A text plus anything concatenates, and DATE + 1 is the next day.
TEST_F(QELVariantTest, ArithmeticInTheCommonType) {
  enum Op { kAdd, kMul, kDiv };
  // Builds each operand on the heap through its setter lambda, so every run of the loop gets fresh
  // variants.
  auto make = [](auto setter) {
    auto v = std::make_unique<TQELVariant>();
    setter(*v);
    return v;
  };
  struct Case {
    std::function<void(TQELVariant&)> left, right;
    Op op;
    TQELBaseFieldType type;
    std::string text;                 // the result as text
    // Left empty by rows that are not DATETIME, whose result is checked as text.
    TQELDateTimeValue datetime = {};  // the result of a DATETIME case
  };
  const int32_t mar15 = 734211;  // 2011-03-15
  // Milliseconds per hour (60 × 60 × 1000) and per minute, the unit of a date-time's time part.
  const int32_t hour = 3600000, minute = 60000;
  const Case cases[] = {
      {[](auto& v) { v.SetSmallint(32767); }, [](auto& v) { v.SetSmallint(1); }, kAdd, bftSmallint,
       "-32768"},
      {[](auto& v) { v.SetInteger(7); }, [](auto& v) { v.SetInteger(2); }, kDiv, bftInteger, "3"},
      {[](auto& v) { v.SetInteger(-7); }, [](auto& v) { v.SetInteger(2); }, kDiv, bftInteger, "-3"},
      {[](auto& v) { v.SetByte(200); }, [](auto& v) { v.SetByte(100); }, kAdd, bftByte, "44"},
      {[](auto& v) { v.SetCardinal(4000000000u); }, [](auto& v) { v.SetCardinal(2); }, kDiv,
       bftCardinal, "2000000000"},
      {[](auto& v) { v.SetShortint(-100); }, [](auto& v) { v.SetByte(100); }, kMul, bftSmallint,
       "-10000"},
      {[](auto& v) { v.SetInteger(3); }, [](auto& v) { v.SetFloat(0.5); }, kMul, bftFloat, "1.5"},
      {[](auto& v) { v.SetCurrency(10); }, [](auto& v) { v.SetInteger(4); }, kDiv, bftCurrency,
       "2.5"},
      {[](auto& v) { v.SetString("ab"); }, [](auto& v) { v.SetInteger(5); }, kAdd, bftString,
       "ab5"},
      {[](auto& v) { v.SetWideString(u"x"); }, [](auto& v) { v.SetString("y"); }, kAdd,
       bftWideString, "xy"},
      {[](auto& v) { v.SetDate(734211); }, [](auto& v) { v.SetInteger(1); }, kAdd, bftDate,
       "2011-03-16"},
      {[](auto& v) {
         // Day 10 + day 1 gives 11, and 86000000 + 1000000 = 87000000 ms passes 86400000 by
         // 600000, so the result is day 12 at 600000.
         v.SetDateTime({10, 86000000});
       },
       [](auto& v) {
         v.SetDateTime({1, 1000000});
       },
       kAdd,
       bftDateTime,
       "",
       {12, 600000}},  // carried a whole day
      // A negative fraction of a day goes back in time.
      {[&](auto& v) {
         // 12 h minus a quarter day (6 h) stays on mar15 at 6 h.
         v.SetDateTime({mar15, 12 * hour});
       },
       [](auto& v) { v.SetFloat(-0.25); },
       kAdd,
       bftDateTime,
       "",
       {mar15, 6 * hour}},
      {[&](auto& v) {
         // 12 h minus 1.5 days (36 h) is −24 h, exactly the start of the previous day.
         v.SetDateTime({mar15, 12 * hour});
       },
       [](auto& v) { v.SetFloat(-1.5); },
       kAdd,
       bftDateTime,
       "",
       {mar15 - 1, 0}},
      {[&](auto& v) {
         // 12 h + 0.75 day (18 h) = 30 h, which carries to mar15 + 1 at 6 h.
         v.SetDateTime({mar15, 12 * hour});
       },
       [](auto& v) { v.SetFloat(0.75); },
       kAdd,
       bftDateTime,
       "",
       {mar15 + 1, 6 * hour}},
      // A TIME adds its time of day, not the empty date's day number.
      {[&](auto& v) {
         // 22:13 + 2:46 = 24:59, which carries to the next day at 0:59 (59 minutes). Adding a TIME
         // to a DATE, in either order, gives a DATETIME with that time of day.
         v.SetDateTime({mar15, 22 * hour + 13 * minute});
       },
       [&](auto& v) { v.SetTime(2 * hour + 46 * minute); },
       kAdd,
       bftDateTime,
       "",
       {mar15 + 1, 59 * minute}},
      {[&](auto& v) { v.SetDate(mar15); },
       [&](auto& v) { v.SetTime(2 * hour + 46 * minute); },
       kAdd,
       bftDateTime,
       "",
       {mar15, 2 * hour + 46 * minute}},
      {[&](auto& v) { v.SetTime(2 * hour); },
       [&](auto& v) { v.SetDate(mar15); },
       kAdd,
       bftDateTime,
       "",
       {mar15, 2 * hour}},
      {[](auto& v) { v.SetLogical(false); }, [](auto& v) { v.SetLogical(true); }, kMul, bftLogical,
       "True"},
      {[](auto& v) { v.SetLogical(false); }, [](auto& v) { v.SetLogical(false); }, kDiv, bftLogical,
       "False"},
  };
  // DATETIME rows are checked on the day and millisecond pair, all others on AsString.
  for (const Case& c : cases) {
    auto l = make(c.left);
    auto r = make(c.right);
    if (c.op == kAdd) l->Add(*r);
    if (c.op == kMul) l->Multiply(*r);
    if (c.op == kDiv) l->Divide(*r);
    EXPECT_EQ(l->DataType(), c.type) << c.text;
    if (c.type == bftDateTime) {
      EXPECT_EQ(l->AsDateTime(), c.datetime);
    } else {
      EXPECT_EQ(l->AsString(), c.text);
    }
  }
}

// For +, a NULL text left with a value takes the value and its type, and a text left ignores a
// NULL right. Numeric add and multiply with NULL give NULL, and a NULL divided stays NULL.
TEST_F(QELVariantTest, ArithmeticNullRules) {
  TQELVariant s, n(bftString), i, ni(bftInteger);
  s.SetString("abc");
  i.SetInteger(4);
  s.Add(ni);  // text + NULL keeps the text
  EXPECT_EQ(s.AsString(), "abc");
  n.Add(i);  // NULL text + value copies the value
  EXPECT_EQ(n.DataType(), bftInteger);
  EXPECT_EQ(n.AsInteger(), 4);
  TQELVariant x;
  x.SetInteger(2);
  x.Add(ni);
  EXPECT_TRUE(x.IsNull());
  TQELVariant y;
  y.SetInteger(2);
  y.Multiply(ni);
  EXPECT_TRUE(y.IsNull());
  ni.Divide(i);
  EXPECT_TRUE(ni.IsNull());
}

// op 0 is Add, 1 Multiply and 2 Divide. Every failure must leave the left operand's text and type
// as they were.
TEST_F(QELVariantTest, ArithmeticFailures) {
  struct Case {
    std::function<void(TQELVariant&)> left, right;
    int op;
    int32_t code;
    const char* message;
  };
  // Non-numeric and overflow codes follow the operator: 30124 for '+', 30126 for '*' and 30127 for
  // '/'. Division errors all share 30128 and differ only in their message. Float overflow raises
  // an error instead of producing infinity.
  const Case cases[] = {
      {[](auto& v) { v.SetInteger(1); }, [](auto& v) { v.SetInteger(0); }, 2, 30128,
       "Division error: Division by zero"},
      {[](auto& v) { v.SetFloat(1); }, [](auto& v) { v.SetFloat(0); }, 2, 30128,
       "Division error: Floating point division by zero"},
      {[](auto& v) { v.SetFloat(0); }, [](auto& v) { v.SetFloat(0); }, 2, 30128,
       "Division error: Invalid floating point operation"},
      {[](auto& v) { v.SetInteger(INT32_MIN); }, [](auto& v) { v.SetInteger(-1); }, 2, 30128,
       "Division error: Integer overflow"},
      {[](auto& v) { v.SetDate(1); }, [](auto& v) { v.SetLogical(true); }, 0, 30124,
       "Not numeric argument in numeric operator '+'"},
      {[](auto& v) { v.SetString("a"); }, [](auto& v) { v.SetString("b"); }, 1, 30126,
       "Not numeric argument in numeric operator '*'"},
      {[](auto& v) { v.SetString("a"); }, [](auto& v) { v.SetInteger(2); }, 2, 30127,
       "Not numeric argument in numeric operator '/'"},
      // The left operand is not converted when the operation fails.
      {[](auto& v) { v.SetInteger(7); }, [](auto& v) { v.SetFloat(0.0); }, 2, 30128,
       "Division error: Floating point division by zero"},
      // No infinity comes out of arithmetic.
      {[](auto& v) { v.SetFloat(1e308); }, [](auto& v) { v.SetFloat(10); }, 1, 30126,
       "Floating point overflow in numeric operator '*'"},
      {[](auto& v) { v.SetFloat(1e308); }, [](auto& v) { v.SetFloat(1e308); }, 0, 30124,
       "Floating point overflow in numeric operator '+'"},
      {[](auto& v) { v.SetSingle(3e38f); }, [](auto& v) { v.SetInteger(10); }, 1, 30126,
       "Floating point overflow in numeric operator '*'"},
      {[](auto& v) { v.SetCurrency(1e300); }, [](auto& v) { v.SetCurrency(1e300); }, 1, 30126,
       "Floating point overflow in numeric operator '*'"},
  };
  for (const Case& c : cases) {
    TQELVariant l, r;
    c.left(l);
    c.right(r);
    // The snapshot proves a failed operation changes nothing, even for 7 / 0.0, where the INTEGER
    // left would otherwise have become FLOAT.
    std::string before = l.AsString();
    TQELBaseFieldType type_before = l.DataType();
    try {
      if (c.op == 0) l.Add(r);
      if (c.op == 1) l.Multiply(r);
      if (c.op == 2) l.Divide(r);
      ADD_FAILURE() << c.message;
    } catch (const EQELException& e) {
      EXPECT_EQ(e.NativeError(), c.code);
      EXPECT_EQ(e.Text(), c.message);
    }
    EXPECT_EQ(l.AsString(), before);
    EXPECT_EQ(l.DataType(), type_before) << c.message;
  }
}

// Negate keeps the operand's type. Unsigned values wrap (BYTE 5 gives 256 − 5 = 251, WORD 1 gives
// 65535), SHORTINT -128 stays -128, and a logical flips.
TEST_F(QELVariantTest, NegateInTheOwnType) {
  struct Case {
    std::function<void(TQELVariant&)> set;
    std::string text;
  };
  const Case cases[] = {
      {[](auto& v) { v.SetInteger(5); }, "-5"},
      {[](auto& v) { v.SetShortint(-128); }, "-128"},
      {[](auto& v) { v.SetByte(5); }, "251"},
      {[](auto& v) { v.SetWord(1); }, "65535"},
      {[](auto& v) { v.SetFloat(1.5); }, "-1.5"},
      {[](auto& v) { v.SetCurrency(2); }, "-2"},
      {[](auto& v) { v.SetLogical(true); }, "False"},
      {[](auto& v) { v.SetLogical(false); }, "True"},
  };
  for (const Case& c : cases) {
    TQELVariant v;
    c.set(v);
    v.Negate();
    EXPECT_EQ(v.AsString(), c.text);
  }
  TQELVariant d;
  d.SetDate(10);
  d.Negate();
  // A DATE day number negates like an integer, while TIME is refused with 30123.
  EXPECT_EQ(d.AsDate(), -10);
  TQELVariant t;
  t.SetTime(10);
  try {
    t.Negate();
    FAIL();
  } catch (const EQELException& e) {
    EXPECT_EQ(e.NativeError(), 30123);
    EXPECT_EQ(e.Text(), "Cannot invert value with not numeric type 'TIME'");
  }
  TQELVariant null_value(bftString);
  null_value.Negate();  // NULL stays NULL, whatever the type
  EXPECT_TRUE(null_value.IsNull());
}

// With the raw flag set, Compare reports which side is NULL. Without it, NULL folds to less than
// any value and two NULLs are equal.
TEST_F(QELVariantTest, CompareFoldsNullsUnlessRaw) {
  TQELVariant value, null_value(bftInteger), other_null(bftInteger);
  value.SetInteger(-1);
  struct Case {
    const TQELVariant* l;
    const TQELVariant* r;
    int32_t raw, folded;
  };
  for (Case c : {Case{&null_value, &value, kCompareLeftNull, kCompareLess},
                 Case{&value, &null_value, kCompareRightNull, kCompareGreater},
                 Case{&null_value, &other_null, kCompareBothNull, kCompareEqual}}) {
    EXPECT_EQ(c.l->Compare(*c.r, true, false, false), c.raw);
    EXPECT_EQ(c.l->Compare(*c.r, false, false, false), c.folded);
  }
  TQELVariant word;
  word.SetWord(5);
  // INTEGER -1 against WORD 5 compares by value and gives less, not an unsigned reading of -1.
  EXPECT_EQ(value.Compare(word, false, false, false), kCompareLess);
  TQELVariant smith, smi;
  smith.SetString("Smith");
  smi.SetString("smi");
  // With both trailing flags set, "Smith" and "smi" compare equal. Clearing the first of them
  // makes "Smith" greater.
  EXPECT_EQ(smith.Compare(smi, false, true, true), kCompareEqual);
  EXPECT_EQ(smith.Compare(smi, false, false, true), kCompareGreater);
}

}  // namespace
}  // namespace qel

namespace qel {
namespace {

// Persisted variants are read back from files: a value whose bytes do not
// fit its type is refused instead of being read past its end later.
TEST(VariantPersistedFormTest, MalformedValuesAreRefused) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int32_t code;
  };
  // A declared size that does not fit its type fails with 10186, like a short stream. An unknown
  // type byte fails with 10183, the same code as an empty stream.
  const std::vector<Case> cases = {
      {"LARGEINT of one byte", {bftLargeint, 0, 1, 0, 0, 0, 0x1A}, 10186},
      {"CURRENCY of one byte", {bftCurrency, 0, 1, 0, 0, 0, 0x1A}, 10186},
      {"WIDESTRING of odd size", {bftWideString, 0, 3, 0, 0, 0, 'a', 0, 0}, 10186},
      {"type 0 with data", {bftUnknown, 0, 1, 0, 0, 0, 7}, 10186},
      {"type beyond the table", {200, 1}, 10183},
  };
  for (const Case& c : cases) {
    TQELMemoryValueStream stream;
    // The bytes are written and then rewound with Seek(0), so LoadFromStream starts at the type
    // byte.
    stream.Write(c.bytes.data(), static_cast<int64_t>(c.bytes.size()));
    stream.Seek(0);
    TQELVariant v;
    try {
      v.LoadFromStream(stream);
      ADD_FAILURE() << c.what << " was loaded";
    } catch (const EQELException& e) {
      EXPECT_EQ(e.NativeError(), c.code) << c.what;
    }
  }
}

}  // namespace
}  // namespace qel
