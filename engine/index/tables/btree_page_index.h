// TQELBTreePageIndex: a B-tree from a page number to a 16-bit value, kept by
// disk tables for their record pages (records on the page) and small-BLOB
// pages (bytes used), so that a page with room is found without reading the
// pages themselves.
//
// The owner creates the tree (or adopts a stored root page number) with the
// table's page manager and saves the root page number in the table's
// metadata. Every change is made on the session's page copies.
#pragma once

#include <cstdint>

#include "engine/index/btree/btree.h"
#include "engine/index/btree/page_key_ref.h"

namespace qel {

class TQELPageManager;

class TQELBTreePageIndex {
 public:
  explicit TQELBTreePageIndex(TQELPageManager& manager);
  virtual ~TQELBTreePageIndex() = default;
  TQELBTreePageIndex(const TQELBTreePageIndex&) = delete;
  TQELBTreePageIndex& operator=(const TQELBTreePageIndex&) = delete;

  // Whether a page holding `value` can take `amount` more.
  virtual bool HasRoom(int32_t value, int32_t amount) const = 0;

  void CreateIndex(int32_t session);
  void DropIndex(int32_t session);
  void EmptyIndex(int32_t session);
  void SetRootPage(int32_t page_no) { root_ = page_no; }
  int32_t RootPage() const { return root_; }

  // Positions the path on the page's entry; 20117 without a tree.
  bool Locate(int32_t session, int32_t page_no, TQELKeyPath& path);
  // The value (20107) or page number (20103) of the entry a path ends on;
  // writing the value: 20108 on an empty path.
  int32_t ValueAtPath(int32_t session, const TQELKeyPath& path);
  int32_t PageAtPath(int32_t session, const TQELKeyPath& path);
  void SetValueAtPath(int32_t session, const TQELKeyPath& path, int32_t value);

  // A page whose value has room for `amount`, looking only at the last and
  // the first leaf; -1 when neither has one (or the index is empty).
  int32_t FindPageWithRoom(int32_t session, int32_t amount);
  // Adds `amount` to the page's value, or enters the page with it (20118
  // without a tree; 20106 when the page has no room).
  void AddToPage(int32_t session, int32_t amount, int32_t page_no);
  // Lowers the page's value by `amount`, or sets it to `new_value` when that
  // is not -1; a value of 0 takes the page out of the index. 20110 without a
  // tree, 20111 for a page without an entry, 20112 when the value is 0.
  void SubtractFromPage(int32_t session, int32_t amount, int32_t new_value, int32_t page_no);

 protected:
  TQELBTree Tree();
  void RequireRoot(int32_t code) const;

  TQELPageManager& manager_;
  TQELPageKeyRef key_ref_;
  int32_t root_ = -1;
};

// Record pages and how many records each holds.
class TQELBTreeRecordPageIndex : public TQELBTreePageIndex {
 public:
  using TQELBTreePageIndex::TQELBTreePageIndex;

  int32_t RecordsPerPage = 0;

  bool HasRoom(int32_t value, int32_t /*amount*/) const override { return value < RecordsPerPage; }

  int32_t FindPageWithRoom(int32_t session) {
    return TQELBTreePageIndex::FindPageWithRoom(session, 1);
  }
  // The first or last page in page-number order; false when the index is
  // empty (20115 / 20116 without a tree).
  bool FirstPage(int32_t session, int32_t& page_no);
  bool LastPage(int32_t session, int32_t& page_no);
  // The page after or before `page_no`, which must be in the index (20104 /
  // 20105); false at the end.
  bool NextPage(int32_t session, int32_t page_no, int32_t& next);
  bool PriorPage(int32_t session, int32_t page_no, int32_t& prior);
  // The nearest page above or below `page_no`, which need not be in the
  // index (a page whose last record was just deleted is not); false when
  // there is none or no tree.
  bool PageAfter(int32_t session, int32_t page_no, int32_t& next);
  bool PageBefore(int32_t session, int32_t page_no, int32_t& prior);

  // Record n (from 0) in page order: its page and its ordinal there (20113
  // past the last record).
  void PositionToPage(int32_t session, int64_t position, int32_t& page_no, int32_t& ordinal);
  // The records on the pages before `page_no`, plus `ordinal` (20114 for a
  // page without an entry).
  int64_t PageToPosition(int32_t session, int32_t page_no, int32_t ordinal);
  // Raises 20292 when the records of all pages do not add up to `expected`.
  void VerifyTotal(int32_t session, int64_t expected);
};

// Small-BLOB pages and the bytes used in each.
class TQELBTreeBlobPageIndex : public TQELBTreePageIndex {
 public:
  using TQELBTreePageIndex::TQELBTreePageIndex;

  bool HasRoom(int32_t value, int32_t amount) const override;
  // The page's value, or -1 when it has no entry.
  int32_t ValueOfPage(int32_t session, int32_t page_no);
};

}  // namespace qel
