/*
 * Checks ConvertValue, which turns raw bytes of one base field type, with an optional size, into
 * another type's bytes or throws EQELException. The Rules() table gives at least one case per
 * conversion rule, and each case is compared byte for byte. A sweep over every pair of type codes
 * checks the HasRule predicate. Pairs it names must convert or refuse the value with 30051, and
 * all other pairs must fail with 30052. Further tests check the 30051 message text and how number,
 * date and time text follows the settings passed to platform::SetFormatSettings, including a round
 * trip through many locales.
 */
#include "engine/core/values/value_conversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <set>

#include "engine/core/values/date_time_values.h"
#include "testing/engine/test_values.h"

namespace qel {
namespace {

using namespace test;

// Builds a day number through the platform's own date encoding, so expected values use the same
// day count the converter writes. Day(2011, 3, 5) is the date behind every DATE and DATETIME rule
// in the table.
int32_t Day(int32_t y, int32_t m, int32_t d) {
  return platform::DateTimeToDayNumber(platform::EncodeDate(y, m, d));
}

// One conversion case: the source type and its bytes, the size handed to ConvertValue, and the
// exact bytes the target type must come out as.
struct Rule {
  TQELBaseFieldType from;
  Bytes value;
  // Passed unchanged as ConvertValue's size. MEMO and WIDEMEMO cases set it so the content ends
  // there: Raw("abcdef") with size 2 gives "ab", and a two-character WIDEMEMO takes 4.
  int32_t size;  // -1: unknown
  TQELBaseFieldType to;
  Bytes expected;
};

class ValueConversionTest : public CLocaleTest {};

// One or more cases for each rule of the conversion table.
std::vector<Rule> Rules() {
  // The expected DATE rules write this day number unchanged, and DATETIME rules pair it with a
  // millisecond time.
  const int32_t day = Day(2011, 3, 5);
  // 3723000 = 3600000 (1 h) + 120000 (2 min) + 3000 (3 s).
  const int32_t ms = 3723000;  // 01:02:03
  // Some expected bytes encode behaviour worth knowing. Numbers cut toward zero: -2.7 gives -2 and
  // 255.9 gives 255. CURRENCY keeps four decimals, so 12.34567 gives 12.3457. A FLOAT's fraction
  // is part of a day, so 0.75 gives 64800000 ms, and a negative one borrows a day: -0.25 is day -1
  // plus 64800000. FLOAT to TIME wraps at a day: 100000000 - 86400000 = 13600000. Text "yes" gives
  // false, and any nonzero LOGICAL reads as 1.
  return {
      // CHAR, STRING sources.
      {bftString, Text("abc"), 4, bftChar, Text("abc")},
      {bftChar, Text("abc"), 6, bftString, Text("abc")},
      {bftString, Text("abc"), -1, bftBlob, Text("abc")},
      {bftChar, Text("ab\x80"), -1, bftWideChar, Wide(u"ab\u20AC")},
      {bftString, Text("ab"), -1, bftWideString, Wide(u"ab")},
      {bftString, Text("-5"), -1, bftShortint, LE<int8_t>(-5)},
      {bftString, Text("-32768"), -1, bftSmallint, LE<int16_t>(-32768)},
      {bftString, Text(" -7 "), -1, bftInteger, LE<int32_t>(-7)},
      {bftString, Text("9000000000"), -1, bftLargeint, LE<int64_t>(9000000000)},
      {bftString, Text("255"), -1, bftByte, LE<uint8_t>(255)},
      {bftString, Text("65535"), -1, bftWord, LE<uint16_t>(65535)},
      {bftString, Text("0"), -1, bftCardinal, LE<uint32_t>(0)},
      {bftString, Text("4000000000"), -1, bftCardinal, LE<uint32_t>(4000000000u)},
      {bftString, Text("4294967295"), -1, bftCardinal, LE<uint32_t>(0xFFFFFFFF)},
      {bftWideString, Wide(u"3000000000"), -1, bftCardinal, LE<uint32_t>(3000000000u)},
      {bftString, Text("1.5"), -1, bftSingle, LE<float>(1.5f)},
      {bftString, Text("-2.25e2"), -1, bftFloat, LE<double>(-225)},
      {bftString, Text("0.1"), -1, bftExtended, Ext(0.1L)},
      {bftString, Text("2011-03-05"), -1, bftDate, LE<int32_t>(day)},
      {bftString, Text("2011-03-05 10:00:00"), -1, bftDate, LE<int32_t>(day)},
      {bftString, Text("2011-3-5"), -1, bftDate, LE<int32_t>(day)},  // platform format
      {bftString, Text("01:02:03"), -1, bftTime, LE<int32_t>(ms)},
      {bftString, Text("1:02:03"), -1, bftTime, LE<int32_t>(ms)},  // platform format
      {bftString, Text("2011-03-05 01:02:03"), -1, bftDateTime, DT(day, ms)},
      {bftString, Text("2011-3-5 1:02:03"), -1, bftDateTime, DT(day, ms)},
      {bftString, Text("true"), -1, bftLogical, LE<int16_t>(-1)},
      {bftString, Text("1"), -1, bftLogical, LE<int16_t>(-1)},
      {bftString, Text("yes"), -1, bftLogical, LE<int16_t>(0)},
      {bftString, Text("12.34567"), -1, bftCurrency, LE<double>(12.3457)},
      // WIDECHAR, WIDESTRING sources.
      {bftWideString, Wide(u"ab\u20AC"), -1, bftString, Text("ab\x80")},
      {bftWideChar, Wide(u"a\u0416"), -1, bftChar, Text("a?")},
      {bftWideChar, Wide(u"xy"), -1, bftWideString, Wide(u"xy")},
      {bftWideString, Wide(u"xy"), -1, bftBlob, Wide(u"xy")},
      {bftWideString, Wide(u"42"), -1, bftInteger, LE<int32_t>(42)},
      {bftWideString, Wide(u"1.5"), -1, bftFloat, LE<double>(1.5)},
      {bftWideString, Wide(u"TRUE"), -1, bftLogical, LE<int16_t>(-1)},
      {bftWideString, Wide(u"3.25"), -1, bftCurrency, LE<double>(3.25)},
      {bftWideString, Wide(u"2011-3-5"), -1, bftDate, LE<int32_t>(day)},
      {bftWideString, Wide(u"1:02:03"), -1, bftTime, LE<int32_t>(ms)},
      {bftWideString, Wide(u"2011-03-05 01:02:03"), -1, bftDateTime, DT(day, ms)},
      // MEMO sources: a known size is the whole content.
      {bftMemo, Raw("abc"), 3, bftString, Text("abc")},
      {bftMemo, Raw("abc"), 3, bftBlob, Text("abc")},
      {bftMemo, Raw("abcdef"), 2, bftChar, Text("ab")},
      {bftMemo, Raw("ab"), 2, bftWideString, Wide(u"ab")},
      {bftMemo, Raw("42"), 2, bftLargeint, LE<int64_t>(42)},
      {bftMemo, Raw("-3"), 2, bftInteger, LE<int32_t>(-3)},
      {bftMemo, Raw("1.5"), 3, bftFloat, LE<double>(1.5)},
      {bftMemo, Raw("2011-3-5"), 8, bftDate, LE<int32_t>(day)},
      {bftMemo, Raw("TRUE"), 4, bftLogical, LE<int16_t>(-1)},
      // WIDEMEMO sources.
      {bftWideMemo, Wide(u"a\u20AC", false), 4, bftString, Text("a\x80")},
      {bftWideMemo, Wide(u"ab", false), 4, bftWideChar, Wide(u"ab")},
      {bftWideMemo, Wide(u"12", false), 4, bftSmallint, LE<int16_t>(12)},
      {bftWideMemo, Wide(u"12", false), 4, bftLargeint, LE<int64_t>(12)},
      {bftWideMemo, Wide(u"ab", false), 4, bftBlob, Wide(u"ab")},
      // Integer sources.
      {bftSmallint, LE<int16_t>(-1), -1, bftString, Text("-1")},
      {bftWord, LE<uint16_t>(65535), -1, bftWideString, Wide(u"65535")},
      {bftCardinal, LE<uint32_t>(4294967295u), -1, bftChar, Text("4294967295")},
      {bftSmallint, LE<int16_t>(255), -1, bftByte, LE<uint8_t>(255)},
      {bftSmallint, LE<int16_t>(32767), -1, bftCardinal, LE<uint32_t>(32767)},
      {bftWord, LE<uint16_t>(65535), -1, bftInteger, LE<int32_t>(65535)},
      {bftLargeint, LE<int64_t>(-2147483648LL), -1, bftInteger, LE<int32_t>(INT32_MIN)},
      {bftByte, LE<uint8_t>(127), -1, bftShortint, LE<int8_t>(127)},
      {bftInteger, LE<int32_t>(7), -1, bftSingle, LE<float>(7)},
      {bftInteger, LE<int32_t>(-7), -1, bftFloat, LE<double>(-7)},
      {bftLargeint, LE<int64_t>(1LL << 62), -1, bftExtended, Ext(4611686018427387904.0L)},
      {bftCardinal, LE<uint32_t>(3000000000u), -1, bftCurrency, LE<double>(3e9)},
      {bftInteger, LE<int32_t>(734000), -1, bftDate, LE<int32_t>(734000)},
      {bftInteger, LE<int32_t>(5000), -1, bftTime, LE<int32_t>(5000)},
      {bftInteger, LE<int32_t>(734000), -1, bftDateTime, DT(734000, 0)},
      {bftShortint, LE<int8_t>(-3), -1, bftLogical, LE<int16_t>(-1)},
      {bftByte, LE<uint8_t>(0), -1, bftLogical, LE<int16_t>(0)},
      // SINGLE, FLOAT, EXTENDED sources.
      {bftFloat, LE<double>(1.5), -1, bftString, Text("1.5")},
      {bftSingle, LE<float>(0.25f), -1, bftWideString, Wide(u"0.25")},
      {bftExtended, Ext(1e20L), -1, bftChar, Text("1E20")},
      {bftFloat, LE<double>(-2.7), -1, bftInteger, LE<int32_t>(-2)},
      {bftFloat, LE<double>(255.9), -1, bftByte, LE<uint8_t>(255)},
      {bftFloat, LE<double>(1.1), -1, bftSingle, LE<float>(1.1f)},
      {bftSingle, LE<float>(0.5f), -1, bftFloat, LE<double>(0.5)},
      {bftFloat, LE<double>(0.1), -1, bftExtended, Ext(static_cast<long double>(0.1))},
      {bftExtended, Ext(2.5L), -1, bftCurrency, LE<double>(2.5)},
      {bftFloat, LE<double>(734000.75), -1, bftDate, LE<int32_t>(734000)},
      {bftFloat, LE<double>(100000000.0), -1, bftTime, LE<int32_t>(13600000)},
      {bftFloat, LE<double>(734000.75), -1, bftDateTime, DT(734000, 64800000)},
      {bftFloat, LE<double>(-0.25), -1, bftDateTime, DT(-1, 64800000)},  // borrows a day
      {bftFloat, LE<double>(-1.5), -1, bftDateTime, DT(-2, 43200000)},
      {bftFloat, LE<double>(0), -1, bftLogical, LE<int16_t>(0)},
      {bftSingle, LE<float>(0.5f), -1, bftLogical, LE<int16_t>(-1)},
      // DATE sources.
      {bftDate, LE<int32_t>(day), -1, bftString, Text("2011-03-05")},
      {bftDate, LE<int32_t>(day), -1, bftWideChar, Wide(u"2011-03-05")},
      {bftDate, LE<int32_t>(kEmptyDate), -1, bftString, Text("")},
      {bftDate, LE<int32_t>(day), -1, bftInteger, LE<int32_t>(day)},
      {bftDate, LE<int32_t>(day), -1, bftCardinal, LE<uint32_t>(static_cast<uint32_t>(day))},
      {bftDate, LE<int32_t>(day), -1, bftFloat, LE<double>(day)},
      {bftDate, LE<int32_t>(day), -1, bftCurrency, LE<double>(day)},
      {bftDate, LE<int32_t>(day), -1, bftTime, LE<int32_t>(day)},
      {bftDate, LE<int32_t>(day), -1, bftDateTime, DT(day, 0)},
      {bftDate, LE<int32_t>(day), -1, bftLogical, LE<int16_t>(-1)},
      {bftDate, LE<int32_t>(kEmptyDate), -1, bftLogical, LE<int16_t>(0)},
      // TIME sources.
      {bftTime, LE<int32_t>(ms), -1, bftString, Text("01:02:03")},
      {bftTime, LE<int32_t>(ms), -1, bftWideString, Wide(u"01:02:03")},
      {bftTime, LE<int32_t>(0), -1, bftString, Text("")},
      {bftTime, LE<int32_t>(ms), -1, bftInteger, LE<int32_t>(ms)},
      {bftTime, LE<int32_t>(ms), -1, bftFloat, LE<double>(ms)},
      {bftTime, LE<int32_t>(ms), -1, bftCurrency, LE<double>(ms)},
      {bftTime, LE<int32_t>(ms), -1, bftDate, LE<int32_t>(ms)},
      {bftTime, LE<int32_t>(ms), -1, bftDateTime, DT(kEmptyDate, ms)},
      {bftTime, LE<int32_t>(0), -1, bftLogical, LE<int16_t>(0)},
      // DATETIME sources.
      {bftDateTime, DT(day, ms), -1, bftString, Text("2011-03-05 01:02:03")},
      {bftDateTime, DT(day, ms), -1, bftWideString, Wide(u"2011-03-05 01:02:03")},
      {bftDateTime, DT(kEmptyDate, 0), -1, bftString, Text("")},
      {bftDateTime, DT(kEmptyDate, ms), -1, bftString, Text("01:02:03")},
      {bftDateTime, DT(day, ms), -1, bftLargeint, LE<int64_t>(day)},
      {bftDateTime, DT(day, 43200000), -1, bftFloat, LE<double>(day + 0.5)},
      {bftDateTime, DT(kEmptyDate, 21600000), -1, bftFloat, LE<double>(0.25)},
      {bftDateTime, DT(0, 1000), -1, bftCurrency, LE<double>(0.0000)},
      {bftDateTime, DT(0, 8640000), -1, bftCurrency, LE<double>(0.1)},
      {bftDateTime, DT(day, ms), -1, bftDate, LE<int32_t>(day)},
      {bftDateTime, DT(day, ms), -1, bftTime, LE<int32_t>(ms)},
      {bftDateTime, DT(kEmptyDate, 0), -1, bftLogical, LE<int16_t>(0)},
      {bftDateTime, DT(kEmptyDate, 1), -1, bftLogical, LE<int16_t>(-1)},
      // LOGICAL sources.
      {bftLogical, LE<int16_t>(-1), -1, bftString, Text("True")},
      {bftLogical, LE<int16_t>(0), -1, bftWideString, Wide(u"False")},
      {bftLogical, LE<int16_t>(5), -1, bftInteger, LE<int32_t>(1)},
      {bftLogical, LE<int16_t>(0), -1, bftByte, LE<uint8_t>(0)},
      {bftLogical, LE<int16_t>(1), -1, bftFloat, LE<double>(1.0)},
      {bftLogical, LE<int16_t>(1), -1, bftExtended, Ext(1.0L)},
      // CURRENCY sources.
      {bftCurrency, LE<double>(12.34567), -1, bftString, Text("12.3457")},
      {bftCurrency, LE<double>(-12.9), -1, bftInteger, LE<int32_t>(-12)},
      {bftCurrency, LE<double>(2.5), -1, bftFloat, LE<double>(2.5)},
      {bftCurrency, LE<double>(0.0), -1, bftLogical, LE<int16_t>(0)},
  };
}

// Checks the size before the bytes. ASSERT_EQ ends the whole test at the first wrong length, so a
// later rule is not reached until that one passes.
TEST_F(ValueConversionTest, EveryRuleGivesItsDocumentedResult) {
  for (const Rule& r : Rules()) {
    // Names the pair so a failure inside the loop points at its rule.
    SCOPED_TRACE(std::string(BaseTypeName(r.from)) + " -> " + std::string(BaseTypeName(r.to)));
    TQELConvertedValue out = ConvertValue(r.value.data(), r.size, r.from, r.to);
    ASSERT_EQ(out.size, static_cast<int32_t>(r.expected.size()));
    EXPECT_EQ(Bytes(out.buffer.data(), out.buffer.data() + out.size), r.expected);
  }
}

// The pairs the table has rules for.
bool HasRule(int from, int to) {
  // Compares type codes as plain integers. Targets 1 to 4 are text, and the scalar set is codes 5
  // to 17 plus 21 and 22.
  auto t = static_cast<TQELBaseFieldType>(to);
  bool text = to >= 1 && to <= 4;
  bool scalar = (to >= 5 && to <= 17) || to == 21 || to == 22;  // numbers, dates, LOGICAL, CURRENCY
  switch (static_cast<TQELBaseFieldType>(from)) {
    case bftChar:
    case bftString:
    case bftWideChar:
    case bftWideString:
    case bftMemo:
    case bftWideMemo:
      // Only text, MEMO and WIDEMEMO sources also reach BLOB.
      return text || scalar || t == bftBlob;
    case bftShortint:
    case bftSmallint:
    case bftInteger:
    case bftLargeint:
    case bftByte:
    case bftWord:
    case bftCardinal:
    case bftSingle:
    case bftFloat:
    case bftExtended:
    case bftDate:
    case bftTime:
    case bftDateTime:
      return text || scalar;
    case bftLogical:
      // LOGICAL reaches text, codes 5 to 14 and itself. It does not reach the other scalar codes,
      // such as CURRENCY.
      return text || (to >= 5 && to <= 14) || t == bftLogical;
    case bftCurrency:
      // CURRENCY reaches the same targets as LOGICAL, plus itself.
      return text || (to >= 5 && to <= 14) || t == bftLogical || t == bftCurrency;
    default:
      // Every other source code, BLOB among them, has no rule to any target.
      return false;
  }
}

// Tries all pairs of codes from 0 to kLastBaseFieldType with size -1 and sorts each outcome by
// whether HasRule names the pair. It then checks that every pair used in Rules() is one HasRule
// names, so the predicate and the table stay in step.
TEST_F(ValueConversionTest, EveryPairWithoutARuleFailsWith30052) {
  std::set<std::pair<int, int>> covered;
  for (const Rule& r : Rules()) covered.insert({r.from, r.to});
  // An 11-byte value large enough for every type; text reads as "1".
  Bytes one = {'1', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  Bytes wide_one = {'1', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  int rule_pairs = 0;
  for (int from = 0; from <= kLastBaseFieldType; ++from) {
    for (int to = 0; to <= kLastBaseFieldType; ++to) {
      auto s = static_cast<TQELBaseFieldType>(from);
      auto t = static_cast<TQELBaseFieldType>(to);
      // Wide text sources and WIDEMEMO get wide_one; every other source gets one.
      const Bytes& value = IsWideBaseType(s) || s == bftWideMemo ? wide_one : one;
      // CodeOf yields the thrown EQELException's code, and 0 when the call returns, as the check
      // for 0 below relies on.
      int32_t code = CodeOf([&] { ConvertValue(value.data(), -1, s, t); });
      SCOPED_TRACE(std::string(BaseTypeName(s)) + " -> " + std::string(BaseTypeName(t)));
      if (HasRule(from, to)) {
        // Counts pairs with a rule, so the total can be checked against the expected sum below.
        ++rule_pairs;
        // A rule may still refuse this particular value ("1" is no date).
        EXPECT_TRUE(code == 0 || code == 30051) << code;
      } else {
        // A pair outside the table must fail with the "no rule" code, whatever the value.
        EXPECT_EQ(code, 30052);
      }
    }
  }
  // text, MEMO and WIDEMEMO sources; numbers and dates; LOGICAL; CURRENCY.
  EXPECT_EQ(rule_pairs, 6 * 20 + 13 * 19 + 15 + 16);
  // Every pair Rules() exercises must be one HasRule counts.
  for (const auto& [from, to] : covered) EXPECT_TRUE(HasRule(from, to)) << from << " " << to;
}

// Each case must throw code 30051 with a message naming both type names. A conversion that returns
// is an explicit failure.
TEST_F(ValueConversionTest, FailedRulesRaise30051WithTypeNames) {
  struct Case {
    TQELBaseFieldType from;
    Bytes value;
    TQELBaseFieldType to;
  };
  // Covers malformed text, values outside the target's finite or integer range, NaN and infinity,
  // impossible dates, and a DATE or TIME outside the calendar.
  const Case cases[] = {
      {bftString, Text("12x"), bftInteger},
      {bftString, Text("1e400"), bftFloat},  // beyond every finite FLOAT
      {bftWideString, Wide(u"1e400"), bftFloat},
      {bftString, Text("1e39"), bftSingle},
      {bftFloat, LE<double>(1e39), bftSingle},
      {bftExtended, Ext(1e400L), bftFloat},
      {bftFloat, LE<double>(INFINITY), bftExtended},
      {bftFloat, LE<double>(std::nan("")), bftCurrency},
      {bftString, Text("1,5"), bftFloat},        // only "." separates decimals
      {bftString, Text("2011-13-01"), bftDate},  // the reader matches, the date is impossible
      {bftString, Text("soon"), bftTime},
      {bftMemo, Text("9000000000"), bftLargeint},              // MEMO parses 32 bits
      {bftWideString, Wide(u"2011-03-05 01:02:03"), bftDate},  // no digit readers for wide text
      {bftFloat, LE<double>(1e30), bftInteger},
      {bftFloat, LE<double>(std::nan("")), bftLargeint},
      {bftDate, LE<int32_t>(0), bftString},  // day 0 is before the calendar
      {bftTime, LE<int32_t>(-5), bftString},
      // A number outside an integer target's range is refused, not cut to
      // its low-order bytes.
      {bftString, Text("70000"), bftSmallint},
      {bftString, Text("300"), bftByte},
      {bftString, Text("-129"), bftShortint},
      {bftString, Text("-1"), bftCardinal},
      {bftString, Text("4294967296"), bftCardinal},
      {bftString, Text("65536"), bftWord},
      {bftSmallint, LE<int16_t>(-1), bftByte},
      {bftSmallint, LE<int16_t>(-1), bftCardinal},
      {bftLargeint, LE<int64_t>(0x100000005), bftInteger},
      {bftLargeint, LE<int64_t>(-2147483649LL), bftInteger},
      {bftByte, LE<uint8_t>(200), bftShortint},
      {bftWord, LE<uint16_t>(40000), bftSmallint},
      {bftCardinal, LE<uint32_t>(3000000000u), bftInteger},
      {bftInteger, LE<int32_t>(-1), bftWord},
      {bftFloat, LE<double>(300.9), bftByte},
      {bftFloat, LE<double>(-129.5), bftShortint},
      {bftExtended, Ext(1e19L), bftLargeint},
      {bftSingle, LE<float>(4294967296.0f), bftCardinal},
      {bftCurrency, LE<double>(70000), bftSmallint},
      {bftDate, LE<int32_t>(734000), bftWord},
  };
  for (const Case& c : cases) {
    try {
      ConvertValue(c.value.data(), -1, c.from, c.to);
      // Reached only when no exception was thrown.
      ADD_FAILURE() << BaseTypeName(c.from) << " -> " << BaseTypeName(c.to);
    } catch (const EQELException& e) {
      EXPECT_EQ(e.NativeError(), 30051);
      // The message is built from BaseTypeName of each side, with the names in single quotes.
      EXPECT_EQ(e.Text(), "Cannot cast from '" + std::string(BaseTypeName(c.from)) + "' to '" +
                              std::string(BaseTypeName(c.to)) + "'");
    }
  }
}

// With ',' as the decimal separator, FLOAT text is written with a comma. Text with '.' still
// reads, and so does the comma text, unless one string holds both marks.
TEST_F(ValueConversionTest, FloatTextUsesTheLocaleSeparatorAndReadsBack) {
  platform::TFormatSettings comma = platform::TFormatSettings::CLocale();
  comma.decimal_separator = ',';
  platform::SetFormatSettings(comma);
  Bytes value = LE<double>(1.5);
  TQELConvertedValue text = ConvertValue(value.data(), -1, bftFloat, bftString);
  // Reads the STRING result as a C string, so it must end in a null byte.
  EXPECT_STREQ(reinterpret_cast<const char*>(text.buffer.data()), "1,5");
  Bytes source = Text("2.5");
  TQELConvertedValue number = ConvertValue(source.data(), -1, bftString, bftFloat);
  EXPECT_EQ(LoadLE<double>(number.buffer.data()), 2.5);
  // The locale's own separator reads too, unless the text also has a ".".
  number = ConvertValue(text.buffer.data(), -1, bftString, bftFloat);
  EXPECT_EQ(LoadLE<double>(number.buffer.data()), 1.5);
  Bytes both = Text("1.000,5");
  // "1.000,5" holds both marks and is refused with 30051, so a thousands mark is never read.
  EXPECT_EQ(CodeOf([&] { ConvertValue(both.data(), -1, bftString, bftFloat); }), 30051);
}

// Under an m/d/yyyy platform format, ISO text with two-digit month and day still reads. Text in
// the platform format reads too, but loose ISO text matches neither reader.
TEST_F(ValueConversionTest, IsoDateTextConvertsWhateverThePlatformFormat) {
  platform::TFormatSettings us = platform::TFormatSettings::CLocale();
  us.short_date_format = "m/d/yyyy";
  us.date_separator = '/';
  // The '/' separator must match short_date_format for "3/15/2011" to read.
  platform::SetFormatSettings(us);
  Bytes iso = Text("2011-03-15");
  TQELConvertedValue out = ConvertValue(iso.data(), -1, bftString, bftDate);
  EXPECT_EQ(LoadLE<int32_t>(out.buffer.data()), Day(2011, 3, 15));
  Bytes loose = Text("2011-3-15");  // not digit groups, and not the platform format either
  // "2011-3-15" matches neither reader and is refused with 30051.
  EXPECT_EQ(CodeOf([&] { ConvertValue(loose.data(), -1, bftString, bftDate); }), 30051);
  Bytes local = Text("3/15/2011");
  out = ConvertValue(local.data(), -1, bftString, bftDate);
  EXPECT_EQ(LoadLE<int32_t>(out.buffer.data()), Day(2011, 3, 15));
}

// Date, time and number text written in a locale's formats reads back as the
// same value, in single-byte and in wide text. The registry runs in en_CA,
// fr_CA and en_US; the others cover 12-hour clocks with AM/PM words after or
// before the time, non-Latin AM/PM words, comma decimals, dotted dates with a
// trailing dot, and locales whose names and words the code page cannot hold.
TEST_F(ValueConversionTest, LocaleTextRoundTrips) {
  const char* const locales[] = {"en_CA", "fr_CA", "en_US", "en_AU", "en_NZ", "en_GB", "de_DE",
                                 "fr_FR", "ko_KR", "hu_HU", "ar_EG", "fi_FI", "tr_TR", "ja_JP",
                                 "zh_CN", "ru_RU", "he_IL", "hi_IN", "th_TH", "sv_SE", "pl_PL",
                                 "pt_BR", "es_MX", "it_IT", "nl_NL", "cs_CZ", "el_GR", "fa_IR",
                                 "bg_BG", "lt_LT", "da_DK", "nb_NO"};
  // A day-of-month above 12, so swapped day and month orders cannot read back as the same date.
  const int32_t day = Day(2011, 3, 15);
  struct Value {
    TQELBaseFieldType type;
    Bytes bytes;
  };
  const Value values[] = {
      {bftDateTime, DT(day, 13 * 3600000 + 2 * 60000 + 3000)},  // 1:02:03 PM
      {bftDateTime, DT(day, 9 * 3600000 + 45 * 60000)},         // 9:45:00 AM
      {bftDateTime, DT(Day(1999, 12, 31), 23 * 3600000 + 59 * 60000 + 59000)},
      {bftDateTime, DT(day, 0)},
      {bftDate, LE<int32_t>(Day(2011, 11, 5))},
      {bftTime, LE<int32_t>(12 * 3600000 + 30 * 60000 + 1000)},  // 12:30:01 PM
      {bftTime, LE<int32_t>(3600000 + 2 * 60000 + 3000)},        // 1:02:03 AM
      {bftFloat, LE<double>(1234.5)},
      {bftFloat, LE<double>(-0.125)},
      {bftSingle, LE<float>(2.75f)},
      {bftExtended, Ext(1e-7L)},
  };
  for (const char* locale : locales) {
    // Each locale replaces the format settings before its values are written and read.
    platform::SetFormatSettings(platform::TFormatSettings::FromLocale(locale));
    for (const Value& v : values) {
      // Every value goes through both single-byte and wide text.
      for (TQELBaseFieldType text_type : {bftString, bftWideString}) {
        SCOPED_TRACE(std::string(locale) + " " + std::string(BaseTypeName(v.type)) + " via " +
                     std::string(BaseTypeName(text_type)));
        TQELConvertedValue text = ConvertValue(v.bytes.data(), -1, v.type, text_type);
        // Only single-byte text is shown and checked for '?'; wide text is labelled "(wide)".
        std::string shown = text_type == bftString
                                ? std::string(reinterpret_cast<const char*>(text.buffer.data()))
                                : "(wide)";
        EXPECT_EQ(shown.find('?'), std::string::npos) << shown;
        TQELConvertedValue back;
        try {
          // Passes text.size, so reading uses only the converted length.
          back = ConvertValue(text.buffer.data(), text.size, text_type, v.type);
        } catch (const EQELException& e) {
          ADD_FAILURE() << e.Text() << " reading " << shown;
          // Skips the byte comparison when the text could not be read back.
          continue;
        }
        EXPECT_EQ(Bytes(back.buffer.data(), back.buffer.data() + back.size), v.bytes) << shown;
      }
    }
  }
}

}  // namespace
}  // namespace qel
