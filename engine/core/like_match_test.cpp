/*
 * Checks LikeMatch on byte and UTF-16 text. A table of cases runs through both overloads, which
 * must agree. Further tests cover the escape switch and a long text with many wildcards that has
 * to fail and succeed quickly.
 */
#include "engine/core/like_match.h"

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
  // "%" matches an empty tail only when it is the pattern's last character. So "" LIKE "%%" and
  // "a" LIKE "a%%" are false: once the text is used up, the matcher needs the pattern to be used
  // up too.
  const Case cases[] = {
      {"ab", "a%", false, true},      {"", "%", false, true},        {"", "%%", false, false},
      {"a", "a%", false, true},       {"a", "a%%", false, false},    {"abc", "a_c", false, true},
      {"ac", "a_c", false, false},    {"abc", "%c", false, true},    {"abc", "%b%", false, true},
      {"abc", "%d%", false, false},   {"abc", "ab", false, false},   {"ab", "abc", false, false},
      {"ABC", "a%c", true, true},     {"ABC", "a%c", false, false},  {"Smith", "sm_th", true, true},
      {"", "", false, true},          {"x", "", false, false},       {"10%", "10\\%", false, true},
      {"100", "10\\%", false, false}, {"10", "10\\%", false, false}, {"a_b", "a\\_b", false, true},
      {"axb", "a\\_b", false, false}, {"a\\", "a\\", false, true},  // a trailing escape stands for
                                                                    // itself
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LikeMatch(c.text, c.pattern, true, c.ci, '\\'), c.expected)
        << c.text << " LIKE " << c.pattern;
    // The same bytes are converted to UTF-16, so the wide overload is held to the same expected
    // result.
    std::u16string text = platform::Cp1252ToUtf16(c.text);
    std::u16string pattern = platform::Cp1252ToUtf16(c.pattern);
    EXPECT_EQ(LikeMatch(text, pattern, true, c.ci, u'\\'), c.expected)
        << "wide: " << c.text << " LIKE " << c.pattern;
  }
}

TEST(LikeMatchTest, EscapeOnlyWhenEnabled) {
  // With escaping off, the backslash is an ordinary character and "%" stays a wildcard, so
  // "10\abc" matches.
  EXPECT_TRUE(LikeMatch("10\\abc", "10\\%", false, false, '\\'));
  EXPECT_FALSE(LikeMatch("10%", "10\\%", false, false, '\\'));
  // The escape character is a parameter; here "!" makes the "%" literal.
  EXPECT_TRUE(LikeMatch("10%", "10!%", true, false, '!'));
}

TEST(LikeMatchTest, ManyWildcardsOnLongTextFinishQuickly) {
  // Without remembering failed positions this pattern takes exponential time.
  std::string text(2000, 'a');
  std::string pattern;
  // The pattern is "%a" twelve times followed by "%b", 26 characters long. Since it has more than
  // one "%", failed positions are remembered in a table of 2001 x 27 entries.
  for (int i = 0; i < 12; ++i) pattern += "%a";
  pattern += "%b";
  EXPECT_FALSE(LikeMatch(text, pattern, false, false, '\\'));
  // The added "b" lets the final "%b" match at the end of the text.
  EXPECT_TRUE(LikeMatch(text + "b", pattern, false, false, '\\'));
}

}  // namespace
}  // namespace qel
