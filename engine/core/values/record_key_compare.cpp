// TQELRecordKeyCompare: see record_key_compare.h.
#include "engine/core/values/record_key_compare.h"

#include <cstring>

#include "engine/codec/qel_exception.h"
#include "engine/core/values/field_defs.h"
#include "engine/core/values/index_def.h"
#include "engine/core/values/record_layout.h"
#include "engine/core/values/value_compare.h"

namespace qel {

// Resolves each index column's name once to its field number, offset, size and type, so Compare
// never looks up names. A missing or BLOB column throws, and no comparer is built.
TQELRecordKeyCompare::TQELRecordKeyCompare(const TQELIndexDef& index, const TQELFieldDefs& fields) {
  for (const TQELIndexColumn& c : index.Columns()) {
    int32_t field_no = fields.IndexOf(c.name);
    if (field_no < 0) throw EQELException(20043, "Cannot find index field '%s'", {c.name});
    const TQELFieldDef& f = fields.Field(field_no);
    if (f.IsBlob()) {
      throw EQELException(20295,
                          "Cannot index BLOB field '%s'. Direct indexing of BLOB fields is not "
                          "supported yet, please use CAST(blob_field, string) function to convert "
                          "BLOB field to a string expression before indexing.",
                          {c.name});
    }
    columns_.push_back(Column{field_no, f.BufferOffset(), f.BufferSize(), f.BaseType(),
                              c.descending, c.case_insensitive});
  }
}

namespace {

// Characters of the text held in a key slot (up to its terminator).
int32_t TextLength(const uint8_t* value, int32_t size, bool wide) {
  // Counts characters, not bytes as TextBytes does: wide "ab" in a 6-byte slot gives 2.
  if (!wide) {
    const void* end = std::memchr(value, 0, static_cast<size_t>(size));
    return end ? static_cast<int32_t>(static_cast<const uint8_t*>(end) - value) : size;
  }
  int32_t n = 0;
  while (2 * n + 1 < size && (value[2 * n] | value[2 * n + 1]) != 0) ++n;
  return n;
}

}  // namespace

int32_t TQELRecordKeyCompare::Compare(const uint8_t* record, const uint8_t* key, int32_t count,
                                      bool partial) const {
  // A negative count or one beyond the column count compares every column.
  int32_t n = count < 0 || count > ColumnCount() ? ColumnCount() : count;
  for (int32_t i = 0; i < n; ++i) {
    const Column& c = columns_[i];
    bool left_null = TQELRecordLayout::IsFieldNull(record, c.field_no);
    // The key buffer uses the record layout, so its NULL bits and offsets match the record's.
    bool right_null = TQELRecordLayout::IsFieldNull(key, c.field_no);
    int32_t limit = -1;
    // A partial key limits text to its own length: a key "smi" limits the comparison to 3
    // characters, so a record starting with "smi" compares equal.
    if (partial && !right_null && IsStringBaseType(c.type)) {
      limit = TextLength(key + c.offset, c.size, IsWideBaseType(c.type));
    }
    int32_t r = CompareValues(record + c.offset, c.size, key + c.offset, c.size, c.type, c.type,
                              left_null, right_null, limit, c.case_insensitive);
    int32_t order = 0;
    // The NULL-side results map like less and greater, which places NULL before every value.
    switch (r) {
      case kCompareLess:
      case kCompareLeftNull:
        order = -1;
        break;
      case kCompareGreater:
      case kCompareRightNull:
        order = 1;
        break;
      default:
        order = 0;
    }
    // The first differing column decides, and a descending column flips its sign.
    if (order != 0) return c.descending ? -order : order;
  }
  return 0;
}

}  // namespace qel
