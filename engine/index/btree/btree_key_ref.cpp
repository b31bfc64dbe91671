// The parts of the key format shared by every tree.
#include "engine/index/btree/btree_key_ref.h"

#include <cstring>

#include "engine/codec/byte_io.h"

namespace qel {

void TQELBTreeKeyRef::SetColumnCount(int32_t count) {
  // A negative count leaves no columns rather than reaching the resize.
  Columns.resize(static_cast<size_t>(count < 0 ? 0 : count));
}

int32_t CompareRecordIDs(const uint8_t* ref1, const uint8_t* ref2, int32_t size) {
  if (size == 6) {
    // The compare is signed, so a first field of -1 orders before 1, although an unsigned byte
    // compare would put it last.
    const int32_t a = LoadLE<int32_t>(ref1);
    const int32_t b = LoadLE<int32_t>(ref2);
    if (a != b) return a < b ? -1 : 1;
    const uint16_t x = LoadLE<uint16_t>(ref1 + 4);
    const uint16_t y = LoadLE<uint16_t>(ref2 + 4);
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  // A size of 0 or less compares as equal.
  const int c = size > 0 ? std::memcmp(ref1, ref2, static_cast<size_t>(size)) : 0;
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace qel
