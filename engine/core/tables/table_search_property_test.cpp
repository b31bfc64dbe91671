// Property test of the table data's searches on a memory table of 5000
// rows with a composite index (A, B) and a descending index (C): random
// ranges, filters on key columns (which offer key conditions to drive the
// search), locates and key searches of every kind, read in both directions,
// compared with a brute-force evaluation of the same conditions over the
// same rows. Record counts and record numbers must agree as well.
//
// The seed is printed; set QEL_PROPERTY_SEED to replay a failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <random>

#include "engine/core/tables/memory_table_data.h"
#include "engine/core/values/search_expression.h"
#include "platform/text/identifier.h"
#include "testing/engine/ordered_test_index.h"
#include "testing/engine/table_test_util.h"

namespace qel {
namespace {

using test::RecordView;

struct Row {
  TQELRecordID id;
  int64_t a;
  std::string b;
  bool c_null;
  int64_t c;
};

int32_t Sign(int64_t v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// Index order of a row against a key row over `count` columns.
int32_t KeyOrder(int which, const Row& r, const Row& k, int32_t count) {
  if (which == 1) {  // (A, B)
    if (r.a != k.a) return r.a < k.a ? -1 : 1;
    if (count < 2) return 0;
    return Sign(r.b.compare(k.b));
  }
  // C descending: NULL first ascending, so last here.
  int32_t asc;
  if (r.c_null || k.c_null) {
    asc = r.c_null == k.c_null ? 0 : (r.c_null ? -1 : 1);
  } else {
    asc = Sign(r.c - k.c);
  }
  return -asc;
}

bool Holds(uint8_t kind, int32_t c) {
  switch (kind) {
    case skEqual:
      return c == 0;
    case skLess:
      return c < 0;
    case skGreater:
      return c > 0;
    case skLessOrEqual:
      return c <= 0;
    default:
      return c >= 0;
  }
}

// "field kind value" over A or C; it offers the matching key condition on
// the index led by its field.
class FieldCondition : public TQELSearchExpression {
 public:
  FieldCondition(const TQELFieldDefs& fields, int32_t field, uint8_t kind, int64_t value)
      : fields_(fields),
        field_(field),
        kind_(kind),
        value_(value),
        key_(static_cast<size_t>(fields.RecordBufferSize())) {
    for (int32_t f = 0; f < fields.Count(); ++f) RecordView(fields, key_.data()).SetNull(f);
    RecordView(fields, key_.data()).SetInt(field, value);
  }
  bool Evaluate(const uint8_t* record) const override {
    RecordView r(fields_, const_cast<uint8_t*>(record));
    if (r.IsNull(field_)) return false;
    return Holds(kind_, Sign(r.Int(field_) - value_));
  }
  bool Matches(const Row& row) const {
    if (field_ == 0) return Holds(kind_, Sign(row.a - value_));
    return !row.c_null && Holds(kind_, Sign(row.c - value_));
  }
  std::string Text() const {
    static const char* const names[] = {"", "=", "<", ">", "<=", ">="};
    return std::string(field_ == 0 ? "A " : "C ") + names[kind_] + " " + std::to_string(value_);
  }
  void AddKeyConditions(const TQELFieldDefs&, const TQELIndexDefs& indexes,
                        TQELScanSearchConditionArray& conditions) const override {
    for (int32_t i = 0; i < indexes.Count(); ++i) {
      const TQELIndexDef& def = indexes.GetIndexDef(i);
      if (!platform::SameIdentifier(def.Column(0).name, fields_.Field(field_).Name())) continue;
      uint8_t kind = kind_;
      if (def.Column(0).descending && kind != skEqual) {
        // In a descending index "less" is later in the index.
        static const uint8_t mirror[] = {0, 1, 3, 2, 5, 4};
        kind = mirror[kind];
      }
      conditions.Add(TQELScanSearchCondition::MakeKey(kind, def.ObjectID(), key_.data(),
                                                      static_cast<int32_t>(key_.size()), 1, false));
    }
  }

 private:
  const TQELFieldDefs& fields_;
  int32_t field_;
  uint8_t kind_;
  int64_t value_;
  std::vector<uint8_t> key_;
};

// A memory table (A integer, B string, C integer) with the index IAB on
// (A, B) and, when asked, the descending index IC on C. Each test runs
// once on the stand-in index and once on the engine's B-tree index (true),
// so a search fault shows against both.
class SearchTableTest : public ::testing::TestWithParam<bool> {
 protected:
  void CreateTable(const char* name, bool with_c_index) {
    if (!GetParam()) factory_.emplace();
    TQELFieldDefs f;
    test::AddFields(f, {{"A", aftInteger}, {"B", aftString, 6}, {"C", aftInteger}});
    TQELIndexDefs i;
    test::AddIndex(i, "IAB", {{"A"}, {"B"}});
    if (with_c_index) test::AddIndex(i, "IC", {{"C", true}});
    table_ = static_cast<TQELMemoryTableData*>(&db_.OpenTableData(name));
    table_->CreateTable(cursor_, f, i, TQELConstraintDefs());
    table_->AddCursor(&cursor_);
  }
  RecordView View(uint8_t* p) { return RecordView(table_->FieldDefs(), p); }
  void Fill(RecordView r, const Row& row) {
    r.SetInt(0, row.a);
    r.SetText(1, row.b);
    if (row.c_null) {
      r.SetNull(2);
    } else {
      r.SetInt(2, row.c);
    }
  }

  std::optional<test::TQELOrderedTestIndexFactory> factory_;
  TQELMemoryDatabaseData db_;
  TQELSessionContext session_{1};
  TQELCursorState cursor_{&session_};
  TQELMemoryTableData* table_ = nullptr;
  std::vector<Row> rows_;
};

class TableSearchPropertyTest : public SearchTableTest {
 protected:
  void SetUp() override {
    const char* env = std::getenv("QEL_PROPERTY_SEED");
    seed_ = env ? static_cast<uint32_t>(std::strtoul(env, nullptr, 10)) : std::random_device{}();
    std::cout << "table search property seed: " << seed_ << std::endl;
    RecordProperty("seed", std::to_string(seed_));
    rng_.seed(seed_);
    CreateTable("P", true);
    for (int n = 0; n < 5000; ++n) {
      Row row = RandomRow();
      RecordView r = View(cursor_.RecordBuffer());
      Fill(r, row);
      ASSERT_TRUE(table_->InsertRecord(cursor_));
      row.id = cursor_.RecordID;
      rows_.push_back(row);
    }
    // Some deletes so that physical numbers are counted, not dense.
    for (int n = 0; n < 300; ++n) {
      size_t k = rng_() % rows_.size();
      cursor_.SetPosition(rows_[k].id);
      ASSERT_EQ(table_->GetRecord(cursor_, gdCurrent), grFound);
      ASSERT_TRUE(table_->DeleteRecord(cursor_));
      rows_.erase(rows_.begin() + static_cast<long>(k));
    }
  }
  Row RandomRow() {
    Row row;
    row.a = static_cast<int64_t>(rng_() % 50);
    int len = 1 + static_cast<int>(rng_() % 3);
    for (int i = 0; i < len; ++i) row.b += static_cast<char>('a' + rng_() % 4);
    row.c_null = rng_() % 20 == 0;
    row.c = static_cast<int64_t>(rng_() % 100);
    return row;
  }
  // The query in words, so that a failure can be read without replaying it.
  static std::string Describe(int which, bool has_low, const Row& low, int32_t low_n, bool low_ex,
                              bool has_high, const Row& high, int32_t high_n, bool high_ex,
                              const FieldCondition* filter) {
    auto key = [&](const Row& r, int32_t n) {
      if (which == 2) return std::to_string(r.c);
      return std::to_string(r.a) + (n > 1 ? "," + r.b : std::string());
    };
    std::string s = which == 0 ? "no index" : (which == 1 ? "index (A, B)" : "index (C desc)");
    if (has_low) s += std::string(low_ex ? ", above " : ", from ") + key(low, low_n);
    if (has_high) s += std::string(high_ex ? ", below " : ", up to ") + key(high, high_n);
    if (filter) s += ", filter " + filter->Text();
    return s;
  }
  uint32_t seed_ = 0;
  std::mt19937 rng_;
};

TEST_P(TableSearchPropertyTest, SearchesAgreeWithBruteForce) {
  const int32_t ids[3] = {-1, table_->IndexManager().IndexDefs().FindIndex("IAB")->ObjectID(),
                          table_->IndexManager().IndexDefs().FindIndex("IC")->ObjectID()};
  std::vector<uint8_t> low(cursor_.RecordSize()), high(cursor_.RecordSize()),
      key(cursor_.RecordSize());
  for (int q = 0; q < 120; ++q) {
    SCOPED_TRACE("query " + std::to_string(q) + ", seed " + std::to_string(seed_));
    int which = static_cast<int>(rng_() % 3);
    table_->SetActiveIndex(cursor_, which == 0 ? "" : (which == 1 ? "IAB" : "IC"));
    ASSERT_EQ(cursor_.ActiveIndexID, ids[which]);
    int32_t columns = which == 1 ? 2 : 1;
    // Range.
    bool has_low = false, has_high = false, low_ex = false, high_ex = false;
    int32_t low_n = 0, high_n = 0;
    Row low_row, high_row;
    cursor_.CancelRange();
    if (which != 0 && rng_() % 10 < 6) {
      has_low = rng_() % 2;
      has_high = rng_() % 2;
      low_row = RandomRow();
      high_row = RandomRow();
      low_row.c_null = high_row.c_null = false;
      low_n = 1 + static_cast<int32_t>(rng_() % columns);
      high_n = 1 + static_cast<int32_t>(rng_() % columns);
      low_ex = rng_() % 2;
      high_ex = rng_() % 2;
      std::memset(low.data(), 0, low.size());
      std::memset(high.data(), 0, high.size());
      Fill(View(low.data()), low_row);
      Fill(View(high.data()), high_row);
      cursor_.SetRange(has_low ? low.data() : nullptr, has_low ? low_n : 0, low_ex,
                       has_high ? high.data() : nullptr, has_high ? high_n : 0, high_ex);
    }
    // Filter on a key column.
    std::unique_ptr<FieldCondition> filter;
    if (rng_() % 2) {
      int32_t field = rng_() % 2 ? 0 : 2;
      filter = std::make_unique<FieldCondition>(table_->FieldDefs(), field,
                                                static_cast<uint8_t>(1 + rng_() % 5),
                                                static_cast<int64_t>(rng_() % (field ? 100 : 50)));
    }
    cursor_.Filter = filter.get();
    cursor_.Bitmap.Invalidate();
    SCOPED_TRACE(Describe(which, has_low, low_row, low_n, low_ex, has_high, high_row, high_n,
                          high_ex, filter.get()));

    // The view by brute force.
    std::vector<Row> view;
    for (const Row& r : rows_) {
      if (has_low &&
          !Holds(low_ex ? skGreater : skGreaterOrEqual, KeyOrder(which, r, low_row, low_n)))
        continue;
      if (has_high &&
          !Holds(high_ex ? skLess : skLessOrEqual, KeyOrder(which, r, high_row, high_n)))
        continue;
      if (filter && !filter->Matches(r)) continue;
      view.push_back(r);
    }
    std::stable_sort(view.begin(), view.end(), [&](const Row& x, const Row& y) {
      if (which != 0) {
        int32_t c = KeyOrder(which, x, y, columns);
        if (c != 0) return c < 0;
      }
      return x.id.Number < y.id.Number;
    });

    ASSERT_EQ(table_->CursorRecordCount(cursor_), static_cast<int64_t>(view.size()));
    // Forward and backward walks, searching (no bitmap) then from the bitmap.
    for (bool use_bitmap : {false, true}) {
      cursor_.Bitmap.Invalidate();
      cursor_.FillBitmap = use_bitmap;
      size_t limit = use_bitmap ? view.size() : std::min<size_t>(view.size(), 12);
      cursor_.SetBeforeFirst();
      for (size_t k = 0; k < limit; ++k) {
        ASSERT_EQ(table_->GetRecord(cursor_, gdNext), grFound) << k;
        ASSERT_EQ(cursor_.RecordID, view[k].id) << "forward " << k << " bitmap " << use_bitmap;
      }
      if (limit == view.size()) {
        EXPECT_EQ(table_->GetRecord(cursor_, gdNext), grAfterLast);
      }
      if (!use_bitmap) cursor_.Bitmap.Invalidate();
      cursor_.SetAfterLast();
      for (size_t k = 0; k < limit; ++k) {
        ASSERT_EQ(table_->GetRecord(cursor_, gdPrior), grFound) << k;
        ASSERT_EQ(cursor_.RecordID, view[view.size() - 1 - k].id) << "backward " << k;
      }
    }
    // Record numbers.
    if (!view.empty()) {
      int64_t k = 1 + static_cast<int64_t>(rng_() % view.size());
      table_->SetRecNo(cursor_, k);
      ASSERT_EQ(cursor_.RecordID, view[k - 1].id);
      ASSERT_EQ(table_->GetRecNo(cursor_), k);
    }
    // Locate by a condition on C (an expression offering a key condition).
    {
      FieldCondition where(table_->FieldDefs(), 2, static_cast<uint8_t>(1 + rng_() % 5),
                           static_cast<int64_t>(rng_() % 100));
      TQELScanSearchConditionArray conditions;
      conditions.Add(TQELScanSearchCondition::MakeExpression(&where));
      auto it =
          std::find_if(view.begin(), view.end(), [&](const Row& r) { return where.Matches(r); });
      bool found = table_->Locate(cursor_, conditions);
      ASSERT_EQ(found, it != view.end());
      if (found) {
        ASSERT_EQ(cursor_.RecordID, it->id);
      }
    }
    // Key search on the active index.
    if (which != 0) {
      uint8_t kind = static_cast<uint8_t>(1 + rng_() % 5);
      Row k = rows_[rng_() % rows_.size()];
      if (rng_() % 3 == 0) k = RandomRow();
      k.c_null = false;
      std::memset(key.data(), 0, key.size());
      Fill(View(key.data()), k);
      std::memcpy(cursor_.KeyBuffer.data(), key.data(), key.size());
      cursor_.KeyCount = 1 + static_cast<int32_t>(rng_() % columns);
      // A partial key on (A, B) compares B over as many characters as the
      // key's B holds.
      cursor_.PartialKey = cursor_.KeyCount == 2 && rng_() % 2 == 0;
      auto it = std::find_if(view.begin(), view.end(), [&](const Row& r) {
        Row cut = r;
        if (cursor_.PartialKey) cut.b = r.b.substr(0, k.b.size());
        return Holds(kind, KeyOrder(which, cut, k, cursor_.KeyCount));
      });
      bool found = table_->FindKey(cursor_, kind);
      const std::string search = "kind " + std::to_string(kind) + " key " + std::to_string(k.a) +
                                 (cursor_.KeyCount == 2 ? "," + k.b : std::string()) +
                                 (cursor_.PartialKey ? "*" : "");
      ASSERT_EQ(found, it != view.end()) << search;
      if (found) {
        ASSERT_EQ(cursor_.RecordID, it->id) << search;
      }
    }
    cursor_.Filter = nullptr;
  }
}

// Every pair of key conditions on the index (A, B) — each kind, over one
// column, both columns, or both with B as a prefix (a partial key), with
// keys below, on and above each other — located in
// physical order and in the index's order on a small table of duplicates.
// Two conditions are merged, found contradictory or driven on as a range;
// whichever the search picks, the first match must be the brute-force one.
class KeyPairSearchTest : public SearchTableTest {
 protected:
  struct Key {
    int64_t a;
    const char* b;
  };
  void SetUp() override {
    CreateTable("K", false);
    // Inserted out of key order so that physical and index order differ.
    for (int copy = 0; copy < 2; ++copy) {
      for (int64_t a : {3, 0, 4, 1, 2}) {
        for (const char* b : {"b", "c", "a", "ba"}) {
          Row row{{}, a, b, false, 0};
          Fill(View(cursor_.RecordBuffer()), row);
          ASSERT_TRUE(table_->InsertRecord(cursor_));
          row.id = cursor_.RecordID;
          rows_.push_back(row);
        }
      }
    }
  }
  std::vector<uint8_t> KeyRecord(const Key& k) {
    std::vector<uint8_t> record(static_cast<size_t>(cursor_.RecordSize()));
    Fill(View(record.data()), Row{{}, k.a, k.b, false, 0});
    return record;
  }
};

TEST_P(KeyPairSearchTest, EveryPairOfKeyConditionsFindsTheFirstMatch) {
  const int32_t index_id = table_->IndexManager().IndexDefs().FindIndex("IAB")->ObjectID();
  const Key keys[] = {{1, "b"}, {2, "a"}, {2, "b"}, {2, "ba"}, {2, "c"}, {3, "b"}};
  struct Condition {
    uint8_t kind;
    int32_t count;
    bool partial;
    Key key;
  };
  std::vector<Condition> conditions;
  for (uint8_t kind = skEqual; kind <= skGreaterOrEqual; ++kind) {
    for (const Key& k : keys) {
      conditions.push_back({kind, 1, false, k});
      conditions.push_back({kind, 2, false, k});
      conditions.push_back({kind, 2, true, k});
    }
  }
  static const char* const names[] = {"", "=", "<", ">", "<=", ">="};
  auto text = [&](const Condition& c) {
    return std::string(names[c.kind]) + " " + std::to_string(c.key.a) +
           (c.count > 1 ? std::string(",") + c.key.b + (c.partial ? "*" : "") : std::string());
  };
  // A partial key compares B over as many characters as the key holds.
  auto holds = [&](const Row& r, const Condition& c) {
    const std::string b = c.partial ? r.b.substr(0, std::strlen(c.key.b)) : r.b;
    const Row k{{}, c.key.a, c.key.b, false, 0};
    return Holds(c.kind, KeyOrder(1, Row{r.id, r.a, b, false, 0}, k, c.count));
  };
  for (bool in_index_order : {false, true}) {
    table_->SetActiveIndex(cursor_, in_index_order ? "IAB" : "");
    std::vector<Row> view = rows_;
    if (in_index_order) {
      std::stable_sort(view.begin(), view.end(), [](const Row& x, const Row& y) {
        const int32_t c = KeyOrder(1, x, y, 2);
        return c != 0 ? c < 0 : x.id.Number < y.id.Number;
      });
    }
    for (const Condition& p : conditions) {
      for (const Condition& q : conditions) {
        SCOPED_TRACE(text(p) + " and " + text(q) + (in_index_order ? ", index order" : ""));
        const std::vector<uint8_t> pk = KeyRecord(p.key);
        const std::vector<uint8_t> qk = KeyRecord(q.key);
        TQELScanSearchConditionArray search;
        search.Add(TQELScanSearchCondition::MakeKey(p.kind, index_id, pk.data(),
                                                    static_cast<int32_t>(pk.size()), p.count,
                                                    p.partial));
        search.Add(TQELScanSearchCondition::MakeKey(q.kind, index_id, qk.data(),
                                                    static_cast<int32_t>(qk.size()), q.count,
                                                    q.partial));
        const auto it = std::find_if(view.begin(), view.end(),
                                     [&](const Row& r) { return holds(r, p) && holds(r, q); });
        cursor_.SetBeforeFirst();
        const bool found = table_->Locate(cursor_, search);
        ASSERT_EQ(found, it != view.end());
        if (found) {
          ASSERT_EQ(cursor_.RecordID, it->id);
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Indexes, KeyPairSearchTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "BTree" : "StandIn");
                         });

INSTANTIATE_TEST_SUITE_P(Indexes, TableSearchPropertyTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "BTree" : "StandIn");
                         });

}  // namespace
}  // namespace qel
