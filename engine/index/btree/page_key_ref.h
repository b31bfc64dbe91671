// TQELPageKeyRef: the key format of the page indexes that disk tables keep for
// their record pages and small-BLOB pages.
//
// A key is a page number (signed 32-bit, little-endian, 4 bytes); a leaf
// item's reference is an unsigned 16-bit value the owning index interprets
// (free slots or free bytes of the page). Page numbers are unique in one
// index, so references never decide an order.
#pragma once

#include <cstdint>

#include "engine/index/btree/btree_key_ref.h"

namespace qel {

class TQELPageKeyRef : public TQELBTreeKeyRef {
 public:
  TQELPageKeyRef();

  int32_t CompareKeys(const uint8_t* key1, const uint8_t* key2, const uint8_t* ref2,
                      const uint8_t* ref1, int32_t session_id, bool exact) override;
  int32_t CompareFullKeys(const uint8_t* full_key1, const uint8_t* full_key2) override;
};

}  // namespace qel
