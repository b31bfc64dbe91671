// TQELBTreeNodeController: the tree operations on a node page, whose items
// are separator keys with child page numbers. A node's item i leads to the
// child whose entries are at or above item i's key and at or below item
// i + 1's (equal keys may straddle a split); item 0's key is never compared.
#pragma once

#include "engine/index/btree/btree_page_controller.h"

namespace qel {

class TQELBTreeNodeController : public TQELBTreePageController {
 public:
  using TQELBTreePageController::TQELBTreePageController;

  int32_t CompareEntryRef(bool exact, int32_t session, int32_t index, const uint8_t* ref,
                          const uint8_t* key) override;
  void Insert(int32_t session, const uint8_t* key, TQELKeyPath& path, const uint8_t* ref) override;
  bool Delete(int32_t session, const uint8_t* key, TQELKeyPath& path, const uint8_t* ref) override;
  void FreeTree(int32_t session, bool keep_root) override;
  void CheckTree(int32_t session, TQELKeyPath& path) override;
  bool FindEntry(int32_t session, const uint8_t* key, TQELKeyPath& path,
                 const uint8_t* ref) override;
  bool GoFirst(int32_t session, TQELKeyPath& path) override;
  bool GoLast(int32_t session, TQELKeyPath& path) override;
  bool Seek(int32_t session, bool forward, TQELKeyPath& path, int32_t kind,
            const uint8_t* key) override;
  bool GetFirstKey(int32_t session, uint8_t* key) override;
  bool GetLastKey(int32_t session, uint8_t* key) override;
  bool GetFirstEntry(int32_t session, uint8_t* key, uint8_t* ref) override;
  bool GetLastEntry(int32_t session, uint8_t* key, uint8_t* ref) override;

  // Inserts the entry of a new child after the path's entry at the current
  // level (appends while the node has at most one item); a null key is the
  // zero key. An over-capacity node splits in turn.
  void InsertChild(int32_t session, const uint8_t* key, TQELKeyPath& path, int32_t child);
  // Removes the entry at the path's current level after its child merged
  // into a sibling, keeping the separators above right. After a merge into
  // the right sibling, `separator` is the first key of the entries that
  // moved there (null when none moved).
  void RemoveChild(int32_t session, TQELKeyPath& path, bool merged_into_left,
                   const uint8_t* separator);

 private:
  // The children that can hold entries satisfying the kind: lo … hi.
  void ChildRange(int32_t session, int32_t kind, const uint8_t* key, int32_t& lo, int32_t& hi);
  // The child an entry (key, ref) belongs in.
  int32_t ChildFor(int32_t session, const uint8_t* key, const uint8_t* ref);
  void CollapseRoot(int32_t session);
  // Sets item `index`'s key of the page the path names at `level`.
  void SetKeyAtLevel(int32_t session, const TQELKeyPath& path, int32_t level, int32_t index,
                     const uint8_t* key);
};

}  // namespace qel
