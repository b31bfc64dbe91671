// TQELPinnedPage: holds one pin of a page and releases it on every path.
#pragma once

#include <utility>

#include "engine/storage/pages/page_manager.h"

namespace qel {

class TQELPinnedPage {
 public:
  TQELPinnedPage(TQELPageManager& manager, TQELPage* page) : manager_(&manager), page_(page) {}
  ~TQELPinnedPage() { Release(); }
  TQELPinnedPage(TQELPinnedPage&& other) noexcept
      : manager_(other.manager_), page_(std::exchange(other.page_, nullptr)) {}
  TQELPinnedPage& operator=(TQELPinnedPage&&) = delete;
  TQELPinnedPage(const TQELPinnedPage&) = delete;
  TQELPinnedPage& operator=(const TQELPinnedPage&) = delete;

  TQELPage* operator->() const { return page_; }
  TQELPage& operator*() const { return *page_; }
  TQELPage* get() const { return page_; }
  // Releases the page held (if any) and holds another.
  void Reset(TQELPage* page) {
    Release();
    page_ = page;
  }
  void Release() {
    if (page_ != nullptr) manager_->ReleasePage(std::exchange(page_, nullptr));
  }
  // Gives the pin to the caller, who must release it.
  TQELPage* Detach() { return std::exchange(page_, nullptr); }

 private:
  TQELPageManager* manager_;
  TQELPage* page_;
};

}  // namespace qel
