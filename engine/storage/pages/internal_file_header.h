// The header at the start of an internal file's first page data.
//
// An internal file is a byte stream kept in a chain of pages of one type,
// linked by NextPageNo. Its first page's data begins with:
//
//   offset  type  field
//    0      u8    HeaderSize = 10
//    1      i32   FileSize (bytes stored)
//    5      i32   UncompressedSize (transacted files: length before
//                 compression; direct files: 0)
//    9      u8    CompressionAlgorithm (transacted files; direct files: 0)
//
// Stream byte p lies on chain page (p + 10) div D at data offset
// (p + 10) mod D, D being the page data size; a stream of n bytes takes
// ceil((n + 10) / D) pages.
#pragma once

#include <cstdint>

#include "engine/codec/byte_io.h"

namespace qel {

struct TQELInternalFileHeader {
  static constexpr int kSize = 10;

  int32_t FileSize = 0;
  int32_t UncompressedSize = 0;
  uint8_t CompressionAlgorithm = 0;

  static TQELInternalFileHeader Parse(const uint8_t* data) {
    return {LoadLE<int32_t>(data + 1), LoadLE<int32_t>(data + 5), data[9]};
  }
  void Store(uint8_t* data) const {
    data[0] = kSize;
    StoreLE<int32_t>(data + 1, FileSize);
    StoreLE<int32_t>(data + 5, UncompressedSize);
    data[9] = CompressionAlgorithm;
  }
};

// Pages a stream of `bytes` bytes occupies with data size d (at least one).
inline int64_t InternalFilePageCount(int64_t bytes, int64_t d) {
  const int64_t n = bytes < 0 ? 0 : bytes;
  return (n + TQELInternalFileHeader::kSize + d - 1) / d;
}

}  // namespace qel
