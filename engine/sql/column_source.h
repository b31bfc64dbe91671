// TQELColumnSource: where column references of an expression find their
// columns and read the current row's values. A base-table cursor offers its
// fields (TQELCursorColumnSource); the query operators offer the columns of
// their current row. An expression never looks further than this interface,
// so the operators can be built and changed without touching the nodes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/core/values/field_types.h"
#include "engine/core/values/qel_variant.h"

namespace qel {

// A column as a source describes it.
struct TQELColumnInfo {
  int32_t column_no = -1;  // the number ReadColumn takes
  TQELAdvancedFieldType type = aftUnknown;
  int32_t size = 0;
  int32_t precision = 0;
  std::string table_name;  // the table (or alias) it belongs to
  std::string column_name;
};

class TQELColumnSource {
 public:
  virtual ~TQELColumnSource() = default;
  // Finds a column by name, within `table` (a table name or alias) when that
  // is not empty. Names compare ignoring ASCII case. False when there is no
  // such column; a source with two equally good matches raises 10404.
  virtual bool FindColumn(std::string_view table, std::string_view column,
                          TQELColumnInfo& info) const = 0;
  // The current row's value of a column found by FindColumn. The value may
  // borrow the source's bytes until the row changes.
  virtual void ReadColumn(int32_t column_no, TQELVariant& value) const = 0;
};

}  // namespace qel
