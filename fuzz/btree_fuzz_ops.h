// The operation language of the B-tree fuzz target, shared by the target
// (btree_fuzz.cpp), which reads it, and the seed writer (seed_corpus.cpp),
// which writes programs in it.
//
// An input is one byte that picks the key size (kBTreeFuzzKeySizes, byte
// modulo their count), then operations until the input or the operation cap
// runs out. An operation is a code byte, whose low four bits are the
// operation and whose high four bits are its modifier, then its arguments:
//
//   op           args                 what it does
//   kInsert      key, ref lo, ref hi  inserts (key, ref); a reference the tree
//                                     holds moves on to the next free number
//   kBulkInsert  count, seed          inserts `count` + 1 generated entries
//                                     (slots 0-3); the modifier picks the key
//                                     pattern (BTreeFuzzKeyPattern)
//   kDeleteAt    index lo, index hi   deletes the held entry at that rank
//   kBulkDelete  count, seed          deletes `count` + 1 held entries at
//                                     generated ranks
//   kDelete      key, ref lo, ref hi  deletes (key, ref), held or not
//   kDeleteRef   arg lo, arg hi       deletes by reference alone: with
//                                     modifier bit 0 set, the reference of the
//                                     held entry at rank arg; clear, that of
//                                     the entry the bytes spell (key from the
//                                     low byte, record number the signed high
//                                     byte, slot modifier / 2)
//   kSeek        params, key          kind params % 6, backward when params / 6
//                                     is odd, then (params / 12) % 8 steps the
//                                     same way; modifier bit 0 adds 1 to the
//                                     probe key, so that it falls between keys
//   kFindEntry   arg lo, arg hi       searches for the exact entry kDeleteRef
//                                     would choose, then steps once: forward
//                                     when modifier bit 1 is set
//   kWalk        count, directions    GoFirst (modifier bit 0 clear) or GoLast,
//                                     then count % 17 steps, step i forward
//                                     when bit i % 8 is set
//   kCommit, kRollback, kEmpty, kCheck, kFullWalk    no arguments
//
// Keys are twice the signed key byte, so probes can fall between them;
// references are record IDs: a signed 16-bit number from the two reference
// bytes, the slot from the modifier. The target caps the work an input can
// ask for (operations, entries, inserts, full walks and checks): past a cap
// an operation does less or nothing.
#pragma once

#include <cstdint>

namespace qel::fuzz {

inline constexpr int32_t kBTreeFuzzKeySizes[] = {4, 60, 200, 1000};

enum BTreeFuzzOp : uint8_t {
  kInsert = 0,
  kBulkInsert = 1,
  kDeleteAt = 2,
  kBulkDelete = 3,
  kDelete = 4,
  kDeleteRef = 5,
  kSeek = 6,
  kFindEntry = 7,
  kWalk = 8,
  kCommit = 9,
  kRollback = 10,
  kEmpty = 11,
  kCheck = 12,
  kFullWalk = 13,
  // 14 and 15 insert too, so that random inputs grow trees.
  kInsertToo = 14,
  kBulkInsertToo = 15,
};

// Key patterns of kBulkInsert (modifier % 4).
enum BTreeFuzzKeyPattern : uint8_t {
  kRandomKeys = 0,
  kAscendingKeys = 1,
  kDescendingKeys = 2,
  kOneKey = 3,
};

inline constexpr uint8_t BTreeFuzzCode(BTreeFuzzOp op, uint8_t modifier = 0) {
  return static_cast<uint8_t>(op | (modifier << 4));
}

}  // namespace qel::fuzz
