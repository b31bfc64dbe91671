// TQELRecordBitmap: the records of a cursor's restricted view (range,
// filters, distinct keys), one bit per record position, with the table
// state it was built at.
//
// A position is the record's physical position number, or its position in
// the cursor's active index when IndexPositions is set. Index positions grow
// with the index order but only stay meaningful while the tree keeps its
// shape, so any change of the table makes such a bitmap stale; a physical
// bitmap can be kept current by the cursor that changes a record.
//
// A bitmap is Complete once every record has been examined: only then do
// counts, record numbers (rank) and the n-th record (select) come from it.
#pragma once

#include <cstdint>

#include "engine/core/values/bits_array.h"

namespace qel {

class TQELRecordBitmap {
 public:
  TQELBitsArray& Bits() { return bits_; }
  const TQELBitsArray& Bits() const { return bits_; }

  bool Complete() const { return complete_; }
  void SetComplete(bool complete) { complete_ = complete; }
  bool IndexPositions() const { return index_positions_; }
  int32_t TableState() const { return table_state_; }
  void SetTableState(int32_t state) { table_state_ = state; }

  bool IsStale(int32_t table_state) const { return table_state_ != table_state; }
  // A bitmap in use: built at some table state (it may still be filling).
  bool InUse() const { return table_state_ != -1; }

  // Cleared, incomplete, remembering the table state and the kind of
  // positions it will hold.
  void Reset(int32_t table_state, bool index_positions) {
    bits_.ClearAll();
    complete_ = false;
    index_positions_ = index_positions;
    table_state_ = table_state;
  }
  // Forgets everything: the next use rebuilds it (filter or range changed).
  void Invalidate() {
    bits_.SetSize(0);
    complete_ = false;
    index_positions_ = false;
    table_state_ = -1;
  }

 private:
  TQELBitsArray bits_;
  bool complete_ = false;
  bool index_positions_ = false;
  int32_t table_state_ = -1;
};

}  // namespace qel
