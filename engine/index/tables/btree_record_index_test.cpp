// The B-tree record index on memory tables: record numbers in index order,
// walks that resume from the position cache, key scans between bounds, the
// record after a deleted one, range estimates, one record per key, and
// uniqueness questions.
#include "engine/index/tables/btree_record_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <vector>

#include "engine/core/tables/memory_table_data.h"
#include "engine/core/values/scan_search_condition.h"
#include "testing/engine/storage_test_util.h"
#include "testing/engine/table_test_util.h"

namespace qel {
namespace {

using test::RecordView;
using testing_util::CaughtFrom;

// Session number passed to every index call; `session_` is built from it, so the cursor and direct
// index calls run in the same session.
constexpr int32_t kSession = 1;

// One inserted row as the test remembers it. A NULL B is stored as -1 here, so only `a` and `id`
// are used to work out index order.
struct Row {
  int64_t a;
  int64_t b;
  TQELRecordID id;
};

// Table T (A INTEGER, B INTEGER) with index IA on A and unique index UB on B.
class RecordIndexTest : public testing::Test {
 protected:
  // Builds table T with the non-unique index IA on A and the unique index UB on B (the trailing
  // `true`), then registers `cursor_` so that inserts and reads can go through it. Every fixture
  // helper needs this to have run first.
  void Create() {
    TQELFieldDefs fields;
    test::AddFields(fields, {{"A", aftInteger}, {"B", aftInteger}});
    TQELIndexDefs indexes;
    test::AddIndex(indexes, "IA", {{"A"}});
    test::AddIndex(indexes, "UB", {{"B"}}, true);
    TQELConstraintDefs constraints;
    // `OpenTableData` returns the general table type; the cast relies on a memory database handing
    // out memory tables.
    table_ = static_cast<TQELMemoryTableData*>(&db_.OpenTableData("T"));
    table_->CreateTable(cursor_, fields, indexes, constraints);
    table_->AddCursor(&cursor_);
  }
  RecordView Rec(uint8_t* record) { return RecordView(table_->FieldDefs(), record); }
  void Insert(int64_t a, std::optional<int64_t> b) {
    // Zeroing the whole buffer first keeps bytes from the previous insert out of the new record.
    std::memset(cursor_.RecordBuffer(), 0, static_cast<size_t>(cursor_.RecordSize()));
    Rec(cursor_.RecordBuffer()).SetInt(0, a);
    if (b) {
      Rec(cursor_.RecordBuffer()).SetInt(1, *b);
    } else {
      Rec(cursor_.RecordBuffer()).SetNull(1);
    }
    // A fatal assertion inside this helper only returns from `Insert`, so a refused row is not
    // added to `rows_`.
    ASSERT_TRUE(table_->InsertRecord(cursor_));
    // `cursor_.RecordID` now holds the ID the table gave the new record, which is the tie-breaker
    // of index order.
    rows_.push_back({a, b.value_or(-1), cursor_.RecordID});
  }
  TQELBTreeRecordIndex& Index(const char* name) {
    // Looks the definition up by name and uses its object ID to fetch the live index object. The
    // reference `dynamic_cast` throws `std::bad_cast` if that object is not a B-tree record index.
    const int32_t id = table_->IndexManager().IndexDefs().FindIndex(name)->ObjectID();
    return dynamic_cast<TQELBTreeRecordIndex&>(table_->Index(id));
  }
  // A record buffer holding A = a (and B NULL).
  std::vector<uint8_t> KeyRecord(int64_t a) {
    // A full-size record buffer, so that it can serve both as a search key and as the record
    // argument of index calls.
    std::vector<uint8_t> record(static_cast<size_t>(cursor_.RecordSize()));
    Rec(record.data()).SetInt(0, a);
    Rec(record.data()).SetNull(1);
    return record;
  }
  // The rows in index IA's order: A, then record ID.
  std::vector<Row> SortedByA() const {
    std::vector<Row> sorted = rows_;
    std::sort(sorted.begin(), sorted.end(), [](const Row& x, const Row& y) {
      // Index order of IA: by A, with equal A ordered by record number. For example, (A 5, id 9),
      // (A 5, id 3), (A 2, id 7) sort to (2, 7), (5, 3), (5, 9).
      return x.a != y.a ? x.a < y.a : x.id.Number < y.id.Number;
    });
    return sorted;
  }
  std::vector<uint8_t> RecordOf(const TQELRecordID& id) {
    std::vector<uint8_t> record(static_cast<size_t>(cursor_.RecordSize()));
    // `EXPECT` rather than `ASSERT`, so a missing record fails the test while still returning a
    // buffer of the right size.
    EXPECT_EQ(table_->ReadRecordForIndex(kSession, id, record.data()), grFound);
    return record;
  }

  // Owns the table that `table_` points into; `table_` does not own it.
  TQELMemoryDatabaseData db_;
  TQELSessionContext session_{kSession};
  // Declared after `session_` because the cursor takes its address, and members are built in
  // declaration order.
  TQELCursorState cursor_{&session_};
  TQELMemoryTableData* table_ = nullptr;
  std::vector<Row> rows_;
};

// With 20000 rows over keys 0..2999, each key repeats about seven times, so the round trip also
// checks that ties keep record-ID order.
TEST_F(RecordIndexTest, RecordNumbersRoundTripInIndexOrder) {
  Create();
  std::mt19937 rng(5);
  for (int i = 0; i < 20000; ++i) Insert(static_cast<int64_t>(rng() % 3000), i);
  TQELBTreeRecordIndex& index = Index("IA");
  const std::vector<Row> sorted = SortedByA();
  // Record numbers start at 1: number n names `sorted[n - 1]`.
  for (int64_t n = 1; n <= static_cast<int64_t>(sorted.size()); ++n) {
    TQELRecordID id;
    index.GetRecordIDByRecNo(kSession, id, n);
    ASSERT_EQ(id, sorted[static_cast<size_t>(n - 1)].id) << n;
    const std::vector<uint8_t> record = RecordOf(id);
    ASSERT_EQ(index.GetRecNo(kSession, id, record.data()), n);
  }
  TQELRecordID id;
  // One past the last record number is expected to raise native error 20075 rather than return an
  // ID.
  EXPECT_EQ(CaughtFrom([&] {
              index.GetRecordIDByRecNo(kSession, id, static_cast<int64_t>(sorted.size()) + 1);
            }).NativeError(),
            20075);
  const std::vector<uint8_t> absent = KeyRecord(5);
  // A record ID the table never gave out, with key 5, gets -1 instead of an exception.
  EXPECT_EQ(index.GetRecNo(kSession, TQELRecordID{999999, 0}, absent.data()), -1);
}

// IBA is added after the rows exist, so it is loaded in one pass rather than entry by entry.
TEST_F(RecordIndexTest, AnIndexAddedToAFilledTableHoldsEveryRowInOrder) {
  Create();
  std::mt19937 rng(3);
  for (int i = 0; i < 30000; ++i) Insert(static_cast<int64_t>(rng() % 700), i);
  TQELIndexDefs defs;
  // B is marked descending. B holds the insert counters 0..29999, all distinct, so descending B
  // alone fixes the expected order with no ties.
  test::AddIndex(defs, "IBA", {{"B", true}, {"A"}});
  table_->AddIndex(defs.GetIndexDef(0), &cursor_);
  TQELBTreeRecordIndex& index = Index("IBA");
  // `CheckTree` throws at the first integrity fault, so `ASSERT_NO_THROW` checks the whole loaded
  // tree.
  ASSERT_NO_THROW(index.CheckTree(kSession));
  std::vector<Row> sorted = rows_;
  std::sort(sorted.begin(), sorted.end(), [](const Row& x, const Row& y) { return x.b > y.b; });
  TQELKeyPath path;
  size_t at = 0;
  // `GoFirst` positions on the first entry; `Step` with `jump` false then moves one entry forward
  // until it returns false at the end.
  for (bool more = index.GoFirst(kSession, path); more;
       more = index.Step(kSession, false, path, true)) {
    ASSERT_LT(at, sorted.size());
    ASSERT_EQ(index.RecordIDAtPath(kSession, path), sorted[at].id) << at;
    ++at;
  }
  // Matching the count as well as each ID shows the walk neither skipped nor added entries.
  EXPECT_EQ(at, sorted.size());
  // The loaded tree takes later changes like any other.
  for (int i = 0; i < 2000; ++i) Insert(static_cast<int64_t>(rng() % 700), 30000 + i);
  EXPECT_NO_THROW(index.CheckTree(kSession));
}

// 100000 rows give a walk that would need about 100000 descents if each read searched the tree.
// The limit of 5 only holds if next and prior resume from the position cache.
TEST_F(RecordIndexTest, WalkingInIndexOrderResumesFromTheCacheWithoutSearching) {
  Create();
  std::mt19937 rng(8);
  for (int i = 0; i < 100000; ++i) Insert(static_cast<int64_t>(rng() % 50000), i);
  // Makes `gdNext` and `gdPrior` on the table follow IA's order.
  table_->SetActiveIndex(cursor_, "IA");
  TQELBTreeRecordIndex& index = Index("IA");
  const int64_t descents = index.Descents();
  // Before-first, so the first `gdNext` returns IA's first entry.
  cursor_.SetBeforeFirst();
  std::vector<int64_t> seen;
  while (table_->GetRecord(cursor_, gdNext) == grFound) {
    seen.push_back(Rec(cursor_.RecordBuffer()).Int(0));
  }
  ASSERT_EQ(seen.size(), rows_.size());
  // `is_sorted` checks non-decreasing A only; the order of equal keys is not checked here.
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_LE(index.Descents() - descents, 5);
  // And backward from the end.
  const int64_t before_back = index.Descents();
  cursor_.SetAfterLast();
  int64_t count = 0;
  // Starts at the largest `int64_t`, so the first record read backward always passes the check.
  int64_t previous = INT64_MAX;
  while (table_->GetRecord(cursor_, gdPrior) == grFound) {
    const int64_t a = Rec(cursor_.RecordBuffer()).Int(0);
    ASSERT_LE(a, previous);
    previous = a;
    ++count;
  }
  EXPECT_EQ(count, static_cast<int64_t>(rows_.size()));
  EXPECT_LE(index.Descents() - before_back, 5);
}

// The ids a scan returns.
std::vector<TQELRecordID> Scan(TQELBTreeRecordIndex& index, const TQELScanSearchCondition* start,
                               const TQELScanSearchCondition* end, bool forward,
                               TQELRecordID from = {}, const uint8_t* record = nullptr) {
  // An invalid `from` starts the scan fresh (`restart` true) on the start bound. A valid `from`,
  // with its record, continues the scan from that record.
  std::vector<TQELRecordID> ids;
  // The scan state keeps the position between `ScanNext` calls and must be released by `EndScan`.
  auto scan = index.BeginScan();
  TQELRecordID id = from;
  bool restart = !from.IsValid();
  // `ScanNext` takes the end condition before the start condition. `restart` is true only on the
  // first call; later calls step from the scan state.
  while (index.ScanNext(kSession, restart, scan.get(), id, record, end, start, forward)) {
    ids.push_back(id);
    restart = false;
  }
  index.EndScan(scan);
  return ids;
}

TEST_F(RecordIndexTest, AnEqualityScanReturnsExactlyTheEqualEntriesInOrder) {
  Create();
  std::mt19937 rng(13);
  // 5000 rows over keys 0..39 give about 125 rows per key, well above the 50 the test requires.
  for (int i = 0; i < 5000; ++i) Insert(static_cast<int64_t>(rng() % 40), i);
  TQELBTreeRecordIndex& index = Index("IA");
  const std::vector<uint8_t> key = KeyRecord(17);
  auto equal = TQELScanSearchCondition::MakeKey(skEqual, -1, key.data(),
                                                static_cast<int32_t>(key.size()), 1, false);
  std::vector<TQELRecordID> expected;
  for (const Row& row : SortedByA()) {
    if (row.a == 17) expected.push_back(row.id);
  }
  ASSERT_GT(expected.size(), 50u);
  EXPECT_EQ(Scan(index, equal.get(), nullptr, true), expected);
  std::reverse(expected.begin(), expected.end());
  // A backward equality scan must return the same IDs in exactly reverse order.
  EXPECT_EQ(Scan(index, equal.get(), nullptr, false), expected);
}

TEST_F(RecordIndexTest, AScanContinuingFromARecordStartsAtTheBoundOrAfterTheRecord) {
  Create();
  // Keys 0..299, each ten times, so the range 100..120 holds 21 keys × 10 = 210 IDs.
  for (int i = 0; i < 3000; ++i) Insert(i % 300, i);
  TQELBTreeRecordIndex& index = Index("IA");
  const std::vector<uint8_t> low = KeyRecord(100);
  const std::vector<uint8_t> high = KeyRecord(120);
  auto from = TQELScanSearchCondition::MakeKey(skGreaterOrEqual, -1, low.data(),
                                               static_cast<int32_t>(low.size()), 1, false);
  auto to = TQELScanSearchCondition::MakeKey(skLessOrEqual, -1, high.data(),
                                             static_cast<int32_t>(high.size()), 1, false);
  const std::vector<Row> sorted = SortedByA();
  std::vector<TQELRecordID> in_range;
  for (const Row& row : sorted) {
    if (row.a >= 100 && row.a <= 120) in_range.push_back(row.id);
  }
  // From a record before the range: the whole range.
  const Row& before = sorted[50];
  ASSERT_LT(before.a, 100);
  std::vector<uint8_t> record = RecordOf(before.id);
  EXPECT_EQ(Scan(index, from.get(), to.get(), true, before.id, record.data()), in_range);
  // The tree's very first entry before the bound works the same.
  record = RecordOf(sorted.front().id);
  EXPECT_EQ(Scan(index, from.get(), to.get(), true, sorted.front().id, record.data()), in_range);
  // From a record inside the range: what follows it.
  const TQELRecordID inside = in_range[37];
  record = RecordOf(inside);
  const std::vector<TQELRecordID> rest(in_range.begin() + 38, in_range.end());
  EXPECT_EQ(Scan(index, from.get(), to.get(), true, inside, record.data()), rest);
  // A start bound that finds nothing answers false at once.
  const std::vector<uint8_t> beyond = KeyRecord(1000);
  auto past = TQELScanSearchCondition::MakeKey(skGreater, -1, beyond.data(),
                                               static_cast<int32_t>(beyond.size()), 1, false);
  EXPECT_TRUE(Scan(index, past.get(), nullptr, true).empty());
}

TEST_F(RecordIndexTest, TheRecordAfterADeletedOneIsTheFirstGreaterKey) {
  Create();
  // Keys 0..199, three records each.
  for (int i = 0; i < 600; ++i) Insert(i / 3, i);  // three records per key
  TQELBTreeRecordIndex& index = Index("IA");
  // Sorted indices 300..302 all hold key 100 (300 / 3 = 100), so index 301 is the middle one.
  const Row victim = SortedByA()[301];  // the middle record of key 100
  ASSERT_EQ(victim.a, 100);
  std::vector<uint8_t> record = RecordOf(victim.id);
  cursor_.SetPosition(victim.id);
  ASSERT_EQ(table_->GetRecord(cursor_, gdCurrent), grFound);
  ASSERT_TRUE(table_->DeleteRecord(cursor_));

  TQELRecordRequest request;
  request.Direction = gdNext;
  request.RecordID = victim.id;
  request.Buffer = record.data();
  // Table state 0 and a null cache, so nothing is resumed from a cache. The deleted ID is no
  // longer in the tree, so reading next by ID finds nothing.
  index.GetRecord(kSession, request, 0, nullptr);
  EXPECT_EQ(request.Result, grNoRecord);
  // The same request by key uses A = 100 from the buffer. The test expects key 101, so the key's
  // remaining records are passed over; the found record is written back into `record`.
  index.GetRecordByKey(kSession, request, 0, nullptr);
  ASSERT_EQ(request.Result, grFound);
  EXPECT_EQ(Rec(record.data()).Int(0), 101);
  // Backward: the last entry of the smaller key.
  record = KeyRecord(100);
  request.Buffer = record.data();
  request.Direction = gdPrior;
  index.GetRecordByKey(kSession, request, 0, nullptr);
  ASSERT_EQ(request.Result, grFound);
  EXPECT_EQ(Rec(record.data()).Int(0), 99);
}

// Keys 0..9999 once each, inserted in shuffled order so the tree is not built from sorted inserts.
TEST_F(RecordIndexTest, RangeEstimatesStayWithinTheTotalAndNearTheTruth) {
  Create();
  std::mt19937 rng(21);
  std::vector<int64_t> keys(10000);
  for (int64_t i = 0; i < 10000; ++i) keys[static_cast<size_t>(i)] = i;
  std::shuffle(keys.begin(), keys.end(), rng);
  for (int64_t k : keys) Insert(k, k);
  TQELBTreeRecordIndex& index = Index("IA");
  const int64_t total = 10000;
  for (int round = 0; round < 40; ++round) {
    const int64_t lo = static_cast<int64_t>(rng() % 8000);
    // `hi` lies in [lo + 1000, 9999]. Because `lo` < 8000 the modulus is at least 1000; with lo =
    // 7999, `hi` runs from 8999 to 9999.
    const int64_t hi = lo + 1000 + static_cast<int64_t>(rng() % (9999 - lo - 1000 + 1));
    const std::vector<uint8_t> low = KeyRecord(lo);
    const std::vector<uint8_t> high = KeyRecord(hi);
    // The first condition passed is the upper bound, the second the lower one.
    auto a = TQELScanSearchCondition::MakeKey(skLessOrEqual, -1, high.data(),
                                              static_cast<int32_t>(high.size()), 1, false);
    auto b = TQELScanSearchCondition::MakeKey(skGreaterOrEqual, -1, low.data(),
                                              static_cast<int32_t>(low.size()), 1, false);
    const int64_t estimate = index.EstimateRangeCount(kSession, *a, *b, total);
    // Each key occurs once, so the exact count is hi − lo + 1, at least 1001. The estimate may be
    // off by at most 20% of that.
    const int64_t truth = hi - lo + 1;
    EXPECT_GE(estimate, 0);
    EXPECT_LE(estimate, total);
    EXPECT_NEAR(static_cast<double>(estimate), static_cast<double>(truth), truth * 0.2)
        << lo << ".." << hi;
  }
  // Bounds that cross give 0, bounds outside the keys the whole table.
  const std::vector<uint8_t> k1 = KeyRecord(700);
  const std::vector<uint8_t> k2 = KeyRecord(600);
  auto ge = TQELScanSearchCondition::MakeKey(skGreaterOrEqual, -1, k1.data(),
                                             static_cast<int32_t>(k1.size()), 1, false);
  auto le = TQELScanSearchCondition::MakeKey(skLessOrEqual, -1, k2.data(),
                                             static_cast<int32_t>(k2.size()), 1, false);
  EXPECT_EQ(index.EstimateRangeCount(kSession, *ge, *le, total), 0);
  const std::vector<uint8_t> k3 = KeyRecord(-10);
  const std::vector<uint8_t> k4 = KeyRecord(20000);
  auto all_low = TQELScanSearchCondition::MakeKey(skGreater, -1, k3.data(),
                                                  static_cast<int32_t>(k3.size()), 1, false);
  auto all_high = TQELScanSearchCondition::MakeKey(skLess, -1, k4.data(),
                                                   static_cast<int32_t>(k4.size()), 1, false);
  // −10 and 20000 lie outside the keys 0..9999, so the bounds cover the whole table. The estimate
  // must be at least 90% of it and never above it.
  const int64_t whole = index.EstimateRangeCount(kSession, *all_low, *all_high, total);
  EXPECT_GE(whole, total * 9 / 10);
  EXPECT_LE(whole, total);
}

TEST_F(RecordIndexTest, RemoveDuplicatesKeepsTheFirstRecordOfEachKey) {
  TQELFieldDefs fields;
  test::AddFields(fields, {{"A", aftInteger}, {"B", aftInteger}});
  TQELIndexDefs indexes;
  test::AddIndex(indexes, "AB", {{"A"}, {"B"}});
  TQELConstraintDefs constraints;
  table_ = static_cast<TQELMemoryTableData*>(&db_.OpenTableData("T"));
  table_->CreateTable(cursor_, fields, indexes, constraints);
  table_->AddCursor(&cursor_);
  // (A,1) (A,2) (B,1) with A = 10, B = 20, and a few more per key.
  for (int64_t b : {2, 1, 3}) Insert(10, b);
  for (int64_t b : {1, 4}) Insert(20, b);
  Insert(30, 9);
  // Index order is (10,1) (10,2) (10,3) (20,1) (20,4) (30,9). Comparing on A alone keeps (10,1),
  // (20,1) and (30,9).
  TQELBTreeRecordIndex& index = Index("AB");
  TQELRecordBitmap bitmap;
  bitmap.Reset(0, true);
  bitmap.Bits().SetSize(1000000);
  TQELKeyPath path;
  std::map<int64_t, std::pair<int64_t, int64_t>> at_position;
  for (bool more = index.GoFirst(kSession, path); more;
       more = index.Step(kSession, false, path, true)) {
    // Each entry's position comes from its path and the page capacity. The test relies on
    // `RemoveDuplicates` clearing bits at these same positions.
    const int64_t position = path.PathToPosition(index.MaxItemsPerPage());
    bitmap.Bits().SetBit(position);
    const TQELRecordID id = index.RecordIDAtPath(kSession, path);
    const std::vector<uint8_t> record = RecordOf(id);
    // `const_cast` because `RecordView` takes a non-const buffer; the record is only read.
    at_position[position] = {Rec(const_cast<uint8_t*>(record.data())).Int(0),
                             Rec(const_cast<uint8_t*>(record.data())).Int(1)};
  }
  index.RemoveDuplicates(kSession, &bitmap, 1);
  std::vector<std::pair<int64_t, int64_t>> kept;
  // `std::map` visits positions in ascending order, which is index order, so `kept` comes out in
  // index order.
  for (const auto& [position, values] : at_position) {
    if (bitmap.Bits().Bit(position)) kept.push_back(values);
  }
  EXPECT_EQ(kept, (std::vector<std::pair<int64_t, int64_t>>{{10, 1}, {20, 1}, {30, 9}}));
  // After the call the key reference is expected to compare both index columns again, not only the
  // one asked for.
  EXPECT_EQ(index.KeyRef().ComparedColumns, 2);
  // A null bitmap is expected to raise native error 20076.
  EXPECT_EQ(CaughtFrom([&] { index.RemoveDuplicates(kSession, nullptr, 1); }).NativeError(), 20076);
}

TEST_F(RecordIndexTest, UniquenessCountsNullPartsEqualAndUnchangedKeysSkipTheTree) {
  Create();
  // UB then holds 100 and one NULL.
  Insert(1, 100);
  Insert(2, std::nullopt);
  TQELBTreeRecordIndex& unique = Index("UB");
  std::vector<uint8_t> record = KeyRecord(3);
  Rec(record.data()).SetInt(1, 100);
  EXPECT_FALSE(unique.IsUniqueForInsert(kSession, record.data()));
  Rec(record.data()).SetInt(1, 101);
  EXPECT_TRUE(unique.IsUniqueForInsert(kSession, record.data()));
  Rec(record.data()).SetNull(1);
  // A NULL B is refused because the existing NULL counts as equal to it.
  EXPECT_FALSE(unique.IsUniqueForInsert(kSession, record.data()));
  // A non-unique index never objects.
  EXPECT_TRUE(Index("IA").IsUniqueForInsert(kSession, KeyRecord(1).data()));

  // An update that leaves B alone neither asks the tree nor changes it.
  const std::vector<uint8_t> old_record = RecordOf(rows_[0].id);
  std::vector<uint8_t> new_record = old_record;
  // Only A changes, so UB's key (B = 100) is the same in the old and new record.
  Rec(new_record.data()).SetInt(0, 55);
  const int64_t descents = unique.Descents();
  EXPECT_TRUE(unique.IsUniqueForUpdate(kSession, old_record.data(), new_record.data()));
  // Fills the buffers `UpdateRecord` reads: the old record, the new record and the record ID.
  std::memcpy(cursor_.OldRecordBuffer(), old_record.data(), old_record.size());
  std::memcpy(cursor_.RecordBuffer(), new_record.data(), new_record.size());
  cursor_.RecordID = rows_[0].id;
  // Called with `before` true and then false. The unchanged descent count shows neither call
  // searched the tree for an unchanged key.
  unique.UpdateRecord(cursor_, true);
  unique.UpdateRecord(cursor_, false);
  EXPECT_EQ(unique.Descents(), descents);
  // Changing B onto another record's value is refused.
  Rec(new_record.data()).SetNull(1);
  EXPECT_FALSE(unique.IsUniqueForUpdate(kSession, old_record.data(), new_record.data()));
}

// An index added to a filled table is loaded from its sorted entries; the
// sort ranks the values of leading columns that hold few of them. Whatever
// the columns, the loaded index must list the records in the order of an
// index on the same columns that took them one by one: text compared
// without case, descending numbers with NULLs, and truncated text whose
// values tie on the kept width and differ after it.
TEST(RecordIndexBuildTest, ALoadedIndexOrdersAsOneFilledRowByRow) {
  // One index shape per case, plus the byte width kept for each indexed column.
  struct Case {
    const char* name;
    std::vector<test::ColumnDecl> columns;
    int32_t max_indexed_size;
  };
  const std::vector<Case> cases = {
      {"case-insensitive text, then descending number", {{"C", false, true}, {"N", true}}, 20},
      {"number, then text", {{"N"}, {"C"}}, 20},
      {"truncated text filling its part, then number", {{"W"}, {"N"}}, 8},
      {"text, truncated text, number", {{"C"}, {"W", true}, {"N"}}, 8},
  };
  // Several values differ only in case, so a case-insensitive column gets ties that record ID must
  // settle.
  const char* const kTexts[] = {"bp", "BP", "Chf", "CHF", "copd", "dm", "Dm", "ckd"};
  // W: a few short values, and long ones sharing their first 8 characters.
  const char* const kWide[] = {"short",        "LONGVALUE-ONE",      "LONGVALUE-TWO",
                               "LONGVALUE",    "LONGVALUE-ONE-MORE", "tiny",
                               "longvalue-one"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh database, session and cursor per case, so no case sees another case's table.
    TQELMemoryDatabaseData db;
    TQELSessionContext session(kSession);
    TQELCursorState cursor(&session);
    TQELFieldDefs fields;
    test::AddFields(fields, {{"C", aftString, 30}, {"N", aftInteger}, {"W", aftString, 30}});
    TQELIndexDefs indexes;
    // ROWS exists when the table is created, so every insert adds its entry one at a time.
    TQELIndexDef& row_by_row = test::AddIndex(indexes, "ROWS", c.columns);
    for (int32_t i = 0; i < row_by_row.ColumnCount(); ++i) {
      // Both indexes get the same kept width; with 8, the long W values are cut and tie on their
      // kept part.
      row_by_row.Column(i).max_indexed_size = c.max_indexed_size;
    }
    auto& table = static_cast<TQELMemoryTableData&>(db.OpenTableData("T"));
    table.CreateTable(cursor, fields, indexes, TQELConstraintDefs());
    table.AddCursor(&cursor);
    // The same seed in every case, so each case indexes the same 3000 rows.
    std::mt19937 rng(11);
    for (int i = 0; i < 3000; ++i) {
      std::memset(cursor.RecordBuffer(), 0, static_cast<size_t>(cursor.RecordSize()));
      RecordView rec(table.FieldDefs(), cursor.RecordBuffer());
      rec.SetText(0, kTexts[rng() % std::size(kTexts)]);
      // About one row in ten gets a NULL N.
      if (rng() % 10 == 0) {
        rec.SetNull(1);
      } else {
        rec.SetInt(1, static_cast<int64_t>(rng() % 40));
      }
      rec.SetText(2, kWide[rng() % std::size(kWide)]);
      ASSERT_TRUE(table.InsertRecord(cursor));
    }
    TQELIndexDefs loaded_defs;
    TQELIndexDef& loaded_def = test::AddIndex(loaded_defs, "LOADED", c.columns);
    for (int32_t i = 0; i < loaded_def.ColumnCount(); ++i) {
      loaded_def.Column(i).max_indexed_size = c.max_indexed_size;
    }
    // LOADED is added to the filled table, so it is built by the sorted load.
    table.AddIndex(loaded_def, &cursor);
    auto index = [&](const char* name) -> TQELBTreeRecordIndex& {
      const int32_t id = table.IndexManager().IndexDefs().FindIndex(name)->ObjectID();
      return dynamic_cast<TQELBTreeRecordIndex&>(table.Index(id));
    };
    auto walk = [&](TQELBTreeRecordIndex& in) {
      std::vector<TQELRecordID> ids;
      TQELKeyPath path;
      for (bool more = in.GoFirst(kSession, path); more;
           more = in.Step(kSession, false, path, true)) {
        ids.push_back(in.RecordIDAtPath(kSession, path));
      }
      return ids;
    };
    TQELBTreeRecordIndex& loaded = index("LOADED");
    ASSERT_NO_THROW(loaded.CheckTree(kSession));
    // The row-by-row index gives the reference order; it must list all 3000 records.
    const std::vector<TQELRecordID> expected = walk(index("ROWS"));
    ASSERT_EQ(expected.size(), 3000u);
    EXPECT_TRUE(walk(loaded) == expected);
    // Undoes `AddCursor` before the loop's cursor and table are destroyed.
    table.RemoveCursor(&cursor);
  }
}

}  // namespace
}  // namespace qel
