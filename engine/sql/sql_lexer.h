// TQELLexer: turns one SQL text (a script of commands separated by ';') into
// commands of tokens in a single pass, before any parsing starts, and binds
// every parameter marker to a copy of its value in the parameter collection.
// The parsers read tokens only through the cursor operations below and
// backtrack by saving and restoring GetCurrentTokenNo.
//
// Lexical rules in brief (sql_lexer.cpp has the details):
//   - ';' ends a command; empty commands are dropped.
//   - '--' comments to the end of the line, '/* ... */' block comments.
//   - 'text' and "text" are string literals, [name] and `name` are names;
//     a doubled closing character stands for one; `name` drops a backslash
//     and takes the character after it as it is.
//   - numbers: digits with '.', and an exponent 'E' with an optional sign;
//     '.5' is a number; a letter after digits is an error.
//   - words hold any character that does not end them, so '$', '#', '!' and
//     non-ASCII letters are allowed in names, but a word cannot start with a
//     digit; an unquoted word found in the reserved-word table becomes
//     tktReservedWord.
//   - :name, :'name', :"name", :[name] and ? are parameter markers.
// Every lexical error is raised by the constructor.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sql/sql_command_tokens.h"
#include "engine/sql/sql_params.h"
#include "engine/sql/sql_token.h"

namespace qel {

class TQELLexer {
 public:
  // Scans the whole text. With `skip_params` markers stay tktString tokens
  // and nothing is bound. `params` may be null; it is read only here (values
  // are copied into the tokens), so later changes do not reach the tokens.
  // Raises 30059 / 30060 (unbalanced parentheses), 30061 (unterminated
  // string), 30062 (bad character in a number), 30358 (parameter without a
  // value, a '?' beyond the last parameter included, named ParamN).
  TQELLexer(std::string_view sql, bool skip_params, const TQELSQLParams* params);

  const std::string& SQLText() const { return sql_; }
  bool SkipParams() const { return skip_params_; }

  // 0 when the text holds no token.
  int32_t CommandCount() const { return static_cast<int32_t>(commands_.size()); }
  // -1 before the first GetNextCommand.
  int32_t CurrentCommandNo() const { return current_command_; }
  const std::vector<TSQLCommand>& Commands() const { return commands_; }

  // Moves to the next command; false once past the last.
  bool GetNextCommand();
  // The token at the cursor of the current command; past the end (or with no
  // current command) false and an empty tktNone token.
  bool GetCurrentToken(TToken& token) const;
  // The token after the cursor, then the cursor moves one on (it stops one
  // past the last token); false and an empty tktNone token past the end.
  bool GetNextToken(TToken& token);
  // The token after the cursor, without moving.
  bool LookAheadToken(TToken& token) const;
  // The cursor of the current command (0 with no current command).
  int32_t GetCurrentTokenNo() const;
  // Puts the cursor at `token_no` and returns GetCurrentToken.
  bool SetCurrentTokenNo(int32_t token_no, TToken& token);
  void SetCurrentTokenNo(int32_t token_no);

  // Let a statement build a token list itself: AddCommand appends an empty
  // command and makes it current; AddToken appends a copy of `token` to the
  // current command (std::logic_error when there is none).
  void AddCommand();
  void AddToken(const TToken& token);

  // True when `token` is a reserved word with index `word`; NoReservedWord
  // matches any reserved-word token.
  static bool IsReservedWord(const TToken& token, int32_t word);

 private:
  class Scanner;

  const TToken* TokenAt(int32_t token_no) const;

  std::string sql_;
  bool skip_params_;
  std::vector<TSQLCommand> commands_;
  int32_t current_command_ = -1;
};

}  // namespace qel
