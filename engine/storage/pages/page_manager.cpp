// TQELPageManager; see page_manager.h.
#include "engine/storage/pages/page_manager.h"

#include <algorithm>
#include <random>

#include "engine/codec/debug_checks.h"
#include "engine/codec/memory_manager.h"
#include "engine/codec/qel_exception.h"
#include "engine/storage/pages/storage_random.h"

namespace qel {
namespace {

// Capacity is available memory divided by 65536, clamped to 1 to 1000 pages. For example, 32 MiB
// gives 512 pages, 1 GiB gives 16384 and is cut to 1000, and under 64 KiB gives 0 and is raised to
// 1.
constexpr size_t kMaxCacheCapacity = 1000;
constexpr int64_t kBytesPerCachedPage = 65536;

// New pages start at a random ModificationCount from 0 to 0x3FFFFFFE, well below
// kMaxModificationCount and the freed-page mark.
int32_t RandomModificationCount() {
  return std::uniform_int_distribution<int32_t>(0, 0x3FFFFFFE)(StorageRandom());
}

}  // namespace

TQELPageManager::TQELPageManager(int32_t page_size) : page_size_(page_size) {
  const int64_t by_memory = MemoryManager().GetAvailableMemory() / kBytesPerCachedPage;
  cache_capacity_ = static_cast<size_t>(
      std::clamp<int64_t>(by_memory, 1, static_cast<int64_t>(kMaxCacheCapacity)));
}

TQELPageManager::~TQELPageManager() = default;

int32_t TQELPageManager::GetPageCount() {
  platform::ScopedLock hold(Lock);
  return PageCount;
}

// In the base class a cached page is never valid. With check_validity set, each unpinned cached
// page therefore goes through Revalidate and RegisterPageVersion, which do nothing here.
bool TQELPageManager::IsPageCacheValid(int32_t, TQELPage*) { return false; }
void TQELPageManager::RegisterPageVersion(int32_t, TQELPage*) {}
void TQELPageManager::LoadFromStream(TQELStream&) {}
void TQELPageManager::SaveToStream(TQELStream&) {}
void TQELPageManager::Revalidate(TQELPage*) {}

TQELPageManager::SessionRecord& TQELPageManager::SessionFor(int32_t session) {
  // map operator[] creates an empty record the first time a session is named. That is why pinning,
  // adding or removing a page always leaves a record; FindSession never creates one.
  return sessions_[session];
}

TQELPageManager::SessionRecord* TQELPageManager::FindSession(int32_t session) {
  auto it = sessions_.find(session);
  return it == sessions_.end() ? nullptr : &it->second;
}

const TQELPageManager::SessionRecord* TQELPageManager::FindSession(int32_t session) const {
  auto it = sessions_.find(session);
  return it == sessions_.end() ? nullptr : &it->second;
}

// An unknown session has no changes. Any dirty, added or deleted page counts as a change.
bool TQELPageManager::SessionHasChanges(int32_t session) const {
  platform::ScopedLock hold(Lock);
  const SessionRecord* record = FindSession(session);
  return record != nullptr && (!record->DirtyPages.Empty() || !record->AddedPages.empty() ||
                               !record->DeletedPages.empty());
}

void TQELPageManager::CheckAllCommitted() const {
  platform::ScopedLock hold(Lock);
  for (const auto& [session, record] : sessions_) {
    // Only private dirty pages count here; added or deleted page numbers alone do not raise.
    if (!record.DirtyPages.Empty()) {
      throw EQELException(20097, "Cannot free non-commited pages");
    }
  }
}

void TQELPageManager::RemovePage(int32_t session, int32_t page_no) {
  platform::ScopedLock hold(Lock);
  // Only records the number. The page is given back to storage when the session commits, and not
  // at all if it rolls back.
  SessionFor(session).DeletedPages.push_back(page_no);
}

TQELPage* TQELPageManager::GetPage(int32_t session, int32_t page_no, bool check_validity,
                                   uint16_t expected_type) {
  platform::ScopedLock hold(Lock);
  TQELPage* page = PinPage(session, page_no, check_validity, expected_type);
  AssertPageInvariants(page);
  return page;
}

TQELPage* TQELPageManager::PinPage(int32_t session, int32_t page_no, bool check_validity,
                                   uint16_t expected_type) {
  // kInvalidSessionID (-1) is refused before any record is created for it.
  if (session == kInvalidSessionID) throw EQELException(20186, "Invalid Session ID");
  SessionRecord& record = SessionFor(session);
  // Lookup order is the session's own changed copy first, then the shared clean copy, then
  // storage. A session therefore always sees its own uncommitted changes.
  TQELPage* page = record.DirtyPages.Find(page_no);
  if (page == nullptr) {
    page = shared_cache_.Find(page_no);
    if (page == nullptr) {
      auto fresh = std::make_unique<TQELPage>(this, page_size_);
      fresh->PageNo = page_no;
      fresh->SessionID = session;
      if (!ReadPage(fresh.get())) {
        // 20299 and 20153 are both codes IsPageDamageError treats as damage.
        throw EQELException(20299, "Error reading database file page. Page No: %d, type %d",
                            {page_no, expected_type});
      }
      // The type is checked only on a fresh read. A page found in either list is returned without
      // this check.
      if (expected_type != kAnyPageType && fresh->PageType() != expected_type) {
        throw EQELException(20153,
                            "Invalid page type. Possible data corruption. Expecting type %d, "
                            "but found %d",
                            {expected_type, fresh->PageType()});
      }
      // A freshly read page is cached and pinned at once, so eviction cannot take it before the
      // caller releases it.
      page = shared_cache_.Insert(std::move(fresh));
      RegisterPageVersion(session, page);
    } else if (check_validity && page->UseCount == 0 && !IsPageCacheValid(session, page)) {
      Revalidate(page);
      RegisterPageVersion(session, page);
    }
  }
  // One session may pin a page several times (use count 2, 3, ...). A page pinned by another
  // session raises 20090.
  if (page->UseCount > 0 && page->SessionID != session) {
    throw EQELException(20090, "Page is used by other session");
  }
  page->SessionID = session;
  ++page->UseCount;
  return page;
}

TQELPage* TQELPageManager::AddPage(int32_t session, uint16_t page_type) {
  platform::ScopedLock hold(Lock);
  SessionRecord& record = SessionFor(session);
  auto page = std::make_unique<TQELPage>(this, page_size_);
  AllocatePage(page.get());
  // AllocatePage leaves PageNo at -1 when it could not give a number.
  if (page->PageNo == -1) throw EQELException(20064, "Invalid page number");
  page->UseCount = 1;
  page->Dirty = true;
  page->ReadFromDisk = false;
  page->SetPageType(page_type);
  page->SetModificationCount(RandomModificationCount());
  page->SessionID = session;
  // The number may have been freed and now reused. Any clean cached image of it goes now, or
  // becomes Stale if it is pinned.
  DropCachedCopy(page->PageNo);
  // Recorded so that RollbackSession can give the number back and IsPendingAllocation can report
  // it.
  record.AddedPages.push_back(page->PageNo);
  // A new page goes straight into the session's private list, never into the shared cache.
  TQELPage* added = record.DirtyPages.Insert(std::move(page));
  AssertPageInvariants(added);
  return added;
}

void TQELPageManager::DropCachedCopy(int32_t page_no) {
  TQELPage* cached = shared_cache_.Find(page_no);
  if (cached == nullptr) return;
  // A pinned copy cannot be freed under its holder. Stale makes ReleasePage delete it when the
  // last pin goes.
  if (cached->UseCount == 0) {
    shared_cache_.Delete(page_no);
  } else {
    cached->Stale = true;
  }
}

void TQELPageManager::ReleasePage(TQELPage* page) {
  platform::ScopedLock hold(Lock);
  // A second release would otherwise let the page go while its session still
  // uses it (evicted, or taken into a commit) or unpin it for another holder.
  if (page->UseCount <= 0) {
    throw EQELException(10478, "Page %d released more often than it was pinned (use count %d)",
                        {page->PageNo, page->UseCount});
  }
  // Still pinned: nothing moves until the last pin is released.
  if (--page->UseCount > 0) return;
  page->ReadFromDisk = false;
  // A page in a session's private list stays there after release, until commit or rollback.
  if (page->List != &shared_cache_) {
    AssertPageInvariants(page);
    return;
  }
  const int32_t page_no = page->PageNo;
  if (page->Stale && !page->Dirty) {
    shared_cache_.Delete(page_no);
  } else if (page->Dirty) {
    // Changed while pinned: the changes are the session's, also when the
    // cached copy was meanwhile given up (a journal rolled back, another
    // session committed the page); dropping them would lose the update.
    page->Stale = false;
    // The page moves to the list of the session that pinned it, which PinPage stored in SessionID.
    SessionFor(page->SessionID).DirtyPages.Insert(shared_cache_.Extract(page_no));
    AssertPageInvariants(page);
  } else {
    // A clean page becomes the most recently used, so eviction takes it last.
    shared_cache_.Touch(page);
    AssertPageInvariants(page);  // before the eviction, which may free it
  }
  EvictIfOverCapacity();
}

void TQELPageManager::CommitPageNumbers(int32_t session, std::vector<int32_t>& dirty,
                                        std::vector<int32_t>& deleted,
                                        std::vector<int32_t>& added) const {
  // An unknown session leaves all three vectors as the caller passed them.
  const SessionRecord* record = FindSession(session);
  if (record == nullptr) return;
  // Dirty numbers are appended, while deleted and added replace what the vectors held.
  for (const auto& entry : record->DirtyPages.Entries()) dirty.push_back(entry.page_no);
  deleted = record->DeletedPages;
  added = record->AddedPages;
}

void TQELPageManager::DiscardSharedCache() {
  // Numbers are collected first because DropCachedCopy deletes from the list being walked.
  std::vector<int32_t> numbers;
  for (const auto& entry : shared_cache_.Entries()) numbers.push_back(entry.page_no);
  for (int32_t page_no : numbers) DropCachedCopy(page_no);
}

// A full cache makes room for a batch of pages at once: removing one page
// moves the list's tail, and a scan that overflows the cache would pay that
// for every page it reads. Pinned pages stay.
void TQELPageManager::EvictIfOverCapacity() {
  if (shared_cache_.Count() <= cache_capacity_) return;
  // For example, capacity 1000 with 1001 cached: room is 62, so 63 pages go and 938 remain. Below
  // capacity 16, room is 0 and only the excess goes.
  const size_t room = cache_capacity_ / 16;
  shared_cache_.DeleteLeastRecentlyUsed(shared_cache_.Count() - cache_capacity_ + room);
}

void TQELPageManager::CheckCommitPreconditions(int32_t session) const {
  platform::ScopedLock hold(Lock);
  CheckCommitPreconditionsHeld(session);
}

void TQELPageManager::CheckCommitPreconditionsHeld(int32_t session) const {
  // Pages the session still pins in the shared cache raise 20152. After that, its private list
  // must hold only dirty (20085) and unpinned (20086) pages.
  for (const auto& entry : shared_cache_.Entries()) {
    if (entry.page->UseCount > 0 && entry.page->SessionID == session) {
      throw EQELException(20152, "Some session pages not released");
    }
  }
  const SessionRecord* record = FindSession(session);
  if (record == nullptr) return;
  for (const auto& entry : record->DirtyPages.Entries()) {
    if (!entry.page->Dirty) throw EQELException(20085, "Invalid page");
    if (entry.page->UseCount > 0) throw EQELException(20086, "Cannot write used page");
  }
}

void TQELPageManager::CommitSession(int32_t session) {
  platform::ScopedLock hold(Lock);
  CommitSessionPages(session);
  // The full check runs after the commit, when the written pages have moved into the shared cache.
  AssertInvariants();
}

void TQELPageManager::CommitSessionPages(int32_t session) {
  CheckCommitPreconditionsHeld(session);
  SessionRecord* record = FindSession(session);
  if (record == nullptr) return;
  // Deletions first: a page both added and deleted in this session is only
  // given back, never written.
  for (int32_t page_no : record->DeletedPages) {
    // FreePage runs before anything is written, so a later write failure leaves these pages
    // already freed.
    FreePage(page_no);
    // A page that was added and deleted in the same session leaves the private list here, so the
    // write loop never sees it.
    if (record->DirtyPages.Find(page_no) != nullptr) record->DirtyPages.Delete(page_no);
    DropCachedCopy(page_no);
  }
  // Written in ascending order, then moved out of the private list in one
  // step (taking them out one by one would cost a shift of the whole list
  // per page). A write that fails leaves the pages not yet written in the
  // list, as before.
  const auto& entries = record->DirtyPages.Entries();
  size_t written = 0;
  try {
    for (; written < entries.size(); ++written) {
      // CheckCommitPreconditions made sure every page here is dirty and unpinned.
      TQELPage* page = entries[written].page.get();
      WritePage(page);
      page->Dirty = false;
    }
  } catch (...) {
    // Pages before the failing one are written and clean, so they move out. The failing page and
    // the pages after it stay dirty in the private list, and DeletedPages and AddedPages are kept.
    CacheWrittenPages(record->DirtyPages.ExtractFirst(written));
    throw;
  }
  CacheWrittenPages(record->DirtyPages.ExtractFirst(written));
  // Kept until every page is written: a commit that fails half-way and is
  // undone from its journal still knows which pages the session allocated.
  record->DeletedPages.clear();
  record->AddedPages.clear();
}

// The committed images replace any copy other sessions had cached.
void TQELPageManager::CacheWrittenPages(std::vector<std::unique_ptr<TQELPage>> pages) {
  for (auto& written : pages) {
    DropCachedCopy(written->PageNo);
    // A pinned stale copy survives DropCachedCopy, and then the written image is not cached. A
    // full cache also leaves it out; either way the object is destroyed when pages goes out of
    // scope.
    if (shared_cache_.Find(written->PageNo) == nullptr &&
        shared_cache_.Count() < cache_capacity_) {
      written->ForgetSessionVersions();
      shared_cache_.Insert(std::move(written));
    }
  }
}

void TQELPageManager::ForgetEverything() {
  // Nothing is given back to storage, and page objects are destroyed with their lists.
  sessions_.clear();
  shared_cache_.Clear();
}

bool TQELPageManager::IsPendingAllocation(int32_t page_no) const {
  // Linear in every session's added pages.
  for (const auto& [session, record] : sessions_) {
    if (std::find(record.AddedPages.begin(), record.AddedPages.end(), page_no) !=
        record.AddedPages.end()) {
      return true;
    }
  }
  return false;
}

void TQELPageManager::ForgetSession(int32_t session) {
  SessionRecord* record = FindSession(session);
  if (record == nullptr) return;
  // The record stays in sessions_, empty. Its added pages are not freed.
  record->DirtyPages.Clear();
  record->AddedPages.clear();
  record->DeletedPages.clear();
}

void TQELPageManager::RollbackSession(int32_t session) {
  platform::ScopedLock hold(Lock);
  SessionRecord* record = FindSession(session);
  if (record == nullptr) return;
  // Everything is checked before anything is cleared, so a rollback that raises changes nothing.
  for (const auto& entry : record->DirtyPages.Entries()) {
    if (!entry.page->Dirty) throw EQELException(20087, "Invalid index page");
    if (entry.page->UseCount > 0) throw EQELException(20088, "Cannot remove used page");
  }
  record->DirtyPages.Clear();
  std::vector<int32_t> added;
  // AddedPages is emptied before FreePage runs. Deleted pages are only forgotten, since they were
  // never freed.
  added.swap(record->AddedPages);
  record->DeletedPages.clear();
  for (int32_t page_no : added) FreePage(page_no);
  AssertInvariants();
}

size_t TQELPageManager::CacheCapacity() const {
  platform::ScopedLock hold(Lock);
  return cache_capacity_;
}

void TQELPageManager::SetCacheCapacity(size_t capacity) {
  platform::ScopedLock hold(Lock);
  cache_capacity_ = capacity;
  // Capacity 0 evicts every unpinned page.
  EvictIfOverCapacity();
  AssertInvariants();
}

size_t TQELPageManager::SharedCacheCount() const {
  platform::ScopedLock hold(Lock);
  return shared_cache_.Count();
}

bool TQELPageManager::IsInSharedCache(int32_t page_no) const {
  platform::ScopedLock hold(Lock);
  return shared_cache_.Find(page_no) != nullptr;
}

bool TQELPageManager::SharedCacheHasPinnedPage() const {
  platform::ScopedLock hold(Lock);
  for (const auto& entry : shared_cache_.Entries()) {
    if (entry.page->UseCount > 0) return true;
  }
  return false;
}

std::string TQELPageManager::CheckInvariants() const {
  platform::ScopedLock hold(Lock);
  // Runs whether or not debug checks are built in, unlike the Assert methods.
  InvariantFindings findings;
  FindBreaches(findings);
  return findings.Text();
}

void TQELPageManager::AssertInvariants() const {
  // Without debug checks this compiles to nothing, so these checks cost nothing in such builds.
  if constexpr (kDebugChecks) {
    InvariantFindings findings;
    FindBreaches(findings);
    RaiseIfBroken(findings);
  }
}

void TQELPageManager::AssertPageInvariants(const TQELPage* page) const {
  if constexpr (kDebugChecks) {
    InvariantFindings findings;
    FindPageBreaches(page, findings);
    RaiseIfBroken(findings);
  }
}

void TQELPageManager::RaiseIfBroken(const InvariantFindings& findings) {
  if (!findings.Empty()) {
    throw EQELException(10479, "Page manager invariant broken: %s", {findings.Text()});
  }
}

void TQELPageManager::InvariantFindings::Add(const TQELPage* page, const std::string& what) {
  Add("page " + std::to_string(page->PageNo) + ": " + what);
}

void TQELPageManager::InvariantFindings::Add(const std::string& what) {
  // count_ keeps counting past 8 while the text keeps the first 8. For example, 11 findings read
  // as eight findings followed by "; and 3 more".
  if (++count_ > kMaxFindings) return;
  if (!text_.empty()) text_ += "; ";
  text_ += what;
}

std::string TQELPageManager::InvariantFindings::Text() const {
  if (count_ <= kMaxFindings) return text_;
  return text_ + "; and " + std::to_string(count_ - kMaxFindings) + " more";
}

// The rules for one page in the list that holds it. They read only what
// Lock guards, and of a pinned page nothing its holder may be changing
// meanwhile (its Dirty flag and its buffer).
void TQELPageManager::CheckListedPage(const TQELSortedPageList& list, int32_t listed_as,
                                      const TQELPage* page, InvariantFindings& findings) const {
  if (page->List != &list) findings.Add(page, "held by a list it does not name");
  if (page->Manager != this) findings.Add(page, "belongs to another page manager");
  if (page->PageNo != listed_as) {
    findings.Add(page, "listed under page " + std::to_string(listed_as));
  }
  if (page->UseCount < 0) findings.Add(page, "use count " + std::to_string(page->UseCount));
  const bool unpinned = page->UseCount == 0;
  if (unpinned && !page->HasBuffer()) findings.Add(page, "has no buffer");
  // Pinned pages in the shared cache may be dirty or Stale while their holder works on them; the
  // rule applies to unpinned pages only.
  if (&list == &shared_cache_) {
    if (unpinned && page->Dirty) findings.Add(page, "unpinned and dirty in the shared cache");
    if (unpinned && page->Stale) findings.Add(page, "unpinned and stale in the shared cache");
    return;
  }
  const std::string session = std::to_string(page->SessionID);
  const SessionRecord* record = FindSession(page->SessionID);
  // The record for the page's SessionID must own this very list, which catches a page left in
  // another session's list.
  if (record == nullptr || &record->DirtyPages != &list) {
    findings.Add(page, "in the list of another session than its own (" + session + ")");
  }
  if (page->Stale) findings.Add(page, "stale in the list of session " + session);
}

// One page just pinned, added or released: cheap enough for every call.
void TQELPageManager::FindPageBreaches(const TQELPage* page, InvariantFindings& findings) const {
  const TQELSortedPageList* list = page->List;
  // The page must be the very object its list returns for its number, not just a page with the
  // same number.
  if (list == nullptr || list->Find(page->PageNo) != page) {
    findings.Add(page, "in no list of this page manager under its number");
    return;
  }
  CheckListedPage(*list, page->PageNo, page, findings);
}

// Every list: linear in the pages held, for commits, rollbacks and tests.
void TQELPageManager::FindBreaches(InvariantFindings& findings) const {
  size_t unpinned = 0;
  for (const auto& e : shared_cache_.Entries()) {
    CheckListedPage(shared_cache_, e.page_no, e.page.get(), findings);
    // Only unpinned pages count against capacity, so pins may hold the cache above it.
    if (e.page->UseCount == 0) ++unpinned;
  }
  if (unpinned > cache_capacity_) {
    findings.Add("shared cache holds " + std::to_string(unpinned) + " unpinned pages, capacity " +
                 std::to_string(cache_capacity_));
  }
  for (const auto& [session, record] : sessions_) {
    for (const auto& e : record.DirtyPages.Entries()) {
      CheckListedPage(record.DirtyPages, e.page_no, e.page.get(), findings);
    }
  }
}

}  // namespace qel
