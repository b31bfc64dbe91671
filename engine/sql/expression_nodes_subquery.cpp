/*
 * Runs a sub-query and keeps the first column of its rows for four uses: GetValue for scalar use,
 * Rows for ANY and ALL, HasRows for EXISTS, and Probe for IN. Run re-executes the query when it
 * has not run since Bind or when it reads the outer row. Each run discards the old rows, indexes,
 * probe count and cached answer. Probe answers a repeated value from its cache, scans the rows for
 * the first probe or a small result, and otherwise builds a sorted index for the probe's type and
 * searches it.
 */
#include "engine/sql/expression_nodes_subquery.h"

#include <algorithm>

#include "engine/codec/qel_exception.h"
#include "engine/core/values/value_compare.h"

namespace qel {

void TQELExprNodeSubquery::Run() {
  // An uncorrelated sub-query keeps its rows from the first run until Bind resets has_run_.
  if (has_run_ && !query_->DependsOnOuterRow()) return;
  std::unique_ptr<TQELQueryResult> result = query_->Run(outer_);
  field_count_ = result->FieldCount();
  // A result with zero columns fails this check as well.
  if (RequireOneColumn && field_count_ != 1) {
    throw EQELException(20246,
                        "Subquery must have only one result field, but subquery's FieldCount=%d",
                        {field_count_});
  }
  // The indexes point into rows_ and must be dropped together with them.
  rows_.clear();
  indexes_.clear();
  probes_ = 0;
  while (result->Next()) {
    auto row = std::make_unique<TQELVariant>();
    // Without columns, each row is still stored as an empty value, so HasRows counts rows.
    if (field_count_ > 0) {
      TQELVariant read;
      result->GetValue(0, read);
      row->Assign(read, true);
    }
    rows_.push_back(std::move(row));
  }
  has_run_ = true;
  has_last_probe_ = false;
}

const std::vector<std::unique_ptr<TQELVariant>>& TQELExprNodeSubquery::Rows() {
  Run();
  return rows_;
}

bool TQELExprNodeSubquery::HasRows() {
  Run();
  return !rows_.empty();
}

const TQELVariant& TQELExprNodeSubquery::GetValue() {
  Run();
  // Zero rows is checked before more than one, so each case raises its own code.
  if (RequireOneRow && rows_.empty()) {
    throw EQELException(20249, "Subquery must have one row, but it contains 0 rows");
  }
  if (RequireOneRow && rows_.size() > 1) {
    throw EQELException(20247, "Subquery must have only one row");
  }
  // When one row is not required, an empty result gives a cleared value in the first column's base
  // type.
  if (rows_.empty()) {
    value_.Clear(AdvancedToBaseType(query_->FirstColumnType()));
  } else {
    value_.Assign(*rows_.front(), true);
  }
  return value_;
}

bool TQELExprNodeSubquery::ScanRows(const TQELVariant& probe) const {
  for (const auto& row : rows_) {
    if (!row->IsNull() && probe.Compare(*row, false, false, true) == kCompareEqual) return true;
  }
  return false;
}

const TQELExprNodeSubquery::ProbeIndex& TQELExprNodeSubquery::IndexFor(
    TQELBaseFieldType probe_type) {
  auto found = indexes_.find(probe_type);
  if (found != indexes_.end()) return found->second;
  // The entry is stored before it is built, so a probe type whose build fails stays unusable and
  // is not rebuilt during this run.
  ProbeIndex& index = indexes_[probe_type];
  try {
    // Every row has the result column's type; the first non-NULL one tells
    // which type probe and row meet in.
    TQELBaseFieldType row_type = bftUnknown;
    for (const auto& row : rows_) {
      if (!row->IsNull()) {
        row_type = row->DataType();
        break;
      }
    }
    index.common = row_type == probe_type ? probe_type : CommonBaseType(probe_type, row_type, true);
    // Unknown means no common type could be found or every row is NULL; the index then stays
    // unusable and Probe scans.
    if (index.common == bftUnknown) return index;
    index.sorted.reserve(rows_.size());
    for (const auto& row : rows_) {
      if (row->IsNull()) continue;
      // Rows already in the common type are pointed to directly; converted copies are owned by
      // index.converted, which keeps the pointers valid.
      if (row->DataType() == index.common) {
        index.sorted.push_back(row.get());
        continue;
      }
      auto converted = std::make_unique<TQELVariant>();
      converted->Assign(*row, true);
      converted->ConvertTo(index.common);
      index.sorted.push_back(converted.get());
      index.converted.push_back(std::move(converted));
    }
    // A stable sort stays within bounds even if the order were not strict.
    std::stable_sort(index.sorted.begin(), index.sorted.end(),
                     [](const TQELVariant* a, const TQELVariant* b) {
                       return a->Compare(*b, false, false, true) == kCompareLess;
                     });
    index.usable = true;
  } catch (const EQELException&) {
    index.converted.clear();
    index.sorted.clear();
    index.usable = false;
  }
  return index;
}

bool TQELExprNodeSubquery::Probe(const TQELVariant& probe) {
  Run();
  // A probe of the same type that compares equal to the last one returns the cached answer without
  // touching the rows.
  if (has_last_probe_ && last_probe_.DataType() == probe.DataType() &&
      last_probe_.Compare(probe, true, false, false) == kCompareEqual) {
    return last_answer_;
  }
  bool answer;
  // The first probe after a run, or any probe against fewer than 8 rows, scans. With 100 rows, the
  // second distinct probe builds the index.
  if (++probes_ <= 1 || rows_.size() < 8) {
    answer = ScanRows(probe);
  } else {
    const ProbeIndex& index = IndexFor(probe.DataType());
    if (!index.usable) {
      answer = ScanRows(probe);
    } else {
      // The probe in the rows' type, converted once rather than per step.
      const TQELVariant* key = &probe;
      TQELVariant converted;
      if (probe.DataType() != index.common) {
        converted.Assign(probe, true);
        converted.ConvertTo(index.common);
        key = &converted;
      }
      // lower_bound finds the first row not below the key; the equality test then decides whether
      // it matches.
      auto at = std::lower_bound(index.sorted.begin(), index.sorted.end(), key,
                                 [](const TQELVariant* row, const TQELVariant* value) {
                                   return row->Compare(*value, false, false, true) == kCompareLess;
                                 });
      answer =
          at != index.sorted.end() && (*at)->Compare(*key, false, false, true) == kCompareEqual;
    }
  }
  // The probe is copied in, so the cache does not depend on the caller's value.
  last_probe_.Clear();
  last_probe_.Assign(probe, true);
  has_last_probe_ = true;
  last_answer_ = answer;
  return answer;
}

void TQELExprNodeSubquery::Bind(const TQELBinding& binding) {
  // A correlated query reads the outer source when one is bound, and the first source otherwise;
  // clearing has_run_ forces the next use to rerun.
  outer_ = binding.outer != nullptr ? binding.outer : binding.first;
  has_run_ = false;
}

TQELAdvancedFieldType TQELExprNodeSubquery::GetDataType() const {
  return query_->FirstColumnType();
}

bool TQELExprNodeSubquery::CanEvaluateAt(const TQELColumnSource*, const TQELColumnSource*,
                                         bool) const {
  // Only a sub-query that does not read the outer row can be evaluated at any stage.
  return !query_->DependsOnOuterRow();
}

}  // namespace qel
