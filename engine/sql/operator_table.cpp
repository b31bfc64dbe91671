#include "engine/sql/operator_table.h"

#include <algorithm>
#include <exception>

#include "engine/api/qel_table.h"
#include "engine/codec/qel_exception.h"
#include "engine/core/sessions/cursor.h"
#include "engine/core/values/field_defs.h"
#include "engine/core/values/meta_object_def.h"
#include "engine/sql/sql_expression_compiler.h"

namespace qel {

TQELAOTable::TQELAOTable(const std::string& table_name, const std::string& alias,
                         const std::string& database, bool in_memory,
                         const std::string& session)
    : table_name_(table_name) {
  alias_ = alias;
  auto table = std::make_unique<TQELTable>();
  try {
    // A query of a session of its own reads through that session's
    // connection, never the default session's.
    if (!session.empty()) table->SetSessionName(session);
    if (in_memory) {
      table->SetInMemory(true);
    } else {
      table->SetDatabaseName(database);
    }
    table->SetTableName(table_name);
    // The operators read the table through its cursor; only a root's result
    // dataset needs field objects (see FinishRoot).
    table->SetDefaultFieldObjects(false);
    table->Open();
  } catch (const std::exception& e) {
    throw EQELException(10303, "Error on opening table \"%s\" (InMemory = %d) in SQL query: %s",
                        {table_name, in_memory ? 1 : 0, std::string(e.what())});
  }
  table_ = std::move(table);
  AddTableFields();
}

TQELAOTable::TQELAOTable(const std::string& table_name, const std::string& alias,
                         std::unique_ptr<TQELTable> borrowed, TQELTableLender* lender)
    : table_name_(table_name), lender_(lender) {
  alias_ = alias;
  table_ = std::move(borrowed);
  if (!table_) throw EQELException(10513, "Nil pointer occured");
  borrowed_ = table_.get();
  try {
    AddTableFields();
  } catch (...) {
    Release(std::move(table_));
    throw;
  }
}

void TQELAOTable::AddTableFields() {
  TQELCursor* cursor = table_->Cursor();
  if (cursor == nullptr) throw EQELException(10513, "Nil pointer occured");
  const TQELFieldDefs& defs = cursor->FieldDefs();
  for (int32_t i = 0; i < defs.Count(); ++i) {
    const TQELFieldDef& def = defs.Field(i);
    auto f = std::make_unique<TQELFieldLink>();
    f->Name = def.Name();
    f->DisplayName = def.Name();
    // The reference's name in its statement: a table read under an alias
    // is known by the alias alone, so that in `emp JOIN emp m` the
    // qualifier `emp` names only the unaliased input.
    f->TableName = alias_.empty() ? table_name_ : alias_;
    f->DataType = def.AdvancedType();
    f->Size = IsSizedType(def.AdvancedType()) ? def.Size() : 0;
    f->Dataset = cursor;
    f->DatasetFieldNo = i;
    fields_.push_back(std::move(f));
    visible_.push_back(i);
  }
  SetCursor(cursor);
  base_cursor_ = cursor;
}

TQELAOTable::~TQELAOTable() {
  if (read_lock_ != nullptr) {
    try {
      read_lock_->Forget(this);
    } catch (...) {
      // The cursor's close below releases it too.
    }
  }
  // The filter goes after the cursor stops using it (a failed Open may
  // have closed the table already).
  if (table_ && base_cursor_ != nullptr && table_->Cursor() == base_cursor_) {
    base_cursor_->SetSqlFilter(nullptr);
  }
  if (table_) {
    try {
      Release(std::move(table_));
    } catch (...) {
      // A destructor cannot report.
    }
  }
}

void TQELAOTable::Release(std::unique_ptr<TQELTable> table) {
  if (!table) return;
  if (lender_ != nullptr && table.get() == borrowed_ && can_give_back_ && table->Active()) {
    borrowed_ = nullptr;
    // Back as it was lent: no SQL filter, the physical order.
    if (table->Cursor() != nullptr) table->Cursor()->SetSqlFilter(nullptr);
    table->SetIndexName("");
    lender_->GiveBack(std::move(table));
    return;
  }
  if (lender_ != nullptr && table.get() == borrowed_) {
    borrowed_ = nullptr;
    lender_->Keep(table.get());
  }
  table->Close();
}

void TQELAOTable::DropTable() {
  // The tree's read lock must not outlive the cursor it unlocks through: a
  // failed open drops tables while the lock is still held.
  if (read_lock_ != nullptr) read_lock_->Forget(this);
  if (table_ && base_cursor_ != nullptr && table_->Cursor() == base_cursor_) {
    base_cursor_->SetSqlFilter(nullptr);
  }
  base_cursor_ = nullptr;
  Release(std::move(table_));
}

void TQELAOTable::SetRowLimit(int64_t, int64_t) {}

int64_t TQELAOTable::RecordCount() {
  if (!distinct_ || materialized_) return TQELAO::RecordCount();
  // The cursor's count of a view with distinct keys is not exact before
  // the whole view has been read; the rows are counted instead.
  int64_t count = 0;
  for (First(); !Eof(); Next()) ++count;
  return count;
}

void TQELAOTable::OpenBaseTables(std::vector<TQELAOTable*>& tables) {
  if (materialized_) return;
  if (BaseCursor() == nullptr) throw EQELException(10300, "Nil pointer occured");
  tables.push_back(this);
}

TQELCursor* TQELAOTable::BaseCursor() const { return base_cursor_; }

void TQELAOTable::Produce(const std::function<bool()>& emit) {
  // Counting first builds the filtered view once; the reads then follow it
  // instead of searching again for every row.
  if (filter_) base_cursor_->GetRecordCount();
  for (First(); !Eof(); Next()) {
    if (!emit()) return;
  }
}

void TQELAOTable::OrderTableBy(const std::vector<int32_t>& columns,
                               const std::vector<bool>& descending,
                               const std::vector<bool>& case_insensitive) {
  // A live result is the base table itself and is never copied.
  if (!materialized_ && !live_ && filter_ && !columns.empty()) {
    std::vector<std::string> names;
    std::vector<std::string> directions;
    std::vector<std::string> case_words;
    for (size_t i = 0; i < columns.size(); ++i) {
      names.push_back(TableFieldName(columns[i]));
      directions.push_back(descending[i] ? "DESC" : "ASC");
      case_words.push_back(case_insensitive[i] ? "NO_CASE" : "CASE");
    }
    if (!base_cursor_->HasIndexFor(names, directions, case_words)) {
      // Every column goes into the copy: the operators above read them by
      // number.
      const std::vector<int32_t> shown = visible_;
      visible_.clear();
      for (int32_t i = 0; i < FieldCount(); ++i) visible_.push_back(i);
      Materialize();
      visible_ = shown;
      for (int32_t i = 0; i < FieldCount(); ++i) {
        fields_[static_cast<size_t>(i)]->Hidden =
            std::find(visible_.begin(), visible_.end(), i) == visible_.end();
      }
    }
  }
  TQELAO::OrderTableBy(columns, descending, case_insensitive);
}

void TQELAOTable::CloseSourceTable(std::unique_ptr<TQELTable> table) {
  if (read_lock_ != nullptr) read_lock_->Forget(this);
  if (base_cursor_ != nullptr) base_cursor_->SetSqlFilter(nullptr);
  base_cursor_ = nullptr;
  try {
    Release(std::move(table));
  } catch (...) {
    filter_.reset();
    throw;
  }
  filter_.reset();
}

void TQELAOTable::OpenOperator() {
  if (opened_) return;
  TQELCursor* cursor = base_cursor_;
  if (cursor == nullptr) throw EQELException(10300, "Nil pointer occured");
  if (condition_) {
    condition_->BindToCursor(*cursor, alias_);
    filter_ = std::make_unique<TQELCursorCondition>(std::move(condition_));
    table_->SetSearchExpression(filter_.get());
  }
  if (distinct_) {
    // The DISTINCT columns follow the ORDER BY in the index, and the cursor
    // shows one row per distinct key.
    std::vector<int32_t> columns;
    std::vector<bool> descending;
    std::vector<bool> case_insensitive;
    if (!order_fields_.empty()) ResolveOrderBy(columns, descending, case_insensitive);
    for (int32_t column : distinct_columns_) {
      if (std::find(columns.begin(), columns.end(), column) != columns.end()) continue;
      columns.push_back(column);
      descending.push_back(false);
      case_insensitive.push_back(false);
    }
    std::vector<std::string> names;
    std::vector<std::string> directions;
    std::vector<std::string> case_words;
    for (size_t i = 0; i < columns.size(); ++i) {
      names.push_back(TableFieldName(columns[i]));
      directions.push_back(descending[i] ? "DESC" : "ASC");
      case_words.push_back(case_insensitive[i] ? "NO_CASE" : "CASE");
    }
    // The cursor keeps this order and its distinct keys: it stays here.
    can_give_back_ = false;
    cursor->SetIndexForFields(names, directions, case_words);
  } else {
    ApplyOrderBy();
  }
  // Rows asked INTO a table are copied there (ordering may have done it).
  if (!into_table_.empty() && !materialized_) Materialize();
  opened_ = true;
}

void TQELAOTable::FinishRoot() {
  if (!table_) return;
  // The result dataset is read, and maybe edited, by the query: it is never
  // lent again.
  can_give_back_ = false;
  // The statements read a result by its field objects: one for each column
  // shown. A projection reopens with them; otherwise they are made here.
  const bool projected = select_list_set_ && !visible_.empty();
  const bool without_fields = !table_->DefaultFieldObjects();
  table_->SetDefaultFieldObjects(true);
  if (!projected && without_fields) table_->ReopenOnCursor();
  if (projected) {
    // A column shown twice needs a name of its own, as in a copied result.
    MakeUniqueNames();
    std::vector<std::string> names;
    std::vector<std::string> shown;
    for (int32_t no : visible_) {
      names.push_back(TableFieldName(no));
      shown.push_back(Field(no).DisplayName);
    }
    table_->SetProjection(names, shown);
  }
  // A copy (made for ordering) shows the same columns and is read-only.
  table_->SetReadOnly(materialized_ || !live_);
  table_->First();
}

}  // namespace qel
