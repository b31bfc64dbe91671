/*
 * Converts each located value once into a record-sized buffer at its field's place, then matches
 * records against that buffer field by field. The same buffer can be offered to an index as an
 * equality key. The constructor does all conversion and fixes each item's partial-key length,
 * while Evaluate and AddKeyConditions only read items_ and key_. A field that is a BLOB, or a
 * value that fails to convert, stops construction with an exception.
 */
#include "engine/core/values/field_values_condition.h"

#include <algorithm>

#include "engine/codec/qel_exception.h"
#include "engine/core/values/field_defs.h"
#include "engine/core/values/index_defs.h"
#include "engine/core/values/meta_object_def.h"
#include "engine/core/values/record_field_value.h"
#include "engine/core/values/record_layout.h"
#include "engine/core/values/scan_search_condition.h"
#include "engine/core/values/value_compare.h"

namespace qel {

TQELFieldValuesCondition::TQELFieldValuesCondition(const TQELFieldDefs& fields,
                                                   const std::vector<int32_t>& field_numbers,
                                                   const std::vector<const TQELVariant*>& values,
                                                   uint8_t options)
    : options_(options), record_size_(fields.RecordBufferSize()), key_(record_size_) {
  // values[i] is the value for field_numbers[i]; the two lists are walked in step.
  for (size_t i = 0; i < field_numbers.size(); ++i) {
    const int32_t no = field_numbers[i];
    const TQELFieldDef& field = fields.Field(no);
    if (field.IsBlob()) {
      throw EQELException(20295, "Cannot search BLOB field '%s' by value", {field.Name()});
    }
    // The value in its field's place: one conversion, done here.
    WriteFieldValue(field, no, *values[i], key_.data());
    // -1 means the whole value is compared. A length is set only for a partial-key search on a
    // text field whose key value is not NULL.
    int32_t limit = -1;
    if ((options_ & loPartialKey) != 0 && IsStringBaseType(field.BaseType()) &&
        !TQELRecordLayout::IsFieldNull(key_.data(), no)) {
      // The length is read back from key_, so it measures the value after conversion to the
      // field's type. Wide text counts two bytes per character, e.g. 10 bytes of wide text give a
      // limit of 5.
      TQELVariant text;
      ReadFieldValue(field, no, key_.data(), text);
      limit = text.DataSize() / (IsWideBaseType(field.BaseType()) ? 2 : 1);
    }
    items_.push_back(Item{no, field.BufferOffset(), field.BaseType(), limit});
  }
}

TQELFieldValuesCondition::~TQELFieldValuesCondition() = default;

// Every item must match for the record to match. Both sides are read with the field's own base
// type, because key_ has the record's layout.
bool TQELFieldValuesCondition::Evaluate(const uint8_t* record) const {
  const bool case_insensitive = (options_ & loCaseInsensitive) != 0;
  for (const Item& item : items_) {
    const bool record_null = TQELRecordLayout::IsFieldNull(record, item.field_no);
    const bool value_null = TQELRecordLayout::IsFieldNull(key_.data(), item.field_no);
    // NULL on both sides counts as a match for this field; NULL on one side only rejects the
    // record.
    if (record_null || value_null) {
      if (record_null != value_null) return false;
      continue;
    }
    const bool text = IsStringBaseType(item.type);
    const int32_t result =
        CompareValues(record + item.offset, key_.data() + item.offset, item.type, item.type, false,
                      false, item.limit, text && case_insensitive);
    if (result != kCompareEqual) return false;
  }
  return true;
}

// Walks the indexes in list order and offers only the first usable one. An index is usable when
// its first `count` columns are exactly the located fields, in any order. For example, a locate on
// (B, A) can use an index on (A, B, C).
void TQELFieldValuesCondition::AddKeyConditions(const TQELFieldDefs& fields,
                                                const TQELIndexDefs& indexes,
                                                TQELScanSearchConditionArray& conditions) const {
  const int32_t count = static_cast<int32_t>(items_.size());
  if (count == 0) return;
  const bool case_insensitive = (options_ & loCaseInsensitive) != 0;
  for (int32_t i = 0; i < indexes.Count(); ++i) {
    const TQELIndexDef& index = indexes.GetIndexDef(i);
    if (index.ColumnCount() < count) continue;
    bool usable = true;
    for (int32_t c = 0; c < count && usable; ++c) {
      const TQELIndexColumn& column = index.Column(c);
      const int32_t no = fields.IndexOf(column.name);
      auto found = std::find_if(items_.begin(), items_.end(),
                                [no](const Item& item) { return item.field_no == no; });
      if (found == items_.end()) {
        // With loCaseInsensitive, a text column must itself be case-insensitive. Non-text columns,
        // and case-sensitive searches, accept any index column.
        usable = false;
      } else if (IsStringBaseType(found->type) && case_insensitive && !column.case_insensitive) {
        // A case-sensitive index cannot bound a search that ignores case.
        usable = false;
      }
    }
    if (!usable) continue;
    auto condition = TQELScanSearchCondition::MakeKey(skEqual, index.ObjectID(), key_.data(),
                                                      record_size_, count,
                                                      (options_ & loPartialKey) != 0);
    condition->DerivedFrom = this;
    conditions.Add(std::move(condition));
    return;
  }
}

}  // namespace qel
