// Locale-free name comparison; see identifier.h.
#include "platform/text/identifier.h"

#include <unicode/uchar.h>

#include "platform/text/code_page.h"

namespace platform {

bool SameIdentifier(std::string_view left, std::string_view right) {
  if (left.size() != right.size()) return false;
  // Simple case folding maps one character to one, so equal names have equal
  // lengths; every Windows-1252 character is one UTF-16 unit.
  for (size_t i = 0; i < left.size(); ++i) {
    if (left[i] == right[i]) continue;
    const UChar32 l = Cp1252ToUnicode(static_cast<uint8_t>(left[i]));
    const UChar32 r = Cp1252ToUnicode(static_cast<uint8_t>(right[i]));
    if (u_foldCase(l, U_FOLD_CASE_DEFAULT) != u_foldCase(r, U_FOLD_CASE_DEFAULT)) return false;
  }
  return true;
}

std::string AsciiUpperCase(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

}  // namespace platform
