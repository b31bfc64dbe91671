// TQELBTreePageController: what the leaf and node controllers of a B-tree
// page share: the search within a page, and splitting and merging, which work
// alike on both levels.
//
// A controller works on the page it is bound to (the page owns it). The
// operations take the session whose page copies they read and change, and a
// key path that records the chain of pages from the root: descending
// operations push one entry per level; splits and merges use the path's
// current level to reach the parent of the page they change.
#pragma once

#include <cstdint>

#include "engine/core/values/scan_kind.h"
#include "engine/index/btree/key_path.h"

namespace qel {

class TQELBTreePage;

enum class TQELSearchMode : int32_t { FirstEqual = 0, LastEqual = 1, AnyEqual = 2 };

// BinarySearch statuses.
inline constexpr int32_t kSearchFound = 1;
inline constexpr int32_t kSearchNotFound = 2;
inline constexpr int32_t kSearchPageEmpty = 5;

struct TQELSearchResult {
  // The item found, or where the key would be inserted.
  int32_t Index = 0;
  int32_t Status = kSearchPageEmpty;
  bool Found() const { return Status == kSearchFound; }
};

class TQELBTreePageController {
 public:
  explicit TQELBTreePageController(TQELBTreePage& page) : page_(page) {}
  virtual ~TQELBTreePageController() = default;
  TQELBTreePageController(const TQELBTreePageController&) = delete;
  TQELBTreePageController& operator=(const TQELBTreePageController&) = delete;

  // -1, 0 or 1 as the entry (key, ref) orders before, with or after item
  // `index` of the page, for keys that compared equal.
  virtual int32_t CompareEntryRef(bool exact, int32_t session, int32_t index, const uint8_t* ref,
                                  const uint8_t* key) = 0;
  virtual void Insert(int32_t session, const uint8_t* key, TQELKeyPath& path,
                      const uint8_t* ref) = 0;
  // A null key looks for the reference alone.
  virtual bool Delete(int32_t session, const uint8_t* key, TQELKeyPath& path,
                      const uint8_t* ref) = 0;
  virtual void FreeTree(int32_t session, bool keep_root) = 0;
  virtual void CheckTree(int32_t session, TQELKeyPath& path) = 0;
  virtual bool FindEntry(int32_t session, const uint8_t* key, TQELKeyPath& path,
                         const uint8_t* ref) = 0;
  virtual bool GoFirst(int32_t session, TQELKeyPath& path) = 0;
  virtual bool GoLast(int32_t session, TQELKeyPath& path) = 0;
  virtual bool Seek(int32_t session, bool forward, TQELKeyPath& path, int32_t kind,
                    const uint8_t* key) = 0;
  // The key (and reference) of the subtree's first or last entry; false when
  // the subtree holds none (an empty root).
  virtual bool GetFirstKey(int32_t session, uint8_t* key) = 0;
  virtual bool GetLastKey(int32_t session, uint8_t* key) = 0;
  virtual bool GetFirstEntry(int32_t session, uint8_t* key, uint8_t* ref) = 0;
  virtual bool GetLastEntry(int32_t session, uint8_t* key, uint8_t* ref) = 0;

  // Bisection over items start … ItemCount - 1. Keys compare with `exact`;
  // when a reference is given, equal keys are ordered by CompareEntryRef.
  TQELSearchResult BinarySearch(bool exact, int32_t session, TQELSearchMode mode, int32_t start,
                                const uint8_t* ref, const uint8_t* key);

 protected:
  // Compares the search key with item `index`'s key. Leaves hand the item's
  // reference to the key format (a tie of truncated keys may read records);
  // node references are page numbers and are never handed on.
  int32_t CompareWithItem(bool exact, int32_t session, int32_t index, const uint8_t* key);

  // After an item went in at `index`: split when over capacity, else mark
  // the page dirty and record the entry on the path.
  void FinishInsert(int32_t session, TQELKeyPath& path, int32_t index);
  void SplitRoot(int32_t session, TQELKeyPath& path);
  void SplitPage(int32_t session, TQELKeyPath& path);
  // Merges this (underfull, non-root) page into a sibling that has room;
  // whether it did.
  bool TryMerge(int32_t session, TQELKeyPath& path);
  void MergeIntoLeft(int32_t session, TQELKeyPath& path, TQELBTreePage& left);
  void MergeIntoRight(int32_t session, TQELKeyPath& path, TQELBTreePage& right);
  bool CanMergeWith(const TQELBTreePage& sibling) const;

  TQELBTreePage& page_;
};

}  // namespace qel
