// Locale-aware string order: the stand-in for the operating system's string
// comparison service.
//
// Strings are ordered by an ICU collator for the user's default locale in
// string-sort mode (punctuation and symbols take part in the order instead of
// being ignored). Case-insensitive comparison runs at secondary strength, so
// it ignores case differences only; accents still count. The C/POSIX locale's
// own ICU tailoring is plain code-point order, which would put every capital
// before every small letter and defeat case-insensitive comparison, so there
// the root collation is used instead.
//
// The answer follows the operating system's convention (1 less, 2 equal,
// 3 greater, 0 failure), so that callers can tell a service failure from an
// order. Comparing single-byte text converts it to UTF-16 on the stack for
// short strings: the index comparisons on the hot path do not allocate.
#pragma once

#include <cstdint>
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
  // Windows-1252 text. A limit >= 0 compares only the first `limit`
  // characters of each side.
  static int32_t CompareSingleByte(std::string_view left, std::string_view right,
                                   bool case_insensitive, int32_t limit = -1);
  // UTF-16 text.
  static int32_t CompareWide(std::u16string_view left, std::u16string_view right,
                             bool case_insensitive, int32_t limit = -1);
  // The ICU locale name the collators were opened for ("" = root).
  static const char* LocaleName();
};

}  // namespace platform
