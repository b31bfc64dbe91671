// Windows-1252 and UTF conversions; see code_page.h.
#include "platform/text/code_page.h"

namespace platform {
namespace {

// Bytes 0x80-0x9F; the rest of the code page equals Latin-1.
constexpr char16_t kHighControls[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Decodes one code point of UTF-8 at text[i]; ok = false for a malformed
// sequence, of which one byte is consumed.
char32_t DecodeUtf8(std::string_view text, size_t& i, bool& ok) {
  // The caller keeps i below text.size(); every path advances i by at least one byte, so the loops
  // that call this always make progress.
  auto b = static_cast<uint8_t>(text[i]);
  ok = true;
  if (b < 0x80) {
    ++i;
    return b;
  }
  // F5-FF would start sequences beyond U+10FFFF (or no sequence at all) and
  // C0-C1 only overlong ones: none of them leads a character.
  int extra = b >= 0xF5 ? -1 : b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC2 ? 1 : -1;
  // A truncated sequence fails here: C3 as the last byte needs a continuation at i + 1, which lies
  // past the end, so only the lead byte is consumed and reported malformed.
  if (extra < 0 || i + extra >= text.size()) {
    ok = false;
    ++i;
    return 0;
  }
  // The lead byte keeps 5, 4 or 3 payload bits (0x3F >> 1 = 0x1F, >> 2 = 0x0F, >> 3 = 0x07); for
  // C3 A9 that is 0x03, then (0x03 << 6) | 0x29 = 0xE9.
  char32_t cp = b & (0x3F >> extra);
  for (int k = 1; k <= extra; ++k) {
    auto c = static_cast<uint8_t>(text[i + k]);
    // Only the lead byte is consumed, so the byte that broke the sequence is decoded again on its
    // own in the next call.
    if ((c & 0xC0) != 0x80) {
      ok = false;
      ++i;
      return 0;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  // Overlong forms and surrogates are not characters.
  if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF)) {
    ok = false;
    ++i;
    return 0;
  }
  i += extra + 1;
  return cp;
}

// Writes whatever it is given without checking; callers pass only values below 0x110000 with
// surrogates already replaced. U+20AC gives E2 82 AC.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Above 0xFFFF the value less 0x10000 splits into two 10-bit halves: U+1F600 leaves 0xF600, giving
// D83D then DE00.
void AppendUtf16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 | (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 | (cp & 0x3FF)));
  }
}

// Reads one code point of UTF-16; a lone surrogate is returned as itself.
char32_t DecodeUtf16(std::u16string_view text, size_t& i) {
  char16_t u = text[i++];
  // Only a high surrogate followed by a low one forms a pair; a leading low surrogate, or a high
  // one at the end, is returned alone.
  if (u >= 0xD800 && u <= 0xDBFF && i < text.size() && text[i] >= 0xDC00 && text[i] <= 0xDFFF) {
    return 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (text[i++] - 0xDC00);
  }
  return u;
}

}  // namespace

char16_t Cp1252ToUnicode(uint8_t byte) {
  // Only 0x80-0x9F differ from Latin-1, so the table is indexed by byte - 0x80 and every other
  // byte is its own code point.
  return byte >= 0x80 && byte <= 0x9F ? kHighControls[byte - 0x80] : char16_t{byte};
}

uint8_t UnicodeToCp1252(char32_t code_point) {
  if (code_point < 0x80 || (code_point >= 0xA0 && code_point <= 0xFF)) {
    return static_cast<uint8_t>(code_point);
  }
  // The five undefined bytes come back through table entries equal to themselves (0x81 holds
  // 0x0081); other C1 controls, such as U+0080, are not in the table and give "?".
  for (int k = 0; k < 32; ++k) {
    if (kHighControls[k] == code_point) return static_cast<uint8_t>(0x80 + k);
  }
  return '?';
}

std::u16string Cp1252ToUtf16(std::string_view text) {
  std::u16string out;
  // Each byte becomes exactly one UTF-16 unit, so this reservation is exact.
  out.reserve(text.size());
  for (char c : text) out.push_back(Cp1252ToUnicode(static_cast<uint8_t>(c)));
  return out;
}

std::string Utf16ToCp1252(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  // A surrogate pair yields one byte, so the output never exceeds the number of UTF-16 units.
  for (size_t i = 0; i < text.size();) {
    out.push_back(static_cast<char>(UnicodeToCp1252(DecodeUtf16(text, i))));
  }
  return out;
}

std::string Cp1252ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Only a lower bound: each byte of 0x80 or more expands to two or three UTF-8 bytes.
  for (char c : text) AppendUtf8(out, Cp1252ToUnicode(static_cast<uint8_t>(c)));
  return out;
}

std::string Utf8ToCp1252(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    bool ok;
    char32_t cp = DecodeUtf8(text, i, ok);
    out.push_back(ok ? static_cast<char>(UnicodeToCp1252(cp)) : '?');
  }
  return out;
}

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    bool ok;
    char32_t cp = DecodeUtf8(text, i, ok);
    // Each malformed byte becomes its own U+FFFD, keeping one replacement per bad byte.
    AppendUtf16(out, ok ? cp : U'\uFFFD');
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char32_t cp = DecodeUtf16(text, i);
    // Unpaired surrogates from DecodeUtf16 cannot be written in UTF-8, so they become U+FFFD.
    AppendUtf8(out, cp >= 0xD800 && cp <= 0xDFFF ? U'\uFFFD' : cp);
  }
  return out;
}

}  // namespace platform
