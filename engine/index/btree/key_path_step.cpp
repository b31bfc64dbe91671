// Next and prior entry through the sibling links of each level.
#include "engine/index/btree/key_path_step.h"

#include "engine/codec/byte_io.h"
#include "engine/codec/qel_exception.h"
#include "engine/index/btree/btree_page.h"
#include "engine/storage/pages/pinned_page.h"

namespace qel {

namespace {

constexpr char kInvalidPosition[] = "Index error: invalid position";
constexpr char kInvalidPageNumber[] = "Index error: invalid page number";

// The header fields of one page that stepping needs; a link of -1 ends the level, as the check in
// Step shows.
struct LevelPage {
  int32_t Next;
  int32_t Prev;
  int32_t ItemCount;
};

// The page stays pinned only while its three header fields are copied out; the item count is
// stored as 16 bits and widened.
LevelPage ReadLevelPage(TQELPageManager& manager, int32_t session, int32_t page_no) {
  TQELPinnedPage pinned(manager,
                        manager.GetPage(session, page_no, true, TQELBTreeLayout::kPageType));
  const uint8_t* data = pinned->Data();
  return {LoadLE<int32_t>(data + TQELBTreeLayout::kNextPage),
          LoadLE<int32_t>(data + TQELBTreeLayout::kPrevPage),
          LoadLE<uint16_t>(data + TQELBTreeLayout::kItemCount)};
}

// Searches from the leaf up for the deepest level that can move. For example, stepping forward
// with recorded root 1 of 3, node 1 of 2 and leaf 3 of 4: the leaf and the node are at their last
// items, so the root moves to 2, and the node and the leaf move to their next sibling pages at
// item 0.
bool Step(TQELPageManager& manager, int32_t session, TQELKeyPath& path, bool forward,
          int32_t empty_code, int32_t no_page_code) {
  const int32_t depth = path.Count();
  if (depth == 0) throw EQELException(empty_code, kInvalidPosition);
  int32_t level = depth - 1;
  for (; level >= 0; --level) {
    const TQELKeyPathEntry& entry = path.Entry(level);
    if (forward ? entry.ItemIndex < entry.ItemCount - 1 : entry.ItemIndex >= 1) break;
  }
  if (level < 0) return false;
  if (level == depth - 1) {
    // Within the leaf: nothing to read, nothing that can fail.
    path.Entry(level).ItemIndex += forward ? 1 : -1;
    return true;
  }
  // Across pages the reads may fail: the path changes only once all worked.
  TQELKeyPath moved = path;
  // The deeper levels follow the sibling link of the page they held, rather than descending from
  // the item that moved.
  moved.Entry(level).ItemIndex += forward ? 1 : -1;
  for (int32_t deeper = level + 1; deeper < depth; ++deeper) {
    TQELKeyPathEntry& entry = moved.Entry(deeper);
    const LevelPage here = ReadLevelPage(manager, session, entry.PageNo);
    const int32_t neighbour = forward ? here.Next : here.Prev;
    if (neighbour == -1) throw EQELException(no_page_code, kInvalidPageNumber);
    // The neighbour's fresh count replaces the recorded one, so later steps use it; a backward
    // step lands on the neighbour's last item.
    const LevelPage there = ReadLevelPage(manager, session, neighbour);
    entry.PageNo = neighbour;
    entry.ItemCount = there.ItemCount;
    entry.ItemIndex = forward ? 0 : there.ItemCount - 1;
  }
  path = moved;
  return true;
}

}  // namespace

bool NextEntry(TQELPageManager& manager, int32_t session, TQELKeyPath& path,
               const TQELPathStepCodes& codes) {
  return Step(manager, session, path, true, codes.EmptyNext, codes.NoNextPage);
}

bool PriorEntry(TQELPageManager& manager, int32_t session, TQELKeyPath& path,
                const TQELPathStepCodes& codes) {
  return Step(manager, session, path, false, codes.EmptyPrior, codes.NoPriorPage);
}

}  // namespace qel
