// TDateFormater: a date pattern ("DD.MM.YYYY", "HH24:NN") split into tokens,
// for the SQL functions that turn text into a date and a date into text by
// a pattern.
//
// Tokens are tried longest first (up to 5 characters) against the token
// table in kind order, so "MONTH" beats "MON" and "MM", "HH24" beats "HH";
// quoted sections (single or double quotes) and characters that start no
// token are literal text. Names come from the platform format settings; text
// in and out is engine single-byte text. The formatter is immutable.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/values/field_types.h"
#include "platform/text/date_time.h"

namespace qel {

class TDateFormater {
 public:
  // Token kinds; the value is the index in the token table.
  enum Kind : uint8_t {
    kYYYY,
    kYY,
    kYEAR,
    kQ,
    kMONTH,
    kMON,
    kMM,
    kM,
    kRM,
    kDDD,
    kDD,
    kDAY,
    kDY,
    kDW,
    kD,
    kHH12,
    kHH24,
    kHH,
    kH12,
    kH24,
    kH,
    kNN,
    kN,
    kSS,
    kS,
    kAMPM,
    kLiteral,
  };
  struct Token {
    Kind kind;
    std::string text;  // as written in the pattern (literal text without quotes)
  };

  explicit TDateFormater(std::string_view pattern);

  const std::vector<Token>& Tokens() const { return tokens_; }

  std::string Format(platform::TDateTime value) const;
  // Raises platform::EConvertError for text that does not fit the pattern or
  // names an impossible date or time, 30129 for a missing AM/PM word.
  platform::TDateTime Parse(std::string_view text) const;
  // TIME when every token is a time token or literal, DATE when every token
  // is a date token or literal, DATETIME otherwise.
  TQELAdvancedFieldType ResultType() const;
  // The widest text Format can produce.
  int32_t OutputWidth() const;

 private:
  std::vector<Token> tokens_;
};

}  // namespace qel
