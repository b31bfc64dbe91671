// TQELOrderedTestIndex: see ordered_test_index.h.
#include "testing/engine/ordered_test_index.h"

#include <algorithm>
#include <cstring>

#include "engine/codec/qel_exception.h"
#include "engine/core/tables/cursor_state.h"
#include "engine/core/tables/index_manager.h"
#include "engine/core/tables/table_data.h"
#include "engine/core/values/record_bitmap.h"
#include "engine/core/values/scan_search_condition.h"

namespace qel::test {

// Builds the key comparer from the index definition and the table's indexed field definitions,
// then sums the buffer sizes of the compared columns into key_size_. CreateIndex and OpenIndex
// call it before any seek or insert, because every ordering step dereferences compare_.
void TQELOrderedTestIndex::Prepare() {
  compare_ = std::make_unique<TQELRecordKeyCompare>(Def(), Manager().Table().IndexedFieldDefs());
  key_size_ = 0;
  for (int32_t c = 0; c < compare_->ColumnCount(); ++c) {
    key_size_ += Manager().Table().IndexedFieldDefs().Field(compare_->FieldNo(c)).BufferSize();
  }
}

// Walks the table from its first record forward, one GetRecord call at a time, until the result is
// no longer grFound. One buffer is reused for every record, which works because Insert copies the
// bytes into a new entry.
void TQELOrderedTestIndex::Fill() {
  TQELTableParts& table = Manager().Table();
  entries_.clear();
  std::vector<uint8_t> record(static_cast<size_t>(table.RecordBufferSize()));
  TQELRecordRequest request;
  request.First = true;
  request.Direction = gdNext;
  request.Buffer = record.data();
  for (table.RecordManager().GetRecord(-1, request); request.Result == grFound;
       table.RecordManager().GetRecord(-1, request)) {
    Insert(record.data(), request.RecordID);
  }
}

// The root page is set to 0 both on the caller's definition and on the index's own, because
// existence is tracked by exists_, not by a page. Entries are loaded from the table only when a
// cursor is given; without one the index starts empty.
void TQELOrderedTestIndex::CreateIndex(TQELCursorState* cursor, TQELIndexDef& def) {
  TQELIndex::CreateIndex(cursor, def);
  def.SetRootPage(0);
  MutableDef().SetRootPage(0);
  Prepare();
  exists_ = true;
  entries_.clear();
  if (cursor) Fill();
}

// Marks the index gone with root page -1. Dropping an index that does not exist raises instead of
// passing silently.
void TQELOrderedTestIndex::DropIndex(int32_t) {
  if (!exists_) throw EQELException(20119, "Invalid page number");
  entries_.clear();
  exists_ = false;
  MutableDef().SetRootPage(-1);
}

void TQELOrderedTestIndex::EmptyIndex(int32_t) {
  if (!exists_) throw EQELException(20120, "Invalid page number");
  entries_.clear();
}

void TQELOrderedTestIndex::OpenIndex(const TQELIndexDef& def) {
  TQELIndex::OpenIndex(def);
  Prepare();
  exists_ = true;
}

// DropIndex sets the root page to -1 first, so the copied definition goes into CreateIndex, which
// sets it back to 0 and refills from the table. The shared counter rises only after CreateIndex
// returns, so a failed rebuild is not counted.
void TQELOrderedTestIndex::RebuildIndex(TQELCursorState& cursor) {
  DropIndex(cursor.SessionID());
  TQELIndexDef def;
  def.Assign(Def());
  CreateIndex(&cursor, def);
  ++*rebuilds_;
}

int32_t TQELOrderedTestIndex::CompareIDs(const TQELRecordID& a, const TQELRecordID& b) const {
  // The manager answers 1 when b orders before a.
  return Manager().Table().RecordManager().CompareRecordIDs(a, b);
}

// True when (record, id) orders strictly before entry e: key columns first, and the record ID only
// to break a tie between equal keys.
bool TQELOrderedTestIndex::Before(const uint8_t* record, const TQELRecordID& id,
                                  const Entry& e) const {
  int32_t c = compare_->Compare(record, e.record.data(), -1);
  if (c != 0) return c < 0;
  return CompareIDs(id, e.id) < 0;
}

// Binary search for the first entry not ordered before (record, id). That entry's rank is returned
// only when both its ID and its key match; otherwise -1. The search relies on entries_ being kept
// sorted in Before's order by Insert.
int64_t TQELOrderedTestIndex::Find(const uint8_t* record, const TQELRecordID& id) const {
  auto it = std::partition_point(entries_.begin(), entries_.end(), [&](const Entry& e) {
    int32_t c = compare_->Compare(e.record.data(), record, -1);
    return c < 0 || (c == 0 && CompareIDs(e.id, id) < 0);
  });
  if (it == entries_.end() || it->id != id ||
      compare_->Compare(it->record.data(), record, -1) != 0) {
    return -1;
  }
  return it - entries_.begin();
}

// The insertion point is just past every entry that does not follow the new one, so the array
// stays sorted, and an exact duplicate lands after its twin.
void TQELOrderedTestIndex::Insert(const uint8_t* record, const TQELRecordID& id) {
  auto it = std::partition_point(entries_.begin(), entries_.end(),
                                 [&](const Entry& e) { return !Before(record, id, e); });
  // The whole record buffer is kept, not only the key, since compare_ reads the key columns out of
  // a full record.
  size_t size = static_cast<size_t>(Manager().Table().RecordBufferSize());
  entries_.insert(it, Entry{std::vector<uint8_t>(record, record + size), id});
}

bool TQELOrderedTestIndex::Erase(const uint8_t* record, const TQELRecordID& id) {
  int64_t i = Find(record, id);
  if (i < 0) return false;
  entries_.erase(entries_.begin() + i);
  return true;
}

// lo is the first entry whose key is not less than `key` and hi the first whose key is greater.
// Example: keys 1,2,2,3 seeking 2 give lo=1 and hi=3, so skEqual spans ranks 1..2, skLess 0..0,
// skLessOrEqual 0..2, skGreater 3..3, and any other kind 1..3. Seeking 5 gives lo=hi=4, so skEqual
// spans 4..3 and the result is -1.
int64_t TQELOrderedTestIndex::Seek(bool forward, uint8_t kind, const uint8_t* key, int32_t count,
                                   bool partial) const {
  auto cmp = [&](const Entry& e) {
    return compare_->Compare(e.record.data(), key, count, partial);
  };
  int64_t n = EntryCount();
  int64_t lo = std::partition_point(entries_.begin(), entries_.end(),
                                    [&](const Entry& e) { return cmp(e) < 0; }) -
               entries_.begin();
  int64_t hi = std::partition_point(entries_.begin(), entries_.end(),
                                    [&](const Entry& e) { return cmp(e) <= 0; }) -
               entries_.begin();
  int64_t first = 0, last = -1;  // the run of entries satisfying the kind
  switch (kind) {
    case skEqual:
      first = lo;
      last = hi - 1;
      break;
    case skLess:
      first = 0;
      last = lo - 1;
      break;
    case skLessOrEqual:
      first = 0;
      last = hi - 1;
      break;
    case skGreater:
      first = hi;
      last = n - 1;
      break;
    default:
      first = lo;
      last = n - 1;
      break;
  }
  if (first > last) return -1;
  return forward ? first : last;
}

// A one-level path: its single item index is the entry's rank and its count is the entry total.
void TQELOrderedTestIndex::SetPath(TQELKeyPath& path, int64_t i, int64_t n) {
  path.Clear();
  path.Push(0, static_cast<int32_t>(i), static_cast<int32_t>(n));
}

// Result becomes the outcome of reading the record into the buffer, and Direction is kept as it
// was across that read. The cache records index ID, table state, record ID and rank, which lets
// GetRecord skip the search next time.
void TQELOrderedTestIndex::Found(int64_t i, TQELRecordRequest& request, int32_t table_state,
                                 TQELIndexPositionCache* cache) {
  request.Result = grFound;
  request.First = request.Last = false;
  request.RecordID = entries_[i].id;
  if (request.Buffer) {
    uint8_t direction = request.Direction;
    request.Result = static_cast<uint8_t>(
        Manager().Table().ReadRecordForIndex(-1, request.RecordID, request.Buffer));
    request.Direction = direction;
  }
  if (cache) {
    cache->IndexID = Def().ObjectID();
    cache->TableState = table_state;
    cache->RecordID = request.RecordID;
    SetPath(cache->Path, i, EntryCount());
  }
}

// First or Last jumps to an end. Otherwise the current rank comes from the cache when it matches
// this index, record ID and table state, or else from a search using request.Buffer as the current
// record. The rank then steps one entry, backward for any direction other than gdNext. Example:
// with 3 entries at rank 2, gdNext gives 3, which reports grAfterLast.
void TQELOrderedTestIndex::GetRecord(int32_t, TQELRecordRequest& request, int32_t table_state,
                                     TQELIndexPositionCache* cache) {
  if (request.Direction == gdCurrent) {
    throw EQELException(20053, "Invalid 'get record' mode for index: grmCurrent");
  }
  if (!exists_) throw EQELException(20123, "Invalid page number");
  int64_t i;
  if (request.First || request.Last) {
    if (entries_.empty()) {
      request.Result = grNoRecord;
      return;
    }
    i = request.First ? 0 : EntryCount() - 1;
  } else {
    if (cache && cache->Matches(Def().ObjectID(), request.RecordID, table_state)) {
      i = cache->Path.Entry(0).ItemIndex;
    } else {
      TQELKeyPath path;
      if (!FindRecordPath(-1, request.RecordID, path, request.Buffer)) {
        request.Result = grNoRecord;
        return;
      }
      i = path.Entry(0).ItemIndex;
    }
    i += request.Direction == gdNext ? 1 : -1;
  }
  if (i >= EntryCount()) {
    request.Result = grAfterLast;
    request.Last = true;
    return;
  }
  if (i < 0) {
    request.Result = grBeforeFirst;
    request.First = true;
    return;
  }
  Found(i, request, table_state, cache);
}

// Forward finds the first entry strictly greater than the buffer's full key; backward finds the
// last entry strictly less.
void TQELOrderedTestIndex::GetRecordByKey(int32_t, TQELRecordRequest& request, int32_t table_state,
                                          TQELIndexPositionCache* cache) {
  if (!exists_) throw EQELException(20293, "Invalid page number");
  bool forward = request.Direction == gdNext;
  int64_t i = Seek(forward, forward ? skGreater : skLess, request.Buffer, -1, false);
  if (i < 0) {
    request.Result = forward ? grAfterLast : grBeforeFirst;
    (forward ? request.Last : request.First) = true;
    return;
  }
  Found(i, request, table_state, cache);
}

// The path is cleared before any check, so a failed lookup always leaves it empty.
bool TQELOrderedTestIndex::FindRecordPath(int32_t, const TQELRecordID& id, TQELKeyPath& path,
                                          const uint8_t* record) {
  if (!exists_) throw EQELException(20124, "Invalid page number");
  path.Clear();
  if (record == nullptr) return false;
  int64_t i = Find(record, id);
  if (i < 0) return false;
  SetPath(path, i, EntryCount());
  return true;
}

int32_t TQELOrderedTestIndex::ComparePaths(const TQELKeyPath* a, const TQELKeyPath* b) {
  if (a == nullptr) throw EQELException(10384, "Nil pointer occured");
  if (b == nullptr) throw EQELException(10385, "Nil pointer occured");
  int32_t x = a->Entry(0).ItemIndex, y = b->Entry(0).ItemIndex;
  return x < y ? -1 : (x > y ? 1 : 0);
}

// Record numbers are 1-based ranks: the first entry is number 1.
int64_t TQELOrderedTestIndex::GetRecNo(int32_t, const TQELRecordID& id, const uint8_t* record) {
  int64_t i = Find(record, id);
  return i < 0 ? -1 : i + 1;
}

// n is a 1-based record number, so n=1 reads entries_[0].
void TQELOrderedTestIndex::GetRecordIDByRecNo(int32_t, TQELRecordID& id, int64_t n) {
  if (entries_.empty()) throw EQELException(20074, "Cannot retrieve record from empty index");
  if (n > EntryCount()) throw EQELException(20075, "Cannot set RecNo greater than RecordCount");
  id = entries_[n - 1].id;
}

// Bitmap positions are 1-based ranks. Walking in index order, the first marked entry of each key
// is kept and later marked entries whose first `columns` columns equal it are cleared. Example:
// marked keys A,A,B clear position 2.
void TQELOrderedTestIndex::RemoveDuplicates(int32_t, TQELRecordBitmap* bitmap, int32_t columns) {
  if (bitmap == nullptr) throw EQELException(20076, "Pointer is nil");
  const Entry* kept = nullptr;
  for (int64_t i = 0; i < EntryCount(); ++i) {
    int64_t position = i + 1;
    if (!bitmap->Bits().Bit(position)) continue;
    if (kept && compare_->Compare(entries_[i].record.data(), kept->record.data(), columns) == 0) {
      bitmap->Bits().ClearBit(position);
    } else {
      kept = &entries_[i];
    }
  }
}

// On the first call, the position comes from the start bound or from the given record, and EndPath
// is fixed for the rest of the scan. Later calls step on from CurrentPath. Calling with restart on
// a scan that has already started raises.
bool TQELOrderedTestIndex::ScanNext(int32_t session, bool restart, TQELIndexScanState* scan,
                                    TQELRecordID& id, const uint8_t* record,
                                    const TQELScanSearchCondition* end,
                                    const TQELScanSearchCondition* start, bool forward) {
  if (scan == nullptr) throw EQELException(20077, "Pointer is nil");
  if (restart && scan->Started) throw EQELException(20078, "Index error: invalid params");
  int64_t n = EntryCount();
  int64_t current;
  if (restart || !scan->Started) {
    if (start) {
      int64_t bound = Seek(forward, start->Kind, start->Key(), start->KeyCount, start->PartialKey);
      if (bound < 0) return false;
      if (restart) {
        current = bound;
      } else {
        TQELKeyPath path;
        if (!FindRecordPath(session, id, path, record)) return false;
        int64_t r = path.Entry(0).ItemIndex;
        // A resumed record outside the start bound is moved to one step short of the bound, so the
        // step below lands on it. Example: forward, bound 5, r=2 gives current 4, then 5.
        bool inside = forward ? r >= bound : r <= bound;
        current = inside ? r : (forward ? bound - 1 : bound + 1);
      }
      if (!scan->Started) {
        const TQELScanSearchCondition* e = end ? end : start;
        // The end bound is sought in the opposite direction, which gives the last rank the scan
        // may reach. When no end condition is given, the start condition bounds both ends.
        int64_t stop = Seek(!forward, e->Kind, e->Key(), e->KeyCount, e->PartialKey);
        if (stop < 0) return false;
        scan->EndPath = std::make_unique<TQELKeyPath>();
        SetPath(*scan->EndPath, stop, n);
      }
    } else if (restart) {
      if (n == 0) return false;
      current = forward ? 0 : n - 1;
    } else {
      TQELKeyPath path;
      if (!FindRecordPath(session, id, path, record)) return false;
      current = path.Entry(0).ItemIndex;
    }
  } else {
    current = scan->CurrentPath.Entry(0).ItemIndex;
  }
  // A restart reads the bound entry itself; a resume steps past the record it was given.
  if (!restart) current += forward ? 1 : -1;
  if (current < 0 || current >= n) return false;
  if (scan->EndPath) {
    int64_t stop = scan->EndPath->Entry(0).ItemIndex;
    // Example: forward with stop=7 ends the scan when current reaches 8.
    if (forward ? current > stop : current < stop) return false;
  }
  SetPath(scan->CurrentPath, current, n);
  id = entries_[current].id;
  if (!scan->Started) {
    // Direction is stored as 1 for forward and 2 for backward.
    scan->Direction = forward ? 1 : 2;
    scan->Started = true;
  }
  return true;
}

int32_t TQELOrderedTestIndex::CompareRecordKeys(const uint8_t* record1, const uint8_t* record2,
                                                int32_t columns) {
  return compare_->Compare(record1, record2, columns);
}

int64_t TQELOrderedTestIndex::EstimateRangeCount(int32_t, const TQELScanSearchCondition& a,
                                                 const TQELScanSearchCondition& b, int64_t total) {
  if (!exists_) throw EQELException(20125, "Invalid page number");
  const TQELScanSearchCondition* low = nullptr;
  const TQELScanSearchCondition* high = nullptr;
  // Two conditions that bound the same side make no range: nothing narrows
  // the count.
  if (!RangeEnds(a, b, low, high)) return total;
  const TQELScanSearchCondition& lower = *low;
  const TQELScanSearchCondition& upper = *high;
  // from is the first entry meeting the lower condition and to is the last entry meeting the upper
  // one. Example: from=2 and to=6 count 5. The count is clamped to [0, total], and a bound that
  // matches nothing gives 0.
  int64_t from = Seek(true, lower.Kind, lower.Key(), lower.KeyCount, lower.PartialKey);
  int64_t to = Seek(false, upper.Kind, upper.Key(), upper.KeyCount, upper.PartialKey);
  if (from < 0 || to < 0) return 0;
  return std::clamp<int64_t>(to - from + 1, 0, total);
}

bool TQELOrderedTestIndex::IsUniqueForInsert(int32_t, const uint8_t* record) {
  if (!exists_) throw EQELException(20126, "Invalid page number");
  // Only unique or primary indexes restrict inserts. A full-key equal match anywhere makes the
  // record a duplicate.
  if (!Def().Unique() && !Def().Primary()) return true;
  return Seek(true, skEqual, record, -1, false) < 0;
}

bool TQELOrderedTestIndex::IsUniqueForUpdate(int32_t session, const uint8_t* old_record,
                                             const uint8_t* new_record) {
  // An update that leaves the key unchanged still matches its own entry, so it is reported unique
  // without a search.
  if (CompareRecordKeys(old_record, new_record, -1) == 0) return true;
  return IsUniqueForInsert(session, new_record);
}

void TQELOrderedTestIndex::InsertRecord(TQELCursorState& cursor) {
  if (!exists_) throw EQELException(20127, "Invalid page number");
  Insert(cursor.RecordBuffer(), cursor.RecordID);
}

// The buffer must still hold the key the entry was inserted with; otherwise Erase finds nothing
// and this raises.
void TQELOrderedTestIndex::DeleteRecord(TQELCursorState& cursor) {
  if (!Erase(cursor.RecordBuffer(), cursor.RecordID)) {
    throw EQELException(20027, "Index error: cannot delete entry. Entry not found");
  }
}

// The caller runs this twice: before=true removes the entry found by the old buffer, and
// before=false adds one for the new buffer. When the keys are equal, both calls do nothing, and
// the stored copy keeps its old non-key bytes.
void TQELOrderedTestIndex::UpdateRecord(TQELCursorState& cursor, bool before) {
  if (CompareRecordKeys(cursor.OldRecordBuffer(), cursor.RecordBuffer(), -1) == 0) return;
  if (before) {
    if (!Erase(cursor.OldRecordBuffer(), cursor.RecordID)) {
      throw EQELException(20250, "Index error: cannot delete entry. Entry not found");
    }
  } else {
    Insert(cursor.RecordBuffer(), cursor.RecordID);
  }
}

void TQELOrderedTestIndex::GetRecordIDAtPath(int32_t, const TQELKeyPath& path, TQELRecordID& id) {
  if (path.Count() == 0) throw EQELException(20068, "Index error: invalid position");
  // at() raises std::out_of_range for a rank outside the entries.
  id = entries_.at(static_cast<size_t>(path.Entry(0).ItemIndex)).id;
}

}  // namespace qel::test
