// TQELSystemDirectory: where the system internal files start.
//
// A transacted internal file of page type 4 whose first page is always
// page 2. Its content is packed 5-byte entries: u8 kind, i32 start page.
// Kind 1 is the table list file, kind 2 the sessions file.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/storage/pages/transacted_internal_file.h"

namespace qel {

enum TQELSystemFileKind : uint8_t { kTableListFile = 1, kSessionsFile = 2 };

inline constexpr int32_t kSystemDirectoryPageNo = 2;

class TQELSystemDirectory {
 public:
  explicit TQELSystemDirectory(TQELPageManager& manager)
      : file_(manager, kFileSystemDirectoryPage) {}

  // Creates the file in the system session; it must land on page 2 (30392).
  void Create();
  void Load();
  void Save();
  void Add(uint8_t kind, int32_t start_page_no) { entries_.push_back({kind, start_page_no}); }
  // The start page of the kind, or -1.
  int32_t Find(uint8_t kind) const;

  struct Entry {
    uint8_t kind;
    int32_t start_page_no;
  };
  const std::vector<Entry>& Entries() const { return entries_; }

 private:
  TQELInternalDBTransactedAccessFile file_;
  std::vector<Entry> entries_;
};

}  // namespace qel
