// TQELTableLockList: the table locks one session slot holds, and the rules
// that relate lock kinds to each other.
//
// Kinds (tlk* in engine/core/table_locking.h): 0 open, 1 read, 2 edit,
// 3 modify, 4 commit, 5 record, 6 exclusive. Whether a kind may be granted
// while another slot holds some kind is the compatibility matrix below; a
// kind a "covers" a kind b when everything compatible with a is compatible
// with b too, so a slot holding a gains nothing by also locking b in the
// file: such a grant is recorded as covered (not applied) and only reaches
// the file if the covering lock goes first.
//
// The list keeps one entry per (kind, table) in the order the entries were
// added, with the number of grants not yet released.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/core/values/record_id.h"

namespace qel {

inline constexpr int32_t kTableLockKindCount = 7;

// Whether `requested` may be granted while another slot holds `held`.
bool TableLockKindsCompatible(uint8_t held, uint8_t requested);
// Whether `a` covers `b`.
bool TableLockKindCovers(uint8_t a, uint8_t b);

struct TQELTableLockEntry {
  uint8_t Kind = 0;
  // The start page of the table's table-locks file.
  int32_t TableKey = -1;
  // Grants not yet released.
  int32_t Count = 0;
  // Really held in the file (its byte, or for kind 6 the lock-file mutex);
  // false for a grant a covering lock of the same slot satisfied.
  bool Applied = false;
  bool SharedWithEditors = false;
  // Kind 5 only: the record locked, so that a record lock granted under a
  // covering lock can be written to the file when that lock goes.
  TQELRecordID Record;
};

class TQELTableLockList {
 public:
  // Leftover entries are the owner's to report (the lock manager does when
  // its database closes); destroying the list never raises.
  ~TQELTableLockList() = default;

  // Index of the entry, or -1.
  int32_t Find(uint8_t kind, int32_t table_key) const;
  int32_t FindExact(uint8_t kind, int32_t table_key, bool shared_with_editors) const;
  // A new entry with Count 1, or one more grant of the existing entry.
  void Add(uint8_t kind, int32_t table_key, bool shared_with_editors, bool applied);
  // One grant less (every grant when `forced`). Answers whether the entry
  // went and was applied, that is whether the file lock must go too.
  // 20202 when there is no such entry.
  bool Remove(uint8_t kind, int32_t table_key, bool forced);
  // Another kind held on the table covers `kind`.
  bool IsCovered(uint8_t kind, int32_t table_key) const;
  void MarkApplied(int32_t index) { entries_[static_cast<size_t>(index)].Applied = true; }
  void SetRecord(int32_t index, const TQELRecordID& id) {
    entries_[static_cast<size_t>(index)].Record = id;
  }

  const std::vector<TQELTableLockEntry>& Entries() const { return entries_; }
  const TQELTableLockEntry& Entry(int32_t index) const {
    return entries_[static_cast<size_t>(index)];
  }
  int32_t Count() const { return static_cast<int32_t>(entries_.size()); }
  bool Empty() const { return entries_.empty(); }
  void Clear() { entries_.clear(); }

 private:
  std::vector<TQELTableLockEntry> entries_;
};

}  // namespace qel
