// String order for keys that are persisted: the stand-in for the operating
// system's string comparison service.
//
// Strings are ordered by an ICU collator in string-sort mode (punctuation and
// symbols take part in the order instead of being ignored). Its locale never
// comes from the environment: B-tree keys are stored in this order, so every
// process that shares a database file must use the same one. It is ICU's root
// collation unless the deployment chooses another locale, either with the
// environment variable QEL_COLLATION_LOCALE (an ICU locale name such as "de"
// or "sv_SE", read once on first use) or with SetLocale at start-up. Display
// formats (format_settings.h) follow the user's locale; this order does not.
//
// Equality is strict so that a unique index never refuses a distinct value:
// - case-sensitive comparison is equal only for identical strings; strings
//   the collator cannot tell apart (a control character or soft hyphen more,
//   which collation ignores) are ordered by their code points;
// - case-insensitive comparison runs at secondary strength and is equal only
//   for strings that differ in letter case alone (their case foldings are
//   the same); other strings it cannot tell apart ("2" and superscript two,
//   "a" and the feminine ordinal) are ordered by their case foldings.
// Either way the result is a total order: collation first, then the tie-break.
//
// The answer follows the operating system's convention (1 less, 2 equal,
// 3 greater, 0 failure), so that callers can tell a service failure from an
// order. Comparing single-byte text converts it to UTF-16 on the stack for
// short strings: the index comparisons on the hot path do not allocate.
//
// Names (tables, fields, indexes...) are not user text: identifier.h compares
// them without any locale.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

enum TCollationResult : int32_t {
  kCollationFailed = 0,
  kCollationLess = 1,
  kCollationEqual = 2,
  kCollationGreater = 3,
};

class TCollation {
 public:
  // The environment variable that chooses the collation locale.
  static constexpr const char* kLocaleVariable = "QEL_COLLATION_LOCALE";

  // Windows-1252 text. A limit >= 0 compares only the first `limit`
  // characters of each side.
  static int32_t CompareSingleByte(std::string_view left, std::string_view right,
                                   bool case_insensitive, int32_t limit = -1);
  // UTF-16 text.
  static int32_t CompareWide(std::u16string_view left, std::u16string_view right,
                             bool case_insensitive, int32_t limit = -1);
  // The ICU locale name the collators are opened for ("" = root).
  static std::string LocaleName();
  // Chooses the collation locale for the whole process ("" = root), in place
  // of QEL_COLLATION_LOCALE. Meant for start-up, before any database is
  // opened: indexes written in one order cannot be searched in another.
  // Comparisons running in other threads meanwhile keep their collators.
  static void SetLocale(std::string_view icu_locale_name);
};

}  // namespace platform
