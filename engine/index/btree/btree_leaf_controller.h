// TQELBTreeLeafController: the tree operations on a leaf page, where the
// entries (key and reference) live.
#pragma once

#include "engine/index/btree/btree_page_controller.h"

namespace qel {

class TQELBTreeLeafController : public TQELBTreePageController {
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

 private:
  // The item holding exactly (key, ref), or -1; a null key scans the page
  // for the reference.
  int32_t Locate(int32_t session, const uint8_t* key, const uint8_t* ref);
  // The leaf's item index for a seek, or -1 when no item of this leaf
  // satisfies it.
  int32_t SeekIndex(int32_t session, bool forward, int32_t kind, const uint8_t* key);
  bool CopyEntry(int32_t index, uint8_t* key, uint8_t* ref) const;
};

}  // namespace qel
