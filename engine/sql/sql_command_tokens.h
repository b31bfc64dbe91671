// TSQLCommand: the tokens of one command of an SQL script, with the cursor
// the parsers move through them. The lexer owns one per command; a parser
// saves CurrentTokenNo before trying an alternative and restores it when the
// alternative fails.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/sql/sql_token.h"

namespace qel {

struct TSQLCommand {
  std::vector<TToken> Tokens;
  int32_t CurrentTokenNo = 0;

  int32_t TokenCount() const { return static_cast<int32_t>(Tokens.size()); }
};

}  // namespace qel
