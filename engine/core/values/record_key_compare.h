// TQELRecordKeyCompare: the order of an index's keys read straight from two
// record buffers, column by column: NULL before every value, a descending
// column reversed, text compared by the persisted-key collation (ignoring
// case where the column asks for it).
//
// The table data uses it to test key conditions on a record it has read
// (range ends, partial keys, distinct keys), where the index has no entry to
// compare; it follows the order the index's own key format gives, except
// that values are compared whole rather than as the truncated key parts.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/core/values/field_types.h"

namespace qel {

class TQELFieldDefs;
class TQELIndexDef;

class TQELRecordKeyCompare {
 public:
  // A column that names no field fails with 20043 "Cannot find index field
  // '%s'", a BLOB column with 20295.
  TQELRecordKeyCompare(const TQELIndexDef& index, const TQELFieldDefs& fields);

  int32_t ColumnCount() const { return static_cast<int32_t>(columns_.size()); }
  // The field number of a key column.
  int32_t FieldNo(int32_t column) const { return columns_[column].field_no; }

  // -1, 0 or 1 as `record`'s key orders before, with or after `key`'s over
  // the first `count` columns (all when count is -1 or larger). With
  // `partial`, text columns compare only as many characters as `key` holds.
  int32_t Compare(const uint8_t* record, const uint8_t* key, int32_t count,
                  bool partial = false) const;

 private:
  struct Column {
    int32_t field_no;
    int32_t offset;
    int32_t size;
    TQELBaseFieldType type;
    bool descending;
    bool case_insensitive;
  };
  std::vector<Column> columns_;
};

}  // namespace qel
