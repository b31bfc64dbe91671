// The SQL lexer over arbitrary text, and string literals written for any
// text read back through it.
//
// The first byte chooses whether markers are bound (bit 0) and which quote
// the literal uses (bit 1); the rest is the SQL text. Lexing may refuse with
// one of the lexer's own errors (a '?' beyond the parameters is 30358, like
// an unknown name); anything else that goes wrong is a bug. A text that lexes
// must give tokens whose line and column agree with their offset, and whose
// unquoted text is exactly the text at that offset; the cursor operations
// must visit every token once. Whatever the text, its literal must lex as one
// quoted string holding that text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/codec/qel_exception.h"
#include "engine/sql/sql_lexer.h"
#include "engine/sql/sql_params.h"
#include "engine/sql/sql_string_literal.h"
#include "fuzz/fuzz_util.h"

namespace {

using qel::fuzz::FuzzCheck;

struct Position {
  int32_t line;
  int32_t column;
};

// Line and column of every offset, by the dialect's rule: a line feed starts
// a line, a carriage return takes no column.
std::vector<Position> Positions(std::string_view sql) {
  std::vector<Position> positions;
  positions.reserve(sql.size());
  Position p{1, 1};
  for (char c : sql) {
    positions.push_back(p);
    if (c == '\n') {
      ++p.line;
      p.column = 1;
    } else if (c != '\r') {
      ++p.column;
    }
  }
  return positions;
}

// Whether the token's text is the source text at its offset: true for all
// but quoted strings and names (quotes dropped, doubled quotes collapsed) and
// bound markers (the colon dropped, or ParamN).
bool KeepsSourceText(const qel::TToken& token, std::string_view sql, size_t offset) {
  switch (token.TokenType) {
    case qel::tktInt:
    case qel::tktFloat:
    case qel::tktDot:
    case qel::tktLeftParenthesis:
    case qel::tktRightParenthesis:
    case qel::tktComma:
      return true;
    case qel::tktString:
    case qel::tktReservedWord: {
      if (sql[offset] == '`') return false;
      const char next = offset + 1 < sql.size() ? sql[offset + 1] : '\0';
      return !(sql[offset] == ':' && (next == '\'' || next == '"' || next == '['));
    }
    default:
      return false;
  }
}

void CheckTokens(const qel::TQELLexer& lexer, std::string_view sql) {
  const std::vector<Position> positions = Positions(sql);
  for (const qel::TSQLCommand& command : lexer.Commands()) {
    FuzzCheck(command.TokenCount() > 0, "an empty command was kept");
    for (const qel::TToken& token : command.Tokens) {
      FuzzCheck(token.Offset >= 0 && static_cast<size_t>(token.Offset) < sql.size(),
                "token offset outside the text");
      const auto offset = static_cast<size_t>(token.Offset);
      FuzzCheck(positions[offset].line == token.LineNum, "token line disagrees with its offset");
      FuzzCheck(positions[offset].column == token.ColumnNum,
                "token column disagrees with its offset");
      const char first = sql[offset];
      if (token.TokenType == qel::tktParameter) {
        FuzzCheck(first == ':' || first == '?', "parameter not at a marker");
        FuzzCheck(token.ParamValue != nullptr, "parameter without a value");
      } else {
        FuzzCheck(token.ParamValue == nullptr, "value on a token that is no parameter");
      }
      if (KeepsSourceText(token, sql, offset)) {
        FuzzCheck(sql.substr(offset, token.Text.size()) == token.Text,
                  "token text differs from the text at its offset");
      }
      if (token.TokenType == qel::tktReservedWord) {
        FuzzCheck(token.ReservedWordNo >= 0 && token.ReservedWordNo <= qel::NoReservedWord,
                  "reserved word index outside the table");
      }
    }
  }
}

void CheckCursor(qel::TQELLexer& lexer) {
  int32_t commands = 0;
  while (lexer.GetNextCommand()) {
    const qel::TSQLCommand& command = lexer.Commands()[static_cast<size_t>(commands)];
    qel::TToken token;
    int32_t seen = lexer.GetCurrentToken(token) ? 1 : 0;
    while (lexer.GetNextToken(token)) ++seen;
    FuzzCheck(seen == command.TokenCount(), "the cursor missed tokens");
    FuzzCheck(token.TokenType == qel::tktNone, "past the end is not tktNone");
    ++commands;
  }
  FuzzCheck(commands == lexer.CommandCount(), "the cursor missed commands");
}

void CheckLiteral(std::string_view text, char quote) {
  const std::string literal = qel::QuoteSQLString(text, quote);
  qel::TQELLexer lexer(literal, false, nullptr);
  FuzzCheck(lexer.CommandCount() == 1, "a literal is not one command");
  const std::vector<qel::TToken>& tokens = lexer.Commands()[0].Tokens;
  FuzzCheck(tokens.size() == 1, "a literal is not one token");
  FuzzCheck(tokens[0].TokenType == qel::tktQuotedString, "a literal is not a quoted string");
  FuzzCheck(tokens[0].Text == text, "a literal does not give back its text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool bind = (data[0] & 1) != 0;
  const char quote = (data[0] & 2) != 0 ? '"' : '\'';
  const std::string_view sql(reinterpret_cast<const char*>(data + 1), size - 1);

  qel::TQELSQLParams params;
  const char* names[] = {"a", "p", "my p"};
  for (int i = 0; i < 3; ++i) {
    qel::TQELSQLParam& param = params.AddParam();
    param.SetName(names[i]);
    param.SetInteger(i);
  }

  try {
    qel::TQELLexer lexer(sql, !bind, &params);
    CheckTokens(lexer, sql);
    CheckCursor(lexer);
  } catch (const qel::EQELException& e) {
    const int32_t code = e.NativeError();
    FuzzCheck(
        code == 30059 || code == 30060 || code == 30061 || code == 30062 || (bind && code == 30358),
        "an error that is not the lexer's");
  }

  CheckLiteral(sql, quote);
  return 0;
}
