// TQELIndexedRecordSource: what the record key format needs from the table
// whose records a record index orders.
//
// Stored keys may be truncated, so telling two keys apart can take the full
// values of their records; the key format reads those through this interface
// instead of depending on the table-data layer, which sits above the indexes.
// The table data implements it for its own records.
#pragma once

#include <cstdint>

#include "engine/core/values/field_defs.h"

namespace qel {

class TQELIndexedRecordSource {
 public:
  virtual ~TQELIndexedRecordSource() = default;
  // false when the table has no field manager (20044)
  virtual bool HasFieldManager() const = 0;
  // nullptr when there are no field definitions (20045)
  virtual const TQELFieldDefs* IndexedFieldDefs() const = 0;
  virtual int32_t RecordBufferSize() const = 0;
  // Reads the record with this 6-byte record ID into `buffer` (RecordBufferSize bytes);
  // 0 when found, any other value when not.
  virtual int32_t ReadRecordForIndex(int32_t session, const uint8_t* record_id,
                                     uint8_t* buffer) = 0;
};

}  // namespace qel
