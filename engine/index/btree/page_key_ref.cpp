// Page-number keys: one INTEGER column, compared as signed numbers.
#include "engine/index/btree/page_key_ref.h"

#include "engine/codec/byte_io.h"

namespace qel {

namespace {

// A signed comparison of little-endian 32-bit values, so -1 sorts before 0; the result is -1, 0 or
// 1.
int32_t CompareSigned32(const uint8_t* a, const uint8_t* b) {
  const int32_t x = LoadLE<int32_t>(a);
  const int32_t y = LoadLE<int32_t>(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

}  // namespace

// A four-byte key and full key with a two-byte reference; the single column is the only compared
// one.
TQELPageKeyRef::TQELPageKeyRef() {
  KeySize = 4;
  FullKeySize = 4;
  RefSize = 2;
  SetColumnCount(1);
  ComparedColumns = 1;
  TQELKeyColumn& column = Columns[0];
  column.KeyPartSize = 4;
  column.FullKeyPartSize = 4;
  column.StorageType = bftInteger;
}

// The references, the session and the exact flag do not change the result: the key bytes alone
// decide.
int32_t TQELPageKeyRef::CompareKeys(const uint8_t* key1, const uint8_t* key2,
                                    const uint8_t* /*ref2*/, const uint8_t* /*ref1*/,
                                    int32_t /*session_id*/, bool /*exact*/) {
  return CompareSigned32(key1, key2);
}

int32_t TQELPageKeyRef::CompareFullKeys(const uint8_t* full_key1, const uint8_t* full_key2) {
  return CompareSigned32(full_key1, full_key2);
}

}  // namespace qel
