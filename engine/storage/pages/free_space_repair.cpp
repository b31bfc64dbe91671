// TQELDatabaseFreeSpaceManager: making the map agree with the file after a
// grow or shrink cut short, and checking and repairing the whole map; see
// free_space_manager.h.
#include <algorithm>

#include "engine/codec/byte_io.h"
#include "engine/codec/qel_exception.h"
#include "engine/storage/pages/free_space_host.h"
#include "engine/storage/pages/free_space_manager.h"
#include "engine/storage/pages/page.h"
#include "engine/storage/pages/page_header.h"

namespace qel {
namespace {

constexpr uint8_t kExtentFull = 3;
constexpr uint8_t kExtentHasFree = 1;

}  // namespace

// The file and its header disagree only after a process died inside a grow
// or a shrink (or the file was written by an older version): see the header
// comment. Runs under the database lock, right after the header was read.
void TQELDatabaseFreeSpaceManager::ReconcileLength() {
  if (host_.ReadOnly()) return;
  const int64_t page_size = page_size_;
  const int64_t area = host_.PageAreaOffset();
  const int64_t size = host_.FileLength();
  const int64_t expected = area + int64_t{total_} * page_size;
  if (size == expected) return;
  if (size > expected) {
    // A grow that never reached its header: nothing past the page count
    // was handed out, whatever the map says of it.
    ClearMapBeyond(total_, (size - area + page_size - 1) / page_size);
    host_.SetFileLength(expected);
    return;
  }
  const int64_t whole = size > area ? (size - area) / page_size : 0;
  int32_t kept = static_cast<int32_t>(whole);
  while (kept > 0 && IsMapPage(kept - 1)) --kept;
  const int32_t old_total = total_;
  total_ = kept;
  ClearMapBeyond(kept, old_total);
  last_used_ = FindLastUsedPage();
  StoreHeaderIfChanged();
  host_.SetFileLength(area + int64_t{kept} * page_size);
}

// Forgets what the map says of pages from `from` on (up to `to`): their PFS
// bits in the last PFS page inside the file, and the codes of extents that
// start there in the last EAM page inside it. Such bits are left by a grow
// or a shrink cut short, or by an EAM page cut off with the tail.
void TQELDatabaseFreeSpaceManager::ClearMapBeyond(int64_t from, int64_t to) {
  if (from <= 0 || to <= from) return;
  const int64_t last = from - 1;
  const int64_t pfs_index = last / pfs_interval_;
  if (PFSPageNo(pfs_index) <= last) {
    auto pfs = ReadMapPage(PFSPageNo(pfs_index), kPFSPage, 30424);
    bool changed = false;
    const int64_t end = std::min(to, (pfs_index + 1) * pfs_interval_);
    for (int64_t q = from; q < end; ++q) {
      const int64_t bit = q % pfs_interval_;
      uint8_t& byte = pfs->Data()[bit / 8];
      const uint8_t mask = static_cast<uint8_t>(1u << (bit % 8));
      if (byte & mask) {
        byte = static_cast<uint8_t>(byte & ~mask);
        changed = true;
      }
    }
    if (changed) WriteMapPage(*pfs);
  }
  const int64_t eam_index = last / eam_interval_;
  if (EAMPageNo(eam_index) <= last) {
    auto eam = ReadMapPage(EAMPageNo(eam_index), kEAMPage, 30428);
    bool changed = false;
    const int64_t first_extent = (from + extent_ - 1) / extent_;
    const int64_t end_extent =
        std::min((to + extent_ - 1) / extent_, (eam_index + 1) * eam_extents_);
    for (int64_t x = first_extent; x < end_extent; ++x) {
      const int64_t entry = x % eam_extents_;
      uint8_t& byte = eam->Data()[entry / 4];
      const int shift = static_cast<int>(entry % 4) * 2;
      if ((byte >> shift) & 3) {
        byte = static_cast<uint8_t>(byte & ~(3u << shift));
        changed = true;
      }
    }
    if (changed) WriteMapPage(*eam);
  }
  // The extent that straddles the new end counts its pages anew.
  const int32_t saved_total = total_;
  total_ = static_cast<int32_t>(std::max<int64_t>(total_, from));
  UpdateEAM(static_cast<int32_t>(last));
  total_ = saved_total;
}

void TQELDatabaseFreeSpaceManager::StoreHeaderIfChanged() {
  auto& header = host_.MutableSignatureHeader();
  if (last_used_ == loaded_last_used_ && total_ == loaded_total_ &&
      header.LastUsedPageNo == last_used_ && header.TotalPageCount == total_) {
    return;
  }
  header.LastUsedPageNo = last_used_;
  header.TotalPageCount = total_;
  host_.WriteSignatureHeader(true);
  loaded_last_used_ = last_used_;
  loaded_total_ = total_;
}


// The code an extent should have from the PFS pages (loaded whole, by index).
uint8_t TQELDatabaseFreeSpaceManager::ExtentCode(
    const std::vector<std::unique_ptr<TQELPage>>& pfs, int64_t extent) const {
  bool any_free = false;
  for (int64_t q = extent * extent_; q < (extent + 1) * extent_; ++q) {
    if (q >= total_) {
      any_free = true;
      continue;
    }
    const TQELPage* page = pfs[static_cast<size_t>(q / pfs_interval_)].get();
    const int64_t bit = q % pfs_interval_;
    if (!((page->Data()[bit / 8] >> (bit % 8)) & 1)) any_free = true;
  }
  return any_free ? kExtentHasFree : kExtentFull;
}

TQELDatabaseFreeSpaceManager::MapReport TQELDatabaseFreeSpaceManager::Check() {
  TQELDatabaseLockGuard lock(host_, 20231);
  MapReport report;
  host_.ReadSignatureHeader();
  last_used_ = loaded_last_used_ = host_.SignatureHeader().LastUsedPageNo;
  total_ = loaded_total_ = host_.SignatureHeader().TotalPageCount;
  report.TotalPageCount = total_;
  const int64_t page_size = page_size_;
  const int64_t area = host_.PageAreaOffset();
  const int64_t size = host_.FileLength();
  report.FilePages = size > area ? (size - area) / page_size : 0;
  report.LengthMatches = size == area + int64_t{total_} * page_size;
  report.EndsInMapPage = total_ > 0 && IsMapPage(total_ - 1);
  if (total_ > 0 && !IsMapPage(total_ - 1) && report.FilePages >= total_) {
    std::vector<std::unique_ptr<TQELPage>> pfs;
    for (int64_t k = 0; PFSPageNo(k) < total_; ++k) {
      pfs.push_back(ReadMapPage(PFSPageNo(k), kPFSPage, 30424));
    }
    for (size_t k = 0; k < pfs.size(); ++k) {
      const uint8_t* bits = pfs[k]->Data();
      for (int64_t b = 0; b < data_size_; ++b) {
        for (int bit = 0; bit < 8; ++bit) {
          const int64_t p = static_cast<int64_t>(k) * pfs_interval_ + b * 8 + bit;
          const bool used = (bits[b] >> bit) & 1;
          if (p >= total_) {
            if (used) report.UsedPastEnd.push_back(static_cast<int32_t>(p));
            continue;
          }
          if (IsMapPage(p)) {
            if (!used) report.MapPagesFree.push_back(static_cast<int32_t>(p));
            continue;
          }
          if (!used) continue;
          uint8_t header[PageHeaderLayout::kSize];
          host_.ReadPagePart(header, static_cast<int32_t>(p), PageHeaderLayout::kSize, 0);
          const bool has_magic =
              std::equal(kPageMagic.begin(), kPageMagic.end(), header);
          const bool empty = std::all_of(std::begin(header), std::end(header),
                                         [](uint8_t c) { return c == 0; });
          const int32_t count =
              LoadLE<int32_t>(header + PageHeaderLayout::kModificationCount);
          // The freed mark alone (a rolled-back commit stamps pages it
          // had allocated, also ones it never wrote) or nothing at all.
          if (empty || count == kFreedPageMark) {
            report.Leaked.push_back(static_cast<int32_t>(p));
          } else if (!has_magic) {
            report.Damaged.push_back(static_cast<int32_t>(p));
          }
        }
      }
    }
    for (int64_t m = 0; EAMPageNo(m) < total_; ++m) {
      auto eam = ReadMapPage(EAMPageNo(m), kEAMPage, 30428);
      for (int64_t entry = 0; entry < eam_extents_; ++entry) {
        const int64_t x = m * eam_extents_ + entry;
        if (x * extent_ >= total_) break;
        const uint8_t stored = (eam->Data()[entry / 4] >> ((entry % 4) * 2)) & 3;
        // A code that says "not full" of a full extent only costs the
        // allocator a look (new map pages and pages past LastUsedPageNo
        // leave such codes); one that says "full" hides free pages.
        const bool stored_full = (stored & 2) != 0;
        if (stored_full && ExtentCode(pfs, x) != kExtentFull) report.WrongExtents.push_back(x);
      }
    }
  }
  return report;
}

int32_t TQELDatabaseFreeSpaceManager::Reclaim(const std::function<bool(int32_t)>& pending) {
  TQELDatabaseLockGuard lock(host_, 20232);
  int32_t reclaimed = 0;
  Reload();
  const MapReport report = Check();
  if (total_ > 0 && report.LengthMatches) {
    std::vector<std::unique_ptr<TQELPage>> pfs;
    std::vector<bool> changed;
    for (int64_t k = 0; PFSPageNo(k) < total_; ++k) {
      pfs.push_back(ReadMapPage(PFSPageNo(k), kPFSPage, 30424));
      changed.push_back(false);
    }
    for (int32_t p : report.Leaked) {
      if (pending && pending(p)) continue;
      const size_t k = static_cast<size_t>(p / pfs_interval_);
      const int64_t bit = p % pfs_interval_;
      pfs[k]->Data()[bit / 8] &= static_cast<uint8_t>(~(1u << (bit % 8)));
      changed[k] = true;
      ++reclaimed;
    }
    for (int32_t p : report.MapPagesFree) {
      const size_t k = static_cast<size_t>(p / pfs_interval_);
      const int64_t bit = p % pfs_interval_;
      pfs[k]->Data()[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
      changed[k] = true;
    }
    for (size_t k = 0; k < pfs.size(); ++k) {
      if (changed[k]) WriteMapPage(*pfs[k]);
    }
    // Every extent code anew, from the bits as they are now.
    for (int64_t m = 0; EAMPageNo(m) < total_; ++m) {
      auto eam = ReadMapPage(EAMPageNo(m), kEAMPage, 30428);
      bool eam_changed = false;
      for (int64_t entry = 0; entry < eam_extents_; ++entry) {
        const int64_t x = m * eam_extents_ + entry;
        if (x * extent_ >= total_) break;
        uint8_t& byte = eam->Data()[entry / 4];
        const int shift = static_cast<int>(entry % 4) * 2;
        const uint8_t code = ExtentCode(pfs, x);
        const uint8_t updated = static_cast<uint8_t>((byte & ~(3u << shift)) | (code << shift));
        if (updated != byte) {
          byte = updated;
          eam_changed = true;
        }
      }
      if (eam_changed) WriteMapPage(*eam);
    }
    ClearMapBeyond(total_, (int64_t{total_} / pfs_interval_ + 1) * pfs_interval_);
    last_used_ = FindLastUsedPage();
    ShrinkTo(last_used_ + 1);
    StoreHeaderIfChanged();
  }
  return reclaimed;
}

}  // namespace qel
