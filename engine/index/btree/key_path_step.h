// Stepping a key path to the next or previous entry of its tree without
// descending from the root: the deepest level that can move moves by one
// item, and every level below it moves to the neighbouring page of its own
// level through the sibling links.
#pragma once

#include <cstdint>

#include "engine/index/btree/key_path.h"

namespace qel {

class TQELPageManager;

// The codes an index kind raises for a path with no entries, and for a
// sibling link that ends where a step needs a page.
struct TQELPathStepCodes {
  int32_t EmptyNext;
  int32_t EmptyPrior;
  int32_t NoNextPage;
  int32_t NoPriorPage;
};

inline constexpr TQELPathStepCodes kRecordIndexStepCodes{20069, 20069, 20070, 20071};
inline constexpr TQELPathStepCodes kPageIndexStepCodes{20099, 20101, 20100, 20102};

// false at the end (start) of the tree, leaving the path as it was. Item
// counts come from the path as recorded; links are read fresh.
bool NextEntry(TQELPageManager& manager, int32_t session, TQELKeyPath& path,
               const TQELPathStepCodes& codes = kRecordIndexStepCodes);
bool PriorEntry(TQELPageManager& manager, int32_t session, TQELKeyPath& path,
                const TQELPathStepCodes& codes = kRecordIndexStepCodes);

}  // namespace qel
