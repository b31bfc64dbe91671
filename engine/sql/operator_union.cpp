/*
 * Builds UNION, INTERSECT or EXCEPT over two inputs, with output columns linked to the left
 * input's paired columns. UNION emits the left rows and then the right rows. While right rows are
 * emitted, from_left_ is false, so GetFieldValue and FieldSource read the paired right columns
 * instead. INTERSECT and EXCEPT first have PrepareInputs order both inputs by their paired
 * columns, then merge them row by row with CompareRows. Without ALL, every output column becomes a
 * DISTINCT column, so Materialize drops repeated rows while the result table fills.
 */
#include "engine/sql/operator_union.h"

#include <algorithm>
#include <exception>

#include "engine/codec/qel_exception.h"
#include "engine/core/values/value_compare.h"

namespace qel {

TQELAOUnion::TQELAOUnion(std::unique_ptr<TQELAO> left, std::unique_ptr<TQELAO> right,
                         uint8_t kind, bool all, bool corresponding,
                         const std::vector<std::string>& corresponding_by)
    : kind_(kind), all_(all) {
  if (!left || !right) throw EQELException(10300, "Nil pointer occured");
  if (kind > ukExcept) throw EQELException(10336, "Invalid union type = %d", {kind});
  left_ = std::move(left);
  right_ = std::move(right);
  const std::vector<int32_t>& lv = left_->VisibleFields();
  const std::vector<int32_t>& rv = right_->VisibleFields();
  // Each listed name must be visible in both inputs, or the constructor throws 10305. Names pair
  // in the order of the list.
  if (!corresponding_by.empty()) {
    for (const std::string& name : corresponding_by) {
      const int32_t l = left_->FindFirstField(name, "", true);
      const int32_t r = right_->FindFirstField(name, "", true);
      if (l < 0 || r < 0) throw EQELException(10305, "Cannot find field %s", {name});
      left_pairs_.push_back(l);
      right_pairs_.push_back(r);
    }
  } else if (corresponding) {
    // A left column with no visible right column of the same display name is left out of the
    // result, not reported.
    for (int32_t l : lv) {
      const int32_t r = right_->FindFirstField(left_->Field(l).DisplayName, "", true);
      if (r < 0) continue;
      left_pairs_.push_back(l);
      right_pairs_.push_back(r);
    }
    if (left_pairs_.empty()) {
      throw EQELException(10339, "Empty field list, item count = %d", {0});
    }
  } else {
    if (lv.size() != rv.size()) {
      throw EQELException(10338, "Error - different list lengths. L1 = %d, L2 = %d",
                          {static_cast<int64_t>(lv.size()), static_cast<int64_t>(rv.size())});
    }
    if (lv.empty()) throw EQELException(10337, "Empty field list, item count = %d", {0});
    left_pairs_ = lv;
    right_pairs_ = rv;
  }
  // The constructor adds no other field first, so output column i links left_pairs_[i] and pairs
  // with right_pairs_[i].
  for (size_t i = 0; i < left_pairs_.size(); ++i) {
    const int32_t no = AddLinkedField(left_.get(), left_pairs_[i], false);
    TQELFieldLink& f = *fields_[static_cast<size_t>(no)];
    f.Size = std::max(f.Size, right_->Field(right_pairs_[i]).Size);
  }
  if (!all_) {
    distinct_ = true;
    distinct_columns_ = visible_;
  }
}

void TQELAOUnion::GetFieldValue(int32_t no, TQELVariant& value) const {
  // Only before materialising; afterwards every column reads the result table.
  if (!materialized_ && !from_left_ && no >= 0 && static_cast<size_t>(no) < right_pairs_.size()) {
    right_->GetFieldValue(right_pairs_[static_cast<size_t>(no)], value);
    return;
  }
  TQELAO::GetFieldValue(no, value);
}

TQELAO::TQELFieldSource TQELAOUnion::FieldSource(int32_t no, TQELCursor*& cursor,
                                                 int32_t& field_no) const {
  if (!materialized_ && !from_left_ && no >= 0 && static_cast<size_t>(no) < right_pairs_.size()) {
    return right_->FieldSource(right_pairs_[static_cast<size_t>(no)], cursor, field_no);
  }
  return TQELAO::FieldSource(no, cursor, field_no);
}

void TQELAOUnion::PrepareInputs() {
  // Both sides are ordered ascending and case-sensitively, which matches the comparison
  // CompareRows uses; UNION reads its inputs in whatever order they have.
  if (kind_ == ukUnion) return;
  const std::vector<bool> no(left_pairs_.size(), false);
  left_->OrderTableBy(left_pairs_, no, no);
  right_->OrderTableBy(right_pairs_, no, no);
}

int TQELAOUnion::CompareRows() {
  TQELVariant l;
  TQELVariant r;
  for (size_t i = 0; i < left_pairs_.size(); ++i) {
    left_->GetFieldValue(left_pairs_[i], l);
    right_->GetFieldValue(right_pairs_[i], r);
    int32_t c = kCompareEqual;
    try {
      c = l.Compare(r, false, false, false);
    } catch (const std::exception& e) {
      throw EQELException(10335, "Cannot compare values for fields: %s, %s. Error: %s",
                          {left_->Field(left_pairs_[i]).Name, right_->Field(right_pairs_[i]).Name,
                           std::string(e.what())});
    }
    if (c == kCompareLess) return -1;
    if (c == kCompareGreater) return 1;
  }
  return 0;
}

void TQELAOUnion::Produce(const std::function<bool()>& emit) {
  // Merge trace with left 1,2,2,3 and right 2,4: 1<2, so EXCEPT keeps 1. Then 2=2 twice, so
  // INTERSECT keeps both 2s, because the right row does not advance on equality. Then 3>2 advances
  // the right side to 4, and 3<4, so EXCEPT keeps 3.
  from_left_ = true;
  if (kind_ == ukUnion) {
    for (left_->First(); !left_->Eof(); left_->Next()) {
      if (!emit()) return;
    }
    from_left_ = false;
    for (right_->First(); !right_->Eof(); right_->Next()) {
      if (!emit()) break;
    }
    // Reset so that reads after production use the left links again.
    from_left_ = true;
    return;
  }
  left_->First();
  right_->First();
  while (!left_->Eof()) {
    // Once the right side runs out, no left row can match: INTERSECT stops, and EXCEPT keeps every
    // left row still unread.
    if (right_->Eof()) {
      if (kind_ == ukIntersect) return;
      if (!emit()) return;
      left_->Next();
      continue;
    }
    const int c = CompareRows();
    if (c > 0) {
      right_->Next();
      continue;
    }
    // INTERSECT keeps the left rows equal to a right row, EXCEPT the ones
    // lower than every remaining right row.
    if ((c == 0) == (kind_ == ukIntersect) && !emit()) return;
    left_->Next();
  }
}

}  // namespace qel
