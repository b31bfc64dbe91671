/*
 * Implements the leaf expression nodes. A constant reports its type and byte size from the variant
 * it holds. A field reference resolves its table and column names against up to two column
 * sources, then reads its value from the chosen source on each GetValue. Bind must run before
 * GetValue, which throws while no source is set. ResolveAliases and RenameQualifier rewrite the
 * names that Bind looks up, so they take effect only if they run before binding.
 */
#include "engine/sql/expression_nodes_values.h"

#include "engine/codec/qel_exception.h"
#include "engine/core/values/meta_object_def.h"
#include "platform/text/identifier.h"

namespace qel {

TQELAdvancedFieldType TQELExprNodeConst::GetDataType() const {
  // A constant whose variant has no type yet (bftUnknown) is reported as an integer.
  const TQELBaseFieldType base = value_.DataType() == bftUnknown ? bftInteger : value_.DataType();
  return BaseToAdvancedType(base);
}

int32_t TQELExprNodeConst::GetDataSize() const {
  // Only strings have a size. A wide string takes two bytes per character, so a 5-character wide
  // literal gives 10, and a NULL string gives 0.
  if (!value_.IsString()) return 0;
  const int32_t chars = value_.IsNull() ? 0 : value_.CharLength();
  return value_.IsWide() ? 2 * chars : chars;
}

const TQELVariant& TQELExprNodeField::GetValue() {
  if (source_ == nullptr) throw EQELException(30196, "Dataset and AO not assigned");
  // The same value_ holder is refilled on every call, so the returned reference shows the most
  // recent read and changes on the next one.
  source_->ReadColumn(info_.column_no, value_);
  return value_;
}

std::string TQELExprNodeField::QualifiedName() const {
  return table_name_.empty() ? column_name_ : table_name_ + "." + column_name_;
}

void TQELExprNodeField::Bind(const TQELBinding& binding) {
  TQELColumnInfo first_info;
  TQELColumnInfo second_info;
  // Both sources are searched so that a name present in both is refused instead of being bound to
  // the first.
  const bool in_first =
      binding.first != nullptr && binding.first->FindColumn(table_name_, column_name_, first_info);
  const bool in_second = binding.second != nullptr &&
                         binding.second->FindColumn(table_name_, column_name_, second_info);
  if (in_first && in_second) {
    throw EQELException(10404, "Ambiguous field reference to '%s'", {QualifiedName()});
  }
  if (in_first) {
    source_ = binding.first;
    info_ = first_info;
  } else if (in_second) {
    source_ = binding.second;
    info_ = second_info;
  } else {
    // The binding supplies the error code, so each caller chooses how a missing column is
    // reported.
    throw EQELException(binding.missing_code, "Field '%s' not found", {QualifiedName()});
  }
}

bool TQELExprNodeField::CanEvaluateAt(const TQELColumnSource* a, const TQELColumnSource* b,
                                      bool) const {
  TQELColumnInfo info;
  // Only checks that the name resolves in either source. Unlike Bind, a name found in both still
  // counts as evaluable, and the group-by flag is ignored.
  return (a != nullptr && a->FindColumn(table_name_, column_name_, info)) ||
         (b != nullptr && b->FindColumn(table_name_, column_name_, info));
}

void TQELExprNodeField::ResolveAliases(const std::vector<TQELSelectItem>& items) {
  for (const TQELSelectItem& item : items) {
    // A select item matches on its alias against this column name. When this reference is
    // qualified, the item's table must match too. The first match replaces both names.
    if (item.alias.empty() || !platform::SameIdentifier(item.alias, column_name_)) continue;
    if (!table_name_.empty() && !platform::SameIdentifier(item.table, table_name_)) continue;
    table_name_ = item.table;
    column_name_ = item.column;
    return;
  }
}

void TQELExprNodeField::RenameQualifier(std::string_view from, const std::string& to) {
  // Unqualified references are left untouched.
  if (!table_name_.empty() && platform::SameIdentifier(table_name_, from)) table_name_ = to;
}

bool TQELExprNodeField::UsesOnlyFields(const std::vector<std::string>& names) const {
  for (const std::string& name : names) {
    // The table qualifier is ignored. An empty list gives false.
    if (platform::SameIdentifier(name, column_name_)) return true;
  }
  return false;
}

}  // namespace qel
