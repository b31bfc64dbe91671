// The two small structures BLOB storage writes into pages and records: the
// header in front of every stored value, and the reference a record holds
// in place of the value.
//
// TQELBlobHeader, 22 bytes, packed:
//   offset  type  field
//    0      i16   BlobID (entries of small-BLOB pages; -1 in a large head page)
//    2      i32   BlockCount of the compressed stream (0 with no compression)
//    6      i64   StoredSize: the stored bytes that follow
//   14      i64   UncompressedSize: the length of the field value
//
// TQELBlobReference, 6 bytes, in the stored record at the field's place:
//   offset  type  field
//    0      i32   PageNo: the small-BLOB page or the large head page; 0 or
//                 -1 when no value is stored
//    4      i16   BlobID: the entry in a small-BLOB page, or -1 for a large
//                 value (255 is read both ways: see the BLOB manager)
#pragma once

#include <cstdint>

#include "engine/codec/byte_io.h"

namespace qel {

struct TQELBlobHeader {
  static constexpr int kSize = 22;

  int16_t BlobID = -1;
  int32_t BlockCount = 0;
  int64_t StoredSize = 0;
  int64_t UncompressedSize = 0;

  static TQELBlobHeader Load(const uint8_t* bytes) {
    TQELBlobHeader header;
    header.BlobID = LoadLE<int16_t>(bytes);
    header.BlockCount = LoadLE<int32_t>(bytes + 2);
    header.StoredSize = LoadLE<int64_t>(bytes + 6);
    header.UncompressedSize = LoadLE<int64_t>(bytes + 14);
    return header;
  }
  void Store(uint8_t* bytes) const {
    StoreLE<int16_t>(bytes, BlobID);
    StoreLE<int32_t>(bytes + 2, BlockCount);
    StoreLE<int64_t>(bytes + 6, StoredSize);
    StoreLE<int64_t>(bytes + 14, UncompressedSize);
  }
};

struct TQELBlobReference {
  static constexpr int kSize = 6;
  static constexpr int16_t kLargeBlobID = -1;
  // Written by earlier versions for both kinds: never handed out now.
  static constexpr int16_t kAmbiguousBlobID = 255;

  int32_t PageNo = -1;
  int16_t BlobID = -1;

  bool HasValue() const { return PageNo != 0 && PageNo != -1; }

  static TQELBlobReference Load(const uint8_t* bytes) {
    return {LoadLE<int32_t>(bytes), LoadLE<int16_t>(bytes + 4)};
  }
  void Store(uint8_t* bytes) const {
    StoreLE<int32_t>(bytes, PageNo);
    StoreLE<int16_t>(bytes + 4, BlobID);
  }
  friend bool operator==(const TQELBlobReference&, const TQELBlobReference&) = default;
};

}  // namespace qel
