// TQELTableListFile: the catalogue of a database's tables, a transacted
// internal file of page type 6 that the system directory names (kind 1).
//
// The content is packed 272-byte entries, one per table, in creation order:
//
//   0    256  name: length byte, then up to 255 single-byte characters
//   256  i32  TableID
//   260  i32  start page of the table's metadata file
//   264  i32  start page of the table's frequently updated data file
//   268  i32  start page of the table's table-locks file
//
// The list lives in memory between loads; every change rewrites the whole
// file in the system session, which the caller commits. Names match
// case-insensitively, as identifiers do.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/pages/transacted_internal_file.h"

namespace qel {

struct TQELTableListEntry {
  std::string Name;
  int32_t TableID = 0;
  int32_t MetadataStart = -1;
  int32_t MostUpdatedStart = -1;
  int32_t LocksStart = -1;
};

class TQELTableListFile {
 public:
  static constexpr int32_t kEntrySize = 272;
  static constexpr int32_t kMaxNameLength = 255;

  explicit TQELTableListFile(TQELPageManager& manager);

  // Makes an empty file in the system session.
  void Create();
  void Open(int32_t start_page_no);
  int32_t StartPageNo() const { return file_.StartPageNo(); }
  // Reads the list again from the file (system session).
  void Load();
  void Save();

  // 30395 when a table of that name exists.
  void AddTable(const TQELTableListEntry& entry);
  // 30396 when there is no such table.
  TQELTableListEntry GetTableInfo(std::string_view name) const;
  // 30405 when there is no such table.
  void DeleteTable(std::string_view name);
  // 30397 when there is no table `old_name`.
  void RenameTable(std::string_view old_name, std::string_view new_name);
  bool Contains(std::string_view name) const { return IndexOf(name) >= 0; }

  const std::vector<TQELTableListEntry>& Entries() const { return entries_; }

 private:
  int32_t IndexOf(std::string_view name) const;

  TQELInternalDBTransactedAccessFile file_;
  std::vector<TQELTableListEntry> entries_;
};

}  // namespace qel
