// The dataset layer's extended field and index definitions (TQELAdvFieldDef,
// TQELAdvIndexDef) as plain data, and the engine definitions a new table
// gets from them when the table component creates it.
//
// The table component keeps these lists and checks and normalises them
// (sizes, value types, BLOB compression modes) before it asks for the engine
// definitions; the building here takes them as given.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/values/constraint_defs.h"
#include "engine/core/values/field_defs.h"
#include "engine/core/values/field_types.h"
#include "engine/core/values/index_defs.h"
#include "engine/core/values/qel_variant.h"

namespace qel {

struct TQELAdvFieldDef {
  std::string name;
  int32_t field_no = -1;
  TQELAdvancedFieldType data_type = aftUnknown;
  bool required = false;
  int32_t size = 0;
  // NULL when not given. The minimum and maximum become a CHECK constraint.
  TQELVariant default_value;
  TQELVariant min_value;
  TQELVariant max_value;
  // Auto-increment counter: step, start, restart value, largest value, and
  // whether it restarts from the minimum instead of failing past the maximum.
  int64_t increment = 1;
  int64_t initial_value = 0;
  int64_t autoinc_min_value = 0;
  int64_t autoinc_max_value = std::numeric_limits<int64_t>::max();
  bool cycle = false;
  uint8_t blob_compression_algorithm = 0;
  uint8_t blob_compression_mode = 0;
  int32_t blob_block_size = 0;  // 0 or less: the engine default
};
// TQELVariant cannot be copied, so the list holds its definitions by pointer.
using TQELAdvFieldDefList = std::vector<std::unique_ptr<TQELAdvFieldDef>>;

struct TQELAdvIndexOptions {
  bool primary = false;
  bool unique = false;
  bool descending = false;        // every column, unless descending_fields names some
  bool case_insensitive = false;  // every column, unless case_insensitive_fields names some
};

struct TQELAdvIndexDef {
  std::string name;
  // Field name lists separated by ";" or ",".
  std::string fields;
  std::string descending_fields;
  std::string case_insensitive_fields;
  TQELAdvIndexOptions options;
  // Maximum key sizes per column, numbers separated by ";".
  std::string max_key_sizes;
  bool temporary = false;
};

// Splits a ";" or "," separated list, trimming blanks and dropping empty
// entries.
std::vector<std::string> SplitDefList(std::string_view list);

// One field definition per extended field definition, in order.
void BuildFieldDefs(const TQELAdvFieldDefList& source, TQELFieldDefs& target);

// One index definition per non-temporary extended index definition. A
// column's maximum indexed size is the given one for sized field types, else
// 20; `field_defs` tells the types.
void BuildIndexDefs(const std::vector<TQELAdvIndexDef>& source, const TQELFieldDefs& field_defs,
                    TQELIndexDefs& target);

// Unless `only_fields`: a NOT NULL constraint for every required field and a
// CHECK constraint for every field with a minimum or a maximum (both unnamed,
// targeting the field by name; the table-data layer names them). Always: a
// PRIMARY KEY constraint "C_PK$<col>$<col>..." for each primary index and a
// UNIQUE constraint "C_Unique$<col>..." for each other unique index, both
// targeting the index and listing its columns.
void BuildConstraintDefs(const TQELAdvFieldDefList& fields, const TQELFieldDefs& field_defs,
                         const TQELIndexDefs& index_defs, bool only_fields,
                         TQELConstraintDefs& target);

// The three lists of a new table, replacing what the targets held.
void BuildTableDefs(const TQELAdvFieldDefList& fields, const std::vector<TQELAdvIndexDef>& indexes,
                    bool only_fields, TQELFieldDefs& field_defs, TQELIndexDefs& index_defs,
                    TQELConstraintDefs& constraint_defs);

}  // namespace qel
