// A key format for B-tree tests, fuzzing and benchmarks: a signed 32-bit
// number padded to any key size, with 6-byte record IDs as references. A
// wide key makes few items fit a page, so small trees grow several levels.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/codec/byte_io.h"
#include "engine/codec/qel_exception.h"
#include "engine/index/btree/btree_key_ref.h"

namespace qel::testing_util {

class IntKeyRef : public TQELBTreeKeyRef {
 public:
  explicit IntKeyRef(int32_t key_size = 4) {
    KeySize = key_size;
    FullKeySize = key_size;
    RefSize = 6;
    SetColumnCount(1);
    ComparedColumns = 1;
    Columns[0].KeyPartSize = key_size;
    Columns[0].FullKeyPartSize = key_size;
    Columns[0].StorageType = bftInteger;
  }

  int32_t CompareKeys(const uint8_t* key1, const uint8_t* key2, const uint8_t* /*ref2*/,
                      const uint8_t* /*ref1*/, int32_t /*session*/, bool /*exact*/) override {
    ++Comparisons;
    if (FailAfter >= 0 && Comparisons > FailAfter) throw EQELException(30044, "compare failed");
    return Order(LoadLE<int32_t>(key1), LoadLE<int32_t>(key2));
  }
  int32_t CompareFullKeys(const uint8_t* key1, const uint8_t* key2) override {
    return Order(LoadLE<int32_t>(key1), LoadLE<int32_t>(key2));
  }

  std::vector<uint8_t> Key(int32_t value) const {
    std::vector<uint8_t> key(static_cast<size_t>(KeySize), 0);
    StoreLE<int32_t>(key.data(), value);
    return key;
  }

  int64_t Comparisons = 0;
  // When not -1, comparisons after that many raise (to test failure paths).
  int64_t FailAfter = -1;

 private:
  static int32_t Order(int32_t a, int32_t b) { return a < b ? -1 : (a > b ? 1 : 0); }
};

// A record ID: a signed 32-bit number and an unsigned 16-bit slot.
struct RecordID {
  int32_t No = 0;
  uint16_t Slot = 0;

  std::array<uint8_t, 6> Bytes() const {
    std::array<uint8_t, 6> bytes{};
    StoreLE<int32_t>(bytes.data(), No);
    StoreLE<uint16_t>(bytes.data() + 4, Slot);
    return bytes;
  }
  static RecordID From(const uint8_t* bytes) {
    return {LoadLE<int32_t>(bytes), LoadLE<uint16_t>(bytes + 4)};
  }
  friend bool operator<(const RecordID& a, const RecordID& b) {
    return a.No != b.No ? a.No < b.No : a.Slot < b.Slot;
  }
  friend bool operator==(const RecordID& a, const RecordID& b) = default;
};

}  // namespace qel::testing_util
