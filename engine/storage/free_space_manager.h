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
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace qel {

class TQELDiskPageManager;
class TQELPage;

class TQELDatabaseFreeSpaceManager {
 public:
  explicit TQELDatabaseFreeSpaceManager(TQELDiskPageManager& manager);

  // A free page marked used, growing the file when there is none.
  int32_t Allocate();
  // Marks the page free and gives trailing free space back to the system.
  void Release(int32_t page_no);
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
  void ShrinkIfFree();
  void CreateMapPage(int64_t page_no, uint16_t type);

  TQELDiskPageManager& manager_;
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
};

}  // namespace qel
