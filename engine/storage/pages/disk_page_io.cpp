// TQELDiskPageManager: page input and output (enciphering the data area),
// allocation through the free-space map and the multi-user check of cached
// pages; see disk_page_manager.h.
#include <cstring>

#include "engine/codec/byte_io.h"
#include "engine/codec/engine_buffer.h"
#include "engine/codec/engine_crc32.h"
#include "engine/codec/page_cipher.h"
#include "engine/codec/qel_exception.h"
#include "engine/storage/pages/commit_journal.h"
#include "engine/storage/pages/disk_page_manager.h"
#include "engine/storage/pages/page.h"
#include "engine/storage/pages/page_header.h"
#include "platform/os/file_system.h"

namespace qel {
namespace {

constexpr int32_t kPageWriteCode = 10469;

}  // namespace

bool TQELDiskPageManager::ReadMapPage(TQELPage& page) {
  platform::ScopedLock hold(Lock);
  return ReadPage(&page);
}

void TQELDiskPageManager::WriteMapPage(TQELPage& page) {
  platform::ScopedLock hold(Lock);
  WritePage(&page);
}

int64_t TQELDiskPageManager::FileLength() {
  platform::ScopedLock hold(Lock);
  return file_.GetSize();
}

void TQELDiskPageManager::SetFileLength(int64_t length) {
  platform::ScopedLock hold(Lock);
  file_.SetSize(length);
}

std::unique_ptr<TQELPage> TQELDiskPageManager::NewMapPage(int32_t page_no) {
  auto page = std::make_unique<TQELPage>(this, PageSize());
  page->PageNo = page_no;
  page->AllocBuffer();
  return page;
}

// Map pages and the pages of direct internal files are stored plain also in
// an encrypted database: other processes read and lock their bytes in place.
bool TQELDiskPageManager::IsPlainPage(const TQELPage& page) const {
  if (signature_.Encrypted == 0) return true;
  return !IsSealedPage(page);
}

// The pages whose data the header's DataCRC covers: every page that passes
// through the cache whole. In an encrypted database they are the enciphered
// ones; in a plain one the CRC is written all the same, so that a damaged
// page fails its read there too instead of giving wrong rows. Map pages and
// pages of direct internal files are written in parts in place, so no CRC
// can cover them.
bool TQELDiskPageManager::IsSealedPage(const TQELPage& page) const {
  if (free_space_ && free_space_->IsMapPage(page.PageNo)) return false;
  const uint16_t type = page.PageType();
  return type != kActiveSessionListPage && type != kTableLocksPage;
}

// A scan misses the cache page after page, one system call each: when a
// read lands a little after the page read before it (the table's pages lie
// in file order, with other tables' and index pages between them), the
// file reads this many pages at once and serves the next reads that fall in
// them. Only a long run of such reads makes a scan: the pages a B-tree
// visits while records are inserted, and the records an index finds here
// and there, also lie near each other now and then, and reading ahead for
// those reads pages nobody asks for (it measurably slowed such reads).
// Each page is still checked and deciphered here on its own, exactly as a
// single read is. The pages read ahead stay raw in the file object, not in
// the page cache, so the cache keeps its size and its rules. Only while
// nobody else can write the file: a single-user process that is not
// read-only (it keeps every other one to reading); the file object forgets
// the block at any write of its own.
constexpr int32_t kReadAheadPages = 16;
constexpr int32_t kScanStride = 2;
constexpr int32_t kScanRun = 8;

bool TQELDiskPageManager::ReadPage(TQELPage* page) {
  if (!page->HasBuffer()) page->AllocBuffer();
  const int32_t page_no = page->PageNo;
  const bool alone = !MultiUser() && !read_only_;
  const bool forward = page_no > last_read_page_no_ && page_no - last_read_page_no_ <= kScanStride;
  forward_reads_ = forward ? forward_reads_ + 1 : 0;
  const bool scanning = forward_reads_ >= kScanRun;
  last_read_page_no_ = page_no;
  bool read = false;
  if (page_no >= 0 && alone) {
    read = file_.ReadBufferAhead(page->Buffer(), PageOffsetHeld(page_no), PageSize(),
                                 scanning ? int64_t{kReadAheadPages} * PageSize() : 0);
  } else if (page_no >= 0) {
    read = file_.ReadBuffer(page->Buffer(), PageOffsetHeld(page_no), PageSize());
  }
  if (!read) {
    page->SetModificationCount(kFreedPageMark);
    return false;
  }
  if (!IsPlainPage(*page)) {
    DecryptBuffer(page->CryptoAlgorithm(), page->Data(), static_cast<size_t>(page->DataSize()),
                  password_.Text);
    if (EngineCrc32(page->Data(), static_cast<size_t>(page->DataSize())) != page->DataCRC()) {
      page->SetModificationCount(kFreedPageMark);
      throw EQELException(30446, "Decrypt page error. Check CRC failed. PageNo: %d",
                          {page->PageNo});
    }
  }
  if (page->OwnPageNo() != 0 && page->OwnPageNo() != page_no && IsSealedPage(*page)) {
    // The image of another page: copied or moved here by damage.
    page->SetModificationCount(kFreedPageMark);
    throw EQELException(20178, "Page %d holds the image of page %d. Possible data corruption",
                        {page_no, page->OwnPageNo()});
  }
  if (signature_.Encrypted == 0 && page->DataCRC() != 0 && IsSealedPage(*page) &&
      EngineCrc32(page->Data(), static_cast<size_t>(page->DataSize())) != page->DataCRC()) {
    // A plain page written with its CRC (files from before it was kept carry
    // 0 there and are read as they are).
    page->SetModificationCount(kFreedPageMark);
    throw EQELException(20151, "Page data error. Check CRC failed. PageNo: %d", {page->PageNo});
  }
  page->ReadFromDisk = true;
  return true;
}

// A page's counter only moves on from the value the file holds. The writer's
// copy may carry an older one although its bytes are current: a commit that
// died was undone and its pages put back two steps on, while the writer kept
// the before-image it had cached. Counting on from that copy would write the
// value the undone commit wrote, and a process that had cached the undone
// image would then trust it and build on rows that were never committed.
int32_t TQELDiskPageManager::NextModificationCount(const TQELPage& page) {
  int32_t count = page.ModificationCount();
  if (MultiUser()) {
    const int32_t on_disk = ReadModificationCount(page.PageNo);
    if (on_disk >= 0 && on_disk <= kMaxModificationCount) count = on_disk;
  }
  return AdvancedModificationCount(count, 1);
}

void TQELDiskPageManager::WritePage(TQELPage* page) {
  page->SetModificationCount(NextModificationCount(*page));
  const bool encipher = !IsPlainPage(*page) && page->EncryptOnWrite;
  if (page->EncryptOnWrite && IsSealedPage(*page)) page->SetOwnPageNo(page->PageNo);
  if (!encipher) {
    if (signature_.Encrypted == 0 && page->EncryptOnWrite && IsSealedPage(*page)) {
      page->SetDataCRC(EngineCrc32(page->Data(), static_cast<size_t>(page->DataSize())));
    }
    file_.WriteBuffer(page->Buffer(), kPageWriteCode, PageOffsetHeld(page->PageNo), PageSize());
    return;
  }
  // Encipher a copy: the cached page stays plain whatever the write does.
  page->SetCryptoAlgorithm(password_.CryptoAlgorithm);
  page->SetDataCRC(EngineCrc32(page->Data(), static_cast<size_t>(page->DataSize())));
  EngineBuffer scratch(PageSize());
  std::memcpy(scratch.data(), page->Buffer(), static_cast<size_t>(PageSize()));
  EncryptBuffer(password_.CryptoAlgorithm, scratch.data() + kPageHeaderSize,
                static_cast<size_t>(page->DataSize()), password_.Text);
  file_.WriteBuffer(scratch.data(), kPageWriteCode, PageOffsetHeld(page->PageNo), PageSize());
}

void TQELDiskPageManager::AllocatePage(TQELPage* page) {
  page->PageNo = free_space_->Allocate();
  page->AllocBuffer();
}

void TQELDiskPageManager::FreePage(int32_t page_no) {
  WriteModificationCount(page_no, kFreedPageMark);
  free_space_->Release(page_no);
}

void TQELDiskPageManager::RemovePage(int32_t session, int32_t page_no) {
  platform::ScopedLock hold(Lock);
  free_space_->CheckNotMapPage(page_no);
  TQELPageManager::RemovePage(session, page_no);
}

TQELPage* TQELDiskPageManager::GetPage(int32_t session, int32_t page_no, bool check_validity,
                                       uint16_t expected_type) {
  platform::ScopedLock hold(Lock);
  free_space_->CheckNotMapPage(page_no);
  // Readers keep the hot-journal rule too (see the file format notes): in
  // multi-user operation a read that may reach the file first looks for a
  // journal beside it. One means a commit is being written (taking the
  // database lock waits for it) or died (taking the lock rolls it back);
  // either way no half-written commit is read.
  if (MultiUser() && database_lock_depth_ == 0 && (check_validity || !IsInSharedCache(page_no)) &&
      platform::FileExists(TQELCommitJournal::PathFor(file_.FileName()))) {
    TQELDatabaseLockGuard lock(*this, 20230);
  }
  return TQELPageManager::GetPage(session, page_no, check_validity, expected_type);
}

bool TQELDiskPageManager::IsPageCacheValid(int32_t session, TQELPage* page) {
  if (!MultiUser()) return true;
  int32_t version = 0;
  int32_t page_version = 0;
  return table_pages_cache_.GetCurrentTableVersion(session, version) &&
         page->GetSessionVersion(session, page_version) && page_version == version;
}

void TQELDiskPageManager::RegisterPageVersion(int32_t session, TQELPage* page) {
  int32_t version = 0;
  if (MultiUser() && table_pages_cache_.GetCurrentTableVersion(session, version)) {
    page->SetSessionVersion(session, version);
  }
}

// Another process may have rewritten the page since it was cached: its
// ModificationCount on disk tells. Anything but the cached value, the
// freed-page mark and an unreadable counter included, means read it again.
// A re-read that fails may have overwritten part of the buffer: the page
// leaves the cache rather than stay there half old, half new.
void TQELDiskPageManager::Revalidate(TQELPage* page) {
  if (!MultiUser()) return;
  const int32_t on_disk = ReadModificationCount(page->PageNo);
  if (on_disk != kFreedPageMark && on_disk == page->ModificationCount()) return;
  page->ForgetSessionVersions();
  const int32_t page_no = page->PageNo;
  const uint16_t type = page->PageType();
  bool read = false;
  try {
    read = ReadPage(page);
  } catch (...) {
    DropCachedCopy(page_no);
    throw;
  }
  if (!read) {
    DropCachedCopy(page_no);
    throw EQELException(20299, "Error reading database file page. Page No: %d, type %d",
                        {page_no, type});
  }
}

}  // namespace qel
