#include "platform/text/collation.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/text/code_page.h"

namespace platform {
namespace {

TEST(CollationTest, CaseInsensitiveEquatesCaseAndOrdersByLetters) {
  EXPECT_EQ(TCollation::CompareSingleByte("smith", "SMITH", true), kCollationEqual);
  EXPECT_EQ(TCollation::CompareSingleByte("smith", "Smyth", true), kCollationLess);
  EXPECT_EQ(TCollation::CompareSingleByte("SMITH", "Smyth", true), kCollationLess);
  EXPECT_EQ(TCollation::CompareSingleByte("Smyth", "smith", true), kCollationGreater);
  // Case-sensitive: the two spellings differ but still sort before Smyth,
  // as a locale collation orders letters before case.
  EXPECT_NE(TCollation::CompareSingleByte("smith", "SMITH", false), kCollationEqual);
  EXPECT_EQ(TCollation::CompareSingleByte("SMITH", "Smyth", false), kCollationLess);
  EXPECT_EQ(TCollation::CompareWide(u"smith", u"SMITH", true), kCollationEqual);
  EXPECT_EQ(TCollation::CompareWide(u"SMITH", u"smyth", false), kCollationLess);
}

TEST(CollationTest, CaseInsensitiveStillSeesAccents) {
  EXPECT_NE(TCollation::CompareSingleByte("resume", "r\xE9sum\xE9", true), kCollationEqual);
  EXPECT_EQ(TCollation::CompareSingleByte("R\xC9SUM\xC9", "r\xE9sum\xE9", true), kCollationEqual);
}

TEST(CollationTest, PrefixLimitComparesOnlyTheFirstCharacters) {
  EXPECT_EQ(TCollation::CompareSingleByte("Smith", "Smi", false, 3), kCollationEqual);
  EXPECT_EQ(TCollation::CompareSingleByte("Smi", "Smith", false, 3), kCollationEqual);
  EXPECT_EQ(TCollation::CompareSingleByte("Smith", "Smi", false), kCollationGreater);
  EXPECT_EQ(TCollation::CompareSingleByte("Smith", "Smy", false, 3), kCollationLess);
  EXPECT_EQ(TCollation::CompareWide(u"Smith", u"smi", true, 3), kCollationEqual);
}

TEST(CollationTest, PunctuationTakesPartInTheOrder) {
  EXPECT_NE(TCollation::CompareSingleByte("a-b", "ab", false), kCollationEqual);
  EXPECT_NE(TCollation::CompareSingleByte("a b", "ab", true), kCollationEqual);
}

TEST(CollationTest, LongStringsBeyondTheStackBufferCompare) {
  std::string a(1000, 'x'), b(1000, 'x');
  b[999] = 'y';
  EXPECT_EQ(TCollation::CompareSingleByte(a, b, false), kCollationLess);
  EXPECT_EQ(TCollation::CompareSingleByte(a, a, false), kCollationEqual);
  EXPECT_EQ(TCollation::CompareSingleByte(a, b, false, 999), kCollationEqual);
}

TEST(CollationTest, SingleByteTextIsReadAsWindows1252) {
  // 0x80 is the euro sign; 0x9A is s with caron, a letter sorting with s.
  EXPECT_EQ(TCollation::CompareSingleByte("\x9A"
                                          "a",
                                          "sb", true),
            kCollationLess);
  EXPECT_EQ(TCollation::CompareSingleByte("\x8A", "\x9A", true), kCollationEqual);
}

// Equality is strict in both modes: a unique index must accept every value
// that is not the same string (or, case-insensitively, a case variant of it).
TEST(CollationTest, EqualOnlyForIdenticalStringsOrCaseVariants) {
  struct Case {
    const char* left;
    const char* right;
    bool case_insensitive;
    bool equal;
  };
  const Case cases[] = {
      {"smith", "smith", false, true},
      {"smith", "SMITH", false, false},
      {"smith", "SMITH", true, true},
      {"ID", "id", true, true},
      {"Stra\xDF"
       "e",
       "STRASSE", true, false},  // sharp s is no case variant
      {"a\x01"
       "b",
       "ab", false, false},  // a control character
      {"a\x01"
       "b",
       "ab", true, false},
      {"a\xAD"
       "b",
       "ab", false, false},  // a soft hyphen
      {"a\xAD"
       "b",
       "AB", true, false},
      {"\xB2", "2", true, false},  // superscript two
      {"\xB2", "2", false, false},
      {"\xAA", "a", true, false},  // feminine ordinal
      {"\xAA", "A", true, false},
      {"\xBD", "1/2", true, false},             // one half
      {"r\xE9sum\xE9", "resume", true, false},  // accents count
      {"R\xC9SUM\xC9", "r\xE9sum\xE9", true, true},
      {"\x8A", "\x9A", true, true},  // S and s with caron
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.left) + " / " + c.right + (c.case_insensitive ? " ci" : " cs"));
    const int32_t forward = TCollation::CompareSingleByte(c.left, c.right, c.case_insensitive);
    const int32_t backward = TCollation::CompareSingleByte(c.right, c.left, c.case_insensitive);
    EXPECT_EQ(forward == kCollationEqual, c.equal);
    // A total order: unequal strings compare the opposite way round.
    EXPECT_EQ(forward + backward, kCollationLess + kCollationGreater);
    const std::u16string wl = Cp1252ToUtf16(c.left), wr = Cp1252ToUtf16(c.right);
    EXPECT_EQ(TCollation::CompareWide(wl, wr, c.case_insensitive), forward);
  }
}

// Whatever the environment's locale, the order is the deployment's choice:
// root unless QEL_COLLATION_LOCALE names another (ctest also runs this test
// with it set).
TEST(CollationTest, LocaleComesFromTheDeploymentSettingOnly) {
  const char* chosen = std::getenv(TCollation::kLocaleVariable);
  EXPECT_EQ(TCollation::LocaleName(), chosen != nullptr ? chosen : "");
  if (chosen == nullptr || *chosen == 0) {
    // Root collation: a dotless i is a letter of its own, capital I is i's.
    EXPECT_EQ(TCollation::CompareSingleByte("ID", "id", true), kCollationEqual);
    EXPECT_EQ(TCollation::CompareWide(u"\u0131", u"I", true), kCollationGreater);
  } else if (std::string(chosen) == "tr") {
    // Turkish: capital I is the dotless i's capital, not i's.
    EXPECT_EQ(TCollation::CompareWide(u"\u0131", u"I", true), kCollationEqual);
    EXPECT_NE(TCollation::CompareSingleByte("ID", "id", true), kCollationEqual);
  }
}

TEST(CollationTest, SetLocaleChoosesTheOrderForTheProcess) {
  const std::string before = TCollation::LocaleName();
  TCollation::SetLocale("sv");
  EXPECT_EQ(TCollation::LocaleName(), "sv");
  // Swedish sorts a-ring after z; root sorts it with a.
  EXPECT_EQ(TCollation::CompareSingleByte("\xE5", "z", false), kCollationGreater);
  TCollation::SetLocale("");
  EXPECT_EQ(TCollation::CompareSingleByte("\xE5", "z", false), kCollationLess);
  TCollation::SetLocale(before);
}

}  // namespace
}  // namespace platform
