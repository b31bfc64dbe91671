// TQELInternalDBDirectAccessFile; see direct_internal_file.h.
#include "engine/storage/pages/direct_internal_file.h"

#include <algorithm>

#include "engine/codec/byte_io.h"
#include "engine/codec/qel_exception.h"
#include "engine/storage/pages/disk_page_manager.h"
#include "engine/storage/pages/page.h"

namespace qel {
// A start_page_no_ of -1 marks the internal file closed; Create and Open set it, Delete resets it.
void TQELInternalDBDirectAccessFile::CheckOpen(const char* operation) const {
  if (start_page_no_ == -1) {
    throw EQELException(20156, "Cannot perform this operation (%s) on closed internal file",
                        {operation});
  }
}

void TQELInternalDBDirectAccessFile::Create(int32_t size) {
  if (start_page_no_ != -1) {
    throw EQELException(20157, "Cannot create Internal file. File already exists. StartPageNo=%d",
                        {start_page_no_});
  }
  const int64_t count = InternalFilePageCount(size, manager_.DataSize());
  std::vector<TQELPage*> pages;
  try {
    for (int64_t k = 0; k < count; ++k) {
      TQELPage* page = manager_.AddPage(kSystemSessionID, page_type_);
      page->EncryptOnWrite = false;
      // Each new page is linked from the one before, so the chain runs in the order the pages were
      // added.
      if (!pages.empty()) pages.back()->SetNextPageNo(page->PageNo);
      pages.push_back(page);
    }
    TQELInternalFileHeader header;
    header.FileSize = size;
    header.Store(pages.front()->Data());
  } catch (...) {
    for (TQELPage* page : pages) manager_.ReleasePage(page);
    throw;
  }
  pages_.clear();
  for (TQELPage* page : pages) {
    pages_.push_back(page->PageNo);
    manager_.ReleasePage(page);
  }
  start_page_no_ = pages_.front();
  file_size_ = size;
}

void TQELInternalDBDirectAccessFile::Open(int32_t start_page_no) {
  const int32_t d = manager_.DataSize();
  uint8_t size_bytes[4];
  // The stored size is 4 bytes in the start page at PageHeaderLayout::kSize + 1.
  manager_.ReadPagePart(size_bytes, start_page_no, 4, PageHeaderLayout::kSize + 1);
  int32_t file_size = LoadLE<int32_t>(size_bytes);
  const int64_t count = InternalFilePageCount(file_size, d);
  std::vector<int32_t> pages;
  bool single_page = false;
  int32_t page_no = start_page_no;
  // Walks at most the pages the stored size needs, stopping early at a next page of -1; each page
  // must carry this file's page type or 20155 is raised.
  for (int64_t k = 0; k < count && page_no != -1; ++k) {
    // Byte 0 of a page may be locked by another holder (LockFile): read the
    // rest of the header.
    uint8_t header[PageHeaderLayout::kSize];
    manager_.ReadPagePart(header + 1, page_no, PageHeaderLayout::kSize - 1, 1);
    const uint16_t type = LoadLE<uint16_t>(header + PageHeaderLayout::kPageType);
    if (type != page_type_) {
      throw EQELException(20155, "Invalid PageType found: %d but expecting: %d",
                          {type, page_type_});
    }
    pages.push_back(page_no);
    page_no = LoadLE<int32_t>(header + PageHeaderLayout::kNextPageNo);
    single_page = k == 0 && page_no == -1;
  }
  // What the found pages hold: each gives DataSize bytes and the internal file header takes its
  // share, so 3 pages of d bytes give 3d minus the header size.
  const int64_t capacity =
      static_cast<int64_t>(pages.size()) * d - TQELInternalFileHeader::kSize;
  if (single_page) {
    // A one-page file is sized to that page's capacity, whatever size was stored.
    file_size = static_cast<int32_t>(capacity);  // all one page can hold
  } else {
    // A chain shorter than the stored size offers only what it holds.
    file_size = static_cast<int32_t>(std::clamp<int64_t>(file_size, 0, std::max<int64_t>(capacity, 0)));
  }
  pages_ = std::move(pages);
  start_page_no_ = start_page_no;
  file_size_ = file_size;
}

// Reads the stored size from disk, not file_size_, so for a one-page file it can differ from what
// Open set.
int32_t TQELInternalDBDirectAccessFile::GetSize() {
  CheckOpen("GetSize");
  uint8_t size_bytes[4];
  manager_.ReadPagePart(size_bytes, start_page_no_, 4, PageHeaderLayout::kSize + 1);
  return LoadLE<int32_t>(size_bytes);
}

// The internal file header counts as data: with d = 4000 and position + header size = 4100, the
// byte is on pages_[1] at kSize + 100. position must fall inside the pages in pages_.
void TQELInternalDBDirectAccessFile::Locate(int64_t position, int32_t& page_no,
                                            int32_t& offset_in_page) const {
  const int64_t d = manager_.DataSize();
  const int64_t at = position + TQELInternalFileHeader::kSize;
  page_no = pages_[static_cast<size_t>(at / d)];
  offset_in_page = static_cast<int32_t>(PageHeaderLayout::kSize + at % d);
}

// Cuts the range into runs that stay within one page and calls part with each run's page, offset,
// length and bytes already done; part returning true stops the walk.
template <typename PartFn>
void TQELInternalDBDirectAccessFile::ForEachPart(int64_t position, int64_t count,
                                                 PartFn&& part) {
  const int64_t d = manager_.DataSize();
  int64_t done = 0;
  while (done < count) {
    int32_t page_no = 0;
    int32_t offset = 0;
    Locate(position + done, page_no, offset);
    // Data bytes left on this page from offset: with d = 4000 and offset kSize + 3900, 100 remain,
    // so 250 bytes split into 100 and 150.
    const int64_t room = PageHeaderLayout::kSize + d - offset;
    const int32_t length = static_cast<int32_t>(std::min(count - done, room));
    if (part(page_no, offset, length, done)) return;
    done += length;
  }
}

void TQELInternalDBDirectAccessFile::DirectReadBuffer(void* buffer, int32_t count,
                                                      int32_t position) {
  CheckOpen("DirectReadBuffer");
  // The range must end within file_size_ (20159); the sum is taken in 64 bits so position plus
  // count cannot wrap.
  if (position < 0 || position > file_size_ || count < 0 ||
      int64_t{position} + count > file_size_) {
    throw EQELException(20159, "Seek position bigger then file size. FileSize=%d. Position=%d",
                        {file_size_, position});
  }
  auto* out = static_cast<uint8_t*>(buffer);
  ForEachPart(position, count, [&](int32_t page_no, int32_t offset, int32_t length, int64_t done) {
    manager_.ReadPagePart(out + done, page_no, length, offset);
    return false;
  });
}

void TQELInternalDBDirectAccessFile::DirectWriteBuffer(const void* buffer, int32_t count,
                                                       int32_t position) {
  CheckOpen("DirectWriteBuffer");
  // Writes never grow the file: any byte past file_size_ raises 20158.
  if (position < 0 || count < 0 || int64_t{position} + count > file_size_) {
    throw EQELException(20158,
                        "Cannot write after end of file. FileSize=%d. Position=%d, Count=%d",
                        {file_size_, position, count});
  }
  const auto* in = static_cast<const uint8_t*>(buffer);
  ForEachPart(position, count, [&](int32_t page_no, int32_t offset, int32_t length, int64_t done) {
    manager_.WritePagePart(in + done, page_no, length, offset);
    return false;
  });
}

bool TQELInternalDBDirectAccessFile::LockFile() {
  CheckOpen("LockFile");
  // The file lock is byte 0 of the start page, the byte Open skips when reading page headers.
  return manager_.LockPageByte(start_page_no_, 0);
}

bool TQELInternalDBDirectAccessFile::UnlockFile() {
  CheckOpen("UnlockFile");
  return manager_.UnlockPageByte(start_page_no_, 0);
}

void TQELInternalDBDirectAccessFile::LocateLockByte(const char* operation, int32_t position,
                                                    int32_t& page_no, int32_t& offset) {
  CheckOpen(operation);
  // A lock byte must be a byte of the file, 0 to file_size_ - 1.
  if (position < 0 || position >= file_size_) {
    throw EQELException(20159, "Seek position bigger then file size. FileSize=%d. Position=%d",
                        {file_size_, position});
  }
  Locate(position, page_no, offset);
}

bool TQELInternalDBDirectAccessFile::LockByte(int32_t position) {
  int32_t page_no = 0, offset = 0;
  LocateLockByte("LockByte", position, page_no, offset);
  return manager_.LockPageByte(page_no, offset);
}

bool TQELInternalDBDirectAccessFile::UnlockByte(int32_t position) {
  int32_t page_no = 0, offset = 0;
  LocateLockByte("UnlockByte", position, page_no, offset);
  return manager_.UnlockPageByte(page_no, offset);
}

bool TQELInternalDBDirectAccessFile::IsByteLocked(int32_t position) {
  int32_t page_no = 0, offset = 0;
  LocateLockByte("IsByteLocked", position, page_no, offset);
  return manager_.IsPageByteLocked(page_no, offset);
}

bool TQELInternalDBDirectAccessFile::IsRegionLocked(int32_t position, int32_t count) {
  CheckOpen("IsRegionLocked");
  if (count <= 0) return false;
  int32_t first_page = 0, first_offset = 0;
  LocateLockByte("IsRegionLocked", position, first_page, first_offset);
  // Clipped to the end of the file: position 10, count 50 and size 30 probe 20 bytes; the walk
  // stops at the first locked part.
  const int32_t length = static_cast<int32_t>(std::min<int64_t>(count, file_size_ - position));
  bool locked = false;
  ForEachPart(position, length, [&](int32_t page_no, int32_t offset, int32_t part, int64_t) {
    locked = manager_.IsPageRegionLocked(page_no, offset, part);
    return locked;
  });
  return locked;
}

void TQELInternalDBDirectAccessFile::Delete() {
  CheckOpen("Delete");
  // Removes every page in pages_ and leaves the object closed, so Create can run again.
  for (int32_t page_no : pages_) manager_.RemovePage(kSystemSessionID, page_no);
  pages_.clear();
  start_page_no_ = -1;
  file_size_ = 0;
}

}  // namespace qel
