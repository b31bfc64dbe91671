// The 40-byte header every page of a database file starts with, and the page
// types. The rest of a page (PageSize - 40 bytes) is its data area.
//
//   offset  type   field
//    0      4 B    PageMagic "QELP"
//    4      i32    ModificationCount (0 .. 0x7FFFFFFC, wraps to 0;
//                  0x7FFFFFFF marks a freed or unreadable page)
//    8      u16    PageType
//   10      i32    NextPageNo (next page of a chain, -1 = end)
//   14      u32    DataCRC (engine CRC-32 of the plain data; encrypted databases)
//   18      u8     reserved 0
//   19      u8     reserved 0
//   20      u8     CryptoAlgorithm (cipher of the data; encrypted databases)
//   21      u8     reserved 0
//   22      i32    OwnerTableID (table owning a record page; -1 otherwise)
//   26      i32    BLOB pages: the value's head page (a small-BLOB page: the
//                  page itself); -1 on other pages and on BLOB pages
//                  written before the field was kept
//   30      u16    reserved 0
//   32      i32    the page's own number, written with every page that
//                  carries a DataCRC (page_manager: "sealed" pages), so
//                  that a page image found at another place fails its
//                  read; 0 = not written (map pages, direct files, files
//                  from before the field was kept)
//   36      i32    BLOB pages: the page's part of its value (data pages
//                  0, 1, ... in order, then the page-list pages); 0 else
#pragma once

#include <cstdint>
#include <string_view>

namespace qel {

enum TQELPageType : uint16_t {
  kUnknownPage = 0,
  kEmptyPage = 1,
  kEAMPage = 2,
  kPFSPage = 3,
  kFileSystemDirectoryPage = 4,
  kActiveSessionListPage = 5,
  kTableListPage = 6,
  kTableLocksPage = 7,
  kTableMetaDataPage = 8,
  kTableMostUpdatedPage = 9,
  kTableRecordPage = 10,
  kTableBlobPage = 11,
  kTableIndexPage = 12,
};

struct PageHeaderLayout {
  static constexpr int kSize = 40;
  static constexpr int kMagic = 0;
  static constexpr int kModificationCount = 4;
  static constexpr int kPageType = 8;
  static constexpr int kNextPageNo = 10;
  static constexpr int kDataCRC = 14;
  static constexpr int kCryptoAlgorithm = 20;
  static constexpr int kOwnerTableID = 22;
  static constexpr int kReserved26 = 26;
  static constexpr int kBlobValuePage = 26;
  static constexpr int kOwnPageNo = 32;
  static constexpr int kBlobValuePart = 36;
};

inline constexpr std::string_view kPageMagic = "QELP";
// ModificationCount of a page that was freed, or that could not be read.
inline constexpr int32_t kFreedPageMark = 0x7FFFFFFF;
// The largest ModificationCount a write produces before wrapping to 0.
inline constexpr int32_t kMaxModificationCount = 0x7FFFFFFC;

// The counter a page gets after `steps` writes: it wraps from the largest
// value to 0, never reaching the freed-page mark.
inline constexpr int32_t AdvancedModificationCount(int32_t count, int steps) {
  for (int i = 0; i < steps; ++i) {
    count = count >= kMaxModificationCount || count < 0 ? 0 : count + 1;
  }
  return count;
}

// Writes the initial values of a new page header into a zero-filled buffer.
void InitPageHeader(uint8_t* page);

// The name of a page type as messages show it; above 12: 30382.
std::string_view PageTypeName(uint32_t type);

// Raises "Wrong page type. Found '%s', but expecting: '%s'" with the
// caller's code when the types differ.
void CheckPageType(uint32_t found, uint32_t expected, int32_t error_code);

}  // namespace qel
