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
// keeps reading the committed state from the cache or the file.
//
// Threads. Every session of a database shares one manager, and sessions may
// run on different threads (one thread per session at a time). The shared
// state (the cache, the session records, the page objects' list, pin and
// session fields) is guarded by Lock, a recursive critical section that every
// public operation takes for its whole run. The storage operations marked
// REQUIRES(Lock) are called with it held. What a pinned page holds (its buffer and Dirty
// flag) belongs to the session that pinned it and is not guarded: the pin
// keeps every other session away from it.
//
// Invariants (CheckInvariants): each page object sits in exactly one list,
// the one its List names; a page in a session's list belongs to that session
// and is never Stale; an unpinned page in the shared cache is clean and not
// Stale; use counts are never negative; and the unpinned pages of the shared
// cache never outnumber CacheCapacity (pinned ones may hold it above). Builds
// with debug checks assert them as they go: for the page at hand after each
// pin, addition and release, for every list after each commit, rollback and
// change of capacity.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/pages/page.h"
#include "engine/storage/pages/sorted_page_list.h"
#include "platform/os/thread_annotations.h"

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

  virtual int32_t GetPageCount();
  virtual bool IsPageCacheValid(int32_t session, TQELPage* page) REQUIRES(Lock);
  virtual void RegisterPageVersion(int32_t session, TQELPage* page) REQUIRES(Lock);
  virtual void LoadFromStream(TQELStream& stream);
  virtual void SaveToStream(TQELStream& stream);
  // Gives the page a number and a fresh buffer.
  virtual void AllocatePage(TQELPage* page) REQUIRES(Lock) = 0;
  // Gives the number back to storage.
  virtual void FreePage(int32_t page_no) REQUIRES(Lock) = 0;
  // Fills the page's buffer from storage; false when it cannot be read.
  virtual bool ReadPage(TQELPage* page) REQUIRES(Lock) = 0;
  virtual void WritePage(TQELPage* page) REQUIRES(Lock) = 0;
  // The page is freed when the session commits.
  virtual void RemovePage(int32_t session, int32_t page_no);
  // A pinned page; expected_type 255 accepts any type. check_validity asks
  // for the multi-user check of a cached page.
  virtual TQELPage* GetPage(int32_t session, int32_t page_no, bool check_validity,
                            uint16_t expected_type);
  virtual void CommitSession(int32_t session);

  // A pinned new page of the session, already dirty.
  TQELPage* AddPage(int32_t session, uint16_t page_type);
  // Unpins; a changed page moves into its session's private list. Releasing
  // a page that is not pinned raises 10478.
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
  // What is wrong with the lists (see the invariants above), one finding
  // after another; empty when they are sound.
  std::string CheckInvariants() const;

  size_t CacheCapacity() const;
  // A smaller capacity evicts unpinned pages at once.
  void SetCacheCapacity(size_t capacity);
  size_t SharedCacheCount() const;
  bool IsInSharedCache(int32_t page_no) const;
  // Whether some session holds a pin on a page of the shared cache.
  bool SharedCacheHasPinnedPage() const;
  int32_t PageSize() const { return page_size_.load(std::memory_order_relaxed); }
  int32_t DataSize() const { return PageSize() - PageHeaderLayout::kSize; }
  bool MultiUser() const { return multi_user_.load(std::memory_order_relaxed); }

  // The manager's critical section; see the header comment. Callers may hold
  // it around a sequence of operations that must not interleave with other
  // sessions'.
  mutable platform::RecursiveMutex Lock;

  int32_t PageCount GUARDED_BY(Lock) = 0;

 protected:
  struct SessionRecord {
    TQELSortedPageList DirtyPages;
    std::vector<int32_t> AddedPages;
    std::vector<int32_t> DeletedPages;
  };

  SessionRecord& SessionFor(int32_t session) REQUIRES(Lock);
  SessionRecord* FindSession(int32_t session) REQUIRES(Lock);
  const SessionRecord* FindSession(int32_t session) const REQUIRES(Lock);
  // Brings a cached page up to date; the base trusts the cache.
  virtual void Revalidate(TQELPage* page) REQUIRES(Lock);
  // Set while opening storage, before sessions use the manager.
  void SetPageSize(int32_t page_size) { page_size_.store(page_size, std::memory_order_relaxed); }
  void SetMultiUser(bool on) { multi_user_.store(on, std::memory_order_relaxed); }
  // Puts pages a commit wrote into the shared cache while it has room.
  void CacheWrittenPages(std::vector<std::unique_ptr<TQELPage>> pages) REQUIRES(Lock);
  // Removes a cached copy of the page number: freed now, or when its last
  // pin goes if it is pinned.
  void DropCachedCopy(int32_t page_no) REQUIRES(Lock);
  void EvictIfOverCapacity() REQUIRES(Lock);
  // The page numbers a commit of the session will write and free, and those
  // the session allocated.
  void CommitPageNumbers(int32_t session, std::vector<int32_t>& dirty,
                         std::vector<int32_t>& deleted, std::vector<int32_t>& added) const
      REQUIRES(Lock);
  // Drops the session's lists without giving anything back to storage.
  void ForgetSession(int32_t session) REQUIRES(Lock);
  // Forgets every cached clean page (after the file changed underneath):
  // unpinned ones at once, pinned ones when their last pin goes.
  void DiscardSharedCache() REQUIRES(Lock);
  // Forgets every session and cached page, as when the storage behind the
  // manager is closed. Pages must not be pinned any more.
  void ForgetEverything() REQUIRES(Lock);
  // Whether some session allocated the page and has not committed it yet.
  bool IsPendingAllocation(int32_t page_no) const REQUIRES(Lock);
  // With debug checks built in, raise 10479 with what is broken: of every
  // list (linear in the pages held), or of one page just pinned, added or
  // released. Without them, nothing.
  void AssertInvariants() const REQUIRES(Lock);
  void AssertPageInvariants(const TQELPage* page) const REQUIRES(Lock);

 private:
  // What the invariant checks found, the first few in words.
  class InvariantFindings {
   public:
    void Add(const TQELPage* page, const std::string& what);
    void Add(const std::string& what);
    bool Empty() const { return count_ == 0; }
    std::string Text() const;

   private:
    static constexpr int kMaxFindings = 8;
    std::string text_;
    int count_ = 0;
  };

  static void RaiseIfBroken(const InvariantFindings& findings);
  void CheckListedPage(const TQELSortedPageList& list, int32_t listed_as, const TQELPage* page,
                       InvariantFindings& findings) const REQUIRES(Lock);
  void FindPageBreaches(const TQELPage* page, InvariantFindings& findings) const REQUIRES(Lock);
  void FindBreaches(InvariantFindings& findings) const REQUIRES(Lock);
  TQELPage* PinPage(int32_t session, int32_t page_no, bool check_validity,
                    uint16_t expected_type) REQUIRES(Lock);
  void CheckCommitPreconditionsHeld(int32_t session) const REQUIRES(Lock);
  void CommitSessionPages(int32_t session) REQUIRES(Lock);

  std::atomic<int32_t> page_size_;
  std::atomic<bool> multi_user_{false};
  size_t cache_capacity_ GUARDED_BY(Lock);
  TQELSortedPageList shared_cache_ GUARDED_BY(Lock);
  std::map<int32_t, SessionRecord> sessions_ GUARDED_BY(Lock);
};

}  // namespace qel
