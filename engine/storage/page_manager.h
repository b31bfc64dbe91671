// TQELPageManager: pinned pages by number, a private copy-on-write view per
// session, commit and rollback of a session's pages, and a shared cache of
// clean pages bounded by CacheCapacity and evicted least recently used first.
//
// Storage comes from the subclasses (disk, memory, temporary) through the
// virtual operations below, in this order:
//   0 GetPageCount  1 IsPageCacheValid  2 RegisterPageVersion  3 LoadFromStream
//   4 SaveToStream  5 AllocatePage  6 FreePage  7 ReadPage  8 WritePage
//   9 RemovePage  10 GetPage  11 CommitSession
//
// A session sees its own changed pages until it commits; every other session
// keeps reading the committed state from the cache or the file. The manager
// takes no lock of its own: callers serialize all calls for one database.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "engine/storage/page.h"
#include "engine/storage/sorted_page_list.h"

namespace qel {

class TQELStream;

inline constexpr int32_t kSystemSessionID = -2;
inline constexpr int32_t kInvalidSessionID = -1;
inline constexpr uint16_t kAnyPageType = 255;

class TQELPageManager {
 public:
  explicit TQELPageManager(int32_t page_size);
  virtual ~TQELPageManager();
  TQELPageManager(const TQELPageManager&) = delete;
  TQELPageManager& operator=(const TQELPageManager&) = delete;

  virtual int32_t GetPageCount() { return PageCount; }
  virtual bool IsPageCacheValid(int32_t session, TQELPage* page);
  virtual void RegisterPageVersion(int32_t session, TQELPage* page);
  virtual void LoadFromStream(TQELStream& stream);
  virtual void SaveToStream(TQELStream& stream);
  // Gives the page a number and a fresh buffer.
  virtual void AllocatePage(TQELPage* page) = 0;
  // Gives the number back to storage.
  virtual void FreePage(int32_t page_no) = 0;
  // Fills the page's buffer from storage; false when it cannot be read.
  virtual bool ReadPage(TQELPage* page) = 0;
  virtual void WritePage(TQELPage* page) = 0;
  // The page is freed when the session commits.
  virtual void RemovePage(int32_t session, int32_t page_no);
  // A pinned page; expected_type 255 accepts any type. check_validity asks
  // for the multi-user check of a cached page.
  virtual TQELPage* GetPage(int32_t session, int32_t page_no, bool check_validity,
                            uint16_t expected_type);
  virtual void CommitSession(int32_t session);

  // A pinned new page of the session, already dirty.
  TQELPage* AddPage(int32_t session, uint16_t page_type);
  // Unpins; a changed page moves into its session's private list.
  void ReleasePage(TQELPage* page);
  // Drops the session's changes; pages it allocated return to storage at once.
  void RollbackSession(int32_t session);

  // Raises what CommitSession would raise for a misused session (a page still
  // pinned, a clean page in the private list) without touching storage.
  void CheckCommitPreconditions(int32_t session) const;
  // Raises 20097 when a session still has uncommitted pages (owners call it
  // before they destroy the manager; a destructor cannot raise).
  void CheckAllCommitted() const;
  bool SessionHasChanges(int32_t session) const;

  size_t CacheCapacity() const { return cache_capacity_; }
  void SetCacheCapacity(size_t capacity) { cache_capacity_ = capacity; }
  const TQELSortedPageList& SharedCache() const { return shared_cache_; }
  int32_t PageSize() const { return page_size_; }
  int32_t DataSize() const { return page_size_ - PageHeaderLayout::kSize; }
  bool MultiUser() const { return multi_user_; }

  int32_t PageCount = 0;

 protected:
  struct SessionRecord {
    TQELSortedPageList DirtyPages;
    std::vector<int32_t> AddedPages;
    std::vector<int32_t> DeletedPages;
  };

  SessionRecord& SessionFor(int32_t session);
  SessionRecord* FindSession(int32_t session);
  const SessionRecord* FindSession(int32_t session) const;
  // Brings a cached page up to date; the base trusts the cache.
  virtual void Revalidate(TQELPage* page);
  void SetPageSize(int32_t page_size) { page_size_ = page_size; }
  void SetMultiUser(bool on) { multi_user_ = on; }
  // Removes a cached copy of the page number: freed now, or when its last
  // pin goes if it is pinned.
  void DropCachedCopy(int32_t page_no);
  void EvictIfOverCapacity();
  // The page numbers a commit of the session will write and free, and those
  // the session allocated.
  void CommitPageNumbers(int32_t session, std::vector<int32_t>& dirty,
                         std::vector<int32_t>& deleted, std::vector<int32_t>& added) const;
  // Drops the session's lists without giving anything back to storage.
  void ForgetSession(int32_t session);
  // Forgets every cached clean page (after the file changed underneath):
  // unpinned ones at once, pinned ones when their last pin goes.
  void DiscardSharedCache();
  // Forgets every session and cached page, as when the storage behind the
  // manager is closed. Pages must not be pinned any more.
  void ForgetEverything();
  // Whether some session allocated the page and has not committed it yet.
  bool IsPendingAllocation(int32_t page_no) const;

 private:
  int32_t page_size_;
  bool multi_user_ = false;
  size_t cache_capacity_;
  TQELSortedPageList shared_cache_;
  std::map<int32_t, SessionRecord> sessions_;
};

}  // namespace qel
