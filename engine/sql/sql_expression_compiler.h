// The SQL engine's side of the cursor's expression hooks: filters and
// LocateByValue conditions compiled into TQELCursorCondition, and the
// default-value classifier that turns defaults such as CURRENT_DATE into
// expressions evaluated for each new record. InstallSqlExpressions puts
// both in place; the engine calls it once when it starts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/values/default_value_kind.h"
#include "engine/core/values/expression_compiler.h"
#include "engine/core/values/search_expression.h"
#include "engine/sql/sql_expression.h"

namespace qel {

// A compiled condition over a cursor's records.
class TQELCursorCondition : public TQELSearchExpression {
 public:
  explicit TQELCursorCondition(std::unique_ptr<TQELExpression> expression);

  bool Evaluate(const uint8_t* record) const override;
  void AddKeyConditions(const TQELFieldDefs& fields, const TQELIndexDefs& indexes,
                        TQELScanSearchConditionArray& conditions) const override;

  // How many records the condition has been asked about: what a search
  // read beyond its index.
  int64_t EvaluationCount() const { return evaluations_; }
  TQELExpression& Expression() const { return *expression_; }

 private:
  // Evaluation writes into the nodes; a condition serves one cursor, which
  // one thread uses at a time.
  std::unique_ptr<TQELExpression> expression_;
  mutable int64_t evaluations_ = 0;
};

class TQELSqlExpressionCompiler : public TQELExpressionCompiler {
 public:
  // `options`: TQELFilterOption bits.
  std::unique_ptr<TQELSearchExpression> CompileFilter(TQELCursor& cursor, const std::string& text,
                                                      uint8_t options) override;
  // `option`: TQELLocateOption bits (case-insensitive, partial key).
  std::unique_ptr<TQELSearchExpression> CompileValueCondition(TQELCursor& cursor,
                                                              const std::string& expression,
                                                              const TQELVariant& value,
                                                              uint8_t option) override;
};

class TQELSqlDefaultValueKind : public TQELDefaultValueKind {
 public:
  std::unique_ptr<TQELDefaultExpression> CompileIfExpression(
      const TQELVariant& text_default) const override;
};

// Installs the compiler and the default-value classifier (idempotent).
void InstallSqlExpressions();

}  // namespace qel
