// TQELRecordRequest: one question to a record store or an index — "the
// record with this ID", "the one after it", "the one before it", or the first
// or last record — and its answer.
#pragma once

#include <cstdint>

#include "engine/core/values/record_id.h"

namespace qel {

enum TQELGetDirection : uint8_t { gdCurrent = 0, gdNext = 1, gdPrior = 2 };

// Results of a request (and of the table data's reads).
enum TQELGetResult : uint8_t {
  grFound = 0,
  grBeforeFirst = 1,
  grAfterLast = 2,  // also every answer of an empty table
  grNoRecord = 3,   // deleted or out of range
};

struct TQELRecordRequest {
  uint8_t Direction = gdCurrent;
  // The index whose order next and prior follow; -1: physical order.
  int32_t IndexID = -1;
  // In: the record to start from; out: the record found.
  TQELRecordID RecordID;
  // Receives the stored record; null only moves the record ID.
  uint8_t* Buffer = nullptr;
  // Go to the first (last) record instead of the one the ID names.
  bool First = false;
  bool Last = false;
  uint8_t Result = grNoRecord;
};

}  // namespace qel
