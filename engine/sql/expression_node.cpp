/*
 * Holds the shared operator and type helpers and the default behaviour of expression nodes. The
 * base-class methods pass each request (prepare, bind, reset or feed aggregates, rename
 * qualifiers, resolve aliases) to every child in list order. A subclass therefore overrides only
 * what its own node adds, and a node without children does nothing. The boolean queries stop as
 * soon as one child decides the answer. A node's declared type defaults to its children's types
 * promoted pairwise from left to right, and 30283 is raised when they have no common type.
 */
#include "engine/sql/expression_node.h"

#include "engine/codec/qel_exception.h"
#include "engine/core/values/value_compare.h"

namespace qel {

// Operators not listed here, such as IN, BETWEEN, LENGTH or CAST, all display as "unknown".
std::string_view OperatorDisplayName(uint8_t op) {
  switch (op) {
    case eoEqual:
      return "=";
    case eoNotEqual:
      return "<>";
    case eoGreater:
      return ">";
    case eoLess:
      return "<";
    case eoGreaterOrEqual:
      return ">=";
    case eoLessOrEqual:
      return "<=";
    case eoNot:
      return "NOT";
    case eoAnd:
      return "AND";
    case eoOr:
      return "OR";
    case eoLike:
      return "LIKE";
    case eoNotLike:
      return "NOT LIKE";
    case eoIsNull:
      return "IS NULL";
    case eoIsNotNull:
      return "IS NOT NULL";
    case eoAdd:
      return "+";
    case eoNegate:
      return "-";
    case eoMultiply:
      return "*";
    case eoDivide:
      return "/";
    case eoConcat:
      return "||";
    case eoUpper:
      return "UPPER";
    case eoLower:
      return "LOWER";
    case eoTrim:
      return "TRIM";
    case eoLTrim:
      return "LTRIM";
    case eoRTrim:
      return "RTRIM";
    case eoSum:
      return "SUM";
    case eoAvg:
      return "AVG";
    case eoMin:
      return "MIN";
    case eoMax:
      return "MAX";
    case eoCount:
      return "COUNT";
    case eoCountAll:
      return "COUNT(*)";
    default:
      return "unknown";
  }
}

void UnknownOperator(int32_t code, uint8_t op) {
  throw EQELException(code, "Unknown operator: '%s'", {std::string(OperatorDisplayName(op))});
}

// Equal, not-equal and every operator that is not an ordering comparison come back unchanged; for
// example a >= 5 read from the other side is 5 <= a.
uint8_t MirroredComparison(uint8_t op) {
  switch (op) {
    case eoGreater:
      return eoLess;
    case eoLess:
      return eoGreater;
    case eoGreaterOrEqual:
      return eoLessOrEqual;
    case eoLessOrEqual:
      return eoGreaterOrEqual;
    default:
      return op;
  }
}

// Relies on eoEqual to eoLessOrEqual being the consecutive codes 1 to 6.
bool IsComparisonOperator(uint8_t op) { return op >= eoEqual && op <= eoLessOrEqual; }

// Keeps the declared type of whichever side already has the common storage type, preferring the
// left, so that side's advanced detail survives. A plain advanced type is built from the common
// base only when neither side has it.
TQELAdvancedFieldType PromoteDeclaredTypes(TQELAdvancedFieldType left,
                                           TQELAdvancedFieldType right) {
  const TQELBaseFieldType lb = AdvancedToBaseType(left);
  const TQELBaseFieldType rb = AdvancedToBaseType(right);
  const TQELBaseFieldType common = CommonBaseType(lb, rb, false);
  if (common == bftUnknown) return aftUnknown;
  if (lb == common) return left;
  if (rb == common) return right;
  return BaseToAdvancedType(common);
}

void TQELExprNode::Prepare() {
  for (auto& c : Children) c->Prepare();
}

// True as soon as any descendant reports an aggregate; a childless node answers false unless it
// overrides this.
bool TQELExprNode::HasAggregate() const {
  for (const auto& c : Children) {
    if (c->HasAggregate()) return true;
  }
  return false;
}

void TQELExprNode::ResetAggregates() {
  for (auto& c : Children) c->ResetAggregates();
}

void TQELExprNode::Accumulate() {
  for (auto& c : Children) c->Accumulate();
}

void TQELExprNode::SetCount(int32_t count) {
  for (auto& c : Children) c->SetCount(count);
}

void TQELExprNode::Bind(const TQELBinding& binding) {
  for (auto& c : Children) c->Bind(binding);
}

TQELAdvancedFieldType TQELExprNode::GetDataType() const { return ChildrenType(); }

// A childless node is evaluable anywhere unless it overrides this; one child that cannot be
// evaluated makes the whole subtree fail.
bool TQELExprNode::CanEvaluateAt(const TQELColumnSource* a, const TQELColumnSource* b,
                                 bool at_group_by) const {
  for (const auto& c : Children) {
    if (!c->CanEvaluateAt(a, b, at_group_by)) return false;
  }
  return true;
}

void TQELExprNode::ResolveAliases(const std::vector<TQELSelectItem>& items) {
  for (auto& c : Children) c->ResolveAliases(items);
}

void TQELExprNode::RenameQualifier(std::string_view from, const std::string& to) {
  for (auto& c : Children) c->RenameQualifier(from, to);
}

bool TQELExprNode::UsesOnlyFields(const std::vector<std::string>& names) const {
  for (const auto& c : Children) {
    if (!c->UsesOnlyFields(names)) return false;
  }
  return true;
}

// Each result stays in its child's own holder, where the caller reads it back through Value().
void TQELExprNode::EvaluateChildren() {
  for (auto& c : Children) c->GetValue();
}

// With three children, the first's type is promoted with the second's and that result with the
// third's. A failed promotion stops the loop, and an empty child list also leaves aftUnknown, so
// both raise 30283.
TQELAdvancedFieldType TQELExprNode::ChildrenType() const {
  TQELAdvancedFieldType type = aftUnknown;
  for (size_t i = 0; i < Children.size(); ++i) {
    const TQELAdvancedFieldType t = Children[i]->GetDataType();
    type = i == 0 ? t : PromoteDeclaredTypes(type, t);
    if (type == aftUnknown) break;
  }
  if (type == aftUnknown) throw EQELException(30283, "Cannot determine expression type");
  return type;
}

}  // namespace qel
