// TQELSortedPageList; see sorted_page_list.h.
#include "engine/storage/pages/sorted_page_list.h"

#include <algorithm>

#include "engine/codec/debug_checks.h"
#include "engine/codec/qel_exception.h"

namespace qel {
namespace {

// Caps the grow and shrink steps, which double from 1000: 1000, 2000, 4000, 8000, then 10000 from
// then on.
constexpr size_t kMaxStep = 10000;

}  // namespace

// Where page_no is or would go: for keys 3 4 17, page 5 gives 2 and page 99 gives 3.
size_t TQELSortedPageList::IndexOf(int32_t page_no) const {
  return static_cast<size_t>(std::lower_bound(keys_.begin(), keys_.end(), page_no) -
                             keys_.begin());
}

// IndexOf also answers for an absent number, so the key at that position must match exactly.
TQELPage* TQELSortedPageList::Find(int32_t page_no) const {
  const size_t i = IndexOf(page_no);
  return i < keys_.size() && keys_[i] == page_no ? entries_[i].page.get() : nullptr;
}

// Reserving by a step keeps reallocation rare: the first insert reserves 1000, the 1001st reserves
// max(1000 + 2000, 1001) = 3000, after which the step is 4000.
void TQELSortedPageList::GrowFor(size_t count) {
  if (count <= capacity_) return;
  capacity_ = std::max(capacity_ + grow_step_, count);
  grow_step_ = std::min(grow_step_ * 2, kMaxStep);
  keys_.reserve(capacity_);
  entries_.reserve(capacity_);
}

// An empty list gives back all its storage. Otherwise the list shrinks to its count only when the
// unused room exceeds the shrink step, which then doubles: capacity 3000 with 1000 pages left
// shrinks to 1000.
void TQELSortedPageList::ShrinkAfterRemoval() {
  if (entries_.empty()) {
    std::vector<int32_t>().swap(keys_);
    std::vector<Entry>().swap(entries_);
    capacity_ = 0;
    return;
  }
  if (capacity_ - entries_.size() > shrink_step_) {
    keys_.shrink_to_fit();
    entries_.shrink_to_fit();
    capacity_ = entries_.size();
    shrink_step_ = std::min(shrink_step_ * 2, kMaxStep);
  }
}

void TQELSortedPageList::LinkNewest(TQELPage* page) {
  page->LruNewer = nullptr;
  page->LruOlder = newest_;
  if (newest_ != nullptr) {
    newest_->LruNewer = page;
  } else {
    oldest_ = page;
  }
  newest_ = page;
}

// A missing neighbour means the page was an end of the chain, so that end moves to the other
// neighbour.
void TQELSortedPageList::Unlink(TQELPage* page) {
  if (page->LruOlder != nullptr) {
    page->LruOlder->LruNewer = page->LruNewer;
  } else {
    oldest_ = page->LruNewer;
  }
  if (page->LruNewer != nullptr) {
    page->LruNewer->LruOlder = page->LruOlder;
  } else {
    newest_ = page->LruOlder;
  }
  page->LruOlder = page->LruNewer = nullptr;
}

TQELPage* TQELSortedPageList::Insert(std::unique_ptr<TQELPage> page) {
  const int32_t key = page->PageNo;
  const size_t i = IndexOf(key);
  // Reserving first means neither array reallocates during the two inserts below.
  GrowFor(entries_.size() + 1);
  page->List = this;
  TQELPage* raw = page.get();
  keys_.insert(keys_.begin() + static_cast<std::ptrdiff_t>(i), key);
  // A new page gets the highest stamp and joins the chain as the newest.
  raw->UseStamp = ++stamp_;
  entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(i), Entry{key, std::move(page)});
  LinkNewest(raw);
  return raw;
}

std::unique_ptr<TQELPage> TQELSortedPageList::Extract(int32_t page_no) {
  if (entries_.empty()) {
    throw EQELException(20165, "TSortedPageList.Delete - no elements in array!");
  }
  const size_t i = IndexOf(page_no);
  if (i >= keys_.size() || keys_[i] != page_no) {
    throw EQELException(20166,
                        "TSortedPageList.Delete - element not found, key = %d, itemCount = %d",
                        {page_no, static_cast<int64_t>(entries_.size())});
  }
  std::unique_ptr<TQELPage> page = std::move(entries_[i].page);
  keys_.erase(keys_.begin() + static_cast<std::ptrdiff_t>(i));
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
  Unlink(page.get());
  // Clearing List makes a later Touch of the handed-over page fail with 20167.
  page->List = nullptr;
  ShrinkAfterRemoval();
  return page;
}

size_t TQELSortedPageList::DeleteLeastRecentlyUsed(size_t count) {
  // The pages to go leave the recency chain and their list first; then one
  // pass closes the gaps, instead of moving the array's tail per page.
  size_t marked = 0;
  // Pinned pages (UseCount above 0) are skipped. newer is read first because Unlink clears the
  // page's links.
  for (TQELPage* page = oldest_; page != nullptr && marked < count;) {
    TQELPage* newer = page->LruNewer;
    if (page->UseCount <= 0) {
      Unlink(page);
      page->List = nullptr;
      ++marked;
    }
    page = newer;
  }
  if (marked == 0) return 0;
  size_t kept = 0;
  // Survivors slide down in order, so both arrays stay sorted; a marked page is freed when it is
  // overwritten or when resize cuts the tail.
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].page->List != this) continue;  // freed when the array shrinks
    if (kept != i) {
      keys_[kept] = keys_[i];
      entries_[kept] = std::move(entries_[i]);
    }
    ++kept;
  }
  keys_.resize(kept);
  entries_.resize(kept);
  ShrinkAfterRemoval();
  return marked;
}

std::vector<std::unique_ptr<TQELPage>> TQELSortedPageList::ExtractFirst(size_t count) {
  // count is clamped to the size; the pages come out in ascending order because the entries are
  // sorted.
  count = std::min(count, entries_.size());
  std::vector<std::unique_ptr<TQELPage>> pages;
  pages.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    entries_[i].page->List = nullptr;
    Unlink(entries_[i].page.get());
    pages.push_back(std::move(entries_[i].page));
  }
  keys_.erase(keys_.begin(), keys_.begin() + static_cast<std::ptrdiff_t>(count));
  entries_.erase(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(count));
  ShrinkAfterRemoval();
  return pages;
}

void TQELSortedPageList::Touch(const TQELPage* page) {
  // List is the cheap check; debug builds also confirm by a search that the entry is this very
  // page.
  if (page->List != this) throw EQELException(20167, "Page not found");
  if constexpr (kDebugChecks) {
    if (Find(page->PageNo) != page) throw EQELException(20167, "Page not found");
  }
  // The list owns its pages; the constness is the caller's view.
  TQELPage* held = const_cast<TQELPage*>(page);
  held->UseStamp = ++stamp_;
  Unlink(held);
  LinkNewest(held);
}

TQELPage* TQELSortedPageList::LeastRecentlyUsed(bool unpinned_only) const {
  // Pinned pages are few (the pages of the operations running now), so the
  // walk from the oldest end stops after a handful of steps.
  for (TQELPage* page = oldest_; page != nullptr; page = page->LruNewer) {
    // Null when every page is pinned or the list is empty.
    if (!unpinned_only || page->UseCount <= 0) return page;
  }
  return nullptr;
}

void TQELSortedPageList::Clear() {
  oldest_ = newest_ = nullptr;
  keys_.clear();
  // Destroying the entries frees the pages. ShrinkAfterRemoval then sets capacity to 0, while the
  // grow step keeps its doubled value.
  entries_.clear();
  ShrinkAfterRemoval();
}

}  // namespace qel
