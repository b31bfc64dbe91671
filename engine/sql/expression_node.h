// TQELExprNode: one node of an expression tree — its operator, its children
// (owned) and the value holder it evaluates into. The node families live in
// expression_nodes_*.h; TQELExpression (sql_expression.h) owns a tree and
// the parser (expression_parser.h) builds it.
//
// Evaluation is pull-based: GetValue evaluates the children first, in list
// order, and answers the node's own holder, which stays valid until the node
// is evaluated again. Column nodes read through a TQELColumnSource, so a tree
// is bound to a cursor or to query operators in the same way.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/values/field_types.h"
#include "engine/core/values/qel_variant.h"

namespace qel {

class TQELColumnSource;

// Operator codes shared by all node classes.
enum TQELExprOperator : uint8_t {
  eoNone = 0,
  eoEqual = 1,
  eoNotEqual = 2,
  eoGreater = 3,
  eoLess = 4,
  eoGreaterOrEqual = 5,
  eoLessOrEqual = 6,
  eoNot = 7,
  eoAnd = 8,
  eoOr = 9,
  eoIn = 10,
  eoNotIn = 11,
  eoExists = 12,
  eoBetween = 13,
  eoNotBetween = 14,
  eoLike = 15,
  eoNotLike = 16,
  eoIsNull = 17,
  eoIsNotNull = 18,
  eoAdd = 21,
  eoNegate = 22,
  eoMultiply = 23,
  eoDivide = 24,
  eoConcat = 25,
  eoUpper = 26,
  eoLower = 27,
  eoTrim = 28,
  eoLTrim = 29,
  eoRTrim = 30,
  eoLength = 31,
  eoPosition = 32,
  eoSubstring = 33,
  eoSum = 34,
  eoAvg = 35,
  eoMin = 36,
  eoMax = 37,
  eoCount = 38,
  eoCountAll = 39,
  eoNow = 40,
  eoCurrentDate = 41,
  eoCurrentTime = 42,
  eoToDate = 43,
  eoToString = 44,
  eoExtract = 45,
  eoCast = 46,
  eoLastAutoInc = 47,
  eoMimeToBin = 48,
  eoRowNum = 49,
  eoAbs = 50,
  eoAcos = 51,
  eoAsin = 52,
  eoAtan = 53,
  eoCeil = 54,
  eoCos = 55,
  eoExp = 56,
  eoFloor = 57,
  eoLog = 58,
  eoPower = 59,
  eoRand = 60,
  eoRound = 61,
  eoSign = 62,
  eoSin = 63,
  eoSqr = 64,
  eoSqrt = 65,
};

// The name messages show for an operator ("unknown" for most functions).
std::string_view OperatorDisplayName(uint8_t op);
// "Unknown operator: '%s'" with the given code.
[[noreturn]] void UnknownOperator(int32_t code, uint8_t op);

// The comparison operator with its operands swapped (a > b is b < a).
uint8_t MirroredComparison(uint8_t op);
bool IsComparisonOperator(uint8_t op);

// Declared-type promotion of two declared types (aftUnknown when their
// storage types are incompatible).
TQELAdvancedFieldType PromoteDeclaredTypes(TQELAdvancedFieldType left, TQELAdvancedFieldType right);

// A select-list item as ResolveAliases and ExtractJoinKeys exchange them.
struct TQELSelectItem {
  std::string table;
  std::string column;
  std::string alias;
};

// Where column nodes look for their columns: the first source, else the
// second; the outer source gives the enclosing query's row to sub-queries.
struct TQELBinding {
  const TQELColumnSource* first = nullptr;
  const TQELColumnSource* second = nullptr;
  // The error of a column that is in neither: 30115 (cursor), 30197
  // (operators).
  int32_t missing_code = 30197;
  const TQELColumnSource* outer = nullptr;
};

class TQELExprNode {
 public:
  using Ptr = std::unique_ptr<TQELExprNode>;

  explicit TQELExprNode(uint8_t op) : Operator(op) {}
  virtual ~TQELExprNode() = default;
  TQELExprNode(const TQELExprNode&) = delete;
  TQELExprNode& operator=(const TQELExprNode&) = delete;

  std::vector<Ptr> Children;
  uint8_t Operator;
  bool CaseInsensitive = false;
  bool PartialCompare = false;

  TQELExprNode& Child(size_t i) const { return *Children[i]; }
  TQELExprNode& AddChild(Ptr child) {
    Children.push_back(std::move(child));
    return *Children.back();
  }

  // Run once the tree is bound: lets nodes fix what depends on types.
  virtual void Prepare();
  virtual const TQELVariant& GetValue() = 0;
  // The held value without evaluating again.
  const TQELVariant& Value() const { return value_; }

  virtual bool HasAggregate() const;
  virtual bool IsCountAll() const { return false; }
  virtual void ResetAggregates();
  virtual void Accumulate();
  virtual void SetCount(int32_t count);

  virtual void Bind(const TQELBinding& binding);

  virtual TQELAdvancedFieldType GetDataType() const;
  virtual int32_t GetDataSize() const { return 0; }
  virtual int32_t GetPrecision() const { return 0; }

  // Whether every column the node reads is in `a` or `b` (either may be
  // null); aggregates only where groups are formed.
  virtual bool CanEvaluateAt(const TQELColumnSource* a, const TQELColumnSource* b,
                             bool at_group_by) const;
  virtual void ResolveAliases(const std::vector<TQELSelectItem>& items);
  // Column references qualified by `from` (ASCII case ignored) take the
  // qualifier `to` instead.
  virtual void RenameQualifier(std::string_view from, const std::string& to);
  // Whether every column the node reads has one of `names` (ASCII case
  // ignored).
  virtual bool UsesOnlyFields(const std::vector<std::string>& names) const;

  virtual bool IsField() const { return false; }
  virtual bool IsConst() const { return false; }

 protected:
  // Evaluates every child in list order.
  void EvaluateChildren();
  // The declared types of the children combined left to right; 30283 when
  // they do not combine.
  TQELAdvancedFieldType ChildrenType() const;

  TQELVariant value_;
};

}  // namespace qel
