// TQELRecordSearch: see record_search.h.
#include "engine/core/tables/record_search.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/codec/debug_checks.h"
#include "engine/codec/qel_exception.h"
#include "engine/core/tables/cursor_state.h"
#include "engine/core/tables/qel_index.h"
#include "engine/core/tables/table_parts.h"
#include "engine/core/values/search_expression.h"
#include "engine/storage/pages/page_manager.h"

namespace qel {

namespace {

// `c` is the record's key compared with the condition's key, negative when the record orders
// first; for example `< k` holds for c = -1. Any kind not listed holds for every c.
bool KindHolds(uint8_t kind, int32_t c) {
  switch (kind) {
    case skEqual:
      return c == 0;
    case skLess:
      return c < 0;
    case skGreater:
      return c > 0;
    case skLessOrEqual:
      return c <= 0;
    case skGreaterOrEqual:
      return c >= 0;
    default:
      return true;
  }
}

// What a pair of key conditions on one index reduces to: keep p, take q in its place, keep
// whichever has fewer or more key columns, keep both, no record can meet both, or turn p into an
// equality.
enum class Outcome { kP, kQ, kFewer, kMore, kBoth, kEmpty, kEqualFromP };

// The interval combination of two key conditions p (kept) and q (new) on
// one index, c = key(p) compared with key(q) over their common columns.
Outcome CombineKinds(uint8_t p, uint8_t q, int32_t c, int32_t pc, int32_t qc) {
  using O = Outcome;
  // Examples: p `< 10` with q `< 7` gives c > 0 and kQ, the tighter bound. p `>= 5` with q `<= 5`
  // over the same columns gives kEqualFromP, that is `= 5`. p `= 5` with q `> 5` gives c = 0 and
  // kEmpty. When c = 0 and the counts differ, an equality over at least as many columns as a
  // non-strict bound implies it (kP); otherwise both stay.
  switch (p) {
    case skEqual:
      switch (q) {
        case skEqual:
          return c == 0 ? O::kMore : O::kEmpty;
        case skLess:
          return c < 0 ? O::kP : O::kEmpty;
        case skGreater:
          return c > 0 ? O::kP : O::kEmpty;
        case skLessOrEqual:
          return c < 0 ? O::kP : c == 0 ? (pc >= qc ? O::kP : O::kBoth) : O::kEmpty;
        default:
          return c > 0 ? O::kP : c == 0 ? (pc >= qc ? O::kP : O::kBoth) : O::kEmpty;
      }
    case skLess:
      switch (q) {
        case skEqual:
          return c > 0 ? O::kQ : O::kEmpty;
        case skLess:
          return c < 0 ? O::kP : c == 0 ? O::kFewer : O::kQ;
        case skGreater:
          return c <= 0 ? O::kEmpty : O::kBoth;
        case skLessOrEqual:
          return c <= 0 ? O::kP : O::kQ;
        default:
          return c < 0 ? O::kEmpty : c == 0 ? (pc <= qc ? O::kEmpty : O::kBoth) : O::kBoth;
      }
    case skGreater:
      switch (q) {
        case skEqual:
          return c < 0 ? O::kQ : O::kEmpty;
        case skLess:
          return c < 0 ? O::kBoth : O::kEmpty;
        case skGreater:
          return c > 0 ? O::kP : c == 0 ? O::kFewer : O::kQ;
        case skLessOrEqual:
          return c > 0 ? O::kEmpty : c == 0 ? (pc <= qc ? O::kEmpty : O::kBoth) : O::kBoth;
        default:
          return c >= 0 ? O::kP : O::kQ;
      }
    case skLessOrEqual:
      switch (q) {
        case skEqual:
          return c > 0 ? O::kQ : c == 0 ? (qc >= pc ? O::kQ : O::kBoth) : O::kEmpty;
        case skLess:
          return c < 0 ? O::kP : O::kQ;
        case skGreater:
          return c < 0 ? O::kEmpty : c == 0 ? (qc <= pc ? O::kEmpty : O::kBoth) : O::kBoth;
        case skLessOrEqual:
          return c < 0 ? O::kP : c == 0 ? O::kMore : O::kQ;
        default:
          return c < 0 ? O::kEmpty : (c == 0 && pc == qc) ? O::kEqualFromP : O::kBoth;
      }
    // Every p kind other than the four above is treated as >=.
    default:  // >=
      switch (q) {
        case skEqual:
          return c < 0 ? O::kQ : c == 0 ? (qc >= pc ? O::kQ : O::kBoth) : O::kEmpty;
        case skLess:
          return c > 0 ? O::kEmpty : c == 0 ? (qc <= pc ? O::kEmpty : O::kBoth) : O::kBoth;
        case skGreater:
          return c <= 0 ? O::kQ : O::kP;
        case skLessOrEqual:
          return c > 0 ? O::kEmpty : (c == 0 && pc == qc) ? O::kEqualFromP : O::kBoth;
        default:
          return c > 0 ? O::kP : c == 0 ? O::kMore : O::kQ;
      }
  }
}

// Used only by the checks of the checking builds (debug_checks.h).
[[noreturn, maybe_unused]] void RaiseBrokenInvariant(const std::string& what) {
  // Raised as error 10480 with the broken rule in its message.
  throw EQELException(10480, "Record search invariant broken: %s", {what});
}

[[maybe_unused]] std::string IDText(const TQELRecordID& id) {
  return std::to_string(id.Number) + "/" + std::to_string(id.Sub);
}

// An equality and a strict bound merge only when the equality has at least as many key columns.
// With p `= (5)` over one column and q `> (5, 3)` over two, c over the common column is 0 and
// CombineKinds would say kEmpty, yet the record (5, 4) meets both.
bool Combinable(const TQELScanSearchCondition& p, const TQELScanSearchCondition& q) {
  // Partial keys do not order like whole values; both stay.
  if (p.PartialKey || q.PartialKey) return false;
  auto strict = [](uint8_t k) { return k == skLess || k == skGreater; };
  if (p.Kind == skEqual && strict(q.Kind)) return p.KeyCount >= q.KeyCount;
  if (q.Kind == skEqual && strict(p.Kind)) return q.KeyCount >= p.KeyCount;
  return true;
}

}  // namespace

// scratch_ is sized to the cursor's full buffer because the records the strategies read and step
// to land there.
TQELRecordSearch::TQELRecordSearch(TQELTableParts& table, TQELCursorState& cursor)
    : table_(table),
      cursor_(cursor),
      session_(cursor.SessionID()),
      scratch_(static_cast<size_t>(cursor.FullBufferSize())) {}

TQELRecordSearch::~TQELRecordSearch() = default;

// Remembers the comparer of the last index asked for, so a run of conditions on one index looks up
// the definition once. An index ID without a definition fails with 20018.
const TQELRecordKeyCompare& TQELRecordSearch::Comparer(int32_t index_id) {
  if (index_id == cached_compare_id_) return *cached_compare_;
  if (table_.IndexManager().IndexDefs().FindIndexByObjectID(index_id) == nullptr) {
    throw EQELException(20018, "Index not found");
  }
  cached_compare_ = &table_.Index(index_id).RecordKeyCompare(table_.FieldDefs());
  cached_compare_id_ = index_id;
  return *cached_compare_;
}

bool TQELRecordSearch::KeyHolds(const TQELScanSearchCondition& c, const uint8_t* record) {
  int32_t r = Comparer(c.IndexID).Compare(record, c.Key(), c.KeyCount, c.PartialKey);
  return KindHolds(c.Kind, r);
}

// Whether no later record in this direction can meet `c`. A failed equality is past only on the
// far side: going forward with `= 7`, key 5 (r < 0) is not yet reached, while key 9 (r > 0) is
// past. Any other failed kind counts as past, so callers pass only bounds that close the range in
// their direction, as StepBounds picks them.
bool TQELRecordSearch::PastBound(const TQELScanSearchCondition& c, const uint8_t* record,
                                 bool forward) {
  int32_t r = Comparer(c.IndexID).Compare(record, c.Key(), c.KeyCount, c.PartialKey);
  if (KindHolds(c.Kind, r)) return false;
  if (c.Kind == skEqual) return forward ? r > 0 : r < 0;
  return true;
}

// The cursor's view test: first its range on the active index, where an exclusive low of 5 rejects
// a record with key 5 (c = 0), then each filter and the callback.
bool TQELRecordSearch::PassesView(const uint8_t* record) {
  if (cursor_.ActiveIndexID != -1) {
    const TQELRangeBound& low = cursor_.Low();
    const TQELRangeBound& high = cursor_.High();
    const TQELRecordKeyCompare& cmp = Comparer(cursor_.ActiveIndexID);
    if (low.IsSet()) {
      int32_t c = cmp.Compare(record, low.Key.data(), low.KeyCount);
      if (low.Exclusive ? c <= 0 : c < 0) return false;
    }
    if (high.IsSet()) {
      int32_t c = cmp.Compare(record, high.Key.data(), high.KeyCount);
      if (high.Exclusive ? c >= 0 : c > 0) return false;
    }
  }
  if (cursor_.Filter && !cursor_.Filter->Evaluate(record)) return false;
  if (cursor_.SqlFilter && !cursor_.SqlFilter->Evaluate(record)) return false;
  if (cursor_.FilterCallback && !cursor_.FilterCallback(record)) return false;
  return true;
}

// Collects into gathered_ every condition of this search: the extra ones, the cursor's filters as
// expression conditions, its range as key conditions on the active index, the distinct bound, and
// last the key conditions each expression implies.
void TQELRecordSearch::Gather(bool forward, const TQELScanSearchConditionArray* extra,
                              bool fill) {
  // Cleared first so that nothing from an earlier Find remains.
  gathered_.Clear();
  if (extra) {
    for (int32_t i = 0; i < extra->Count(); ++i) gathered_.Add(extra->Item(i).Clone());
  }
  for (const TQELSearchExpression* f : {cursor_.Filter, cursor_.SqlFilter}) {
    if (f) gathered_.Add(TQELScanSearchCondition::MakeExpression(f));
  }
  int32_t active = cursor_.ActiveIndexID;
  if (active != -1) {
    const TQELRangeBound& low = cursor_.Low();
    const TQELRangeBound& high = cursor_.High();
    int32_t size = cursor_.RecordSize();
    if (low.IsSet()) {
      // The range's keys stay with the cursor for the whole search.
      gathered_.Add(TQELScanSearchCondition::MakeKey(low.Exclusive ? skGreater : skGreaterOrEqual,
                                                     active, low.Key.data(), size, low.KeyCount,
                                                     false, true));
    }
    if (high.IsSet()) {
      gathered_.Add(TQELScanSearchCondition::MakeKey(high.Exclusive ? skLess : skLessOrEqual,
                                                     active, high.Key.data(), size, high.KeyCount,
                                                     false, true));
    }
    if (cursor_.DistinctKeyCount > 0 && cursor_.Positioned() && !fill) {
      // Records equal to the current one in the distinct columns are skipped.
      // A fill marks the whole view wherever the cursor stands (duplicates
      // go afterwards), so it takes no such bound.
      if (ReadInto(cursor_.RecordID, scratch_.data())) {
        gathered_.Add(TQELScanSearchCondition::MakeKey(forward ? skGreater : skLess, active,
                                                       scratch_.data(), size,
                                                       cursor_.DistinctKeyCount, false));
      }
    }
  }
  // Expressions offer the key conditions they imply.
  int32_t n = gathered_.Count();
  // Only the conditions gathered so far are asked. The offered ones are appended after them and
  // marked DerivedFrom, so Accept skips them and evaluates their expression in full instead.
  for (int32_t i = 0; i < n; ++i) {
    const TQELScanSearchCondition& c = gathered_.Item(i);
    if (c.Expression == nullptr) continue;
    TQELScanSearchConditionArray offered;
    c.Expression->AddKeyConditions(table_.FieldDefs(), table_.IndexManager().IndexDefs(), offered);
    for (int32_t j = 0; j < offered.Count(); ++j) {
      auto k = offered.Item(j).Clone();
      k->DerivedFrom = c.Expression;
      gathered_.Add(std::move(k));
    }
  }
}

// A record passes when every expression holds, every key condition not derived from an expression
// holds, and the filter callback, if there is one, accepts it.
bool TQELRecordSearch::Accept(const uint8_t* record) {
  for (int32_t i = 0; i < gathered_.Count(); ++i) {
    const TQELScanSearchCondition& c = gathered_.Item(i);
    if (c.Expression) {
      if (!c.Expression->Evaluate(record)) return false;
    } else if (c.DerivedFrom == nullptr && c.IsKey()) {
      if (!KeyHolds(c, record)) return false;
    }
  }
  return !cursor_.FilterCallback || cursor_.FilterCallback(record);
}

// Reduces the key conditions index by index, in the order their indexes first appear, so
// conditions on one index end up next to each other; Choose's pairing relies on this. Each
// condition merges into the first kept one it combines with, or is kept as it is. Returns false,
// leaving `keys` unchanged, when two conditions on one index exclude each other.
bool TQELRecordSearch::Combine(TQELTableParts& table,
                               std::vector<std::unique_ptr<TQELScanSearchCondition>>& keys) {
  std::vector<int32_t> order;
  for (const auto& k : keys) {
    if (std::find(order.begin(), order.end(), k->IndexID) == order.end())
      order.push_back(k->IndexID);
  }
  std::vector<std::unique_ptr<TQELScanSearchCondition>> result;
  for (int32_t index_id : order) {
    TQELIndex& index = table.Index(index_id);
    std::vector<std::unique_ptr<TQELScanSearchCondition>> kept;
    for (auto& q : keys) {
      if (!q || q->IndexID != index_id) continue;
      bool merged = false;
      for (auto& p : kept) {
        if (!Combinable(*p, *q)) continue;
        int32_t c = index.CompareRecordKeys(p->Key(), q->Key(), std::min(p->KeyCount, q->KeyCount));
        Outcome o = CombineKinds(p->Kind, q->Kind, c, p->KeyCount, q->KeyCount);
        if (o == Outcome::kBoth) continue;
        if (o == Outcome::kEmpty) return false;
        // Replacing the kept entry keeps its place among the kept conditions.
        if (o == Outcome::kQ) p = q->Clone();
        // kFewer: of two strict bounds with equal common columns, the one over fewer columns is
        // tighter; `< (5)` excludes every (5, x) that `< (5, 3)` lets through. kMore likewise
        // keeps the longer of two non-strict bounds or equalities.
        if (o == Outcome::kFewer && q->KeyCount < p->KeyCount) p = q->Clone();
        if (o == Outcome::kMore && q->KeyCount > p->KeyCount) p = q->Clone();
        // `>= k` together with `<= k` over the same columns leaves only `= k`.
        if (o == Outcome::kEqualFromP) p->Kind = skEqual;
        merged = true;
        break;
      }
      if (!merged) kept.push_back(q->Clone());
    }
    // Of equal conditions only the last stays.
    for (size_t i = 0; i < kept.size(); ++i) {
      for (size_t j = i + 1; j < kept.size(); ++j) {
        if (kept[i] && kept[j] && kept[i]->Kind == kept[j]->Kind &&
            kept[i]->KeyCount == kept[j]->KeyCount && kept[i]->PartialKey == kept[j]->PartialKey &&
            index.CompareRecordKeys(kept[i]->Key(), kept[j]->Key(), kept[i]->KeyCount) == 0) {
          kept[i].reset();
          break;
        }
      }
    }
    for (auto& k : kept) {
      if (k) result.push_back(std::move(k));
    }
  }
  keys = std::move(result);
  return true;
}

// Picks the condition or range that drives the search, or returns false for a walk in the cursor's
// order. An equality over a one-column unique, primary or auto-increment index drives at once, as
// does a lone condition on the active index. Otherwise each condition, and each neighbouring pair
// on one index, is priced and must beat both the record count and the remaining walk.
bool TQELRecordSearch::Choose(const std::vector<std::unique_ptr<TQELScanSearchCondition>>& keys,
                              bool forward, Driving& driving) {
  if (keys.empty()) return false;
  const TQELFieldDefs& fields = table_.FieldDefs();
  auto drive_alone = [&](const TQELScanSearchCondition& c) {
    driving = Driving{&c, nullptr, nullptr, nullptr, c.IndexID};
    return true;
  };
  for (const auto& k : keys) {
    if (k->Kind != skEqual || k->PartialKey) continue;
    const TQELIndexDef& def = table_.Index(k->IndexID).Def();
    if (def.ColumnCount() != 1 || k->KeyCount != 1) continue;
    const TQELFieldDef* field = fields.FindField(def.Column(0).name);
    if (def.Unique() || def.Primary() || (field && IsAutoIncType(field->AdvancedType()))) {
      return drive_alone(*k);
    }
  }
  if (keys.size() == 1 && keys[0]->IndexID == cursor_.ActiveIndexID) return drive_alone(*keys[0]);

  // d is the page manager's data size. Without a page manager it is 0, and costs are then counts
  // of entries.
  TQELPageManager* pages = table_.PageManager();
  double d = pages ? pages->DataSize() : 0;
  int64_t total = table_.RecordManager().RecordCount();
  double s = table_.RecordManager().RecordSize();
  int32_t evaluated = 0;  // conditions tested per record besides the driving ones
  for (int32_t i = 0; i < gathered_.Count(); ++i) {
    if (gathered_.Item(i).Expression || gathered_.Item(i).DerivedFrom == nullptr) ++evaluated;
  }
  double best = static_cast<double>(total);
  bool won = false;
  // Prices reading n entries as the fraction n * (key + ref) / d of the data. It adds n * s / d
  // when the records must be read too (a callback, more conditions than the driving ones, or an
  // index other than the active one), and the entry cost once more when another index orders the
  // cursor. Example: n = 50, key + ref = 16, s = 100, d = 100000 gives 0.008 for the entries and
  // 0.058 with the records.
  auto consider = [&](const TQELScanSearchCondition& a, const TQELScanSearchCondition* b) {
    // A pair drives only as the two ends of one range.
    const TQELScanSearchCondition* lower = &a;
    const TQELScanSearchCondition* upper = nullptr;
    // A pair that does not form one range is skipped; a single condition is its own lower end,
    // with no upper end.
    if (b && !TQELIndex::RangeEnds(a, *b, lower, upper)) return;
    TQELIndex& index = table_.Index(a.IndexID);
    int64_t n = EstimateCount(index, *lower, upper ? *upper : a, total);
    double i_size = index.KeySize() + index.RefSize();
    double cost = d > 0 ? n * i_size / d : static_cast<double>(n);
    bool reads = static_cast<bool>(cursor_.FilterCallback) || evaluated > (b ? 2 : 1) ||
                 cursor_.ActiveIndexID != a.IndexID;
    if (reads && d > 0) cost += n * s / d;
    if (cursor_.ActiveIndexID != -1 && cursor_.ActiveIndexID != a.IndexID && d > 0) {
      cost += n * i_size / d;
    }
    if (cost < best) {
      best = cost;
      won = true;
      // A single condition is the scan's start with no end. A pair starts at the lower end going
      // forward and at the upper end going backward.
      driving = Driving{&a, nullptr, lower, upper, a.IndexID};
      if (upper) {
        driving.start = forward ? lower : upper;
        driving.end = forward ? upper : lower;
      }
    }
  };
  for (size_t i = 0; i < keys.size(); ++i) {
    consider(*keys[i], nullptr);
    // Only neighbours on one index are paired; Combine has already put each index's conditions
    // together.
    if (i + 1 < keys.size() && keys[i + 1]->IndexID == keys[i]->IndexID) {
      consider(*keys[i], keys[i + 1].get());
    }
  }
  if (!won) return false;
  // Checks against walking on: the records left after the cursor's approximate place, scaled by s
  // / d in physical order. Example: total 1000, from 400, s 100, d 100000 gives walk = 600 * 100 /
  // 100000 = 0.6, which a best of 0.058 beats. Without page data (d = 0), any price that won
  // drives.
  if (d != 0) {
    int64_t from = 0;
    if (cursor_.Positioned()) {
      from = table_.RecordManager().ApproximateRecordNo(session_, cursor_.RecordID);
      if (from < 0) from = 0;
    }
    double walk = static_cast<double>(total - from);
    if (cursor_.ActiveIndexID == -1) walk = walk * s / d;
    if (walk < best) return false;
  }
  return true;
}

bool TQELRecordSearch::ReadInto(const TQELRecordID& id, uint8_t* buffer) {
  return table_.ReadRecordForIndex(session_, id, buffer) == grFound;
}

// Bitmap bits are record positions unless the bitmap holds index positions. In that case the
// record's entry in the active index gives the bit, and a missing entry fails with 10386.
int64_t TQELRecordSearch::PositionOf(const TQELRecordID& id, const uint8_t* record) {
  if (!cursor_.Bitmap.IndexPositions()) return table_.RecordIDToPosition(id);
  TQELIndex& index = table_.Index(cursor_.ActiveIndexID);
  TQELKeyPath path;
  if (!index.FindRecordPath(session_, id, path, record)) {
    throw EQELException(10386, "Cannot find record position in index %d, RecordID = %d %d",
                        {cursor_.ActiveIndexID, id.Number, static_cast<int32_t>(id.Sub)});
  }
  return IndexPosition(path, index.MaxItemsPerPage());
}

// Positions pack one item per level in base max_items. In checking builds, an item outside [0,
// max_items) therefore raises 10480 rather than yield a position that could belong to another
// entry.
int64_t TQELRecordSearch::IndexPosition(const TQELKeyPath& path, int32_t max_items) {
  if constexpr (kDebugChecks) {
    for (int32_t level = 0; level < path.Count(); ++level) {
      const int32_t item = path.Entry(level).ItemIndex;
      if (item < 0 || item >= max_items) {
        RaiseBrokenInvariant("item " + std::to_string(item) + " at level " + std::to_string(level) +
                             " of an index path, where a position holds " +
                             std::to_string(max_items) + " items a level");
      }
    }
  }
  return path.PathToPosition(max_items);
}

// Checking builds only: the cached path must still lead to the cached record, else 10480 is
// raised.
void TQELRecordSearch::AssertPositionCache(TQELIndex& index, const TQELIndexPositionCache& cache) {
  if constexpr (kDebugChecks) {
    const std::string names = "the position cache of index " + std::to_string(cache.IndexID) +
                              " names record " + IDText(cache.RecordID);
    TQELRecordID at;
    try {
      index.GetRecordIDAtPath(session_, cache.Path, at);
    } catch (const EQELException&) {
      RaiseBrokenInvariant(names + ", but its path leads to no entry");
    }
    if (!(at == cache.RecordID)) {
      RaiseBrokenInvariant(names + ", but its path leads to record " + IDText(at));
    }
  }
}

// The inverse of PositionOf: turns a bit of the cursor's bitmap back into its record ID.
TQELRecordID TQELRecordSearch::RecordAt(int64_t position) {
  if (!cursor_.Bitmap.IndexPositions()) return table_.PositionToRecordID(position);
  TQELIndex& index = table_.Index(cursor_.ActiveIndexID);
  TQELKeyPath path;
  path.PositionToPath(position, index.MaxItemsPerPage());
  TQELRecordID id;
  index.GetRecordIDAtPath(session_, path, id);
  return id;
}

void TQELRecordSearch::Mark(const TQELRecordID& id, const uint8_t* record) {
  cursor_.Bitmap.Bits().SetBit(PositionOf(id, record));
}

// One step of a walk. Physical order and re-reads of the current record go to the record manager;
// steps along an index go to the index. A first or last request, or a position cache naming the
// current record, needs no probe.
void TQELRecordSearch::Step(TQELRecordRequest& request, const uint8_t* current_record) {
  if (request.IndexID == -1 || request.Direction == gdCurrent) {
    table_.RecordManager().GetRecord(session_, request);
    return;
  }
  TQELIndex& index = table_.Index(request.IndexID);
  int32_t state = table_.RecordManager().TableState();
  if (!request.First && !request.Last &&
      !(cursor_.PositionCache.Matches(request.IndexID, request.RecordID, state) &&
        cursor_.PositionCache.Path.Count() > 0)) {
    // Unless the cursor's position cache names the current record, the
    // index finds its entry by the key made from the request's buffer, so
    // the buffer must hold the stored record: the caller's buffer may hold
    // another one (the record of an earlier step, a scratch area) when the
    // cursor was placed by a locate, a record number or another strategy.
    // The current record may also be gone (deleted through another cursor):
    // the walk then goes on from its key.
    TQELRecordRequest probe;
    probe.RecordID = request.RecordID;
    probe.Buffer = request.Buffer;
    table_.RecordManager().GetRecord(session_, probe);
    // The record is gone, so the cursor's record supplies the key the index continues from.
    if (probe.Result != grFound) {
      std::memcpy(request.Buffer, current_record, static_cast<size_t>(cursor_.RecordSize()));
      index.GetRecordByKey(session_, request, state, &cursor_.PositionCache);
      return;
    }
  } else if (!request.First && !request.Last) {
    // The index resumes from the cached path.
    AssertPositionCache(index, cursor_.PositionCache);
  }
  index.GetRecord(session_, request, state, &cursor_.PositionCache);
}

// Walks the cursor's order from its record, or from the first or last record for a fill or a
// cursor that is not placed. Without fill it stops at the first accepted record; with fill it
// marks every accepted one and returns false at the end.
bool TQELRecordSearch::WalkStrategy(bool forward, bool fill, TQELRecordID& found) {
  TQELRecordRequest request;
  request.IndexID = cursor_.ActiveIndexID;
  request.Direction = forward ? gdNext : gdPrior;
  request.Buffer = scratch_.data();
  if (fill || !cursor_.Positioned()) {
    request.First = forward;
    request.Last = !forward;
  } else {
    request.RecordID = cursor_.RecordID;
  }
  // Steps write only the scratch buffer, so the cursor's record serves as
  // the current one without a copy per search. A filter callback runs the
  // application's code, which could reach the cursor: then a copy is kept.
  std::vector<uint8_t> copy;
  const uint8_t* current = cursor_.RecordBuffer();
  if (cursor_.FilterCallback) {
    copy.assign(current, current + cursor_.RecordSize());
    current = copy.data();
  }
  while (true) {
    Step(request, current);
    if (request.Result != grFound) return false;
    // The following steps go on from the record just found.
    request.First = request.Last = false;
    if (Accept(scratch_.data())) {
      if (!fill) {
        found = request.RecordID;
        // The step read the record as stored: the caller need not read it
        // a second time.
        found_in_scratch_ = true;
        return true;
      }
      Mark(request.RecordID, scratch_.data());
    }
  }
}

// The driving index is the cursor's own order, so the scan's first accepted record is the next
// record of the view. A fill marks each accepted entry at its path's position instead.
bool TQELRecordSearch::ScanActiveStrategy(const Driving& d, bool forward, bool fill,
                                          TQELRecordID& found) {
  TQELIndex& index = table_.Index(d.index_id);
  auto scan = index.BeginScan();
  // A fill or a cursor that is not placed scans from the range's start. Otherwise the current
  // record's ID and copied buffer tell the scan where to resume.
  bool restart = fill || !cursor_.Positioned();
  TQELRecordID id = cursor_.RecordID;
  std::vector<uint8_t> current(cursor_.RecordBuffer(),
                               cursor_.RecordBuffer() + cursor_.RecordSize());
  // Looking for one record, the scan stops at the first record past a bound
  // of the active index instead of seeking the range's end beforehand: most
  // such searches end on their first record.
  std::vector<const TQELScanSearchCondition*> bounds;
  if (!fill) bounds = StepBounds(forward);
  scan->CallerChecksEnd = !bounds.empty();
  bool result = false;
  bool first = true;
  // restart is passed only on the first call; later calls continue from the scan's own state.
  while (index.ScanNext(session_, first && restart, scan.get(), id, current.data(), d.end, d.start,
                        forward)) {
    first = false;
    // An entry whose record cannot be read is skipped.
    if (!ReadInto(id, scratch_.data())) continue;
    bool past_end = false;
    for (const TQELScanSearchCondition* b : bounds) {
      if (PastBound(*b, scratch_.data(), forward)) past_end = true;
    }
    // The scan stops once a bound of the active index is passed. A fill has no such bounds and
    // relies on the end of the driving range.
    if (past_end) break;
    if (!Accept(scratch_.data())) continue;
    if (!fill) {
      found = id;
      result = true;
      found_in_scratch_ = true;
      // The next step along the index resumes from this entry.
      cursor_.PositionCache.Path = scan->CurrentPath;
      cursor_.PositionCache.IndexID = d.index_id;
      cursor_.PositionCache.RecordID = id;
      cursor_.PositionCache.TableState = table_.RecordManager().TableState();
      AssertPositionCache(index, cursor_.PositionCache);
      break;
    }
    cursor_.Bitmap.Bits().SetBit(IndexPosition(scan->CurrentPath, index.MaxItemsPerPage()));
  }
  index.EndScan(scan);
  return result;
}

// A range's ends in forward order whatever the driving direction; a single condition is a start
// with no end.
std::pair<const TQELScanSearchCondition*, const TQELScanSearchCondition*>
TQELRecordSearch::ForwardBounds(const Driving& d) {
  if (d.upper) return {d.lower, d.upper};
  return {d.start, nullptr};
}

// Restarts the scan on its first call and passes no current record, so every match of the driving
// range is collected.
std::vector<TQELRecordID> TQELRecordSearch::AllMatches(const Driving& d) {
  TQELIndex& index = table_.Index(d.index_id);
  auto scan = index.BeginScan();
  std::vector<TQELRecordID> ids;
  TQELRecordID id;
  bool first = true;
  // Collected forward whatever the direction: the caller orders them.
  const auto [start, end] = ForwardBounds(d);
  while (index.ScanNext(session_, first, scan.get(), id, nullptr, end, start, true)) {
    first = false;
    ids.push_back(id);
  }
  index.EndScan(scan);
  return ids;
}

// The record's place in the cursor's order: its physical position without an active index, else
// its position in the active index. A missing entry fails with 10387.
int64_t TQELRecordSearch::OrderOf(const TQELRecordID& id, const uint8_t* record) {
  if (cursor_.ActiveIndexID == -1) return table_.RecordIDToPosition(id);
  TQELIndex& active = table_.Index(cursor_.ActiveIndexID);
  TQELKeyPath path;
  if (!active.FindRecordPath(session_, id, path, record)) {
    throw EQELException(10387, "Cannot find record position in index %d, RecordID = %d %d",
                        {cursor_.ActiveIndexID, id.Number, static_cast<int32_t>(id.Sub)});
  }
  return IndexPosition(path, active.MaxItemsPerPage());
}

namespace {

// Two bounds are the same when both are absent, or when they agree in kind, index, column count,
// partial flag and key.
bool SameBound(TQELIndex& index, const TQELScanSearchCondition* a,
               const TQELScanSearchCondition* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return a->Kind == b->Kind && a->IndexID == b->IndexID && a->KeyCount == b->KeyCount &&
         a->PartialKey == b->PartialKey &&
         index.CompareRecordKeys(a->Key(), b->Key(), a->KeyCount) == 0;
}

}  // namespace

// The cursor's match cache is replaced by an empty one whenever the table's change serial differs
// from the one it was built under. Any change or reload therefore discards cached matches and
// estimates.
TQELSearchMatchCache& TQELRecordSearch::Cache() {
  const uint64_t serial = table_.RecordManager().ChangeSerial();
  std::shared_ptr<TQELSearchMatchCache>& cache = cursor_.MatchCache;
  if (!cache || cache->ChangeSerial != serial) {
    cache = std::make_shared<TQELSearchMatchCache>();
    cache->ChangeSerial = serial;
  }
  return *cache;
}

// Answers a repeated estimate from the cache when the total and both bounds agree. Once 16 entries
// are stored, new estimates are computed each time and not kept.
int64_t TQELRecordSearch::EstimateCount(TQELIndex& index, const TQELScanSearchCondition& a,
                                        const TQELScanSearchCondition& b, int64_t total) {
  // A handful is what one cursor's searches need; past that nothing is kept.
  constexpr size_t kMaxEstimates = 16;
  TQELSearchMatchCache& cache = Cache();
  for (const TQELSearchMatchCache::Estimate& e : cache.Estimates) {
    if (e.total == total && SameBound(index, e.a.get(), &a) && SameBound(index, e.b.get(), &b)) {
      return e.count;
    }
  }
  const int64_t count = index.EstimateRangeCount(session_, a, b, total);
  if (cache.Estimates.size() < kMaxEstimates) {
    cache.Estimates.push_back({a.Clone(), b.Clone(), total, count});
  }
  return count;
}

// The driving range's matches with their places in the cursor's order, sorted, and reused while
// the active index and the bounds are unchanged. With an active index, each match is read to find
// its entry, and a match that cannot be read is left out.
const std::vector<TQELSearchMatchCache::Match>& TQELRecordSearch::OrderedMatches(
    const Driving& d) {
  const auto [start, end] = ForwardBounds(d);
  TQELIndex& index = table_.Index(d.index_id);
  TQELSearchMatchCache& cache = Cache();
  if (cache.HasMatches && cache.ActiveIndexID == cursor_.ActiveIndexID &&
      SameBound(index, cache.Start.get(), start) && SameBound(index, cache.End.get(), end)) {
    return cache.Matches;
  }
  // Marked incomplete before rebuilding, so a failure partway through leaves no partial list that
  // looks complete.
  cache.HasMatches = false;
  cache.Matches.clear();
  cache.ActiveIndexID = cursor_.ActiveIndexID;
  cache.Start = start->Clone();
  cache.End = end ? end->Clone() : nullptr;
  const std::vector<TQELRecordID> ids = AllMatches(d);
  cache.Matches.reserve(ids.size());
  for (const TQELRecordID& id : ids) {
    if (cursor_.ActiveIndexID == -1) {
      // In physical order a match's place is its record ID: no record read.
      cache.Matches.push_back({table_.RecordIDToPosition(id), id});
    } else if (ReadInto(id, scratch_.data())) {
      cache.Matches.push_back({OrderOf(id, scratch_.data()), id});
    }
  }
  std::sort(cache.Matches.begin(), cache.Matches.end(),
            [](const TQELSearchMatchCache::Match& a, const TQELSearchMatchCache::Match& b) {
              return a.order < b.order;
            });
  // Reading records never changes them: the cache's serial still describes
  // what was read.
  cache.HasMatches = true;
  return cache.Matches;
}

bool TQELRecordSearch::ScanOtherStrategy(const Driving& d, bool forward, bool fill,
                                         TQELRecordID& found) {
  // A fill marks each readable, accepted match at its place in the cursor's order and always
  // returns false.
  if (fill) {
    for (const TQELRecordID& id : AllMatches(d)) {
      if (!ReadInto(id, scratch_.data())) continue;
      if (Accept(scratch_.data())) cursor_.Bitmap.Bits().SetBit(OrderOf(id, scratch_.data()));
    }
    return false;
  }
  // Every match of the driving index, in the cursor's order; the next one
  // of the view is the first after the cursor's place that passes.
  const std::vector<TQELSearchMatchCache::Match>& matches = OrderedMatches(d);
  // Starts from the first match at or after the cursor's place. Forward skips the current record's
  // own match; backward looks only at entries strictly before it. Example: with orders 3, 7, 9 and
  // current 7, lower_bound gives index 1; forward starts at index 2 (order 9), and backward checks
  // index 0 (order 3).
  auto before = [](const TQELSearchMatchCache::Match& m, int64_t order) { return m.order < order; };
  size_t from = forward ? 0 : matches.size();
  if (cursor_.Positioned()) {
    int64_t current;
    if (cursor_.ActiveIndexID == -1) {
      current = table_.RecordIDToPosition(cursor_.RecordID);
    } else {
      // When the current record cannot be read, the cursor's buffer supplies the key of its entry.
      if (!ReadInto(cursor_.RecordID, scratch_.data())) {
        std::memcpy(scratch_.data(), cursor_.RecordBuffer(),
                    static_cast<size_t>(cursor_.RecordSize()));
      }
      current = OrderOf(cursor_.RecordID, scratch_.data());
    }
    const auto at = std::lower_bound(matches.begin(), matches.end(), current, before);
    from = static_cast<size_t>(at - matches.begin());
    if (forward && at != matches.end() && at->order == current) ++from;
  }
  if (forward) {
    for (size_t i = from; i < matches.size(); ++i) {
      if (ReadInto(matches[i].id, scratch_.data()) && Accept(scratch_.data())) {
        found = matches[i].id;
        return true;
      }
    }
  } else {
    for (size_t i = from; i-- > 0;) {
      if (ReadInto(matches[i].id, scratch_.data()) && Accept(scratch_.data())) {
        found = matches[i].id;
        return true;
      }
    }
  }
  return false;
}

// Key conditions of the active index that end the view in this direction: upper bounds going
// forward, lower bounds going backward, and equalities both ways. For example, going forward, `<
// 9` is kept and `>= 5` is not, since a resumed walk is already past its lower end.
std::vector<const TQELScanSearchCondition*> TQELRecordSearch::StepBounds(bool forward) {
  std::vector<const TQELScanSearchCondition*> bounds;
  const int32_t active = cursor_.ActiveIndexID;
  for (int32_t i = 0; i < gathered_.Count(); ++i) {
    const TQELScanSearchCondition& c = gathered_.Item(i);
    if (!c.IsKey() || c.IndexID != active) continue;
    const bool ends = c.Kind == skEqual ||
                      (forward ? c.Kind == skLess || c.Kind == skLessOrEqual
                               : c.Kind == skGreater || c.Kind == skGreaterOrEqual);
    if (!ends) continue;
    bounds.push_back(&c);
  }
  return bounds;
}

// Steps along the active index from the current record. Returns false once any bound is passed,
// because index order keeps every later record past it too.
bool TQELRecordSearch::ContinueAlongActive(
    bool forward, const std::vector<const TQELScanSearchCondition*>& bounds,
    TQELRecordID& found) {
  TQELRecordRequest request;
  request.IndexID = cursor_.ActiveIndexID;
  request.Direction = forward ? gdNext : gdPrior;
  request.RecordID = cursor_.RecordID;
  request.Buffer = scratch_.data();
  // Steps write only the scratch buffer: the cursor's record stays put,
  // unless a filter callback (the application's code) reaches the cursor.
  std::vector<uint8_t> copy;
  const uint8_t* current = cursor_.RecordBuffer();
  if (cursor_.FilterCallback) {
    copy.assign(current, current + cursor_.RecordSize());
    current = copy.data();
  }
  while (true) {
    Step(request, current);
    if (request.Result != grFound) return false;
    for (const TQELScanSearchCondition* b : bounds) {
      if (PastBound(*b, scratch_.data(), forward)) return false;
    }
    if (Accept(scratch_.data())) {
      found = request.RecordID;
      found_in_scratch_ = true;
      return true;
    }
  }
}

// Runs a search: gather the conditions, resume along the active index where possible, else combine
// the key conditions, choose a driving index and run the matching strategy. A fill then marks the
// bitmap complete and removes duplicates in the distinct columns. found_in_scratch_ starts false,
// so it tells the caller whether scratch_ holds the found record.
bool TQELRecordSearch::Find(bool forward, const TQELScanSearchConditionArray* extra, bool fill,
                            TQELRecordID& found) {
  found_in_scratch_ = false;
  Gather(forward, extra, fill);
  // Reading on from a record of the view in the active index's order: the
  // next record of the view is the next entry that passes, unless a bound
  // of the active index has been passed. This resumes from the cursor's
  // place in the index instead of seeking the bounds again for every record.
  if (!fill && extra == nullptr && cursor_.Positioned() && cursor_.ActiveIndexID != -1 &&
      cursor_.DistinctKeyCount == 0) {
    // The resume path is taken only for a placed cursor with no extra conditions and no distinct
    // columns, and only when some bound can end it.
    const std::vector<const TQELScanSearchCondition*> bounds = StepBounds(forward);
    if (!bounds.empty()) return ContinueAlongActive(forward, bounds, found);
  }
  std::vector<std::unique_ptr<TQELScanSearchCondition>> keys;
  for (int32_t i = 0; i < gathered_.Count(); ++i) {
    if (gathered_.Item(i).IsKey()) keys.push_back(gathered_.Item(i).Clone());
  }
  // False means the key conditions exclude each other: no strategy runs, and a fill still marks
  // its empty bitmap complete.
  bool possible = Combine(table_, keys);
  bool result = false;
  if (possible) {
    Driving driving;
    if (!Choose(keys, forward, driving)) {
      result = WalkStrategy(forward, fill, found);
    } else if (driving.index_id == cursor_.ActiveIndexID) {
      result = ScanActiveStrategy(driving, forward, fill, found);
    } else {
      result = ScanOtherStrategy(driving, forward, fill, found);
    }
  }
  if (fill) {
    cursor_.Bitmap.SetComplete(true);
    // Duplicates are removed only once the whole view has been marked.
    if (cursor_.DistinctKeyCount > 0 && cursor_.ActiveIndexID != -1) {
      table_.Index(cursor_.ActiveIndexID)
          .RemoveDuplicates(session_, &cursor_.Bitmap, cursor_.DistinctKeyCount);
    }
  }
  return result;
}

}  // namespace qel
