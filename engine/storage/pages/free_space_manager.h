// TQELDatabaseFreeSpaceManager: which pages of a database file are in use,
// kept in the file itself.
//
// PFS pages hold one bit per page (1 = in use): PFS page k sits at page
// k * PFSInterval and covers the PFSInterval = D * 8 pages from there
// (D = page data size). EAM pages hold a 2-bit code per extent of E pages
// (3 = every page in use, 1 = some page free, 0 = never set): EAM page k sits
// at page k * EAMInterval, or one page later when that is a PFS page, and
// covers EAMExtents = D * 4 extents, EAMInterval = EAMExtents * E pages.
// Page 0 is the first PFS page, page 1 the first EAM page.
//
// Map pages never enter the page cache or a session: they are read and
// written straight through the page manager's page I/O, under the database
// lock byte, so every process sees the same map.
//
// Where the file may end. The last page of the file is never a map page, so
// every map page that covers a page of the file lies inside it, and a file
// of any history can grow. A shrink writes the header first (pages past the
// new count are gone from then on), then cuts the file, then clears what
// the map still says of the cut pages; a grow writes the header only after
// the file is longer. A process that dies anywhere in between leaves a file
// longer than its header says, with perhaps a map bit past the page count:
// the next allocation, release or commit finds that (the file length and
// the header disagree) and clears it. A file shorter than its header
// (written by older versions) is cut back to whole pages it has.
//
// Pages a process allocated and never committed (it died) stay marked used.
// Such a page holds nothing committed: either zeros (the file grew for it)
// or the freed-page counter its last release stamped on it. Check() finds
// them, Reclaim() gives them back; the disk page manager reclaims at every
// exclusive open, when no other process can hold an allocation.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace qel {

class TQELFreeSpaceHost;
class TQELPage;

class TQELDatabaseFreeSpaceManager {
 public:
  // What Check() found; a sound map has every list empty.
  struct MapReport {
    int32_t TotalPageCount = 0;
    int64_t FilePages = 0;             // whole pages the file holds
    bool LengthMatches = true;         // the file is exactly TotalPageCount pages long
    bool EndsInMapPage = false;        // the last page is a map page (never allowed)
    std::vector<int32_t> Leaked;       // marked used, never committed
    std::vector<int32_t> Damaged;      // marked used, header neither a page's nor empty
    std::vector<int32_t> MapPagesFree;   // map pages inside the file not marked used
    std::vector<int32_t> UsedPastEnd;    // bits set past TotalPageCount
    std::vector<int64_t> WrongExtents;   // EAM code says full, PFS bits say not
  };

  TQELDatabaseFreeSpaceManager(TQELFreeSpaceHost& host, int32_t page_size,
                               int32_t pages_per_extent);

  // A free page marked used, growing the file when there is none.
  int32_t Allocate();
  // Marks the page free and gives trailing free space back to the system
  // (unless shrinking is deferred).
  void Release(int32_t page_no);
  // While deferred, releases leave the file's length alone: a commit
  // shrinks only once it is durable (ShrinkIfFree), so undoing it never has
  // to bring back cut pages.
  void SetDeferShrink(bool on) { defer_shrink_ = on; }
  // Gives back whole growth steps of free pages at the end of the file.
  void ShrinkIfFree();
  // Gives back every free page at the end of the file.
  void TrimTail();
  // After a commit that freed pages: reloads, then ShrinkIfFree.
  void ShrinkAfterCommit();
  // Reloads the header and makes file length and map agree with it.
  void Reconcile();
  // Examines the whole map against the pages (under the database lock).
  MapReport Check();
  // Frees every leaked page for which `pending` (a page a session of this
  // process allocated and has not committed) is false, recomputes every
  // extent code and trims the tail; returns how many pages came back.
  // Callers make sure no other process has allocations in flight.
  int32_t Reclaim(const std::function<bool(int32_t)>& pending);
  bool IsMapPage(int64_t page_no) const;
  // 30434 for a PFS or EAM page.
  void CheckNotMapPage(int32_t page_no) const;
  // Whether the free map has the page in use, as of the in-memory header.
  bool IsPageUsed(int32_t page_no);
  // The PFS and EAM pages that record the page's state.
  int32_t PFSPageOf(int32_t page_no) const {
    return static_cast<int32_t>(PFSPageNo(page_no / pfs_interval_));
  }
  int32_t EAMPageOf(int32_t page_no) const {
    return static_cast<int32_t>(EAMPageNo(page_no / extent_ / eam_extents_));
  }

  int64_t PFSInterval() const { return pfs_interval_; }
  int64_t EAMExtents() const { return eam_extents_; }
  int64_t EAMInterval() const { return eam_interval_; }
  int32_t PagesPerExtent() const { return extent_; }
  int64_t PFSPageNo(int64_t index) const { return index * pfs_interval_; }
  int64_t EAMPageNo(int64_t index) const;

 private:
  void Reload();
  bool PageUsed(int32_t page_no);
  void StoreHeaderIfChanged();
  std::unique_ptr<TQELPage> ReadMapPage(int64_t page_no, uint16_t type, int32_t error_code);
  void WriteMapPage(TQELPage& page);
  void SetPFSBit(int32_t page_no, bool used);
  void UpdateEAM(int32_t page_no);
  void SetPageUsed(int32_t page_no, bool used);
  int32_t FindFreePageInEAM(int64_t eam_page_no);
  int32_t FindFreePage();
  int32_t ExtendFile();
  void SkipTakenPages(int64_t& candidate);
  int32_t FindLastUsedPage();
  int32_t GrowthStep() const;
  void ShrinkTo(int32_t new_total);
  void ClearMapBeyond(int64_t from, int64_t to);
  void ReconcileLength();
  uint8_t ExtentCode(const std::vector<std::unique_ptr<TQELPage>>& pfs, int64_t extent) const;
  void CreateMapPage(int64_t page_no, uint16_t type);

  TQELFreeSpaceHost& host_;
  int32_t page_size_;
  int32_t extent_;
  int64_t data_size_;
  int64_t pfs_interval_;
  int64_t eam_extents_;
  int64_t eam_interval_;
  // Working copies of the header fields, reloaded from disk before each
  // allocation and release, and what was loaded, to know whether to write.
  int32_t last_used_ = -1;
  int32_t total_ = 0;
  int32_t loaded_last_used_ = -1;
  int32_t loaded_total_ = 0;
  bool defer_shrink_ = false;
};

}  // namespace qel
