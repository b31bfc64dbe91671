#include "engine/sql/expression_nodes_subquery.h"

#include "engine/codec/qel_exception.h"
#include "engine/core/value_compare.h"

namespace qel {

void TQELExprNodeSubquery::Run() {
  if (has_run_ && !query_->DependsOnOuterRow()) return;
  std::unique_ptr<TQELQueryResult> result = query_->Run(outer_);
  field_count_ = result->FieldCount();
  if (RequireOneColumn && field_count_ != 1) {
    throw EQELException(20246,
                        "Subquery must have only one result field, but subquery's FieldCount=%d",
                        {field_count_});
  }
  rows_.clear();
  while (result->Next()) {
    auto row = std::make_unique<TQELVariant>();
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
  if (RequireOneRow && rows_.empty()) {
    throw EQELException(20249, "Subquery must have one row, but it contains 0 rows");
  }
  if (RequireOneRow && rows_.size() > 1) {
    throw EQELException(20247, "Subquery must have only one row");
  }
  if (rows_.empty()) {
    value_.Clear(AdvancedToBaseType(query_->FirstColumnType()));
  } else {
    value_.Assign(*rows_.front(), true);
  }
  return value_;
}

bool TQELExprNodeSubquery::Contains(const TQELVariant& probe) {
  Run();
  if (has_last_probe_ && last_probe_.DataType() == probe.DataType() &&
      last_probe_.Compare(probe, true, false, false) == kCompareEqual) {
    return last_answer_;
  }
  bool found = false;
  for (const auto& row : rows_) {
    if (!row->IsNull() && probe.Compare(*row, false, false, true) == kCompareEqual) {
      found = true;
      break;
    }
  }
  last_probe_.Clear();
  last_probe_.Assign(probe, true);
  has_last_probe_ = true;
  last_answer_ = found;
  return found;
}

void TQELExprNodeSubquery::Bind(const TQELBinding& binding) {
  outer_ = binding.outer != nullptr ? binding.outer : binding.first;
  has_run_ = false;
}

TQELAdvancedFieldType TQELExprNodeSubquery::GetDataType() const {
  return query_->FirstColumnType();
}

bool TQELExprNodeSubquery::CanEvaluateAt(const TQELColumnSource*, const TQELColumnSource*,
                                         bool) const {
  return !query_->DependsOnOuterRow();
}

}  // namespace qel
