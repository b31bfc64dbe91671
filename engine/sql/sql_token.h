// TToken: one token of an SQL text as the lexer hands it to the parsers, a
// plain record copied by value. A parameter token carries the value its
// marker was bound to when the text was scanned; copies of the token share
// that value, which lives as long as any of them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/values/qel_variant.h"
#include "engine/sql/reserved_words.h"

namespace qel {

// The numeric order is fixed (0 .. 11).
enum TTokenType : uint8_t {
  tktNone,              // no token: what the cursor gives past the end of a command
  tktString,            // unquoted word, back-quoted name or operator symbol
  tktQuotedString,      // string literal in single or double quotes
  tktBracketedString,   // name in square brackets
  tktInt,               // integer number
  tktFloat,             // number with a decimal point or an exponent
  tktReservedWord,      // word found in the reserved-word table
  tktParameter,         // bound parameter marker
  tktLeftParenthesis,   // (
  tktRightParenthesis,  // )
  tktComma,             // ,
  tktDot,               // .
};

// The name of a token type as diagnostics show it ("tktString", ...).
std::string_view TokenTypeName(TTokenType type);

struct TToken {
  TTokenType TokenType = tktNone;
  // Index in the reserved-word table for tktReservedWord; NoReservedWord for
  // every other token and for a back-quoted name that spells a reserved word.
  int16_t ReservedWordNo = NoReservedWord;
  // Quoted strings and names: the content without the quotes, doubled quote
  // characters collapsed. Parameters: the name without the colon, or ParamN
  // for the N-th '?' of the text.
  std::string Text;
  // tktParameter only: a copy of the bound parameter's value (type, NULL flag
  // and data), taken when the text was scanned.
  std::shared_ptr<const TQELVariant> ParamValue;
  // tktParameter only: the value is a column of the enclosing query's current
  // row, put in place of the column by a correlated sub-query's run. It
  // compares like a column, not like a constant.
  bool OuterRow = false;
  // Position of the token's first character: line and column counted from 1
  // (a line feed starts a line, a carriage return takes no column, a tab takes
  // one), and the byte offset in the SQL text counted from 0.
  int32_t LineNum = 0;
  int32_t ColumnNum = 0;
  int64_t Offset = 0;
};

}  // namespace qel
