// TQELExpressionParser's core: token access, messages, the precedence
// levels of search conditions and value expressions, predicates, operands,
// column references, aggregates and sub-queries. Literals and the built-in
// functions are parsed in expression_parser_literals.cpp and
// expression_parser_functions.cpp.
#include "engine/sql/expression_parser.h"

#include <string>

#include "engine/codec/qel_exception.h"
#include "engine/sql/expression_nodes_aggregates.h"
#include "engine/sql/expression_nodes_conditions.h"
#include "engine/sql/expression_nodes_scalar.h"
#include "engine/sql/expression_nodes_subquery.h"
#include "engine/sql/expression_nodes_values.h"
#include "engine/sql/expression_parser_internal.h"
#include "engine/sql/query_runner.h"

namespace qel {

using parser_internal::Make;
using parser_internal::Ptr;
using parser_internal::Binary;
using parser_internal::Unary;

namespace {

// Deeper nesting than this is refused rather than risking the stack.
constexpr int32_t kMaxDepth = 200;

// Returned for any position outside the token vector, so lookahead past the end reads an empty
// token instead of indexing out of range.
const TToken kNoToken{};

TQELExprNodeConst* AsConst(TQELExprNode* node) { return dynamic_cast<TQELExprNodeConst*>(node); }

// A constant written in the statement or bound as a parameter; the value of
// an enclosing row's column is none: the NULL rules treat it as a column.
TQELExprNodeConst* AsLiteral(TQELExprNode* node) {
  TQELExprNodeConst* c = AsConst(node);
  return c != nullptr && !c->OuterRow ? c : nullptr;
}

bool IsOuterRowValue(TQELExprNode* node) {
  TQELExprNodeConst* c = AsConst(node);
  return c != nullptr && c->OuterRow;
}

// Only a literal counts, so a string value from an enclosing row is not a string constant here.
bool IsStringConst(TQELExprNode* node) {
  TQELExprNodeConst* c = AsLiteral(node);
  return c != nullptr && c->Value().IsString();
}

// NULL, text and date/time literals qualify. MakeComparison turns strict NULL handling off when
// one of them meets a column.
bool IsNullableLiteralConst(TQELExprNode* node) {
  TQELExprNodeConst* c = AsLiteral(node);
  if (c == nullptr) return false;
  const TQELBaseFieldType t = c->Value().DataType();
  return c->Value().IsNull() || IsStringBaseType(t) || IsDateTimeBaseType(t);
}

// Joins `node` into an AND: an AND's conjuncts are taken over one by one.
void AddConjunct(TQELExprNode& and_node, Ptr node) {
  // The cast admits only boolean AND nodes, so a parenthesised (a AND b) followed by AND c yields
  // one AND with children a, b, c. The emptied node is then discarded.
  if (node->Operator == eoAnd && dynamic_cast<TQELExprNodeBoolean*>(node.get()) != nullptr) {
    for (auto& c : node->Children) and_node.AddChild(std::move(c));
  } else {
    and_node.AddChild(std::move(node));
  }
}

// Words that name an operator symbol rather than a column.
bool IsSymbolText(const std::string& text) {
  // Empty text counts as a symbol, so it never becomes a column name. Only the first character is
  // checked, which also covers "<=", ">=" and "||".
  if (text.empty()) return true;
  switch (text[0]) {
    case '<':
    case '>':
    case '=':
    case '/':
    case '*':
    case '|':
    case '+':
    case '-':
    case ':':
    case '?':
      return true;
    default:
      return false;
  }
}

}  // namespace

TQELExpressionParser::TQELExpressionParser(TQELLexer& lexer, const TQELParseOptions& options)
    : lexer_(lexer), options_(options) {
  const int32_t command = lexer.CurrentCommandNo();
  static const std::vector<TToken> kNoTokens;
  // A command number outside the lexer's range leaves an empty token list. Every lookup then
  // yields kNoToken, and AtEnd is true at once.
  tokens_ = command >= 0 && command < lexer.CommandCount() ? &lexer.Commands()[command].Tokens
                                                           : &kNoTokens;
  // Parsing starts at the lexer's current token. Sync writes pos_ back to the lexer.
  pos_ = lexer.GetCurrentTokenNo();
}

TQELExpressionParser::~TQELExpressionParser() = default;

void TQELExpressionParser::Sync() { lexer_.SetCurrentTokenNo(pos_); }

const TToken& TQELExpressionParser::TokenAt(int32_t pos) const {
  return pos >= 0 && pos < static_cast<int32_t>(tokens_->size()) ? (*tokens_)[pos] : kNoToken;
}

bool TQELExpressionParser::AtEnd() const { return pos_ >= static_cast<int32_t>(tokens_->size()); }

const TToken& TQELExpressionParser::Current() const { return TokenAt(pos_); }

bool TQELExpressionParser::IsWordAt(int32_t pos, int16_t word) const {
  const TToken& t = TokenAt(pos);
  return t.TokenType == tktReservedWord && t.ReservedWordNo == word;
}

bool TQELExpressionParser::IsWord(int16_t word) const { return IsWordAt(pos_, word); }

bool TQELExpressionParser::IsSymbol(const char* symbol) const {
  const TToken& t = Current();
  return t.TokenType == tktString && t.Text == symbol;
}

// ---------------------------------------------------------------- messages

void TQELExpressionParser::RaiseAt(int32_t code, const std::string& format) const {
  // At the end of input, the last token's line and column are reported, because the empty kNoToken
  // has no position of its own.
  const TToken& t = AtEnd() && !tokens_->empty() ? tokens_->back() : Current();
  throw EQELException(code, format, {t.LineNum, t.ColumnNum});
}

void TQELExpressionParser::Raise(int32_t code, const std::string& format,
                                 const std::string& text) const {
  const TToken& t = AtEnd() && !tokens_->empty() ? tokens_->back() : Current();
  throw EQELException(code, format, {text, t.LineNum, t.ColumnNum});
}

void TQELExpressionParser::TokenExpected(int32_t code, const std::string& expected) const {
  const TToken& t = AtEnd() && !tokens_->empty() ? tokens_->back() : Current();
  // The found text is taken from Current(), so at the end of input it is empty while the position
  // still names the last token.
  throw EQELException(code, "Token '%s' expected, but '%s' found at line %d, column %d",
                      {expected, Current().Text, t.LineNum, t.ColumnNum});
}

void TQELExpressionParser::ArgumentExpected(int32_t code, const std::string& function) const {
  Raise(code, "Argument expected for function '%s' at line %d, column %d", function);
}

void TQELExpressionParser::Unexpected(int32_t end_code) const {
  // RaiseAt throws, so the second message is reached only when tokens remain.
  if (AtEnd()) RaiseAt(end_code, "Unexpected end of SQL command found at line %d, column %d");
  Raise(30064, "Unexpected token '%s' found at line %d, column %d", Current().Text);
}

void TQELExpressionParser::Expect(TTokenType type, int32_t code, const char* text) {
  if (!IsType(type)) TokenExpected(code, text);
  // The token is consumed only after it matches. On a mismatch TokenExpected throws and pos_ stays
  // where it was.
  ++pos_;
}

// ---------------------------------------------------------------- nodes set aside

void TQELExpressionParser::SetAside(int32_t start, int32_t end, Ptr node) {
  // A node is kept only if NoteSpan recorded a span starting at start and ending exactly at end.
  // Its kind comes from that span. Otherwise the node is dropped and its text will be parsed
  // again.
  const auto span = spans_.find(start);
  if (!node || span == spans_.end() || span->second.end != end) return;
  set_aside_[start] = Parsed{std::move(node), end, span->second.kind};
}

// kinds is a bit mask of accepted kinds. On a hit, pos_ jumps to the stored end and the entry is
// erased, so each kept node is handed out once.
Ptr TQELExpressionParser::TakeSetAside(int32_t start, uint32_t kinds) {
  const auto kept = set_aside_.find(start);
  if (kept == set_aside_.end() || (kinds & KindBit(kept->second.kind)) == 0) return nullptr;
  Ptr node = std::move(kept->second.node);
  pos_ = kept->second.end;
  set_aside_.erase(kept);
  return node;
}

// ---------------------------------------------------------------- conditions

Ptr TQELExpressionParser::ParseSearchCondition() {
  // Every nested search condition counts one level. Past kMaxDepth the parse throws instead of
  // recursing further.
  if (++depth_ > kMaxDepth) RaiseAt(10538, "Expression nested too deeply at line %d, column %d");
  const int32_t start = pos_;
  Ptr left;
  // A search condition that already failed at this position is not tried again. MarkFailed below
  // records the failure.
  if (!Failed(kSearchCondition, start)) left = ParseTerm();
  if (left) {
    while (IsWord(rwOR)) {
      ++pos_;
      Ptr right = ParseTerm();
      if (!right) {
        Raise(30070, "Boolean expression expected, but '%s' found at line %d, column %d",
              Current().Text);
      }
      // OR is left-associative: a OR b OR c becomes Or(Or(a, b), c).
      left = Binary(Make<TQELExprNodeBoolean>(eoOr), std::move(left), std::move(right));
    }
  } else {
    MarkFailed(kSearchCondition, start);
  }
  --depth_;
  Sync();
  return left;
}

Ptr TQELExpressionParser::ParseTerm() {
  Ptr first = ParseFactor();
  // A single factor with no AND after it is returned as is, so no one-child AND node is ever
  // built.
  if (!first || !IsWord(rwAND)) return first;
  auto and_node = Make<TQELExprNodeBoolean>(eoAnd);
  AddConjunct(*and_node, std::move(first));
  while (IsWord(rwAND)) {
    ++pos_;
    Ptr next = ParseFactor();
    if (!next) {
      Raise(30069, "Boolean expression expected, but '%s' found at line %d, column %d",
            Current().Text);
    }
    AddConjunct(*and_node, std::move(next));
  }
  return and_node;
}

Ptr TQELExpressionParser::ParseFactor() {
  // NOT binds to one test only: NOT a AND b parses as (NOT a) AND b.
  if (!IsWord(rwNOT)) return ParseTest();
  ++pos_;
  Ptr test = ParseTest();
  if (!test) {
    Raise(30066, "Boolean expression expected, but '%s' found at line %d, column %d",
          Current().Text);
  }
  return Unary(Make<TQELExprNodeBoolean>(eoNot), std::move(test));
}

Ptr TQELExpressionParser::ParseTest() {
  Ptr primary = ParsePrimary();
  if (!primary || !IsWord(rwIS)) return primary;
  ++pos_;
  bool negated = false;
  if (IsWord(rwNOT)) {
    negated = true;
    ++pos_;
  }
  if (IsWord(rwTRUE) || IsWord(rwFALSE)) {
    // IS TRUE and IS NOT FALSE return the operand unchanged, while IS FALSE and IS NOT TRUE wrap
    // it in NOT. For IS NOT FALSE, false != true gives wants_true.
    const bool wants_true = IsWord(rwTRUE) != negated;
    ++pos_;
    if (wants_true) return primary;
    return Unary(Make<TQELExprNodeBoolean>(eoNot), std::move(primary));
  }
  if (IsWord(rwUNKNOWN)) {
    ++pos_;
    // UNKNOWN is tested as NULL, so IS UNKNOWN becomes IsNull and IS NOT UNKNOWN becomes
    // IsNotNull.
    return Unary(Make<TQELExprNodeBoolean>(negated ? eoIsNotNull : eoIsNull), std::move(primary));
  }
  TokenExpected(30067, "TRUE, FALSE or UNKNOWN");
}

Ptr TQELExpressionParser::ParsePrimary() {
  const int32_t start = pos_;
  // Three alternatives are tried in turn, each from the same start: a predicate, a parenthesised
  // search condition, then a bare operand.
  if (Ptr predicate = ParsePredicate()) return predicate;
  pos_ = start;
  if (IsType(tktLeftParenthesis)) {
    ++pos_;
    Ptr inner = ParseSearchCondition();
    // If no ')' follows the inner condition, as in "(a + b) * c", control falls through to the
    // operand parse, which treats the parentheses as part of a value expression.
    if (inner && IsType(tktRightParenthesis)) {
      ++pos_;
      return inner;
    }
  }
  pos_ = start;
  if (Ptr operand = ParseOperand()) return operand;
  pos_ = start;
  return nullptr;
}

Ptr TQELExpressionParser::ParsePredicate() {
  const int32_t start = pos_;
  // 1. TRUE, FALSE or a boolean parameter standing alone.
  const TToken& first = Current();
  // A parameter qualifies only when it carries a logical value.
  const bool boolean_param = first.TokenType == tktParameter && first.ParamValue &&
                             first.ParamValue->DataType() == bftLogical;
  if (IsWord(rwTRUE) || IsWord(rwFALSE) || boolean_param) {
    const TToken& next = TokenAt(pos_ + 1);
    // When a comparison operator follows, as in TRUE = x, the word is left for the comparison
    // branch below.
    const bool compared =
        next.TokenType == tktString && (next.Text == "=" || next.Text == "<>" || next.Text == "<" ||
                                        next.Text == ">" || next.Text == "<=" || next.Text == ">=");
    if (!compared) {
      auto c = Make<TQELExprNodeConst>();
      if (boolean_param) {
        c->Literal().Assign(*first.ParamValue, true);
      } else {
        c->Literal().Clear(bftLogical);
        c->Literal().SetLogical(IsWord(rwTRUE));
      }
      ++pos_;
      return c;
    }
  }
  // 8. EXISTS.
  if (IsWord(rwEXISTS)) {
    ++pos_;
    // EXISTS needs no left operand, so it is handled before ParseOperand runs.
    return ParseExists();
  }
  Ptr left = ParseOperand();
  if (!left) {
    pos_ = start;
    return nullptr;
  }
  const int32_t after_left = pos_;
  // 2, 3. Comparisons, plain or quantified.
  uint8_t op = eoNone;
  if (IsSymbol("="))
    op = eoEqual;
  else if (IsSymbol("<>"))
    op = eoNotEqual;
  else if (IsSymbol("<"))
    op = eoLess;
  else if (IsSymbol(">"))
    op = eoGreater;
  else if (IsSymbol("<="))
    op = eoLessOrEqual;
  else if (IsSymbol(">="))
    op = eoGreaterOrEqual;
  if (op != eoNone) {
    ++pos_;
    if (IsWord(rwALL) || IsWord(rwANY) || IsWord(rwSOME)) {
      // SOME is treated exactly like ANY.
      const uint8_t quantifier = IsWord(rwALL) ? qnAll : qnAny;
      ++pos_;
      std::unique_ptr<TQELExprNodeSubquery> query = ParseSubquery();
      if (!query) TokenExpected(30064, "SELECT");
      auto node = Make<TQELExprNodeComparison>(op);
      node->Quantifier = quantifier;
      node->CaseInsensitive = options_.case_insensitive;
      node->AddChild(std::move(left));
      node->AddChild(std::move(query));
      return node;
    }
    Ptr right = ParseOperand();
    if (!right) {
      // The left operand is kept under start so the next ParseOperand at that position reuses it.
      // Returning null lets the caller try another alternative.
      operands_aside_[start] = {std::move(left), after_left};
      pos_ = start;
      return nullptr;
    }
    return MakeComparison(op, std::move(left), std::move(right));
  }
  // 4, 6, 7: [NOT] LIKE / BETWEEN / IN.
  bool negated = false;
  // This NOT belongs to LIKE, BETWEEN or IN. If none follows, pos_ is reset to after_left below,
  // which gives the NOT back.
  if (IsWord(rwNOT)) {
    negated = true;
    ++pos_;
  }
  if (IsWord(rwLIKE)) {
    ++pos_;
    return ParseLike(std::move(left), negated);
  }
  if (IsWord(rwBETWEEN)) {
    ++pos_;
    Ptr low = ParseOperand();
    if (!low) Unexpected();
    if (!IsWord(rwAND)) TokenExpected(30064, "AND");
    ++pos_;
    Ptr high = ParseOperand();
    if (!high) Unexpected();
    // Children are ordered value, low, high.
    auto node = Make<TQELExprNodeBoolean>(negated ? eoNotBetween : eoBetween);
    node->AddChild(std::move(left));
    node->AddChild(std::move(low));
    node->AddChild(std::move(high));
    return node;
  }
  if (IsWord(rwIN)) {
    ++pos_;
    return ParseIn(std::move(left), negated);
  }
  // 5. IS [NOT] NULL.
  pos_ = after_left;
  if (IsWord(rwIS)) {
    ++pos_;
    bool not_null = false;
    if (IsWord(rwNOT)) {
      not_null = true;
      ++pos_;
    }
    if (IsWord(rwNULL)) {
      ++pos_;
      return Unary(Make<TQELExprNodeBoolean>(not_null ? eoIsNotNull : eoIsNull), std::move(left));
    }
  }
  // No predicate: the operand may still stand alone as a boolean value.
  operands_aside_[start] = {std::move(left), after_left};
  pos_ = start;
  return nullptr;
}

Ptr TQELExpressionParser::MakeComparison(uint8_t op, Ptr left, Ptr right) {
  // A value from the enclosing row is treated like a column here.
  const bool left_field = left->IsField() || IsOuterRowValue(left.get());
  const bool right_field = right->IsField() || IsOuterRowValue(right.get());
  // A column against a NULL text or date constant asks for NULL.
  if (op == eoEqual || op == eoNotEqual) {
    // Both sides are checked. For example, col = NULL-text becomes IsNull(col), and <> becomes
    // IsNotNull. A NULL that is neither text nor date/time stays a comparison.
    for (int side = 0; side < 2; ++side) {
      Ptr& field = side == 0 ? left : right;
      Ptr& other = side == 0 ? right : left;
      TQELExprNodeConst* c = AsLiteral(other.get());
      if ((side == 0 ? left_field : right_field) && c != nullptr && c->Value().IsNull() &&
          (c->Value().IsString() || IsDateTimeBaseType(c->Value().DataType()))) {
        return Unary(Make<TQELExprNodeBoolean>(op == eoEqual ? eoIsNull : eoIsNotNull),
                     std::move(field));
      }
    }
  }
  auto node = Make<TQELExprNodeComparison>(op);
  node->CaseInsensitive = options_.case_insensitive;
  // Only a non-NULL text literal on the right is rewritten. 'abc*' becomes 'abc' with
  // PartialCompare, and '*' alone becomes an empty string with PartialCompare.
  if (options_.partial_compare && IsStringConst(right.get()) && !right->Value().IsNull()) {
    TQELVariant& literal = AsLiteral(right.get())->Literal();
    std::string text = literal.AsString();
    if (!text.empty() && text.back() == '*') {
      text.pop_back();
      literal.Clear(literal.DataType());
      literal.SetString(text);
      node->PartialCompare = true;
    }
  }
  // Strict NULL handling follows the option, but it is turned off when a column meets a nullable
  // literal, or when a text literal faces anything other than a non-NULL literal.
  bool strict = options_.strict_nulls;
  if ((left_field && IsNullableLiteralConst(right.get())) ||
      (right_field && IsNullableLiteralConst(left.get()))) {
    strict = false;
  }
  auto non_null_const = [](TQELExprNode* n) {
    return AsLiteral(n) != nullptr && !n->Value().IsNull();
  };
  // For example, 'abc' = col turns it off, while 'a' = 'b' keeps the option's value.
  if ((IsStringConst(left.get()) && !non_null_const(right.get())) ||
      (IsStringConst(right.get()) && !non_null_const(left.get()))) {
    strict = false;
  }
  node->StrictNulls = strict;
  node->AddChild(std::move(left));
  node->AddChild(std::move(right));
  return node;
}

Ptr TQELExpressionParser::ParseLike(Ptr value, bool negated) {
  Ptr pattern = ParseOperand();
  if (!pattern) Unexpected();
  std::string escape;
  bool has_escape = false;
  if (IsWord(rwESCAPE)) {
    ++pos_;
    const TToken& t = Current();
    if (t.TokenType == tktQuotedString) {
      escape = t.Text;
    } else if (t.TokenType == tktParameter && t.ParamValue) {
      escape = t.ParamValue->AsString();
    } else {
      TokenExpected(20294, "ESCAPE character");
    }
    // The check counts the string's characters, so the escape must be exactly one character.
    if (escape.size() != 1) {
      RaiseAt(20294,
              "Invalid escape character length (should be a single character) at line %d, "
              "column %d");
    }
    ++pos_;
    has_escape = true;
  }
  // 'abc%' is a prefix comparison, which can use an index; a '_' in the
  // prefix is a wildcard and keeps it a LIKE.
  if (!has_escape && IsStringConst(pattern.get()) && !pattern->Value().IsNull() &&
      !pattern->Value().IsWide()) {
    const std::string text = pattern->Value().AsString();
    // Qualifies only when the first '%' is also the last character and the pattern has no '_'.
    // 'ab%' becomes an equality on 'ab' with PartialCompare, and NOT LIKE becomes not-equal. A
    // lone '%' fails the length test and stays a LIKE.
    if (text.size() >= 2 && text.find('%') == text.size() - 1 &&
        text.find('_') == std::string::npos) {
      TQELVariant& literal = AsLiteral(pattern.get())->Literal();
      literal.Clear(literal.DataType());
      literal.SetString(text.substr(0, text.size() - 1));
      auto node = Make<TQELExprNodeComparison>(negated ? eoNotEqual : eoEqual);
      node->CaseInsensitive = options_.case_insensitive;
      node->PartialCompare = true;
      node->StrictNulls = false;
      node->AddChild(std::move(value));
      node->AddChild(std::move(pattern));
      return node;
    }
  }
  auto node = Make<TQELExprNodeBoolean>(negated ? eoNotLike : eoLike);
  node->CaseInsensitive = options_.case_insensitive;
  node->EscapeChar = escape;
  node->AddChild(std::move(value));
  node->AddChild(std::move(pattern));
  return node;
}

Ptr TQELExpressionParser::ParseIn(Ptr value, bool negated) {
  auto node = Make<TQELExprNodeBoolean>(negated ? eoNotIn : eoIn);
  node->AddChild(std::move(value));
  // A sub-query is tried first. Otherwise a comma-separated list of at least one value expression
  // must follow, closed by ')'.
  if (!IsType(tktLeftParenthesis)) TokenExpected(30064, "(");
  if (std::unique_ptr<TQELExprNodeSubquery> query = ParseSubquery()) {
    node->AddChild(std::move(query));
    return node;
  }
  ++pos_;
  for (;;) {
    Ptr item = ParseValueExpression();
    if (!item) Unexpected();
    node->AddChild(std::move(item));
    if (IsType(tktComma)) {
      ++pos_;
      continue;
    }
    Expect(tktRightParenthesis, 30064, ")");
    return node;
  }
}

Ptr TQELExpressionParser::ParseExists() {
  // Any number of parentheses may surround the SELECT; each is closed after it.
  int32_t opened = 0;
  // The parenthesis directly before SELECT belongs to the sub-query, so only the extra ones are
  // counted. EXISTS ((SELECT ...)) opens one.
  while (IsType(tktLeftParenthesis) && !IsWordAt(pos_ + 1, rwSELECT)) {
    ++opened;
    ++pos_;
  }
  std::unique_ptr<TQELExprNodeSubquery> query = ParseSubquery();
  if (!query) TokenExpected(30064, "SELECT");
  // EXISTS tests only for rows, so any number of columns is allowed.
  query->RequireOneColumn = false;
  for (; opened > 0; --opened) {
    if (!IsType(tktRightParenthesis)) RaiseAt(30492, "Missing symbol ')' at line %d, column %d");
    ++pos_;
  }
  return Unary(Make<TQELExprNodeBoolean>(eoExists), std::move(query));
}

int32_t TQELExpressionParser::MatchingParenthesis(int32_t open) const {
  int32_t depth = 0;
  // Assumes the token at open is '('. Returns the index of its partner, or -1 when the parentheses
  // never balance.
  for (int32_t i = open; i < static_cast<int32_t>(tokens_->size()); ++i) {
    const TTokenType type = (*tokens_)[i].TokenType;
    if (type == tktLeftParenthesis) ++depth;
    if (type == tktRightParenthesis && --depth == 0) return i;
  }
  return -1;
}

std::unique_ptr<TQELExprNodeSubquery> TQELExpressionParser::ParseSubquery() {
  // A sub-query is recognised only by '(' immediately followed by SELECT.
  if (!IsType(tktLeftParenthesis) || !IsWordAt(pos_ + 1, rwSELECT)) return nullptr;
  const int32_t close = MatchingParenthesis(pos_);
  if (close < 0) return nullptr;
  // The runner receives the tokens from SELECT up to the closing parenthesis's index, and parsing
  // resumes after ')'.
  auto query = MakeSubquery(pos_ + 1, close);
  pos_ = close + 1;
  return query;
}

std::unique_ptr<TQELExprNodeSubquery> TQELExpressionParser::MakeSubquery(int32_t first,
                                                                         int32_t end) {
  if (options_.runner == nullptr) {
    // The position is moved to SELECT so the error points there.
    pos_ = first;
    RaiseAt(10539, "Sub-queries are not available in this expression at line %d, column %d");
  }
  return Make<TQELExprNodeSubquery>(options_.runner->Prepare(lexer_, first, end));
}

// ---------------------------------------------------------------- operands

Ptr TQELExpressionParser::ParseOperand() {
  const int32_t start = pos_;
  // An operand that ParsePredicate set aside at this position is returned, with pos_ restored to
  // its stored end.
  if (Failed(kOperand, start)) return nullptr;
  const auto kept = operands_aside_.find(start);
  if (kept != operands_aside_.end()) {
    Ptr operand = std::move(kept->second.first);
    pos_ = kept->second.second;
    operands_aside_.erase(kept);
    return operand;
  }
  // A sub-query standing alone must give one row; inside arithmetic it is a
  // primary value.
  if (std::unique_ptr<TQELExprNodeSubquery> query = ParseSubquery()) {
    // If an arithmetic or concatenation operator follows, the sub-query is a primary value
    // instead. It is recorded and set aside so that ParsePrimaryValue takes it back during the
    // expression parse below.
    if (!IsSymbol("+") && !IsSymbol("-") && !IsSymbol("*") && !IsSymbol("/") && !IsSymbol("||")) {
      query->RequireOneRow = true;
      return query;
    }
    NoteSpan(start, pos_, PrimaryKind::kPrimaryValue);
    SetAside(start, pos_, std::move(query));
    pos_ = start;
  }
  if (Ptr value = ParseValueExpression()) return value;
  MarkFailed(kOperand, start);
  pos_ = start;
  return nullptr;
}

Ptr TQELExpressionParser::ParseValueExpression() {
  const int32_t start = pos_;
  if (Failed(kValueExpression, start)) return nullptr;
  if (++depth_ > kMaxDepth) RaiseAt(10538, "Expression nested too deeply at line %d, column %d");
  // The alternatives run in order: arithmetic, date arithmetic, string expression, then bare
  // TRUE/FALSE or MIMETOBIN. Each restarts at start and can reuse pieces that earlier attempts set
  // aside.
  Ptr result = ParseArithmetic();
  if (!result) {
    pos_ = start;
    result = ParseDateArithmetic();
  }
  if (!result) {
    pos_ = start;
    result = ParseStringExpression();
  }
  if (!result) {
    pos_ = start;
    if (IsWord(rwTRUE) || IsWord(rwFALSE)) {
      auto c = Make<TQELExprNodeConst>();
      c->Literal().Clear(bftLogical);
      c->Literal().SetLogical(IsWord(rwTRUE));
      ++pos_;
      result = std::move(c);
    } else if (IsWord(rwMIMETOBIN)) {
      result = ParseMimeToBin();
    }
  }
  --depth_;
  if (!result) {
    MarkFailed(kValueExpression, start);
    pos_ = start;
  }
  Sync();
  return result;
}

Ptr TQELExpressionParser::ParseArithmetic() {
  // The terms stay apart until the sum is complete: when it is not, each
  // term that is a string primary is set aside for the alternatives after
  // this one instead of being parsed again.
  struct Term {
    int32_t start;
    int32_t end;
    bool minus;
    Ptr node;
  };
  std::vector<Term> terms;
  // Offers every parsed term to SetAside, which keeps only those matching a recorded span, then
  // rewinds to the first term and fails.
  auto give_up = [&]() -> Ptr {
    for (Term& term : terms) SetAside(term.start, term.end, std::move(term.node));
    pos_ = terms.front().start;
    return nullptr;
  };
  const int32_t start = pos_;
  Ptr first = ParseArithmeticTerm();
  if (!first) return nullptr;
  terms.push_back({start, pos_, false, std::move(first)});
  while (IsSymbol("+") || IsSymbol("-")) {
    const bool minus = IsSymbol("-");
    ++pos_;
    const int32_t term_start = pos_;
    Ptr term = ParseArithmeticTerm();
    if (!term) return give_up();
    terms.push_back({term_start, pos_, minus, std::move(term)});
  }
  // Text joined by '||' belongs to the string expression.
  if (IsSymbol("||")) return give_up();
  // A single term is returned without an addition node.
  if (terms.size() == 1) return std::move(terms.front().node);
  // Subtraction is stored as adding a negated term: a - b + c becomes Add(a, Negate(b), c).
  auto sum = Make<TQELExprNodeArithmetic>(eoAdd);
  for (Term& term : terms) {
    Ptr node = std::move(term.node);
    if (term.minus) node = Unary(Make<TQELExprNodeArithmetic>(eoNegate), std::move(node));
    sum->AddChild(std::move(node));
  }
  return sum;
}

Ptr TQELExpressionParser::ParseArithmeticTerm() {
  const int32_t start = pos_;
  Ptr left = ParseArithmeticFactor();
  const int32_t left_end = pos_;
  bool single = true;
  // * and / are left-associative: a * b / c becomes Divide(Multiply(a, b), c).
  while (left && (IsSymbol("*") || IsSymbol("/"))) {
    const uint8_t op = IsSymbol("*") ? eoMultiply : eoDivide;
    ++pos_;
    Ptr right = ParseArithmeticFactor();
    if (!right) {
      // The left factor is set aside only while nothing has been combined with it yet. A partial
      // product is dropped.
      if (single) SetAside(start, left_end, std::move(left));
      return nullptr;
    }
    single = false;
    left = Binary(Make<TQELExprNodeArithmetic>(op), std::move(left), std::move(right));
  }
  return left;
}

Ptr TQELExpressionParser::ParseArithmeticFactor() {
  bool minus = false;
  if (IsSymbol("+") || IsSymbol("-")) {
    minus = IsSymbol("-");
    ++pos_;
  }
  const int32_t value_start = pos_;
  Ptr value = ParsePrimaryValue();
  // A numeric function parsed at this position by an earlier attempt is reused.
  if (!value) value = TakeSetAside(value_start, KindBit(PrimaryKind::kNumericFunction));
  if (!value) {
    value = ParseNumericFunction();
    // The span is recorded so that a later SetAside of this function is accepted.
    if (value) NoteSpan(value_start, pos_, PrimaryKind::kNumericFunction);
  }
  if (!value) return nullptr;
  // Text constants are left to the string expression; numbers, NULL and
  // DATE / TIME / TIMESTAMP literals take part in arithmetic.
  if (TQELExprNodeConst* c = AsConst(value.get())) {
    const TQELBaseFieldType t = c->Value().DataType();
    // Text and other constants that are neither numeric nor date/time are set aside for the string
    // expression. Constants with no type yet still join the arithmetic.
    if (!IsNumericBaseType(t) && !IsDateTimeBaseType(t) && t != bftUnknown) {
      SetAside(value_start, pos_, std::move(value));
      return nullptr;
    }
    // A signed numeric literal is negated in place, so -5 becomes the constant -5. -col, a signed
    // NULL and a signed date get a Negate node instead.
    if (minus && !c->Value().IsNull() && IsNumericBaseType(t)) {
      c->Literal().Negate();
      return value;
    }
  }
  if (minus) value = Unary(Make<TQELExprNodeArithmetic>(eoNegate), std::move(value));
  return value;
}

Ptr TQELExpressionParser::ParsePrimaryValue() {
  const int32_t start = pos_;
  if (Failed(kPrimaryValue, start)) return nullptr;
  // A primary value set aside by an earlier attempt at this position is returned without parsing.
  if (Ptr kept = TakeSetAside(start, KindBit(PrimaryKind::kPrimaryValue))) return kept;
  // Alternatives are tried in order, and the first that succeeds wins. A literal comes before a
  // column reference, and CASE, COALESCE and CAST are tried only when their word is current.
  Ptr value = ParseLiteral();
  if (!value) value = ParseColumnReference();
  if (!value) value = ParseAggregate();
  if (!value) {
    if (std::unique_ptr<TQELExprNodeSubquery> query = ParseSubquery()) value = std::move(query);
  }
  if (!value && IsWord(rwCASE)) value = ParseCase();
  if (!value && IsWord(rwCOALESCE)) value = ParseCoalesce();
  if (!value) value = ParseParenthesised();
  if (!value && IsWord(rwCAST)) value = ParseCast();
  if (!value) {
    MarkFailed(kPrimaryValue, start);
    pos_ = start;
  } else {
    // Recording the span lets SetAside keep this node if an enclosing attempt later fails.
    NoteSpan(start, pos_, PrimaryKind::kPrimaryValue);
  }
  return value;
}

Ptr TQELExpressionParser::ParseColumnReference() {
  const TToken& t = Current();
  // A name is a non-symbol string, a bracketed string, or a reserved-word token whose number is
  // NoReservedWord.
  const bool name = (t.TokenType == tktString && !IsSymbolText(t.Text)) ||
                    t.TokenType == tktBracketedString ||
                    (t.TokenType == tktReservedWord && t.ReservedWordNo == NoReservedWord);
  if (!name) return nullptr;
  std::string table;
  std::string column = t.Text;
  int32_t next = pos_ + 1;
  // table.column: the part after the dot may also be quoted, bracketed or a reserved word.
  // Anything else means this is not a column reference.
  if (TokenAt(next).TokenType == tktDot) {
    const TToken& c = TokenAt(next + 1);
    if (c.TokenType != tktString && c.TokenType != tktQuotedString &&
        c.TokenType != tktBracketedString && c.TokenType != tktReservedWord) {
      return nullptr;
    }
    table = column;
    column = c.Text;
    next += 2;
  }
  // A name followed by '(' is a function call and is left to the other alternatives.
  if (TokenAt(next).TokenType == tktLeftParenthesis) return nullptr;
  pos_ = next;
  return Make<TQELExprNodeField>(table, column);
}

Ptr TQELExpressionParser::ParseAggregate() {
  uint8_t op;
  if (IsWord(rwCOUNT))
    op = eoCount;
  else if (IsWord(rwSUM))
    op = eoSum;
  else if (IsWord(rwAVG))
    op = eoAvg;
  else if (IsWord(rwMIN))
    op = eoMin;
  else if (IsWord(rwMAX))
    op = eoMax;
  else
    return nullptr;
  const std::string name(OperatorDisplayName(op));
  ++pos_;
  Expect(tktLeftParenthesis, 30074, "(");
  // COUNT(*) becomes eoCountAll with no argument.
  if (op == eoCount && IsSymbol("*")) {
    ++pos_;
    Expect(tktRightParenthesis, 30073, ")");
    return Make<TQELExprNodeAggregated>(eoCountAll);
  }
  auto node = Make<TQELExprNodeAggregated>(op);
  // DISTINCT sets the flag. ALL is consumed and changes nothing.
  if (IsWord(rwDISTINCT)) {
    node->Distinct = true;
    ++pos_;
  } else if (IsWord(rwALL)) {
    ++pos_;
  }
  Ptr argument = ParseValueExpression();
  // ArgumentExpected throws, so the node never gets a null child.
  if (!argument) ArgumentExpected(30102, name);
  node->AddChild(std::move(argument));
  Expect(tktRightParenthesis, 30075, ")");
  return node;
}

Ptr TQELExpressionParser::ParseParenthesised() {
  if (!IsType(tktLeftParenthesis)) return nullptr;
  const int32_t start = pos_;
  ++pos_;
  Ptr inner = ParseValueExpression();
  if (inner && IsType(tktRightParenthesis)) {
    ++pos_;
    return inner;
  }
  // pos_ is restored when the inner expression fails or no ')' follows, so the caller can try CAST
  // and the other alternatives from the same token.
  pos_ = start;
  return nullptr;
}

}  // namespace qel
