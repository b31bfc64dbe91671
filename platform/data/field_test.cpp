/*
 * Tests the field classes against an in-memory dataset that holds one field of each common type
 * and sits in insert state. The checks cover which class each type gets, the byte size of each
 * native form, and conversions between strings, numbers, variants and dates. They also cover null
 * handling, the messages for refused input, display and edit formatting, the text, validation and
 * change events, read-only fields, and ownership. SetUp installs the C locale format settings so
 * text conversions do not depend on the machine, and TearDown restores the saved settings.
 */
#include "platform/data/field.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/data/blob_fields.h"
#include "platform/data/boolean_field.h"
#include "platform/data/date_time_fields.h"
#include "platform/data/field_factory.h"
#include "platform/data/numeric_fields.h"
#include "platform/data/string_fields.h"
#include "platform/data/test_memory_dataset.h"
#include "platform/text/format_settings.h"

namespace platform {
namespace {

using testing::TestMemoryDataSet;

// One dataset with a field of each kind, in insert state.
class FieldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_settings_ = FormatSettings();
    // With the C locale settings, texts such as "2.5" and "2021-03-04" parse and print the same
    // everywhere.
    SetFormatSettings(TFormatSettings::CLocale());
    ds_.SetName("T");
    // The definitions must exist before Open, which builds the default fields from them. The size
    // of 8 on S and W is the text limit tested at the end.
    ds_.FieldDefs().Add("S", ftString, 8);
    ds_.FieldDefs().Add("W", ftWideString, 8);
    ds_.FieldDefs().Add("I", ftInteger);
    ds_.FieldDefs().Add("Small", ftSmallint);
    ds_.FieldDefs().Add("Word", ftWord);
    ds_.FieldDefs().Add("L", ftLargeint);
    ds_.FieldDefs().Add("F", ftFloat);
    ds_.FieldDefs().Add("C", ftCurrency);
    ds_.FieldDefs().Add("B", ftBoolean);
    ds_.FieldDefs().Add("D", ftDate);
    ds_.FieldDefs().Add("Tm", ftTime);
    ds_.FieldDefs().Add("DT", ftDateTime);
    ds_.FieldDefs().Add("TS", ftTimeStamp);
    ds_.FieldDefs().Add("M", ftMemo);
    ds_.FieldDefs().Add("Bl", ftBlob);
    ds_.FieldDefs().Add("WM", ftWideMemo);
    ds_.FieldDefs().Add("Bytes", ftBytes, 4);
    ds_.FieldDefs().Add("VB", ftVarBytes, 6);
    ds_.FieldDefs().Add("G", ftGuid, 38);
    ds_.Open();
    // Append leaves a new, empty record in insert state, so tests can write without calling Edit.
    ds_.Append();
  }
  void TearDown() override {
    ds_.Close();
    SetFormatSettings(saved_settings_);
  }

  TField* F(const char* name) { return ds_.FieldByName(name); }

  TFormatSettings saved_settings_;
  TestMemoryDataSet ds_;
};

TEST_F(FieldTest, DefaultFieldsGetTheClassOfTheirType) {
  EXPECT_NE(dynamic_cast<TStringField*>(F("S")), nullptr);
  EXPECT_NE(dynamic_cast<TWideStringField*>(F("W")), nullptr);
  EXPECT_NE(dynamic_cast<TIntegerField*>(F("I")), nullptr);
  EXPECT_NE(dynamic_cast<TSmallintField*>(F("Small")), nullptr);
  EXPECT_NE(dynamic_cast<TWordField*>(F("Word")), nullptr);
  EXPECT_NE(dynamic_cast<TLargeintField*>(F("L")), nullptr);
  EXPECT_NE(dynamic_cast<TCurrencyField*>(F("C")), nullptr);
  EXPECT_NE(dynamic_cast<TBooleanField*>(F("B")), nullptr);
  EXPECT_NE(dynamic_cast<TDateField*>(F("D")), nullptr);
  EXPECT_NE(dynamic_cast<TTimeField*>(F("Tm")), nullptr);
  EXPECT_NE(dynamic_cast<TSQLTimeStampField*>(F("TS")), nullptr);
  EXPECT_NE(dynamic_cast<TMemoField*>(F("M")), nullptr);
  EXPECT_NE(dynamic_cast<TWideMemoField*>(F("WM")), nullptr);
  EXPECT_NE(dynamic_cast<TGuidField*>(F("G")), nullptr);
  EXPECT_EQ(F("G")->Size(), 38);
  // The delete is never reached, because CreateFieldOfType throws for ftADT.
  EXPECT_THROW(delete CreateFieldOfType(nullptr, ftADT), EDatabaseError);
}

TEST_F(FieldTest, NativeSizes) {
  struct Case {
    const char* name;
    int size;
  };
  // Compared with their Size, the variable-length kinds exchange more bytes: S and G one more, VB
  // two more, and W two per character plus two (8 → 18). M reports 0.
  const Case cases[] = {{"S", 9},   {"W", 18}, {"I", 4},     {"Small", 2}, {"Word", 2}, {"L", 8},
                        {"F", 8},   {"C", 8},  {"B", 2},     {"D", 4},     {"Tm", 4},   {"DT", 8},
                        {"TS", 16}, {"M", 0},  {"Bytes", 4}, {"VB", 8},    {"G", 39}};
  for (const Case& c : cases) EXPECT_EQ(F(c.name)->DataSize(), c.size) << c.name;
}

TEST_F(FieldTest, NewRecordFieldsAreNullAndReadAsEmptyOrZero) {
  // Every field of the appended record starts null. AsString reads "" and AsVariant a null variant
  // for each of these kinds.
  for (const char* name : {"S", "W", "I", "L", "F", "C", "B", "D", "DT", "M", "Bl", "Bytes"}) {
    TField* f = F(name);
    EXPECT_TRUE(f->IsNull()) << name;
    EXPECT_EQ(f->AsString(), "") << name;
    EXPECT_TRUE(VarIsNull(f->AsVariant())) << name;
  }
  EXPECT_EQ(F("I")->AsInteger(), 0);
  EXPECT_DOUBLE_EQ(F("F")->AsFloat(), 0);
  EXPECT_FALSE(F("B")->AsBoolean());
  // A null memo or blob shows the lowercase text; once it holds a value it shows "(MEMO)" or
  // "(BLOB)", as tested further on.
  EXPECT_EQ(F("M")->DisplayText(), "(memo)");
  EXPECT_EQ(F("Bl")->DisplayText(), "(blob)");
}

TEST_F(FieldTest, SetAsStringConvertsToTheFieldsType) {
  struct Case {
    const char* field;
    std::string input;
    std::string as_string;
  };
  // Reading back shows how each type normalises text. " 42 " becomes "42", "1E3" becomes "1000",
  // "$1,234.5" drops the symbol and separator, and "true" becomes "True". A date-time without a
  // time part prints as the date alone. "fits8chr" exactly fills S, and Bytes keeps its embedded
  // zero byte.
  const Case cases[] = {
      {"S", "hello", "hello"},
      {"S", "fits8chr", "fits8chr"},
      {"W", "wide", "wide"},
      {"I", " 42 ", "42"},
      {"I", "-7", "-7"},
      {"Small", "-32768", "-32768"},
      {"Word", "65535", "65535"},
      {"L", "9000000000", "9000000000"},
      {"F", "2.5", "2.5"},
      {"F", "1E3", "1000"},
      {"C", "$1,234.5", "1234.5"},
      {"B", "true", "True"},
      {"B", "F", "False"},
      {"D", "2021-03-04", "2021-03-04"},
      {"Tm", "13:14:15", "13:14:15"},
      {"DT", "2021-03-04 05:06:07", "2021-03-04 05:06:07"},
      {"DT", "2021-03-04", "2021-03-04"},
      {"TS", "1999-12-31 23:59:59", "1999-12-31 23:59:59"},
      {"M", "memo text", "memo text"},
      {"Bytes", std::string("ab\0c", 4), std::string("ab\0c", 4)},
      {"VB", "xyz", "xyz"},
  };
  for (const Case& c : cases) {
    F(c.field)->SetAsString(c.input);
    EXPECT_EQ(F(c.field)->AsString(), c.as_string) << c.field << " <- " << c.input;
    EXPECT_FALSE(F(c.field)->IsNull()) << c.field;
  }
}

TEST_F(FieldTest, InvalidTextIsRefusedAndLeavesTheValue) {
  struct Case {
    const char* field;
    const char* input;
    const char* message;
  };
  // Text that does not parse is quoted in the message. A value out of range is printed unquoted
  // together with the type's limits, for example 0 to 65535 when Word is given "-1".
  const Case cases[] = {
      {"I", "12x", "'12x' is not a valid integer value for field 'I'"},
      {"I", "3000000000",
       "3000000000 is not a valid value for field 'I'. The allowed range is "
       "-2147483648 to 2147483647"},
      {"Small", "40000",
       "40000 is not a valid value for field 'Small'. The allowed range is "
       "-32768 to 32767"},
      {"Word", "-1", "-1 is not a valid value for field 'Word'. The allowed range is 0 to 65535"},
      {"F", "abc", "'abc' is not a valid floating point value for field 'F'"},
      {"B", "maybe", "'maybe' is not a valid boolean value for field 'B'"},
      {"D", "not a date", "'not a date' is not a valid date for field 'D'"},
  };
  for (const Case& c : cases) {
    // The field first gets a non-null value, so the IsNull check after the exception shows the
    // refused text left it untouched.
    F(c.field)->SetAsVariant(int32_t{1});
    try {
      F(c.field)->SetAsString(c.input);
      ADD_FAILURE() << c.field << " accepted " << c.input;
    } catch (const EDatabaseError& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
    EXPECT_FALSE(F(c.field)->IsNull()) << c.field;
  }
}

TEST_F(FieldTest, EmptyTextMakesTheFieldNull) {
  // For these kinds, empty text makes the field null rather than storing "" or zero.
  for (const char* name : {"S", "W", "I", "L", "F", "C", "B", "D", "DT"}) {
    F(name)->SetAsVariant(int32_t{1});
    F(name)->SetAsString("");
    EXPECT_TRUE(F(name)->IsNull()) << name;
  }
}

TEST_F(FieldTest, ClearMakesAnyFieldNull) {
  F("I")->SetAsInteger(5);
  F("M")->SetAsString("x");
  F("I")->Clear();
  F("M")->Clear();
  EXPECT_TRUE(F("I")->IsNull());
  EXPECT_TRUE(F("M")->IsNull());
}

TEST_F(FieldTest, NumericAccessors) {
  // Integer fields round floats half to even: 2.5 becomes 2 and 3.5 becomes 4.
  F("I")->SetAsFloat(2.5);  // rounds half to even
  EXPECT_EQ(F("I")->AsInteger(), 2);
  F("I")->SetAsFloat(3.5);
  EXPECT_EQ(F("I")->AsInteger(), 4);
  EXPECT_DOUBLE_EQ(F("I")->AsFloat(), 4);
  EXPECT_EQ(F("I")->AsLargeInt(), 4);
  F("L")->SetAsLargeInt(int64_t{1} << 40);
  EXPECT_EQ(F("L")->AsLargeInt(), int64_t{1} << 40);
  // 2^40 does not fit in 32 bits, so reading it as an integer raises.
  EXPECT_THROW(F("L")->AsInteger(), EDatabaseError);
  F("F")->SetAsInteger(7);
  EXPECT_DOUBLE_EQ(F("F")->AsFloat(), 7);
  F("F")->SetAsFloat(2.75);
  // 2.75 read as an integer gives 3.
  EXPECT_EQ(F("F")->AsInteger(), 3);
  F("C")->SetAsCurrency(12.345);
  EXPECT_DOUBLE_EQ(F("C")->AsCurrency(), 12.345);
  // A string field takes integers as text and parses them back. After "abc" is stored, the integer
  // read fails.
  F("S")->SetAsInteger(123);
  EXPECT_EQ(F("S")->AsInteger(), 123);
  EXPECT_DOUBLE_EQ(F("S")->AsFloat(), 123);
  F("S")->SetAsString("abc");
  EXPECT_THROW(F("S")->AsInteger(), EDatabaseError);
  EXPECT_THROW(F("I")->AsBoolean(), EDatabaseError) << "integers have no Boolean form";
  try {
    F("I")->AsDateTime();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Cannot access field 'I' as type DateTime");
  }
}

TEST_F(FieldTest, IntegerFieldHonoursMinAndMax) {
  auto* f = static_cast<TIntegerField*>(F("I"));
  // The bounds are inclusive: 10 is accepted, 11 and 0 are refused, and the field keeps 10.
  f->SetMinValue(1);
  f->SetMaxValue(10);
  f->SetAsInteger(10);
  EXPECT_THROW(f->SetAsInteger(11), EDatabaseError);
  EXPECT_THROW(f->SetAsInteger(0), EDatabaseError);
  EXPECT_EQ(f->AsInteger(), 10);
}

TEST_F(FieldTest, VariantsRoundTrip) {
  F("I")->SetAsVariant(std::string("17"));
  // The variant read back carries each field's own type. Smallint gives int16_t, Largeint int64_t
  // and Currency VarCurrency, while Float gives double even after a VarCurrency was written.
  EXPECT_EQ(std::get<int32_t>(F("I")->AsVariant()), 17);
  F("Small")->SetAsVariant(int32_t{-5});
  EXPECT_EQ(std::get<int16_t>(F("Small")->AsVariant()), -5);
  F("L")->SetAsVariant(2.0);
  EXPECT_EQ(std::get<int64_t>(F("L")->AsVariant()), 2);
  F("F")->SetAsVariant(VarCurrency{3.25});
  EXPECT_DOUBLE_EQ(std::get<double>(F("F")->AsVariant()), 3.25);
  F("C")->SetAsVariant(4.5);
  EXPECT_EQ(std::get<VarCurrency>(F("C")->AsVariant()).amount, 4.5);
  F("B")->SetAsVariant(int32_t{1});
  EXPECT_EQ(std::get<bool>(F("B")->AsVariant()), true);
  F("B")->SetAsVariant(std::string("False"));
  EXPECT_EQ(std::get<bool>(F("B")->AsVariant()), false);
  F("W")->SetAsVariant(std::u16string(u"\u00e9t\u00e9"));
  EXPECT_EQ(std::get<std::u16string>(F("W")->AsVariant()), u"\u00e9t\u00e9");
  // é is the byte 0xE9 in Windows-1252.
  EXPECT_EQ(F("W")->AsString(), "\xe9t\xe9") << "single-byte text is Windows-1252";
  F("D")->SetAsVariant(VarDate{44000.75});
  // Writing VarDate 44000.75 to a date field stores 44000.0, dropping the time fraction.
  EXPECT_EQ(std::get<VarDate>(F("D")->AsVariant()).value, 44000.0) << "a date keeps no time";
  F("S")->SetAsVariant(VarNull{});
  EXPECT_TRUE(F("S")->IsNull());
}

TEST_F(FieldTest, DateTimeNativeForms) {
  // The value is 2020-02-29 at 06:30:00.250.
  const TDateTime value = EncodeDate(2020, 2, 29) + EncodeTime(6, 30, 0, 250);
  F("D")->SetAsDateTime(value);
  F("Tm")->SetAsDateTime(value);
  F("DT")->SetAsDateTime(value);
  F("TS")->SetAsDateTime(value);
  int32_t day = 0;
  ASSERT_TRUE(F("D")->GetData(&day));
  // The native forms are as follows. The date is a day count with 0001-01-01 as day 1, here
  // 737484. The time is milliseconds since midnight, 6·3600000 + 30·60000 + 250 = 23400250. The
  // date-time is days × 86400000 plus those milliseconds. The time stamp keeps each part
  // separately.
  EXPECT_EQ(day, 737484) << "2020-02-29 counted from 0001-01-01 as day 1";
  int32_t msecs = 0;
  ASSERT_TRUE(F("Tm")->GetData(&msecs));
  EXPECT_EQ(msecs, (6 * 3600 + 30 * 60) * 1000 + 250);
  double stamp = 0;
  ASSERT_TRUE(F("DT")->GetData(&stamp));
  EXPECT_DOUBLE_EQ(stamp, 737484.0 * 86400000 + msecs);
  TSQLTimeStamp ts;
  ASSERT_TRUE(F("TS")->GetData(&ts));
  EXPECT_EQ(ts, (TSQLTimeStamp{2020, 2, 29, 6, 30, 0, 250}));
  EXPECT_DOUBLE_EQ(F("DT")->AsDateTime(), value);
  // The time stamp and time forms are compared within a tolerance rather than exactly.
  EXPECT_NEAR(F("TS")->AsDateTime(), value, 1e-9);
  EXPECT_DOUBLE_EQ(F("D")->AsDateTime(), EncodeDate(2020, 2, 29));
  EXPECT_NEAR(F("Tm")->AsDateTime(), EncodeTime(6, 30, 0, 250), 1e-12);

  // Before 1899-12-30 the time still counts forward from midnight.
  const TDateTime old = EncodeDate(1800, 1, 1) - 0.25;  // 1800-01-01 06:00
  F("DT")->SetAsDateTime(old);
  EXPECT_DOUBLE_EQ(F("DT")->AsDateTime(), old);
  EXPECT_EQ(F("DT")->AsString(), "1800-01-01 06:00:00");
}

// Within half a millisecond of midnight a date field keeps the day the value
// falls on and a time field the last millisecond of it, while the date-time
// forms move to the next midnight: forward in time before 1899-12-30 too.
TEST_F(FieldTest, DateTimeFieldsRoundNearMidnightByTheStoredForm) {
  // This is 0.2 ms short of a whole day, as a fraction of a day. The date keeps its day and the
  // time is held at the last millisecond, 86399999. The date-time and time stamp forms move to the
  // next midnight.
  const double almost_a_day = (kMSecsPerDay - 0.2) / kMSecsPerDay;
  struct Case {
    const char* what;
    TDateTime value;
    int32_t day;
    TSQLTimeStamp next_midnight;
  };
  const Case cases[] = {
      {"2020-02-29 23:59:59.9998",
       EncodeDate(2020, 2, 29) + almost_a_day,
       737484,
       {2020, 3, 1, 0, 0, 0, 0}},
      {"1800-01-01 23:59:59.9998",
       EncodeDate(1800, 1, 1) - almost_a_day,
       657072,
       {1800, 1, 2, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* name : {"D", "Tm", "DT", "TS"}) F(name)->SetAsDateTime(c.value);
    int32_t day = 0;
    ASSERT_TRUE(F("D")->GetData(&day));
    EXPECT_EQ(day, c.day);
    int32_t msecs = 0;
    ASSERT_TRUE(F("Tm")->GetData(&msecs));
    EXPECT_EQ(msecs, kMSecsPerDay - 1);
    double stamp = 0;
    ASSERT_TRUE(F("DT")->GetData(&stamp));
    EXPECT_DOUBLE_EQ(stamp, (c.day + 1.0) * kMSecsPerDay);
    TSQLTimeStamp ts;
    ASSERT_TRUE(F("TS")->GetData(&ts));
    EXPECT_EQ(ts, c.next_midnight);
    EXPECT_DOUBLE_EQ(F("DT")->AsDateTime(), DayNumberToDateTime(c.day + 1));
    EXPECT_DOUBLE_EQ(F("TS")->AsDateTime(), DayNumberToDateTime(c.day + 1));
  }
}

TEST_F(FieldTest, DisplayFormatOnlyChangesTheDisplayText) {
  auto* d = static_cast<TDateTimeField*>(F("D"));
  d->SetAsDateTime(EncodeDate(2008, 7, 9));
  // The format applies only to DisplayText. Text still uses the locale's form, "2008-07-09".
  d->SetDisplayFormat("mmmm d, yyyy");
  EXPECT_EQ(d->DisplayText(), "July 9, 2008");
  EXPECT_EQ(d->Text(), "2008-07-09");
}

TEST_F(FieldTest, CurrencyDisplayAndEditText) {
  TFormatSettings s = TFormatSettings::CLocale();
  s.currency_string = "$";
  s.currency_decimals = 2;
  s.thousand_separator = ',';
  SetFormatSettings(s);
  struct Case {
    double value;
    const char* display;
    const char* edit;
  };
  // Values are rounded to two decimals: -0.125 shows as -$0.13 and 0.001 as $0.00. The edit text
  // has neither the symbol nor thousand separators.
  const Case cases[] = {{1234.5, "$1,234.50", "1234.50"},
                        {-0.125, "-$0.13", "-0.13"},
                        {1000000, "$1,000,000.00", "1000000.00"},
                        {0.001, "$0.00", "0.00"}};
  for (const Case& c : cases) {
    F("C")->SetAsFloat(c.value);
    EXPECT_EQ(F("C")->DisplayText(), c.display) << c.value;
    EXPECT_EQ(F("C")->EditText(), c.edit) << c.value;
    EXPECT_EQ(F("F")->DisplayText(), "") << "a null float shows nothing";
  }
  F("F")->SetAsFloat(1234.5);
  EXPECT_EQ(F("F")->DisplayText(), "1234.5");
  // With the currency flag set, a float field displays in the currency format.
  static_cast<TFloatField*>(F("F"))->SetCurrency(true);
  EXPECT_EQ(F("F")->DisplayText(), "$1,234.50");
}

TEST_F(FieldTest, BooleanDisplayValues) {
  auto* b = static_cast<TBooleanField*>(F("B"));
  // After SetDisplayValues("Yes;No"), "y" and "NO" are accepted and "True" is refused. The display
  // text and AsString then use the given words. True is stored natively as the int16 -1.
  b->SetDisplayValues("Yes;No");
  b->SetAsString("y");
  EXPECT_TRUE(b->AsBoolean());
  EXPECT_EQ(b->DisplayText(), "Yes");
  b->SetAsString("NO");
  EXPECT_EQ(b->AsString(), "No");
  int16_t raw = 0;
  b->SetAsBoolean(true);
  ASSERT_TRUE(b->GetData(&raw));
  EXPECT_EQ(raw, -1);
  EXPECT_THROW(b->SetAsString("True"), EDatabaseError);
}

TEST_F(FieldTest, BlobAndMemoValuesGoThroughStreams) {
  // The CR LF pair survives the round trip through the memo's stream.
  F("M")->SetAsString("first line\r\nsecond");
  EXPECT_EQ(F("M")->AsString(), "first line\r\nsecond");
  EXPECT_EQ(F("M")->DisplayText(), "(MEMO)");
  EXPECT_EQ(F("M")->EditText(), "first line\r\nsecond");
  auto* blob = static_cast<TBlobField*>(F("Bl"));
  const std::string bytes("\x00\x01\xff", 3);
  blob->SetAsBytes(bytes);
  EXPECT_EQ(blob->AsBytes(), bytes);
  EXPECT_EQ(blob->BlobSize(), 3);
  EXPECT_EQ(blob->DisplayText(), "(BLOB)");
  F("WM")->SetAsWideString(u"\u0416x");
  EXPECT_EQ(F("WM")->AsWideString(), u"\u0416x");
  // Ж has no Windows-1252 form, so the single-byte text shows '?'.
  EXPECT_EQ(F("WM")->AsString(), "?x");
  // After Post the dataset is no longer in insert state. The stored values stay readable, but
  // writes fail until Edit is called.
  ds_.Post();
  EXPECT_EQ(F("M")->AsString(), "first line\r\nsecond");
  EXPECT_EQ(blob->AsBytes(), bytes);
  // Writing outside edit state is refused by the stream.
  EXPECT_THROW(F("M")->SetAsString("no"), EDatabaseError);
  ds_.Edit();
  F("M")->SetAsString("");
  EXPECT_TRUE(F("M")->IsNull()) << "a write stream empties the value";
}

TEST_F(FieldTest, ChangingABlobThroughAStreamIsAFieldChange) {
  std::vector<std::string> changed;
  // Writing a memo through its stream still fires OnChange exactly once and marks the dataset
  // modified.
  F("M")->OnChange = [&](TField& f) { changed.push_back(f.FieldName()); };
  F("M")->SetAsString("x");
  EXPECT_EQ(changed, (std::vector<std::string>{"M"}));
  EXPECT_TRUE(ds_.Modified());
}

TEST_F(FieldTest, TextEventsReplaceTheConversion) {
  TField* f = F("I");
  // The handlers replace the conversions. SetText("abcd") stores the length 4, and the flag
  // chooses between "shown" and "edited". AsString does not use the handlers.
  f->OnGetText = [](TField& sender, std::string& text, bool display) {
    text = (display ? "shown " : "edited ") + std::to_string(sender.AsInteger());
  };
  f->OnSetText = [](TField& sender, const std::string& text) {
    sender.SetAsInteger(static_cast<int32_t>(text.size()));
  };
  f->SetText("abcd");
  EXPECT_EQ(f->AsInteger(), 4);
  EXPECT_EQ(f->DisplayText(), "shown 4");
  EXPECT_EQ(f->Text(), "edited 4");
  EXPECT_EQ(f->AsString(), "4") << "AsString ignores the text events";
}

TEST_F(FieldTest, ValidateSeesTheNewValueAndCanRefuseIt) {
  TField* f = F("I");
  f->SetAsInteger(1);
  std::vector<int> seen;
  // The handler reads the pending value through Validate's buffer. When it throws on -3 the stored
  // 5 remains, and OnChange fires only for the accepted write.
  f->OnValidate = [&](TField& sender) {
    seen.push_back(sender.AsInteger());
    if (sender.AsInteger() < 0) throw EDatabaseError("negative");
  };
  int changes = 0;
  f->OnChange = [&](TField&) { ++changes; };
  f->SetAsInteger(5);
  EXPECT_THROW(f->SetAsInteger(-3), EDatabaseError);
  EXPECT_EQ(seen, (std::vector<int>{5, -3}));
  EXPECT_EQ(f->AsInteger(), 5);
  EXPECT_EQ(changes, 1);
}

TEST_F(FieldTest, ReadOnlyFieldRefusesWrites) {
  // In insert state, a read-only field refuses writes with its name in the message, while other
  // fields stay modifiable.
  F("S")->SetReadOnly(true);
  EXPECT_FALSE(F("S")->CanModify());
  try {
    F("S")->SetAsString("x");
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Field 'S' cannot be modified");
  }
  EXPECT_TRUE(F("I")->CanModify());
}

TEST_F(FieldTest, DisplayPropertiesDefaults) {
  TField* f = F("S");
  EXPECT_EQ(f->DisplayLabel(), "S");
  f->SetDisplayLabel("Surname");
  EXPECT_EQ(f->DisplayLabel(), "Surname");
  // With no explicit width, S uses its Size of 8. The Boolean field's default is 5.
  EXPECT_EQ(f->DisplayWidth(), 8);
  f->SetDisplayWidth(30);
  EXPECT_EQ(f->DisplayWidth(), 30);
  EXPECT_TRUE(f->Visible());
  EXPECT_EQ(F("B")->DisplayWidth(), 5);
  EXPECT_EQ(f->Index(), 0);
  EXPECT_EQ(F("G")->Index(), 18);
  EXPECT_THROW(f->SetSize(3), EDatabaseError) << "size changes need a closed dataset";
}

TEST(FieldWithoutDataSetTest, ValueAccessNeedsADataSet) {
  // An unbound field can be named but not read. The message uses the field name because no label
  // is set.
  TIntegerField f(nullptr);
  f.SetFieldName("Lonely");
  try {
    f.AsInteger();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Field 'Lonely' has no dataset");
  }
}

TEST(FieldOwnershipTest, DestroyingAFieldRemovesItFromItsDataSet) {
  TestMemoryDataSet ds;
  // The field is owned by the dataset and bound to it. Lookup by "x" finds "X", and deleting the
  // field empties the dataset's field list.
  auto* f = new TIntegerField(&ds);
  f->SetFieldName("X");
  f->SetDataSet(&ds);
  EXPECT_EQ(ds.FindField("x"), f);
  delete f;
  EXPECT_EQ(ds.FieldCount(), 0);
}

// Text longer than its field is refused with the field's name, never cut;
// text that fits, up to the last character, is kept whole.
TEST_F(FieldTest, TextLongerThanItsFieldIsRefused) {
  // Exactly eight characters fit in both S and W. A ninth character raises a message giving the
  // value and the limit, and the field keeps its earlier value.
  F("S")->SetAsString("12345678");
  EXPECT_EQ(F("S")->AsString(), "12345678");
  F("W")->SetAsString("abcdefgh");
  EXPECT_EQ(F("W")->AsString(), "abcdefgh");
  for (const char* name : {"S", "W"}) {
    try {
      F(name)->SetAsString("123456789");
      ADD_FAILURE() << name << ": a nine-character text was accepted";
    } catch (const EDatabaseError& e) {
      EXPECT_EQ(std::string(e.what()),
                std::string("Value '123456789' is too long for field '") + name +
                    "': at most 8 characters");
    }
  }
  EXPECT_EQ(F("S")->AsString(), "12345678") << "the refused value left the field as it was";
}


}  // namespace
}  // namespace platform
