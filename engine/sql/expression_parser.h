// TQELExpressionParser: the backtracking recursive-descent parser of search
// conditions and value expressions over the tokens of the lexer's current
// command, from its cursor on. Alternatives are tried in a fixed order; each
// starts again from the saved position when the one before gave nothing, and
// an alternative that has taken its keyword and then meets a wrong token
// raises at once. Positions where a rule has already failed are remembered,
// and a primary that one alternative parsed and then gave up is set aside
// for the next alternative starting at the same token, so that every node is
// parsed once and nesting of any kind costs linear, not exponential, time.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/sql/expression_node.h"
#include "engine/sql/sql_lexer.h"

namespace qel {

class TQELQueryRunner;
class TQELExprNodeSubquery;

struct TQELParseOptions {
  bool case_insensitive = false;
  // Filters: a string constant ending in '*' compares as a prefix.
  bool partial_compare = false;
  // The StrictNulls of comparisons where no rule clears it.
  bool strict_nulls = true;
  // Runs sub-queries; without one a sub-query is refused.
  TQELQueryRunner* runner = nullptr;
  // Where LASTAUTOINC opens its table.
  std::string session_name;
  std::string database_name;
};

class TQELExpressionParser {
 public:
  // Parsing starts at the current token of the lexer's current command and
  // leaves the lexer's cursor after what was parsed.
  TQELExpressionParser(TQELLexer& lexer, const TQELParseOptions& options);
  ~TQELExpressionParser();

  // nullptr when no search condition / value expression starts here.
  TQELExprNode::Ptr ParseSearchCondition();
  TQELExprNode::Ptr ParseValueExpression();

  // Builds "left op right" by the comparison rules (IS NULL for a column
  // against a NULL text or date constant, StrictNulls, partial prefixes).
  TQELExprNode::Ptr MakeComparison(uint8_t op, TQELExprNode::Ptr left, TQELExprNode::Ptr right);

  bool AtEnd() const;
  // The current token, or an empty one at the end.
  const TToken& Current() const;
  // "Unexpected end of SQL command" (30063 / `end_code`) at the end,
  // otherwise "Unexpected token" 30064.
  [[noreturn]] void Unexpected(int32_t end_code = 30063) const;

 private:
  using Ptr = TQELExprNode::Ptr;
  enum Rule { kValueExpression, kOperand, kPrimaryValue, kSearchCondition };

  // Saves the position in the lexer when the parser is done with it.
  void Sync();
  const TToken& TokenAt(int32_t pos) const;
  bool IsWord(int16_t word) const;
  bool IsWordAt(int32_t pos, int16_t word) const;
  bool IsSymbol(const char* symbol) const;
  bool IsType(TTokenType type) const { return Current().TokenType == type; }
  bool Failed(Rule rule, int32_t pos) const { return failed_.count({rule, pos}) != 0; }
  void MarkFailed(Rule rule, int32_t pos) { failed_.insert({rule, pos}); }

  // What the string primary starting at a token is: a primary value, a
  // numeric function (both also arithmetic factors) or another string
  // primary (a string or date function).
  enum class PrimaryKind : uint8_t { kPrimaryValue, kNumericFunction, kOther };
  // Notes that the string primary starting at `start` ends at `end`.
  void NoteSpan(int32_t start, int32_t end, PrimaryKind kind) { spans_[start] = {end, kind}; }
  // Keeps `node`, parsed from `start` to `end` by an alternative that gave
  // up, when it is the string primary noted there; drops it otherwise.
  void SetAside(int32_t start, int32_t end, Ptr node);
  // The node set aside at `start` when its kind is one of `kinds` (a bit
  // per PrimaryKind), with the position moved past it; nullptr otherwise.
  Ptr TakeSetAside(int32_t start, uint32_t kinds);
  static constexpr uint32_t KindBit(PrimaryKind kind) { return 1u << static_cast<uint32_t>(kind); }

  // Messages with the current token's position.
  [[noreturn]] void TokenExpected(int32_t code, const std::string& expected) const;
  [[noreturn]] void ArgumentExpected(int32_t code, const std::string& function) const;
  [[noreturn]] void Raise(int32_t code, const std::string& format, const std::string& text) const;
  [[noreturn]] void RaiseAt(int32_t code, const std::string& format) const;
  void Expect(TTokenType type, int32_t code, const char* text);

  Ptr ParseTerm();
  Ptr ParseFactor();
  Ptr ParseTest();
  Ptr ParsePrimary();
  Ptr ParsePredicate();
  Ptr ParseOperand();
  Ptr ParseArithmetic();
  Ptr ParseArithmeticTerm();
  Ptr ParseArithmeticFactor();
  Ptr ParsePrimaryValue();
  Ptr ParseLiteral();
  Ptr ParseColumnReference();
  Ptr ParseAggregate();
  Ptr ParseParenthesised();
  Ptr ParseDateArithmetic();
  Ptr ParseDateExpression();
  Ptr ParseStringExpression();
  Ptr ParseStringPrimary();
  Ptr ParseStringFunction();
  Ptr ParseNumericFunction();
  Ptr ParseMathFunction(uint8_t op);
  Ptr ParseRound();
  Ptr ParsePower();
  Ptr ParsePosition();
  Ptr ParseExtract();
  Ptr ParseLength();
  Ptr ParseLastAutoInc();
  Ptr ParseSubstring();
  Ptr ParseToString();
  Ptr ParseToDate();
  Ptr ParseCast();
  Ptr ParseCase();
  Ptr ParseCoalesce();
  Ptr ParseMimeToBin();
  Ptr ParseDateLiteral();
  Ptr ParseLike(Ptr value, bool negated);
  Ptr ParseIn(Ptr value, bool negated);
  Ptr ParseExists();

  // A sub-query starting at the current '(' : "( SELECT ... )". nullptr
  // when the parenthesis does not open one.
  std::unique_ptr<TQELExprNodeSubquery> ParseSubquery();
  std::unique_ptr<TQELExprNodeSubquery> MakeSubquery(int32_t first, int32_t end);
  // The position of the ')' matching the '(' at `open`, or -1.
  int32_t MatchingParenthesis(int32_t open) const;

  TQELLexer& lexer_;
  TQELParseOptions options_;
  const std::vector<TToken>* tokens_;
  int32_t pos_;
  int32_t depth_ = 0;
  std::set<std::pair<int, int32_t>> failed_;
  struct Span {
    int32_t end;
    PrimaryKind kind;
  };
  std::map<int32_t, Span> spans_;
  struct Parsed {
    Ptr node;
    int32_t end;
    PrimaryKind kind;
  };
  // String primaries set aside, by the token they start at.
  std::map<int32_t, Parsed> set_aside_;
  // Operands a predicate parsed before it found no predicate there, by start.
  std::map<int32_t, std::pair<Ptr, int32_t>> operands_aside_;
};

}  // namespace qel
