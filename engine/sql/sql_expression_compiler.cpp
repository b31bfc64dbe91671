/*
 * Connects TQELExpression to the cursor's expression hooks. Filter text and LocateByValue
 * expressions are compiled into TQELCursorCondition objects, which point the expression at each
 * record buffer and then ask whether it is true. Default-value text is classified, and only real
 * expressions are wrapped for evaluation. InstallSqlExpressions registers one static compiler and
 * one static classifier.
 */
#include "engine/sql/sql_expression_compiler.h"

#include <exception>

#include "engine/core/values/field_values_condition.h"
#include "engine/sql/expression_nodes_values.h"

namespace qel {

namespace {

class TQELSqlDefaultExpression : public TQELDefaultExpression {
 public:
  explicit TQELSqlDefaultExpression(std::unique_ptr<TQELExpression> expression)
      : expression_(std::move(expression)) {}
  // GetValue(true) keeps a NULL result NULL instead of turning it into FALSE.
  void Evaluate(TQELVariant& result) const override {
    result.Assign(expression_->GetValue(true), true);
  }

 private:
  std::unique_ptr<TQELExpression> expression_;
};

}  // namespace

TQELCursorCondition::TQELCursorCondition(std::unique_ptr<TQELExpression> expression)
    : expression_(std::move(expression)) {}

bool TQELCursorCondition::Evaluate(const uint8_t* record) const {
  // Counted on every call, so the count shows how many records a search evaluated.
  ++evaluations_;
  expression_->SetRecordBuffer(record);
  return expression_->IsTrue();
}

void TQELCursorCondition::AddKeyConditions(const TQELFieldDefs& fields,
                                           const TQELIndexDefs& indexes,
                                           TQELScanSearchConditionArray& conditions) const {
  expression_->AddIndexConditions(fields, indexes, conditions, this);
}

std::unique_ptr<TQELSearchExpression> TQELSqlExpressionCompiler::CompileFilter(
    TQELCursor& cursor, const std::string& text, uint8_t options) {
  auto expression = std::make_unique<TQELExpression>();
  // Partial comparison is on unless foNoPartialCompare is set; case-insensitivity is off unless
  // foCaseInsensitive is set.
  expression->ParseForFilter(cursor, text, (options & foNoPartialCompare) == 0,
                             (options & foCaseInsensitive) != 0);
  return std::make_unique<TQELCursorCondition>(std::move(expression));
}

std::unique_ptr<TQELSearchExpression> TQELSqlExpressionCompiler::CompileValueCondition(
    TQELCursor& cursor, const std::string& expression, const TQELVariant& value, uint8_t option) {
  auto compiled = std::make_unique<TQELExpression>();
  // As in a locate, NULL equals NULL.
  compiled->StrictNulls = false;
  compiled->CaseInsensitive = (option & loCaseInsensitive) != 0;
  compiled->PartialCompare = (option & loPartialKey) != 0;
  compiled->BuildValueComparison(cursor, expression, value, eoEqual);
  return std::make_unique<TQELCursorCondition>(std::move(compiled));
}

std::unique_ptr<TQELDefaultExpression> TQELSqlDefaultValueKind::CompileIfExpression(
    const TQELVariant& text_default) const {
  try {
    const std::string text = text_default.AsString();
    TQELLexer lexer(text, true, nullptr);
    // Rejected as literals: more than one command, leftover tokens, or a column as the root or as
    // a direct child of the root. From the tests, "abc" and "Total + 1" are rejected this way.
    if (lexer.CommandCount() != 1) return nullptr;
    lexer.GetNextCommand();
    auto expression = std::make_unique<TQELExpression>();
    expression->ParseValueExpression(lexer);
    TToken rest;
    if (lexer.GetCurrentToken(rest)) return nullptr;
    const TQELExprNode* root = expression->Root();
    if (root->IsField()) return nullptr;
    for (const auto& child : root->Children) {
      if (child->IsField()) return nullptr;
    }
    const TQELVariant& value = expression->GetValue(true);
    // A value equal to the text itself is a literal: "0" evaluates to 0 and is rejected, while
    // "'quoted'" evaluates to quoted, differs from its text, and is kept.
    if (!value.IsNull() && value.AsWideString() == text_default.AsWideString()) return nullptr;
    return std::make_unique<TQELSqlDefaultExpression>(std::move(expression));
  } catch (const std::exception&) {
    // Whatever does not parse or evaluate is a literal default.
    return nullptr;
  }
}

void InstallSqlExpressions() {
  // Function-local statics, so repeated calls register the same two objects.
  static TQELSqlExpressionCompiler compiler;
  static const TQELSqlDefaultValueKind default_kind;
  SetExpressionCompiler(&compiler);
  SetDefaultValueKind(&default_kind);
}

}  // namespace qel
