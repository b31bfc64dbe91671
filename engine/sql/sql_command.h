// TQELSQLCommand: the base of every statement the processor runs. A command
// is created with the lexer standing on its first token, parses itself in
// its constructor and then runs through Execute. The base holds what every
// statement parser needs: the current token, moving on with the error of
// the position when the next token is missing or of the wrong kind, and
// the setting of the query the statement runs for.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/sql/sql_lexer.h"
#include "engine/sql/sql_token.h"

namespace qel {

class TQELQueryRunner;
class TQELTableLender;
class TQELTable;

// Where a statement runs: the query's database (its alias or name), session,
// whether it works in memory, and whether it asks for an editable result.
struct TQELSQLContext {
  std::string database_name;
  std::string session_name;
  bool in_memory = false;
  bool request_live = false;
  // Runs the sub-queries of the statement's expressions.
  TQELQueryRunner* runner = nullptr;
  // Lends open table components to the statement's table operators (none:
  // each operator opens its own).
  TQELTableLender* tables = nullptr;
};

// Bit masks of token kinds a position allows.
constexpr uint32_t TokenBit(TTokenType type) { return 1u << static_cast<uint32_t>(type); }
inline constexpr uint32_t kNameTokens = TokenBit(tktString) | TokenBit(tktQuotedString) |
                                        TokenBit(tktBracketedString) | TokenBit(tktParameter);
inline constexpr uint32_t kTableNameTokens = kNameTokens | TokenBit(tktReservedWord);

// The kind a position checks a token by: a back-quoted reserved word is a
// name like any unquoted word.
TTokenType NameKind(const TToken& token);
// Whether `allowed` (a mask of TokenBit) takes the token.
inline bool Allows(uint32_t allowed, const TToken& token) {
  return (allowed & TokenBit(NameKind(token))) != 0 ||
         (allowed & TokenBit(token.TokenType)) != 0;
}

// Messages shared by many positions.
inline constexpr std::string_view kTokenExpected =
    "Token '%s' expected, but '%s' found at line %d, column %d";
inline constexpr std::string_view kTableNameExpected =
    "Table name expected, but '%s' found at line %d, column %d";
inline constexpr std::string_view kFieldNameExpected =
    "Field name expected, but '%s' found at line %d, column %d";
inline constexpr std::string_view kPasswordExpected =
    "Quoted password expected (for PASSWORD \"passwordData\"), but '%s' found at line %d, "
    "column %d";
inline constexpr std::string_view kUnexpectedEnd =
    "Unexpected end of SQL command found at line %d, column %d";
inline constexpr std::string_view kUnexpectedToken =
    "Unexpected token '%s' found at line %d, column %d";
inline constexpr std::string_view kBlankCommand = "Blank SQL command";

// The text a message shows for a token: a parameter shows its marker name.
std::string TokenText(const TToken& token);

class TQELSQLCommand {
 public:
  TQELSQLCommand(TQELLexer& lexer, const TQELSQLContext& context);
  virtual ~TQELSQLCommand();
  TQELSQLCommand(const TQELSQLCommand&) = delete;
  TQELSQLCommand& operator=(const TQELSQLCommand&) = delete;

  // Runs the parsed statement. `top_level` is set for a statement of the
  // script (not a sub-query).
  virtual void Execute(bool top_level) = 0;
  // The result dataset of a statement that yields rows; none here.
  virtual TQELTable* GetResultDataSet() const { return nullptr; }
  // Whether the result dataset may not be edited.
  virtual bool ResultReadOnly() const { return true; }
  // Rows inserted, changed or deleted.
  int64_t RowCount() const { return row_count_; }

  TQELLexer& Lexer() const { return lexer_; }
  const TQELSQLContext& Context() const { return context_; }

 protected:
  // The token at the lexer's cursor (tktNone past the end).
  const TToken& Current() const { return token_; }
  bool AtEnd() const { return token_.TokenType == tktNone; }
  bool IsWord(int32_t word) const { return TQELLexer::IsReservedWord(token_, word); }
  bool IsSymbol(std::string_view symbol) const {
    return token_.TokenType == tktString && token_.Text == symbol;
  }
  // Re-reads the token at the cursor (after a parser moved the cursor).
  void Sync();
  // Moves on one token; false at the end.
  bool Advance();
  // Moves on one token: `end_code` with the unexpected-end message at the end
  // of the command; `code` and `message` (with the token found) when its kind
  // is not in `allowed`.
  const TToken& Expect(uint32_t allowed, int32_t code, std::string_view message,
                       int32_t end_code = 30161);
  // Moves on and requires reserved word `word`: `code` with the
  // token-expected message naming `expected` otherwise.
  void ExpectWord(int32_t word, std::string_view expected, int32_t code, int32_t end_code = 30161);

  // Errors at the current token.
  [[noreturn]] void Fail(int32_t code, std::string_view message) const;
  [[noreturn]] void FailExpected(int32_t code, std::string_view expected) const;
  [[noreturn]] void FailEnd(int32_t code) const;

  // The name a name-position token gives: a parameter is refused with
  // `code` and `message` (names come from the text, never from values).
  std::string NameOf(const TToken& token, int32_t code, std::string_view message) const;

  int64_t row_count_ = 0;

 private:
  TQELLexer& lexer_;
  TQELSQLContext context_;
  TToken token_;
  // Where the last token of the command was, for end-of-command messages.
  int32_t end_line_ = 1;
  int32_t end_column_ = 1;
};

}  // namespace qel
