// The reserved-word table of the SQL dialect: 292 words, matched on the
// ASCII upper-cased text of an unquoted word. A word's position in the table
// is the ReservedWordNo its tokens carry; the parsers compare tokens against
// the positions named here (rwSELECT, rwFROM, ...). The words themselves are
// listed once, in reserved_word_list.inc.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qel {

enum TQELReservedWord : int16_t {
#define QEL_RESERVED_WORD(id, text) rw##id,
#include "engine/sql/reserved_word_list.inc"
#undef QEL_RESERVED_WORD
  // One past the last word: the ReservedWordNo of every token that is not a
  // reserved word, and the index that matches any reserved word.
  NoReservedWord
};

inline constexpr int32_t kReservedWordCount = NoReservedWord;
static_assert(kReservedWordCount == 292, "the dialect has 292 reserved words");

// The word at `index` in upper case; empty outside 0 .. 291.
std::string_view ReservedWordText(int32_t index);

// The index of `text` (compared after ASCII upper-casing), NoReservedWord when
// it is not a reserved word.
int16_t FindReservedWord(std::string_view text);

}  // namespace qel
