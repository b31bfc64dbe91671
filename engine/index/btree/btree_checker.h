// TQELBTreeChecker: verifies a subtree of a B-tree, for diagnostics and
// tests; no tree operation depends on it.
//
// It checks every page below the start: the header (key size, the root mark,
// capacity, no empty page but an empty root), the order of each leaf's
// entries, separators in order and every child's keys within its separators,
// the order across neighbouring children, leaves all at one depth, no page
// reached twice, and the sibling links of every level. The first fault found
// is raised with the page and item it was found at.
//
// The tree operations also ask it, in the builds that check the engine's
// invariants (kDebugChecks), about the few pages each change touches: the
// changed items of a page, and the children a split, a merge or a descent
// goes through against the separators that lead to them. Those checks read
// only pages already at hand, so that they cost a few comparisons per change
// rather than a walk of the tree.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "engine/codec/engine_buffer.h"
#include "engine/index/btree/key_path.h"

namespace qel {

class TQELBTreePage;

class TQELBTreeChecker {
 public:
  explicit TQELBTreeChecker(int32_t session) : session_(session) {}

  // `path` names the pages above the start (it may be empty); the walk
  // pushes and pops its own levels and leaves it as it was.
  void CheckSubtree(TQELBTreePage& page, TQELKeyPath& path);

  // The header of a page just changed (its key size is the format's, its
  // items fit the page) and the order of its items `first` … `last`
  // (clamped to the page's; a node's item 0 key is not kept up to date, so
  // a node's separators are ordered from item 1 on).
  void CheckChangedPage(TQELBTreePage& page, int32_t first, int32_t last);
  // Child `index` of `node` holds no key below separator `index` (from
  // item 1 on) nor above separator `index` + 1. Only the child's own items
  // are read: a leaf's first and last entry, a node child's separators from
  // item 1 on, which lie within its subtree's keys.
  void CheckChildBetweenSeparators(TQELBTreePage& node, int32_t index, TQELBTreePage& child);

 private:
  // The first and last entry of a subtree.
  struct Bounds {
    EngineBuffer FirstKey;
    EngineBuffer FirstRef;
    EngineBuffer LastKey;
    EngineBuffer LastRef;
  };

  void Visit(TQELBTreePage& page, TQELKeyPath& path, int32_t depth, Bounds& bounds);
  void CheckHeader(TQELBTreePage& page, bool is_start);
  void CheckLeafOrder(TQELBTreePage& page);
  void CheckLeafOrder(TQELBTreePage& page, int32_t first, int32_t last);
  void CheckSeparatorOrder(TQELBTreePage& page, int32_t first, int32_t last);
  void CheckNodeChildren(TQELBTreePage& page, TQELKeyPath& path, int32_t depth, Bounds& bounds);
  void CheckLevelLinks(TQELBTreePage& start);
  // -1, 0 or 1 for two entries; references decide only where keys are not
  // truncated.
  int32_t CompareEntries(TQELBTreePage& page, const uint8_t* key1, const uint8_t* ref1,
                         const uint8_t* key2, const uint8_t* ref2);

  int32_t session_;
  int32_t start_page_ = -1;
  int32_t leaf_depth_ = -1;
  std::set<int32_t> visited_;
  // Pages of each level below the start, in key order, with their links.
  struct LevelPage {
    int32_t PageNo;
    int32_t Prev;
    int32_t Next;
  };
  std::map<int32_t, std::vector<LevelPage>> levels_;
};

}  // namespace qel
