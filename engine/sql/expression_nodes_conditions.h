// Condition nodes: comparisons (plain and quantified over a sub-query) and
// the boolean nodes NOT, AND, OR, IN, EXISTS, BETWEEN, LIKE and IS [NOT]
// NULL. Their values are LOGICAL; NULL stands for unknown.
#pragma once

#include <cstdint>
#include <string>

#include "engine/sql/expression_node.h"

namespace qel {

enum TQELQuantifier : uint8_t { qnNone = 0, qnAll = 1, qnAny = 2 };

class TQELExprNodeComparison : public TQELExprNode {
 public:
  explicit TQELExprNodeComparison(uint8_t op) : TQELExprNode(op) {}

  // With StrictNulls a NULL side makes the comparison false; without it
  // NULL is lower than every value and equal to NULL.
  bool StrictNulls = true;
  uint8_t Quantifier = qnNone;

  void Prepare() override;
  const TQELVariant& GetValue() override;

 private:
  bool Holds(int32_t compared) const;
  const TQELVariant& Quantified();
};

class TQELExprNodeBoolean : public TQELExprNode {
 public:
  explicit TQELExprNodeBoolean(uint8_t op) : TQELExprNode(op) {}

  // LIKE: empty, or the one escape character.
  std::string EscapeChar;

  const TQELVariant& GetValue() override;

 private:
  void SetResult(int state);  // 0 false, 1 true, 2 NULL
  int EvaluateIn();
  int EvaluateBetween();
  int EvaluateLike();
};

// The outcome of a condition node's value: 0 false, 1 true, 2 NULL.
int TruthOf(const TQELVariant& value);

}  // namespace qel
