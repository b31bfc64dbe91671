/*
 * Checks LikeMatch on single-byte and wide text: each case runs through the char overload and
 * again, converted, through the char16_t overload, and both must give the same answer. The cases
 * cover trailing "%" runs, going back to the last "%" after a mismatch, escapes, case-insensitive
 * comparison, and long texts with many wildcards that must still finish.
 */
#include "engine/core/values/like_match.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/text/code_page.h"

namespace qel {
namespace {

TEST(LikeMatchTest, PatternsInBothForms) {
  struct Case {
    const char* text;
    const char* pattern;
    bool ci;
    bool expected;
  };
  // The escape is always enabled with a backslash; ci selects case-insensitive matching.
  const Case cases[] = {
      {"ab", "a%", false, true},
      {"", "%", false, true},
      {"", "%%", false, false},
      {"a", "a%", false, true},
      {"a", "a%%", false, false},
      {"abc", "a_c", false, true},
      {"ac", "a_c", false, false},
      {"abc", "%c", false, true},
      {"abc", "%b%", false, true},
      {"abc", "%d%", false, false},
      {"abc", "ab", false, false},
      {"ab", "abc", false, false},
      {"ABC", "a%c", true, true},
      {"ABC", "a%c", false, false},
      {"Smith", "sm_th", true, true},
      {"", "", false, true},
      {"x", "", false, false},
      {"10%", "10\\%", false, true},
      {"100", "10\\%", false, false},
      {"10", "10\\%", false, false},
      {"a_b", "a\\_b", false, true},
      {"axb", "a\\_b", false, false},
      {"a\\", "a\\", false, true},  // a trailing escape stands for
                                    // itself
      // A trailing run of two or more "%" needs one more character.
      {"ab", "a%%", false, true},
      {"abc", "%%%", false, true},
      {"a", "_%%", false, false},
      {"ab", "_%%", false, true},
      {"ab", "%%b", false, true},
      {"b", "%%b", false, true},
      // A mismatch goes back to the last "%" only, which must be enough.
      {"abcabd", "%ab%d", false, true},
      {"aXbXc", "a%b%c%", false, true},
      {"abab", "%ab%%ab", false, true},
      {"aba", "%ab%%ab", false, false},
      {"aab", "%a_", false, true},
      {"aab", "%a_b", false, true},
      {"ab", "%a_b", false, false},
      {"mississippi", "%s%ip%", false, true},
      {"mississippi", "%sip%si%", false, false},
      // Case-insensitive characters equal in case only.
      {"\xB2", "2", true, false},
      {"\xAA", "a", true, false},
      {"\xC9", "\xE9", true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LikeMatch(c.text, c.pattern, true, c.ci, '\\'), c.expected)
        << c.text << " LIKE " << c.pattern;
    // Converting through code page 1252 gives the wide overload the same characters as the
    // single-byte one.
    std::u16string text = platform::Cp1252ToUtf16(c.text);
    std::u16string pattern = platform::Cp1252ToUtf16(c.pattern);
    EXPECT_EQ(LikeMatch(text, pattern, true, c.ci, u'\\'), c.expected)
        << "wide: " << c.text << " LIKE " << c.pattern;
  }
}

TEST(LikeMatchTest, EscapeOnlyWhenEnabled) {
  // With the escape disabled the backslash is an ordinary character and "%" stays a wildcard, so
  // "10\abc" matches and "10%" does not.
  EXPECT_TRUE(LikeMatch("10\\abc", "10\\%", false, false, '\\'));
  EXPECT_FALSE(LikeMatch("10%", "10\\%", false, false, '\\'));
  // Any character can be the escape: "!%" here is a literal "%".
  EXPECT_TRUE(LikeMatch("10%", "10!%", true, false, '!'));
}

TEST(LikeMatchTest, ManyWildcardsOnLongTextFinishQuickly) {
  // Without remembering failed positions this pattern takes exponential time.
  std::string text(2000, 'a');
  std::string pattern;
  // The pattern is twelve "%a" pairs, then "%b". It fails on 2000 "a"s, which contain no "b", and
  // matches once a "b" is appended.
  for (int i = 0; i < 12; ++i) pattern += "%a";
  pattern += "%b";
  EXPECT_FALSE(LikeMatch(text, pattern, false, false, '\\'));
  EXPECT_TRUE(LikeMatch(text + "b", pattern, false, false, '\\'));
}

// Hostile patterns: each takes text x pattern steps at most (bench/ has the
// figures); a matcher that tries every split, or keeps a table of them, does
// not finish these.
TEST(LikeMatchTest, HostilePatternsOnLongText) {
  auto repeat = [](std::string_view part, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += part;
    return out;
  };
  struct Case {
    std::string text;
    std::string pattern;
    bool expected;
  };
  // In the last case the 1000 "_" take 1000 of the 100000 characters and the trailing "%%" needs
  // at least one more, so the match succeeds.
  const Case cases[] = {
      {std::string(20000, 'a'), repeat("%a", 50) + "b", false},
      {std::string(20000, 'a'), repeat("%a", 50) + "%", true},
      {std::string(100000, 'a'), repeat("%a", 1000), true},
      {std::string(100000, 'a') + "b", repeat("%a", 1000) + "b", true},
      {std::string(100000, 'a'), "%" + std::string(300, 'a') + "b", false},
      {std::string(100000, 'a'), repeat("%_", 1000) + "%%", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LikeMatch(c.text, c.pattern, false, false, '\\'), c.expected)
        << c.text.size() << " characters LIKE " << c.pattern.substr(0, 40);
    // Widening each byte is enough here because every text and pattern is ASCII.
    std::u16string text(c.text.begin(), c.text.end());
    std::u16string pattern(c.pattern.begin(), c.pattern.end());
    EXPECT_EQ(LikeMatch(text, pattern, false, false, u'\\'), c.expected) << "wide";
  }
}

}  // namespace
}  // namespace qel
