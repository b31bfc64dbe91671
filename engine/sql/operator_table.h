// TQELAOTable: the leaf of an operator tree, reading one base table live
// through a table component. The WHERE parts pushed to it become the
// cursor's SQL filter, which also turns what an index can serve into index
// ranges; ORDER BY and DISTINCT become the cursor's index. The operator is
// never materialised.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/sql/query_operator.h"

namespace qel {

class TQELCursorCondition;
class TQELTable;

// Open table components a table operator may read instead of opening its
// own, given back when the operator is done with them.
class TQELTableLender {
 public:
  virtual ~TQELTableLender() = default;
  // An open component of `table` in `database`, or nullptr when none is
  // free.
  virtual std::unique_ptr<TQELTable> Borrow(const std::string& database,
                                            const std::string& table) = 0;
  // Takes back a borrowed component, in the state it was lent in.
  virtual void GiveBack(std::unique_ptr<TQELTable> table) = 0;
  // A borrowed component that stays with its borrower and will be closed.
  virtual void Keep(const TQELTable* table) = 0;
};

class TQELAOTable : public TQELAO {
 public:
  // Opens the table (`database` names the database component's database,
  // found in the session named `session`, the default session when empty;
  // `in_memory` reads the in-memory table of that name): 10303 when it
  // cannot be opened. Every table field becomes an output column.
  TQELAOTable(const std::string& table_name, const std::string& alias,
              const std::string& database, bool in_memory = false,
              const std::string& session = "");
  // Reads `borrowed`, an open component of the table from `lender`, and
  // gives it back when done unless it became the result dataset or was
  // given a DISTINCT order, which it keeps for its readers.
  TQELAOTable(const std::string& table_name, const std::string& alias,
              std::unique_ptr<TQELTable> borrowed, TQELTableLender* lender);
  ~TQELAOTable() override;

  const std::string& TableName() const { return table_name_; }
  // A base table reads every row; the operator above applies a limit.
  void SetRowLimit(int64_t first, int64_t count) override;
  int64_t RecordCount() override;

  void OpenBaseTables(std::vector<TQELAOTable*>& tables) override;
  TQELCursor* BaseCursor() const;
  // The tree's read lock this table's lock is part of (while it is held).
  void SetReadLock(TQELTreeReadLock* lock) { read_lock_ = lock; }
  void OpenOperator() override;
  void FinishRoot() override;
  // A filtered table no index orders as asked is first copied into a
  // result table, so that only its qualifying rows are sorted.
  void OrderTableBy(const std::vector<int32_t>& columns, const std::vector<bool>& descending,
                    const std::vector<bool>& case_insensitive) override;

 protected:
  void Produce(const std::function<bool()>& emit) override;
  void CloseSourceTable(std::unique_ptr<TQELTable> table) override;
  void DropTable() override;

 private:
  std::string table_name_;
  std::unique_ptr<TQELCursorCondition> filter_;
  // The base table's cursor (the table component's until a copy replaces
  // it).
  TQELCursor* base_cursor_ = nullptr;
  TQELTreeReadLock* read_lock_ = nullptr;
  // Where a borrowed component goes back to (nullptr: the operator opened
  // it and closes it), and whether it can go back as it was lent.
  TQELTableLender* lender_ = nullptr;
  const TQELTable* borrowed_ = nullptr;
  bool can_give_back_ = true;

  // Takes the output columns from the opened component.
  void AddTableFields();
  // Closes the component, or gives it back to its lender.
  void Release(std::unique_ptr<TQELTable> table);
};

}  // namespace qel
