// The LIKE matcher; see like_match.h.
//
// The pattern rules are the recursive ones: "%" tries each later text
// position in turn, a rest of pattern that is exactly "%" matches whatever
// text is left, and otherwise the text running out ends the match. Read as a
// whole, they match like the usual LIKE except at the end of the pattern: a
// single trailing "%" matches any rest (also none), while a run of two or
// more needs at least one more character ("a" is not LIKE "a%%"). So the
// pattern is matched as its body (everything before the trailing run of
// "%"), followed by "%" for a run of one and by "_%" for a longer run.
//
// Matching is the classic greedy one: characters advance together, a "%"
// remembers where it stood, and a mismatch goes back only to the last "%",
// which then takes one more character. That is correct because "%" can
// stretch over anything, so a later "%" can take up whatever an earlier one
// would have, and it takes at most text length x pattern length steps and no
// memory beyond a few positions, whatever the input.
#include "engine/core/values/like_match.h"

#include <cstdint>

#include "engine/codec/qel_exception.h"
#include "platform/text/collation.h"

namespace qel {
namespace {

// Case-sensitive comparison is equal only for identical characters, so only
// case-insensitive matching asks the collation.
bool SameChar(char a, char b, bool ci) {
  if (a == b) return true;
  if (!ci) return false;
  int32_t r =
      platform::TCollation::CompareSingleByte(std::string_view(&a, 1), std::string_view(&b, 1), ci);
  if (r == platform::kCollationFailed || r > platform::kCollationGreater) {
    throw EQELException(30045, "Unknown return code: %d", {r});
  }
  return r == platform::kCollationEqual;
}

bool SameChar(char16_t a, char16_t b, bool ci) {
  if (a == b) return true;
  if (!ci) return false;
  int32_t r =
      platform::TCollation::CompareWide(std::u16string_view(&a, 1), std::u16string_view(&b, 1), ci);
  if (r == platform::kCollationFailed) {
    throw EQELException(30046, "Unicode string comparison is not supported on this system");
  }
  if (r > platform::kCollationGreater) throw EQELException(30045, "Unknown return code: %d", {r});
  return r == platform::kCollationEqual;
}

enum class Kind { kChar, kAny, kAnyRun };

template <typename Char>
struct Token {
  Kind kind;
  Char c;       // the character of a kChar token
  size_t next;  // where the following token starts
};

template <typename Char>
class Matcher {
 public:
  Matcher(std::basic_string_view<Char> text, std::basic_string_view<Char> pattern, bool escape,
          bool ci, Char escape_char)
      : text_(text), pattern_(pattern), escape_(escape), ci_(ci), escape_char_(escape_char) {
    // Find the trailing run of "%" tokens; the tokens are read forwards,
    // since an escape changes what its next character means.
    body_end_ = pattern_.size();
    size_t run = 0;
    for (size_t p = 0; p < pattern_.size();) {
      const Token<Char> token = Read(p);
      if (token.kind == Kind::kAnyRun) {
        if (run++ == 0) body_end_ = p;
      } else {
        run = 0;
        body_end_ = pattern_.size();
      }
      p = token.next;
    }
    // Positions past the body stand for the replacement of the run.
    end_ = body_end_ + (run == 0 ? 0 : run == 1 ? 1 : 2);
    two_or_more_ = run >= 2;
  }

  bool Match() const {
    const size_t n = text_.size();
    size_t t = 0, p = 0;
    bool have_star = false;
    size_t star_p = 0, star_t = 0;  // after the last "%", and the text it began at
    while (t < n) {
      if (p < end_) {
        const Token<Char> token = At(p);
        if (token.kind == Kind::kAnyRun) {
          have_star = true;
          star_p = token.next;
          star_t = t;
          p = token.next;
          continue;
        }
        if (token.kind == Kind::kAny || SameChar(token.c, text_[t], ci_)) {
          ++t;
          p = token.next;
          continue;
        }
      }
      if (!have_star) return false;
      // The last "%" takes one more character.
      p = star_p;
      t = ++star_t;
    }
    while (p < end_ && At(p).kind == Kind::kAnyRun) p = At(p).next;
    return p == end_;
  }

 private:
  // The token at p: a pattern token in the body, else the stand-in for the
  // trailing run ("%" for one, "_%" for more).
  Token<Char> At(size_t p) const {
    if (p < body_end_) return Read(p);
    if (two_or_more_ && p == body_end_) return {Kind::kAny, Char(0), p + 1};
    return {Kind::kAnyRun, Char(0), p + 1};
  }

  Token<Char> Read(size_t p) const {
    const Char c = pattern_[p];
    if (c == Char('%')) return {Kind::kAnyRun, c, p + 1};
    if (c == Char('_')) return {Kind::kAny, c, p + 1};
    // An escape at the very end of the pattern has nothing to make literal
    // and stands for itself.
    if (escape_ && c == escape_char_ && p + 1 < pattern_.size()) {
      return {Kind::kChar, pattern_[p + 1], p + 2};
    }
    return {Kind::kChar, c, p + 1};
  }

  std::basic_string_view<Char> text_;
  std::basic_string_view<Char> pattern_;
  bool escape_;
  bool ci_;
  Char escape_char_;
  size_t body_end_ = 0;
  size_t end_ = 0;
  bool two_or_more_ = false;
};

}  // namespace

bool LikeMatch(std::string_view text, std::string_view pattern, bool escape_enabled,
               bool case_insensitive, char escape_char) {
  return Matcher<char>(text, pattern, escape_enabled, case_insensitive, escape_char).Match();
}

bool LikeMatch(std::u16string_view text, std::u16string_view pattern, bool escape_enabled,
               bool case_insensitive, char16_t escape_char) {
  return Matcher<char16_t>(text, pattern, escape_enabled, case_insensitive, escape_char).Match();
}

}  // namespace qel
