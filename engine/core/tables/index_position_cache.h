// TQELIndexPositionCache: where a cursor last stood in an index, so that
// reading the next or prior record in index order resumes from that path
// instead of searching the tree again. It is valid only for the index, the
// record and the table state it names; any change of the table moves the
// table state on and so makes every cache stale.
#pragma once

#include <cstdint>

#include "engine/core/values/record_id.h"
#include "engine/index/btree/key_path.h"

namespace qel {

struct TQELIndexPositionCache {
  TQELKeyPath Path;
  int32_t IndexID = -1;
  TQELRecordID RecordID;
  int32_t TableState = -1;

  bool Matches(int32_t index_id, const TQELRecordID& record_id, int32_t table_state) const {
    return IndexID != -1 && IndexID == index_id && RecordID == record_id &&
           TableState == table_state;
  }
  void Clear() {
    Path.Clear();
    IndexID = -1;
    RecordID.Invalidate();
    TableState = -1;
  }
};

}  // namespace qel
