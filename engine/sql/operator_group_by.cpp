/*
 * Groups the rows of one input operator by the GROUP BY columns and drives the aggregate
 * expressions of the select list and HAVING over each group. GROUP BY names are resolved to the
 * input's field numbers, by column name and then by select-list alias, in SetSelectList or else in
 * PrepareInputs. PrepareInputs also chooses between sorting row positions in memory and ordering
 * the input by the group columns. Produce walks each run of equal keys, resetting and accumulating
 * the aggregates and calling emit once per group; during that call, GetFieldValue and FieldSource
 * give group columns from group_values_.
 */
#include "engine/sql/operator_group_by.h"

#include <algorithm>
#include <deque>
#include <exception>
#include <numeric>

#include "engine/codec/qel_exception.h"
#include "engine/core/values/meta_object_def.h"
#include "engine/core/values/value_compare.h"
#include "engine/sql/expression_node.h"
#include "platform/text/identifier.h"

namespace qel {

TQELAOGroupBy::TQELAOGroupBy(std::unique_ptr<TQELAO> input, std::vector<TQELSelectItem> group_by)
    : group_names_(std::move(group_by)) {
  if (!input) throw EQELException(10300, "Nil pointer occured");
  left_ = std::move(input);
  AddInputFields(left_.get());
  // The input's columns are there to be grouped and aggregated, not shown.
  for (auto& f : fields_) f->Hidden = true;
  visible_.clear();
}

void TQELAOGroupBy::SetHaving(std::unique_ptr<TQELExpression> having) {
  // HAVING is stored as the operator's condition; Produce accumulates it with the other aggregates
  // when it has any.
  AddCondition(std::move(having));
}

int32_t TQELAOGroupBy::InputColumn(int32_t no) const {
  const TQELFieldLink& f = Field(no);
  // -1 for a field whose source is not the input operator.
  return f.SourceAO == left_.get() ? f.SourceFieldNo : -1;
}

// Each name becomes the first matching field taken from the input; an unqualified name that
// matches none is tried as the alias of a plain column in the select list, so SELECT a AS x ...
// GROUP BY x groups by a. Failing both, 20245 is raised with the name's index.
void TQELAOGroupBy::ResolveGroupColumns(const std::vector<TQELSelectListItem>& items) {
  group_columns_.clear();
  int32_t i = 0;
  for (const TQELSelectItem& name : group_names_) {
    // The input's columns in FROM order; the first match is the one.
    int32_t no = -1;
    std::vector<int32_t> found;
    FindFields(name.column, name.table, false, found);
    for (int32_t f : found) {
      if (InputColumn(f) >= 0) {
        no = f;
        break;
      }
    }
    if (no < 0 && name.table.empty()) {
      for (const TQELSelectListItem& item : items) {
        if (item.Expression || item.Alias.empty() ||
            !platform::SameIdentifier(item.Alias, name.column)) {
          continue;
        }
        FindFields(item.Column, item.Table, false, found);
        for (int32_t f : found) {
          if (InputColumn(f) >= 0) {
            no = f;
            break;
          }
        }
        if (no >= 0) break;
      }
    }
    if (no < 0) {
      throw EQELException(20245,
                          "Invalid field for 'GROUP BY.' Table name = '%s', FieldName = '%s', i = "
                          "%d, FieldExists = %d",
                          {name.table, name.column, i, 0});
    }
    group_columns_.push_back(no);
    ++i;
  }
  // One stored value per group column, in GROUP BY order.
  group_values_ = std::vector<TQELVariant>(group_columns_.size());
  group_columns_resolved_ = true;
}

// Items with an aggregate pass; other expressions may use only the group columns' names, and a
// plain column must come from the input and match a group column by input column number, so
// differing names for one input column still match.
void TQELAOGroupBy::SetSelectList(std::vector<TQELSelectListItem> items, bool distinct) {
  ResolveGroupColumns(items);
  std::vector<std::string> group_names;
  for (int32_t g : group_columns_) group_names.push_back(Field(g).Name);
  for (const TQELSelectListItem& item : items) {
    if (item.Expression) {
      if (item.Expression->HasAggregate()) continue;
      if (!item.Expression->UsesOnlyFields(group_names)) {
        throw EQELException(20269,
                            "Expression (Name=\"%s\", DisplayName=\"%s\") cannot be used with "
                            "GROUP BY. Possibly expression is not aggregate, but it uses fields "
                            "not included into group fields",
                            {item.Alias, item.Alias});
      }
      continue;
    }
    std::vector<int32_t> found;
    FindFields(item.Column, item.Table, false, found);
    const auto it = std::find_if(found.begin(), found.end(),
                                 [&](int32_t f) { return InputColumn(f) >= 0; });
    if (it == found.end()) {
      throw EQELException(10341, "Cannot find field %s in table %s", {item.Column, item.Table});
    }
    bool grouped = false;
    for (int32_t g : group_columns_) {
      if (InputColumn(g) == InputColumn(*it)) grouped = true;
    }
    if (!grouped) {
      throw EQELException(10342,
                          "Field is not included in GROUP BY list. Table name = '%s', Field name "
                          "= '%s', FieldNo = %d, Found field name = '%s'",
                          {item.Table, item.Column, *it, Field(*it).Name});
    }
  }
  if (items.empty()) {
    // Nothing asked for: the GROUP BY columns.
    for (int32_t g : group_columns_) {
      items.push_back(TQELSelectListItem::Col(Field(g).TableName, Field(g).Name));
    }
  }
  TQELAO::SetSelectList(std::move(items), distinct);
}

// While a group row is emitted in the sorted path, the input has already moved to the next group's
// first row or past the end, so a group column's value comes from group_values_; other fields go
// to the base operator.
void TQELAOGroupBy::GetFieldValue(int32_t no, TQELVariant& value) const {
  if (group_row_ && !materialized_) {
    const int32_t input = InputColumn(no);
    for (size_t k = 0; k < group_columns_.size() && input >= 0; ++k) {
      if (InputColumn(group_columns_[k]) == input) {
        value.Assign(group_values_[k], false);
        return;
      }
    }
  }
  TQELAO::GetFieldValue(no, value);
}

TQELAO::TQELFieldSource TQELAOGroupBy::FieldSource(int32_t no, TQELCursor*& cursor,
                                                   int32_t& field_no) const {
  // A group's row holds values, not the input's current row.
  if (group_row_ && !materialized_) return fsValue;
  return TQELAO::FieldSource(no, cursor, field_no);
}

// Without SetSelectList the columns are resolved with an empty select list, so no alias is tried.
// A negative limit rules out the in-memory path; otherwise the in-memory path is taken when the
// input has at most limit records, and else the input is ordered by the group columns.
void TQELAOGroupBy::PrepareInputs() {
  if (!group_columns_resolved_) ResolveGroupColumns({});
  in_memory_ = false;
  if (group_columns_.empty()) return;
  const int64_t limit = InMemoryRowLimit();
  if (limit >= 0 && left_->RecordCount() <= limit) {
    in_memory_ = true;
    return;
  }
  std::vector<int32_t> columns;
  for (int32_t g : group_columns_) columns.push_back(InputColumn(g));
  const std::vector<bool> no(columns.size(), false);
  left_->OrderTableBy(columns, no, no);
}

int TQELAOGroupBy::CompareGroupValue(size_t k, const TQELVariant& a,
                                     const TQELVariant& b) const {
  int32_t result = kCompareEqual;
  try {
    result = a.Compare(b, false, false, false);
  } catch (const std::exception& e) {
    throw EQELException(10340, "Cannot compare values for fields: %s, %s. Error: %s",
                        {Field(group_columns_[k]).Name, Field(group_columns_[k]).Name,
                         std::string(e.what())});
  }
  return result == kCompareEqual ? 0 : result == kCompareLess ? -1 : 1;
}

// Reads the input once, keeping each row's position and key copies, then sorts row numbers by key
// and visits each run: keys B, A, B in rows 0, 1, 2 give order 1, 0, 2, so group A accumulates row
// 1 and group B rows 0 and 2.
void TQELAOGroupBy::ProduceInMemory(const std::function<void()>& reset,
                                    const std::function<void()>& accumulate,
                                    const std::function<bool()>& emit) {
  const size_t width = group_columns_.size();
  std::vector<int32_t> inputs;
  for (int32_t g : group_columns_) inputs.push_back(InputColumn(g));
  // Row r's GROUP BY values are keys[r * width ...], owned copies: the
  // input's record buffer moves on.
  std::vector<Mark> marks;
  std::deque<TQELVariant> keys;
  TQELVariant value;
  for (left_->First(); !left_->Eof(); left_->Next()) {
    marks.push_back(left_->Position());
    for (int32_t input : inputs) {
      left_->GetFieldValue(input, value);
      keys.emplace_back().Assign(value, true);
    }
  }
  auto key = [&](size_t row, size_t k) -> const TQELVariant& { return keys[row * width + k]; };
  auto compare_rows = [&](size_t a, size_t b) {
    for (size_t k = 0; k < width; ++k) {
      const int c = CompareGroupValue(k, key(a, k), key(b, k));
      if (c != 0) return c;
    }
    return 0;
  };
  std::vector<size_t> order(marks.size());
  std::iota(order.begin(), order.end(), size_t{0});
  // Stable: rows of one group keep the input's order, as under an index.
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return compare_rows(a, b) < 0; });
  struct RowFlag {
    bool& flag;
    explicit RowFlag(bool& f) : flag(f) { flag = true; }
    ~RowFlag() { flag = false; }
  };
  size_t i = 0;
  while (i < order.size()) {
    const size_t first = order[i];
    for (size_t k = 0; k < width; ++k) group_values_[k].Assign(key(first, k), true);
    reset();
    do {
      left_->Restore(marks[order[i]]);
      accumulate();
      ++i;
    } while (i < order.size() && compare_rows(first, order[i]) == 0);
    // group_row_ is true only during emit and is cleared when the scope ends, even if emit throws;
    // emit returning false stops all output.
    RowFlag row(group_row_);
    if (!emit()) return;
  }
}

// True when the input's current row holds the stored value in every group column; comparison
// errors are rethrown as 10340 naming the field.
bool TQELAOGroupBy::SameGroup() {
  TQELVariant value;
  for (size_t k = 0; k < group_columns_.size(); ++k) {
    left_->GetFieldValue(InputColumn(group_columns_[k]), value);
    try {
      if (!SameRowValue(value, group_values_[k])) return false;
    } catch (const std::exception& e) {
      throw EQELException(10340, "Cannot compare values for fields: %s, %s. Error: %s",
                          {Field(group_columns_[k]).Name, Field(group_columns_[k]).Name,
                           std::string(e.what())});
    }
  }
  return true;
}

// Collects the select list's aggregate expressions and a HAVING condition that has aggregates;
// count_only holds when every collected aggregate is COUNT(*) and HAVING adds none.
void TQELAOGroupBy::Produce(const std::function<bool()>& emit) {
  std::vector<TQELExpression*> aggregates;
  bool count_only = true;
  for (auto& f : fields_) {
    if (!f->Expression || !f->Expression->HasAggregate()) continue;
    aggregates.push_back(f->Expression.get());
    if (!f->Expression->Root()->IsCountAll()) count_only = false;
  }
  if (condition_ && condition_->HasAggregate()) {
    aggregates.push_back(condition_.get());
    count_only = false;
  }
  auto reset = [&] {
    for (TQELExpression* e : aggregates) e->ResetAggregates();
  };
  auto accumulate = [&] {
    for (TQELExpression* e : aggregates) e->Accumulate();
  };
  struct RowFlag {
    bool& flag;
    explicit RowFlag(bool& f) : flag(f) { flag = true; }
    ~RowFlag() { flag = false; }
  };
  // Without group columns exactly one row is emitted, even for an empty input; under count_only
  // the record count is handed to the aggregates without scanning.
  if (group_columns_.empty()) {
    reset();
    if (count_only) {
      const auto count = static_cast<int32_t>(left_->RecordCount());
      for (TQELExpression* e : aggregates) e->SetCount(count);
    } else {
      for (left_->First(); !left_->Eof(); left_->Next()) accumulate();
    }
    RowFlag row(group_row_);
    emit();
    return;
  }
  if (in_memory_) {
    ProduceInMemory(reset, accumulate, emit);
    return;
  }
  TQELVariant value;
  left_->First();
  // The input was ordered by the group columns, so each group is the run starting at the current
  // row; the do-while leaves the input on the next group's first row or at the end.
  while (!left_->Eof()) {
    for (size_t k = 0; k < group_columns_.size(); ++k) {
      left_->GetFieldValue(InputColumn(group_columns_[k]), value);
      group_values_[k].Assign(value, true);
    }
    reset();
    do {
      accumulate();
      left_->Next();
    } while (!left_->Eof() && SameGroup());
    RowFlag row(group_row_);
    if (!emit()) return;
  }
}

}  // namespace qel
