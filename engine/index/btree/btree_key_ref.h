// TQELBTreeKeyRef: the key format of one B-tree, the sizes of its keys and
// leaf references and how two keys compare.
//
// Tree pages only move fixed-size items around; everything that depends on
// what a key holds goes through this interface. The record indexes use the
// record key format (one part per index column, possibly truncated), the page
// indexes the page-number format (TQELPageKeyRef).
#pragma once

#include <cstdint>
#include <vector>

#include "engine/codec/engine_buffer.h"
#include "engine/core/values/field_types.h"

namespace qel {

// Where one key column lives in the stored key, in the full (untruncated) key
// and in the record buffer.
struct TQELKeyColumn {
  int32_t KeyOffset = 0;
  int32_t FullKeyOffset = 0;
  int32_t BufferOffset = 0;
  int32_t FieldNo = 0;
  int32_t KeyPartSize = 0;
  int32_t FullKeyPartSize = 0;
  // 2 for a part truncated to the column's maximum indexed size, else 0.
  int32_t TruncationAllowance = 0;
  TQELBaseFieldType StorageType = bftUnknown;
  bool Descending = false;
  bool CaseInsensitive = false;
};

class TQELBTreeKeyRef {
 public:
  TQELBTreeKeyRef() = default;
  TQELBTreeKeyRef(const TQELBTreeKeyRef&) = delete;
  TQELBTreeKeyRef& operator=(const TQELBTreeKeyRef&) = delete;
  virtual ~TQELBTreeKeyRef() = default;

  // Bytes of a key as stored in pages, of a full key, and of a leaf item's
  // reference; how many leading columns comparisons use (normally all).
  int32_t KeySize = 0;
  int32_t FullKeySize = 0;
  uint16_t RefSize = 0;
  int32_t ComparedColumns = 0;
  std::vector<TQELKeyColumn> Columns;

  virtual void SetColumnCount(int32_t count);
  // -1, 0 or 1 as key1 orders before, with or after key2. A reference breaks
  // ties between equal keys where the format uses them; either may be null.
  virtual int32_t CompareKeys(const uint8_t* key1, const uint8_t* key2, const uint8_t* ref2,
                              const uint8_t* ref1, int32_t session_id, bool exact) = 0;
  virtual int32_t CompareFullKeys(const uint8_t* full_key1, const uint8_t* full_key2) = 0;

  int32_t ColumnCount() const { return static_cast<int32_t>(Columns.size()); }

  // Zero-filled buffers from the engine memory manager, released by the holder.
  EngineBuffer NewKey() const { return EngineBuffer(KeySize); }
  EngineBuffer NewFullKey() const { return EngineBuffer(FullKeySize); }
};

// Orders two leaf references of `size` bytes: for 6-byte record IDs the
// signed 32-bit number in the first four bytes decides, then the unsigned
// 16-bit number in the last two; any other size compares unsigned bytes.
int32_t CompareRecordIDs(const uint8_t* ref1, const uint8_t* ref2, int32_t size);

}  // namespace qel
