// TQELBTreePage: the B-tree view of one pinned page of type 12, and the
// layout every tree page shares.
//
// A tree page is a small header followed by fixed-size items in key order
// (offsets within the page's data area, little-endian):
//
//   0  u8   IsRoot          10  u8   EmptyRootMark (written, never read)
//   1  u8   IsLeaf          11  u8   WideItems (0; else items are 6 longer)
//   2  i32  PrevPage (-1)   12  u16  KeySize
//   6  i32  NextPage (-1)   14  u16  ItemCount
//                           16  u16  ExtraSize (0)
//   18 + ExtraSize: ItemCount items of ItemSize bytes, each key then reference
//
// A leaf item's reference is the key format's (a record ID, or a 16-bit value
// of a page index); a node item's is the signed 32-bit child page number.
//
// The view holds one pin of its page and releases it when it goes, on every
// path. Every tree operation is handed to the leaf controller or the node
// controller, as the page's IsLeaf says. One view lives for one operation on
// one page; several views of the same page may exist at once (a split reaches
// a parent that an outer call also holds), so the view caches nothing that
// lives in the page.
//
// A page that is full still takes one more item before it splits: the view
// then works on a scratch copy of the data area one item longer, and writes
// the copy back once the split has brought the items within the page. Nothing
// is ever written past the pinned page's buffer.
#pragma once

#include <cstdint>

#include "engine/codec/debug_checks.h"
#include "engine/codec/engine_buffer.h"
#include "engine/index/btree/btree_key_ref.h"
#include "engine/index/btree/btree_leaf_controller.h"
#include "engine/index/btree/btree_node_controller.h"
#include "engine/index/btree/key_path.h"
#include "engine/storage/pages/pinned_page.h"

namespace qel {

struct TQELBTreeLayout {
  static constexpr int32_t kIsRoot = 0;
  static constexpr int32_t kIsLeaf = 1;
  static constexpr int32_t kPrevPage = 2;
  static constexpr int32_t kNextPage = 6;
  static constexpr int32_t kEmptyRootMark = 10;
  static constexpr int32_t kWideItems = 11;
  static constexpr int32_t kKeySize = 12;
  static constexpr int32_t kItemCount = 14;
  static constexpr int32_t kExtraSize = 16;
  static constexpr int32_t kHeaderSize = 18;
  static constexpr int32_t kChildRefSize = 4;
  static constexpr int32_t kWideItemExtra = 6;
  static constexpr uint16_t kPageType = 12;
};

class TQELBTreePage {
 public:
  struct NewPage {};

  // Pins page `page_no` of the session (type 12, checked for validity).
  TQELBTreePage(TQELPageManager& manager, TQELBTreeKeyRef& key_ref, int32_t session,
                int32_t page_no);
  // Adds a page of type 12 for the session, with a blank header (InitPage).
  TQELBTreePage(TQELPageManager& manager, TQELBTreeKeyRef& key_ref, int32_t session, NewPage);
  // Takes over one pin of an already pinned page.
  TQELBTreePage(TQELPageManager& manager, TQELBTreeKeyRef& key_ref, TQELPage* pinned);
  ~TQELBTreePage();
  TQELBTreePage(const TQELBTreePage&) = delete;
  TQELBTreePage& operator=(const TQELBTreePage&) = delete;

  TQELPageManager& Manager() const { return *manager_; }
  TQELBTreeKeyRef& KeyRef() const { return *key_ref_; }
  TQELPage* Page() const { return pin_.get(); }
  int32_t PageNo() const { return pin_->PageNo; }
  void MarkDirty() const { pin_->Dirty = true; }

  // Header fields.
  bool IsRoot() const { return data_[TQELBTreeLayout::kIsRoot] != 0; }
  void SetIsRoot(bool on) { data_[TQELBTreeLayout::kIsRoot] = on ? 1 : 0; }
  bool IsLeaf() const { return data_[TQELBTreeLayout::kIsLeaf] != 0; }
  void SetIsLeaf(bool on) { data_[TQELBTreeLayout::kIsLeaf] = on ? 1 : 0; }
  int32_t PrevPage() const;
  void SetPrevPage(int32_t page_no);
  int32_t NextPage() const;
  void SetNextPage(int32_t page_no);
  uint8_t WideItems() const { return data_[TQELBTreeLayout::kWideItems]; }
  int32_t KeySize() const;
  int32_t ItemCount() const;
  void SetItemCount(int32_t count);
  int32_t ExtraSize() const;

  // Bytes of the data area: the page manager's page data size.
  int32_t DataSize() const { return data_size_; }
  // The reference size of this page's items: the key format's in a leaf, a
  // child page number in a node.
  int32_t RefSize() const;
  int32_t ItemSize() const;
  // Whether the page cannot take one more item / holds more than fit (only
  // while a split is pending) / holds less than half a page of items.
  bool IsFull() const;
  bool IsOverCapacity() const;
  bool IsUnderfull() const;

  uint8_t* ItemKey(int32_t index) const;
  uint8_t* ItemRef(int32_t index) const;
  int32_t ChildPage(int32_t index) const;
  // A null key writes a zero key.
  void SetItemKey(int32_t index, const uint8_t* key);
  void SetItemRef(int32_t index, const uint8_t* ref);

  // Opens a gap at `index` and writes the item there (a null key leaves the
  // zero key). A full page moves to its scratch copy first.
  void InsertItem(int32_t index, const uint8_t* key, const uint8_t* ref);
  // Closes the gap of item `index`; 20025 on a page without items.
  void RemoveItem(int32_t index);
  // This page takes the other page's header and `count` of its items from
  // `start`, which become its only items.
  void CopyItemsFrom(const TQELBTreePage& other, int32_t start, int32_t count);
  void AppendItemsFrom(const TQELBTreePage& other, int32_t start, int32_t count);
  void PrependItemsFrom(const TQELBTreePage& other, int32_t start, int32_t count);
  // Writes the scratch copy back once the items fit the page again.
  void SettleOverflow();

  // Blank header: no items, no links, not a root, a node.
  void InitPage();
  // An empty root leaf of the key format.
  void InitEmptyRoot();

  // Invariant checks after a change, in the builds that check the engine's
  // invariants (kDebugChecks); nothing in other builds. They raise what the
  // integrity check raises for the same fault (TQELBTreeChecker).
  //
  // The header and the order of items `first` … `last` (only the changed
  // items and their neighbours need checking when the rest was in order).
  void AssertChanged(int32_t session, int32_t first, int32_t last) {
    if constexpr (kDebugChecks) CheckChanged(session, first, last);
  }
  void AssertWhole(int32_t session) {
    if constexpr (kDebugChecks) CheckChanged(session, 0, ItemCount() - 1);
  }
  // Of a node: child `index` (pinned by the caller, or here) holds no key
  // outside its separators.
  void AssertChildBetweenSeparators(int32_t session, int32_t index, TQELBTreePage& child) {
    if constexpr (kDebugChecks) CheckChildBetweenSeparators(session, index, &child);
  }
  void AssertChildBetweenSeparators(int32_t session, int32_t index) {
    if constexpr (kDebugChecks) CheckChildBetweenSeparators(session, index, nullptr);
  }

  // The controller of the page's kind.
  TQELBTreePageController& Controller();

  // Tree operations, handed to the controller of the page's kind.
  void Insert(int32_t session, const uint8_t* key, TQELKeyPath& path, const uint8_t* ref);
  // Node only (20020 on a leaf).
  void InsertChild(int32_t session, const uint8_t* key, TQELKeyPath& path, int32_t child);
  bool Delete(int32_t session, const uint8_t* key, TQELKeyPath& path, const uint8_t* ref);
  // Node only (20024 on a leaf). `separator`, when given, is the first key of
  // the entries that moved into the right sibling.
  void RemoveChild(int32_t session, TQELKeyPath& path, bool merged_into_left,
                   const uint8_t* separator = nullptr);
  bool FindEntry(int32_t session, const uint8_t* key, TQELKeyPath& path, const uint8_t* ref);
  bool GoFirst(int32_t session, TQELKeyPath& path);
  bool GoLast(int32_t session, TQELKeyPath& path);
  // An empty page answers false without asking a controller.
  bool Seek(int32_t session, bool forward, TQELKeyPath& path, int32_t kind, const uint8_t* key);
  void FreeTree(int32_t session, bool keep_root);
  void CheckTree(int32_t session, TQELKeyPath& path);
  bool GetFirstKey(int32_t session, uint8_t* key);
  bool GetLastKey(int32_t session, uint8_t* key);
  bool GetFirstEntry(int32_t session, uint8_t* key, uint8_t* ref);
  bool GetLastEntry(int32_t session, uint8_t* key, uint8_t* ref);

 private:
  uint8_t* ItemAt(int32_t index) const;
  void MoveToOverflow();
  void CheckChanged(int32_t session, int32_t first, int32_t last);
  void CheckChildBetweenSeparators(int32_t session, int32_t index, TQELBTreePage* child);

  TQELPageManager* manager_;
  TQELBTreeKeyRef* key_ref_;
  TQELPinnedPage pin_;
  int32_t data_size_;
  // The page's data area, or the scratch copy while a split is pending.
  uint8_t* data_;
  EngineBuffer overflow_;
  TQELBTreeLeafController leaf_;
  TQELBTreeNodeController node_;
};

}  // namespace qel
