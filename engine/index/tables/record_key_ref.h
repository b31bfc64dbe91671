// TQELRecordKeyRef: the key format of the record indexes, one part per index
// column in the order of the index definition.
//
// Stored key part (KeyPartSize bytes at KeyOffset):
//
//   offset 0   1 byte        NULL marker: 1 when the field is NULL, else 0
//   offset 1   value bytes   the field's record-buffer bytes, unchanged; all zero when NULL
//   then       2 bytes       zero; only in parts truncated to the column's maximum
//                            indexed size (TruncationAllowance 2)
//
// A part is truncated when the column holds text or bytes and its maximum
// indexed size is smaller than the field's record-buffer size: it keeps that
// many value bytes, and the two zero bytes end the cut value as a terminator
// would (a whole UTF-16 unit for wide text). The full key has the same parts
// without truncation (buffer size + 1 bytes each); it is built only when two
// stored keys tie on a truncated part and their order must be exact. Leaf
// items carry the 6-byte record ID of their record as reference.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/codec/engine_buffer.h"
#include "engine/core/values/index_def.h"
#include "engine/index/btree/btree_key_ref.h"
#include "engine/index/tables/indexed_record_source.h"

namespace qel {

class TQELRecordKeyRef : public TQELBTreeKeyRef {
 public:
  static constexpr int32_t kRecordIDSize = 6;
  static constexpr int32_t kTruncationAllowance = 2;

  TQELRecordKeyRef();

  // Per column: -1 compares whole values; n >= 0 only the first n characters
  // of text (a partial-key search). Sized and reset to -1 by SetColumnCount.
  std::vector<int32_t> CompareLimits;

  void SetColumnCount(int32_t count) override;

  // Builds the column descriptors for `index_def` over the fields of `table`,
  // which must outlive this format (records are read through it when
  // truncated keys tie). Fails with 20044/20045 when the table has no field
  // manager or field definitions, 20043 for a column naming no field and
  // 20295 for a BLOB, MEMO or WIDEMEMO column; a failure leaves the format
  // as it was.
  void PrepareFromIndexDef(const TQELIndexDef& index_def, TQELIndexedRecordSource* table);

  // The stored key of a record buffer. The buffer is remembered as the source
  // of the search key: a tie on a truncated part compares its full values, so
  // the caller keeps it alive and unchanged while it searches with the key.
  void MakeKey(const uint8_t* record_buffer, uint8_t* key);
  // The full (untruncated) key of a record buffer.
  void MakeFullKey(const uint8_t* record_buffer, uint8_t* full_key) const;
  // The full key of a stored record; 20170 when the table cannot read it.
  void MakeFullKeyForRecord(const uint8_t* record_id, uint8_t* full_key, int32_t session_id);

  // With `partial`, every text column whose value in `record_buffer` is not
  // NULL compares only as many characters as that value has (UTF-16 units for
  // wide text), so the value matches every value it begins; every other
  // column, and every column without `partial`, compares whole values.
  void SetCompareLimits(const uint8_t* record_buffer, bool partial);

  // Stored keys over the first ComparedColumns columns. A tie on a truncated
  // part where key 1's value fills the kept width is undecided: without
  // `exact` the answer is 0; with `exact` and key 2's record ID, the full
  // keys decide (key 1's from its record ID when given, else from the
  // remembered search record); with `exact` but no record ID for key 2 the
  // remaining columns decide.
  int32_t CompareKeys(const uint8_t* key1, const uint8_t* key2, const uint8_t* ref2,
                      const uint8_t* ref1, int32_t session_id, bool exact) override;
  // CompareKeys of two keys whose columns before `first` are known to tie
  // as whole values: the comparison starts at column `first`.
  int32_t CompareKeysFrom(int32_t first, const uint8_t* key1, const uint8_t* key2,
                          const uint8_t* ref2, const uint8_t* ref1, int32_t session_id, bool exact);
  // Stored keys by one of the compared columns alone, as CompareKeys weighs
  // that column once every column before it tied: nonzero exactly when
  // CompareKeys would decide there, with the same sign (for a truncated part
  // a tie may still be decided by the full values).
  int32_t CompareColumnPart(int32_t column, const uint8_t* key1, const uint8_t* key2) const;
  // Full keys over the first ComparedColumns columns; never reads records.
  int32_t CompareFullKeys(const uint8_t* full_key1, const uint8_t* full_key2) override;

  TQELIndexedRecordSource* Table() const { return table_; }
  // The record buffer the last MakeKey read, or nullptr.
  const uint8_t* SearchRecordBuffer() const { return search_record_; }

 private:
  int32_t ComparedCount() const;
  int32_t CompareColumn(int32_t column, const uint8_t* value1, bool null1, const uint8_t* value2,
                        bool null2, int32_t area_size, int32_t limit) const;
  bool FillsKeptWidth(int32_t column, const uint8_t* part1, const uint8_t* part2, int32_t limit);
  int32_t CompareFromRecords(const uint8_t* ref1, const uint8_t* ref2, int32_t session_id);

  TQELIndexedRecordSource* table_ = nullptr;
  const uint8_t* search_record_ = nullptr;
  // Scratch copy of a truncated part for the width probe, sized for the
  // largest truncated part.
  EngineBuffer probe_;
};

}  // namespace qel
