// The texts of the reserved words and their look-up. The look-up index is a
// copy of the table sorted by text, built once, searched by binary search.
#include "engine/sql/reserved_words.h"

#include <algorithm>
#include <array>
#include <utility>

#include "platform/text/identifier.h"

namespace qel {
namespace {

constexpr std::array<std::string_view, kReservedWordCount> kWords = {
#define QEL_RESERVED_WORD(id, text) text,
#include "engine/sql/reserved_word_list.inc"
#undef QEL_RESERVED_WORD
};

using SortedEntry = std::pair<std::string_view, int16_t>;

const std::array<SortedEntry, kReservedWordCount>& SortedWords() {
  static const std::array<SortedEntry, kReservedWordCount> sorted = [] {
    std::array<SortedEntry, kReservedWordCount> entries;
    for (int16_t i = 0; i < kReservedWordCount; ++i) entries[i] = {kWords[i], i};
    std::sort(entries.begin(), entries.end());
    return entries;
  }();
  return sorted;
}

}  // namespace

std::string_view ReservedWordText(int32_t index) {
  if (index < 0 || index >= kReservedWordCount) return {};
  return kWords[index];
}

int16_t FindReservedWord(std::string_view text) {
  const std::string upper = platform::AsciiUpperCase(text);
  const auto& sorted = SortedWords();
  auto it = std::lower_bound(
      sorted.begin(), sorted.end(), upper,
      [](const SortedEntry& entry, const std::string& key) { return entry.first < key; });
  if (it == sorted.end() || it->first != upper) return NoReservedWord;
  return it->second;
}

}  // namespace qel
