// The field buffer rules between engine record buffers and the dataset
// framework's native forms, and AssignToField.
#include "engine/api/dataset_field_buffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/codec/byte_io.h"
#include "engine/codec/engine_buffer.h"
#include "engine/codec/qel_exception.h"
#include "engine/core/values/extended_float.h"
#include "engine/core/values/qel_variant.h"
#include "engine/core/values/record_layout.h"
#include "platform/data/sql_time_stamp.h"
#include "platform/data/test_memory_dataset.h"
#include "testing/engine/table_test_util.h"

namespace qel {
namespace {

using platform::TFieldType;

// Returns the NativeError of a thrown EQELException, or 0 when nothing is thrown. Any other
// exception type propagates and fails the test.
int32_t CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EQELException& e) {
    return e.NativeError();
  }
  return 0;
}

// The host-memory bytes of `v`, which is the form the native side of the buffer functions expects.
template <typename T>
std::vector<uint8_t> Bytes(T v) {
  std::vector<uint8_t> out(sizeof(T));
  std::memcpy(out.data(), &v, sizeof(T));
  return out;
}

// `size` must be at least the text's length. The zero padding supplies the terminator when `size`
// is greater than `s.size()`.
std::vector<uint8_t> Text(const std::string& s, size_t size) {
  std::vector<uint8_t> out(size, 0);
  std::memcpy(out.data(), s.data(), s.size());
  return out;
}

// `units` counts UTF-16 code units, so the buffer is `units * 2` bytes.
std::vector<uint8_t> WideText(const std::u16string& s, size_t units) {
  std::vector<uint8_t> out(units * 2, 0);
  std::memcpy(out.data(), s.data(), s.size() * 2);
  return out;
}

class FieldBufferTest : public testing::Test {
 protected:
  // One column of `type` in a record of its own, every field NULL.
  void Column(TQELAdvancedFieldType type, int32_t size = 0) {
    defs_ = std::make_unique<TQELFieldDefs>();
    test::AddFields(*defs_, {{"F", type, size}});
    defs_->RecalculateOffsets();
    record_ = EngineBuffer(defs_->RecordBufferSize());
    // Each column starts NULL, so the tests can observe that a write clears the bit and that a
    // refused write keeps it set.
    TQELRecordLayout::SetFieldNull(record_.data(), 0, true);
  }
  const uint8_t* Slot() const { return record_.data() + defs_->Field(0).BufferOffset(); }
  bool IsNull() const { return TQELRecordLayout::IsFieldNull(record_.data(), 0); }

  std::unique_ptr<TQELFieldDefs> defs_;
  EngineBuffer record_;
};

// A value written in a dataset field's native form is narrowed into the
// column, and reads back widened into the same native form.
TEST_F(FieldBufferTest, NativeValuesRoundTripThroughEveryStorageType) {
  // 13:45:30.250 is 13*3600000 + 45*60000 + 30250 = 49530250 milliseconds, which is the msecs half
  // expected in the DATETIME and TIMESTAMP rows. Those rows take 734211 as the day number of
  // 2011-03-15, as the "D" case of AssignToField does.
  platform::TSQLTimeStamp stamp;
  stamp.year = 2011;
  stamp.month = 3;
  stamp.day = 15;
  stamp.hour = 13;
  stamp.minute = 45;
  stamp.second = 30;
  stamp.fractions = 250;
  struct Case {
    TQELAdvancedFieldType type;
    int32_t size;
    TFieldType native;
    std::vector<uint8_t> value;   // native form
    std::vector<uint8_t> stored;  // the column's record bytes
  };
  // Each native value is one byte longer than the column (one unit longer for wide text) so that a
  // terminator fits. Narrow columns use wider natives: SHORTINT through ftSmallint, BYTE through
  // ftWord, CARDINAL through ftLargeint.
  const std::vector<Case> cases = {
      {aftShortint, 0, platform::ftSmallint, Bytes<int16_t>(-5), Bytes<int8_t>(-5)},
      {aftSmallint, 0, platform::ftSmallint, Bytes<int16_t>(-30000), Bytes<int16_t>(-30000)},
      {aftInteger, 0, platform::ftInteger, Bytes<int32_t>(-2000000000),
       Bytes<int32_t>(-2000000000)},
      {aftLargeint, 0, platform::ftLargeint, Bytes<int64_t>(-(int64_t{1} << 40)),
       Bytes<int64_t>(-(int64_t{1} << 40))},
      {aftByte, 0, platform::ftWord, Bytes<uint16_t>(200), Bytes<uint8_t>(200)},
      {aftWord, 0, platform::ftWord, Bytes<uint16_t>(65000), Bytes<uint16_t>(65000)},
      {aftCardinal, 0, platform::ftLargeint, Bytes<int64_t>(4000000000LL),
       Bytes<uint32_t>(4000000000u)},
      {aftAutoInc, 0, platform::ftAutoInc, Bytes<int32_t>(77), Bytes<int32_t>(77)},
      {aftAutoIncShortint, 0, platform::ftAutoInc, Bytes<int32_t>(-7), Bytes<int8_t>(-7)},
      {aftAutoIncWord, 0, platform::ftAutoInc, Bytes<int32_t>(60000), Bytes<uint16_t>(60000)},
      {aftSingle, 0, platform::ftFloat, Bytes<double>(0.5), Bytes<float>(0.5f)},
      {aftFloat, 0, platform::ftFloat, Bytes<double>(0.1), Bytes<double>(0.1)},
      {aftCurrency, 0, platform::ftCurrency, Bytes<double>(12.34), Bytes<double>(12.34)},
      {aftLogical, 0, platform::ftBoolean, Bytes<int16_t>(-1), Bytes<int16_t>(-1)},
      {aftDate, 0, platform::ftDate, Bytes<int32_t>(734211), Bytes<int32_t>(734211)},
      {aftTime, 0, platform::ftTime, Bytes<int32_t>(49530250), Bytes<int32_t>(49530250)},
      {aftDateTime, 0, platform::ftDateTime, Bytes<double>(734211.0 * 86400000 + 49530250),
       [] {
         std::vector<uint8_t> b = Bytes<int32_t>(734211);
         std::vector<uint8_t> t = Bytes<int32_t>(49530250);
         b.insert(b.end(), t.begin(), t.end());
         return b;
       }()},
      {aftTimeStamp, 0, platform::ftTimeStamp, Bytes(stamp),
       [] {
         std::vector<uint8_t> b = Bytes<int32_t>(734211);
         std::vector<uint8_t> t = Bytes<int32_t>(49530250);
         b.insert(b.end(), t.begin(), t.end());
         return b;
       }()},
      {aftString, 10, platform::ftString, Text("Smith", 11), Text("Smith", 11)},
      {aftChar, 4, platform::ftFixedChar, Text("abcd", 5), Text("abcd", 5)},
      {aftGuid, 0, platform::ftGuid, Text("{0123}", 39), Text("{0123}", 39)},
      {aftWideString, 6, platform::ftWideString, WideText(u"\u00e9t\u00e9", 7),
       WideText(u"\u00e9t\u00e9", 7)},
      {aftBytes, 3, platform::ftBytes, {1, 0, 2}, {1, 0, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(AdvancedTypeName(c.type));
    // A GUID column is given 38 characters, which matches its 39-byte native value with the
    // terminator.
    Column(c.type, c.type == aftGuid ? 38 : c.size);
    const auto native_size = static_cast<int32_t>(c.value.size());
    WriteDatasetFieldData(*defs_, 0, record_.data(), c.native, native_size, c.value.data());
    EXPECT_FALSE(IsNull());
    EXPECT_EQ(std::vector<uint8_t>(Slot(), Slot() + c.stored.size()), c.stored);
    // Filling with 0xEE makes any byte the read fails to write show up as a mismatch.
    std::vector<uint8_t> back(c.value.size(), 0xEE);
    ASSERT_TRUE(
        ReadDatasetFieldData(*defs_, 0, record_.data(), c.native, native_size, back.data()));
    EXPECT_EQ(back, c.value);
  }
}

// Each column's storage is narrower than its native form, or, for EXTENDED, wider. The read must
// fill all 8 native bytes correctly.
TEST_F(FieldBufferTest, ReadingWidensNarrowColumnsIntoTheNativeForm) {
  struct Case {
    TQELAdvancedFieldType type;
    TFieldType native;
    std::function<void(uint8_t*)> store;
    std::function<void(const uint8_t*)> check;
  };
  const std::vector<Case> cases = {
      {aftShortint, platform::ftSmallint, [](uint8_t* p) { StoreLE<int8_t>(p, -5); },
       [](const uint8_t* out) {
         int16_t v;
         std::memcpy(&v, out, 2);
         EXPECT_EQ(v, -5);
       }},
      {aftByte, platform::ftWord, [](uint8_t* p) { StoreLE<uint8_t>(p, 200); },
       [](const uint8_t* out) {
         uint16_t v;
         std::memcpy(&v, out, 2);
         EXPECT_EQ(v, 200);
       }},
      {aftCardinal, platform::ftLargeint, [](uint8_t* p) { StoreLE<uint32_t>(p, 4000000000u); },
       [](const uint8_t* out) {
         int64_t v;
         std::memcpy(&v, out, 8);
         EXPECT_EQ(v, 4000000000LL);
       }},
      {aftSingle, platform::ftFloat, [](uint8_t* p) { StoreLE<float>(p, 0.1f); },
       [](const uint8_t* out) {
         double v;
         std::memcpy(&v, out, 8);
         // The widened value must be the float 0.1f exactly, not a rounding back to the double
         // 0.1.
         EXPECT_EQ(v, static_cast<double>(0.1f));
         EXPECT_NE(v, 0.1);
       }},
      {aftExtended, platform::ftFloat, [](uint8_t* p) { StoreExtended(p, 1.0L / 3.0L); },
       [](const uint8_t* out) {
         double v;
         std::memcpy(&v, out, 8);
         EXPECT_EQ(v, static_cast<double>(1.0L / 3.0L));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(AdvancedTypeName(c.type));
    Column(c.type);
    c.store(record_.data() + defs_->Field(0).BufferOffset());
    TQELRecordLayout::SetFieldNull(record_.data(), 0, false);
    uint8_t out[16];
    std::memset(out, 0xAB, sizeof out);
    ASSERT_TRUE(ReadDatasetFieldData(*defs_, 0, record_.data(), c.native, 8, out));
    c.check(out);
  }
}

// Each of these values lies outside its column's range: 300 and -129 for SHORTINT, 300 for BYTE,
// -1 and 2^32 for CARDINAL, 256 for an auto-increment BYTE, and 1e300 for SINGLE.
TEST_F(FieldBufferTest, ValuesOutsideTheColumnRangeAreRefusedNotCut) {
  struct Case {
    TQELAdvancedFieldType type;
    TFieldType native;
    std::vector<uint8_t> value;
  };
  const std::vector<Case> cases = {
      {aftShortint, platform::ftSmallint, Bytes<int16_t>(300)},
      {aftShortint, platform::ftSmallint, Bytes<int16_t>(-129)},
      {aftByte, platform::ftWord, Bytes<uint16_t>(300)},
      {aftCardinal, platform::ftLargeint, Bytes<int64_t>(-1)},
      {aftCardinal, platform::ftLargeint, Bytes<int64_t>(int64_t{1} << 32)},
      {aftAutoIncByte, platform::ftAutoInc, Bytes<int32_t>(256)},
      {aftSingle, platform::ftFloat, Bytes<double>(1e300)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(AdvancedTypeName(c.type));
    Column(c.type);
    EXPECT_EQ(CodeOf([&] {
                WriteDatasetFieldData(*defs_, 0, record_.data(), c.native,
                                      static_cast<int32_t>(c.value.size()), c.value.data());
              }),
              30051);
    // The write raised before storing, so the NULL bit that Column set is still set.
    EXPECT_TRUE(IsNull()) << "a refused value leaves the field as it was";
  }
  // The edges themselves fit.
  Column(aftCardinal);
  // 4294967295 is the largest CARDINAL, and it is stored, not refused.
  const int64_t top = 4294967295LL;
  WriteDatasetFieldData(*defs_, 0, record_.data(), platform::ftLargeint, 8, &top);
  EXPECT_EQ(LoadLE<uint32_t>(Slot()), 4294967295u);
  // An auto-increment column shown as a 32-bit field cannot show every
  // CARDINAL: reading such a value refuses instead of turning it negative.
  Column(aftAutoIncCardinal);
  // 3000000000 fits a CARDINAL, so the write succeeds. Reading it as ftAutoInc goes through the
  // 32-bit integer range, and since 3000000000 > 2147483647 the read raises 30051.
  const int64_t big = 3000000000LL;
  WriteDatasetFieldData(*defs_, 0, record_.data(), platform::ftLargeint, 8, &big);
  int32_t shown = 0;
  EXPECT_EQ(CodeOf([&] {
              ReadDatasetFieldData(*defs_, 0, record_.data(), platform::ftAutoInc, 4, &shown);
            }),
            30051);
}

TEST_F(FieldBufferTest, NoDataAndEmptyTextMakeTheFieldNull) {
  struct Case {
    TQELAdvancedFieldType type;
    int32_t size;
    TFieldType native;
    std::vector<uint8_t> value;  // empty: no data at all
  };
  const std::vector<Case> cases = {
      {aftString, 5, platform::ftString, Text("", 6)},
      {aftChar, 5, platform::ftFixedChar, Text("", 6)},
      {aftGuid, 38, platform::ftGuid, Text("", 39)},
      {aftWideString, 5, platform::ftWideString, WideText(u"", 6)},
      {aftWideChar, 5, platform::ftWideString, WideText(u"", 6)},
      {aftInteger, 0, platform::ftInteger, {}},
      {aftDate, 0, platform::ftDate, {}},
      {aftTimeStamp, 0, platform::ftTimeStamp, Bytes(platform::TSQLTimeStamp{})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(AdvancedTypeName(c.type));
    Column(c.type, c.size);
    // First a value, so that the NULL is a change.
    std::vector<uint8_t> some = c.type == aftWideString || c.type == aftWideChar
                                    ? WideText(u"x", 6)
                                    : (IsStringType(c.type) ? Text("x", 6) : Bytes<int32_t>(5));
    if (c.type == aftTimeStamp) {
      platform::TSQLTimeStamp s;
      s.year = 2000;
      s.month = 1;
      s.day = 1;
      some = Bytes(s);
    }
    WriteDatasetFieldData(*defs_, 0, record_.data(), c.native, static_cast<int32_t>(some.size()),
                          some.data());
    ASSERT_FALSE(IsNull());
    // With no data, a native size of 1 is passed. The null pointer alone makes the field NULL.
    WriteDatasetFieldData(*defs_, 0, record_.data(), c.native,
                          static_cast<int32_t>(std::max<size_t>(c.value.size(), 1)),
                          c.value.empty() ? nullptr : c.value.data());
    EXPECT_TRUE(IsNull());
    // A null `out` only asks whether a value is present; for a NULL field the answer is false.
    EXPECT_FALSE(ReadDatasetFieldData(*defs_, 0, record_.data(), c.native, 8, nullptr));
  }
  // A wide text whose first byte is zero but whose code unit is not is a value.
  Column(aftWideString, 5);
  // On a little-endian host the unit 0x0100 starts with a zero byte. The write checks both bytes
  // of the first unit, so this is not taken as empty.
  const std::vector<uint8_t> high = WideText(u"\u0100", 6);
  WriteDatasetFieldData(*defs_, 0, record_.data(), platform::ftWideString, 12, high.data());
  EXPECT_FALSE(IsNull());
}

TEST_F(FieldBufferTest, TextLongerThanTheNativeBufferIsCutAndTerminated) {
  Column(aftString, 10);
  const std::vector<uint8_t> value = Text("abcdefghij", 11);
  WriteDatasetFieldData(*defs_, 0, record_.data(), platform::ftString, 11, value.data());
  char shorter[5];
  std::memset(shorter, 'Z', sizeof shorter);
  // A 5-byte native buffer keeps one byte for the terminator, so 4 of the 10 characters arrive,
  // followed by a zero.
  ASSERT_TRUE(ReadDatasetFieldData(*defs_, 0, record_.data(), platform::ftString, 5, shorter));
  EXPECT_STREQ(shorter, "abcd");
  // Writing a shorter text clears what the longer one left behind.
  const std::vector<uint8_t> two = Text("xy", 11);
  WriteDatasetFieldData(*defs_, 0, record_.data(), platform::ftString, 11, two.data());
  EXPECT_EQ(std::vector<uint8_t>(Slot(), Slot() + 11), Text("xy", 11));
}

TEST_F(FieldBufferTest, BlobColumnsReportAValueWithoutCopyingIt) {
  for (TQELAdvancedFieldType type : {aftBlob, aftMemo, aftWideMemo, aftGraphic}) {
    SCOPED_TRACE(AdvancedTypeName(type));
    Column(type);
    // BLOB columns pass a native size of 0, because only presence is reported.
    EXPECT_FALSE(ReadDatasetFieldData(*defs_, 0, record_.data(), platform::ftBlob, 0, nullptr));
    TQELRecordLayout::SetFieldNull(record_.data(), 0, false);
    uint8_t out[4] = {9, 9, 9, 9};
    // The bytes of `out` must stay as they were: BLOB content is never copied through the record
    // buffer.
    EXPECT_TRUE(ReadDatasetFieldData(*defs_, 0, record_.data(), platform::ftBlob, 0, out));
    EXPECT_EQ(out[0], 9);
    // Clearing a BLOB field through the buffer only sets its NULL bit.
    WriteDatasetFieldData(*defs_, 0, record_.data(), platform::ftBlob, 0, nullptr);
    EXPECT_TRUE(IsNull());
  }
}

TEST_F(FieldBufferTest, FieldNumbersOutsideTheDefinitionsAndMismatchedTypesAreRefused) {
  Column(aftInteger);
  int32_t v = 1;
  EXPECT_EQ(CodeOf([&] {
              // Count() is one past the last field, so both directions refuse it, each with its
              // own code.
              ReadDatasetFieldData(*defs_, defs_->Count(), record_.data(), platform::ftInteger, 4,
                                   &v);
            }),
            10000);
  EXPECT_EQ(CodeOf([&] {
              WriteDatasetFieldData(*defs_, defs_->Count(), record_.data(), platform::ftInteger, 4,
                                    &v);
            }),
            10004);
  EXPECT_EQ(CodeOf([&] {
              WriteDatasetFieldData(*defs_, -1, record_.data(), platform::ftInteger, 4, &v);
            }),
            10004);
  // ftDate has no integer form, so writing it into an INTEGER column raises 10002.
  EXPECT_EQ(
      CodeOf([&] { WriteDatasetFieldData(*defs_, 0, record_.data(), platform::ftDate, 4, &v); }),
      10002);
}

// ------------------------------------------------------------ AssignToField

class AssignToFieldTest : public testing::Test {
 protected:
  // One dataset field per branch of AssignToField. Append gives the cases a new record to write
  // into.
  AssignToFieldTest() {
    ds_.FieldDefs().Add("I", platform::ftInteger);
    ds_.FieldDefs().Add("L", platform::ftLargeint);
    ds_.FieldDefs().Add("D", platform::ftDate);
    ds_.FieldDefs().Add("T", platform::ftTime);
    ds_.FieldDefs().Add("DT", platform::ftDateTime);
    ds_.FieldDefs().Add("TS", platform::ftTimeStamp);
    ds_.FieldDefs().Add("M", platform::ftMemo);
    ds_.FieldDefs().Add("B", platform::ftBlob);
    ds_.FieldDefs().Add("S", platform::ftString, 20);
    ds_.FieldDefs().Add("F", platform::ftFloat);
    ds_.FieldDefs().Add("W", platform::ftWideString, 10);
    ds_.FieldDefs().Add("WM", platform::ftWideMemo);
    ds_.Open();
    ds_.Append();
  }
  platform::testing::TestMemoryDataSet ds_;
};

TEST_F(AssignToFieldTest, EachFieldTypeTakesTheValueInItsOwnForm) {
  const platform::TDateTime when =
      platform::EncodeDate(2011, 3, 15) + platform::EncodeTime(13, 45, 30, 250);
  struct Case {
    std::string field;
    std::function<void(TQELVariant&)> set;
    std::function<void(platform::TField&)> check;
  };
  // Several cases cross types: the string "42" into an integer field, 4000000000 into a
  // large-integer field, -17 into a string field through the variant path, and bytes with embedded
  // zeros into a BLOB field, which must keep all 4 bytes.
  const std::vector<Case> cases = {
      {"I", [](TQELVariant& v) { v.SetString("42"); },
       [](platform::TField& f) { EXPECT_EQ(f.AsInteger(), 42); }},
      {"L", [](TQELVariant& v) { v.SetCardinal(4000000000u); },
       [](platform::TField& f) { EXPECT_EQ(f.AsLargeInt(), 4000000000LL); }},
      {"D", [](TQELVariant& v) { v.SetDate(734211); },
       [](platform::TField& f) { EXPECT_EQ(f.AsDateTime(), platform::EncodeDate(2011, 3, 15)); }},
      {"T", [](TQELVariant& v) { v.SetTime(49530250); },
       [](platform::TField& f) {
         int32_t ms = 0;
         // The time field's raw data holds the milliseconds of the day, so the 49530250 passed in
         // must come back unchanged.
         ASSERT_TRUE(f.GetData(&ms));
         EXPECT_EQ(ms, 49530250);
       }},
      {"DT", [&](TQELVariant& v) { v.SetDateTimeAsDateTime(when); },
       [&](platform::TField& f) { EXPECT_NEAR(f.AsDateTime(), when, 1e-8); }},
      {"TS", [&](TQELVariant& v) { v.SetDateTimeAsDateTime(when); },
       [](platform::TField& f) {
         platform::TSQLTimeStamp s;
         ASSERT_TRUE(f.GetData(&s));
         EXPECT_EQ(s.year, 2011);
         // The 250 milliseconds of `when` are expected in the time stamp's fractions.
         EXPECT_EQ(s.fractions, 250u);
       }},
      {"M", [](TQELVariant& v) { v.SetString("memo text"); },
       [](platform::TField& f) { EXPECT_EQ(f.AsString(), "memo text"); }},
      {"B",
       [](TQELVariant& v) {
         const uint8_t raw[] = {0, 1, 2, 0};
         v.SetData(raw, 4, true, bftBlob);
       },
       [](platform::TField& f) { EXPECT_EQ(f.AsString(), std::string("\0\1\2\0", 4)); }},
      {"S", [](TQELVariant& v) { v.SetInteger(-17); },
       [](platform::TField& f) { EXPECT_EQ(f.AsString(), "-17"); }},
      {"F", [](TQELVariant& v) { v.SetSingle(0.5f); },
       [](platform::TField& f) { EXPECT_EQ(f.AsFloat(), 0.5); }},
      {"W", [](TQELVariant& v) { v.SetWideString(u"\u00e9t\u00e9"); },
       [](platform::TField& f) { EXPECT_EQ(f.AsWideString(), u"\u00e9t\u00e9"); }},
      {"WM", [](TQELVariant& v) { v.SetWideString(u"wide \u00e9"); },
       [](platform::TField& f) { EXPECT_EQ(f.AsWideString(), u"wide \u00e9"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    platform::TField& field = *ds_.FieldByName(c.field);
    TQELVariant value;
    c.set(value);
    AssignToField(&value, field);
    ASSERT_FALSE(field.IsNull());
    c.check(field);
    // A default-constructed variant is taken as NULL here, which must clear the field that the
    // case just filled.
    TQELVariant null;
    AssignToField(&null, field);
    EXPECT_TRUE(field.IsNull()) << "a NULL value clears the field";
  }
}

TEST_F(AssignToFieldTest, AMissingValueIsRefused) {
  // A null pointer is refused with 30359 before the field is touched.
  EXPECT_EQ(CodeOf([&] { AssignToField(nullptr, *ds_.FieldByName("I")); }), 30359);
}

}  // namespace
}  // namespace qel
