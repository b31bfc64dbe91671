// Tests of the field manager's persisted auto-increment counters: the saved
// layout, the round trip through a stream, a table that is opened again
// continuing its counters from the saved ones, and saved lists that are cut
// short, corrupt or shorter than the field list.
#include "engine/core/tables/field_manager.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "engine/codec/byte_io.h"
#include "engine/codec/qel_stream.h"
#include "engine/core/tables/memory_table_data.h"
#include "engine/core/tables/session_context.h"
#include "testing/engine/ordered_test_index.h"
#include "testing/engine/table_test_util.h"
#include "testing/engine/test_values.h"

namespace qel {
namespace {

using test::CodeOf;
using test::RecordView;

// Two distinct codes let each test tell a read failure from a write failure.
constexpr int32_t kReadCode = 10901;
constexpr int32_t kWriteCode = 10902;

// ID (AUTOINC, from 10 by 5), NAME, BIG (AUTOINCLARGEINT, from -3), SMALL
// (AUTOINCSMALLINT, cycling 1..3).
struct CounterFieldDefs {
  // SMALL has no initial value set, so its counter starts at the default; its first generated
  // value of 1 in the tests below follows from that start.
  CounterFieldDefs() {
    test::AddFields(defs, {{"ID", aftAutoIncInteger},
                           {"NAME", aftString, 8},
                           {"BIG", aftAutoIncLargeint},
                           {"SMALL", aftAutoIncSmallint}});
    defs.Field(0).SetInitialValue(10);
    defs.Field(0).SetIncrement(5);
    defs.Field(2).SetInitialValue(-3);
    defs.Field(3).SetMinValue(1);
    defs.Field(3).SetMaxValue(3);
    defs.Field(3).SetCycle(true);
  }
  TQELFieldDefs defs;
};

const TQELFieldDefs& CounterFields() {
  static const CounterFieldDefs fields;
  return fields.defs;
}

// Expected size is 36: a 4-byte count plus 4 counters of 8 bytes. NAME's slot stays 0 because it
// is not auto-increment, and SMALL ends at 1 because 4 exceeds its maximum of 3 and it cycles.
TEST(FieldManagerCountersTest, SavedLayoutIsACountThenOneValuePerField) {
  TQELBaseFieldManager fm;
  fm.AssignFieldDefs(CounterFields());
  fm.NextAutoincValue(0);                              // 15
  fm.NextAutoincValue(0);                              // 20
  fm.NextAutoincValue(2);                              // -2
  for (int i = 0; i < 4; ++i) fm.NextAutoincValue(3);  // 1 2 3 1
  TQELMemoryStream s;
  fm.SaveCounters(s, kWriteCode);
  ASSERT_EQ(s.Size(), 4 + 4 * 8);
  const uint8_t* p = s.Memory();
  EXPECT_EQ(LoadLE<int32_t>(p), 4);
  const int64_t want[] = {20, 0, -2, 1};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(LoadLE<int64_t>(p + 4 + 8 * i), want[i]) << i;
}

TEST(FieldManagerCountersTest, CountersSurviveARoundTripAmongOtherData) {
  // Explicit values of ID, BIG and SMALL, which move the counters to them.
  const std::vector<std::vector<int64_t>> cases = {
      {100, 7, 2},
      {std::numeric_limits<int32_t>::max(), std::numeric_limits<int64_t>::max(), 3},
      {11, -2, 1},
  };
  for (const auto& values : cases) {
    TQELBaseFieldManager source;
    source.AssignFieldDefs(CounterFields());
    std::vector<uint8_t> record(static_cast<size_t>(source.FieldDefs().RecordBufferSize()));
    RecordView r(source.FieldDefs(), record.data());
    r.SetInt(0, values[0]);
    r.SetNull(1);
    r.SetInt(2, values[1]);
    r.SetInt(3, values[2]);
    source.AssignAutoincValues(nullptr, record.data());
    ASSERT_EQ(source.Counter(0), values[0]);
    // BIG's counter only moves up from its initial -3, so an explicit -2 raises it to -2. The
    // second case drives BIG to INT64_MAX, where adding one would overflow.
    ASSERT_EQ(source.Counter(2), std::max<int64_t>(values[1], -3));

    TQELMemoryStream s;
    // The integers written before and after the counters check that LoadCounters consumes exactly
    // its own bytes, no more and no fewer.
    WriteStreamI32(s, 0x5A5A5A5A, kWriteCode);  // data before the counters
    source.SaveCounters(s, kWriteCode);
    WriteStreamI32(s, 0x12345678, kWriteCode);  // and after them

    TQELBaseFieldManager loaded;
    loaded.AssignFieldDefs(CounterFields());
    s.SetPosition(0);
    EXPECT_EQ(ReadStreamI32(s, kReadCode), 0x5A5A5A5A);
    loaded.LoadCounters(s, kReadCode);
    for (int32_t f = 0; f < 4; ++f) EXPECT_EQ(loaded.Counter(f), source.Counter(f)) << f;
    EXPECT_EQ(ReadStreamI32(s, kReadCode), 0x12345678);
    // The loaded manager generates what the saved one would have.
    EXPECT_EQ(loaded.NextAutoincValue(3), source.NextAutoincValue(3));
    EXPECT_EQ(loaded.NextAutoincValue(0), source.NextAutoincValue(0));
  }
}

// The first insert generates all three values (15, -2, 1). The second gives ID 100 explicitly,
// which moves ID's counter to 100 while BIG and SMALL advance to -1 and 2.
TEST(FieldManagerCountersTest, ReopenedTableContinuesItsCounters) {
  test::TQELOrderedTestIndexFactory factory;
  TQELMemoryDatabaseData db;
  TQELSessionContext session(1);
  TQELMemoryStream saved;
  auto insert = [&](TQELTableData& t, TQELCursorState& cursor, int64_t explicit_id) {
    RecordView r(t.FieldDefs(), cursor.RecordBuffer());
    for (int32_t f = 0; f < 4; ++f) r.SetNull(f);
    if (explicit_id >= 0) r.SetInt(0, explicit_id);
    r.SetText(1, "x");
    t.PrepareRecord(cursor, true, true);
    EXPECT_TRUE(t.InsertRecord(cursor));
    return std::vector<int64_t>{r.Int(0), r.Int(2), r.Int(3)};
  };
  {
    TQELTableData& t = db.OpenTableData("A");
    TQELCursorState cursor(&session);
    t.CreateTable(cursor, CounterFields(), TQELIndexDefs(), TQELConstraintDefs());
    EXPECT_EQ(insert(t, cursor, -1), (std::vector<int64_t>{15, -2, 1}));
    EXPECT_EQ(insert(t, cursor, 100), (std::vector<int64_t>{100, -1, 2}));
    t.FieldManager().SaveCounters(saved, kWriteCode);
    t.DeleteTable(1, true);
  }
  // The table as it is opened again: its definitions (counters back at the
  // initial values), then the saved counters.
  TQELTableData& t = db.OpenTableData("A");
  TQELCursorState cursor(&session);
  t.CreateTable(cursor, CounterFields(), TQELIndexDefs(), TQELConstraintDefs());
  saved.SetPosition(0);
  t.FieldManager().LoadCounters(saved, kReadCode);
  // After reopening, ID reads the loaded counter of 100 rather than its initial value of 10.
  EXPECT_EQ(t.LastAutoincValue(0, nullptr), 100);
  EXPECT_EQ(insert(t, cursor, -1), (std::vector<int64_t>{105, 0, 3}));
  // SMALL computes 4, which is above its maximum of 3, so it cycles back to its minimum of 1.
  EXPECT_EQ(insert(t, cursor, -1), (std::vector<int64_t>{110, 1, 1}));
}

// A stream that takes only the first `room` bytes written to it.
class FullStream : public TQELMemoryStream {
 public:
  // Once Position reaches `room`, Write accepts fewer bytes than asked for, and SaveCounters
  // raises the write code on that short write.
  explicit FullStream(int64_t room) : room_(room) {}
  int64_t Write(const void* buffer, int64_t count) override {
    const int64_t n = std::max<int64_t>(0, std::min(count, room_ - Position()));
    return TQELMemoryStream::Write(buffer, n);
  }

 private:
  int64_t room_;
};

TEST(FieldManagerCountersTest, ShortWritesRaiseTheWriteCode) {
  TQELBaseFieldManager fm;
  fm.AssignFieldDefs(CounterFields());
  // The rooms cut the 36-byte output at each stage: nothing, inside the count, just after the
  // count, inside the first value, and one byte before the end.
  for (int64_t room : {0, 3, 4, 11, 35}) {
    FullStream s(room);
    EXPECT_EQ(CodeOf([&] { fm.SaveCounters(s, kWriteCode); }), kWriteCode) << room;
  }
}

TEST(FieldManagerCountersTest, CutOrCorruptListsRaiseTheReadCodeAndKeepTheCounters) {
  // Writes a count followed by `values` counters of 1000, 1001 and so on, independently of each
  // other, so the count can disagree with what follows.
  auto list = [](int32_t count, int32_t values) {
    auto s = std::make_unique<TQELMemoryStream>();
    WriteStreamI32(*s, count, kWriteCode);
    for (int32_t i = 0; i < values; ++i) {
      uint8_t b[8];
      StoreLE<int64_t>(b, 1000 + i);
      WriteStreamBytes(*s, b, 8, kWriteCode);
    }
    s->SetPosition(0);
    return s;
  };
  struct Case {
    const char* name;
    std::unique_ptr<TQELMemoryStream> stream;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", std::make_unique<TQELMemoryStream>()});
  cases.push_back({"count cut short", list(4, 0)});
  cases.push_back({"values cut short", list(4, 3)});
  cases.push_back({"negative count", list(-1, 4)});
  // A count far beyond what the stream holds must be refused before the
  // list is made, not after allocating room for it.
  cases.push_back({"huge count", list(std::numeric_limits<int32_t>::max(), 4)});
  {
    auto cut = list(4, 4);
    cut->SetSize(cut->Size() - 1);
    cases.push_back({"last value cut by a byte", std::move(cut)});
  }
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    TQELBaseFieldManager fm;
    fm.AssignFieldDefs(CounterFields());
    // ID's counter is moved to 15 first, so a failed load that replaced it would be visible. BIG
    // should still hold its initial -3.
    fm.NextAutoincValue(0);
    EXPECT_EQ(CodeOf([&] { fm.LoadCounters(*c.stream, kReadCode); }), kReadCode);
    EXPECT_EQ(fm.Counter(0), 15);
    EXPECT_EQ(fm.Counter(2), -3);
  }
}

// A saved list of one counter covers only ID; BIG and SMALL fall beyond it.
TEST(FieldManagerCountersTest, FieldsBeyondALoadedShorterListAreRefusedNotOverrun) {
  TQELBaseFieldManager fm;
  fm.AssignFieldDefs(CounterFields());
  TQELMemoryStream s;
  WriteStreamI32(s, 1, kWriteCode);
  uint8_t b[8];
  StoreLE<int64_t>(b, 50);
  WriteStreamBytes(s, b, 8, kWriteCode);
  s.SetPosition(0);
  fm.LoadCounters(s, kReadCode);
  EXPECT_EQ(fm.Counter(0), 50);
  EXPECT_EQ(fm.NextAutoincValue(0), 55);
  std::vector<uint8_t> record(static_cast<size_t>(fm.FieldDefs().RecordBufferSize()));
  RecordView r(fm.FieldDefs(), record.data());
  // BIG generated and BIG given: both name the field the list lacks.
  r.SetNull(0);
  r.SetNull(1);
  r.SetNull(2);
  r.SetNull(3);
  // The validating pass stops at BIG before ID, which is NULL here, would have taken 60. In the
  // second call the explicit 60 would have raised ID's counter to 60.
  EXPECT_EQ(CodeOf([&] { fm.AssignAutoincValues(nullptr, record.data()); }), 30403);
  r.SetInt(0, 60);
  r.SetInt(2, 7);
  EXPECT_EQ(CodeOf([&] { fm.AssignAutoincValues(nullptr, record.data()); }), 30403);
  EXPECT_EQ(CodeOf([&] { fm.NextAutoincValue(2); }), 30403);
  TQELSessionContext session(1);
  EXPECT_EQ(CodeOf([&] { fm.LastAutoincValue(&session, 2); }), 30403);
  // 55 shows that neither refused AssignAutoincValues call moved ID's counter.
  EXPECT_EQ(fm.LastAutoincValue(&session, 0), 55);
}

}  // namespace
}  // namespace qel
