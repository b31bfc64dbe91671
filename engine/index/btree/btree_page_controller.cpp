// The search within a page, and the splits and merges that leaves and nodes
// share.
//
// A split halves the items of a page that took one item too many: a root
// moves both halves into two new pages and becomes their node, so its page
// number never changes; any other page moves its upper half into a new page
// linked after it and gives its parent a separator for it. A merge moves the
// items of an underfull page into a sibling on its level that has room and
// takes the page's entry out of its parent.
#include "engine/index/btree/btree_page_controller.h"

#include "engine/index/btree/btree_page.h"

namespace qel {

int32_t TQELBTreePageController::CompareWithItem(bool exact, int32_t session, int32_t index,
                                                 const uint8_t* key) {
  const uint8_t* item_ref = page_.IsLeaf() ? page_.ItemRef(index) : nullptr;
  return page_.KeyRef().CompareKeys(key, page_.ItemKey(index), item_ref, nullptr, session, exact);
}

TQELSearchResult TQELBTreePageController::BinarySearch(bool exact, int32_t session,
                                                       TQELSearchMode mode, int32_t start,
                                                       const uint8_t* ref, const uint8_t* key) {
  const int32_t count = page_.ItemCount();
  if (count == 0) return {0, kSearchPageEmpty};
  int32_t lo = start;
  int32_t hi = count - 1;
  while (lo <= hi) {
    int32_t mid = lo + (hi - lo) / 2;
    int32_t c = CompareWithItem(exact, session, mid, key);
    if (c == 0 && ref != nullptr) c = CompareEntryRef(exact, session, mid, ref, key);
    if (c < 0) {
      hi = mid - 1;
    } else if (c > 0) {
      lo = mid + 1;
    } else {
      if (mode == TQELSearchMode::FirstEqual) {
        while (mid - 1 >= start && CompareWithItem(exact, session, mid - 1, key) == 0) --mid;
      } else if (mode == TQELSearchMode::LastEqual) {
        while (mid + 1 < count && CompareWithItem(exact, session, mid + 1, key) == 0) ++mid;
      }
      return {mid, kSearchFound};
    }
  }
  return {lo, kSearchNotFound};
}

void TQELBTreePageController::FinishInsert(int32_t session, TQELKeyPath& path, int32_t index) {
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
  path.Push(page_.PageNo(), index, page_.ItemCount());
}

void TQELBTreePageController::SplitRoot(int32_t session, TQELKeyPath& path) {
  TQELPageManager& manager = page_.Manager();
  TQELBTreeKeyRef& key_ref = page_.KeyRef();
  const int32_t n = page_.ItemCount();
  TQELBTreePage left(manager, key_ref, session, TQELBTreePage::NewPage{});
  TQELBTreePage right(manager, key_ref, session, TQELBTreePage::NewPage{});
  left.CopyItemsFrom(page_, 0, n / 2);
  right.CopyItemsFrom(page_, n / 2, n - n / 2);
  left.SetIsRoot(false);
  right.SetIsRoot(false);
  left.SetPrevPage(-1);
  left.SetNextPage(right.PageNo());
  right.SetPrevPage(left.PageNo());
  right.SetNextPage(-1);
  left.MarkDirty();
  right.MarkDirty();
  left.AssertWhole(session);
  right.AssertWhole(session);

  page_.SetItemCount(0);
  page_.SettleOverflow();
  page_.SetIsLeaf(false);
  page_.InsertChild(session, nullptr, path, left.PageNo());
  page_.InsertChild(session, right.ItemKey(0), path, right.PageNo());
  page_.MarkDirty();
}

void TQELBTreePageController::SplitPage(int32_t session, TQELKeyPath& path) {
  TQELPageManager& manager = page_.Manager();
  TQELBTreeKeyRef& key_ref = page_.KeyRef();
  const int32_t n = page_.ItemCount();
  TQELBTreePage fresh(manager, key_ref, session, TQELBTreePage::NewPage{});
  fresh.CopyItemsFrom(page_, n / 2, n - n / 2);
  fresh.SetNextPage(page_.NextPage());
  fresh.SetPrevPage(page_.PageNo());
  if (page_.NextPage() != -1) {
    TQELBTreePage after(manager, key_ref, session, page_.NextPage());
    after.SetPrevPage(fresh.PageNo());
    after.MarkDirty();
  }
  page_.SetNextPage(fresh.PageNo());
  page_.SetItemCount(n / 2);
  page_.SettleOverflow();
  page_.MarkDirty();
  fresh.MarkDirty();
  page_.AssertWhole(session);
  fresh.AssertWhole(session);

  path.LevelUp();
  {
    TQELBTreePage parent(manager, key_ref, session, path.CurrentPage());
    parent.InsertChild(session, fresh.ItemKey(0), path, fresh.PageNo());
    parent.MarkDirty();
  }
  path.LevelDown();
}

bool TQELBTreePageController::CanMergeWith(const TQELBTreePage& sibling) const {
  const int32_t combined = (page_.ItemCount() + sibling.ItemCount()) * page_.ItemSize() +
                           TQELBTreeLayout::kHeaderSize + page_.ExtraSize();
  // An empty page always goes: it moves nothing, and a page without items
  // must not stay in the tree (its subtree would have no first entry).
  if (page_.ItemCount() == 0) return combined <= sibling.DataSize();
  return combined < sibling.DataSize();
}

bool TQELBTreePageController::TryMerge(int32_t session, TQELKeyPath& path) {
  if (page_.IsRoot()) return false;
  TQELPageManager& manager = page_.Manager();
  TQELBTreeKeyRef& key_ref = page_.KeyRef();
  if (page_.PrevPage() != -1) {
    TQELBTreePage left(manager, key_ref, session, page_.PrevPage());
    if (CanMergeWith(left)) {
      MergeIntoLeft(session, path, left);
      manager.RemovePage(session, page_.PageNo());
      return true;
    }
  }
  if (page_.NextPage() != -1) {
    TQELBTreePage right(manager, key_ref, session, page_.NextPage());
    if (CanMergeWith(right)) {
      MergeIntoRight(session, path, right);
      manager.RemovePage(session, page_.PageNo());
      return true;
    }
  }
  return false;
}

void TQELBTreePageController::MergeIntoLeft(int32_t session, TQELKeyPath& path,
                                            TQELBTreePage& left) {
  TQELPageManager& manager = page_.Manager();
  TQELBTreeKeyRef& key_ref = page_.KeyRef();
  if (page_.NextPage() != -1) {
    TQELBTreePage after(manager, key_ref, session, page_.NextPage());
    after.SetPrevPage(left.PageNo());
    after.MarkDirty();
  }
  // A node's item 0 key is not kept up to date; once behind the left page's
  // items it is a separator that searches compare, so it gets the real first
  // key of its subtree.
  if (!page_.IsLeaf() && page_.ItemCount() > 0) {
    EngineBuffer first = key_ref.NewKey();
    if (page_.GetFirstKey(session, first.data())) page_.SetItemKey(0, first.data());
  }
  left.AppendItemsFrom(page_, 0, page_.ItemCount());
  left.SetNextPage(page_.NextPage());
  left.MarkDirty();
  left.AssertWhole(session);
  path.LevelUp();
  {
    TQELBTreePage parent(manager, key_ref, session, path.CurrentPage());
    parent.RemoveChild(session, path, true);
  }
  path.LevelDown();
}

void TQELBTreePageController::MergeIntoRight(int32_t session, TQELKeyPath& path,
                                             TQELBTreePage& right) {
  TQELPageManager& manager = page_.Manager();
  TQELBTreeKeyRef& key_ref = page_.KeyRef();
  if (page_.PrevPage() != -1) {
    TQELBTreePage before(manager, key_ref, session, page_.PrevPage());
    before.SetNextPage(right.PageNo());
    before.MarkDirty();
  }
  if (!right.IsLeaf() && right.ItemCount() > 0) {
    EngineBuffer first = key_ref.NewKey();
    if (right.GetFirstKey(session, first.data())) right.SetItemKey(0, first.data());
  }
  // The entries moved in front of the right page's; its separator above
  // must fall to their first key. An empty page moves nothing.
  EngineBuffer separator;
  if (page_.ItemCount() > 0) {
    separator = key_ref.NewKey();
    if (!page_.GetFirstKey(session, separator.data())) separator.Free();
  }
  right.PrependItemsFrom(page_, 0, page_.ItemCount());
  right.SetPrevPage(page_.PrevPage());
  right.MarkDirty();
  right.AssertWhole(session);
  path.LevelUp();
  {
    TQELBTreePage parent(manager, key_ref, session, path.CurrentPage());
    parent.RemoveChild(session, path, false, separator.data());
  }
  path.LevelDown();
}

}  // namespace qel
