// String literals of the SQL dialect: the lexer reads a doubled quote
// character inside a literal as one, so doubling is the only escape needed.
#include "engine/sql/sql_string_literal.h"

#include <stdexcept>

namespace qel {

std::string QuoteSQLString(std::string_view text, char quote) {
  if (quote != '\'' && quote != '"') {
    throw std::invalid_argument("QuoteSQLString: a literal is quoted with ' or \"");
  }
  std::string literal;
  literal.reserve(text.size() + 2);
  literal += quote;
  for (char c : text) {
    literal += c;
    if (c == quote) literal += quote;
  }
  literal += quote;
  return literal;
}

}  // namespace qel
