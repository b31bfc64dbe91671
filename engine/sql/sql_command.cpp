/*
 * Walks the tokens of the lexer's current command for a parser, keeping a copy of the current
 * token in token_. Failed expectations become EQELException errors that carry the offending
 * token's text, line and column. The position just past the command's last token is worked out
 * once at construction, so an error for a command that ends too early points at where it ended.
 */
#include "engine/sql/sql_command.h"

#include "engine/codec/qel_exception.h"

namespace qel {

// Puts back the ':' that a parameter token's text does not hold, so messages show the parameter as
// written.
std::string TokenText(const TToken& token) {
  if (token.TokenType == tktParameter) return ":" + token.Text;
  return token.Text;
}

TTokenType NameKind(const TToken& token) {
  // A token typed as a reserved word that carries NoReservedWord is treated as a plain string
  // name.
  if (token.TokenType == tktReservedWord && token.ReservedWordNo == NoReservedWord) {
    return tktString;
  }
  return token.TokenType;
}

TQELSQLCommand::TQELSQLCommand(TQELLexer& lexer, const TQELSQLContext& context)
    : lexer_(lexer), context_(context) {
  // An out-of-range command number or an empty command leaves end_line_ and end_column_ as they
  // were.
  const int32_t no = lexer_.CurrentCommandNo();
  if (no >= 0 && no < lexer_.CommandCount()) {
    const TSQLCommand& command = lexer_.Commands()[static_cast<size_t>(no)];
    if (!command.Tokens.empty()) {
      const TToken& last = command.Tokens.back();
      end_line_ = last.LineNum;
      // One column past the token as written (quotes and brackets included).
      int32_t width = static_cast<int32_t>(last.Text.size());
      // Adds the two enclosing characters, so a quoted abc at column 10 ends at 10 + 3 + 2 = 15.
      if (last.TokenType == tktQuotedString || last.TokenType == tktBracketedString) width += 2;
      if (last.TokenType == tktParameter) width += 1;
      end_column_ = last.ColumnNum + width;
    }
  }
  // Loads the lexer's current token, so token_ is valid before the first Advance.
  Sync();
}

TQELSQLCommand::~TQELSQLCommand() = default;

void TQELSQLCommand::Sync() { lexer_.GetCurrentToken(token_); }

bool TQELSQLCommand::Advance() { return lexer_.GetNextToken(token_); }

const TToken& TQELSQLCommand::Expect(uint32_t allowed, int32_t code, std::string_view message,
                                     int32_t end_code) {
  // Running out of tokens raises end_code at the command's end position, before the allowed check
  // runs.
  if (!Advance()) FailEnd(end_code);
  if (!Allows(allowed, token_)) Fail(code, message);
  return token_;
}

void TQELSQLCommand::ExpectWord(int32_t word, std::string_view expected, int32_t code,
                                int32_t end_code) {
  if (!Advance()) FailEnd(end_code);
  if (!IsWord(word)) FailExpected(code, expected);
}

void TQELSQLCommand::Fail(int32_t code, std::string_view message) const {
  throw EQELException(code, message, {TokenText(token_), token_.LineNum, token_.ColumnNum});
}

void TQELSQLCommand::FailExpected(int32_t code, std::string_view expected) const {
  throw EQELException(code, kTokenExpected,
                      {std::string(expected), TokenText(token_), token_.LineNum,
                       token_.ColumnNum});
}

void TQELSQLCommand::FailEnd(int32_t code) const {
  throw EQELException(code, kUnexpectedEnd, {end_line_, end_column_});
}

std::string TQELSQLCommand::NameOf(const TToken& token, int32_t code,
                                   std::string_view message) const {
  // A parameter cannot stand where a name is required, so it raises code at the parameter's own
  // text and position.
  if (token.TokenType == tktParameter) {
    throw EQELException(code, message, {TokenText(token), token.LineNum, token.ColumnNum});
  }
  return token.Text;
}

}  // namespace qel
