// Leaf operations: entries go in at their (key, reference) place, come out
// with a merge when the leaf falls below half full, and a seek picks the
// leaf's item that satisfies a comparison. Leaves compare keys exactly: where
// truncated keys tie, the key format decides from the full values.
#include "engine/index/btree/btree_leaf_controller.h"

#include <cstring>

#include "engine/index/btree/btree_checker.h"
#include "engine/index/btree/btree_page.h"

namespace qel {

// Only the references are compared, in the record-ID order of CompareRecordIDs.
int32_t TQELBTreeLeafController::CompareEntryRef(bool /*exact*/, int32_t /*session*/, int32_t index,
                                                 const uint8_t* ref, const uint8_t* /*key*/) {
  return CompareRecordIDs(ref, page_.ItemRef(index), page_.KeyRef().RefSize);
}

void TQELBTreeLeafController::Insert(int32_t session, const uint8_t* key, TQELKeyPath& path,
                                     const uint8_t* ref) {
  // The reference goes into the search as well as the key. FinishInsert then carries on from the
  // index where the item went.
  const int32_t index = BinarySearch(true, session, TQELSearchMode::AnyEqual, 0, ref, key).Index;
  page_.InsertItem(index, key, ref);
  FinishInsert(session, path, index);
}

int32_t TQELBTreeLeafController::Locate(int32_t session, const uint8_t* key, const uint8_t* ref) {
  const int32_t count = page_.ItemCount();
  const int32_t ref_size = page_.KeyRef().RefSize;
  // Without a key the page cannot be searched, so each reference is compared byte for byte. The
  // node walks every child the same way.
  if (key == nullptr) {
    for (int32_t i = 0; i < count; ++i) {
      if (std::memcmp(page_.ItemRef(i), ref, static_cast<size_t>(ref_size)) == 0) return i;
    }
    return -1;
  }
  const TQELSearchResult found =
      BinarySearch(true, session, TQELSearchMode::FirstEqual, 0, ref, key);
  if (!found.Found()) return -1;
  // The first item with an equal key; the reference sits among the equal
  // keys that follow.
  for (int32_t i = found.Index; i < count; ++i) {
    if (std::memcmp(page_.ItemRef(i), ref, static_cast<size_t>(ref_size)) == 0) return i;
    // Stops as soon as the next item's key differs. For example, keys [4, 7, 7, 9] with key 7 look
    // at items 1 and 2 only, then answer -1.
    if (i + 1 < count && CompareWithItem(true, session, i + 1, key) != 0) return -1;
  }
  return -1;
}

bool TQELBTreeLeafController::Delete(int32_t session, const uint8_t* key, TQELKeyPath& path,
                                     const uint8_t* ref) {
  const int32_t index = Locate(session, key, ref);
  if (index < 0) return false;
  page_.RemoveItem(index);
  page_.MarkDirty();
  // After the removal, the items that were on either side of it sit at index - 1 and index. Only
  // that pair needs rechecking.
  page_.AssertChanged(session, index - 1, index);
  // TryMerge runs only when the leaf is underfull, after the entry is already gone and the page is
  // marked dirty.
  if (page_.IsUnderfull()) TryMerge(session, path);
  return true;
}

bool TQELBTreeLeafController::FindEntry(int32_t session, const uint8_t* key, TQELKeyPath& path,
                                        const uint8_t* ref) {
  const int32_t index = Locate(session, key, ref);
  if (index < 0) return false;
  // The path now ends on the leaf's item, which ReadEntry and the stepping calls start from.
  path.Push(page_.PageNo(), index, page_.ItemCount());
  return true;
}

void TQELBTreeLeafController::FreeTree(int32_t session, bool keep_root) {
  // The page is freed unless it is the root and the caller asked to keep the root.
  if (!(page_.IsRoot() && keep_root)) page_.Manager().RemovePage(session, page_.PageNo());
}

void TQELBTreeLeafController::CheckTree(int32_t session, TQELKeyPath& path) {
  TQELBTreeChecker(session).CheckSubtree(page_, path);
}

bool TQELBTreeLeafController::GoFirst(int32_t /*session*/, TQELKeyPath& path) {
  // An empty leaf pushes nothing and answers false.
  if (page_.ItemCount() == 0) return false;
  path.Push(page_.PageNo(), 0, page_.ItemCount());
  return true;
}

bool TQELBTreeLeafController::GoLast(int32_t /*session*/, TQELKeyPath& path) {
  const int32_t count = page_.ItemCount();
  if (count == 0) return false;
  path.Push(page_.PageNo(), count - 1, count);
  return true;
}

int32_t TQELBTreeLeafController::SeekIndex(int32_t session, bool forward, int32_t kind,
                                           const uint8_t* key) {
  const int32_t count = page_.ItemCount();
  if (count == 0) return -1;
  // With no comparison, or no key, any item qualifies: the first one going forward, the last one
  // going backward.
  if (kind == skNone || key == nullptr) return forward ? 0 : count - 1;
  auto search = [&](TQELSearchMode mode) {
    return BinarySearch(true, session, mode, 0, nullptr, key);
  };
  // Just past the last equal key (or where the key would go): the first
  // item greater than the key.
  auto first_greater = [&] {
    const TQELSearchResult last = search(TQELSearchMode::LastEqual);
    return last.Found() ? last.Index + 1 : last.Index;
  };
  if (forward) {
    switch (kind) {
      case skEqual: {
        const TQELSearchResult first = search(TQELSearchMode::FirstEqual);
        return first.Found() ? first.Index : -1;
      }
      case skLess:
        // Going forward with "less", the first item is the answer whenever any item lies below the
        // key. That is the case when the first equal key, or the place it would go, is past item
        // 0.
        return search(TQELSearchMode::FirstEqual).Index >= 1 ? 0 : -1;
      case skGreater: {
        const int32_t index = first_greater();
        // For example, keys [10, 20, 20, 30] with key 20: LastEqual finds item 2, so item 3 is the
        // first greater. With key 30 the index is 4, past the end, and the leaf misses.
        return index < count ? index : -1;
      }
      case skLessOrEqual: {
        const TQELSearchResult first = search(TQELSearchMode::FirstEqual);
        // The first item qualifies when it is below the key or equal to it.
        return first.Found() || first.Index >= 1 ? 0 : -1;
      }
      case skGreaterOrEqual: {
        const int32_t index = search(TQELSearchMode::FirstEqual).Index;
        return index < count ? index : -1;
      }
      default:
        return -1;
    }
  }
  switch (kind) {
    case skEqual: {
      const TQELSearchResult last = search(TQELSearchMode::LastEqual);
      return last.Found() ? last.Index : -1;
    }
    case skLess: {
      // Takes the item just before the first equal key, or before the place it would go. For
      // example, key 20 in [10, 20, 20, 30] gives item 0.
      const int32_t index = search(TQELSearchMode::FirstEqual).Index - 1;
      return index >= 0 ? index : -1;
    }
    case skGreater:
      // Backward seeks that look above the key answer the leaf's last item whenever any item
      // qualifies at all.
      return first_greater() < count ? count - 1 : -1;
    case skLessOrEqual: {
      const TQELSearchResult last = search(TQELSearchMode::LastEqual);
      // Without an equal key, the reported index is where the key would go, so the item before it
      // is the last one below. For example, key 25 in [10, 20, 20, 30] gives 3 - 1, which is item
      // 2.
      const int32_t index = last.Found() ? last.Index : last.Index - 1;
      return index >= 0 ? index : -1;
    }
    case skGreaterOrEqual:
      return search(TQELSearchMode::AnyEqual).Index < count ? count - 1 : -1;
    default:
      return -1;
  }
}

bool TQELBTreeLeafController::Seek(int32_t session, bool forward, TQELKeyPath& path, int32_t kind,
                                   const uint8_t* key) {
  const int32_t index = SeekIndex(session, forward, kind, key);
  // A miss pushes nothing, so a node seeking over several children tries the next one with the
  // path unchanged.
  if (index < 0) return false;
  path.Push(page_.PageNo(), index, page_.ItemCount());
  return true;
}

bool TQELBTreeLeafController::CopyEntry(int32_t index, uint8_t* key, uint8_t* ref) const {
  // Covers the empty leaf too: GetLastKey then asks for index -1 and gets false.
  if (index < 0 || index >= page_.ItemCount()) return false;
  if (key != nullptr) std::memcpy(key, page_.ItemKey(index), static_cast<size_t>(page_.KeySize()));
  if (ref != nullptr) std::memcpy(ref, page_.ItemRef(index), static_cast<size_t>(page_.RefSize()));
  return true;
}

bool TQELBTreeLeafController::GetFirstKey(int32_t /*session*/, uint8_t* key) {
  return CopyEntry(0, key, nullptr);
}

bool TQELBTreeLeafController::GetLastKey(int32_t /*session*/, uint8_t* key) {
  return CopyEntry(page_.ItemCount() - 1, key, nullptr);
}

bool TQELBTreeLeafController::GetFirstEntry(int32_t /*session*/, uint8_t* key, uint8_t* ref) {
  return CopyEntry(0, key, ref);
}

bool TQELBTreeLeafController::GetLastEntry(int32_t /*session*/, uint8_t* key, uint8_t* ref) {
  return CopyEntry(page_.ItemCount() - 1, key, ref);
}

}  // namespace qel
