// The type two values are combined or compared in, and the three-way
// comparison of two values in their record representation, as the B-tree,
// cursors and the SQL engine use it.
//
// Strings compare through the persisted-key collation (platform TCollation,
// the same on every machine sharing a file, equal only for the same string or
// a case variant when asked to ignore case): the common case of two short strings of one type converts nothing and
// allocates nothing. Numbers compare numerically, dates and times by their
// integers, LOGICAL as false < true. A NULL side is reported, not compared.
#pragma once

#include <cstdint>

#include "engine/core/values/field_types.h"

namespace qel {

// CompareValues results.
enum TQELCompareResult : int32_t {
  kCompareEqual = 0,
  kCompareLess = 1,
  kCompareGreater = 2,
  kCompareLeftNull = 3,
  kCompareRightNull = 4,
  kCompareBothNull = 5,
};

// The storage type in which two values are compared (comparison mode) or
// combined by arithmetic and concatenation; 0 when they are incompatible.
TQELBaseFieldType CommonBaseType(TQELBaseFieldType left, TQELBaseFieldType right,
                                 bool comparison_mode);

// `limit` >= 0 compares only the first that many characters of strings.
// Raises 30044 for incompatible types, 30047 for a type without a
// comparison, 30045/30046 for collation failures.
int32_t CompareValues(const void* left, const void* right, TQELBaseFieldType left_type,
                      TQELBaseFieldType right_type, bool left_null, bool right_null, int32_t limit,
                      bool case_insensitive);

// The same with the byte sizes of both sides (-1 when unknown), which MEMO
// and WIDEMEMO data need since it carries no terminator.
int32_t CompareValues(const void* left, int32_t left_size, const void* right, int32_t right_size,
                      TQELBaseFieldType left_type, TQELBaseFieldType right_type, bool left_null,
                      bool right_null, int32_t limit, bool case_insensitive);

}  // namespace qel
