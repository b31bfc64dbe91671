// The database the journal target rolls its journals into, made the same way
// by the target and by the seed generator, so that seed journals written
// against it describe its layout (page size, page area, length).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/codec/byte_io.h"
#include "engine/storage/pages/disk_page_manager.h"
#include "engine/storage/pages/page_manager.h"
#include "engine/storage/pages/system_directory.h"

namespace qel::fuzz {

// Small pages keep a journal record (4 + page size bytes) small.
inline constexpr uint16_t kJournalDatabasePageSize = 1024;

// A new database with the system directory and `data_pages` committed table
// pages whose first data word is 100, 101, ...; returns their numbers.
inline std::vector<int32_t> CreateJournalDatabase(const std::string& path, int data_pages) {
  TQELDiskPageManager manager;
  manager.CreateDatabaseFile(path, TQELPassword{}, kDefaultPagesPerExtent,
                             kJournalDatabasePageSize);
  TQELSystemDirectory directory(manager);
  directory.Create();
  directory.Save();
  manager.CommitSession(kSystemSessionID);
  std::vector<int32_t> pages;
  for (int i = 0; i < data_pages; ++i) {
    TQELPage* page = manager.AddPage(1, kTableRecordPage);
    StoreLE<int32_t>(page->Data(), 100 + i);
    pages.push_back(page->PageNo);
    manager.ReleasePage(page);
  }
  manager.CommitSession(1);
  manager.CloseDatabaseFile();
  return pages;
}

}  // namespace qel::fuzz
