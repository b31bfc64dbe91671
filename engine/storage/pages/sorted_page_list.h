// TQELSortedPageList: pages sorted by page number, found by binary search,
// each stamped (TQELPage::UseStamp) with the list's use counter so that the least recently used
// page is the one with the smallest stamp. The pages are also chained in
// stamp order (oldest first), so finding the least recently used page does
// not scan the list: a cache miss in a full cache costs the same as in an
// empty one.
//
// The list owns its pages: moving a page to another list is Extract then
// Insert. Capacity grows and shrinks in steps that start at 1000 and double
// on each use up to 10000, so a busy list neither reallocates on every insert
// nor keeps a large array after it empties.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/storage/pages/page.h"

namespace qel {

class TQELSortedPageList {
 public:
  struct Entry {
    int32_t page_no;
    std::unique_ptr<TQELPage> page;
  };

  TQELPage* Find(int32_t page_no) const;
  // Inserts the page (its number must not be in the list) with a new stamp.
  TQELPage* Insert(std::unique_ptr<TQELPage> page);
  // Removes the page and hands it over (20165 when empty, 20166 when absent).
  std::unique_ptr<TQELPage> Extract(int32_t page_no);
  // Removes and frees the page.
  void Delete(int32_t page_no) { Extract(page_no); }
  // Removes and frees up to `count` of the least recently used pages that
  // nobody holds, in one pass over the list; answers how many went.
  size_t DeleteLeastRecentlyUsed(size_t count);
  // Removes the `count` pages with the lowest numbers at once and hands them
  // over in ascending order.
  std::vector<std::unique_ptr<TQELPage>> ExtractFirst(size_t count);
  // Gives the page a new stamp (20167 when the list does not hold it). A
  // page knows its list, so this costs no search.
  void Touch(const TQELPage* page);
  // The page with the smallest stamp, or null when empty; with
  // unpinned_only, the least recently used page nobody holds.
  TQELPage* LeastRecentlyUsed(bool unpinned_only = false) const;
  void Clear();

  size_t Count() const { return entries_.size(); }
  bool Empty() const { return entries_.empty(); }
  size_t Capacity() const { return capacity_; }
  const std::vector<Entry>& Entries() const { return entries_; }

 private:
  size_t IndexOf(int32_t page_no) const;  // lower bound
  void GrowFor(size_t count);
  void ShrinkAfterRemoval();
  // The recency chain: a page goes in as the newest and leaves from anywhere.
  void LinkNewest(TQELPage* page);
  void Unlink(TQELPage* page);

  // Two parallel arrays in ascending page order: the page numbers alone, so
  // that a search touches one small dense array, and the entries.
  std::vector<int32_t> keys_;
  std::vector<Entry> entries_;
  int64_t stamp_ = 0;
  size_t capacity_ = 0;
  size_t grow_step_ = 1000;
  size_t shrink_step_ = 1000;
  TQELPage* oldest_ = nullptr;
  TQELPage* newest_ = nullptr;
};

}  // namespace qel
