// Helpers of the tests of a damaged or interrupted database file: small
// databases at a chosen page size, pages added and removed by commit, and
// checks that the free-space map agrees with the pages in use.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "engine/codec/byte_io.h"
#include "engine/storage/pages/disk_page_manager.h"
#include "engine/storage/pages/page_header.h"
#include "engine/storage/pages/pinned_page.h"
#include "engine/storage/pages/system_directory.h"
#include "testing/platform/scratch_directory.h"

namespace qel::repair_test {

using MapReport = TQELDatabaseFreeSpaceManager::MapReport;

inline constexpr int32_t kSession = 1;

inline void Create(const std::string& path, uint16_t pages_per_extent, uint16_t page_size) {
  TQELDiskPageManager manager;
  manager.CreateDatabaseFile(path, TQELPassword{}, pages_per_extent, page_size);
  TQELSystemDirectory directory(manager);
  directory.Create();
  directory.Save();
  manager.CommitSession(kSystemSessionID);
}

inline void Open(TQELDiskPageManager& manager, const std::string& path, bool exclusive = false,
          bool* read_only_out = nullptr) {
  TQELPassword password;
  bool multi_user = true, needs_repair = false, read_only = false;
  manager.OpenDatabaseFile(path, password, multi_user, exclusive, needs_repair, read_only);
  EXPECT_FALSE(needs_repair);
  if (read_only_out != nullptr) *read_only_out = read_only;
}

// Pages added in one commit, each holding its own number.
inline std::vector<int32_t> AddPages(TQELDiskPageManager& manager, int count) {
  std::vector<int32_t> added;
  for (int i = 0; i < count; ++i) {
    TQELPinnedPage page(manager, manager.AddPage(kSession, kTableRecordPage));
    StoreLE<int32_t>(page->Data(), page->PageNo);
    added.push_back(page->PageNo);
  }
  manager.CommitSession(kSession);
  return added;
}

inline void RemovePages(TQELDiskPageManager& manager, const std::vector<int32_t>& pages) {
  for (int32_t p : pages) manager.RemovePage(kSession, p);
  manager.CommitSession(kSession);
}

// Every defect the map check knows of, as text (empty when sound).
inline std::string Defects(const MapReport& r) {
  std::string text;
  auto list = [&](const char* what, const auto& items) {
    if (items.empty()) return;
    text += std::string(what) + ":";
    for (size_t i = 0; i < items.size() && i < 8; ++i) text += " " + std::to_string(items[i]);
    text += items.size() > 8 ? " ...; " : "; ";
  };
  if (!r.LengthMatches) {
    text += "file has " + std::to_string(r.FilePages) + " pages, header " +
            std::to_string(r.TotalPageCount) + "; ";
  }
  if (r.EndsInMapPage) text += "the file ends in a map page; ";
  list("leaked", r.Leaked);
  list("damaged", r.Damaged);
  list("map pages free", r.MapPagesFree);
  list("used past end", r.UsedPastEnd);
  list("wrong extents", r.WrongExtents);
  return text;
}

// The map agrees with the pages in use: the used bits are exactly the map
// pages, the system directory and `owned`.
inline void ExpectMapMatches(TQELDiskPageManager& manager, const std::set<int32_t>& owned) {
  EXPECT_EQ(Defects(manager.FreeSpace().Check()), "");
  const int32_t total = manager.GetPageCount();
  for (int32_t p = 0; p < total; ++p) {
    // Map pages are checked by Check() (the used-page query calls every
    // page free whose PFS page lies past LastUsedPageNo, map pages too).
    if (manager.FreeSpace().IsMapPage(p)) continue;
    ASSERT_EQ(manager.FreeSpace().IsPageUsed(p), p == 2 || owned.count(p) > 0) << "page " << p;
  }
  for (int32_t p : owned) ASSERT_LT(p, total);
}

// A file can still allocate and free after whatever happened to it.
inline void ExpectCanAllocateAndFree(TQELDiskPageManager& manager) {
  const std::vector<int32_t> added = AddPages(manager, 3);
  for (int32_t p : added) EXPECT_FALSE(manager.FreeSpace().IsMapPage(p));
  RemovePages(manager, added);
}

// Bytes of a database file with every page's ModificationCount blanked: a
// rollback gives restored pages a newer counter on purpose.
inline std::vector<uint8_t> WithoutCounters(std::vector<uint8_t> bytes, int32_t page_size) {
  for (size_t at = 380; at + page_size <= bytes.size(); at += static_cast<size_t>(page_size)) {
    std::memset(&bytes[at + PageHeaderLayout::kModificationCount], 0, 4);
  }
  return bytes;
}

class FreeSpaceRepairTest : public testing::Test {
 protected:
  platform::ScratchDirectory dir_;
  std::string path_ = dir_.File("Ptdata.QEL");
};
}  // namespace qel::repair_test
