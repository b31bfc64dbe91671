// TQELRecordID: the 6-byte address of a record in its table, a signed 32-bit
// number followed by an unsigned 16-bit number, as cursors keep it behind
// their record buffer and as bookmarks hand it out.
//
// Each record manager gives the two numbers its own meaning (memory and
// temporary tables: the slot or sequence number and 0; disk tables: page and
// slot), so only the record manager may order two IDs; the struct itself only
// tests equality and moves the six bytes.
//
//   offset 0  i32  number
//   offset 4  u16  sub-number
#pragma once

#include <cstdint>

#include "engine/codec/byte_io.h"

namespace qel {

struct TQELRecordID {
  static constexpr int32_t kSize = 6;

  int32_t Number = -1;
  uint16_t Sub = 0;

  bool IsValid() const { return Number >= 0; }
  void Invalidate() {
    Number = -1;
    Sub = 0;
  }

  void Store(uint8_t* bytes) const {
    StoreLE<int32_t>(bytes, Number);
    StoreLE<uint16_t>(bytes + 4, Sub);
  }
  static TQELRecordID Load(const uint8_t* bytes) {
    return TQELRecordID{LoadLE<int32_t>(bytes), LoadLE<uint16_t>(bytes + 4)};
  }

  friend bool operator==(const TQELRecordID&, const TQELRecordID&) = default;
};

}  // namespace qel
