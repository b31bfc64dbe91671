// TQELPageManager; see page_manager.h.
#include "engine/storage/page_manager.h"

#include <algorithm>
#include <random>

#include "engine/codec/memory_manager.h"
#include "engine/codec/qel_exception.h"

namespace qel {
namespace {

// Upper bound on how many pages the shared cache keeps; the constructor never sets a larger
// capacity.
constexpr size_t kMaxCacheCapacity = 1000;
constexpr int64_t kBytesPerCachedPage = 65536;

// Each thread seeds its own generator once, so calls from different threads share no generator
// state; results lie in 0..0x3FFFFFFE, both ends included.
int32_t RandomModificationCount() {
  thread_local std::mt19937 generator{std::random_device{}()};
  return std::uniform_int_distribution<int32_t>(0, 0x3FFFFFFE)(generator);
}

}  // namespace

TQELPageManager::TQELPageManager(int32_t page_size) : page_size_(page_size) {
  // Capacity is one page per 65536 bytes of available memory, clamped to 1..1000: 32 MiB gives
  // 33554432 / 65536 = 512 pages, 1 GiB gives 16384 and is cut to 1000, and under 64 KiB gives 0
  // and is raised to 1.
  const int64_t by_memory = MemoryManager().GetAvailableMemory() / kBytesPerCachedPage;
  cache_capacity_ = static_cast<size_t>(
      std::clamp<int64_t>(by_memory, 1, static_cast<int64_t>(kMaxCacheCapacity)));
}

TQELPageManager::~TQELPageManager() = default;

// As written here, every cached page is reported invalid and the other hooks do nothing, so a
// GetPage with check_validity on an unpinned cached page runs Revalidate and RegisterPageVersion
// without effect.
bool TQELPageManager::IsPageCacheValid(int32_t, TQELPage*) { return false; }
void TQELPageManager::RegisterPageVersion(int32_t, TQELPage*) {}
void TQELPageManager::LoadFromStream(TQELStream&) {}
void TQELPageManager::SaveToStream(TQELStream&) {}
void TQELPageManager::Revalidate(TQELPage*) {}

// operator[] creates an empty record for an unknown session; the FindSession overloads below add
// nothing, so query paths leave sessions_ unchanged.
TQELPageManager::SessionRecord& TQELPageManager::SessionFor(int32_t session) {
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

// An unknown session has no changes; a session with only added or deleted pages and no dirty ones
// still counts as changed.
bool TQELPageManager::SessionHasChanges(int32_t session) const {
  const SessionRecord* record = FindSession(session);
  return record != nullptr && (!record->DirtyPages.Empty() || !record->AddedPages.empty() ||
                               !record->DeletedPages.empty());
}

// Only dirty pages block; pending added or deleted page numbers alone do not throw.
void TQELPageManager::CheckAllCommitted() const {
  for (const auto& [session, record] : sessions_) {
    if (!record.DirtyPages.Empty()) {
      throw EQELException(20097, "Cannot free non-commited pages");
    }
  }
}

// The page is only noted here; CommitSession frees it, while RollbackSession and ForgetSession
// drop the note.
void TQELPageManager::RemovePage(int32_t session, int32_t page_no) {
  SessionFor(session).DeletedPages.push_back(page_no);
}

// Lookup order is the session's own dirty pages, then the shared cache, then the file; each
// successful call pins the page once more and needs a matching ReleasePage.
TQELPage* TQELPageManager::GetPage(int32_t session, int32_t page_no, bool check_validity,
                                   uint16_t expected_type) {
  if (session == kInvalidSessionID) throw EQELException(20186, "Invalid Session ID");
  SessionRecord& record = SessionFor(session);
  TQELPage* page = record.DirtyPages.Find(page_no);
  if (page == nullptr) {
    page = shared_cache_.Find(page_no);
    if (page == nullptr) {
      auto fresh = std::make_unique<TQELPage>(this, page_size_);
      fresh->PageNo = page_no;
      fresh->SessionID = session;
      // On a failed read or a type mismatch the fresh page is freed by its unique_ptr and never
      // reaches the cache.
      if (!ReadPage(fresh.get())) {
        throw EQELException(20299, "Error reading database file page. Page No: %d, type %d",
                            {page_no, expected_type});
      }
      // The type is checked only for pages just read from the file, and kAnyPageType skips the
      // check.
      if (expected_type != kAnyPageType && fresh->PageType() != expected_type) {
        throw EQELException(20153,
                            "Invalid page type. Possible data corruption. Expecting type %d, "
                            "but found %d",
                            {expected_type, fresh->PageType()});
      }
      page = shared_cache_.Insert(std::move(fresh));
      RegisterPageVersion(session, page);
    } else if (check_validity && page->UseCount == 0 && !IsPageCacheValid(session, page)) {
      Revalidate(page);
      RegisterPageVersion(session, page);
    }
  }
  // One session may pin a page several times, but a page pinned by another session is refused; an
  // unpinned page simply passes to the caller's session.
  if (page->UseCount > 0 && page->SessionID != session) {
    throw EQELException(20090, "Page is used by other session");
  }
  page->SessionID = session;
  ++page->UseCount;
  return page;
}

TQELPage* TQELPageManager::AddPage(int32_t session, uint16_t page_type) {
  SessionRecord& record = SessionFor(session);
  auto page = std::make_unique<TQELPage>(this, page_size_);
  AllocatePage(page.get());
  // AllocatePage reports failure by leaving PageNo at -1.
  if (page->PageNo == -1) throw EQELException(20064, "Invalid page number");
  page->UseCount = 1;
  page->Dirty = true;
  page->ReadFromDisk = false;
  page->SetPageType(page_type);
  page->SetModificationCount(RandomModificationCount());
  page->SessionID = session;
  // A cached copy under a reused page number would otherwise be served by later GetPage calls
  // instead of this new page.
  DropCachedCopy(page->PageNo);
  record.AddedPages.push_back(page->PageNo);
  return record.DirtyPages.Insert(std::move(page));
}

void TQELPageManager::DropCachedCopy(int32_t page_no) {
  TQELPage* cached = shared_cache_.Find(page_no);
  if (cached == nullptr) return;
  // A pinned copy cannot be deleted under its user, so it is only marked Stale and ReleasePage
  // deletes it once unpinned.
  if (cached->UseCount == 0) {
    shared_cache_.Delete(page_no);
  } else {
    cached->Stale = true;
  }
}

void TQELPageManager::ReleasePage(TQELPage* page) {
  // Still pinned elsewhere: nothing else changes. Resetting to zero keeps an extra release from
  // leaving a negative count.
  if (--page->UseCount > 0) return;
  page->UseCount = 0;
  page->ReadFromDisk = false;
  // Pages living in a session's dirty set stay there; only shared-cache pages are sorted below.
  if (page->List != &shared_cache_) return;
  const int32_t page_no = page->PageNo;
  if (page->Stale && !page->Dirty) {
    shared_cache_.Delete(page_no);
  } else if (page->Dirty) {
    // Changed while pinned: the changes are the session's, also when the
    // cached copy was meanwhile given up (a journal rolled back, another
    // session committed the page); dropping them would lose the update.
    page->Stale = false;
    SessionFor(page->SessionID).DirtyPages.Insert(shared_cache_.Extract(page_no));
  } else {
    shared_cache_.Touch(page);
  }
  EvictIfOverCapacity();
}

// dirty is appended to while deleted and added are replaced; an unknown session leaves all three
// vectors untouched.
void TQELPageManager::CommitPageNumbers(int32_t session, std::vector<int32_t>& dirty,
                                        std::vector<int32_t>& deleted,
                                        std::vector<int32_t>& added) const {
  const SessionRecord* record = FindSession(session);
  if (record == nullptr) return;
  for (const auto& entry : record->DirtyPages.Entries()) dirty.push_back(entry.page_no);
  deleted = record->DeletedPages;
  added = record->AddedPages;
}

void TQELPageManager::DiscardSharedCache() {
  std::vector<int32_t> numbers;
  // Numbers are gathered first because DropCachedCopy deletes entries, which would disturb
  // iteration over the cache itself; pinned pages survive as Stale.
  for (const auto& entry : shared_cache_.Entries()) numbers.push_back(entry.page_no);
  for (int32_t page_no : numbers) DropCachedCopy(page_no);
}

// Normally one page over: a linear scan for the oldest unpinned page is
// cheaper than ordering the whole cache.
void TQELPageManager::EvictIfOverCapacity() {
  while (shared_cache_.Count() > cache_capacity_) {
    TQELPage* oldest = shared_cache_.LeastRecentlyUsed(/*unpinned_only=*/true);
    // When every page is pinned the cache stays over capacity until releases come in.
    if (oldest == nullptr) return;  // only pinned pages left
    shared_cache_.Delete(oldest->PageNo);
  }
}

void TQELPageManager::CheckCommitPreconditions(int32_t session) const {
  for (const auto& entry : shared_cache_.Entries()) {
    // A page the session still pins in the shared cache means a caller has not released it, so the
    // commit is refused before anything is written.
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
  CheckCommitPreconditions(session);
  SessionRecord* record = FindSession(session);
  if (record == nullptr) return;
  // Deletions first: a page both added and deleted in this session is only
  // given back, never written.
  for (int32_t page_no : record->DeletedPages) {
    // Example: a page 40 added and then removed in the same session is freed here and dropped from
    // the dirty set, so the loop below never writes it.
    FreePage(page_no);
    if (record->DirtyPages.Find(page_no) != nullptr) record->DirtyPages.Delete(page_no);
    DropCachedCopy(page_no);
  }
  while (!record->DirtyPages.Empty()) {
    // CheckCommitPreconditions made sure every page here is dirty and unpinned.
    TQELPage* page = record->DirtyPages.Entries().front().page.get();
    WritePage(page);
    page->Dirty = false;
    auto written = record->DirtyPages.Extract(page->PageNo);
    // The committed image replaces any copy other sessions had cached.
    DropCachedCopy(written->PageNo);
    // The written page joins the shared cache only if no pinned Stale copy still holds its number
    // and there is room; otherwise it is destroyed when written goes out of scope.
    if (shared_cache_.Find(written->PageNo) == nullptr &&
        shared_cache_.Count() < cache_capacity_) {
      written->ForgetSessionVersions();
      shared_cache_.Insert(std::move(written));
    }
  }
  // Kept until every page is written: a commit that fails half-way and is
  // undone from its journal still knows which pages the session allocated.
  record->DeletedPages.clear();
  record->AddedPages.clear();
}

void TQELPageManager::ForgetEverything() {
  // Records and cached pages are dropped without writing anything or freeing any allocated page.
  sessions_.clear();
  shared_cache_.Clear();
}

// Scans every session's added pages, so the cost grows with all pending allocations.
bool TQELPageManager::IsPendingAllocation(int32_t page_no) const {
  for (const auto& [session, record] : sessions_) {
    if (std::find(record.AddedPages.begin(), record.AddedPages.end(), page_no) !=
        record.AddedPages.end()) {
      return true;
    }
  }
  return false;
}

// Unlike RollbackSession, added pages are not freed, and the emptied record stays in sessions_.
void TQELPageManager::ForgetSession(int32_t session) {
  SessionRecord* record = FindSession(session);
  if (record == nullptr) return;
  record->DirtyPages.Clear();
  record->AddedPages.clear();
  record->DeletedPages.clear();
}

void TQELPageManager::RollbackSession(int32_t session) {
  SessionRecord* record = FindSession(session);
  if (record == nullptr) return;
  // All pages are checked before any are discarded, so a throw leaves the record as it was.
  for (const auto& entry : record->DirtyPages.Entries()) {
    if (!entry.page->Dirty) throw EQELException(20087, "Invalid index page");
    if (entry.page->UseCount > 0) throw EQELException(20088, "Cannot remove used page");
  }
  record->DirtyPages.Clear();
  std::vector<int32_t> added;
  // AddedPages is emptied before the pages are freed; deleted pages were never freed, so noting
  // them is all that is undone.
  added.swap(record->AddedPages);
  record->DeletedPages.clear();
  for (int32_t page_no : added) FreePage(page_no);
}

}  // namespace qel
