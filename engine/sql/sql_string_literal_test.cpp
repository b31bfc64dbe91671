/*
 * Checks QuoteSQLString by lexing each quoted text inside a filter and requiring one quoted-string
 * token equal to the original text, for both quote characters. It also pins exact output for a few
 * texts and checks that any other quote character throws. The sample texts include both quote
 * kinds, line breaks, control bytes, an embedded NUL, comment marks, parameter markers and high
 * bytes.
 */
#include "engine/sql/sql_string_literal.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "engine/sql/sql_lexer.h"

namespace qel {
namespace {

std::vector<std::string> Texts() {
  return {"",
          "plain",
          "it's",
          "''",
          "'",
          "say \"hi\"",
          "\"",
          "both ' and \" kinds",
          "'\"'\"",
          "line1\nline2\r\nline3\r",
          "tab\there",
          std::string("\x01\x02\x1B\x1F\x7F", 5),
          std::string("nul\0inside", 10),
          "a;b -- not a comment /* nor this */",
          ":p ? :'q' [x] `y`",
          "(((",
          "\xE9\xE8 \xFF high bytes",
          "\\ backslash \\'"};
}

// Lexes `literal` where a filter would hold it and returns the one string
// token it must become.
TToken LexLiteralIn(const std::string& literal) {
  // No parameter collection and markers bound: a marker inside the literal
  // would fail with 30358 if it escaped the literal.
  TQELLexer lexer("WHERE x=" + literal + " AND y = 1", false, nullptr);
  EXPECT_EQ(lexer.CommandCount(), 1);
  const std::vector<TToken>& tokens = lexer.Commands().at(0).Tokens;
  // The filter lexes to WHERE, x, =, literal, AND, y, =, 1, which is eight tokens, so a literal
  // that swallows or leaks text changes the count or moves AND off index 4.
  EXPECT_EQ(tokens.size(), 8u) << literal;
  // Returns before indexing, so a short token list only fails the expectations.
  if (tokens.size() < 5) return {};
  EXPECT_EQ(tokens[4].Text, "AND");
  return tokens[3];
}

TEST(SQLStringLiteralTest, RoundTripsThroughTheLexer) {
  for (char quote : {'\'', '"'}) {
    for (const std::string& text : Texts()) {
      const std::string literal = QuoteSQLString(text, quote);
      SCOPED_TRACE("quote " + std::string(1, quote) + ", literal " + literal);
      const TToken token = LexLiteralIn(literal);
      EXPECT_EQ(token.TokenType, tktQuotedString);
      EXPECT_EQ(token.Text, text);
    }
  }
}

TEST(SQLStringLiteralTest, DoublesOnlyItsOwnQuote) {
  EXPECT_EQ(QuoteSQLString("it's"), "'it''s'");
  EXPECT_EQ(QuoteSQLString("it's", '"'), "\"it's\"");
  EXPECT_EQ(QuoteSQLString("a\"b", '"'), "\"a\"\"b\"");
  EXPECT_EQ(QuoteSQLString("a\"b"), "'a\"b'");
  EXPECT_EQ(QuoteSQLString(""), "''");
  // Each of the two quotes is doubled, giving four, plus two delimiters: six quote characters.
  EXPECT_EQ(QuoteSQLString("''"), "''''''");
}

TEST(SQLStringLiteralTest, OnlyStringQuotesAreAccepted) {
  for (char quote : {'`', '[', ']', 'x', '\0'}) {
    EXPECT_THROW(QuoteSQLString("a", quote), std::invalid_argument) << quote;
  }
}

}  // namespace
}  // namespace qel
