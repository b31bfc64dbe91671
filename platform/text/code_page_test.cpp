/*
 * Tests the code-page conversions: every nonzero Windows-1252 byte surviving a round trip through
 * UTF-16 and through UTF-8, the high bytes including an undefined one mapping both ways,
 * characters outside the page becoming "?", malformed UTF-8 giving one replacement per byte, and
 * UTF-8 and UTF-16 converting into each other.
 */
#include "platform/text/code_page.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(CodePageTest, EveryByteRoundTripsThroughUtf16AndUtf8) {
  std::string all;
  for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
  EXPECT_EQ(Utf16ToCp1252(Cp1252ToUtf16(all)), all);
  EXPECT_EQ(Utf8ToCp1252(Cp1252ToUtf8(all)), all);
}

TEST(CodePageTest, HighBytesMapToTheirUnicodeCharacters) {
  struct Case {
    uint8_t byte;
    char16_t unicode;
  };
  for (Case c : {Case{0x80, 0x20AC}, Case{0x8A, 0x0160}, Case{0x9F, 0x0178}, Case{0xE9, 0x00E9},
                 Case{0x81, 0x0081}, Case{'A', u'A'}}) {
    // 0x81 is one of the undefined bytes and maps to U+0081 in both directions.
    EXPECT_EQ(Cp1252ToUnicode(c.byte), c.unicode) << int(c.byte);
    EXPECT_EQ(UnicodeToCp1252(c.unicode), c.byte) << int(c.byte);
  }
}

TEST(CodePageTest, CharactersOutsideTheCodePageBecomeQuestionMarks) {
  EXPECT_EQ(Utf16ToCp1252(u"a\u0416b"), "a?b");
  EXPECT_EQ(Utf16ToCp1252(u"x\U0001F600y"), "x?y");  // one character, one "?"
  // é as C3 A9 becomes 0xE9, and the euro sign E2 82 AC becomes 0x80.
  EXPECT_EQ(Utf8ToCp1252("caf\xC3\xA9 \xE2\x82\xAC"), "caf\xE9 \x80");
  // The literal is split because a hex escape would otherwise swallow the following b; FF is no
  // lead byte and C3 lacks its continuation, so each gives one "?".
  EXPECT_EQ(Utf8ToCp1252("a\xFF"
                         "b\xC3"),
            "a?b?");  // malformed and truncated
}

TEST(CodePageTest, MalformedUtf8BecomesOneReplacementPerByte) {
  struct Case {
    const char* utf8;
    const char* why;
  };
  const Case cases[] = {
      {"\xF8\x80\x80", "lead byte F8 starts no character"},
      {"\xF5\x80\x80\x80", "F5 would lead beyond U+10FFFF"},
      {"\xFF\xBF\xBF", "FF is never UTF-8"},
      {"\xC0\xAF", "overlong slash"},
      {"\xED\xA0\x80", "a surrogate"},
      {"\xF4\x90\x80\x80", "beyond U+10FFFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string_view utf8(c.utf8);
    // ED A0 80 decodes to U+D800 and is rejected; A0 and 80 then each fail as lead bytes, giving
    // three replacements for three bytes.
    EXPECT_EQ(Utf8ToCp1252(utf8), std::string(utf8.size(), '?'));
    EXPECT_EQ(Utf8ToUtf16(utf8), std::u16string(utf8.size(), u'\uFFFD'));
  }
}

TEST(CodePageTest, Utf8AndUtf16ConvertBothWays) {
  // Mixes BMP letters with a character needing a surrogate pair and four UTF-8 bytes.
  std::u16string wide = u"Gr\u00FC\u00DFe \U0001F600";
  EXPECT_EQ(Utf8ToUtf16(Utf16ToUtf8(wide)), wide);
  EXPECT_EQ(Utf16ToUtf8(u"\u20AC"), "\xE2\x82\xAC");
}

}  // namespace
}  // namespace platform
