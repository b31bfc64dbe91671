/*
 * Computes one aggregate over the rows of a group. ResetAggregates clears all state, Accumulate
 * folds in the child's current value for each row, and GetValue reports the result. COUNT and
 * COUNT(*) keep only count_, AVG keeps a double running_sum_ with count_, and SUM, MIN and MAX
 * keep accumulated_ with has_value_ marking whether any value arrived. For DISTINCT, seen_ holds
 * one text key per value already folded in. GetDataType and GetDataSize describe the result before
 * any row is read.
 */
#include "engine/sql/expression_nodes_aggregates.h"

#include <charconv>
#include <string>

#include "engine/codec/qel_exception.h"
#include "engine/core/values/value_compare.h"

namespace qel {

// Must run before a group's first Accumulate; clearing seen_ here makes DISTINCT start afresh for
// each group.
void TQELExprNodeAggregated::ResetAggregates() {
  count_ = 0;
  running_sum_ = 0;
  accumulated_.Clear();
  has_value_ = false;
  seen_.clear();
}

bool TQELExprNodeAggregated::FirstOccurrence(const TQELVariant& value) {
  // One key per value whatever the width it arrived in, so 1 and 1 as
  // SMALLINT and INTEGER are one value; text keeps its case.
  std::string key;
  // Integers of every width are keyed by their 64-bit value, so SMALLINT 5 and INTEGER 5 both give
  // "i5".
  if (IsIntegerBaseType(value.DataType())) {
    key = "i" + std::to_string(value.AsLargeint());
  } else if (value.IsNumeric()) {
    char buffer[40];
    const double d = value.AsFloat() + 0.0;  // -0 and 0 are one value
    // to_chars without a precision writes the shortest form that reads back to the same double, so
    // 0.1 gives "f0.1".
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, d);
    key = "f" + std::string(buffer, ec == std::errc() ? end : buffer);
  } else if (value.IsString()) {
    key = "s" + value.AsString();
  } else {
    // Other types are keyed by their type number and raw bytes, so equal bytes of different types
    // stay distinct.
    key = "b" + std::to_string(value.DataType()) + ":" +
          std::string(reinterpret_cast<const char*>(value.Data()),
                      static_cast<size_t>(value.DataSize()));
  }
  // insert reports true only when the key was not yet in the set.
  return seen_.insert(std::move(key)).second;
}

void TQELExprNodeAggregated::Accumulate() {
  // COUNT(*) counts every row and never reads a child, so rows whose columns are NULL count too.
  if (Operator == eoCountAll) {
    ++count_;
    return;
  }
  const TQELVariant& v = Child(0).GetValue();
  // Every other aggregate skips NULLs; a group of only NULLs leaves has_value_ false and count_ at
  // 0.
  if (v.IsNull()) return;
  // MIN and MAX ignore DISTINCT, since a repeated value cannot change them.
  const bool folds_once = Operator == eoCount || Operator == eoSum || Operator == eoAvg;
  if (Distinct && folds_once && !FirstOccurrence(v)) return;
  switch (Operator) {
    case eoCount:
      ++count_;
      break;
    case eoSum:
      if (!v.IsNumeric()) {
        throw EQELException(30132, "Not numeric argument in numeric operator '%s'",
                            {std::string("SUM")});
      }
      if (!has_value_) {
        accumulated_.Assign(v, true);
        // Integer inputs are widened to LARGEINT before further Adds, which matches the
        // aftLargeint that GetDataType reports for SUM.
        if (!IsFloatBaseType(v.DataType()) && v.DataType() != bftCurrency) {
          accumulated_.ConvertTo(bftLargeint);
        }
        has_value_ = true;
      } else {
        accumulated_.Add(v);
      }
      ++count_;
      break;
    case eoAvg:
      if (!v.IsNumeric()) {
        throw EQELException(30133, "Not numeric argument in numeric operator '%s'",
                            {std::string("AVG")});
      }
      // AVG always sums as double, so the integers 1 and 2 average to 1.5.
      running_sum_ += v.AsFloat();
      ++count_;
      break;
    case eoMin:
    case eoMax: {
      bool replace = !has_value_;
      if (!replace) {
        const int32_t c = v.Compare(accumulated_, false, false, true);
        // Only a strictly lower or higher value replaces the kept one, so among values that
        // compare equal (text ignoring case) the first one seen is kept.
        replace = Operator == eoMin ? c == kCompareLess : c == kCompareGreater;
      }
      if (replace) {
        accumulated_.Assign(v, true);
        has_value_ = true;
      }
      break;
    }
    default:
      UnknownOperator(30130, Operator);
  }
}

const TQELVariant& TQELExprNodeAggregated::GetValue() {
  switch (Operator) {
    case eoCount:
    case eoCountAll:
      // count_ may have come from SetCount rather than from Accumulate.
      value_.Clear(bftInteger);
      value_.SetInteger(count_);
      break;
    case eoAvg:
      value_.Clear(bftFloat);
      // With no non-NULL rows, count_ is 0 and the cleared float is returned without a division.
      if (count_ > 0) value_.SetFloat(running_sum_ / count_);
      break;
    default:
      if (has_value_) {
        value_.Assign(accumulated_, true);
      } else {
        // An empty SUM is a cleared LARGEINT; an empty MIN or MAX takes accumulated_'s type.
        value_.Clear(Operator == eoSum ? bftLargeint : accumulated_.DataType());
      }
  }
  return value_;
}

TQELAdvancedFieldType TQELExprNodeAggregated::GetDataType() const {
  switch (Operator) {
    case eoCount:
    case eoCountAll:
      return aftInteger;
    case eoAvg:
      return aftFloat;
    case eoSum: {
      const TQELAdvancedFieldType t = Child(0).GetDataType();
      return t == aftSingle || t == aftFloat || t == aftExtended || t == aftCurrency ? t
                                                                                     : aftLargeint;
    }
    default:
      return Child(0).GetDataType();
  }
}

int32_t TQELExprNodeAggregated::GetDataSize() const {
  // Only MIN and MAX return one of the child's values, so only they carry its size.
  return Operator == eoMin || Operator == eoMax ? Child(0).GetDataSize() : 0;
}

bool TQELExprNodeAggregated::CanEvaluateAt(const TQELColumnSource*, const TQELColumnSource*,
                                           bool at_group_by) const {
  // An aggregate has a value only once a group has been accumulated, so only the group-by stage
  // can evaluate it.
  return at_group_by;
}

}  // namespace qel
