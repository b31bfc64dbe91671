// What the data definition statements parse before they act: one column
// (TSQLFieldDef) with a given-flag per attribute, so that ALTER TABLE ...
// MODIFY changes only what the statement names, and one index element
// (TSQLIndexDef) of CREATE TABLE, ALTER TABLE ... ADD or a column's PRIMARY
// KEY / UNIQUE option. Both turn into the table component's extended
// definitions.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/values/adv_defs.h"
#include "engine/core/values/field_types.h"
#include "engine/core/values/qel_variant.h"

namespace qel {

// BLOB compression algorithm names of a column option.
enum TSQLBlobCompression : uint8_t { bcNone = 0, bcZlib = 1, bcBzip = 2, bcPpm = 3 };

struct TSQLFieldDef {
  std::string name;
  bool if_not_exists = false;

  bool type_given = false;
  TQELAdvancedFieldType type = aftUnknown;
  bool size_given = false;
  int32_t size = 0;
  bool nullable_given = false;
  bool not_null = false;

  // Auto-increment counter.
  bool increment_given = false;
  int64_t increment = 1;
  bool initial_value_given = false;
  int64_t initial_value = 0;
  bool autoinc_min_given = false;
  int64_t autoinc_min = 0;
  bool autoinc_max_given = false;
  int64_t autoinc_max = std::numeric_limits<int64_t>::max();
  bool cycled_given = false;
  bool cycled = false;

  bool blob_block_size_given = false;
  int32_t blob_block_size = 0;
  bool blob_compression_algorithm_given = false;
  uint8_t blob_compression_algorithm = bcNone;
  bool blob_compression_mode_given = false;
  uint8_t blob_compression_mode = 0;

  // A NULL value with its flag set clears the attribute (DEFAULT NULL,
  // NOMINVALUE, NOMAXVALUE).
  bool default_given = false;
  TQELVariant default_value;
  bool min_value_given = false;
  TQELVariant min_value;
  bool max_value_given = false;
  TQELVariant max_value;

  // Sets on `def` the attributes this column gives; the others stay.
  void ApplyTo(TQELAdvFieldDef& def) const;
};

// Owns its columns (TQELVariant cannot be copied).
using TSQLFieldDefs = std::vector<std::unique_ptr<TSQLFieldDef>>;

struct TSQLIndexColumn {
  std::string name;
  bool descending = false;
  bool case_insensitive = false;
};

struct TSQLIndexDef {
  std::string name;  // empty: named after its kind and columns
  bool unique = false;
  bool primary = false;
  std::vector<TSQLIndexColumn> columns;

  // The name, or for an unnamed index "C_PK", "C_Unique" or "i" followed by
  // "$" and each column name: C_PK$id, i$a$b.
  std::string IndexName() const;
  // The column names joined with `separator`; with `descending` or
  // `case_insensitive` only the columns that have that flag.
  std::string ColumnList(char separator, bool only_descending = false,
                         bool only_case_insensitive = false) const;
  TQELAdvIndexDef ToAdvIndexDef() const;
};

// The first row of the type-name table with this name (ASCII case ignored);
// aftUnknown when none.
TQELAdvancedFieldType FindSQLFieldType(std::string_view name);
// Whether a column of the type needs a size in parentheses.
bool SQLTypeNeedsSize(TQELAdvancedFieldType type);

}  // namespace qel
