// TQELRecordSearch: finding the next or prior record of a cursor's view that
// satisfies its range, filters, distinct keys and any locate or key-search
// conditions, and filling the cursor's record bitmap.
//
// The conditions are gathered, key conditions on the same index combined as
// intervals (a contradiction answers at once), the driving conditions chosen
// by the estimated pages each would read, and the records visited by one of
// four strategies: A walks the cursor's order; B scans the active index
// between the driving bounds; C scans another index in physical order and
// keeps the nearest match by record ID; D does the same ordered by the
// active index. Every candidate is tested against every gathered condition,
// so the driving conditions only need to cover the matches.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "engine/core/values/record_id.h"
#include "engine/core/values/record_key_compare.h"
#include "engine/core/values/scan_search_condition.h"
#include "engine/index/btree/key_path.h"

namespace qel {

class TQELCursorState;
class TQELIndex;
struct TQELIndexPositionCache;
class TQELTableParts;
struct TQELRecordRequest;

// What searches of one cursor learn of the table's indexes and keep in the
// cursor state for the next search while the records stay as they were
// (ChangeSerial): the estimated entry counts of key bounds, and the matches
// of the last driving scan of an index other than the active one, each with
// its place in the cursor's order, sorted by that place.
struct TQELSearchMatchCache {
  struct Match {
    int64_t order;
    TQELRecordID id;
  };
  struct Estimate {
    std::unique_ptr<TQELScanSearchCondition> a;
    std::unique_ptr<TQELScanSearchCondition> b;
    int64_t total;
    int64_t count;
  };
  // The record manager's change serial when this was learnt.
  uint64_t ChangeSerial = 0;
  std::vector<Estimate> Estimates;
  bool HasMatches = false;
  int32_t ActiveIndexID = -1;
  // The scan's bounds in forward orientation (End may be null).
  std::unique_ptr<TQELScanSearchCondition> Start;
  std::unique_ptr<TQELScanSearchCondition> End;
  std::vector<Match> Matches;
};

class TQELRecordSearch {
 public:
  TQELRecordSearch(TQELTableParts& table, TQELCursorState& cursor);
  ~TQELRecordSearch();

  // The next (forward) or prior record from the cursor's position satisfying
  // the view and `extra` (may be null); with `fill` every match from the
  // start is marked in the cursor's bitmap, which becomes complete. False
  // when there is none.
  bool Find(bool forward, const TQELScanSearchConditionArray* extra, bool fill,
            TQELRecordID& found);
  // The record the last Find found, as it read it to test it; nullptr when
  // that Find did not keep it (the caller reads it then).
  const uint8_t* FoundRecord() const { return found_in_scratch_ ? scratch_.data() : nullptr; }

  // Whether a record passes the cursor's range, filters and callback.
  bool PassesView(const uint8_t* record);
  // The bitmap position of a record, and the record of a position.
  int64_t PositionOf(const TQELRecordID& id, const uint8_t* record);
  TQELRecordID RecordAt(int64_t position);
  // One step in the cursor's order (active index or physical) as a record
  // request describes it. The request's buffer receives the current record
  // before the step (so the index can find its entry) and the record found
  // after it; when the request's record no longer exists the step goes on
  // from the key of `current_record`.
  void Step(TQELRecordRequest& request, const uint8_t* current_record);

  // Combines key conditions as intervals; false when they contradict.
  // Exposed for tests.
  static bool Combine(TQELTableParts& table,
                      std::vector<std::unique_ptr<TQELScanSearchCondition>>& keys);

 private:
  // The conditions a search drives on: `start` (and `end` for a range) in
  // the search's direction; a range keeps its lower and upper end as well.
  struct Driving {
    const TQELScanSearchCondition* start = nullptr;
    const TQELScanSearchCondition* end = nullptr;
    const TQELScanSearchCondition* lower = nullptr;
    const TQELScanSearchCondition* upper = nullptr;
    int32_t index_id = -1;
  };

  void Gather(bool forward, const TQELScanSearchConditionArray* extra, bool fill);
  bool Accept(const uint8_t* record);
  bool KeyHolds(const TQELScanSearchCondition& c, const uint8_t* record);
  // Whether a walk along the condition's index in the given direction has
  // gone past every entry that can meet it (an equality is reached first
  // and passed afterwards).
  bool PastBound(const TQELScanSearchCondition& c, const uint8_t* record, bool forward);
  const TQELRecordKeyCompare& Comparer(int32_t index_id);
  bool Choose(const std::vector<std::unique_ptr<TQELScanSearchCondition>>& keys, bool forward,
              Driving& driving);
  bool WalkStrategy(bool forward, bool fill, TQELRecordID& found);
  // The key conditions on the active index that end a walk in `forward`
  // order. The index orders records as those conditions compare them (keys
  // cut short are ordered by their whole values), so once a walk is past
  // one (PastBound) no later record passes.
  std::vector<const TQELScanSearchCondition*> StepBounds(bool forward);
  // From the cursor's record to the next one of the view along the active
  // index, stopping at the first record past a bound.
  bool ContinueAlongActive(bool forward,
                           const std::vector<const TQELScanSearchCondition*>& bounds,
                           TQELRecordID& found);
  bool ScanActiveStrategy(const Driving& d, bool forward, bool fill, TQELRecordID& found);
  bool ScanOtherStrategy(const Driving& d, bool forward, bool fill, TQELRecordID& found);
  std::vector<TQELRecordID> AllMatches(const Driving& d);
  // The driving conditions as a forward scan takes them: start, end.
  static std::pair<const TQELScanSearchCondition*, const TQELScanSearchCondition*> ForwardBounds(
      const Driving& d);
  // The place of a record in the cursor's order (its record ID's position
  // in physical order, its entry's position in the active index).
  int64_t OrderOf(const TQELRecordID& id, const uint8_t* record);
  // AllMatches in the cursor's order, from the cursor state's cache when
  // the records, the cursor's order and the driving bounds are the same as
  // when it was made.
  const std::vector<TQELSearchMatchCache::Match>& OrderedMatches(const Driving& d);
  // The cursor state's cache, emptied when the records have changed since it
  // was filled.
  TQELSearchMatchCache& Cache();
  // The index's EstimateRangeCount, remembered in the cache.
  int64_t EstimateCount(TQELIndex& index, const TQELScanSearchCondition& a,
                        const TQELScanSearchCondition& b, int64_t total);
  void Mark(const TQELRecordID& id, const uint8_t* record);
  bool ReadInto(const TQELRecordID& id, uint8_t* buffer);
  // The bitmap position of an index path. With debug checks built in,
  // 10480 when an item index lies outside what a position can hold: two
  // entries would then share a position, or a position would lead back to
  // another record, and counts and record numbers would be wrong.
  static int64_t IndexPosition(const TQELKeyPath& path, int32_t max_items);
  // With debug checks built in, 10480 unless the cache's path leads to the
  // record it names: a step resumed from it would go on from another entry
  // and skip or repeat records. Nothing in other builds.
  void AssertPositionCache(TQELIndex& index, const TQELIndexPositionCache& cache);

  TQELTableParts& table_;
  TQELCursorState& cursor_;
  int32_t session_;
  TQELScanSearchConditionArray gathered_;
  // The comparer last asked for: searches mostly test one index.
  int32_t cached_compare_id_ = -1;
  const TQELRecordKeyCompare* cached_compare_ = nullptr;
  std::vector<uint8_t> scratch_;
  bool found_in_scratch_ = false;
};

}  // namespace qel
