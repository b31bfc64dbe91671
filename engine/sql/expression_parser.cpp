#include "engine/sql/expression_parser.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "engine/codec/qel_exception.h"
#include "engine/core/values/date_formater.h"
#include "engine/core/values/date_time_values.h"
#include "engine/sql/expression_nodes_aggregates.h"
#include "engine/sql/expression_nodes_conditions.h"
#include "engine/sql/expression_nodes_scalar.h"
#include "engine/sql/expression_nodes_subquery.h"
#include "engine/sql/expression_nodes_values.h"
#include "engine/sql/query_runner.h"
#include "platform/text/date_time.h"

namespace qel {

namespace {

using Ptr = TQELExprNode::Ptr;

// Deeper nesting than this is refused rather than risking the stack.
constexpr int32_t kMaxDepth = 200;

const TToken kNoToken{};

template <typename T, typename... Args>
std::unique_ptr<T> Make(Args&&... args) {
  return std::make_unique<T>(std::forward<Args>(args)...);
}

Ptr Unary(std::unique_ptr<TQELExprNode> node, Ptr child) {
  node->AddChild(std::move(child));
  return node;
}

Ptr Binary(std::unique_ptr<TQELExprNode> node, Ptr left, Ptr right) {
  node->AddChild(std::move(left));
  node->AddChild(std::move(right));
  return node;
}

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

bool IsStringConst(TQELExprNode* node) {
  TQELExprNodeConst* c = AsLiteral(node);
  return c != nullptr && c->Value().IsString();
}

bool IsNullableLiteralConst(TQELExprNode* node) {
  TQELExprNodeConst* c = AsLiteral(node);
  if (c == nullptr) return false;
  const TQELBaseFieldType t = c->Value().DataType();
  return c->Value().IsNull() || IsStringBaseType(t) || IsDateTimeBaseType(t);
}

// Joins `node` into an AND: an AND's conjuncts are taken over one by one.
void AddConjunct(TQELExprNode& and_node, Ptr node) {
  if (node->Operator == eoAnd && dynamic_cast<TQELExprNodeBoolean*>(node.get()) != nullptr) {
    for (auto& c : node->Children) and_node.AddChild(std::move(c));
  } else {
    and_node.AddChild(std::move(node));
  }
}

// Words that name an operator symbol rather than a column.
bool IsSymbolText(const std::string& text) {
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

bool DigitsAt(const std::string& text, size_t at, size_t count, int32_t& value) {
  if (at + count > text.size()) return false;
  value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

bool ParseIsoDate(const std::string& text, size_t at, int32_t& day) {
  int32_t y, m, d;
  if (!DigitsAt(text, at, 4, y) || text[at + 4] != '-' || !DigitsAt(text, at + 5, 2, m) ||
      text[at + 7] != '-' || !DigitsAt(text, at + 8, 2, d)) {
    return false;
  }
  platform::TDateTime value;
  if (!platform::TryEncodeDate(y, m, d, value)) return false;
  day = DateTimeToDayNumber(value);
  return true;
}

bool ParseIsoTime(const std::string& text, size_t at, int32_t& msecs) {
  int32_t h, n, s;
  if (text.size() != at + 8 || !DigitsAt(text, at, 2, h) || text[at + 2] != ':' ||
      !DigitsAt(text, at + 3, 2, n) || text[at + 5] != ':' || !DigitsAt(text, at + 6, 2, s)) {
    return false;
  }
  if (h > 23 || n > 59 || s > 59) return false;
  msecs = ((h * 60 + n) * 60 + s) * 1000;
  return true;
}

// The CAST target of a type name, aftUnknown when there is none.
TQELAdvancedFieldType TypeByName(const std::string& name) {
  const std::string upper = AsciiUpperCase(name);
  if (upper == "INT") return aftInteger;
  for (const TSQLFieldType& row : kSQLFieldTypes) {
    if (row.name == upper) return row.advanced;
  }
  return aftUnknown;
}

}  // namespace

TQELExpressionParser::TQELExpressionParser(TQELLexer& lexer, const TQELParseOptions& options)
    : lexer_(lexer), options_(options) {
  const int32_t command = lexer.CurrentCommandNo();
  static const std::vector<TToken> kNoTokens;
  tokens_ = command >= 0 && command < lexer.CommandCount() ? &lexer.Commands()[command].Tokens
                                                           : &kNoTokens;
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
  throw EQELException(code, "Token '%s' expected, but '%s' found at line %d, column %d",
                      {expected, Current().Text, t.LineNum, t.ColumnNum});
}

void TQELExpressionParser::ArgumentExpected(int32_t code, const std::string& function) const {
  Raise(code, "Argument expected for function '%s' at line %d, column %d", function);
}

void TQELExpressionParser::Unexpected(int32_t end_code) const {
  if (AtEnd()) RaiseAt(end_code, "Unexpected end of SQL command found at line %d, column %d");
  Raise(30064, "Unexpected token '%s' found at line %d, column %d", Current().Text);
}

void TQELExpressionParser::Expect(TTokenType type, int32_t code, const char* text) {
  if (!IsType(type)) TokenExpected(code, text);
  ++pos_;
}

// ---------------------------------------------------------------- nodes set aside

void TQELExpressionParser::SetAside(int32_t start, int32_t end, Ptr node) {
  const auto span = spans_.find(start);
  if (!node || span == spans_.end() || span->second.end != end) return;
  set_aside_[start] = Parsed{std::move(node), end, span->second.kind};
}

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
  if (++depth_ > kMaxDepth) RaiseAt(10538, "Expression nested too deeply at line %d, column %d");
  const int32_t start = pos_;
  Ptr left;
  if (!Failed(kSearchCondition, start)) left = ParseTerm();
  if (left) {
    while (IsWord(rwOR)) {
      ++pos_;
      Ptr right = ParseTerm();
      if (!right) {
        Raise(30070, "Boolean expression expected, but '%s' found at line %d, column %d",
              Current().Text);
      }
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
    const bool wants_true = IsWord(rwTRUE) != negated;
    ++pos_;
    if (wants_true) return primary;
    return Unary(Make<TQELExprNodeBoolean>(eoNot), std::move(primary));
  }
  if (IsWord(rwUNKNOWN)) {
    ++pos_;
    return Unary(Make<TQELExprNodeBoolean>(negated ? eoIsNotNull : eoIsNull), std::move(primary));
  }
  TokenExpected(30067, "TRUE, FALSE or UNKNOWN");
}

Ptr TQELExpressionParser::ParsePrimary() {
  const int32_t start = pos_;
  if (Ptr predicate = ParsePredicate()) return predicate;
  pos_ = start;
  if (IsType(tktLeftParenthesis)) {
    ++pos_;
    Ptr inner = ParseSearchCondition();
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
  const bool boolean_param = first.TokenType == tktParameter && first.ParamValue &&
                             first.ParamValue->DataType() == bftLogical;
  if (IsWord(rwTRUE) || IsWord(rwFALSE) || boolean_param) {
    const TToken& next = TokenAt(pos_ + 1);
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
      operands_aside_[start] = {std::move(left), after_left};
      pos_ = start;
      return nullptr;
    }
    return MakeComparison(op, std::move(left), std::move(right));
  }
  // 4, 6, 7: [NOT] LIKE / BETWEEN / IN.
  bool negated = false;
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
  const bool left_field = left->IsField() || IsOuterRowValue(left.get());
  const bool right_field = right->IsField() || IsOuterRowValue(right.get());
  // A column against a NULL text or date constant asks for NULL.
  if (op == eoEqual || op == eoNotEqual) {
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
  bool strict = options_.strict_nulls;
  if ((left_field && IsNullableLiteralConst(right.get())) ||
      (right_field && IsNullableLiteralConst(left.get()))) {
    strict = false;
  }
  auto non_null_const = [](TQELExprNode* n) {
    return AsLiteral(n) != nullptr && !n->Value().IsNull();
  };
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
  while (IsType(tktLeftParenthesis) && !IsWordAt(pos_ + 1, rwSELECT)) {
    ++opened;
    ++pos_;
  }
  std::unique_ptr<TQELExprNodeSubquery> query = ParseSubquery();
  if (!query) TokenExpected(30064, "SELECT");
  query->RequireOneColumn = false;
  for (; opened > 0; --opened) {
    if (!IsType(tktRightParenthesis)) RaiseAt(30492, "Missing symbol ')' at line %d, column %d");
    ++pos_;
  }
  return Unary(Make<TQELExprNodeBoolean>(eoExists), std::move(query));
}

int32_t TQELExpressionParser::MatchingParenthesis(int32_t open) const {
  int32_t depth = 0;
  for (int32_t i = open; i < static_cast<int32_t>(tokens_->size()); ++i) {
    const TTokenType type = (*tokens_)[i].TokenType;
    if (type == tktLeftParenthesis) ++depth;
    if (type == tktRightParenthesis && --depth == 0) return i;
  }
  return -1;
}

std::unique_ptr<TQELExprNodeSubquery> TQELExpressionParser::ParseSubquery() {
  if (!IsType(tktLeftParenthesis) || !IsWordAt(pos_ + 1, rwSELECT)) return nullptr;
  const int32_t close = MatchingParenthesis(pos_);
  if (close < 0) return nullptr;
  auto query = MakeSubquery(pos_ + 1, close);
  pos_ = close + 1;
  return query;
}

std::unique_ptr<TQELExprNodeSubquery> TQELExpressionParser::MakeSubquery(int32_t first,
                                                                         int32_t end) {
  if (options_.runner == nullptr) {
    pos_ = first;
    RaiseAt(10539, "Sub-queries are not available in this expression at line %d, column %d");
  }
  return Make<TQELExprNodeSubquery>(options_.runner->Prepare(lexer_, first, end));
}

// ---------------------------------------------------------------- operands

Ptr TQELExpressionParser::ParseOperand() {
  const int32_t start = pos_;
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
  if (terms.size() == 1) return std::move(terms.front().node);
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
  while (left && (IsSymbol("*") || IsSymbol("/"))) {
    const uint8_t op = IsSymbol("*") ? eoMultiply : eoDivide;
    ++pos_;
    Ptr right = ParseArithmeticFactor();
    if (!right) {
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
  if (!value) value = TakeSetAside(value_start, KindBit(PrimaryKind::kNumericFunction));
  if (!value) {
    value = ParseNumericFunction();
    if (value) NoteSpan(value_start, pos_, PrimaryKind::kNumericFunction);
  }
  if (!value) return nullptr;
  // Text constants are left to the string expression; numbers, NULL and
  // DATE / TIME / TIMESTAMP literals take part in arithmetic.
  if (TQELExprNodeConst* c = AsConst(value.get())) {
    const TQELBaseFieldType t = c->Value().DataType();
    if (!IsNumericBaseType(t) && !IsDateTimeBaseType(t) && t != bftUnknown) {
      SetAside(value_start, pos_, std::move(value));
      return nullptr;
    }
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
  if (Ptr kept = TakeSetAside(start, KindBit(PrimaryKind::kPrimaryValue))) return kept;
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
    NoteSpan(start, pos_, PrimaryKind::kPrimaryValue);
  }
  return value;
}

Ptr TQELExpressionParser::ParseLiteral() {
  const TToken& t = Current();
  auto c = Make<TQELExprNodeConst>();
  TQELVariant& v = c->Literal();
  switch (t.TokenType) {
    case tktInt: {
      errno = 0;
      char* end = nullptr;
      const long long n = std::strtoll(t.Text.c_str(), &end, 10);
      if (errno == ERANGE || end == nullptr || *end != '\0') {
        v.Clear(bftFloat);
        v.SetFloat(std::strtod(t.Text.c_str(), nullptr));
      } else if (n >= -2147483646LL && n <= 2147483646LL) {
        v.Clear(bftInteger);
        v.SetInteger(static_cast<int32_t>(n));
      } else {
        v.Clear(bftLargeint);
        v.SetLargeint(n);
      }
      break;
    }
    case tktFloat: {
      const double d = std::strtod(t.Text.c_str(), nullptr);
      if (!std::isfinite(d)) Unexpected();
      v.Clear(bftFloat);
      v.SetFloat(d);
      break;
    }
    case tktQuotedString:
      v.Clear(bftString);
      v.SetString(t.Text);
      break;
    case tktParameter:
      // A parameter is a value, whatever its text would spell.
      if (t.ParamValue) v.Assign(*t.ParamValue, true);
      if (v.DataType() == bftUnknown) v.Clear(bftInteger);
      c->OuterRow = t.OuterRow;
      break;
    case tktReservedWord:
      if (t.ReservedWordNo == rwNULL) {
        v.Clear(bftInteger);
        break;
      }
      if (t.ReservedWordNo == rwDATE || t.ReservedWordNo == rwTIME ||
          t.ReservedWordNo == rwTIMESTAMP) {
        return ParseDateLiteral();
      }
      return nullptr;
    default:
      return nullptr;
  }
  ++pos_;
  return c;
}

Ptr TQELExpressionParser::ParseDateLiteral() {
  const int16_t word = Current().ReservedWordNo;
  const TToken& text_token = TokenAt(pos_ + 1);
  if (text_token.TokenType != tktQuotedString) {
    // DATE alone may be something else (a column type, a name); only a
    // literal with a string is taken here.
    if (text_token.TokenType == tktInt || text_token.TokenType == tktFloat) {
      ++pos_;
      const char* expected = word == rwDATE ? "Date string expected \"YYYY-MM-DD\", but found "
                                              "\"%s\" at line %d, column %d"
                                            : "Time string expected \"HH:MM:SS\", but found "
                                              "\"%s\" at line %d, column %d";
      Raise(word == rwDATE ? 20283 : word == rwTIME ? 20285 : 20287, expected, Current().Text);
    }
    return nullptr;
  }
  ++pos_;
  const std::string& text = text_token.Text;
  auto c = Make<TQELExprNodeConst>();
  TQELVariant& v = c->Literal();
  if (word == rwDATE) {
    int32_t day;
    if (!ParseIsoDate(text, 0, day) || text.size() != 10) TokenExpected(20284, "YYYY-MM-DD");
    v.Clear(bftDate);
    v.SetDate(day);
  } else if (word == rwTIME) {
    int32_t msecs;
    if (!ParseIsoTime(text, 0, msecs)) TokenExpected(20286, "HH:MM:SS");
    v.Clear(bftTime);
    v.SetTime(msecs);
  } else {
    int32_t day;
    int32_t msecs = 0;
    if (!ParseIsoDate(text, 0, day) || (text.size() != 10 && (text.size() < 11 || text[10] != ' ' ||
                                                              !ParseIsoTime(text, 11, msecs)))) {
      TokenExpected(20288, "YYYY-MM-DD");
    }
    v.Clear(bftDateTime);
    v.SetDateTime(TQELDateTimeValue{day, msecs});
  }
  ++pos_;
  return c;
}

Ptr TQELExpressionParser::ParseColumnReference() {
  const TToken& t = Current();
  const bool name = (t.TokenType == tktString && !IsSymbolText(t.Text)) ||
                    t.TokenType == tktBracketedString ||
                    (t.TokenType == tktReservedWord && t.ReservedWordNo == NoReservedWord);
  if (!name) return nullptr;
  std::string table;
  std::string column = t.Text;
  int32_t next = pos_ + 1;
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
  if (op == eoCount && IsSymbol("*")) {
    ++pos_;
    Expect(tktRightParenthesis, 30073, ")");
    return Make<TQELExprNodeAggregated>(eoCountAll);
  }
  auto node = Make<TQELExprNodeAggregated>(op);
  if (IsWord(rwDISTINCT)) {
    node->Distinct = true;
    ++pos_;
  } else if (IsWord(rwALL)) {
    ++pos_;
  }
  Ptr argument = ParseValueExpression();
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
  pos_ = start;
  return nullptr;
}

// ---------------------------------------------------------------- dates

Ptr TQELExpressionParser::ParseDateExpression() {
  const TToken& t = Current();
  if (t.TokenType == tktParameter && t.ParamValue && IsDateTimeBaseType(t.ParamValue->DataType())) {
    return ParseLiteral();
  }
  if (IsWord(rwDATE) || IsWord(rwTIME) || IsWord(rwTIMESTAMP)) return ParseDateLiteral();
  uint8_t op = eoNone;
  if (IsWord(rwSYSDATE) || IsWord(rwNOW) || IsWord(rwCURRENT_TIMESTAMP))
    op = eoNow;
  else if (IsWord(rwCURRENT_DATE))
    op = eoCurrentDate;
  else if (IsWord(rwCURRENT_TIME))
    op = eoCurrentTime;
  else if (IsWord(rwTODATE))
    return ParseToDate();
  if (op == eoNone) return nullptr;
  ++pos_;
  return Make<TQELExprNodeDateFunction>(op);
}

Ptr TQELExpressionParser::ParseDateArithmetic() {
  const int32_t start = pos_;
  // TODATE(...) is a string primary too: what this rule gives up is set
  // aside for the string expression tried next.
  const bool to_date = IsWord(rwTODATE);
  if (Ptr date = ParseDateExpression()) {
    const int32_t date_end = pos_;
    if (to_date) NoteSpan(start, date_end, PrimaryKind::kOther);
    if (IsSymbol("+") || IsSymbol("-")) {
      const bool minus = IsSymbol("-");
      ++pos_;
      Ptr other = ParseValueExpression();
      if (!other) {
        if (to_date) SetAside(start, date_end, std::move(date));
        return nullptr;
      }
      if (minus) other = Unary(Make<TQELExprNodeArithmetic>(eoNegate), std::move(other));
      return Binary(Make<TQELExprNodeArithmetic>(eoAdd), std::move(date), std::move(other));
    }
    if (to_date) SetAside(start, date_end, std::move(date));
  }
  pos_ = start;
  Ptr text = ParseStringPrimary();
  if (!text) return nullptr;
  const int32_t text_end = pos_;
  if (!IsSymbol("-")) {
    SetAside(start, text_end, std::move(text));
    return nullptr;
  }
  ++pos_;
  Ptr date = ParseDateExpression();
  if (!date) {
    SetAside(start, text_end, std::move(text));
    return nullptr;
  }
  return Binary(Make<TQELExprNodeArithmetic>(eoAdd), std::move(text),
                Unary(Make<TQELExprNodeArithmetic>(eoNegate), std::move(date)));
}

Ptr TQELExpressionParser::ParseToDate() {
  ++pos_;
  Expect(tktLeftParenthesis, 30105, "(");
  Ptr text = ParseValueExpression();
  if (!text) ArgumentExpected(30107, "ToDate");
  Expect(tktComma, 30108, ",");
  if (!IsType(tktQuotedString)) {
    Raise(30109, "Const DateFormat string expected, but '%s' found at line %d, column %d",
          Current().Text);
  }
  auto node = Make<TQELExprNodeDateFunction>(eoToDate);
  node->Formater = std::make_unique<TDateFormater>(Current().Text);
  ++pos_;
  Expect(tktRightParenthesis, 30106, ")");
  node->AddChild(std::move(text));
  return node;
}

Ptr TQELExpressionParser::ParseToString() {
  ++pos_;
  Expect(tktLeftParenthesis, 30093, "(");
  Ptr value = ParseValueExpression();
  if (!value) ArgumentExpected(30094, "TOSTRING");
  if (!IsType(tktComma) && !IsWord(rwFROM)) TokenExpected(30095, ",");
  ++pos_;
  if (!IsType(tktQuotedString)) {
    Raise(30096, "Const DateFormat string expected, but '%s' found at line %d, column %d",
          Current().Text);
  }
  auto node = Make<TQELExprNodeDateFunction>(eoToString);
  node->Formater = std::make_unique<TDateFormater>(Current().Text);
  ++pos_;
  Expect(tktRightParenthesis, 30097, ")");
  node->AddChild(std::move(value));
  return node;
}

Ptr TQELExpressionParser::ParseExtract() {
  ++pos_;
  Expect(tktLeftParenthesis, 20277, "(");
  static const char* kParts = "YEAR or MONTH or DAY or HOUR or MINUTE or SECOND";
  if (!IsType(tktReservedWord)) TokenExpected(20278, kParts);
  static const int16_t kWords[] = {rwYEAR, rwMONTH, rwDAY, rwHOUR, rwMINUTE, rwSECOND};
  int part = -1;
  for (int i = 0; i < 6; ++i) {
    if (IsWord(kWords[i])) part = i;
  }
  if (part < 0) TokenExpected(20279, kParts);
  ++pos_;
  if (!IsWord(rwFROM)) TokenExpected(20280, "FROM");
  ++pos_;
  Ptr value = ParsePrimaryValue();
  if (!value) value = ParseDateExpression();
  if (!value) ArgumentExpected(20281, "EXTRACT (... FROM ...)");
  Expect(tktRightParenthesis, 20282, ")");
  auto node = Make<TQELExprNodeDateFunction>(eoExtract);
  node->DatePart = static_cast<uint8_t>(part);
  node->AddChild(std::move(value));
  return node;
}

// ---------------------------------------------------------------- strings

Ptr TQELExpressionParser::ParseStringExpression() {
  const int32_t start = pos_;
  Ptr first = ParseStringPrimary();
  if (!first) return nullptr;
  if (!IsSymbol("||") && !IsSymbol("+")) return first;
  const int32_t first_end = pos_;
  std::vector<Ptr> rest;
  while (IsSymbol("||") || IsSymbol("+")) {
    ++pos_;
    Ptr next = ParseStringPrimary();
    if (!next) {
      SetAside(start, first_end, std::move(first));
      pos_ = start;
      return nullptr;
    }
    rest.push_back(std::move(next));
  }
  auto concat = Make<TQELExprNodeArithmetic>(eoConcat);
  concat->AddChild(std::move(first));
  for (Ptr& next : rest) concat->AddChild(std::move(next));
  return concat;
}

Ptr TQELExpressionParser::ParseStringPrimary() {
  const int32_t start = pos_;
  if (Ptr kept = TakeSetAside(start, ~0u)) return kept;
  if (Ptr value = ParsePrimaryValue()) return value;
  PrimaryKind kind = PrimaryKind::kOther;
  Ptr node = ParseStringFunction();
  if (!node) node = ParseDateExpression();
  if (!node) {
    node = ParseNumericFunction();
    kind = PrimaryKind::kNumericFunction;
  }
  if (node) NoteSpan(start, pos_, kind);
  return node;
}

Ptr TQELExpressionParser::ParseStringFunction() {
  uint8_t op = eoNone;
  if (IsWord(rwUPPER))
    op = eoUpper;
  else if (IsWord(rwLOWER))
    op = eoLower;
  else if (IsWord(rwTRIM))
    op = eoTrim;
  else if (IsWord(rwLTRIM))
    op = eoLTrim;
  else if (IsWord(rwRTRIM))
    op = eoRTrim;
  else if (IsWord(rwSUBSTRING))
    return ParseSubstring();
  else if (IsWord(rwTOSTRING))
    return ParseToString();
  if (op == eoNone) return nullptr;
  ++pos_;
  Expect(tktLeftParenthesis, 30090, "(");
  Ptr argument = ParseValueExpression();
  if (!argument) {
    Raise(30092,
          "String argument expected for function '" + std::string(OperatorDisplayName(op)) +
              "', but '%s' found at line %d, column %d",
          Current().Text);
  }
  Expect(tktRightParenthesis, 30091, ")");
  return Unary(Make<TQELExprNodeFunction>(op), std::move(argument));
}

Ptr TQELExpressionParser::ParseSubstring() {
  ++pos_;
  Expect(tktLeftParenthesis, 30098, "(");
  auto node = Make<TQELExprNodeFunction>(eoSubstring);
  Ptr text = ParseValueExpression();
  if (!text) ArgumentExpected(30099, "SUBSTRING");
  node->AddChild(std::move(text));
  if (!IsType(tktComma) && !IsWord(rwFROM)) TokenExpected(30100, ",' or 'from");
  ++pos_;
  Ptr start = ParseValueExpression();
  if (!start) ArgumentExpected(30101, "SUBSTRING");
  node->AddChild(std::move(start));
  if (IsType(tktComma) || IsWord(rwFOR)) {
    ++pos_;
    Ptr length = ParseValueExpression();
    if (!length) ArgumentExpected(30101, "SUBSTRING");
    node->AddChild(std::move(length));
    Expect(tktRightParenthesis, 30104, ")");
  } else {
    Expect(tktRightParenthesis, 30103, ")' or ',' or 'FOR");
  }
  return node;
}

Ptr TQELExpressionParser::ParseMimeToBin() {
  ++pos_;
  Expect(tktLeftParenthesis, 30479, "(");
  if (!IsType(tktQuotedString)) {
    Raise(30480,
          "String argument expected for function 'MimeToBin()', but '%s' found at line %d, "
          "column %d",
          Current().Text);
  }
  auto node = Make<TQELExprNodeSystem>(eoMimeToBin);
  node->Text = Current().Text;
  ++pos_;
  Expect(tktRightParenthesis, 30481, ")");
  return node;
}

// ---------------------------------------------------------------- numeric functions

Ptr TQELExpressionParser::ParseNumericFunction() {
  if (IsWord(rwPOSITION) || IsWord(rwPOS)) return ParsePosition();
  if (IsWord(rwEXTRACT)) return ParseExtract();
  if (IsWord(rwLENGTH)) return ParseLength();
  if (IsWord(rwLASTAUTOINC)) return ParseLastAutoInc();
  if (IsWord(rwROWNUM)) {
    ++pos_;
    return Make<TQELExprNodeSystem>(eoRowNum);
  }
  if (IsWord(rwROUND)) return ParseRound();
  if (IsWord(rwPOWER)) return ParsePower();
  static const struct {
    int16_t word;
    uint8_t op;
  } kMath[] = {{rwABS, eoAbs},   {rwACOS, eoAcos}, {rwASIN, eoAsin}, {rwATAN, eoAtan},
               {rwCEIL, eoCeil}, {rwCOS, eoCos},   {rwEXP, eoExp},   {rwFLOOR, eoFloor},
               {rwLOG, eoLog},   {rwRAND, eoRand}, {rwSIGN, eoSign}, {rwSIN, eoSin},
               {rwSQR, eoSqr},   {rwSQRT, eoSqrt}};
  for (const auto& m : kMath) {
    if (IsWord(m.word)) return ParseMathFunction(m.op);
  }
  return nullptr;
}

Ptr TQELExpressionParser::ParseMathFunction(uint8_t op) {
  const std::string name = Current().Text;
  ++pos_;
  Expect(tktLeftParenthesis, 20261, "(");
  Ptr argument = ParseValueExpression();
  if (!argument) ArgumentExpected(20262, AsciiUpperCase(name));
  Expect(tktRightParenthesis, 20263, ")");
  return Unary(Make<TQELExprNodeFunction>(op), std::move(argument));
}

Ptr TQELExpressionParser::ParsePower() {
  ++pos_;
  Expect(tktLeftParenthesis, 20264, "(");
  Ptr base = ParseValueExpression();
  if (!base) ArgumentExpected(20265, "POWER");
  if (!IsType(tktComma)) {
    if (IsType(tktRightParenthesis)) TokenExpected(20266, ",");
    RaiseAt(20267, "comma (\",\") expected but not found at line %d, column %d");
  }
  ++pos_;
  Ptr exponent = ParseValueExpression();
  if (!exponent) ArgumentExpected(20268, "POWER");
  Expect(tktRightParenthesis, 20266, ")");
  return Binary(Make<TQELExprNodeFunction>(eoPower), std::move(base), std::move(exponent));
}

Ptr TQELExpressionParser::ParseRound() {
  ++pos_;
  Expect(tktLeftParenthesis, 30502, "(");
  auto node = Make<TQELExprNodeFunction>(eoRound);
  Ptr value = ParseValueExpression();
  if (!value) ArgumentExpected(30503, "ROUND");
  node->AddChild(std::move(value));
  if (IsType(tktComma)) {
    ++pos_;
    Ptr digits = ParseValueExpression();
    if (!digits) ArgumentExpected(30504, "ROUND");
    node->AddChild(std::move(digits));
    if (IsType(tktComma)) {
      ++pos_;
      static const int16_t kModes[] = {rwHALFEVEN, rwHALFPOS, rwHALFNEG, rwHALFDOWN, rwHALFUP,
                                       rwRNDNEG,   rwRNDPOS,  rwRNDDOWN, rwRNDUP};
      int mode = -1;
      for (int i = 0; i < 9; ++i) {
        if (IsWord(kModes[i])) mode = i;
      }
      // Any other word, reserved or not, would leave the mode undefined.
      if (mode < 0) {
        TokenExpected(30505,
                      "HALFEVEN, HALFPOS, HALFNEG, HALFDOWN, HALFUP, RNDNEG, RNDPOS, RNDDOWN or "
                      "RNDUP");
      }
      node->RoundMode = static_cast<TQELRoundMode>(mode);
      ++pos_;
    }
  }
  Expect(tktRightParenthesis, 30506, ")");
  return node;
}

Ptr TQELExpressionParser::ParsePosition() {
  ++pos_;
  Expect(tktLeftParenthesis, 30078, "(");
  Ptr part = ParseValueExpression();
  if (!part) ArgumentExpected(30079, "POS");
  if (!IsType(tktComma) && !IsWord(rwIN)) TokenExpected(30080, ",' or 'IN");
  ++pos_;
  Ptr whole = ParseValueExpression();
  if (!whole) ArgumentExpected(30081, "POS");
  Expect(tktRightParenthesis, 30082, ")");
  return Binary(Make<TQELExprNodeFunction>(eoPosition), std::move(part), std::move(whole));
}

Ptr TQELExpressionParser::ParseLength() {
  ++pos_;
  Expect(tktLeftParenthesis, 30083, "(");
  Ptr argument = ParseValueExpression();
  if (!argument) ArgumentExpected(30085, "LENGTH");
  Expect(tktRightParenthesis, 30084, ")");
  return Unary(Make<TQELExprNodeFunction>(eoLength), std::move(argument));
}

Ptr TQELExpressionParser::ParseLastAutoInc() {
  ++pos_;
  Expect(tktLeftParenthesis, 30086, "(");
  auto node = Make<TQELExprNodeSystem>(eoLastAutoInc);
  node->SessionName = options_.session_name;
  node->DatabaseName = options_.database_name;
  if (AtEnd()) Unexpected();
  node->TableName = Current().Text;
  ++pos_;
  if (IsWord(rwMEMORY)) {
    node->InMemory = true;
    ++pos_;
  }
  Expect(tktComma, 30334, ",");
  if (AtEnd()) Unexpected();
  node->ColumnName = Current().Text;
  ++pos_;
  Expect(tktRightParenthesis, 30089, ")");
  if (TQELLastAutoIncSource* source = LastAutoIncSource()) {
    node->Reader = source->Open(node->SessionName, node->DatabaseName, node->TableName,
                                node->InMemory, node->ColumnName);
    node->ColumnType = node->Reader->ColumnType();
  } else {
    node->ColumnType = aftLargeint;
  }
  return node;
}

// ---------------------------------------------------------------- CAST, CASE, COALESCE

Ptr TQELExpressionParser::ParseCast() {
  ++pos_;
  Expect(tktLeftParenthesis, 30064, "(");
  Ptr value = ParseValueExpression();
  if (!value) Unexpected();
  if (!IsType(tktComma) && !IsWord(rwAS)) TokenExpected(30064, "AS");
  ++pos_;
  if (AtEnd()) Unexpected();
  const std::string type_name = Current().Text;
  const TQELAdvancedFieldType target = TypeByName(type_name);
  if (target == aftUnknown || AdvancedToBaseType(target) == bftUnknown) {
    throw EQELException(30077, "Cannot convert an expression to specified type: '%s'", {type_name});
  }
  ++pos_;
  int32_t length = -1;
  if (IsType(tktLeftParenthesis)) {
    ++pos_;
    if (!IsType(tktInt)) TokenExpected(30064, "length");
    length = static_cast<int32_t>(std::min<long long>(std::atoll(Current().Text.c_str()), 1 << 30));
    ++pos_;
    Expect(tktRightParenthesis, 30465, ")");
  }
  Expect(tktRightParenthesis, 30076, ")");
  return Unary(Make<TQELExprNodeCast>(target, length), std::move(value));
}

Ptr TQELExpressionParser::ParseCase() {
  ++pos_;
  auto node = Make<TQELExprNodeCase>();
  const bool searched = IsWord(rwWHEN);
  auto when_expected = [this](int32_t code) {
    Raise(code, "When Expression for CASE function expected, but '%s' found at line %d, column %d",
          Current().Text);
  };
  if (!searched) {
    node->Input = ParseValueExpression();
    if (!node->Input) {
      Raise(30467,
            "Input expression for CASE function expected, but '%s' found at line %d, column %d",
            Current().Text);
    }
    if (!IsWord(rwWHEN)) TokenExpected(30468, "WHEN");
  }
  while (IsWord(rwWHEN)) {
    ++pos_;
    Ptr when = searched ? ParseSearchCondition() : ParseValueExpression();
    if (!when) {
      if (searched) {
        Raise(30474,
              "Search Condition for CASE function expected, but '%s' found at line %d, column %d",
              Current().Text);
      }
      when_expected(30469);
    }
    if (!IsWord(rwTHEN)) TokenExpected(searched ? 30475 : 30470, "THEN");
    ++pos_;
    Ptr then = ParseValueExpression();
    if (!then) when_expected(searched ? 30476 : 30469);
    node->Whens.push_back(std::move(when));
    node->Thens.push_back(std::move(then));
  }
  if (node->Whens.empty()) TokenExpected(30473, "WHEN");
  if (IsWord(rwELSE)) {
    ++pos_;
    node->Else = ParseValueExpression();
    if (!node->Else) {
      Raise(searched ? 30477 : 30471,
            "'Else Result Expression' for CASE function expected, but '%s' found at line %d, "
            "column %d",
            Current().Text);
    }
  }
  if (!IsWord(rwEND)) TokenExpected(searched ? 30478 : 30472, "END");
  ++pos_;
  return node;
}

Ptr TQELExpressionParser::ParseCoalesce() {
  ++pos_;
  Expect(tktLeftParenthesis, 20275, "(");
  auto node = Make<TQELExprNodeCase>();
  node->Coalesce = true;
  for (;;) {
    Ptr argument = ParseValueExpression();
    if (!argument) {
      if (node->Thens.empty()) {
        RaiseAt(20276, "COALESCE arguments are missing at line %d, column %d");
      }
      Unexpected();
    }
    node->Thens.push_back(std::move(argument));
    if (!IsType(tktComma)) break;
    ++pos_;
  }
  Expect(tktRightParenthesis, 30064, ")");
  return node;
}

}  // namespace qel
