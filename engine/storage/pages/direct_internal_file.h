// TQELInternalDBDirectAccessFile: an internal file whose bytes are read and
// written straight in the database file, page part by page part, never
// through the page cache and never enciphered, so every process sees them at
// once and can lock them. The sessions file and the table-locks files are
// such files: their bytes are lock targets for connection slots and table
// locks.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/storage/pages/internal_file_header.h"

namespace qel {

class TQELDiskPageManager;

class TQELInternalDBDirectAccessFile {
 public:
  TQELInternalDBDirectAccessFile(TQELDiskPageManager& manager, uint16_t page_type)
      : manager_(manager), page_type_(page_type) {}

  // Allocates the pages for `size` stream bytes in the system session; they
  // reach the file when that session commits.
  void Create(int32_t size);
  // Walks the chain straight from the file.
  void Open(int32_t start_page_no);
  // The stored FileSize, read from the file on every call.
  int32_t GetSize();
  void DirectReadBuffer(void* buffer, int32_t count, int32_t position);
  void DirectWriteBuffer(const void* buffer, int32_t count, int32_t position);

  bool LockFile();
  bool UnlockFile();
  bool LockByte(int32_t position);
  bool UnlockByte(int32_t position);
  bool IsByteLocked(int32_t position);
  // Whether another holder locks any byte of the range.
  bool IsRegionLocked(int32_t position, int32_t count);
  void Delete();

  int32_t StartPageNo() const { return start_page_no_; }
  int32_t FileSize() const { return file_size_; }
  const std::vector<int32_t>& Pages() const { return pages_; }

 private:
  void CheckOpen(const char* operation) const;
  // The page and the offset within it of a stream position.
  void Locate(int64_t position, int32_t& page_no, int32_t& offset_in_page) const;
  // Locate for the byte locks: the file must be open and the position inside
  // it (20156, 20159).
  void LocateLockByte(const char* operation, int32_t position, int32_t& page_no,
                      int32_t& offset);
  template <typename PartFn>
  void ForEachPart(int64_t position, int64_t count, PartFn&& part);

  TQELDiskPageManager& manager_;
  uint16_t page_type_;
  int32_t start_page_no_ = -1;
  int32_t file_size_ = 0;
  std::vector<int32_t> pages_;
};

}  // namespace qel
