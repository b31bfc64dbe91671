// TQELAOGroupBy: groups its input and evaluates the aggregates of the
// select list and of HAVING for each group.
//
// The input is ordered by the GROUP BY columns and read once; a group is
// the run of rows whose GROUP BY values equal those of its first row (NULL
// equal to NULL, strings case-sensitively), kept aside while the run is
// read. Without GROUP BY the whole input is one group and one row comes
// out, also for an empty input; when every aggregate is COUNT(*) the input
// is not read but counted.
//
// A small input (at most InMemoryRowLimit rows) is not ordered through a
// table: its rows' positions and GROUP BY values are collected in memory
// and sorted there in the order an ascending, case-sensitive index gives,
// and each group's rows are then revisited by position to accumulate. This
// spares the copy of a filtered input into a result table and the
// temporary index on it, which dominate the cost of grouping a few rows.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/sql/query_operator.h"

namespace qel {

class TQELAOGroupBy : public TQELAO {
 public:
  // `group_by`: the GROUP BY columns (table and column; empty table for an
  // unqualified name). None: the whole input is one group.
  TQELAOGroupBy(std::unique_ptr<TQELAO> input, std::vector<TQELSelectItem> group_by);

  // The HAVING condition, evaluated on each group's row.
  void SetHaving(std::unique_ptr<TQELExpression> having);
  // Checks the items against the GROUP BY columns (10341, 10342, 20269;
  // 20245 for a GROUP BY name found nowhere) before taking them.
  void SetSelectList(std::vector<TQELSelectListItem> items, bool distinct) override;
  void GetFieldValue(int32_t no, TQELVariant& value) const override;
  TQELFieldSource FieldSource(int32_t no, TQELCursor*& cursor, int32_t& field_no) const override;
  // The output columns the groups are formed by.
  const std::vector<int32_t>& GroupColumns() const { return group_columns_; }
  // Inputs of at most this many rows are grouped in memory (process-wide;
  // a negative limit sends every input through the ordered table).
  static int64_t InMemoryRowLimit() { return in_memory_row_limit_.load(); }
  static void SetInMemoryRowLimit(int64_t rows) { in_memory_row_limit_.store(rows); }
  static constexpr int64_t kDefaultInMemoryRowLimit = 4096;
  // Whether the last opening grouped in memory.
  bool GroupedInMemory() const { return in_memory_; }

 protected:
  void PrepareInputs() override;
  void Produce(const std::function<bool()>& emit) override;

 private:
  // The input column behind output column `no`, or -1.
  int32_t InputColumn(int32_t no) const;
  void ResolveGroupColumns(const std::vector<TQELSelectListItem>& items);
  bool SameGroup();
  // Produce for an input grouped in memory.
  void ProduceInMemory(const std::function<void()>& reset, const std::function<void()>& accumulate,
                       const std::function<bool()>& emit);
  // Three-way comparison of GROUP BY values as the ordering index compares
  // them (NULL first, strings case-sensitively): <0, 0, >0.
  int CompareGroupValue(size_t k, const TQELVariant& a, const TQELVariant& b) const;

  static inline std::atomic<int64_t> in_memory_row_limit_{kDefaultInMemoryRowLimit};

  std::vector<TQELSelectItem> group_names_;
  std::vector<int32_t> group_columns_;
  bool group_columns_resolved_ = false;
  // The current group's GROUP BY values, read while its row is output.
  std::vector<TQELVariant> group_values_;
  bool group_row_ = false;
  bool in_memory_ = false;
};

}  // namespace qel
