// LikeMatch: the SQL LIKE pattern matcher, for single-byte and wide text.
//
// "%" matches any run of characters, "_" exactly one; with the escape enabled
// the escape character makes the next pattern character literal. Characters
// compare through the key collation (platform TCollation), so case-insensitive
// matching ignores letter case and nothing else. A pattern that is exactly "%" matches the
// empty text, "%%" does not.
#pragma once

#include <string_view>

namespace qel {

bool LikeMatch(std::string_view text, std::string_view pattern, bool escape_enabled,
               bool case_insensitive, char escape_char);
bool LikeMatch(std::u16string_view text, std::u16string_view pattern, bool escape_enabled,
               bool case_insensitive, char16_t escape_char);

}  // namespace qel
