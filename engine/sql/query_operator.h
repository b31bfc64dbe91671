// TQELAO: one operator of the tree a SELECT runs as, and TQELFieldLink, one
// of its output columns.
//
// Every operator has a list of output columns. A column either links to a
// column of an input operator, is read from a table (the base table the
// operator scans, or the result table it was materialised into), or is
// computed by an expression at this operator. Reading a column of the
// current row (GetFieldValue) follows the links down to the table holding
// the value. Expressions reach the columns through TQELColumnSource, which
// every operator implements.
//
// Life of a tree: the builder creates the operators (inputs are owned by
// their parent), sets select lists, conditions, ORDER BY, DISTINCT and row
// limits, then calls Open on the root. Open works bottom-up: a base-table
// operator opens its table with the pushed condition in the cursor and is
// read live; every operator with inputs produces its rows once into a
// temporary result table (TEMPORARY_TABLE_ + GUID), re-links its columns to
// that table and destroys its inputs. ORDER BY becomes the current index of
// the operator's table. The root's table component is the result dataset.
// Destroying the tree closes every table component, which deletes the
// result tables.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/values/field_types.h"
#include "engine/core/values/qel_variant.h"
#include "engine/core/values/record_id.h"
#include "engine/sql/column_source.h"
#include "engine/sql/sql_expression.h"

namespace qel {

class TQELAO;
class TQELAOTable;
class TQELCursor;
class TQELTable;

struct TQELFieldLink {
  // The column's name where it comes from, and the name it is shown under
  // (its alias, then made unique among the operator's columns).
  std::string Name;
  std::string DisplayName;
  // The table name or alias that qualifies the column (the base table it
  // was read from, or the alias of the derived table that passed it).
  std::string TableName;
  TQELAdvancedFieldType DataType = aftUnknown;
  int32_t Precision = 0;
  int32_t Size = 0;
  uint8_t BlobCompressionAlgorithm = 0;
  uint8_t BlobCompressionMode = 0;
  int32_t BlobBlockSize = 0;
  // The input operator and its column this column passes on (none for a
  // column computed here or read from a table).
  TQELAO* SourceAO = nullptr;
  int32_t SourceFieldNo = -1;
  // The table cursor holding the value and the table field number in it.
  TQELCursor* Dataset = nullptr;
  int32_t DatasetFieldNo = -1;
  // A column of the input that is not in the output.
  bool Hidden = false;
  bool Computed = false;
  bool Aggregate = false;
  // Computes the column (owned; computed columns only).
  std::unique_ptr<TQELExpression> Expression;
};

// One item of a select list: a column reference (`Column`, or "*" with an
// optional `Table`), or an expression.
struct TQELSelectListItem {
  std::string Table;
  std::string Column;
  std::string Alias;
  std::unique_ptr<TQELExpression> Expression;

  static TQELSelectListItem Col(std::string table, std::string column, std::string alias = "");
  static TQELSelectListItem Expr(std::unique_ptr<TQELExpression> expression, std::string alias);
};

class TQELAO : public TQELColumnSource {
 public:
  TQELAO();
  ~TQELAO() override;
  TQELAO(const TQELAO&) = delete;
  TQELAO& operator=(const TQELAO&) = delete;

  // --- reading an opened operator: its table, in its current order ---
  void First();
  void Next();
  bool Eof() const { return eof_; }
  virtual int64_t RecordCount();

  // --- building ---
  // Unique output names: each visible column its alias or name, `Expr` plus
  // a GUID when empty, then `_1`, `_2`... after a name seen before.
  virtual void MakeUniqueNames();
  // Opens the tree under this operator: every base table is opened and
  // read-locked, then OpenOperator runs, then the locks go. On failure the
  // operators release what they created.
  void Open();
  // At most `count` rows (-1 for all) from row `first` (1-based; -1 or
  // below 1 from the first).
  virtual void SetRowLimit(int64_t first, int64_t count);
  // No items: every column visible. Otherwise the items in order: columns
  // made visible, expressions added as computed columns (10305 for an
  // unknown column). With `distinct` the visible columns become the
  // DISTINCT columns.
  virtual void SetSelectList(std::vector<TQELSelectListItem> items, bool distinct);
  // Column numbers whose name or display name is `column` (ASCII case
  // ignored), qualified by `table` when not empty; "*" matches every
  // column. Answers their count.
  int32_t FindFields(std::string_view column, std::string_view table, bool visible_only,
                     std::vector<int32_t>& result) const;
  // `;`-separated lists: the ORDER BY items (column names, `table.column`,
  // or 1-based output column numbers), the descending ones and the
  // case-insensitive ones.
  void SetOrderBy(const std::string& fields, const std::string& descending_fields,
                  const std::string& case_insensitive_fields);
  // The WHERE condition of the subtree under this operator (ANDed with one
  // given before). Open pushes each conjunct down as far as it can go.
  void AddCondition(std::unique_ptr<TQELExpression> condition);
  // The alias (derived tables) that qualifies this operator's columns.
  void SetAlias(const std::string& alias) { alias_ = alias; }
  const std::string& Alias() const { return alias_; }
  // Makes this operator the root of a derived table, named `alias`: from
  // now on its output names are fixed, and an operator reading it sees its
  // visible columns only, under those names (the columns it needed to
  // compute them stay its own).
  void MarkDerived(const std::string& alias);
  bool Derived() const { return derived_; }
  // Whether the root's result dataset may be edited (only a base-table root
  // or a result written INTO a table gives an editable result).
  void SetLive(bool live) { live_ = live; }
  // Materialises into a new table `table` of `database` (the in-memory
  // database when `in_memory`), which stays once the tree is gone, instead
  // of a temporary result table.
  void SetInto(const std::string& table, const std::string& database, bool in_memory,
               bool immediate);

  // --- columns ---
  int32_t FieldCount() const { return static_cast<int32_t>(fields_.size()); }
  const TQELFieldLink& Field(int32_t no) const;
  const std::vector<int32_t>& VisibleFields() const { return visible_; }
  // The current row's value of output column `no`; a column on the NULL
  // side of an outer-join row is NULL. The value may borrow a record
  // buffer's bytes until the row changes.
  virtual void GetFieldValue(int32_t no, TQELVariant& value) const;
  // Where the current row's value of column `no` is stored, for copying a
  // BLOB as it is: in a table's field (`cursor`, `field_no`), NULL here, or
  // only as a value (GetFieldValue).
  enum TQELFieldSource { fsValue, fsNull, fsTable };
  virtual TQELFieldSource FieldSource(int32_t no, TQELCursor*& cursor, int32_t& field_no) const;
  // TQELColumnSource: a column found by FindFields; 10404 when several
  // match. A column passed on from the inputs goes before a column computed
  // here under the same name: an expression of this operator reads its
  // input, so `SUM(amount) AS amount` sums the input's `amount`.
  bool FindColumn(std::string_view table, std::string_view column,
                  TQELColumnInfo& info) const override;
  void ReadColumn(int32_t column_no, TQELVariant& value) const override;

  // The table component read for this operator (the result dataset of the
  // root); nullptr before Open.
  TQELTable* Table() const { return table_.get(); }
  bool Materialized() const { return materialized_; }
  TQELAO* Left() const { return left_.get(); }
  TQELAO* Right() const { return right_.get(); }
  bool HasOrderBy() const { return !order_fields_.empty(); }
  bool HasDistinct() const { return distinct_; }

 // --- what the operators of a tree use of each other ---
  // Collects the base-table operators of the subtree.
  virtual void OpenBaseTables(std::vector<TQELAOTable*>& tables);
  // Opens the inputs, pushes and binds conditions, orders and materialises.
  virtual void OpenOperator();
  // Pushes the conjuncts of `condition_` into the inputs; what stays is
  // this operator's own condition. The base keeps it whole.
  virtual void PushDownCondition();
  // Binds own expressions (computed columns, condition) after the inputs
  // are open, when the columns passed on from them have taken the types the
  // inputs found for their computed columns.
  virtual void BindExpressions();
  // Orders the opened inputs as this operator reads them.
  virtual void PrepareInputs() {}
  // Produces the operator's rows: for each, the inputs stand on it and
  // `emit` is called; false from `emit` stops.
  virtual void Produce(const std::function<bool()>& emit);
  // Gives each input a row limit when that lets it stop early.
  virtual void PassRowLimit() {}
  // Makes the root's table the result dataset: read-only unless it is an
  // editable live result.
  virtual void FinishRoot();
  // Releases the table the operator read before it was materialised.
  virtual void CloseSourceTable(std::unique_ptr<TQELTable> table);
  // Lets go of the operator's own table after a failed Open.
  virtual void DropTable();

  // Adds an output column linked to column `no` of `input`.
  int32_t AddLinkedField(TQELAO* input, int32_t no, bool hidden);
  // Output columns for every column of `input`, hidden as there.
  void AddInputFields(TQELAO* input);
  // Adds a computed column with its expression (not yet bound).
  int32_t AddComputedField(std::unique_ptr<TQELExpression> expression, const std::string& alias);
  // Materialises into a temporary result table and re-links the columns.
  void Materialize();
  // Orders the opened table by a list of output columns (temporary index
  // when none serves; `case_words` "CASE"/"NO_CASE" per column).
  virtual void OrderTableBy(const std::vector<int32_t>& columns,
                            const std::vector<bool>& descending,
                            const std::vector<bool>& case_insensitive);
  // Applies the ORDER BY set by SetOrderBy.
  void ApplyOrderBy();
  // The output columns of the ORDER BY list; 20243 / 30195.
  void ResolveOrderBy(std::vector<int32_t>& columns, std::vector<bool>& descending,
                      std::vector<bool>& case_insensitive) const;
  // The table field name behind an output column of the opened operator.
  std::string TableFieldName(int32_t no) const;
  // The first column matching `table.column`, or -1.
  int32_t FindFirstField(std::string_view column, std::string_view table, bool visible_only) const;
  void CheckFieldNo(int32_t no, int32_t code) const;
  // Points iteration at `cursor` (a base table or the result table).
  void SetCursor(TQELCursor* cursor) { cursor_ = cursor; }
  TQELCursor* Cursor() const { return cursor_; }
  // The position of the current row, and back to it.
  struct Mark {
    bool eof;
    bool before_first;
    bool after_last;
    TQELRecordID id;
  };
  Mark Position() const;
  void Restore(const Mark& mark);
  // Releases the inputs (their result tables go with them).
  void DestroyInputs();
  bool IsDistinctColumnsSet() const { return !distinct_columns_.empty(); }
  const std::vector<int32_t>& DistinctColumns() const { return distinct_columns_; }

 protected:

  std::unique_ptr<TQELTable> table_;
  std::vector<std::unique_ptr<TQELFieldLink>> fields_;
  std::vector<int32_t> visible_;
  bool select_list_set_ = false;
  std::unique_ptr<TQELAO> left_;
  std::unique_ptr<TQELAO> right_;
  // WHERE parts given to or pushed to this operator.
  std::unique_ptr<TQELExpression> condition_;
  bool materialized_ = false;
  std::string alias_;
  bool derived_ = false;
  // The condition picks among the rows within the row limit (a TOP seen
  // from outside its SELECT) instead of before it.
  bool filter_after_limit_ = false;
  std::string order_fields_;
  std::string order_descending_;
  std::string order_case_insensitive_;
  bool distinct_ = false;
  std::vector<int32_t> distinct_columns_;
  int64_t row_limit_ = -1;
  int64_t first_row_ = -1;
  bool live_ = false;
  bool opened_ = false;
  std::string into_table_;
  std::string into_database_;
  bool into_in_memory_ = false;
  bool into_immediate_ = false;

 private:
  TQELCursor* cursor_ = nullptr;
  bool eof_ = true;
};

// Splits a `;`-separated list, trimming blanks and dropping empty entries.
std::vector<std::string> SplitOperatorList(const std::string& list);

// Whether two values are equal as grouping, DISTINCT and set operations
// compare rows: NULL equal to NULL, strings case-sensitively.
bool SameRowValue(const TQELVariant& a, const TQELVariant& b);

// The base tables of a tree take the read lock of kind 1 for Open and give
// it back afterwards: 2 attempts 20 ms apart per table, everything
// released and tried again after 100 ms, up to 900 times (20225); failing
// to release raises 20226 (20227 after Open).
// A base table destroyed while the tree opens (its parent materialised)
// gives its lock back itself.
class TQELTreeReadLock {
 public:
  // `rounds` < 0: the rounds of the process's lock wait settings.
  explicit TQELTreeReadLock(std::vector<TQELAOTable*> tables, int32_t rounds = -1);
  ~TQELTreeReadLock();
  TQELTreeReadLock(const TQELTreeReadLock&) = delete;
  TQELTreeReadLock& operator=(const TQELTreeReadLock&) = delete;
  // Releases the locks; 20227 when one cannot be released.
  void Release();
  // A table going away: its lock is released and forgotten.
  void Forget(TQELAOTable* table);

 private:
  std::vector<TQELAOTable*> held_;
};

}  // namespace qel
