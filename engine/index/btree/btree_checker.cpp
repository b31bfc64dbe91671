// Verification of a B-tree subtree: a depth-first walk that carries each
// child's separator bounds down and the first and last entries of each
// subtree up, then checks the sibling chains level by level.
#include "engine/index/btree/btree_checker.h"

#include <algorithm>
#include <cstring>

#include "engine/codec/qel_exception.h"
#include "engine/index/btree/btree_page.h"

namespace qel {

namespace {

// The message for every code that Raise gives no text of its own; the two numbers are filled with
// the page and the item where the fault was found.
constexpr char kIntegrityError[] = "Index integrity error. PageNo=%d EntryNo=%d";

// Every fault leaves through here as an EQELException: 20032 gets the circular-links text, 20033
// and 20034 the sibling-link text, and any other code the generic one. An entry of -1 marks a
// fault of the whole page rather than of one item.
[[noreturn]] void Raise(int32_t code, int32_t page_no, int32_t entry) {
  if (code == 20032) {
    throw EQELException(code, "Index integrity error. Circular links. PageNo=%d EntryNo=%d",
                        {page_no, entry});
  }
  if (code == 20033 || code == 20034) {
    throw EQELException(code, "Index integrity error. Invlaid leaf link. PageNo=%d EntryNo=%d",
                        {page_no, entry});
  }
  throw EQELException(code, kIntegrityError, {page_no, entry});
}

// Replaces `target` with a fresh buffer of at least one byte, and copies only when the size is
// positive.
void CopyBytes(EngineBuffer& target, const uint8_t* source, int32_t size) {
  target = EngineBuffer(size > 0 ? size : 1);
  if (size > 0) std::memcpy(target.data(), source, static_cast<size_t>(size));
}

}  // namespace

// Every per-walk field is reset first, so one checker can walk several subtrees in turn. The level
// links can be checked only after Visit has filled levels_ for the whole subtree.
void TQELBTreeChecker::CheckSubtree(TQELBTreePage& page, TQELKeyPath& path) {
  start_page_ = page.PageNo();
  leaf_depth_ = -1;
  visited_.clear();
  levels_.clear();
  // After a throw from deep in the walk, the path still holds the levels that Visit pushed.
  // Popping back to this count hands it back to the caller as it came in.
  const int32_t saved_count = path.Count();
  if (path.ContainsPage(page.PageNo())) Raise(20032, page.PageNo(), 0);
  Bounds bounds;
  try {
    Visit(page, path, 0, bounds);
  } catch (...) {
    while (path.Count() > saved_count) path.Pop();
    throw;
  }
  CheckLevelLinks(page);
}

int32_t TQELBTreeChecker::CompareEntries(TQELBTreePage& page, const uint8_t* key1,
                                         const uint8_t* ref1, const uint8_t* key2,
                                         const uint8_t* ref2) {
  TQELBTreeKeyRef& key_ref = page.KeyRef();
  const int32_t c = key_ref.CompareKeys(key1, key2, nullptr, nullptr, session_, false);
  // With keys stored in full, equal keys fall to the references. With truncated keys, two stored
  // parts can tie while the full values differ, so the references are not consulted and 0 is
  // answered.
  if (c != 0 || key_ref.KeySize != key_ref.FullKeySize) return c;
  return CompareRecordIDs(ref1, ref2, key_ref.RefSize);
}

void TQELBTreeChecker::CheckHeader(TQELBTreePage& page, bool is_start) {
  const int32_t page_no = page.PageNo();
  if (page.KeySize() != page.KeyRef().KeySize) Raise(20194, page_no, -1);
  // Below the start page no page may carry the root mark, and only a root leaf may hold no items.
  if (!is_start && page.IsRoot()) Raise(20194, page_no, -1);
  if (page.IsOverCapacity()) Raise(20194, page_no, page.ItemCount());
  if (page.ItemCount() == 0 && !page.IsRoot()) Raise(20194, page_no, 0);
  if (page.ItemCount() == 0 && page.IsRoot() && !page.IsLeaf()) Raise(20194, page_no, 0);
}

void TQELBTreeChecker::CheckLeafOrder(TQELBTreePage& page) {
  CheckLeafOrder(page, 0, page.ItemCount() - 1);
}

void TQELBTreeChecker::CheckLeafOrder(TQELBTreePage& page, int32_t first, int32_t last) {
  const bool truncated = page.KeyRef().KeySize != page.KeyRef().FullKeySize;
  const int32_t end = std::min(last, page.ItemCount() - 1);
  // Compares the neighbours (i - 1, i) inside the clamped range. For example, first 3 and last 5
  // on a page of 5 items clamp the end to 4, so only the pair (3, 4) is checked.
  for (int32_t i = std::max(first, 0) + 1; i <= end; ++i) {
    const int32_t c = CompareEntries(page, page.ItemKey(i - 1), page.ItemRef(i - 1),
                                     page.ItemKey(i), page.ItemRef(i));
    // Full keys need strictly rising (key, reference) pairs. Truncated keys may tie, because
    // CompareEntries then answers 0.
    if (truncated ? c > 0 : c >= 0) Raise(20028, page.PageNo(), i);
  }
}

void TQELBTreeChecker::CheckSeparatorOrder(TQELBTreePage& page, int32_t first, int32_t last) {
  TQELBTreeKeyRef& key_ref = page.KeyRef();
  const int32_t end = std::min(last, page.ItemCount() - 1);
  // Starting no lower than 2 makes the first pair (1, 2), which skips item 0. Equal neighbouring
  // separators pass; only a decrease raises.
  for (int32_t i = std::max(first + 1, 2); i <= end; ++i) {
    if (key_ref.CompareKeys(page.ItemKey(i - 1), page.ItemKey(i), nullptr, nullptr, session_,
                            false) > 0) {
      Raise(20029, page.PageNo(), i);
    }
  }
}

// Runs the key-size and capacity checks of CheckHeader, but not its root-mark and empty-page
// checks. Then it runs the order check that fits the page kind.
void TQELBTreeChecker::CheckChangedPage(TQELBTreePage& page, int32_t first, int32_t last) {
  const int32_t page_no = page.PageNo();
  if (page.KeySize() != page.KeyRef().KeySize) Raise(20194, page_no, -1);
  if (page.IsOverCapacity()) Raise(20194, page_no, page.ItemCount());
  if (page.IsLeaf()) {
    CheckLeafOrder(page, first, last);
  } else {
    CheckSeparatorOrder(page, first, last);
  }
}

void TQELBTreeChecker::CheckChildBetweenSeparators(TQELBTreePage& node, int32_t index,
                                                   TQELBTreePage& child) {
  const int32_t count = node.ItemCount();
  const int32_t child_count = child.ItemCount();
  if (index < 0 || index >= count) return;
  // A node child's item 0 key is not kept up to date: its separators from
  // item 1 on stand for its keys.
  const int32_t low_item = child.IsLeaf() ? 0 : 1;
  // An empty leaf, or a node child with nothing past item 0, has no key to compare.
  if (child_count <= low_item) return;
  TQELBTreeKeyRef& key_ref = node.KeyRef();
  auto compare = [&](const uint8_t* a, const uint8_t* b) {
    return key_ref.CompareKeys(a, b, nullptr, nullptr, session_, false);
  };
  // Child 0 has no separator below it and the last child has none above, so each bound is checked
  // only where the node has one.
  if (index >= 1 && compare(child.ItemKey(low_item), node.ItemKey(index)) < 0) {
    Raise(20030, node.PageNo(), index);
  }
  if (index + 1 < count && compare(child.ItemKey(child_count - 1), node.ItemKey(index + 1)) > 0) {
    Raise(20031, node.PageNo(), index);
  }
}

void TQELBTreeChecker::Visit(TQELBTreePage& page, TQELKeyPath& path, int32_t depth,
                             Bounds& bounds) {
  const int32_t page_no = page.PageNo();
  // A page number already seen in this walk means the links lead to it twice.
  if (!visited_.insert(page_no).second) Raise(20032, page_no, 0);
  CheckHeader(page, page_no == start_page_);
  // The start page is left out of levels_, and its own links are checked at the end. Pages are
  // appended in walk order, which is key order within each depth.
  if (depth > 0) levels_[depth].push_back({page_no, page.PrevPage(), page.NextPage()});
  if (page.IsLeaf()) {
    // The first leaf reached fixes the depth that every other leaf must share.
    if (leaf_depth_ == -1) leaf_depth_ = depth;
    if (leaf_depth_ != depth) Raise(20194, page_no, -1);
    CheckLeafOrder(page);
    const int32_t count = page.ItemCount();
    // An empty leaf passes CheckHeader only as the start root, so empty bounds never reach a
    // parent.
    if (count > 0) {
      CopyBytes(bounds.FirstKey, page.ItemKey(0), page.KeySize());
      CopyBytes(bounds.FirstRef, page.ItemRef(0), page.RefSize());
      CopyBytes(bounds.LastKey, page.ItemKey(count - 1), page.KeySize());
      CopyBytes(bounds.LastRef, page.ItemRef(count - 1), page.RefSize());
    }
    return;
  }
  CheckNodeChildren(page, path, depth, bounds);
}

void TQELBTreeChecker::CheckNodeChildren(TQELBTreePage& page, TQELKeyPath& path, int32_t depth,
                                         Bounds& bounds) {
  const int32_t page_no = page.PageNo();
  const int32_t count = page.ItemCount();
  TQELBTreeKeyRef& key_ref = page.KeyRef();
  auto compare = [&](const uint8_t* a, const uint8_t* b) {
    return key_ref.CompareKeys(a, b, nullptr, nullptr, session_, false);
  };
  CheckSeparatorOrder(page, 0, count - 1);
  Bounds previous;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t child_no = page.ChildPage(i);
    // A child that is already on the path, or is the node itself, closes a loop back up the tree.
    if (path.ContainsPage(child_no) || child_no == page_no) Raise(20032, page_no, i);
    // Pushing this node before the descent lets the checks further down see it on the path.
    path.Push(page_no, i, count);
    Bounds child_bounds;
    {
      TQELBTreePage child(page.Manager(), key_ref, session_, child_no);
      Visit(child, path, depth + 1, child_bounds);
    }
    path.Pop();
    // Every entry of child i lies between separator i and separator i + 1
    // (equal keys may sit on both sides of a separator).
    if (i >= 1 && compare(child_bounds.FirstKey.data(), page.ItemKey(i)) < 0) {
      Raise(20030, page_no, i);
    }
    if (i + 1 < count && compare(child_bounds.LastKey.data(), page.ItemKey(i + 1)) > 0) {
      Raise(20031, page_no, i);
    }
    // The last entry of child i - 1 must order before the first entry of child i. The same
    // strict-or-tied rule applies as inside a leaf.
    if (i >= 1) {
      const int32_t c = CompareEntries(page, previous.LastKey.data(), previous.LastRef.data(),
                                       child_bounds.FirstKey.data(), child_bounds.FirstRef.data());
      const bool truncated = key_ref.KeySize != key_ref.FullKeySize;
      if (truncated ? c > 0 : c >= 0) Raise(20194, page_no, i);
    }
    // The subtree's first entry comes from child 0. Its last entry comes from the final child,
    // carried in `previous` until the loop ends.
    if (i == 0) {
      bounds.FirstKey = std::move(child_bounds.FirstKey);
      bounds.FirstRef = std::move(child_bounds.FirstRef);
    }
    previous.LastKey = std::move(child_bounds.LastKey);
    previous.LastRef = std::move(child_bounds.LastRef);
  }
  bounds.LastKey = std::move(previous.LastKey);
  bounds.LastRef = std::move(previous.LastRef);
}

void TQELBTreeChecker::CheckLevelLinks(TQELBTreePage& start) {
  // Below a root the first and last page of a level end the chain; below
  // any other page they link out of the subtree, which is not checked.
  const bool whole_tree = start.IsRoot();
  // levels_ is a map, so depths come in rising order, and each vector lists one level's pages left
  // to right. For example, pages 7 then 9 at one depth need 9's Prev to be 7 and 7's Next to be 9.
  for (const auto& [depth, pages] : levels_) {
    for (size_t j = 0; j < pages.size(); ++j) {
      const LevelPage& page = pages[j];
      const bool first = j == 0;
      const bool last = j + 1 == pages.size();
      if (!first && page.Prev != pages[j - 1].PageNo) {
        Raise(20033, page.PageNo, static_cast<int32_t>(j));
      }
      if (!last && page.Next != pages[j + 1].PageNo) {
        Raise(20034, page.PageNo, static_cast<int32_t>(j));
      }
      // Only in a whole tree must each level's leftmost page have no Prev and its rightmost no
      // Next.
      if (whole_tree && first && page.Prev != -1) Raise(20033, page.PageNo, 0);
      if (whole_tree && last && page.Next != -1) {
        Raise(20034, page.PageNo, static_cast<int32_t>(j));
      }
    }
  }
  // The start page is never recorded in levels_, so the root's links, which must both be -1, are
  // checked here.
  if (whole_tree && (start.PrevPage() != -1 || start.NextPage() != -1)) {
    Raise(20033, start.PageNo(), 0);
  }
}

}  // namespace qel
