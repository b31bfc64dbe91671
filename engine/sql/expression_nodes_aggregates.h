// TQELExprNodeAggregated: COUNT(*), COUNT, SUM, AVG, MIN and MAX over the rows
// of a group. The grouping operator resets the node, lets it accumulate each
// row and then reads its value; SetCount lets it take a count it already
// knows. With DISTINCT, COUNT, SUM and AVG fold in each distinct value once.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "engine/sql/expression_node.h"

namespace qel {

class TQELExprNodeAggregated : public TQELExprNode {
 public:
  explicit TQELExprNodeAggregated(uint8_t op) : TQELExprNode(op) {}
  bool Distinct = false;

  const TQELVariant& GetValue() override;
  bool HasAggregate() const override { return true; }
  bool IsCountAll() const override { return Operator == eoCountAll; }
  void ResetAggregates() override;
  void Accumulate() override;
  void SetCount(int32_t count) override { count_ = count; }
  TQELAdvancedFieldType GetDataType() const override;
  int32_t GetDataSize() const override;
  bool CanEvaluateAt(const TQELColumnSource* a, const TQELColumnSource* b,
                     bool at_group_by) const override;

 private:
  // False when DISTINCT has seen the value before.
  bool FirstOccurrence(const TQELVariant& value);

  int32_t count_ = 0;
  double running_sum_ = 0;
  TQELVariant accumulated_;
  bool has_value_ = false;
  std::set<std::string> seen_;
};

}  // namespace qel
