// TQELDatabaseFreeSpaceManager; see free_space_manager.h.
#include "engine/storage/pages/free_space_manager.h"

#include <algorithm>

#include "engine/codec/byte_io.h"
#include "engine/codec/qel_exception.h"
#include "engine/storage/pages/free_space_host.h"
#include "engine/storage/pages/page.h"
#include "engine/storage/pages/page_header.h"

namespace qel {
namespace {

// The 2-bit extent codes kept in EAM pages. FindFreePageInEAM tests only a code's high bit, so
// only code 3 counts as full; codes 1 and 0 both lead on to a PFS scan.
constexpr uint8_t kExtentFull = 3;
constexpr uint8_t kExtentHasFree = 1;
constexpr uint8_t kExtentNeverSet = 0;

}  // namespace

// The sizes follow from the page data size D. One PFS bit per page gives D * 8 pages per PFS page,
// and two EAM bits per extent give D * 4 extents per EAM page. For example, with D = 100 and 8
// pages per extent, PFS pages fall every 800 pages and EAM pages every 3200.
TQELDatabaseFreeSpaceManager::TQELDatabaseFreeSpaceManager(TQELFreeSpaceHost& host,
                                                           int32_t page_size,
                                                           int32_t pages_per_extent)
    : host_(host),
      page_size_(page_size),
      extent_(pages_per_extent),
      data_size_(page_size - PageHeaderLayout::kSize),
      pfs_interval_(data_size_ * 8),
      eam_extents_(data_size_ * 4),
      eam_interval_(eam_extents_ * extent_) {}

// With those numbers, index 1 gives 3200, which is a PFS page, so the EAM page is 3201; index 0
// likewise gives page 1.
int64_t TQELDatabaseFreeSpaceManager::EAMPageNo(int64_t index) const {
  const int64_t p = index * eam_interval_;
  return p % pfs_interval_ == 0 ? p + 1 : p;
}

bool TQELDatabaseFreeSpaceManager::IsMapPage(int64_t p) const {
  if (p < 0) return false;
  // Every page access asks this: two divisions instead of four.
  const int64_t in_pfs = p % pfs_interval_;
  if (in_pfs == 0) return true;
  const int64_t in_eam = p % eam_interval_;
  // This is reached only when p is not a PFS page, so p is an EAM page at its unshifted place.
  if (in_eam == 0) return true;
  // The page after a place where both maps fall together holds the EAM.
  return in_pfs == 1 && in_eam == 1;
}

void TQELDatabaseFreeSpaceManager::CheckNotMapPage(int32_t page_no) const {
  if (IsMapPage(page_no)) {
    throw EQELException(30434, "Cannot delete PFS or EAM page. PageNo=%d", {page_no});
  }
}

// The header is reread through the host, so the working counts start from what is on disk. The
// loaded copies let StoreHeaderIfChanged tell whether a write is due.
void TQELDatabaseFreeSpaceManager::Reload() {
  host_.ReadSignatureHeader();
  last_used_ = loaded_last_used_ = host_.SignatureHeader().LastUsedPageNo;
  total_ = loaded_total_ = host_.SignatureHeader().TotalPageCount;
  ReconcileLength();
}

void TQELDatabaseFreeSpaceManager::Reconcile() {
  TQELDatabaseLockGuard lock(host_, 20231);
  Reload();
}

// A failed read raises 20299. A page of the wrong type goes to CheckPageType with the caller's
// error code.
std::unique_ptr<TQELPage> TQELDatabaseFreeSpaceManager::ReadMapPage(int64_t page_no,
                                                                    uint16_t type,
                                                                    int32_t error_code) {
  auto page = host_.NewMapPage(static_cast<int32_t>(page_no));
  if (!host_.ReadMapPage(*page)) {
    throw EQELException(20299, "Error reading database file page. Page No: %d, type %d",
                        {page_no, type});
  }
  CheckPageType(page->PageType(), type, error_code);
  return page;
}

void TQELDatabaseFreeSpaceManager::WriteMapPage(TQELPage& page) { host_.WriteMapPage(page); }

void TQELDatabaseFreeSpaceManager::CreateMapPage(int64_t page_no, uint16_t type) {
  auto page = host_.NewMapPage(static_cast<int32_t>(page_no));
  page->SetPageType(type);
  page->Data()[0] = 1;  // a PFS page's own bit; an EAM page's first extent "has free pages"
  WriteMapPage(*page);
}

// The working counts are refreshed from the host's header copy without a disk read. Pages below
// zero, or at or past the page count, are reported free.
bool TQELDatabaseFreeSpaceManager::IsPageUsed(int32_t p) {
  last_used_ = host_.SignatureHeader().LastUsedPageNo;
  total_ = host_.SignatureHeader().TotalPageCount;
  return p >= 0 && p < total_ && PageUsed(p);
}

// A PFS page past last_used_ is taken as all free without being read. For p = 850 with a PFS
// interval of 800, the bit is bit 50 of PFS page 800, found in byte 6 at bit 2.
bool TQELDatabaseFreeSpaceManager::PageUsed(int32_t p) {
  const int64_t pfs_page = PFSPageNo(p / pfs_interval_);
  if (pfs_page > last_used_) return false;
  auto page = ReadMapPage(pfs_page, kPFSPage, 30430);
  const int64_t bit = p % pfs_interval_;
  return (page->Data()[bit / 8] >> (bit % 8)) & 1;
}

// A bit that is already set is never set again, and one already clear is never cleared, so a
// double allocation or double release raises 30425 or 30427. The page is written only after the
// change.
void TQELDatabaseFreeSpaceManager::SetPFSBit(int32_t p, bool used) {
  if (p < 0 || p >= total_) {
    throw EQELException(30430, "Page: %d cannot be addressed. TotalPageCount=%d", {p, total_});
  }
  auto page = ReadMapPage(PFSPageNo(p / pfs_interval_), kPFSPage, 30424);
  const int64_t bit = p % pfs_interval_;
  uint8_t& byte = page->Data()[bit / 8];
  const uint8_t mask = static_cast<uint8_t>(1u << (bit % 8));
  const bool is_used = (byte & mask) != 0;
  if (used && is_used) throw EQELException(30425, "Page: %d already used", {p});
  if (!used && !is_used) throw EQELException(30427, "Page: %d already free", {p});
  byte = static_cast<uint8_t>(used ? byte | mask : byte & ~mask);
  WriteMapPage(*page);
}

// The scan stops as soon as it has seen one used and one free page, since that pair already
// decides code 1. All used gives 3 and all free gives 1; 0 arises only when nothing was scanned.
// Extent 5's code sits in byte 1 at shift 2, and the page is rewritten only if that byte changed.
void TQELDatabaseFreeSpaceManager::UpdateEAM(int32_t p) {
  if (p < 0 || p >= total_) {
    throw EQELException(30431, "Page: %d cannot be addressed. TotalPageCount=%d", {p, total_});
  }
  const int64_t x = p / extent_;
  int used = 0;
  int free = 0;
  for (int64_t q = x * extent_; q < (x + 1) * extent_ && (used == 0 || free == 0); ++q) {
    if (PageUsed(static_cast<int32_t>(q))) {
      ++used;
    } else {
      ++free;
    }
  }
  const uint8_t code = used > 0 && free == 0          ? kExtentFull
                       : used == 0 && free == 0 ? kExtentNeverSet
                                                : kExtentHasFree;
  auto page = ReadMapPage(EAMPageNo(x / eam_extents_), kEAMPage, 30428);
  const int64_t entry = x % eam_extents_;
  uint8_t& byte = page->Data()[entry / 4];
  const int shift = static_cast<int>(entry % 4) * 2;
  const uint8_t updated = static_cast<uint8_t>((byte & ~(3u << shift)) | (code << shift));
  if (updated != byte) {
    byte = updated;
    WriteMapPage(*page);
  }
}

// The PFS bit is set first because UpdateEAM rereads the PFS bits, so the code it computes
// includes this change.
void TQELDatabaseFreeSpaceManager::SetPageUsed(int32_t p, bool used) {
  SetPFSBit(p, used);
  UpdateEAM(p);
}

// Only the first extent whose code is not 3 is examined. The EAM page is released at the inner
// scope's end, before the PFS pages are read.
int32_t TQELDatabaseFreeSpaceManager::FindFreePageInEAM(int64_t eam_page_no) {
  int64_t extent = -1;
  {
    auto eam = ReadMapPage(eam_page_no, kEAMPage, 30423);
    for (int64_t b = 0; b < data_size_ && extent < 0; ++b) {
      const uint8_t byte = eam->Data()[b];
      if (byte == 0xFF) continue;
      for (int j = 0; j < 4; ++j) {
        if (((byte >> (2 * j)) & 2) == 0) {
          // The global extent number is the EAM page's index times EAMExtents, plus its place in
          // the page. Dividing by EAMInterval still yields the index when the EAM page sits one
          // page past a PFS page.
          extent = (eam_page_no / eam_interval_) * eam_extents_ + b * 4 + j;
          break;
        }
      }
    }
  }
  if (extent < 0) return -1;
  // An extent can straddle a PFS boundary, so up to two PFS pages cover it. Those past the page
  // count are dropped.
  const int64_t first_pfs = extent * extent_ / pfs_interval_;
  int64_t last_pfs = ((extent + 1) * extent_ - 1) / pfs_interval_;
  if (PFSPageNo(first_pfs) >= total_) return -1;
  while (PFSPageNo(last_pfs) >= total_) --last_pfs;
  // Each covering PFS page is scanned from its first byte, and the first clear bit ends the
  // search. It is returned if it lies below the page count, else -1, since every later bit lies
  // further out.
  for (int64_t k = first_pfs; k <= last_pfs; ++k) {
    auto pfs = ReadMapPage(PFSPageNo(k), kPFSPage, 30423);
    for (int64_t b = 0; b < data_size_; ++b) {
      const uint8_t byte = pfs->Data()[b];
      if (byte == 0xFF) continue;
      for (int bit = 0; bit < 8; ++bit) {
        if ((byte >> bit) & 1) continue;
        const int64_t p = k * pfs_interval_ + b * 8 + bit;
        return p < total_ ? static_cast<int32_t>(p) : -1;
      }
    }
  }
  return -1;
}

// An empty file has nothing to search, and a -1 makes Allocate extend. The EAM page covering the
// file's end is tried first, then the others from index 0. A page found here is marked used.
int32_t TQELDatabaseFreeSpaceManager::FindFreePage() {
  if (last_used_ == -1) return -1;
  const int64_t last_index = std::max(total_ - 1, 0) / eam_interval_;
  int32_t p = FindFreePageInEAM(EAMPageNo(last_index));
  for (int64_t k = 0; p < 0 && k < last_index; ++k) p = FindFreePageInEAM(EAMPageNo(k));
  if (p >= 0) SetPageUsed(p, true);
  return p;
}

// Map pages are never handed out. Nor is a page the map already has in use:
// an allocation cut short by a crash (its bit written, the header's
// LastUsedPageNo not yet) leaves such pages just past LastUsedPageNo.
void TQELDatabaseFreeSpaceManager::SkipTakenPages(int64_t& candidate) {
  // The used-bit test applies only below the page count; beyond it, only map pages are skipped.
  while (IsMapPage(candidate) ||
         (candidate < total_ && PageUsed(static_cast<int32_t>(candidate)))) {
    ++candidate;
  }
}

// With extents of 8 pages, a 1000-page file grows by 100 pages and a 50-page file by 8.
int32_t TQELDatabaseFreeSpaceManager::GrowthStep() const {
  return total_ == 0 ? 6 : std::max(total_ / 10, extent_);
}

// On an empty file the old last indices are -1, so PFS page 0 and EAM page 1 get created. Trace
// with 8-page extents: growth is 6, and the candidate skips pages 0 and 1 to land on 2. Page 1's
// bit is then set, extent 0 gets code 1, and page 2 is marked used and returned.
int32_t TQELDatabaseFreeSpaceManager::ExtendFile() {
  const bool empty = last_used_ == -1;
  const int64_t old_last_pfs = empty ? -1 : (int64_t{total_} - 1) / pfs_interval_;
  const int64_t old_last_eam = empty ? -1 : (int64_t{total_} - 1) / eam_interval_;

  int64_t candidate = int64_t{last_used_} + 1;
  SkipTakenPages(candidate);
  int64_t growth = GrowthStep();
  if (candidate >= total_ + growth) growth = candidate - total_ + 1;
  while (IsMapPage(total_ + growth - 1)) ++growth;
  if (total_ + growth > INT32_MAX) {
    throw EQELException(30430, "Page: %d cannot be addressed. TotalPageCount=%d",
                        {total_ + growth - 1, total_});
  }
  // The map may still say something of the pages about to be added.
  ClearMapBeyond(total_, total_ + growth);
  host_.GrowFile(static_cast<int32_t>(growth));
  // The count is reread from the header that GrowFile updated, rather than computed here.
  total_ = host_.SignatureHeader().TotalPageCount;

  const int64_t new_last_pfs = (int64_t{total_} - 1) / pfs_interval_;
  const int64_t new_last_eam = (int64_t{total_} - 1) / eam_interval_;
  for (int64_t k = old_last_pfs + 1; k <= new_last_pfs; ++k) CreateMapPage(PFSPageNo(k), kPFSPage);
  for (int64_t k = old_last_eam + 1; k <= new_last_eam; ++k) CreateMapPage(EAMPageNo(k), kEAMPage);

  // The skip runs again because, with the larger count, pages past the old end now have their used
  // bits checked.
  SkipTakenPages(candidate);
  // This is set before the map updates because PageUsed treats a PFS page past last_used_ as all
  // free without reading it.
  last_used_ = static_cast<int32_t>(candidate);
  for (int64_t k = old_last_eam + 1; k <= new_last_eam; ++k) {
    // A PFS page's own bit is set at creation. An EAM page's bit lives in a PFS page, so it is set
    // here.
    SetPFSBit(static_cast<int32_t>(EAMPageNo(k)), true);
    // Its own extent's code, too: an extent of map pages only is full.
    UpdateEAM(static_cast<int32_t>(EAMPageNo(k)));
  }
  for (int64_t k = old_last_pfs + 1; k <= new_last_pfs; ++k) {
    UpdateEAM(static_cast<int32_t>(PFSPageNo(k)));
  }
  SetPageUsed(last_used_, true);
  return last_used_;
}

// The scan runs from the last PFS page down, and through bytes and bits from high to low. It
// returns the highest used page below the count that is not a map page.
int32_t TQELDatabaseFreeSpaceManager::FindLastUsedPage() {
  if (last_used_ == -1 || total_ == 0) return -1;
  for (int64_t k = (int64_t{total_} - 1) / pfs_interval_; k >= 0; --k) {
    auto pfs = ReadMapPage(PFSPageNo(k), kPFSPage, 30432);
    for (int64_t b = data_size_ - 1; b >= 0; --b) {
      const uint8_t byte = pfs->Data()[b];
      if (byte == 0) continue;
      for (int bit = 7; bit >= 0; --bit) {
        if (!((byte >> bit) & 1)) continue;
        const int64_t p = k * pfs_interval_ + b * 8 + bit;
        if (p < total_ && !IsMapPage(p)) return static_cast<int32_t>(p);
      }
    }
  }
  return -1;
}

// Header first, then the file, then the map: see the header comment. The
// new end is moved up past map pages, so the file never ends in one.
void TQELDatabaseFreeSpaceManager::ShrinkTo(int32_t new_total) {
  // A used page is never cut. If the new last page would be a map page, the end moves up: with a
  // PFS interval of 800, a target of 801 becomes 802.
  new_total = std::max(new_total, last_used_ + 1);
  while (new_total < total_ && new_total > 0 && IsMapPage(new_total - 1)) ++new_total;
  if (new_total >= total_) return;
  const int32_t old_total = total_;
  // ShrinkFile writes the header first, so the last used page must already be in it.
  host_.MutableSignatureHeader().LastUsedPageNo = last_used_;
  host_.ShrinkFile(old_total - new_total);
  total_ = host_.SignatureHeader().TotalPageCount;
  loaded_total_ = total_;  // shrinking wrote the header
  loaded_last_used_ = last_used_;
  ClearMapBeyond(total_, old_total);
}

// Only whole growth steps are cut, measured on the count before cutting. With 1000 pages and page
// 700 last used, 299 pages are free and the step is 100, so 200 pages go.
void TQELDatabaseFreeSpaceManager::ShrinkIfFree() {
  const int32_t growth = GrowthStep();
  const int32_t free_tail = total_ - last_used_ - 1;
  if (free_tail >= growth) ShrinkTo(total_ - (free_tail / growth) * growth);
}

void TQELDatabaseFreeSpaceManager::ShrinkAfterCommit() {
  TQELDatabaseLockGuard lock(host_, 20232);
  Reload();
  ShrinkIfFree();
  StoreHeaderIfChanged();
}

// last_used_ comes from the map rather than the header.
void TQELDatabaseFreeSpaceManager::TrimTail() {
  TQELDatabaseLockGuard lock(host_, 20232);
  Reload();
  last_used_ = FindLastUsedPage();
  ShrinkTo(last_used_ + 1);
  StoreHeaderIfChanged();
}

// If no free page is found, ExtendFile grows the file and marks the new page used. The header is
// written only if its counts changed.
int32_t TQELDatabaseFreeSpaceManager::Allocate() {
  TQELDatabaseLockGuard lock(host_, 20231);
  Reload();
  int32_t p = FindFreePage();
  if (p < 0) p = ExtendFile();
  last_used_ = std::max(last_used_, p);
  StoreHeaderIfChanged();
  return p;
}

// last_used_ is recomputed from the map, because the released page may have been the last used
// one.
void TQELDatabaseFreeSpaceManager::Release(int32_t page_no) {
  TQELDatabaseLockGuard lock(host_, 20232);
  Reload();
  SetPageUsed(page_no, false);
  last_used_ = FindLastUsedPage();
  if (!defer_shrink_) ShrinkIfFree();
  StoreHeaderIfChanged();
}

}  // namespace qel
