// Helpers shared by the files that define TQELTable (qel_table*.cpp): name
// trimming, the key area behind a key buffer's record, and the extended
// index definition of an index given by its parts.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "engine/core/values/adv_defs.h"
#include "platform/data/index_defs.h"

namespace qel::table_internal {

// Key area of a key buffer: modified flag, exclusive flag, key-field count.
inline constexpr int32_t kKeyAreaSize = 6;

inline std::string Trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

inline TQELAdvIndexDef AdvIndexFrom(const std::string& name, const std::string& fields,
                                    const std::string& descending_fields,
                                    const std::string& case_insensitive_fields,
                                    platform::TIndexOptions options) {
  TQELAdvIndexDef def;
  def.name = name;
  def.fields = fields;
  def.descending_fields = descending_fields;
  def.case_insensitive_fields = case_insensitive_fields;
  def.options.primary = (options & platform::ixPrimary) != 0;
  def.options.unique = (options & platform::ixUnique) != 0;
  def.options.descending = (options & platform::ixDescending) != 0;
  def.options.case_insensitive = (options & platform::ixCaseInsensitive) != 0;
  return def;
}

inline int32_t ReadCount(const uint8_t* area) {
  int32_t count;
  std::memcpy(&count, area + 2, sizeof count);
  return count;
}

}  // namespace qel::table_internal
