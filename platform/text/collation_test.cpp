#include "platform/text/collation.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace platform
