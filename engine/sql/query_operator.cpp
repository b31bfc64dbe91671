/*
 * Implements the base query operator, whose output columns are field links that read a table
 * cursor field, an expression, or a column of an input operator. FindFields and FindColumn resolve
 * names against these links. Open collects the tree's base tables and holds a read lock on all of
 * them while OpenOperator works bottom-up: push the condition down, open the inputs, bind the
 * expressions, prepare the inputs, then copy the qualifying rows into a result table and order it.
 * The lock is released before FinishRoot. After Materialize every visible link reads the result
 * table's cursor, hidden links read nothing, and the inputs are destroyed.
 */
#include "engine/sql/query_operator.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <unordered_set>

#include "engine/api/engine_error.h"
#include "engine/api/qel_table.h"
#include "engine/codec/qel_exception.h"
#include "engine/core/sessions/cursor.h"
#include "engine/core/values/cursor_lock_waits.h"
#include "engine/core/values/field_defs.h"
#include "engine/core/values/meta_object_def.h"
#include "engine/core/values/record_layout.h"
#include "engine/core/values/record_request.h"
#include "engine/core/values/value_compare.h"
#include "engine/sql/cursor_column_source.h"
#include "engine/sql/operator_table.h"
#include "platform/os/guid.h"
#include "platform/text/identifier.h"

namespace qel {

namespace {

std::string Trim(std::string_view text) {
  // Only spaces and tabs are trimmed; text made only of blanks gives an empty string.
  const size_t b = text.find_first_not_of(" \t");
  if (b == std::string_view::npos) return std::string();
  const size_t e = text.find_last_not_of(" \t");
  return std::string(text.substr(b, e - b + 1));
}

bool AllDigits(const std::string& text) {
  // Has no sign or decimal point, so an item such as "-1" goes to the name lookup, not the
  // position check.
  if (text.empty()) return false;
  for (char c : text) {
    if (std::isdigit(static_cast<unsigned char>(c)) == 0) return false;
  }
  return true;
}

// An auto-increment type stored in a result becomes the plain integer type
// of its width: the result's values are copies, not new numbers.
TQELAdvancedFieldType ResultType(TQELAdvancedFieldType type) {
  switch (type) {
    case aftAutoInc:
    case aftAutoIncInteger:
      return aftInteger;
    case aftAutoIncShortint:
      return aftShortint;
    case aftAutoIncSmallint:
      return aftSmallint;
    case aftAutoIncLargeint:
      return aftLargeint;
    case aftAutoIncByte:
      return aftByte;
    case aftAutoIncWord:
      return aftWord;
    case aftAutoIncCardinal:
      return aftCardinal;
    default:
      return type;
  }
}

bool InList(const std::vector<std::string>& list, const std::string& item) {
  // Entries match by platform::SameIdentifier, not by exact bytes.
  for (const std::string& entry : list) {
    if (platform::SameIdentifier(entry, item)) return true;
  }
  return false;
}

// Two links that read the same value.
bool SameOrigin(const TQELFieldLink& a, const TQELFieldLink& b) {
  // When either link reads a cursor, both must read the same cursor field. Otherwise both must
  // pass on the same input column, so two computed links never count as the same origin.
  if (a.Dataset != nullptr || b.Dataset != nullptr) {
    return a.Dataset == b.Dataset && a.DatasetFieldNo == b.DatasetFieldNo;
  }
  return a.SourceAO != nullptr && a.SourceAO == b.SourceAO && a.SourceFieldNo == b.SourceFieldNo;
}

}  // namespace

std::vector<std::string> SplitOperatorList(const std::string& list) {
  // Splits on ';', trims each item and drops the empty ones: "a; ;b;" gives {"a", "b"}, and an
  // empty list gives no items.
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t end = list.find(';', start);
    std::string item =
        Trim(std::string_view(list).substr(start, end == std::string::npos ? std::string::npos
                                                                            : end - start));
    if (!item.empty()) out.push_back(std::move(item));
    if (end == std::string::npos) return out;
    start = end + 1;
  }
}

bool SameRowValue(const TQELVariant& a, const TQELVariant& b) {
  return a.Compare(b, false, false, false) == kCompareEqual;
}

TQELSelectListItem TQELSelectListItem::Col(std::string table, std::string column,
                                           std::string alias) {
  TQELSelectListItem item;
  item.Table = std::move(table);
  item.Column = std::move(column);
  item.Alias = std::move(alias);
  return item;
}

TQELSelectListItem TQELSelectListItem::Expr(std::unique_ptr<TQELExpression> expression,
                                            std::string alias) {
  TQELSelectListItem item;
  item.Expression = std::move(expression);
  item.Alias = std::move(alias);
  return item;
}

// ---------------------------------------------------------------------------

TQELAO::TQELAO() = default;

TQELAO::~TQELAO() {
  // Parents go before their inputs' tables: the inputs first, then this
  // operator's own table (closing a result table deletes it).
  DestroyInputs();
  if (table_) {
    try {
      table_->Close();
    } catch (...) {
      // A destructor cannot report; the component releases the rest.
    }
    table_.reset();
  }
}

void TQELAO::DestroyInputs() {
  left_.reset();
  right_.reset();
}

const TQELFieldLink& TQELAO::Field(int32_t no) const {
  // Out-of-range numbers raise 10307 here, unlike 10306 in GetFieldValue.
  CheckFieldNo(no, 10307);
  return *fields_[static_cast<size_t>(no)];
}

void TQELAO::CheckFieldNo(int32_t no, int32_t code) const {
  // Valid numbers run from 0 to FieldCount() - 1 and include hidden links.
  if (no < 0 || no >= FieldCount()) {
    throw EQELException(code, "Invalid field number - FieldNo = %d, FieldCount = %d",
                        {no, FieldCount()});
  }
}

// ---------------------------------------------------------------- reading

void TQELAO::First() {
  if (cursor_ == nullptr) throw EQELException(10300, "Nil pointer occured");
  cursor_->First();
  // eof_ is set from whether a record is found after First, so an empty cursor starts at eof.
  eof_ = cursor_->GetRecord(gdNext) != grFound;
}

void TQELAO::Next() {
  if (cursor_ == nullptr) throw EQELException(10300, "Nil pointer occured");
  eof_ = cursor_->GetRecord(gdNext) != grFound;
}

int64_t TQELAO::RecordCount() {
  if (cursor_ == nullptr) throw EQELException(10300, "Nil pointer occured");
  // The cursor's own count; it is not limited by this operator's row limit or condition.
  return cursor_->GetRecordCount();
}

TQELAO::Mark TQELAO::Position() const {
  // Saves the eof flag along with the cursor position, so that Restore brings both back together.
  const TQELCursor::SavedPosition saved = cursor_->SavePosition();
  return Mark{eof_, saved.before_first, saved.after_last, saved.id};
}

void TQELAO::Restore(const Mark& mark) {
  cursor_->RestorePosition(TQELCursor::SavedPosition{mark.before_first, mark.after_last, mark.id});
  eof_ = mark.eof;
  // A saved row that can no longer be read as current is treated as eof.
  if (!eof_ && cursor_->GetRecord(gdCurrent) != grFound) eof_ = true;
}

void TQELAO::GetFieldValue(int32_t no, TQELVariant& value) const {
  CheckFieldNo(no, 10306);
  const TQELFieldLink& f = *fields_[static_cast<size_t>(no)];
  // A link is read by the first source it has: cursor field, then expression, then input column. A
  // materialised operator's hidden links have none of these, so reading one raises 10314, while
  // 10310 is raised before materialising.
  if (f.Dataset != nullptr) {
    f.Dataset->GetFieldValue(f.DatasetFieldNo, value, false);
    return;
  }
  if (f.Expression) {
    value.Assign(f.Expression->GetValue(true), false);
    return;
  }
  if (f.SourceAO != nullptr) {
    f.SourceAO->GetFieldValue(f.SourceFieldNo, value);
    return;
  }
  if (f.Hidden) {
    throw EQELException(
        materialized_ ? 10314 : 10310,
        "Cannot access hidden field: table name = %s, field name = %s, display name = %s, "
        "FieldNo = %d",
        {f.TableName, f.Name, f.DisplayName, no});
  }
  throw EQELException(10309, "Invalid field link: table name = %s, FieldNo = %d",
                      {f.TableName, no});
}

TQELAO::TQELFieldSource TQELAO::FieldSource(int32_t no, TQELCursor*& cursor,
                                            int32_t& field_no) const {
  // fsTable gives the cursor and field that hold the value. A plain pass-through follows its input
  // down to that source, and anything computed gives fsValue.
  const TQELFieldLink& f = Field(no);
  if (f.Dataset != nullptr) {
    cursor = f.Dataset;
    field_no = f.DatasetFieldNo;
    return fsTable;
  }
  if (f.SourceAO != nullptr && !f.Expression) {
    return f.SourceAO->FieldSource(f.SourceFieldNo, cursor, field_no);
  }
  return fsValue;
}

// ---------------------------------------------------------------- columns

void TQELAO::MarkDerived(const std::string& alias) {
  alias_ = alias;
  derived_ = true;
  // The names the derived table shows are made unique so that the outer query can reach each one.
  MakeUniqueNames();
}

int32_t TQELAO::FindFields(std::string_view column, std::string_view table, bool visible_only,
                           std::vector<int32_t>& result) const {
  // "*" matches every column. The result holds each field number at most once, in field order, and
  // the return value is its count.
  result.clear();
  const bool all = column == "*";
  // Qualified by a derived table's own name: what the derived table shows,
  // by the names it shows. Only when a table inside it has that name too do
  // its own expressions, qualified by that table, find their columns below.
  if (derived_ && !table.empty() && !alias_.empty() && platform::SameIdentifier(alias_, table)) {
    for (int32_t no : visible_) {
      const TQELFieldLink& f = *fields_[static_cast<size_t>(no)];
      if (!all && !platform::SameIdentifier(f.DisplayName, column)) continue;
      if (std::find(result.begin(), result.end(), no) == result.end()) result.push_back(no);
    }
    const bool inner_table = std::any_of(fields_.begin(), fields_.end(), [&](const auto& f) {
      return platform::SameIdentifier(f->TableName, table);
    });
    if (!result.empty() || !inner_table) return static_cast<int32_t>(result.size());
  }
  for (int32_t i = 0; i < FieldCount(); ++i) {
    const TQELFieldLink& f = *fields_[static_cast<size_t>(i)];
    if (visible_only && f.Hidden) continue;
    // A column matches by its own name or by the name it shows. A table qualifier matches the
    // link's table name or this operator's alias.
    if (!all && !platform::SameIdentifier(f.Name, column) &&
        !platform::SameIdentifier(f.DisplayName, column))
      continue;
    if (!table.empty() && !platform::SameIdentifier(f.TableName, table) &&
        (alias_.empty() || !platform::SameIdentifier(alias_, table))) {
      continue;
    }
    if (std::find(result.begin(), result.end(), i) == result.end()) result.push_back(i);
  }
  return static_cast<int32_t>(result.size());
}

int32_t TQELAO::FindFirstField(std::string_view column, std::string_view table,
                               bool visible_only) const {
  std::vector<int32_t> found;
  // Gives -1 when nothing matches; otherwise the lowest matching field number.
  return FindFields(column, table, visible_only, found) > 0 ? found.front() : -1;
}

bool TQELAO::FindColumn(std::string_view table, std::string_view column,
                        TQELColumnInfo& info) const {
  std::vector<int32_t> found;
  if (FindFields(column, table, false, found) == 0) return false;
  // Passed-on columns win over computed ones of the same name, so an output alias does not hide
  // the input column it may equal.
  const bool passed_on = std::any_of(found.begin(), found.end(), [&](int32_t no) {
    return !fields_[static_cast<size_t>(no)]->Computed;
  });
  if (passed_on) {
    found.erase(
        std::remove_if(found.begin(), found.end(),
                       [&](int32_t no) { return fields_[static_cast<size_t>(no)]->Computed; }),
        found.end());
  }
  const TQELFieldLink& first = *fields_[static_cast<size_t>(found.front())];
  for (size_t i = 1; i < found.size(); ++i) {
    // Matches are ambiguous (10404) only when they read different values. "SELECT a, a" gives two
    // links with one origin, so a reference to a still resolves.
    if (!SameOrigin(first, *fields_[static_cast<size_t>(found[i])])) {
      const std::string name =
          table.empty() ? std::string(column) : std::string(table) + "." + std::string(column);
      throw EQELException(10404, "Ambiguous field reference to '%s'", {name});
    }
  }
  info.column_no = found.front();
  info.type = first.DataType;
  info.size = first.Size;
  info.precision = first.Precision;
  info.table_name = first.TableName;
  info.column_name = first.Name;
  return true;
}

void TQELAO::ReadColumn(int32_t column_no, TQELVariant& value) const {
  // An expression reads a MEMO column as its text, not as its BLOB slot.
  const TQELAdvancedFieldType type = Field(column_no).DataType;
  // A MEMO field stored in a table is read as text through ReadMemoField. A NULL source gives a
  // typed NULL, and every other case falls through to GetFieldValue.
  if (type == aftMemo || type == aftFormattedMemo || type == aftWideMemo) {
    TQELCursor* cursor = nullptr;
    int32_t field_no = -1;
    switch (FieldSource(column_no, cursor, field_no)) {
      case fsNull:
        value.Clear(type == aftWideMemo ? bftWideString : bftString);
        value.SetNull();
        return;
      case fsTable:
        if (cursor->FieldDefs().Field(field_no).IsBlob()) {
          ReadMemoField(*cursor, cursor->RecordBuffer(), field_no, value);
          return;
        }
        break;
      case fsValue:
        break;
    }
  }
  GetFieldValue(column_no, value);
}

int32_t TQELAO::AddLinkedField(TQELAO* input, int32_t no, bool hidden) {
  const TQELFieldLink& source = input->Field(no);
  auto f = std::make_unique<TQELFieldLink>();
  // A derived table's column is known by the name the derived table shows.
  f->Name = input->Derived() && !source.DisplayName.empty() ? source.DisplayName : source.Name;
  f->DisplayName = source.DisplayName;
  f->TableName = input->Alias().empty() ? source.TableName : input->Alias();
  f->DataType = source.DataType;
  f->Precision = source.Precision;
  f->Size = source.Size;
  f->BlobCompressionAlgorithm = source.BlobCompressionAlgorithm;
  f->BlobCompressionMode = source.BlobCompressionMode;
  f->BlobBlockSize = source.BlobBlockSize;
  f->SourceAO = input;
  f->SourceFieldNo = no;
  f->Hidden = hidden;
  fields_.push_back(std::move(f));
  const int32_t added = FieldCount() - 1;
  // Hidden links still get a field number but stay out of visible_, so they are not output
  // columns.
  if (!hidden) visible_.push_back(added);
  return added;
}

void TQELAO::AddInputFields(TQELAO* input) {
  std::vector<bool> shown(static_cast<size_t>(input->FieldCount()), false);
  // Marks the input's visible columns, so the loop below adds only the remaining ones as hidden.
  for (int32_t v : input->VisibleFields()) shown[static_cast<size_t>(v)] = true;
  // Visible columns in the input's output order, then the hidden ones; a
  // derived table has no others.
  for (int32_t v : input->VisibleFields()) AddLinkedField(input, v, false);
  if (input->Derived()) return;
  for (int32_t i = 0; i < input->FieldCount(); ++i) {
    if (!shown[static_cast<size_t>(i)]) AddLinkedField(input, i, true);
  }
}

int32_t TQELAO::AddComputedField(std::unique_ptr<TQELExpression> expression,
                                 const std::string& alias) {
  auto f = std::make_unique<TQELFieldLink>();
  f->Name = alias;
  f->DisplayName = alias;
  f->TableName = alias_;
  f->Computed = true;
  f->Aggregate = expression->HasAggregate();
  f->Expression = std::move(expression);
  // The column is not added to visible_; the caller decides whether it is shown.
  fields_.push_back(std::move(f));
  return FieldCount() - 1;
}

void TQELAO::SetSelectList(std::vector<TQELSelectListItem> items, bool distinct) {
  select_list_set_ = true;
  // An empty list shows every link, hidden ones included, in field order.
  if (items.empty()) {
    visible_.clear();
    for (int32_t i = 0; i < FieldCount(); ++i) {
      fields_[static_cast<size_t>(i)]->Hidden = false;
      visible_.push_back(i);
    }
  } else {
    visible_.clear();
    // Otherwise every link is hidden first, and only the listed items are shown, in list order.
    for (auto& f : fields_) f->Hidden = true;
    auto show = [&](int32_t no, const std::string& alias) {
      if (std::find(visible_.begin(), visible_.end(), no) != visible_.end()) {
        // The same column twice: a second output column reading it.
        const TQELFieldLink& source = *fields_[static_cast<size_t>(no)];
        auto copy = std::make_unique<TQELFieldLink>();
        copy->Name = source.Name;
        copy->DisplayName = source.DisplayName;
        copy->TableName = source.TableName;
        copy->DataType = source.DataType;
        copy->Precision = source.Precision;
        copy->Size = source.Size;
        copy->BlobCompressionAlgorithm = source.BlobCompressionAlgorithm;
        copy->BlobCompressionMode = source.BlobCompressionMode;
        copy->BlobBlockSize = source.BlobBlockSize;
        copy->SourceAO = source.SourceAO;
        copy->SourceFieldNo = source.SourceFieldNo;
        copy->Dataset = source.Dataset;
        copy->DatasetFieldNo = source.DatasetFieldNo;
        fields_.push_back(std::move(copy));
        no = FieldCount() - 1;
      }
      TQELFieldLink& f = *fields_[static_cast<size_t>(no)];
      f.Hidden = false;
      // An unaliased column shows its own Name, replacing any display name it had.
      f.DisplayName = alias.empty() ? f.Name : alias;
      visible_.push_back(no);
    };
    for (TQELSelectListItem& item : items) {
      if (item.Expression) {
        const int32_t no = AddComputedField(std::move(item.Expression), item.Alias);
        fields_[static_cast<size_t>(no)]->Hidden = false;
        visible_.push_back(no);
        continue;
      }
      std::vector<int32_t> found;
      if (item.Column == "*") {
        // "*" also shows hidden matches, because FindFields is called with visible_only false.
        FindFields("*", item.Table, false, found);
        for (int32_t no : found) show(no, "");
        continue;
      }
      if (FindFields(item.Column, item.Table, false, found) == 0) {
        const std::string name =
            item.Table.empty() ? item.Column : item.Table + "." + item.Column;
        throw EQELException(10305, "Cannot find field %s", {name});
      }
      show(found.front(), item.Alias);
    }
  }
  // DISTINCT compares all shown columns; the list is emptied when DISTINCT is off.
  distinct_ = distinct;
  distinct_columns_.clear();
  if (distinct) distinct_columns_ = visible_;
}

void TQELAO::MakeUniqueNames() {
  // Names compare by identifier: "a", "a", "a" become "a", "a_1", "a_2", and a suffix already
  // taken moves on to the next number. A column with no name gets "Expr" plus a new GUID.
  std::vector<std::string> used;
  for (int32_t no : visible_) {
    TQELFieldLink& f = *fields_[static_cast<size_t>(no)];
    std::string base = f.DisplayName.empty() ? f.Name : f.DisplayName;
    if (base.empty()) base = "Expr" + platform::NewGuid().ToString();
    std::string name = base;
    for (int n = 1; InList(used, name); ++n) name = base + "_" + std::to_string(n);
    f.DisplayName = name;
    used.push_back(name);
  }
}

void TQELAO::SetOrderBy(const std::string& fields, const std::string& descending_fields,
                        const std::string& case_insensitive_fields) {
  // Kept as ';'-separated text and resolved against the columns only in ApplyOrderBy, after the
  // select list and materialising.
  order_fields_ = fields;
  order_descending_ = descending_fields;
  order_case_insensitive_ = case_insensitive_fields;
}

void TQELAO::SetRowLimit(int64_t first, int64_t count) {
  // first is 1-based, so a value of 1 or less skips nothing. A negative count means no limit, and
  // 0 makes Materialize read no rows.
  first_row_ = first;
  row_limit_ = count;
}

void TQELAO::SetInto(const std::string& table, const std::string& database, bool in_memory,
                     bool immediate) {
  into_table_ = table;
  into_database_ = database;
  into_in_memory_ = in_memory;
  into_immediate_ = immediate;
}

void TQELAO::AddCondition(std::unique_ptr<TQELExpression> condition) {
  // A null condition or one with no root is ignored; each later condition is ANDed to the one
  // held.
  if (!condition || condition->Root() == nullptr) return;
  if (!condition_) {
    condition_ = std::move(condition);
  } else {
    condition_->AndWith(std::move(condition));
  }
}

// ---------------------------------------------------------------- ordering

std::string TQELAO::TableFieldName(int32_t no) const {
  // Only links that read this operator's own cursor can name an index field; any other link raises
  // 10309.
  const TQELFieldLink& f = Field(no);
  if (f.Dataset == nullptr || f.Dataset != cursor_) {
    throw EQELException(10309, "Invalid field link: table name = %s, FieldNo = %d",
                        {f.TableName, no});
  }
  return f.Dataset->FieldDefs().Field(f.DatasetFieldNo).Name();
}

void TQELAO::OrderTableBy(const std::vector<int32_t>& columns,
                          const std::vector<bool>& descending,
                          const std::vector<bool>& case_insensitive) {
  // descending and case_insensitive must hold at least as many entries as columns. With no
  // columns, nothing happens.
  if (columns.empty()) return;
  if (cursor_ == nullptr || !table_) throw EQELException(10308, "Nil pointer occured");
  std::vector<std::string> names;
  std::vector<std::string> directions;
  std::vector<std::string> case_words;
  for (size_t i = 0; i < columns.size(); ++i) {
    names.push_back(TableFieldName(columns[i]));
    directions.push_back(descending[i] ? "DESC" : "ASC");
    case_words.push_back(case_insensitive[i] ? "NO_CASE" : "CASE");
  }
  bool created = false;
  // Finds an index over those fields in that order or creates one, then makes it the table's
  // current index.
  const std::string index = cursor_->FindOrCreateIndex(names, directions, case_words, created);
  table_->SetIndexName(index);
  // The new order invalidates the current position, so callers must call First again.
  eof_ = true;
}

void TQELAO::ResolveOrderBy(std::vector<int32_t>& columns, std::vector<bool>& descending,
                            std::vector<bool>& case_insensitive) const {
  // A column counts as descending or case-insensitive only when its item text appears in that
  // list, so "t.a" must be written the same way in both lists.
  const std::vector<std::string> descending_list = SplitOperatorList(order_descending_);
  const std::vector<std::string> case_list = SplitOperatorList(order_case_insensitive_);
  for (const std::string& item : SplitOperatorList(order_fields_)) {
    int32_t no = -1;
    if (AllDigits(item)) {
      // Positions are 1-based among the visible columns: with 3 visible, "2" gives visible_[1].
      // More than ten digits become 99999999999, which stoll can read and which is always out of
      // range (20243).
      const int64_t n = std::stoll(item.size() > 10 ? std::string("99999999999") : item);
      if (n < 1 || n > static_cast<int64_t>(visible_.size())) {
        throw EQELException(20243, "Invalid field number in ORDER BY clause: %d", {n});
      }
      no = visible_[static_cast<size_t>(n - 1)];
    } else {
      // The qualifier is everything before the last dot: "s.t.a" gives table "s.t" and column "a".
      // Visible matches are tried before hidden ones.
      const size_t dot = item.rfind('.');
      const std::string table = dot == std::string::npos ? std::string() : item.substr(0, dot);
      const std::string column = dot == std::string::npos ? item : item.substr(dot + 1);
      no = FindFirstField(column, table, true);
      if (no < 0) no = FindFirstField(column, table, false);
      // A hidden column orders only while it is still read from this
      // operator's own table; a materialised result holds the output
      // columns alone.
      if (no >= 0 && Field(no).Hidden && Field(no).Dataset != cursor_) no = -1;
      if (no < 0) {
        throw EQELException(30195, "Column '%s' from ORDER BY clause not found", {item});
      }
    }
    columns.push_back(no);
    descending.push_back(InList(descending_list, item));
    case_insensitive.push_back(InList(case_list, item));
  }
}

void TQELAO::ApplyOrderBy() {
  if (order_fields_.empty()) return;
  std::vector<int32_t> columns;
  std::vector<bool> descending;
  std::vector<bool> case_insensitive;
  ResolveOrderBy(columns, descending, case_insensitive);
  OrderTableBy(columns, descending, case_insensitive);
}

// ---------------------------------------------------------------- opening

void TQELAO::Open() {
  // Each table is opened before the lock is taken, and the lock covers the whole bottom-up open.
  // On failure the lock is destroyed during unwinding, unlocking its tables before the catch block
  // runs.
  try {
    std::vector<TQELAOTable*> tables;
    OpenBaseTables(tables);
    TQELTreeReadLock lock(tables);
    OpenOperator();
    lock.Release();
    FinishRoot();
  } catch (...) {
    // The inputs go first, then this operator's table, and the cursor pointer is cleared so that
    // nothing reads a closed table.
    DestroyInputs();
    try {
      DropTable();
    } catch (...) {
      // The first failure is the one reported.
    }
    table_.reset();
    cursor_ = nullptr;
    throw;
  }
}

void TQELAO::DropTable() {
  // Closing a result table deletes it, which is also what happens to a failed operator's table in
  // Open.
  if (table_) table_->Close();
}

void TQELAO::OpenBaseTables(std::vector<TQELAOTable*>& tables) {
  // Gathers the base tables, left subtree first; a table operator adds itself.
  if (left_) left_->OpenBaseTables(tables);
  if (right_) right_->OpenBaseTables(tables);
}

// The condition stays here by default and filters rows in Materialize.
void TQELAO::PushDownCondition() {}

// Simply closes the source table; overrides may return it to a lender or release its lock first.
void TQELAO::CloseSourceTable(std::unique_ptr<TQELTable> table) { table.reset(); }

void TQELAO::FinishRoot() {
  if (!table_) return;
  // The result stays writable only for an INTO target and only when live_ is set.
  table_->SetReadOnly(into_table_.empty() || !live_);
  table_->First();
}

void TQELAO::BindExpressions() {
  // A column computed by an input has its type only once the input is
  // bound; the columns passed on take it now, before anything reads them.
  for (auto& f : fields_) {
    if (f->Expression || f->SourceAO == nullptr) continue;
    const TQELFieldLink& source = f->SourceAO->Field(f->SourceFieldNo);
    f->DataType = source.DataType;
    f->Size = source.Size;
    f->Precision = source.Precision;
  }
  for (auto& f : fields_) {
    if (!f->Expression) continue;
    f->Expression->BindToOperators(this, nullptr);
    // A computed column takes its type, size and precision from its
    // expression.
    f->DataType = f->Expression->GetDataType();
    f->Size = f->Expression->GetDataSize();
    f->Precision = f->Expression->Root()->GetPrecision();
  }
  // The condition is bound last, against this operator's own links.
  if (condition_) condition_->BindToOperators(this, nullptr);
}

void TQELAO::Produce(const std::function<bool()>& emit) {
  // Emits each left row once and stops as soon as emit returns false.
  if (!left_) return;
  for (left_->First(); !left_->Eof(); left_->Next()) {
    if (!emit()) return;
  }
}

void TQELAO::OpenOperator() {
  // A second call does nothing, so a shared subtree is opened once.
  if (opened_) return;
  // The condition and row limit move down before the inputs open, so the inputs read fewer rows.
  // The inputs are opened before binding, because their column types are only known then.
  PushDownCondition();
  PassRowLimit();
  if (left_) left_->OpenOperator();
  if (right_) right_->OpenOperator();
  BindExpressions();
  PrepareInputs();
  Materialize();
  ApplyOrderBy();
  opened_ = true;
}

void TQELAO::Materialize() {
  // The result table's fields take the output names, which must differ.
  MakeUniqueNames();
  auto table = std::make_unique<TQELTable>();
  const bool into = !into_table_.empty();
  // An INTO result keeps the given name and table. Any other result is a temporary table named
  // with a new GUID, retried until the name does not exist.
  std::string name = into_table_;
  if (into) {
    if (into_in_memory_) {
      table->SetInMemory(true);
    } else {
      table->SetDatabaseName(into_database_);
    }
    table->SetTableName(name);
  } else {
    table->SetTemporaryTable(true);
    do {
      name = "TEMPORARY_TABLE_" + platform::NewGuid().ToString();
      table->SetTableName(name);
    } while (table->Exists());
  }
  for (int32_t no : visible_) {
    const TQELFieldLink& f = *fields_[static_cast<size_t>(no)];
    auto def = std::make_unique<TQELAdvFieldDef>();
    def->name = f.DisplayName.empty() ? f.Name : f.DisplayName;
    def->data_type = ResultType(f.DataType);
    // An unknown type is stored as an integer. A sized type with no known size gets 255.
    if (def->data_type == aftUnknown) def->data_type = aftInteger;
    if (IsSizedType(def->data_type)) def->size = f.Size > 0 ? f.Size : 255;
    def->blob_compression_algorithm = f.BlobCompressionAlgorithm;
    def->blob_compression_mode = f.BlobCompressionMode;
    def->blob_block_size = f.BlobBlockSize;
    table->AdvFieldDefs().push_back(std::move(def));
  }
  // The target of INTO is a table of its own database and stays.
  if (into) table->CreateTable();
  // A base table materialised for ordering is read while its result fills.
  std::unique_ptr<TQELTable> source = std::move(table_);
  // A copy that fails half way (a condition raising, a full disk) still
  // closes its source through CloseSourceTable, so that a read lock of the
  // tree forgets the table before the cursor it unlocks through is gone.
  struct SourceCloser {
    TQELAO& owner;
    std::unique_ptr<TQELTable>& source;
    ~SourceCloser() {
      if (!source) return;
      try {
        owner.CloseSourceTable(std::move(source));
      } catch (...) {
        // The failure that stopped the copy is the one reported.
      }
    }
  } closer{*this, source};
  // From here table_ is the result, and the local table pointer is empty.
  table_ = std::move(table);
  table_->Open();
  TQELCursor& out = *table_->Cursor();
  uint8_t* record = out.RecordBuffer();
  const TQELFieldDefs& defs = out.FieldDefs();

  // Positions of the DISTINCT columns among the result's fields.
  std::vector<int32_t> distinct_fields;
  // Maps DISTINCT field numbers to result field positions: with visible_ {4, 1, 7} and distinct
  // columns {1, 7}, this gives {1, 2}.
  if (distinct_) {
    for (int32_t column : distinct_columns_) {
      const auto it = std::find(visible_.begin(), visible_.end(), column);
      if (it != visible_.end()) {
        distinct_fields.push_back(static_cast<int32_t>(it - visible_.begin()));
      }
    }
  }
  std::vector<bool> blob;
  for (int32_t i = 0; i < static_cast<int32_t>(visible_.size()); ++i) {
    blob.push_back(defs.Field(i).IsBlob());
  }
  std::unordered_set<std::string> seen;
  std::string key;
  TQELVariant value;
  int64_t counted = 0;
  int64_t stored = 0;
  const int32_t width = static_cast<int32_t>(visible_.size());
  // With a row limit of 0, Produce is not called and the result stays empty.
  if (row_limit_ != 0) {
    Produce([&]() {
      // A row failing a condition that is applied first does not count toward first_row_ or the
      // limit.
      if (condition_ && !filter_after_limit_ && !condition_->IsTrue()) return true;
      out.InitRecord(record, false);
      for (int32_t i = 0; i < width; ++i) {
        const int32_t no = visible_[static_cast<size_t>(i)];
        if (blob[static_cast<size_t>(i)]) {
          // BLOB contents move as stored, without going through a value.
          TQELCursor* from = nullptr;
          int32_t from_no = -1;
          const TQELFieldSource where = FieldSource(no, from, from_no);
          // Leaving a field unwritten keeps it NULL from InitRecord.
          if (where == fsNull) continue;
          if (where == fsTable) {
            from->CopyFieldValue(from_no, false, out, i);
            continue;
          }
        }
        GetFieldValue(no, value);
        if (value.IsNull()) continue;
        if (blob[static_cast<size_t>(i)]) {
          // A computed value of a BLOB type (MIN / MAX of a MEMO...).
          WriteBlobField(out, i, value);
        } else {
          out.SetFieldValue(i, value, false);
        }
      }
      if (!distinct_fields.empty()) {
        // The written fields are in the result's types, so equal rows have
        // equal bytes: NULL equals NULL and text compares case-sensitively.
        key.clear();
        for (int32_t i : distinct_fields) {
          if (TQELRecordLayout::IsFieldNull(record, i)) {
            key.push_back('\0');
            continue;
          }
          const TQELFieldDef& def = defs.Field(i);
          key.push_back('\1');
          key.append(reinterpret_cast<const char*>(record + def.BufferOffset()),
                     static_cast<size_t>(def.BufferSize()));
        }
        if (!seen.insert(key).second) return true;
      }
      // Example with first 3 and count 2: rows 1 and 2 are skipped, row 3 makes stored 1, and row
      // 4 makes stored 2, so go_on is false and production stops after it.
      ++counted;
      if (first_row_ > 1 && counted < first_row_) return true;
      // `stored` counts the rows within the limit, kept or not.
      ++stored;
      const bool go_on = row_limit_ < 0 || stored < row_limit_;
      // A condition applied after the limit rejects the row, but the row still uses up its place
      // in the limit.
      if (filter_after_limit_ && condition_ && !condition_->IsTrue()) return go_on;
      // Writes the row and raises 10313 if it cannot be added.
      if (out.Post(true) != kCursorOk) {
        throw EQELException(10313, "Cannot add a row to the result table %s: %s",
                            {name, out.StatusMessage()});
      }
      return go_on;
    });
  }
  materialized_ = true;
  // Readers now take the values from the result table.
  for (int32_t i = 0; i < FieldCount(); ++i) {
    TQELFieldLink& f = *fields_[static_cast<size_t>(i)];
    const auto it = std::find(visible_.begin(), visible_.end(), i);
    f.SourceAO = nullptr;
    f.SourceFieldNo = -1;
    f.Expression.reset();
    if (it == visible_.end()) {
      f.Dataset = nullptr;
      f.DatasetFieldNo = -1;
      f.Hidden = true;
    } else {
      f.Dataset = &out;
      f.DatasetFieldNo = static_cast<int32_t>(it - visible_.begin());
      f.DataType = ResultType(f.DataType);
    }
  }
  // The inputs and condition are no longer needed once the rows are copied, and the cursor moves
  // to the result.
  DestroyInputs();
  condition_.reset();
  SetCursor(&out);
  // The source table is closed only after the inputs are gone. The closer then finds it empty and
  // does nothing.
  if (source) CloseSourceTable(std::move(source));
  // DISTINCT without ORDER BY is ordered by its columns. An ORDER BY is applied afterwards by
  // ApplyOrderBy.
  if (distinct_ && order_fields_.empty()) {
    std::vector<int32_t> columns = distinct_columns_;
    OrderTableBy(columns, std::vector<bool>(columns.size(), false),
                 std::vector<bool>(columns.size(), false));
  }
}

// ---------------------------------------------------------------- locks

namespace {
constexpr uint8_t kReadLock = 1;
}  // namespace

TQELTreeReadLock::TQELTreeReadLock(std::vector<TQELAOTable*> tables, int32_t rounds) {
  // Each pass locks the tables in order, each with the per-table attempts and delay. Any failure
  // unlocks all tables taken in that pass, so no partial set stays locked, and the next pass
  // starts after a sleep. Example: 3 rounds make at most 3 passes and 2 sleeps, then raise 20225.
  // With no tables, the first pass succeeds; with 0 rounds, it always raises 20225.
  const TQELCursorLockWaits& waits = CursorLockWaits();
  const TQELLockWait per_table = waits.sql_read_table;
  const TQELLockWait between = waits.sql_read_rounds;
  // A negative count takes the configured number of attempts.
  if (rounds < 0) rounds = between.attempts;
  for (int32_t round = 0; round < rounds; ++round) {
    bool all = true;
    for (TQELAOTable* table : tables) {
      if (!table->BaseCursor()->LockTable(kReadLock, per_table.attempts, per_table.delay_ms)) {
        all = false;
        break;
      }
      held_.push_back(table);
      table->SetReadLock(this);
    }
    if (all) return;
    for (TQELAOTable* table : held_) {
      table->SetReadLock(nullptr);
      if (!table->BaseCursor()->UnlockTable(kReadLock)) {
        held_.clear();
        // A table that cannot be unlocked stops the retries at once with 20226.
        throw EQELException(20226, "Cannot unlock table");
      }
    }
    held_.clear();
    if (round + 1 < rounds) {
      std::this_thread::sleep_for(std::chrono::milliseconds(between.SleepMs()));
    }
  }
  throw EQELException(20225, "Table is locked");
}

TQELTreeReadLock::~TQELTreeReadLock() {
  // Unlocks whatever is still held, ignoring unlock failures.
  for (TQELAOTable* table : held_) {
    table->SetReadLock(nullptr);
    try {
      table->BaseCursor()->UnlockTable(kReadLock);
    } catch (...) {
      // Released with the cursor at the latest.
    }
  }
}

void TQELTreeReadLock::Forget(TQELAOTable* table) {
  // A table the lock does not hold is ignored; a held one is dropped from the list and unlocked on
  // its own.
  const auto it = std::find(held_.begin(), held_.end(), table);
  if (it == held_.end()) return;
  held_.erase(it);
  table->SetReadLock(nullptr);
  table->BaseCursor()->UnlockTable(kReadLock);
}

void TQELTreeReadLock::Release() {
  std::vector<TQELAOTable*> held;
  // The list is emptied first, so the destructor never unlocks these tables again, even when this
  // call throws. Every table is tried before 20227 is raised.
  held.swap(held_);
  bool failed = false;
  for (TQELAOTable* table : held) {
    table->SetReadLock(nullptr);
    if (!table->BaseCursor()->UnlockTable(kReadLock)) failed = true;
  }
  if (failed) throw EQELException(20227, "Cannot unlock table");
}

}  // namespace qel
