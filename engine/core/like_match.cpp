// The LIKE matcher; see like_match.h.
//
// The match is the recursive one the pattern rules describe: a "%" tries each
// later text position in turn. Since the result for a given pair of text and
// pattern positions never changes, positions already known to fail are
// remembered; a pattern with many "%" then costs text x pattern steps instead
// of growing exponentially with hostile input.
#include "engine/core/like_match.h"

#include <cstdint>
#include <vector>

#include "engine/codec/qel_exception.h"
#include "platform/text/collation.h"

namespace qel {
namespace {

bool SameChar(char a, char b, bool ci) {
  if (a == b) return true;
  int32_t r =
      platform::TCollation::CompareSingleByte(std::string_view(&a, 1), std::string_view(&b, 1), ci);
  if (r == platform::kCollationFailed || r > platform::kCollationGreater) {
    throw EQELException(30045, "Unknown return code: %d", {r});
  }
  return r == platform::kCollationEqual;
}

bool SameChar(char16_t a, char16_t b, bool ci) {
  if (a == b) return true;
  int32_t r =
      platform::TCollation::CompareWide(std::u16string_view(&a, 1), std::u16string_view(&b, 1), ci);
  if (r == platform::kCollationFailed) {
    throw EQELException(30046, "Unicode string comparison is not supported on this system");
  }
  if (r > platform::kCollationGreater) throw EQELException(30045, "Unknown return code: %d", {r});
  return r == platform::kCollationEqual;
}

template <typename Char>
class Matcher {
 public:
  Matcher(std::basic_string_view<Char> text, std::basic_string_view<Char> pattern, bool escape,
          bool ci, Char escape_char)
      : text_(text), pattern_(pattern), escape_(escape), ci_(ci), escape_char_(escape_char) {
    size_t wildcards = 0;
    for (Char c : pattern) wildcards += c == Char('%');
    if (wildcards > 1) failed_.assign((text.size() + 1) * (pattern.size() + 1), false);
  }

  bool Match(size_t t, size_t p) {
    if (!failed_.empty() && failed_[t * (pattern_.size() + 1) + p]) return false;
    bool ok = Run(t, p);
    if (!ok && !failed_.empty()) failed_[t * (pattern_.size() + 1) + p] = true;
    return ok;
  }

 private:
  bool Run(size_t t, size_t p) {
    for (;;) {
      if (pattern_.size() - p == 1 && pattern_[p] == Char('%')) return true;
      if (t == text_.size()) return p == pattern_.size();
      if (p == pattern_.size()) return false;
      Char c = pattern_[p];
      if (c == Char('%')) {
        for (size_t k = t; k < text_.size(); ++k) {
          if (Match(k, p + 1)) return true;
        }
        return false;
      }
      if (c != Char('_')) {
        // An escape at the very end of the pattern has nothing to make
        // literal and stands for itself.
        if (escape_ && c == escape_char_ && p + 1 < pattern_.size()) c = pattern_[++p];
        if (!SameChar(c, text_[t], ci_)) return false;
      }
      ++t;
      ++p;
    }
  }

  std::basic_string_view<Char> text_;
  std::basic_string_view<Char> pattern_;
  bool escape_;
  bool ci_;
  Char escape_char_;
  std::vector<bool> failed_;
};

}  // namespace

bool LikeMatch(std::string_view text, std::string_view pattern, bool escape_enabled,
               bool case_insensitive, char escape_char) {
  return Matcher<char>(text, pattern, escape_enabled, case_insensitive, escape_char).Match(0, 0);
}

bool LikeMatch(std::u16string_view text, std::u16string_view pattern, bool escape_enabled,
               bool case_insensitive, char16_t escape_char) {
  return Matcher<char16_t>(text, pattern, escape_enabled, case_insensitive, escape_char)
      .Match(0, 0);
}

}  // namespace qel
