/*
 * Turns what the data definition statements parsed into the table component's extended field and
 * index definitions. ApplyTo copies onto an existing field definition only the attributes the
 * statement gave. ToAdvIndexDef builds an index definition from IndexName and three ColumnList
 * calls. The type-name lookup and the size rule serve the column parser.
 */
#include "engine/sql/sql_ddl_defs.h"

#include <string_view>

#include "platform/text/identifier.h"

namespace qel {

void TSQLFieldDef::ApplyTo(TQELAdvFieldDef& def) const {
  def.name = name;
  if (type_given) {
    def.data_type = type;
    // A type without a size drops the size of the type it replaces.
    if (!size_given && !SQLTypeNeedsSize(type)) def.size = 0;
  }
  // Runs after the type step, so an explicit size overrides the zero set for a type without one.
  if (size_given) def.size = size;
  if (nullable_given) def.required = not_null;
  // Must come before the start value: that line subtracts the increment, which is the new one when
  // given. With START 10 and INCREMENT 2 the counter stores 8.
  if (increment_given) def.increment = increment;
  // The counter holds the last value given out: the first value is the
  // start value the statement names.
  if (initial_value_given) def.initial_value = initial_value - def.increment;
  if (autoinc_min_given) def.autoinc_min_value = autoinc_min;
  if (autoinc_max_given) def.autoinc_max_value = autoinc_max;
  if (cycled_given) def.cycle = cycled;
  if (blob_block_size_given) def.blob_block_size = blob_block_size;
  if (blob_compression_algorithm_given) def.blob_compression_algorithm = blob_compression_algorithm;
  if (blob_compression_mode_given) def.blob_compression_mode = blob_compression_mode;
  if (default_given) def.default_value.Assign(default_value, true);
  if (min_value_given) def.min_value.Assign(min_value, true);
  if (max_value_given) def.max_value.Assign(max_value, true);
}

std::string TSQLIndexDef::IndexName() const {
  if (!name.empty()) return name;
  std::string generated = primary ? "C_PK" : unique ? "C_Unique" : "i";
  // Columns are appended in list order; with no columns the name is just the prefix.
  for (const TSQLIndexColumn& column : columns) generated += "$" + column.name;
  return generated;
}

std::string TSQLIndexDef::ColumnList(char separator, bool only_descending,
                                     bool only_case_insensitive) const {
  std::string list;
  for (const TSQLIndexColumn& column : columns) {
    if (only_descending && !column.descending) continue;
    if (only_case_insensitive && !column.case_insensitive) continue;
    // The separator goes only between kept columns, so a filtered list has no leading or doubled
    // separator.
    if (!list.empty()) list += separator;
    list += column.name;
  }
  return list;
}

TQELAdvIndexDef TSQLIndexDef::ToAdvIndexDef() const {
  TQELAdvIndexDef def;
  def.name = IndexName();
  def.fields = ColumnList(',');
  def.descending_fields = ColumnList(',', true, false);
  def.case_insensitive_fields = ColumnList(',', false, true);
  def.options.primary = primary;
  // A primary key is always marked unique, even when only primary is set.
  def.options.unique = unique || primary;
  return def;
}

TQELAdvancedFieldType FindSQLFieldType(std::string_view name) {
  for (const TSQLFieldType& row : kSQLFieldTypes) {
    // The first matching row wins when names repeat.
    if (platform::SameIdentifier(row.name, name)) return row.advanced;
  }
  return aftUnknown;
}

bool SQLTypeNeedsSize(TQELAdvancedFieldType type) {
  // Depends on the enum placing every type from aftChar to aftWideString in one contiguous range.
  return (type >= aftChar && type <= aftWideString) || type == aftBytes || type == aftVarBytes;
}

}  // namespace qel
