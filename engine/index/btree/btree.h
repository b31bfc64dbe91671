// TQELBTree: one B-tree as its owner sees it, a root page number and a key
// format over a page manager, with the operations the indexes build on.
//
// It starts every operation at the root, pinned for the operation, and keeps
// the root page number for the tree's whole life: splits and collapses happen
// below it. The owner stores the number (an index definition's root page, a
// page index's root field) and hands it back when it opens the tree again.
#pragma once

#include <cstdint>

#include "engine/core/values/scan_kind.h"
#include "engine/index/btree/btree_key_ref.h"
#include "engine/index/btree/key_path.h"
#include "engine/index/btree/key_path_step.h"

namespace qel {

class TQELPageManager;

// Raises 10530 when items of the key format would not fit a page of
// `data_size` bytes at least four times, leaves and nodes alike.
void CheckItemsFitPage(const TQELBTreeKeyRef& key_ref, int32_t data_size);

class TQELBTree {
 public:
  TQELBTree(TQELPageManager& manager, TQELBTreeKeyRef& key_ref, int32_t root_page = -1,
            const TQELPathStepCodes& step_codes = kRecordIndexStepCodes);

  // Makes the empty root and answers its page number.
  int32_t Create(int32_t session);
  int32_t RootPage() const { return root_page_; }
  TQELPageManager& Manager() const { return manager_; }
  TQELBTreeKeyRef& KeyRef() const { return key_ref_; }

  void Insert(int32_t session, const uint8_t* key, const uint8_t* ref);
  // Whether the entry was there. A null key looks for the reference alone.
  bool Delete(int32_t session, const uint8_t* key, const uint8_t* ref);
  bool FindEntry(int32_t session, const uint8_t* key, const uint8_t* ref, TQELKeyPath& path);
  // Positions on the first (forward) or last entry that satisfies `kind`
  // against `key`.
  bool Seek(int32_t session, bool forward, int32_t kind, const uint8_t* key, TQELKeyPath& path);
  bool GoFirst(int32_t session, TQELKeyPath& path);
  bool GoLast(int32_t session, TQELKeyPath& path);
  bool Next(int32_t session, TQELKeyPath& path);
  bool Prior(int32_t session, TQELKeyPath& path);
  // Copies the key and reference of the entry the path ends on (either may
  // be null).
  void ReadEntry(int32_t session, const TQELKeyPath& path, uint8_t* key, uint8_t* ref);

  // Loads an empty tree from `count` leaf items (key then reference, packed)
  // already in tree order, level by level from the leaves up, each page
  // filled evenly; the top level ends up in the root page. Much cheaper than
  // inserting the items one by one: no searches and no splits.
  void BulkLoad(int32_t session, const uint8_t* items, int64_t count);

  // Frees every page but the root and makes the root an empty leaf again.
  void Empty(int32_t session);
  // Frees every page; the root page number becomes -1.
  void Drop(int32_t session);
  // Raises the first integrity fault of the tree.
  void Check(int32_t session);

 private:
  TQELPageManager& manager_;
  TQELBTreeKeyRef& key_ref_;
  int32_t root_page_;
  TQELPathStepCodes step_codes_;
};

}  // namespace qel
