// Page header initial values and page type names; see page_header.h.
#include "engine/storage/pages/page_header.h"

#include <cstring>

#include "engine/codec/byte_io.h"
#include "engine/codec/qel_exception.h"

namespace qel {

// The caller must pass a zero-filled buffer. Bytes 32 to 39 (own page number and BLOB part) are
// not written here, so they keep the zeros the buffer already held.
void InitPageHeader(uint8_t* page) {
  std::memcpy(page + PageHeaderLayout::kMagic, kPageMagic.data(), 4);
  StoreLE<int32_t>(page + PageHeaderLayout::kModificationCount, 0);
  StoreLE<uint16_t>(page + PageHeaderLayout::kPageType, kUnknownPage);
  StoreLE<int32_t>(page + PageHeaderLayout::kNextPageNo, -1);
  StoreLE<uint32_t>(page + PageHeaderLayout::kDataCRC, 0);
  std::memset(page + 18, 0, 4);
  StoreLE<int32_t>(page + PageHeaderLayout::kOwnerTableID, -1);
  // Offset 26 is also kBlobValuePage, so a new page starts with -1 there: no BLOB value head.
  StoreLE<int32_t>(page + PageHeaderLayout::kReserved26, -1);
  StoreLE<uint16_t>(page + 30, 0);
}

std::string_view PageTypeName(uint32_t type) {
  static constexpr std::string_view kNames[] = {
      "Unknown Page",  "Empty Page",           "EAM Page",
      "PFS Page",      "FileSystemDirectory Page", "ActiveSessionList Page",
      "TableList Page", "TableLocks Page",      "TableMetaData Page",
      "TableMostUpdated Page", "TableRecord Page", "TableBlob Page",
      "TableIndex Page"};
  // Only types 0 to 12 have names. For example, 13 raises 30382 with "Unknown Page Type: (13)".
  if (type >= std::size(kNames)) {
    throw EQELException(30382, "Unknown Page Type: (%d)", {static_cast<int64_t>(type)});
  }
  return kNames[type];
}

void CheckPageType(uint32_t found, uint32_t expected, int32_t error_code) {
  if (found == expected) return;
  // A corrupt page may carry any type number; name it without failing on it.
  auto name = [](uint32_t type) -> std::string {
    // This bound keeps PageTypeName from throwing. For example, 777 becomes "Unknown Page Type:
    // (777)", and the raised error keeps the caller's code instead of turning into 30382.
    return type <= kTableIndexPage ? std::string(PageTypeName(type))
                                   : "Unknown Page Type: (" + std::to_string(type) + ")";
  };
  throw EQELException(error_code, "Wrong page type. Found '%s', but expecting: '%s'",
                      {name(found), name(expected)});
}

}  // namespace qel
