// Node operations: descend to the child whose range holds an entry, take in
// the separators of split children and give up those of merged ones, and
// visit the children that may hold matches of a seek.
//
// Nodes compare keys inexactly: a tie of truncated key parts counts as equal
// there, so the children on both sides of such a separator are visited and
// the leaves, which compare exactly, decide.
#include "engine/index/btree/btree_node_controller.h"

#include <cstring>

#include "engine/codec/byte_io.h"
#include "engine/index/btree/btree_checker.h"
#include "engine/index/btree/btree_page.h"

namespace qel {

int32_t TQELBTreeNodeController::CompareEntryRef(bool /*exact*/, int32_t session, int32_t index,
                                                 const uint8_t* ref, const uint8_t* key) {
  TQELBTreeKeyRef& key_ref = page_.KeyRef();
  EngineBuffer first_key = key_ref.NewKey();
  EngineBuffer first_ref(key_ref.RefSize > 0 ? key_ref.RefSize : 1);
  {
    TQELBTreePage child(page_.Manager(), key_ref, session, page_.ChildPage(index));
    // An empty subtree holds nothing the entry could order after.
    if (!child.GetFirstEntry(session, first_key.data(), first_ref.data())) return 1;
  }
  const int32_t c =
      key_ref.CompareKeys(key, first_key.data(), first_ref.data(), ref, session, true);
  if (c != 0) return c;
  return CompareRecordIDs(ref, first_ref.data(), key_ref.RefSize);
}

int32_t TQELBTreeNodeController::ChildFor(int32_t session, const uint8_t* key, const uint8_t* ref) {
  const TQELSearchResult found =
      BinarySearch(false, session, TQELSearchMode::AnyEqual, 1, ref, key);
  return found.Found() ? found.Index : found.Index - 1;
}

void TQELBTreeNodeController::Insert(int32_t session, const uint8_t* key, TQELKeyPath& path,
                                     const uint8_t* ref) {
  const int32_t index = ChildFor(session, key, ref);
  path.Push(page_.PageNo(), index, page_.ItemCount());
  TQELBTreePage child(page_.Manager(), page_.KeyRef(), session, page_.ChildPage(index));
  page_.AssertChildBetweenSeparators(session, index, child);
  child.Insert(session, key, path, ref);
}

void TQELBTreeNodeController::InsertChild(int32_t session, const uint8_t* key, TQELKeyPath& path,
                                          int32_t child) {
  const int32_t count = page_.ItemCount();
  const int32_t index = count > 1 ? path.Entry(path.CurrentLevel()).ItemIndex + 1 : count;
  uint8_t child_ref[TQELBTreeLayout::kChildRefSize];
  StoreLE<int32_t>(child_ref, child);
  page_.InsertItem(index, key, child_ref);
  // The new separator lies between the keys of the children on its sides.
  page_.AssertChildBetweenSeparators(session, index - 1);
  page_.AssertChildBetweenSeparators(session, index);
  if (page_.IsOverCapacity()) {
    if (page_.IsRoot()) {
      SplitRoot(session, path);
    } else {
      SplitPage(session, path);
    }
    return;
  }
  page_.AssertChanged(session, index - 1, index + 1);
  page_.MarkDirty();
}

bool TQELBTreeNodeController::Delete(int32_t session, const uint8_t* key, TQELKeyPath& path,
                                     const uint8_t* ref) {
  TQELPageManager& manager = page_.Manager();
  TQELBTreeKeyRef& key_ref = page_.KeyRef();
  if (key != nullptr) {
    const int32_t index = ChildFor(session, key, ref);
    path.Push(page_.PageNo(), index, page_.ItemCount());
    TQELBTreePage child(manager, key_ref, session, page_.ChildPage(index));
    page_.AssertChildBetweenSeparators(session, index, child);
    return child.Delete(session, key, path, ref);
  }
  // Without a key only a walk over every child can find the reference.
  for (int32_t index = 0; index < page_.ItemCount(); ++index) {
    path.Push(page_.PageNo(), index, page_.ItemCount());
    TQELBTreePage child(manager, key_ref, session, page_.ChildPage(index));
    if (child.Delete(session, key, path, ref)) return true;
    path.Pop();
  }
  return false;
}

void TQELBTreeNodeController::SetKeyAtLevel(int32_t session, const TQELKeyPath& path, int32_t level,
                                            int32_t index, const uint8_t* key) {
  const int32_t page_no = path.Entry(level).PageNo;
  if (page_no == page_.PageNo()) {
    page_.SetItemKey(index, key);
    page_.MarkDirty();
    page_.AssertChanged(session, index - 1, index + 1);
    return;
  }
  TQELBTreePage ancestor(page_.Manager(), page_.KeyRef(), session, page_no);
  ancestor.SetItemKey(index, key);
  ancestor.MarkDirty();
  ancestor.AssertChanged(session, index - 1, index + 1);
}

void TQELBTreeNodeController::RemoveChild(int32_t session, TQELKeyPath& path, bool merged_into_left,
                                          const uint8_t* separator) {
  const int32_t level = path.CurrentLevel();
  const int32_t index = path.Entry(level).ItemIndex;
  const int32_t count = page_.ItemCount();
  if (merged_into_left) {
    // The first child went into the last page of the previous subtree: this
    // node now starts at item 1, and the separator that leads to this node
    // from above rises to item 1's key.
    if (index == 0 && count > 1) {
      for (int32_t up = level - 1; up >= 0; --up) {
        const int32_t up_index = path.Entry(up).ItemIndex;
        if (up_index >= 1) {
          EngineBuffer key = page_.KeyRef().NewKey();
          std::memcpy(key.data(), page_.ItemKey(1), static_cast<size_t>(page_.KeySize()));
          SetKeyAtLevel(session, path, up, up_index, key.data());
          break;
        }
      }
    }
  } else if (separator != nullptr) {
    // The child's entries now lead the right sibling, whose separator lives
    // here (when the child was not this node's last) or in the first
    // ancestor where the path does not run along the last item.
    if (index < count - 1) {
      page_.SetItemKey(index + 1, separator);
      page_.MarkDirty();
    } else {
      for (int32_t up = level - 1; up >= 0; --up) {
        const TQELKeyPathEntry& entry = path.Entry(up);
        if (entry.ItemIndex < entry.ItemCount - 1) {
          SetKeyAtLevel(session, path, up, entry.ItemIndex + 1, separator);
          break;
        }
      }
    }
  }
  page_.RemoveItem(index);
  page_.MarkDirty();
  // The children on both sides of the gap now meet at one separator.
  page_.AssertChanged(session, index - 1, index);
  page_.AssertChildBetweenSeparators(session, index - 1);
  page_.AssertChildBetweenSeparators(session, index);
  if (!page_.IsUnderfull()) return;
  if (TryMerge(session, path)) return;
  while (page_.IsRoot() && !page_.IsLeaf() && page_.ItemCount() == 1) CollapseRoot(session);
}

void TQELBTreeNodeController::CollapseRoot(int32_t session) {
  const int32_t child_no = page_.ChildPage(0);
  {
    TQELBTreePage child(page_.Manager(), page_.KeyRef(), session, child_no);
    page_.CopyItemsFrom(child, 0, child.ItemCount());
  }
  page_.SetIsRoot(true);
  page_.SetPrevPage(-1);
  page_.SetNextPage(-1);
  page_.MarkDirty();
  page_.AssertWhole(session);
  page_.Manager().RemovePage(session, child_no);
}

void TQELBTreeNodeController::FreeTree(int32_t session, bool keep_root) {
  for (int32_t index = 0; index < page_.ItemCount(); ++index) {
    TQELBTreePage child(page_.Manager(), page_.KeyRef(), session, page_.ChildPage(index));
    child.FreeTree(session, false);
  }
  if (!(page_.IsRoot() && keep_root)) page_.Manager().RemovePage(session, page_.PageNo());
}

void TQELBTreeNodeController::CheckTree(int32_t session, TQELKeyPath& path) {
  TQELBTreeChecker(session).CheckSubtree(page_, path);
}

void TQELBTreeNodeController::ChildRange(int32_t session, int32_t kind, const uint8_t* key,
                                         int32_t& lo, int32_t& hi) {
  const int32_t count = page_.ItemCount();
  lo = 0;
  hi = count - 1;
  if (kind == skNone || key == nullptr) return;
  auto search = [&](TQELSearchMode mode) {
    return BinarySearch(false, session, mode, 1, nullptr, key);
  };
  const TQELSearchResult first = search(TQELSearchMode::FirstEqual);
  const TQELSearchResult last = first.Found() ? search(TQELSearchMode::LastEqual) : first;
  // Children that may hold keys equal to the search key: from the one
  // before the first equal separator to the last equal one.
  const int32_t equal_lo = first.Index - 1;
  const int32_t equal_hi = last.Found() ? last.Index : first.Index - 1;
  // With truncated keys an "equal" separator may stand for a larger or a
  // smaller full value, so strict comparisons also visit the tied children.
  const bool inexact = page_.KeyRef().KeySize != page_.KeyRef().FullKeySize;
  switch (kind) {
    case skEqual:
      lo = equal_lo;
      hi = equal_hi;
      break;
    case skLess:
      hi = inexact ? equal_hi : first.Index - 1;
      break;
    case skGreater:
      lo = inexact || !last.Found() ? equal_lo : last.Index;
      break;
    case skLessOrEqual:
      hi = equal_hi;
      break;
    case skGreaterOrEqual:
      lo = equal_lo;
      break;
    default:
      break;
  }
  if (lo < 0) lo = 0;
  if (hi > count - 1) hi = count - 1;
}

bool TQELBTreeNodeController::Seek(int32_t session, bool forward, TQELKeyPath& path, int32_t kind,
                                   const uint8_t* key) {
  int32_t lo = 0;
  int32_t hi = 0;
  ChildRange(session, kind, key, lo, hi);
  const int32_t count = page_.ItemCount();
  for (int32_t index = forward ? lo : hi; forward ? index <= hi : index >= lo;
       index += forward ? 1 : -1) {
    path.Push(page_.PageNo(), index, count);
    TQELBTreePage child(page_.Manager(), page_.KeyRef(), session, page_.ChildPage(index));
    if (child.Seek(session, forward, path, kind, key)) return true;
    path.Pop();
  }
  return false;
}

bool TQELBTreeNodeController::FindEntry(int32_t session, const uint8_t* key, TQELKeyPath& path,
                                        const uint8_t* ref) {
  int32_t lo = 0;
  int32_t hi = page_.ItemCount() - 1;
  // With a reference the entry's child is known exactly; a key alone may
  // lie in any child of the equal range.
  if (key != nullptr && ref != nullptr) {
    lo = hi = ChildFor(session, key, ref);
  } else if (key != nullptr) {
    ChildRange(session, skEqual, key, lo, hi);
  }
  const int32_t count = page_.ItemCount();
  for (int32_t index = lo; index <= hi; ++index) {
    path.Push(page_.PageNo(), index, count);
    TQELBTreePage child(page_.Manager(), page_.KeyRef(), session, page_.ChildPage(index));
    if (child.FindEntry(session, key, path, ref)) return true;
    path.Pop();
  }
  return false;
}

bool TQELBTreeNodeController::GoFirst(int32_t session, TQELKeyPath& path) {
  const int32_t count = page_.ItemCount();
  if (count == 0) return false;
  path.Push(page_.PageNo(), 0, count);
  TQELBTreePage child(page_.Manager(), page_.KeyRef(), session, page_.ChildPage(0));
  return child.GoFirst(session, path);
}

bool TQELBTreeNodeController::GoLast(int32_t session, TQELKeyPath& path) {
  const int32_t count = page_.ItemCount();
  if (count == 0) return false;
  path.Push(page_.PageNo(), count - 1, count);
  TQELBTreePage child(page_.Manager(), page_.KeyRef(), session, page_.ChildPage(count - 1));
  return child.GoLast(session, path);
}

bool TQELBTreeNodeController::GetFirstKey(int32_t session, uint8_t* key) {
  if (page_.ItemCount() == 0) return false;
  TQELBTreePage child(page_.Manager(), page_.KeyRef(), session, page_.ChildPage(0));
  return child.GetFirstKey(session, key);
}

bool TQELBTreeNodeController::GetLastKey(int32_t session, uint8_t* key) {
  const int32_t count = page_.ItemCount();
  if (count == 0) return false;
  TQELBTreePage child(page_.Manager(), page_.KeyRef(), session, page_.ChildPage(count - 1));
  return child.GetLastKey(session, key);
}

bool TQELBTreeNodeController::GetFirstEntry(int32_t session, uint8_t* key, uint8_t* ref) {
  if (page_.ItemCount() == 0) return false;
  TQELBTreePage child(page_.Manager(), page_.KeyRef(), session, page_.ChildPage(0));
  return child.GetFirstEntry(session, key, ref);
}

bool TQELBTreeNodeController::GetLastEntry(int32_t session, uint8_t* key, uint8_t* ref) {
  const int32_t count = page_.ItemCount();
  if (count == 0) return false;
  TQELBTreePage child(page_.Manager(), page_.KeyRef(), session, page_.ChildPage(count - 1));
  return child.GetLastEntry(session, key, ref);
}

}  // namespace qel
