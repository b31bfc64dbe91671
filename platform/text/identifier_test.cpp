/*
 * Runs one table of name pairs through SameIdentifier in both argument orders, first under the
 * default locale and then with the C library switched to a Turkish locale, so a result that
 * changes with the locale fails. AsciiUpperCase is checked to change only a-z.
 */
#include "platform/text/identifier.h"

#include <gtest/gtest.h>

#include <cctype>

#include "testing/platform/turkish_locale.h"

namespace platform {
namespace {

struct SameCase {
  const char* left;
  const char* right;
  bool same;
};

// Pairs of unequal length fail at the size check before any folding; the remaining mismatches have
// equal length but characters that fold differently.
const SameCase kSameCases[] = {
    {"ID", "id", true},
    {"Persnumber", "PERSNUMBER", true},
    {"Title", "TITLE", true},
    {"\xC9tat", "\xE9TAT", true},
    {"\x8A\x41", "\x9A\x61", true},  // S and s with caron
    {"ID", "I", false},
    {"Name", "Nam", false},
    {"Stra\xDF"
     "e",
     "STRASSE", false},
    {"\xB2", "2", false},
    {"r\xE9sum\xE9", "resume", false},
    {"", "", true},
    {"a", "", false},
};

void ExpectSameCases() {
  for (const SameCase& c : kSameCases) {
    EXPECT_EQ(SameIdentifier(c.left, c.right), c.same) << c.left << " / " << c.right;
    // Both orders are checked, so a result that depends on which side is folded shows up.
    EXPECT_EQ(SameIdentifier(c.right, c.left), c.same) << c.right << " / " << c.left;
  }
}

TEST(IdentifierTest, NamesMatchWhenTheyDifferInLetterCaseAlone) { ExpectSameCases(); }

TEST(IdentifierTest, TheUsersLocaleDoesNotChangeWhichNamesMatch) {
  TurkishLocale turkish;
  // When the Turkish locale cannot be set up, only the locale-free expectations run.
  if (turkish.Active()) {
    // The C library folds "i" the Turkish way now: the trap the names avoid.
    EXPECT_NE(std::toupper('i'), 'I');
  }
  ExpectSameCases();
  EXPECT_TRUE(SameIdentifier("WHERE", "where"));
  EXPECT_TRUE(SameIdentifier("index", "INDEX"));
  // AsciiUpperCase uses no toupper, so "i" still becomes "I" here.
  EXPECT_EQ(AsciiUpperCase("distinct limit"), "DISTINCT LIMIT");
}

TEST(IdentifierTest, AsciiUpperCaseLeavesOtherBytes) {
  EXPECT_EQ(AsciiUpperCase("azAZ09_$"), "AZAZ09_$");
  // Bytes above the ASCII range pass through unchanged.
  EXPECT_EQ(AsciiUpperCase("\xE9t\xE9"), "\xE9T\xE9");
  EXPECT_EQ(AsciiUpperCase(""), "");
}

}  // namespace
}  // namespace platform
