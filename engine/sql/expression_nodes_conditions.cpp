/*
 * Evaluates condition nodes into LOGICAL values using three states: 0 false, 1 true, 2 NULL.
 * TruthOf reads a child's value as a state, and SetTruth writes a state back into a node's reused
 * value_. Comparisons go through TQELVariant::Compare, and Holds maps its three-way result to the
 * operator; quantified forms walk a sub-query's rows. Boolean nodes combine children with
 * three-valued logic. IN, BETWEEN and LIKE return a state that the NOT forms negate while keeping
 * NULL.
 */
#include "engine/sql/expression_nodes_conditions.h"

#include <cstring>
#include <string_view>

#include "engine/codec/qel_exception.h"
#include "engine/core/values/like_match.h"
#include "engine/core/values/value_compare.h"
#include "engine/sql/expression_nodes_subquery.h"
#include "engine/sql/expression_nodes_values.h"

namespace qel {

int TruthOf(const TQELVariant& value) {
  // NULL is tested first, so AsLogical is never asked of an unknown value.
  if (value.IsNull()) return 2;
  return value.AsLogical() ? 1 : 0;
}

namespace {

// The node's holder keeps its two bytes from one evaluation to the next: a
// NULL only raises the flag, so no row allocates.
void SetTruth(TQELVariant& value, int state) {
  // The holder is retyped only when it is not already LOGICAL, so repeated evaluations reuse it.
  if (value.DataType() != bftLogical) value.Clear(bftLogical);
  if (state == 2) {
    value.SetNull();
    return;
  }
  value.SetLogical(state == 1);
}

// The text of a single-byte string value, up to its terminator.
std::string_view TextOf(const TQELVariant& value) {
  const char* text = reinterpret_cast<const char*>(value.Data());
  // strnlen stops at DataSize when no terminator is found; text "abc" in an 8-byte buffer gives a
  // view of 3 characters.
  return std::string_view(text, strnlen(text, static_cast<size_t>(value.DataSize())));
}

// Equality the way IN, BETWEEN and CASE compare: NULL never equal, strings
// without regard to case.
int32_t CompareIgnoringCase(const TQELVariant& left, const TQELVariant& right) {
  return left.Compare(right, false, false, true);
}

// Single-byte text of a value without copying when it already is text.
std::string_view TextOf(const TQELVariant& value, std::string& holder) {
  // NULL gives an empty view, and string or char values are viewed in place. Other types are
  // converted into holder, which must outlive the returned view.
  if (value.IsNull()) return {};
  if (value.DataType() == bftString || value.DataType() == bftChar) {
    const char* data = reinterpret_cast<const char*>(value.Data());
    return std::string_view(data, strnlen(data, static_cast<size_t>(value.DataSize())));
  }
  holder = value.AsString();
  return holder;
}

}  // namespace

// ---------------------------------------------------------------- comparison

void TQELExprNodeComparison::Prepare() {
  TQELExprNode::Prepare();
  // Only a two-child comparison is considered for narrowing.
  if (Children.size() != 2) return;
  // A wide constant against single-byte text is made single-byte once here
  // rather than widening the column's value on every row.
  auto* field = dynamic_cast<TQELExprNodeField*>(Children[0].get());
  auto* constant = dynamic_cast<TQELExprNodeConst*>(Children[1].get());
  // Applies only to a bound field of single-byte string type compared with a wide constant; the
  // constant's literal is rewritten in place.
  if (field != nullptr && constant != nullptr && field->Bound() &&
      IsStringBaseType(AdvancedToBaseType(field->GetDataType())) &&
      !IsWideBaseType(AdvancedToBaseType(field->GetDataType())) && constant->Literal().IsWide()) {
    constant->Literal().ConvertTo(bftString);
  }
}

// >= is "not less" and <= is "not greater", so an equal result satisfies both.
bool TQELExprNodeComparison::Holds(int32_t compared) const {
  switch (Operator) {
    case eoEqual:
      return compared == kCompareEqual;
    case eoNotEqual:
      return compared != kCompareEqual;
    case eoGreater:
      return compared == kCompareGreater;
    case eoLess:
      return compared == kCompareLess;
    case eoGreaterOrEqual:
      return compared != kCompareLess;
    case eoLessOrEqual:
      return compared != kCompareGreater;
    default:
      UnknownOperator(30116, Operator);
  }
}

const TQELVariant& TQELExprNodeComparison::GetValue() {
  // The quantified path applies its own NULL rule and ignores StrictNulls.
  if (Quantifier != qnNone) return Quantified();
  const TQELVariant& left = Child(0).GetValue();
  const TQELVariant& right = Child(1).GetValue();
  // A NULL side gives false rather than NULL, so NOT over this comparison yields true.
  if (StrictNulls && (left.IsNull() || right.IsNull())) {
    SetTruth(value_, 0);
    return value_;
  }
  // The fast path is taken only for = and <> between two non-NULL plain strings with neither
  // case-insensitivity nor partial matching; 'abc' = 'ABC' is false here.
  if ((Operator == eoEqual || Operator == eoNotEqual) && !CaseInsensitive && !PartialCompare &&
      left.DataType() == bftString && right.DataType() == bftString && !left.IsNull() &&
      !right.IsNull()) {
    // Text compared with regard to case is equal only when it is the same
    // text: no collation, and no conversion of every row's text for it.
    const bool same = TextOf(left) == TextOf(right);
    SetTruth(value_, same == (Operator == eoEqual) ? 1 : 0);
    return value_;
  }
  SetTruth(value_, Holds(left.Compare(right, false, PartialCompare, CaseInsensitive)) ? 1 : 0);
  return value_;
}

const TQELVariant& TQELExprNodeComparison::Quantified() {
  const TQELVariant& left = Child(0).GetValue();
  // The second child of a quantified comparison is taken to be a sub-query node.
  auto& query = static_cast<TQELExprNodeSubquery&>(Child(1));
  const auto& rows = query.Rows();
  // ANY looks for a row that satisfies the comparison, ALL for one that
  // does not; NULLs satisfy nothing.
  bool found = false;
  // ALL stops at the first row that fails the test and ANY at the first that passes. For 5 > ALL
  // (3, NULL), the NULL row fails, so the result is false. With no rows, ANY gives false and ALL
  // gives true.
  for (const auto& row : rows) {
    bool holds = !left.IsNull() && !row->IsNull() &&
                 Holds(left.Compare(*row, false, PartialCompare, CaseInsensitive));
    if (Quantifier == qnAny ? holds : !holds) {
      found = true;
      break;
    }
  }
  SetTruth(value_, (Quantifier == qnAny ? found : !found) ? 1 : 0);
  return value_;
}

// ---------------------------------------------------------------- boolean

void TQELExprNodeBoolean::SetResult(int state) { SetTruth(value_, state); }

const TQELVariant& TQELExprNodeBoolean::GetValue() {
  int state = 0;
  switch (Operator) {
    case eoNot: {
      const int t = TruthOf(Child(0).GetValue());
      // NOT keeps NULL and swaps 0 and 1.
      state = t == 2 ? 2 : 1 - t;
      break;
    }
    case eoAnd:
      state = 1;
      // A false child ends AND at once, so later children are not evaluated. Otherwise any NULL
      // makes the result NULL: TRUE AND NULL gives 2, while NULL AND FALSE gives 0.
      for (auto& c : Children) {
        const int t = TruthOf(c->GetValue());
        if (t == 0) {
          state = 0;
          break;
        }
        if (t == 2) state = 2;
      }
      break;
    case eoOr:
      state = 0;
      // OR mirrors AND: a true child ends it, and otherwise any NULL makes the result NULL.
      for (auto& c : Children) {
        const int t = TruthOf(c->GetValue());
        if (t == 1) {
          state = 1;
          break;
        }
        if (t == 2) state = 2;
      }
      break;
    case eoIsNull:
      // IS NULL and IS NOT NULL never yield NULL.
      state = Child(0).GetValue().IsNull() ? 1 : 0;
      break;
    case eoIsNotNull:
      state = Child(0).GetValue().IsNull() ? 0 : 1;
      break;
    case eoIn:
    case eoNotIn:
      state = EvaluateIn();
      // NOT IN turns 1 into 0 and 0 into 1, while an unknown 2 stays 2.
      if (Operator == eoNotIn && state != 2) state = 1 - state;
      break;
    case eoExists:
      // EXISTS depends only on whether the sub-query returned rows, so it is never NULL.
      state = static_cast<TQELExprNodeSubquery&>(Child(0)).HasRows() ? 1 : 0;
      break;
    case eoBetween:
    case eoNotBetween:
      state = EvaluateBetween();
      if (Operator == eoNotBetween && state != 2) state = 1 - state;
      break;
    case eoLike:
    case eoNotLike:
      state = EvaluateLike();
      if (Operator == eoNotLike && state != 2) state = 1 - state;
      break;
    default:
      UnknownOperator(30117, Operator);
  }
  SetResult(state);
  return value_;
}

int TQELExprNodeBoolean::EvaluateIn() {
  const TQELVariant& probe = Child(0).GetValue();
  // A NULL probe is unknown before any item is evaluated.
  if (probe.IsNull()) return 2;
  if (Children.size() == 2) {
    if (auto* query = dynamic_cast<TQELExprNodeSubquery*>(Children[1].get())) {
      // Like the list form: NULL rows never match, and NOT IN negates the
      // answer of a non-NULL value.
      return query->Probe(probe) ? 1 : 0;
    }
  }
  // NULL items are skipped, so 1 IN (NULL, 2) gives 0 rather than NULL, and NOT IN then gives 1.
  for (size_t i = 1; i < Children.size(); ++i) {
    const TQELVariant& item = Children[i]->GetValue();
    if (!item.IsNull() && CompareIgnoringCase(probe, item) == kCompareEqual) return 1;
  }
  return 0;
}

int TQELExprNodeBoolean::EvaluateBetween() {
  const TQELVariant& v = Child(0).GetValue();
  const TQELVariant& low = Child(1).GetValue();
  const TQELVariant& high = Child(2).GetValue();
  // Both bounds are inclusive, so 5 BETWEEN 5 AND 7 gives 1; when low is above high, nothing
  // matches.
  if (v.IsNull() || low.IsNull() || high.IsNull()) return 2;
  return CompareIgnoringCase(v, low) != kCompareLess &&
                 CompareIgnoringCase(v, high) != kCompareGreater
             ? 1
             : 0;
}

int TQELExprNodeBoolean::EvaluateLike() {
  const TQELVariant& v = Child(0).GetValue();
  const TQELVariant& pattern = Child(1).GetValue();
  // Only a NULL pattern gives unknown; a NULL value is matched as empty text.
  if (pattern.IsNull()) return 2;
  // An untyped NULL value takes the pattern's type, so the string check below still applies.
  const TQELBaseFieldType type = v.IsNull() && v.DataType() == bftUnknown
                                     ? pattern.DataType()
                                     : CommonBaseType(v.DataType(), pattern.DataType(), false);
  if (!IsStringBaseType(type)) {
    throw EQELException(30120, "Not string argument in function '%s'", {std::string("LIKE")});
  }
  const bool escape = !EscapeChar.empty();
  if (IsWideBaseType(type)) {
    const std::u16string text = v.IsNull() ? std::u16string() : v.AsWideString();
    const std::u16string pat = pattern.AsWideString();
    // The escape byte is zero-extended to a UTF-16 unit.
    return LikeMatch(text, pat, escape, CaseInsensitive,
                     escape ? static_cast<char16_t>(static_cast<uint8_t>(EscapeChar[0])) : u'\0')
               ? 1
               : 0;
  }
  // The holders keep converted text alive while LikeMatch reads the views.
  std::string text_holder;
  std::string pattern_holder;
  return LikeMatch(TextOf(v, text_holder), TextOf(pattern, pattern_holder), escape, CaseInsensitive,
                   escape ? EscapeChar[0] : '\0')
             ? 1
             : 0;
}

}  // namespace qel
