/*
 * Joins two inputs into one row of both inputs' columns. The constructor builds the output
 * columns. PushDownCondition then moves WHERE and ON conjuncts into the inputs and turns
 * equalities, USING and NATURAL columns into key pairs, which PrepareInputs and Produce rely on.
 * PrepareInputs decides whether the keys allow a merge and, if so, orders both inputs by them.
 * Produce runs either nested loops or a merge over a driving input `a` and an inner input `b`. The
 * left_null_/right_null_ flags make one side's columns read as NULL while an outer join's lone row
 * is emitted.
 */
#include "engine/sql/operator_join.h"

#include <exception>

#include "engine/codec/qel_exception.h"
#include "engine/core/values/meta_object_def.h"
#include "engine/core/values/value_compare.h"

namespace qel {

TQELAOJoin::TQELAOJoin(std::unique_ptr<TQELAO> left, std::unique_ptr<TQELAO> right, uint8_t kind,
                       std::unique_ptr<TQELExpression> on)
    : kind_(kind), on_(std::move(on)) {
  // Checked before the moves, so a missing input throws 10300 before any field is collected.
  if (!left || !right) throw EQELException(10300, "Nil pointer occured");
  left_ = std::move(left);
  right_ = std::move(right);
  visible_.clear();
  AddInputFields(left_.get());
  AddInputFields(right_.get());
  // The left input's columns first, then the right's, visible ones in
  // their inputs' order.
  std::vector<int32_t> shown;
  // visible_ is rebuilt from the collected fields so that visible left columns come before visible
  // right ones, whatever order AddInputFields left them in.
  for (int32_t i = 0; i < FieldCount(); ++i) {
    if (fields_[static_cast<size_t>(i)]->SourceAO == left_.get() &&
        !fields_[static_cast<size_t>(i)]->Hidden) {
      shown.push_back(i);
    }
  }
  for (int32_t i = 0; i < FieldCount(); ++i) {
    if (fields_[static_cast<size_t>(i)]->SourceAO == right_.get() &&
        !fields_[static_cast<size_t>(i)]->Hidden) {
      shown.push_back(i);
    }
  }
  visible_ = shown;
  // An ON expression without a root is dropped, so the rest of the code only has to test on_
  // itself.
  if (on_ && on_->Root() == nullptr) on_.reset();
}

void TQELAOJoin::SetUsing(const std::vector<std::string>& names) { using_ = names; }

void TQELAOJoin::SetNatural() { natural_ = true; }

void TQELAOJoin::GetFieldValue(int32_t no, TQELVariant& value) const {
  // Only for a lone row: a column of the side flagged NULL comes back as a cleared value of its
  // base type. A materialized join is read from its copy, where those NULLs were already stored.
  if (!materialized_ && (left_null_ || right_null_)) {
    const TQELFieldLink& f = Field(no);
    if ((left_null_ && f.SourceAO == left_.get()) || (right_null_ && f.SourceAO == right_.get())) {
      value.Clear(AdvancedToBaseType(f.DataType));
      return;
    }
  }
  TQELAO::GetFieldValue(no, value);
}

TQELAO::TQELFieldSource TQELAOJoin::FieldSource(int32_t no, TQELCursor*& cursor,
                                                int32_t& field_no) const {
  // Same rule as GetFieldValue: a column of the NULL side of a lone row reports fsNull instead of
  // a cursor field.
  if (!materialized_ && (left_null_ || right_null_)) {
    const TQELFieldLink& f = Field(no);
    if ((left_null_ && f.SourceAO == left_.get()) || (right_null_ && f.SourceAO == right_.get())) {
      return fsNull;
    }
  }
  return TQELAO::FieldSource(no, cursor, field_no);
}

void TQELAOJoin::AddKeyPair(const TQELSelectItem& left, const TQELSelectItem& right, int32_t i) {
  std::vector<int32_t> l;
  std::vector<int32_t> r;
  // Only the first column found on each side becomes the key; `i` only numbers the pair in the
  // error message.
  left_->FindFields(left.column, left.table, false, l);
  right_->FindFields(right.column, right.table, false, r);
  if (l.empty() || r.empty()) {
    const TQELSelectItem& bad = l.empty() ? left : right;
    throw EQELException(10331,
                        "Invalid field for join operation. Table name = '%s', FieldName = '%s', "
                        "i = %d, FieldExists = %d",
                        {bad.table, bad.column, i, 0});
  }
  left_keys_.push_back(l.front());
  right_keys_.push_back(r.front());
}

void TQELAOJoin::PushDownCondition() {
  // An input the join extends with NULL rows must see every row: a WHERE
  // conjunct on it is evaluated on the join's output instead.
  const bool left_kept = kind_ != jkRightOuter && kind_ != jkFullOuter;
  // left_kept holds for cross, inner and left outer joins; right_kept holds for cross, inner and
  // right outer joins.
  const bool right_kept = kind_ != jkLeftOuter && kind_ != jkFullOuter;
  if (condition_) {
    if (left_kept) left_->AddCondition(condition_->PushDownToJoin(left_.get(), nullptr));
    if (right_kept) right_->AddCondition(condition_->PushDownToJoin(right_.get(), nullptr));
    // Conjuncts linking both sides join the ON condition, and a cross join that gains one becomes
    // inner, so its keys are extracted below.
    if (kind_ == jkCross || kind_ == jkInner) {
      std::unique_ptr<TQELExpression> both = condition_->PushDownToJoin(left_.get(), right_.get());
      if (both) {
        if (on_) {
          on_->AndWith(std::move(both));
        } else {
          on_ = std::move(both);
        }
        kind_ = jkInner;
      }
    }
    // A WHERE condition with nothing left after the pushdowns is dropped.
    if (condition_->Root() == nullptr) condition_.reset();
  }
  // ON conjuncts on one input restrict the rows of that input that can
  // match; they go down where the join does not keep that input's rows
  // anyway.
  if (on_) {
    // A right outer join keeps every right row, so restricting its left input only removes
    // partners; an inner join restricts both inputs.
    if (kind_ == jkInner || kind_ == jkRightOuter) {
      left_->AddCondition(on_->PushDownToJoin(left_.get(), nullptr));
    }
    if (kind_ == jkInner || kind_ == jkLeftOuter) {
      right_->AddCondition(on_->PushDownToJoin(right_.get(), nullptr));
    }
  }
  // A cross join has no key pairs, so extraction is skipped.
  if (kind_ == jkCross) {
    if (on_ && on_->Root() == nullptr) on_.reset();
    return;
  }
  // Key pairs: equalities between the sides, USING and NATURAL columns.
  int32_t i = 0;
  if (on_) {
    std::vector<TQELSelectItem> lk;
    std::vector<TQELSelectItem> rk;
    on_->ExtractJoinKeys(left_.get(), right_.get(), lk, rk);
    if (lk.size() != rk.size()) {
      throw EQELException(10330, "Error - different list lengths. L1 = %d, L2 = %d",
                          {static_cast<int64_t>(lk.size()), static_cast<int64_t>(rk.size())});
    }
    for (size_t k = 0; k < lk.size(); ++k) AddKeyPair(lk[k], rk[k], i++);
    // An ON condition with no root left after the keys are extracted is dropped, so Pair no longer
    // evaluates it.
    if (on_->Root() == nullptr) on_.reset();
  }
  std::vector<std::string> names = using_;
  if (natural_) {
    // NATURAL adds one key for each visible left column whose display name is also found on the
    // right; these keys come after the USING names.
    for (int32_t l : left_->VisibleFields()) {
      const std::string& name = left_->Field(l).DisplayName;
      std::vector<int32_t> found;
      if (right_->FindFields(name, "", true, found) > 0) names.push_back(name);
    }
  }
  for (const std::string& name : names) {
    // Both names are unqualified, so each side searches all of its tables.
    AddKeyPair(TQELSelectItem{"", name, ""}, TQELSelectItem{"", name, ""}, i++);
  }
  // An inner join left without keys or condition is run as a cross join.
  if (kind_ == jkInner && left_keys_.empty() && !on_) kind_ = jkCross;
}

void TQELAOJoin::BindExpressions() {
  // A sub-query of the ON condition reads the pair being joined: the row of
  // this operator, which holds both sides' columns.
  if (on_) on_->BindToOperators(left_.get(), right_.get(), this);
  TQELAO::BindExpressions();
}

namespace {

// Types whose values keep their order when converted to the type they are
// compared in: numbers (and LOGICAL) among themselves, text among itself,
// dates and times among themselves.
int OrderFamily(TQELBaseFieldType t) {
  // Any other type falls into family 0.
  if (IsStringBaseType(t) || t == bftMemo || t == bftWideMemo) return 1;
  if (IsNumericBaseType(t) || t == bftLogical) return 2;
  if (IsDateTimeBaseType(t)) return 3;
  return 0;
}

// The order of two join keys, -1, 0 or 1, as the merge and the pair check
// compare them; a comparison that fails names both fields (10328).
int CompareJoinKeys(const TQELVariant& a, const TQELVariant& b, const TQELFieldLink& field_a,
                    const TQELFieldLink& field_b) {
  try {
    const int32_t c = a.Compare(b, true, false, false);
    // The comparison result is mapped to -1, 0 or 1.
    return c == kCompareLess ? -1 : c == kCompareGreater ? 1 : 0;
  } catch (const std::exception& e) {
    throw EQELException(10328, "Cannot compare values for fields: %s, %s. Error: %s",
                        {field_a.Name, field_b.Name, std::string(e.what())});
  }
}

}  // namespace

// Example: INTEGER against FLOAT gives family 2 on both sides, so the keys can be merged. INTEGER
// against VARCHAR has a common type but families 2 and 1, so the result is false and Pair compares
// the keys for every pair of rows.
bool TQELAOJoin::KeysShareOrder() const {
  for (size_t i = 0; i < left_keys_.size(); ++i) {
    const TQELBaseFieldType l = AdvancedToBaseType(left_->Field(left_keys_[i]).DataType);
    const TQELBaseFieldType r = AdvancedToBaseType(right_->Field(right_keys_[i]).DataType);
    if (l == r) continue;
    // Types without a common one fail in the comparison, merged or not.
    if (CommonBaseType(l, r, true) == bftUnknown) continue;
    if (OrderFamily(l) != OrderFamily(r)) return false;
  }
  return true;
}

bool TQELAOJoin::KeysEqual() {
  TQELVariant l;
  TQELVariant r;
  for (size_t i = 0; i < left_keys_.size(); ++i) {
    left_->GetFieldValue(left_keys_[i], l);
    right_->GetFieldValue(right_keys_[i], r);
    // A NULL key matches nothing, not even another NULL.
    if (l.IsNull() || r.IsNull()) return false;
    if (CompareJoinKeys(l, r, left_->Field(left_keys_[i]), right_->Field(right_keys_[i])) != 0) {
      return false;
    }
  }
  return true;
}

void TQELAOJoin::PrepareInputs() {
  // Without keys, Produce runs nested loops whatever merge_ holds, so no ordering is needed.
  if (left_keys_.empty()) return;
  merge_ = KeysShareOrder();
  if (!merge_) return;
  // Both inputs in the order the key comparison uses.
  const std::vector<bool> no(left_keys_.size(), false);
  left_->OrderTableBy(left_keys_, no, no);
  right_->OrderTableBy(right_keys_, no, no);
}

int TQELAOJoin::Pair(const std::function<bool()>& emit) {
  // A merge only pairs rows with equal keys, so only nested loops need the key check here.
  if (!merge_ && !left_keys_.empty() && !KeysEqual()) return 0;
  if (on_ && !on_->IsTrue()) return 0;
  return emit() ? 1 : -1;
}

void TQELAOJoin::Produce(const std::function<bool()>& emit) {
  TQELAO* a = left_.get();
  TQELAO* b = right_.get();
  const std::vector<int32_t>* ka = &left_keys_;
  const std::vector<int32_t>* kb = &right_keys_;
  bool* a_null = &left_null_;
  bool* b_null = &right_null_;
  bool outer_a = kind_ == jkLeftOuter || kind_ == jkFullOuter;
  bool outer_b = kind_ == jkRightOuter || kind_ == jkFullOuter;
  // Only inner and full joins may swap, because their handling of both sides is symmetric. The
  // null flags and outer flags are swapped too, so a lone row still blanks the right side's
  // columns.
  if ((kind_ == jkInner || kind_ == jkFullOuter) && b->RecordCount() < a->RecordCount()) {
    // The smaller input drives; the columns stay where they are.
    std::swap(a, b);
    std::swap(ka, kb);
    std::swap(a_null, b_null);
    std::swap(outer_a, outer_b);
  }
  // The flags are cleared on every exit, including a throw. Otherwise later reads of this operator
  // would return NULLs.
  left_null_ = false;
  right_null_ = false;
  try {
    if (left_keys_.empty() || !merge_) {
      NestedLoops(a, b, a_null, b_null, outer_a, outer_b, emit);
    } else {
      Merge(a, b, *ka, *kb, a_null, b_null, outer_a, outer_b, emit);
    }
  } catch (...) {
    left_null_ = false;
    right_null_ = false;
    throw;
  }
  left_null_ = false;
  right_null_ = false;
}

bool TQELAOJoin::NestedLoops(TQELAO* a, TQELAO* b, bool* a_null, bool* b_null, bool outer_a,
                             bool outer_b, const std::function<bool()>& emit) {
  // The flag is set only while this one row is emitted.
  auto lone = [&](bool* null_side) {
    *null_side = true;
    const bool go_on = emit();
    *null_side = false;
    return go_on;
  };
  // Marks b's rows by their position in b's scan. This relies on every First..Eof pass over b
  // visiting its rows in the same order. The vector grows only when a match is recorded.
  std::vector<char> b_matched;
  for (a->First(); !a->Eof(); a->Next()) {
    bool matched = false;
    size_t j = 0;
    for (b->First(); !b->Eof(); b->Next(), ++j) {
      const int r = Pair(emit);
      if (r < 0) return false;
      if (r > 0) {
        matched = true;
        if (outer_b) {
          if (b_matched.size() <= j) b_matched.resize(j + 1, 0);
          b_matched[j] = 1;
        }
      }
    }
    // An a row that no b row accepted is emitted once, with b's columns NULL.
    if (!matched && outer_a && !lone(b_null)) return false;
  }
  // A final pass over b emits each row that never matched, with a's columns NULL.
  if (outer_b) {
    size_t j = 0;
    for (b->First(); !b->Eof(); b->Next(), ++j) {
      if ((j >= b_matched.size() || b_matched[j] == 0) && !lone(a_null)) return false;
    }
  }
  return true;
}

bool TQELAOJoin::Merge(TQELAO* a, TQELAO* b, const std::vector<int32_t>& ka,
                       const std::vector<int32_t>& kb, bool* a_null, bool* b_null, bool outer_a,
                       bool outer_b, const std::function<bool()>& emit) {
  auto lone = [&](bool* null_side) {
    *null_side = true;
    const bool go_on = emit();
    *null_side = false;
    return go_on;
  };
  const size_t n = ka.size();
  TQELVariant va;
  TQELVariant vb;
  // A row with a NULL in any key column can never match. Below, it is emitted as a lone row if its
  // side is outer, then skipped.
  auto key_null = [&](TQELAO* op, const std::vector<int32_t>& keys) {
    for (int32_t k : keys) {
      op->GetFieldValue(k, va);
      if (va.IsNull()) return true;
    }
    return false;
  };
  auto compare = [&](size_t i) {
    return CompareJoinKeys(va, vb, a->Field(ka[i]), b->Field(kb[i]));
  };
  // The key pairs are compared in order, and the first pair that differs decides the result.
  auto compare_rows = [&]() {
    for (size_t i = 0; i < n; ++i) {
      a->GetFieldValue(ka[i], va);
      b->GetFieldValue(kb[i], vb);
      const int c = compare(i);
      if (c != 0) return c;
    }
    return 0;
  };
  std::vector<TQELVariant> group(n);
  // Whether the current row of `op` has the group's key.
  auto in_group = [&](TQELAO* op, const std::vector<int32_t>& keys) {
    for (size_t i = 0; i < n; ++i) {
      op->GetFieldValue(keys[i], va);
      if (va.IsNull() || va.Compare(group[i], true, false, false) != kCompareEqual) return false;
    }
    return true;
  };

  a->First();
  b->First();
  std::vector<char> b_matched;
  for (;;) {
    if (a->Eof() || b->Eof()) break;
    if (key_null(a, ka)) {
      if (outer_a && !lone(b_null)) return false;
      a->Next();
      continue;
    }
    if (key_null(b, kb)) {
      if (outer_b && !lone(a_null)) return false;
      b->Next();
      continue;
    }
    const int c = compare_rows();
    // Both inputs ascend by their keys, so the side with the smaller key cannot meet any later row
    // of the other side and is advanced.
    if (c < 0) {
      if (outer_a && !lone(b_null)) return false;
      a->Next();
      continue;
    }
    if (c > 0) {
      if (outer_b && !lone(a_null)) return false;
      b->Next();
      continue;
    }
    // Equal keys: every row of b's group meets every row of a's group;
    // b goes back to the group's first row for each further a row.
    for (size_t i = 0; i < n; ++i) {
      a->GetFieldValue(ka[i], va);
      group[i].Assign(va, true);
    }
    // Example: a keys 5,5 and b keys 5,5,5,7. The first a row scans b until it reaches 7, which
    // sets size to 3. The second a row restores `start` and reads exactly 3 rows without comparing
    // keys again. b_matched is indexed within this group only.
    const Mark start = b->Position();
    int64_t size = -1;
    b_matched.clear();
    bool first = true;
    while (!a->Eof() && in_group(a, ka)) {
      if (!first) b->Restore(start);
      first = false;
      bool matched = false;
      int64_t j = 0;
      while (!b->Eof() && (size >= 0 ? j < size : in_group(b, kb))) {
        const int r = Pair(emit);
        if (r < 0) return false;
        if (r > 0) {
          matched = true;
          if (b_matched.size() <= static_cast<size_t>(j)) b_matched.resize(j + 1, 0);
          b_matched[static_cast<size_t>(j)] = 1;
        }
        ++j;
        b->Next();
      }
      if (size < 0) size = j;
      // An a row whose group partners the ON condition all refused still gets its lone row.
      if (!matched && outer_a && !lone(b_null)) return false;
      a->Next();
    }
    // Past b's group, giving its unmatched rows their lone row.
    b->Restore(start);
    for (int64_t j = 0; j < size && !b->Eof(); ++j) {
      const bool unmatched =
          static_cast<size_t>(j) >= b_matched.size() || b_matched[static_cast<size_t>(j)] == 0;
      if (outer_b && unmatched && !lone(a_null)) return false;
      b->Next();
    }
  }
  // What is left of one input has no partner.
  for (; outer_a && !a->Eof(); a->Next()) {
    if (!lone(b_null)) return false;
  }
  for (; outer_b && !b->Eof(); b->Next()) {
    if (!lone(a_null)) return false;
  }
  return true;
}

}  // namespace qel
