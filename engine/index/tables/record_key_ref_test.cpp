// Record keys: part sizes and offsets, the bytes MakeKey writes, the order of
// NULLs, directions, case handling and value types, ties on truncated parts
// (decided from the records only when the cut hides the difference),
// partial-key limits, and the failures of preparing and reading records.
//
// A fake table stands for the table data: its records live in a map keyed
// by record ID and every read is counted, so the tests can tell whether a
// comparison went to the records.
#include "engine/index/tables/record_key_ref.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/codec/byte_io.h"
#include "engine/codec/qel_exception.h"
#include "engine/core/values/field_defs.h"
#include "engine/core/values/index_def.h"
#include "engine/core/values/record_layout.h"
#include "testing/engine/storage_test_util.h"
#include "testing/engine/test_values.h"

namespace qel {
namespace {

using test::Bytes;
using test::DT;
using test::LE;
using test::Text;
using test::Wide;

struct FieldDecl {
  const char* name;
  TQELAdvancedFieldType type;
  int32_t size;
};

// Buffer sizes: Lastname 31, Firstname 21, Age 4, Code 11, WName 32, Price 8,
// Born 4, Stamp 8, Big 8, Flags 2, WCode 10, BLOB kinds 10 each.
const std::vector<FieldDecl> kFields = {
    {"Lastname", aftString, 30}, {"Firstname", aftString, 20}, {"Age", aftInteger, 0},
    {"Code", aftString, 10},     {"WName", aftWideString, 15}, {"Price", aftFloat, 0},
    {"Born", aftDate, 0},        {"Stamp", aftDateTime, 0},    {"Big", aftLargeint, 0},
    {"Flags", aftWord, 0},       {"WCode", aftWideChar, 4},    {"Notes", aftMemo, 0},
    {"Picture", aftBlob, 0},     {"WNotes", aftWideMemo, 0},   {"Kind", aftChar, 10},
};

Bytes RecordID(int32_t number) {
  Bytes id = LE<int32_t>(number);
  Bytes slot = LE<uint16_t>(7);
  id.insert(id.end(), slot.begin(), slot.end());
  return id;
}

class FakeTable : public TQELIndexedRecordSource {
 public:
  FakeTable() {
    for (const FieldDecl& decl : kFields) {
      auto def = std::make_unique<TQELFieldDef>();
      def->SetName(decl.name);
      def->SetDataType(decl.type, decl.size);
      defs.Add(std::move(def));
    }
  }

  bool HasFieldManager() const override { return has_field_manager; }
  const TQELFieldDefs* IndexedFieldDefs() const override {
    return has_field_defs ? &defs : nullptr;
  }
  int32_t RecordBufferSize() const override { return defs.RecordBufferSize(); }
  int32_t ReadRecordForIndex(int32_t session, const uint8_t* record_id, uint8_t* buffer) override {
    ++reads;
    last_session = session;
    auto it = records.find(LoadLE<int32_t>(record_id));
    if (it == records.end()) return 3;  // no record
    std::memcpy(buffer, it->second.data(), it->second.size());
    return 0;
  }

  // A record buffer with the given fields set and every other field NULL.
  Bytes Record(const std::vector<std::pair<std::string_view, Bytes>>& values) const {
    Bytes record(static_cast<size_t>(RecordBufferSize()));
    for (int32_t i = 0; i < defs.Count(); ++i) {
      TQELRecordLayout::SetFieldNull(record.data(), i, true);
    }
    for (const auto& [name, value] : values) {
      const int32_t field_no = defs.IndexOf(name);
      EXPECT_GE(field_no, 0) << name;
      const TQELFieldDef& field = defs.Field(field_no);
      EXPECT_LE(static_cast<int32_t>(value.size()), field.BufferSize()) << name;
      std::memcpy(record.data() + field.BufferOffset(), value.data(), value.size());
      TQELRecordLayout::SetFieldNull(record.data(), field_no, false);
    }
    return record;
  }
  // Stores a record under the record ID of `number` and returns that ID.
  Bytes Store(int32_t number, const Bytes& record) {
    records[number] = record;
    return RecordID(number);
  }

  TQELFieldDefs defs;
  std::map<int32_t, Bytes> records;
  bool has_field_manager = true;
  bool has_field_defs = true;
  int reads = 0;
  int32_t last_session = -1;
};

struct Col {
  const char* name;
  bool descending = false;
  bool case_insensitive = false;
  int32_t max_indexed_size = TQELIndexColumn::kDefaultMaxIndexedSize;
};

std::unique_ptr<TQELIndexDef> MakeIndex(const std::vector<Col>& cols) {
  auto index = std::make_unique<TQELIndexDef>();
  index->SetName("Idx");
  index->SetColumnCount(static_cast<int32_t>(cols.size()));
  for (size_t i = 0; i < cols.size(); ++i) {
    TQELIndexColumn& column = index->Column(static_cast<int32_t>(i));
    column.name = cols[i].name;
    column.descending = cols[i].descending;
    column.case_insensitive = cols[i].case_insensitive;
    column.max_indexed_size = cols[i].max_indexed_size;
  }
  return index;
}

template <typename F>
EQELException CaughtFrom(F&& f) {
  return testing_util::CaughtFrom(std::forward<F>(f));
}

constexpr int32_t kSession = 4;
// Two 30-character names that agree in the 20 bytes a default key keeps.
constexpr std::string_view kLongLow = "ABCDEFGHIJKLMNOPQRST0123456789";
constexpr std::string_view kLongHigh = "ABCDEFGHIJKLMNOPQRST9876543210";

class RecordKeyRefTest : public test::CLocaleTest {
 protected:
  void Prepare(const std::vector<Col>& cols) {
    format.PrepareFromIndexDef(*MakeIndex(cols), &table);
  }
  // MakeKey remembers the record buffer it read, so callers keep `record`
  // alive while they compare with the key.
  Bytes Key(const Bytes& record) {
    Bytes key(static_cast<size_t>(format.KeySize));
    format.MakeKey(record.data(), key.data());
    return key;
  }
  Bytes FullKey(const Bytes& record) {
    Bytes key(static_cast<size_t>(format.FullKeySize));
    format.MakeFullKey(record.data(), key.data());
    return key;
  }
  int32_t Compare(const Bytes& key1, const Bytes& key2, bool exact, const Bytes* ref2 = nullptr,
                  const Bytes* ref1 = nullptr) {
    return format.CompareKeys(key1.data(), key2.data(), ref2 ? ref2->data() : nullptr,
                              ref1 ? ref1->data() : nullptr, kSession, exact);
  }
  // The order of two records by stored keys (both exact modes, no records
  // named) and by full keys, which must agree when no part is cut short.
  void ExpectOrder(const Bytes& a, const Bytes& b, int32_t expected) {
    const Bytes ka = Key(a), kb = Key(b), fa = FullKey(a), fb = FullKey(b);
    EXPECT_EQ(Compare(ka, kb, true), expected);
    EXPECT_EQ(Compare(ka, kb, false), expected);
    EXPECT_EQ(Compare(kb, ka, true), -expected);
    EXPECT_EQ(format.CompareFullKeys(fa.data(), fb.data()), expected);
    EXPECT_EQ(format.CompareFullKeys(fb.data(), fa.data()), -expected);
  }

  FakeTable table;
  TQELRecordKeyRef format;
};

TEST_F(RecordKeyRefTest, PartSizeDependsOnMaximumIndexedSizeAndType) {
  struct Case {
    const char* field;
    int32_t max_indexed_size;
    int32_t part_size;
    int32_t allowance;
    int32_t full_part_size;
  };
  const Case cases[] = {
      {"Lastname", 20, 23, 2, 32},   // 31 buffer bytes cut to 20 + 2 zero bytes
      {"Lastname", 30, 33, 2, 32},   // cutting one byte still adds the two zero bytes
      {"Lastname", 31, 32, 0, 32},   // a size equal to the buffer keeps it whole
      {"Lastname", 400, 32, 0, 32},  // so does a larger one
      {"Firstname", 20, 23, 2, 22},  // STRING(20) has 21 buffer bytes: cut, and longer
      {"Code", 20, 12, 0, 12},       // STRING(10) fits
      {"Code", 4, 7, 2, 12},
      {"WName", 20, 23, 2, 33},  // WIDESTRING(15): 32 buffer bytes, 10 UTF-16 units kept
      {"WCode", 20, 11, 0, 11},  // WIDECHAR(4): 10 buffer bytes
      {"Kind", 5, 8, 2, 12},     // CHAR(10)
      {"Age", 20, 5, 0, 5},
      {"Age", 2, 5, 0, 5},  // numbers compare over all their bytes: never cut
      {"Big", 3, 9, 0, 9},
      {"Stamp", 4, 9, 0, 9},
      {"Lastname", 0, 32, 0, 32},  // no room for a value: the whole value
      {"Lastname", -1, 32, 0, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.field << " max " << c.max_indexed_size);
    Prepare({{c.field, false, false, c.max_indexed_size}});
    ASSERT_EQ(format.ColumnCount(), 1);
    const TQELKeyColumn& column = format.Columns[0];
    EXPECT_EQ(column.KeyOffset, 0);
    EXPECT_EQ(column.FullKeyOffset, 0);
    EXPECT_EQ(column.KeyPartSize, c.part_size);
    EXPECT_EQ(column.TruncationAllowance, c.allowance);
    EXPECT_EQ(column.FullKeyPartSize, c.full_part_size);
    EXPECT_EQ(format.KeySize, c.part_size);
    EXPECT_EQ(format.FullKeySize, c.full_part_size);
  }
}

TEST_F(RecordKeyRefTest, ColumnsFollowTheIndexDefinitionInOrder) {
  Prepare({{"LASTNAME"},  // field names match regardless of case
           {"Age", true},
           {"Code", false, true},
           {"WName", true, true},
           {"Firstname"},
           {"Lastname", false, false, 40}});
  struct Expected {
    const char* field;
    int32_t key_offset;
    int32_t part_size;
    int32_t allowance;
    int32_t full_offset;
    int32_t full_part_size;
    TQELBaseFieldType type;
    bool descending;
    bool case_insensitive;
  };
  const Expected expected[] = {
      {"Lastname", 0, 23, 2, 0, 32, bftString, false, false},
      {"Age", 23, 5, 0, 32, 5, bftInteger, true, false},
      {"Code", 28, 12, 0, 37, 12, bftString, false, true},
      {"WName", 40, 23, 2, 49, 33, bftWideString, true, true},
      {"Firstname", 63, 23, 2, 82, 22, bftString, false, false},
      {"Lastname", 86, 32, 0, 104, 32, bftString, false, false},
  };
  ASSERT_EQ(format.ColumnCount(), 6);
  for (int32_t i = 0; i < 6; ++i) {
    const Expected& e = expected[i];
    SCOPED_TRACE(testing::Message() << "column " << i << " " << e.field);
    const TQELKeyColumn& column = format.Columns[static_cast<size_t>(i)];
    const int32_t field_no = table.defs.IndexOf(e.field);
    EXPECT_EQ(column.FieldNo, field_no);
    EXPECT_EQ(column.BufferOffset, table.defs.Field(field_no).BufferOffset());
    EXPECT_EQ(column.KeyOffset, e.key_offset);
    EXPECT_EQ(column.KeyPartSize, e.part_size);
    EXPECT_EQ(column.TruncationAllowance, e.allowance);
    EXPECT_EQ(column.FullKeyOffset, e.full_offset);
    EXPECT_EQ(column.FullKeyPartSize, e.full_part_size);
    EXPECT_EQ(column.StorageType, e.type);
    EXPECT_EQ(column.Descending, e.descending);
    EXPECT_EQ(column.CaseInsensitive, e.case_insensitive);
  }
  EXPECT_EQ(format.KeySize, 118);
  EXPECT_EQ(format.FullKeySize, 136);
  EXPECT_EQ(format.ComparedColumns, 6);
  EXPECT_EQ(format.RefSize, 6);
  EXPECT_EQ(format.CompareLimits, std::vector<int32_t>(6, -1));
  EXPECT_EQ(format.Table(), &table);
  EXPECT_EQ(format.NewKey().size(), 118);
  EXPECT_EQ(format.NewFullKey().size(), 136);
}

TEST_F(RecordKeyRefTest, SetColumnCountSizesTheCompareLimitsWithWholeValues) {
  Prepare({{"Lastname"}, {"Age"}});
  format.CompareLimits[0] = 3;
  format.SetColumnCount(3);
  EXPECT_EQ(format.ColumnCount(), 3);
  EXPECT_EQ(format.CompareLimits, std::vector<int32_t>(3, -1));
  format.SetColumnCount(1);
  EXPECT_EQ(format.CompareLimits, std::vector<int32_t>(1, -1));
}

TEST_F(RecordKeyRefTest, MakeKeyWritesMarkerValueAndZeroPadding) {
  Prepare({{"Lastname"}, {"Age"}, {"Code"}});
  const Bytes record = table.Record(
      {{"Lastname", Text("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123")}, {"Age", LE<int32_t>(-5)}});
  // A used buffer: every byte of the key must be written.
  Bytes key(static_cast<size_t>(format.KeySize), 0xEE);
  format.MakeKey(record.data(), key.data());
  Bytes expected = {0};
  for (char ch : std::string_view("ABCDEFGHIJKLMNOPQRST")) expected.push_back(uint8_t(ch));
  expected.insert(expected.end(), {0, 0});  // the cut value's terminator
  expected.push_back(0);
  for (uint8_t b : LE<int32_t>(-5)) expected.push_back(b);
  expected.push_back(1);                   // Code is NULL
  expected.insert(expected.end(), 11, 0);  // and its value bytes are zero
  EXPECT_EQ(key, expected);
  EXPECT_EQ(format.SearchRecordBuffer(), record.data());

  Bytes full(static_cast<size_t>(format.FullKeySize), 0xEE);
  const Bytes other = table.Record({{"Code", Text("X")}});
  format.MakeFullKey(other.data(), full.data());
  Bytes expected_full = {1};
  expected_full.insert(expected_full.end(), 31, 0);
  expected_full.push_back(1);
  expected_full.insert(expected_full.end(), 4, 0);
  expected_full.push_back(0);
  const int32_t code_offset = table.defs.Field(table.defs.IndexOf("Code")).BufferOffset();
  expected_full.insert(expected_full.end(), other.begin() + code_offset,
                       other.begin() + code_offset + 11);
  EXPECT_EQ(full, expected_full);
  // Full keys are never search keys.
  EXPECT_EQ(format.SearchRecordBuffer(), record.data());
}

TEST_F(RecordKeyRefTest, FullKeyOfARecordIsReadThroughTheTable) {
  Prepare({{"Lastname"}, {"Age"}});
  const Bytes record = table.Record({{"Lastname", Text(kLongLow)}, {"Age", LE<int32_t>(7)}});
  const Bytes id = table.Store(12, record);
  Bytes full(static_cast<size_t>(format.FullKeySize));
  format.MakeFullKeyForRecord(id.data(), full.data(), 9);
  EXPECT_EQ(full, FullKey(record));
  EXPECT_EQ(table.reads, 1);
  EXPECT_EQ(table.last_session, 9);
}

TEST_F(RecordKeyRefTest, NullOrdersBeforeEveryValueAndEqualsNull) {
  struct Case {
    const char* field;
    Bytes value;
  };
  const Case cases[] = {
      {"Lastname", Text("")},  // even before the empty string
      {"Lastname", Text(kLongLow)},  {"Age", LE<int32_t>(INT32_MIN)},
      {"Price", LE<double>(-1e300)}, {"WName", Wide(u"a")},
  };
  for (const Case& c : cases) {
    for (bool descending : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.field << (descending ? " DESC" : " ASC"));
      Prepare({{c.field, descending}});
      const Bytes null_record = table.Record({});
      const Bytes value_record = table.Record({{c.field, c.value}});
      const int32_t before = descending ? 1 : -1;
      ExpectOrder(null_record, value_record, before);
      ExpectOrder(null_record, null_record, 0);
    }
  }
}

TEST_F(RecordKeyRefTest, DescendingReversesOnlyItsOwnColumn) {
  struct Case {
    bool name_descending;
    bool age_descending;
    const char* name1;
    int32_t age1;
    const char* name2;
    int32_t age2;
    int32_t expected;
  };
  const Case cases[] = {
      {false, true, "Adams", 30, "Baker", 20, -1},  // the ascending name decides
      {false, true, "Adams", 30, "Adams", 20, -1},  // descending age: 30 first
      {false, true, "Adams", 20, "Adams", 30, 1},   {false, true, "Adams", 20, "Adams", 20, 0},
      {true, false, "Adams", 30, "Baker", 20, 1},  // descending name: Baker first
      {true, false, "Adams", 20, "Adams", 30, -1},  {true, true, "Adams", 20, "Adams", 30, 1},
      {false, false, "Adams", 20, "Adams", 30, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.name1 << "/" << c.age1 << " vs " << c.name2 << "/" << c.age2 << " name desc "
                 << c.name_descending << " age desc " << c.age_descending);
    Prepare({{"Lastname", c.name_descending}, {"Age", c.age_descending}});
    ExpectOrder(table.Record({{"Lastname", Text(c.name1)}, {"Age", LE<int32_t>(c.age1)}}),
                table.Record({{"Lastname", Text(c.name2)}, {"Age", LE<int32_t>(c.age2)}}),
                c.expected);
  }
}

TEST_F(RecordKeyRefTest, CaseInsensitiveColumnsIgnoreLetterCaseOnly) {
  struct Case {
    const char* field;
    bool case_insensitive;
    Bytes a;
    Bytes b;
    int32_t expected;  // 2: not equal, either way round
  };
  const Case cases[] = {
      {"Lastname", true, Text("smith"), Text("SMITH"), 0},
      {"Lastname", true, Text("Smith"), Text("sMiTh"), 0},
      {"Lastname", false, Text("smith"), Text("SMITH"), 2},
      {"Lastname", true, Text("smith"), Text("SMYTHE"), -1},
      {"Lastname", true, Text("SMITH"), Text("smithe"), -1},
      {"Lastname", true, Text("smith"), Text("smith "), -1},
      {"Code", true, Text("r\xE9sum\xE9"), Text("R\xC9SUM\xC9"), 0},
      {"Code", true, Text("resume"), Text("r\xE9sum\xE9"), -1},
      {"WName", true, Wide(u"\u00E9cole"), Wide(u"\u00C9COLE"), 0},
      {"WName", false, Wide(u"\u00E9cole"), Wide(u"\u00C9COLE"), 2},
      {"WCode", true, Wide(u"ab"), Wide(u"AB"), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.field << " ci " << c.case_insensitive << " expected " << c.expected);
    Prepare({{c.field, false, c.case_insensitive}});
    const Bytes a = table.Record({{c.field, c.a}});
    const Bytes b = table.Record({{c.field, c.b}});
    if (c.expected != 2) {
      ExpectOrder(a, b, c.expected);
    } else {
      const Bytes ka = Key(a), kb = Key(b);
      const int32_t forward = Compare(ka, kb, true);
      EXPECT_NE(forward, 0);
      EXPECT_EQ(Compare(kb, ka, true), -forward);
    }
  }
}

TEST_F(RecordKeyRefTest, NumbersAndDatesCompareByValueNotByBytes) {
  struct Case {
    const char* field;
    Bytes a;
    Bytes b;
    int32_t expected;
  };
  const Case cases[] = {
      {"Age", LE<int32_t>(-1), LE<int32_t>(1), -1},  // bytes FF.. would order last
      {"Age", LE<int32_t>(256), LE<int32_t>(1), 1},  // bytes 00 01 would order first
      {"Age", LE<int32_t>(42), LE<int32_t>(42), 0},
      {"Price", LE<double>(-1.5), LE<double>(0.25), -1},
      {"Price", LE<double>(2.0), LE<double>(1.0), 1},
      {"Price", LE<double>(0.0), LE<double>(-0.0), 0},
      {"Born", LE<int32_t>(738000), LE<int32_t>(737999), 1},
      {"Born", LE<int32_t>(-2), LE<int32_t>(3), -1},
      {"Stamp", DT(5, 0), DT(4, 86399999), 1},  // the day decides first
      {"Stamp", DT(5, 999), DT(5, 1000), -1},
      {"Stamp", DT(5, 1000), DT(5, 1000), 0},
      {"Big", LE<int64_t>(-(int64_t{1} << 40)), LE<int64_t>(1), -1},
      {"Big", LE<int64_t>(int64_t{1} << 33), LE<int64_t>(int64_t{1} << 32), 1},
      {"Flags", LE<uint16_t>(65535), LE<uint16_t>(1), 1},  // WORD is unsigned
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.field << " expected " << c.expected);
    Prepare({{c.field}});
    ExpectOrder(table.Record({{c.field, c.a}}), table.Record({{c.field, c.b}}), c.expected);
  }
}

TEST_F(RecordKeyRefTest, UntruncatedTextOrdersByCollation) {
  Prepare({{"Code"}, {"WCode"}});
  const auto rec = [&](const char* code, std::u16string_view wcode) {
    return table.Record({{"Code", Text(code)}, {"WCode", Wide(wcode)}});
  };
  ExpectOrder(rec("apple", u"x"), rec("Banana", u"a"), -1);  // not byte order
  ExpectOrder(rec("abc", u"x"), rec("abcd", u"a"), -1);      // a prefix orders first
  ExpectOrder(rec("same", u"b"), rec("same", u"a"), 1);      // the next column decides
  ExpectOrder(rec("same", u"\u00F1"), rec("same", u"o"), -1);
  ExpectOrder(rec("same", u"\u03A9"), rec("same", u"\u03A9"), 0);
}

// Two names sharing the 20 bytes the key keeps: the stored keys cannot tell
// them apart, only their records can.
TEST_F(RecordKeyRefTest, TruncatedTieIsDecidedByRecordsOnlyWhenExactWithAReference) {
  Prepare({{"Lastname"}, {"Age"}});
  const Bytes low = table.Record({{"Lastname", Text(kLongLow)}, {"Age", LE<int32_t>(9)}});
  const Bytes high = table.Record({{"Lastname", Text(kLongHigh)}, {"Age", LE<int32_t>(1)}});
  const Bytes low_id = table.Store(1, low);
  const Bytes high_id = table.Store(2, high);
  const Bytes low_key = Key(low);
  const Bytes high_key = Key(high);

  // Without exact the tie is an answer, and the later column is not asked.
  EXPECT_EQ(Compare(low_key, high_key, false), 0);
  EXPECT_EQ(Compare(low_key, high_key, false, &high_id, &low_id), 0);
  EXPECT_EQ(Compare(high_key, low_key, false, &low_id), 0);
  EXPECT_EQ(table.reads, 0);

  // Exact with both references: both records are read.
  EXPECT_EQ(Compare(low_key, high_key, true, &high_id, &low_id), -1);
  EXPECT_EQ(table.reads, 2);
  EXPECT_EQ(table.last_session, kSession);
  EXPECT_EQ(Compare(high_key, low_key, true, &low_id, &high_id), 1);
  EXPECT_EQ(table.reads, 4);

  // Exact without key 1's reference: key 1's full values come from the
  // record buffer its key was made from, so only key 2's record is read.
  const Bytes search = table.Record({{"Lastname", Text(kLongHigh)}, {"Age", LE<int32_t>(5)}});
  const Bytes search_key = Key(search);
  table.reads = 0;
  EXPECT_EQ(Compare(search_key, low_key, true, &low_id), 1);
  EXPECT_EQ(table.reads, 1);
  // Same name: the full keys go on to the age (5 against 1).
  EXPECT_EQ(Compare(search_key, high_key, true, &high_id), 1);
  EXPECT_EQ(table.reads, 2);

  // Exact without key 2's reference cannot read: the next column decides,
  // although the full names order the other way.
  table.reads = 0;
  EXPECT_EQ(Compare(low_key, high_key, true), 1);
  EXPECT_EQ(Compare(low_key, high_key, true, nullptr, &low_id), 1);
  EXPECT_EQ(table.reads, 0);
}

TEST_F(RecordKeyRefTest, TruncatedTieOnDescendingColumnUsesFullDescendingOrder) {
  Prepare({{"Lastname", true}, {"Age"}});
  const Bytes low = table.Record({{"Lastname", Text(kLongLow)}, {"Age", LE<int32_t>(1)}});
  const Bytes high = table.Record({{"Lastname", Text(kLongHigh)}, {"Age", LE<int32_t>(9)}});
  const Bytes low_id = table.Store(1, low);
  const Bytes high_id = table.Store(2, high);
  const Bytes low_key = Key(low);
  const Bytes high_key = Key(high);
  EXPECT_EQ(Compare(low_key, high_key, true, &high_id, &low_id), 1);
  EXPECT_EQ(Compare(high_key, low_key, true, &low_id, &high_id), -1);
  EXPECT_EQ(table.reads, 4);
}

TEST_F(RecordKeyRefTest, TruncatedTieOfEqualFullValuesGoesOnToTheNextColumn) {
  Prepare({{"Lastname"}, {"Age", true}});
  const Bytes young = table.Record({{"Lastname", Text(kLongLow)}, {"Age", LE<int32_t>(20)}});
  const Bytes old = table.Record({{"Lastname", Text(kLongLow)}, {"Age", LE<int32_t>(70)}});
  const Bytes young_id = table.Store(1, young);
  const Bytes old_id = table.Store(2, old);
  const Bytes young_key = Key(young);
  const Bytes old_key = Key(old);
  EXPECT_EQ(Compare(young_key, old_key, true, &old_id, &young_id), 1);  // age descending
  EXPECT_EQ(Compare(old_key, young_key, true, &young_id, &old_id), -1);
  EXPECT_EQ(Compare(old_key, old_key, true, &old_id, &old_id), 0);
  EXPECT_EQ(table.reads, 6);
}

TEST_F(RecordKeyRefTest, ValuesEndingInsideTheKeptWidthAreDecidedWithoutRecords) {
  Prepare({{"Lastname"}, {"Age"}});
  struct Case {
    const char* what;
    Bytes name1;  // empty: NULL
    int32_t age1;
    Bytes name2;
    int32_t age2;
    int32_t expected;
  };
  const Case cases[] = {
      // differ after the kept width, but the first ends inside it
      {"short vs long", Text("ABCDEFGHIJ"), 1, Text(kLongLow), 0, -1},
      {"long vs short", Text(kLongHigh), 0, Text("ABCDEFGHIJKLMNOPQRS"), 1, 1},
      // equal short names: the age decides, exact or not
      {"equal short", Text("Smith"), 1, Text("Smith"), 2, -1},
      {"equal 19 bytes", Text("ABCDEFGHIJKLMNOPQRS"), 5, Text("ABCDEFGHIJKLMNOPQRS"), 4, 1},
      {"both NULL", Bytes{}, 3, Bytes{}, 8, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto record = [&](const Bytes& name, int32_t age) {
      if (name.empty()) return table.Record({{"Age", LE<int32_t>(age)}});
      return table.Record({{"Lastname", name}, {"Age", LE<int32_t>(age)}});
    };
    const Bytes r1 = record(c.name1, c.age1);
    const Bytes r2 = record(c.name2, c.age2);
    const Bytes id1 = table.Store(1, r1);
    const Bytes id2 = table.Store(2, r2);
    const Bytes k1 = Key(r1);
    const Bytes k2 = Key(r2);
    table.reads = 0;
    EXPECT_EQ(Compare(k1, k2, true, &id2, &id1), c.expected);
    EXPECT_EQ(Compare(k1, k2, true, &id2), c.expected);
    EXPECT_EQ(Compare(k1, k2, false, &id2, &id1), c.expected);
    EXPECT_EQ(Compare(k2, k1, true, &id1, &id2), -c.expected);
    EXPECT_EQ(table.reads, 0);
  }
}

TEST_F(RecordKeyRefTest, ValueFillingTheKeptWidthExactlyReadsRecords) {
  // Twenty characters leave no terminator among the kept bytes: the stored
  // key cannot show whether more follow.
  Prepare({{"Lastname"}, {"Age"}});
  const Bytes a =
      table.Record({{"Lastname", Text("ABCDEFGHIJKLMNOPQRST")}, {"Age", LE<int32_t>(2)}});
  const Bytes b =
      table.Record({{"Lastname", Text("ABCDEFGHIJKLMNOPQRST")}, {"Age", LE<int32_t>(1)}});
  const Bytes longer = table.Record({{"Lastname", Text(kLongLow)}, {"Age", LE<int32_t>(0)}});
  const Bytes a_id = table.Store(1, a);
  const Bytes b_id = table.Store(2, b);
  const Bytes longer_id = table.Store(3, longer);
  const Bytes a_key = Key(a), b_key = Key(b), longer_key = Key(longer);
  EXPECT_EQ(Compare(a_key, b_key, true, &b_id, &a_id), 1);
  EXPECT_EQ(table.reads, 2);
  EXPECT_EQ(Compare(a_key, longer_key, true, &longer_id, &a_id), -1);
  EXPECT_EQ(Compare(longer_key, a_key, true, &a_id, &longer_id), 1);
  EXPECT_EQ(table.reads, 6);
  EXPECT_EQ(Compare(a_key, longer_key, false), 0);
}

TEST_F(RecordKeyRefTest, PartialSearchKeyMatchesEveryValueItBegins) {
  Prepare({{"Lastname"}, {"Age"}});
  const Bytes search = table.Record({{"Lastname", Text("Smi")}, {"Age", LE<int32_t>(50)}});
  format.SetCompareLimits(search.data(), true);
  EXPECT_EQ(format.CompareLimits, (std::vector<int32_t>{3, -1}));  // only text is limited
  const Bytes search_full = FullKey(search);

  struct Case {
    std::string_view stored;
    int32_t expected;
  };
  const Case cases[] = {
      {"Smith", 0},     {"Smithers", 0},
      {"Smi", 0},       {"SmithsonianSmithsonianXY", 0},  // longer than the kept width
      {"Smallwood", 1}, {"Sm", 1},
      {"Abbot", 1},     {"Smz", -1},
      {"Snow", -1},     {"Zed", -1},
  };
  int32_t number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    const Bytes stored = table.Record({{"Lastname", Text(c.stored)}, {"Age", LE<int32_t>(50)}});
    const Bytes id = table.Store(++number, stored);
    const Bytes stored_key = Key(stored);
    const Bytes search_key = Key(search);  // made last: the remembered search record
    table.reads = 0;
    EXPECT_EQ(Compare(search_key, stored_key, true, &id), c.expected);
    EXPECT_EQ(Compare(search_key, stored_key, false), c.expected);
    EXPECT_EQ(Compare(stored_key, search_key, true), -c.expected);
    EXPECT_EQ(format.CompareFullKeys(search_full.data(), FullKey(stored).data()), c.expected);
    EXPECT_EQ(table.reads, 0);  // three characters never reach the cut
  }

  // Without partial the limits go and "Smi" orders before "Smith".
  format.SetCompareLimits(search.data(), false);
  EXPECT_EQ(format.CompareLimits, (std::vector<int32_t>{-1, -1}));
  const Bytes smith = table.Record({{"Lastname", Text("Smith")}, {"Age", LE<int32_t>(50)}});
  EXPECT_EQ(Compare(Key(search), Key(smith), true), -1);
}

TEST_F(RecordKeyRefTest, PartialLimitsCoverOnlyNonNullTextColumns) {
  Prepare({{"Code"}, {"WName"}, {"Age"}, {"Lastname"}, {"WCode"}, {"Kind"}});
  const Bytes search = table.Record({{"Code", Text("ab")},
                                     {"WName", Wide(u"\u00C5ngstr\u00F6m")},
                                     {"Age", LE<int32_t>(1)},
                                     {"WCode", Wide(u"")},
                                     {"Kind", Text("0123456789")}});
  format.SetCompareLimits(search.data(), true);
  // Lastname is NULL; "Ångström" is eight units; the empty wide value has
  // none; CHAR(10) is full.
  EXPECT_EQ(format.CompareLimits, (std::vector<int32_t>{2, 8, -1, -1, 0, 10}));
}

TEST_F(RecordKeyRefTest, PartialSearchLongerThanTheKeptWidthReadsTheStoredRecord) {
  Prepare({{"Lastname"}});
  const Bytes search = table.Record({{"Lastname", Text("ABCDEFGHIJKLMNOPQRSTUVW")}});
  format.SetCompareLimits(search.data(), true);
  ASSERT_EQ(format.CompareLimits[0], 23);
  const Bytes match = table.Record({{"Lastname", Text("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123")}});
  const Bytes other = table.Record({{"Lastname", Text("ABCDEFGHIJKLMNOPQRSTxxxxx")}});
  const Bytes match_id = table.Store(1, match);
  const Bytes other_id = table.Store(2, other);
  const Bytes match_key = Key(match), other_key = Key(other);
  const Bytes search_key = Key(search);  // made last: the remembered search record

  EXPECT_EQ(Compare(search_key, match_key, false), 0);
  EXPECT_EQ(Compare(search_key, other_key, false), 0);
  EXPECT_EQ(table.reads, 0);
  EXPECT_EQ(Compare(search_key, match_key, true, &match_id), 0);
  EXPECT_EQ(Compare(search_key, other_key, true, &other_id), -1);  // "UVW" before "xxx"
  EXPECT_EQ(table.reads, 2);
}

TEST_F(RecordKeyRefTest, WideTextIsCutAtItsKeptBytes) {
  // WIDESTRING(15) keeps 20 bytes: ten UTF-16 units.
  Prepare({{"WName", false, true}, {"Age"}});
  const std::u16string_view prefix = u"\u00C0BCDEFGHIJ";
  const Bytes low =
      table.Record({{"WName", Wide(std::u16string(prefix) + u"alpha")}, {"Age", LE<int32_t>(9)}});
  const Bytes high =
      table.Record({{"WName", Wide(std::u16string(prefix) + u"OMEGA")}, {"Age", LE<int32_t>(1)}});
  const Bytes low_id = table.Store(1, low);
  const Bytes high_id = table.Store(2, high);
  const Bytes low_key = Key(low), high_key = Key(high);
  // The tenth unit and the two zero bytes after it.
  EXPECT_EQ(low_key[1 + 18], 'J');
  EXPECT_EQ(low_key[1 + 20], 0);
  EXPECT_EQ(low_key[1 + 21], 0);

  EXPECT_EQ(Compare(low_key, high_key, false), 0);
  EXPECT_EQ(table.reads, 0);
  EXPECT_EQ(Compare(low_key, high_key, true, &high_id, &low_id), -1);  // alpha < omega, any case
  EXPECT_EQ(Compare(high_key, low_key, true, &low_id, &high_id), 1);
  EXPECT_EQ(table.reads, 4);

  const Bytes upper = table.Record({{"WName", Wide(u"\u00E0bcdefghij")}, {"Age", LE<int32_t>(3)}});
  const Bytes ten_units = table.Record({{"WName", Wide(prefix)}, {"Age", LE<int32_t>(3)}});
  const Bytes upper_id = table.Store(3, upper);
  const Bytes ten_id = table.Store(4, ten_units);
  table.reads = 0;
  // Ten units fill the width: equal ignoring case, so the records and then
  // the age decide.
  EXPECT_EQ(Compare(Key(upper), Key(ten_units), true, &ten_id, &upper_id), 0);
  EXPECT_EQ(table.reads, 2);
  const Bytes short_name = table.Record({{"WName", Wide(u"\u00C0bc")}, {"Age", LE<int32_t>(3)}});
  EXPECT_EQ(Compare(Key(short_name), low_key, true, &low_id), -1);
  EXPECT_EQ(table.reads, 2);
}

TEST_F(RecordKeyRefTest, WideTextCutInsideAUnitStaysWithinItsPart) {
  // Five kept bytes split the third UTF-16 unit; the last column's part ends
  // the key, so a comparison that ran on would read past it.
  Prepare({{"Age"}, {"WName", false, false, 5}});
  ASSERT_EQ(format.Columns[1].KeyPartSize, 8);
  const Bytes a = table.Record({{"Age", LE<int32_t>(1)}, {"WName", Wide(u"ABCDE")}});
  const Bytes b = table.Record({{"Age", LE<int32_t>(1)}, {"WName", Wide(u"ABCxx")}});
  const Bytes shorter = table.Record({{"Age", LE<int32_t>(1)}, {"WName", Wide(u"A")}});
  const Bytes a_id = table.Store(1, a);
  const Bytes b_id = table.Store(2, b);
  const Bytes a_key = Key(a), b_key = Key(b), shorter_key = Key(shorter);
  EXPECT_EQ(Compare(a_key, b_key, false), 0);
  EXPECT_EQ(Compare(a_key, b_key, true, &b_id, &a_id), -1);  // D before x
  EXPECT_EQ(table.reads, 2);
  EXPECT_EQ(Compare(shorter_key, a_key, true, &a_id), -1);
  EXPECT_EQ(table.reads, 2);
}

TEST_F(RecordKeyRefTest, ComparedColumnsLimitsBothComparisons) {
  Prepare({{"Lastname"}, {"Age"}});
  const Bytes a = table.Record({{"Lastname", Text("Smith")}, {"Age", LE<int32_t>(1)}});
  const Bytes b = table.Record({{"Lastname", Text("Smith")}, {"Age", LE<int32_t>(2)}});
  ExpectOrder(a, b, -1);
  format.ComparedColumns = 1;
  ExpectOrder(a, b, 0);
  format.ComparedColumns = 0;
  ExpectOrder(a, table.Record({{"Lastname", Text("Zed")}}), 0);
  format.ComparedColumns = 7;  // more than there are: all of them
  ExpectOrder(a, b, -1);
}

TEST_F(RecordKeyRefTest, PrepareFailsForUnknownFieldsAndMissingDefinitions) {
  {
    const EQELException e = CaughtFrom([&] { Prepare({{"Age"}, {"Surname"}}); });
    EXPECT_EQ(e.NativeError(), 20043);
    EXPECT_EQ(e.Text(), "Cannot find index field 'Surname'");
  }
  {
    table.has_field_manager = false;
    const EQELException e = CaughtFrom([&] { Prepare({{"Age"}}); });
    EXPECT_EQ(e.NativeError(), 20044);
    EXPECT_EQ(e.Text(), "Pointer is nil");
    table.has_field_manager = true;
  }
  {
    const EQELException e =
        CaughtFrom([&] { format.PrepareFromIndexDef(*MakeIndex({{"Age"}}), nullptr); });
    EXPECT_EQ(e.NativeError(), 20044);
  }
  {
    table.has_field_defs = false;
    const EQELException e = CaughtFrom([&] { Prepare({{"Age"}}); });
    EXPECT_EQ(e.NativeError(), 20045);
    EXPECT_EQ(e.Text(), "Pointer is nil");
    table.has_field_defs = true;
  }
}

TEST_F(RecordKeyRefTest, BlobColumnsCannotBeIndexed) {
  for (const char* field : {"Notes", "Picture", "WNotes"}) {
    SCOPED_TRACE(field);
    const EQELException e = CaughtFrom([&] { Prepare({{"Lastname"}, {field}}); });
    EXPECT_EQ(e.NativeError(), 20295);
    EXPECT_EQ(e.Text(), std::string("Cannot index BLOB field '") + field +
                            "'. Direct indexing of BLOB fields is not supported yet, please use "
                            "CAST(blob_field, string) function to convert BLOB field to a string "
                            "expression before indexing.");
  }
}

TEST_F(RecordKeyRefTest, FailedPrepareLeavesThePreviousFormat) {
  Prepare({{"Lastname"}, {"Age"}});
  format.CompareLimits[0] = 3;
  EXPECT_NE(CaughtFrom([&] { Prepare({{"Code"}, {"Notes"}}); }).NativeError(), 0);
  EXPECT_EQ(format.ColumnCount(), 2);
  EXPECT_EQ(format.KeySize, 28);
  EXPECT_EQ(format.FullKeySize, 37);
  EXPECT_EQ(format.Columns[1].StorageType, bftInteger);
  EXPECT_EQ(format.CompareLimits[0], 3);
}

TEST_F(RecordKeyRefTest, UnreadableRecordFailsWith20170) {
  Prepare({{"Lastname"}, {"Age"}});
  const Bytes stored = table.Record({{"Lastname", Text(kLongLow)}, {"Age", LE<int32_t>(1)}});
  const Bytes stored_id = table.Store(1, stored);
  const Bytes missing_id = RecordID(99);
  Bytes full(static_cast<size_t>(format.FullKeySize));
  {
    const EQELException e =
        CaughtFrom([&] { format.MakeFullKeyForRecord(missing_id.data(), full.data(), kSession); });
    EXPECT_EQ(e.NativeError(), 20170);
    EXPECT_EQ(e.Text(), "Cannot retrieve record for index");
  }
  // A tie that needs the missing record fails the comparison.
  const Bytes twin = table.Record({{"Lastname", Text(kLongHigh)}, {"Age", LE<int32_t>(1)}});
  const Bytes stored_key = Key(stored);
  const Bytes twin_key = Key(twin);
  EXPECT_EQ(CaughtFrom([&] {
              Compare(twin_key, stored_key, true, &stored_id, &missing_id);
            }).NativeError(),
            20170);
  EXPECT_EQ(CaughtFrom([&] { Compare(stored_key, twin_key, true, &missing_id); }).NativeError(),
            20170);
  // A format that was never prepared has no table to read from.
  TQELRecordKeyRef unprepared;
  EXPECT_EQ(CaughtFrom([&] {
              unprepared.MakeFullKeyForRecord(stored_id.data(), full.data(), kSession);
            }).NativeError(),
            20170);
}

}  // namespace
}  // namespace qel
