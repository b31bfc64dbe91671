// TQELTableLockList and the compatibility of lock kinds; see
// table_lock_list.h.
#include "engine/storage/tables/table_lock_list.h"

#include "engine/codec/qel_exception.h"

namespace qel {

namespace {

// [held][requested]: 1 when a request of the column's kind may be granted
// while another slot holds the row's kind.
constexpr uint8_t kCompatible[kTableLockKindCount][kTableLockKindCount] = {
    // 0  1  2  3  4  5  6
    {1, 1, 1, 1, 1, 1, 0},  // 0 open
    {1, 1, 1, 1, 0, 1, 0},  // 1 read
    {1, 1, 1, 0, 1, 1, 0},  // 2 edit
    {1, 1, 0, 0, 0, 1, 0},  // 3 modify
    {1, 0, 1, 0, 0, 1, 0},  // 4 commit
    {1, 1, 1, 1, 1, 1, 0},  // 5 record
    {0, 0, 0, 0, 0, 0, 0},  // 6 exclusive
};

}  // namespace

// Kinds outside the matrix answer false rather than read past it. Example: held read (1) with
// requested commit (4) reads row 1, column 4, which is 0, so the request must wait.
bool TableLockKindsCompatible(uint8_t held, uint8_t requested) {
  if (held >= kTableLockKindCount || requested >= kTableLockKindCount) return false;
  return kCompatible[held][requested] != 0;
}

// Every column is checked: a covers b unless some kind compatible with a is incompatible with b.
// Read covers open, since open's row has a 1 wherever read's does, but open does not cover read,
// as column 4 is 1 for open and 0 for read. Exclusive's all-zero row covers every kind, and every
// kind covers itself.
bool TableLockKindCovers(uint8_t a, uint8_t b) {
  if (a >= kTableLockKindCount || b >= kTableLockKindCount) return false;
  for (int32_t i = 0; i < kTableLockKindCount; ++i) {
    if (kCompatible[a][i] != 0 && kCompatible[b][i] == 0) return false;
  }
  return true;
}

// The match is on kind and table only, not on the shared flag. Add goes through here, so there is
// at most one entry per pair.
int32_t TQELTableLockList::Find(uint8_t kind, int32_t table_key) const {
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].Kind == kind && entries_[i].TableKey == table_key) {
      return static_cast<int32_t>(i);
    }
  }
  return -1;
}

int32_t TQELTableLockList::FindExact(uint8_t kind, int32_t table_key,
                                     bool shared_with_editors) const {
  const int32_t index = Find(kind, table_key);
  if (index < 0 || Entry(index).SharedWithEditors != shared_with_editors) return -1;
  return index;
}

// An existing entry keeps its own Applied and SharedWithEditors flags; only its count grows.
void TQELTableLockList::Add(uint8_t kind, int32_t table_key, bool shared_with_editors,
                            bool applied) {
  const int32_t index = Find(kind, table_key);
  if (index >= 0) {
    ++entries_[static_cast<size_t>(index)].Count;
    return;
  }
  TQELTableLockEntry entry;
  entry.Kind = kind;
  entry.TableKey = table_key;
  entry.Count = 1;
  entry.Applied = applied;
  entry.SharedWithEditors = shared_with_editors;
  entries_.push_back(entry);
}

// When forced, the entry goes whatever its count. Erasing shifts the indexes of later entries, so
// indexes taken before this call no longer hold.
bool TQELTableLockList::Remove(uint8_t kind, int32_t table_key, bool forced) {
  const int32_t index = Find(kind, table_key);
  if (index < 0) throw EQELException(20202, "Cannot remove table lock. Lock not found");
  TQELTableLockEntry& entry = entries_[static_cast<size_t>(index)];
  --entry.Count;
  if (entry.Count > 0 && !forced) return false;
  const bool applied = entry.Applied;
  entries_.erase(entries_.begin() + index);
  return applied;
}

bool TQELTableLockList::IsCovered(uint8_t kind, int32_t table_key) const {
  for (const TQELTableLockEntry& entry : entries_) {
    // Entries of the same kind are skipped because every kind covers itself. The covering entry
    // counts whether it is applied or not.
    if (entry.TableKey == table_key && entry.Kind != kind && TableLockKindCovers(entry.Kind, kind)) {
      return true;
    }
  }
  return false;
}

}  // namespace qel
