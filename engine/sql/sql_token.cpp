// Names of the token types for diagnostics and test output.
#include "engine/sql/sql_token.h"

#include <array>

namespace qel {

std::string_view TokenTypeName(TTokenType type) {
  static constexpr std::array<std::string_view, 12> kNames = {
      "tktNone",  "tktString",       "tktQuotedString", "tktBracketedString", "tktInt",
      "tktFloat", "tktReservedWord", "tktParameter",    "tktLeftParenthesis", "tktRightParenthesis",
      "tktComma", "tktDot"};
  if (type >= kNames.size()) return "?";
  return kNames[type];
}

}  // namespace qel
