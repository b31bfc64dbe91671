// Key conditions a cursor's indexes can take from an expression: for each
// comparison among the root and its AND conjuncts of the form
//   column op constant   (or UPPER/LOWER(column) op constant, which compares
//                         ignoring case)
// an index whose first column is that column offers a bound or an equality,
// and equalities on further leading columns lengthen the key. The
// expression stays whole, so a key condition only has to be implied by it;
// anything that could make it exclude a matching record keeps it out:
// a partial comparison, a case rule that differs from the index column's,
// a constant that does not survive conversion to the column's type, and
// bounds below a value where NULL counts as lower than every value.
#include <unicode/uchar.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "engine/codec/engine_buffer.h"
#include "engine/codec/qel_exception.h"
#include "engine/core/values/field_defs.h"
#include "engine/core/values/index_defs.h"
#include "engine/core/values/meta_object_def.h"
#include "engine/core/values/record_field_value.h"
#include "engine/core/values/record_layout.h"
#include "engine/core/values/scan_kind.h"
#include "engine/core/values/scan_search_condition.h"
#include "engine/core/values/value_compare.h"
#include "engine/sql/cursor_column_source.h"
#include "engine/sql/expression_nodes_conditions.h"
#include "engine/sql/expression_nodes_scalar.h"
#include "engine/sql/expression_nodes_values.h"
#include "engine/sql/sql_expression.h"

namespace qel {

namespace {

struct Candidate {
  int32_t field_no;
  uint8_t op;  // with the column on the left
  bool case_insensitive;
  const TQELVariant* constant;
};

uint8_t ScanKindOf(uint8_t op, bool descending) {
  switch (op) {
    case eoEqual:
      return skEqual;
    case eoLess:
      return descending ? skGreater : skLess;
    case eoGreater:
      return descending ? skLess : skGreater;
    case eoLessOrEqual:
      return descending ? skGreaterOrEqual : skLessOrEqual;
    default:
      return descending ? skLessOrEqual : skGreaterOrEqual;
  }
}

// The column a side reads, directly or through UPPER / LOWER; -1 when it is
// no column of this cursor.
int32_t ColumnOf(const TQELExprNode& node, const TQELColumnSource* source, uint8_t& case_op) {
  case_op = eoNone;
  const TQELExprNode* inner = &node;
  if (dynamic_cast<const TQELExprNodeFunction*>(&node) != nullptr &&
      (node.Operator == eoUpper || node.Operator == eoLower) && node.Children.size() == 1) {
    case_op = node.Operator;
    inner = &node.Child(0);
  }
  const auto* field = dynamic_cast<const TQELExprNodeField*>(inner);
  if (field == nullptr || field->Source() != source) return -1;
  return field->ColumnNo();
}

std::optional<Candidate> CandidateOf(const TQELExprNode& node, const TQELColumnSource* source,
                                     const TQELFieldDefs& fields) {
  const auto* comparison = dynamic_cast<const TQELExprNodeComparison*>(&node);
  if (comparison == nullptr || comparison->Quantifier != qnNone || node.PartialCompare ||
      node.Operator == eoNotEqual || !IsComparisonOperator(node.Operator) ||
      node.Children.size() != 2) {
    return std::nullopt;
  }
  for (int side = 0; side < 2; ++side) {
    uint8_t case_op;
    const int32_t no = ColumnOf(node.Child(side), source, case_op);
    const TQELExprNode& other = node.Child(1 - side);
    if (no < 0 || no >= fields.Count() || !other.IsConst() || other.Value().IsNull()) continue;
    const uint8_t op = side == 0 ? node.Operator : MirroredComparison(node.Operator);
    // Without strict NULLs a NULL column is below every value, so it would
    // satisfy "<" and "<=" while no key bound admits it.
    if (!comparison->StrictNulls && (op == eoLess || op == eoLessOrEqual)) return std::nullopt;
    const TQELFieldDef& field = fields.Field(no);
    const TQELBaseFieldType type = field.BaseType();
    if (IsBlobBaseType(type)) return std::nullopt;
    bool case_insensitive = node.CaseInsensitive && IsStringBaseType(type);
    if (case_op != eoNone) {
      // UPPER(c) = 'X' holds exactly where c equals 'X' ignoring case, but
      // only when 'X' is itself upper case; the key then ignores case.
      if (!IsStringBaseType(type) || !other.Value().IsString()) return std::nullopt;
      const std::u16string text = other.Value().AsWideString();
      std::u16string mapped = text;
      for (char16_t& c : mapped) {
        c = static_cast<char16_t>(case_op == eoUpper ? u_toupper(c) : u_tolower(c));
      }
      if (mapped != text) return std::nullopt;
      case_insensitive = true;
    }
    if (IsStringBaseType(type) && other.Value().IsString() &&
        other.Value().CharLength() >= field.Size()) {
      return std::nullopt;
    }
    return Candidate{no, op, case_insensitive, &other.Value()};
  }
  return std::nullopt;
}

// Writes the constant into the key at its column's place; false when the
// column's type cannot hold it exactly.
bool PlaceInKey(const TQELFieldDef& field, int32_t no, const TQELVariant& constant, uint8_t* key) {
  try {
    WriteFieldValue(field, no, constant, key);
    TQELVariant stored;
    ReadFieldValue(field, no, key, stored);
    return !stored.IsNull() && stored.Compare(constant, false, false, false) == kCompareEqual;
  } catch (const EQELException&) {
    return false;
  }
}

}  // namespace

void TQELExpression::AddIndexConditions(const TQELFieldDefs& fields, const TQELIndexDefs& indexes,
                                        TQELScanSearchConditionArray& conditions,
                                        const TQELSearchExpression* owner) const {
  if (!root_ || !cursor_source_) return;
  std::vector<Candidate> candidates;
  auto consider = [&](const TQELExprNode& node) {
    if (auto c = CandidateOf(node, cursor_source_.get(), fields)) candidates.push_back(*c);
  };
  if (root_->Operator == eoAnd && dynamic_cast<const TQELExprNodeBoolean*>(root_.get())) {
    for (const auto& c : root_->Children) consider(*c);
  } else {
    consider(*root_);
  }
  if (candidates.empty()) return;
  const int32_t record_size = fields.RecordBufferSize();
  for (int32_t i = 0; i < indexes.Count(); ++i) {
    const TQELIndexDef& index = indexes.GetIndexDef(i);
    if (index.ColumnCount() == 0) continue;
    auto matches = [&](const Candidate& c, int32_t column) {
      const TQELIndexColumn& ic = index.Column(column);
      if (fields.IndexOf(ic.name) != c.field_no) return false;
      return !IsStringBaseType(fields.Field(c.field_no).BaseType()) ||
             ic.case_insensitive == c.case_insensitive;
    };
    // Equalities on the leading columns make one key.
    EngineBuffer key(record_size);
    int32_t equal_columns = 0;
    for (int32_t column = 0; column < index.ColumnCount(); ++column) {
      bool placed = false;
      for (const Candidate& c : candidates) {
        if (c.op != eoEqual || !matches(c, column)) continue;
        if (PlaceInKey(fields.Field(c.field_no), c.field_no, *c.constant, key.data())) {
          placed = true;
          break;
        }
      }
      if (!placed) break;
      ++equal_columns;
    }
    if (equal_columns > 0) {
      auto condition = TQELScanSearchCondition::MakeKey(skEqual, index.ObjectID(), key.data(),
                                                        record_size, equal_columns, false);
      condition->DerivedFrom = owner;
      conditions.Add(std::move(condition));
    }
    // Bounds on the first column.
    for (const Candidate& c : candidates) {
      if (c.op == eoEqual || !matches(c, 0)) continue;
      EngineBuffer bound(record_size);
      if (!PlaceInKey(fields.Field(c.field_no), c.field_no, *c.constant, bound.data())) continue;
      auto condition =
          TQELScanSearchCondition::MakeKey(ScanKindOf(c.op, index.Column(0).descending),
                                           index.ObjectID(), bound.data(), record_size, 1, false);
      condition->DerivedFrom = owner;
      conditions.Add(std::move(condition));
    }
  }
}

}  // namespace qel
