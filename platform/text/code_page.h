// Text conversion between the engine's single-byte code page and Unicode.
//
// Single-byte engine strings (CHAR, STRING, MEMO, passwords) hold
// Windows-1252 text, the code page the database files carry. ICU works on
// UTF-16 and the user interface on UTF-8, so text crosses here. The five
// bytes Windows-1252 leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the
// C1 control of the same number, so every byte string survives a round trip;
// a character outside the code page becomes "?" on the way back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

char16_t Cp1252ToUnicode(uint8_t byte);
// "?" for a character the code page cannot hold.
uint8_t UnicodeToCp1252(char32_t code_point);

std::u16string Cp1252ToUtf16(std::string_view text);
// A surrogate pair is one character and becomes one "?".
std::string Utf16ToCp1252(std::u16string_view text);

std::string Cp1252ToUtf8(std::string_view text);
// Malformed UTF-8 sequences become "?" byte by byte.
std::string Utf8ToCp1252(std::string_view text);

std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

}  // namespace platform
