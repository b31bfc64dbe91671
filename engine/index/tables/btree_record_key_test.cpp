// B-trees over record keys: ties of truncated text decided from the records,
// partial-key searches, NULLs, descending and case-insensitive columns, on
// memory, temporary and disk pages. A small fake table holds the records
// the key format reads when truncated keys tie.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/codec/byte_io.h"
#include "engine/core/values/field_defs.h"
#include "engine/core/values/index_def.h"
#include "engine/core/values/record_layout.h"
#include "engine/index/btree/btree.h"
#include "engine/index/tables/record_key_ref.h"
#include "testing/engine/page_store_backend.h"

namespace qel {
namespace {

using testing_util::PageStoreBackend;
using testing_util::PageStoreKind;

constexpr int32_t kSession = 1;

// Lastname STRING(30), Age INTEGER.
class PeopleTable : public TQELIndexedRecordSource {
 public:
  // Field 0 is Lastname and field 1 is Age, in that order, because Record and the index columns
  // find the fields by these positions and names.
  PeopleTable() {
    auto name = std::make_unique<TQELFieldDef>();
    name->SetName("Lastname");
    name->SetDataType(aftString, 30);
    defs_.Add(std::move(name));
    auto age = std::make_unique<TQELFieldDef>();
    age->SetName("Age");
    age->SetDataType(aftInteger, 0);
    defs_.Add(std::move(age));
  }

  bool HasFieldManager() const override { return true; }
  const TQELFieldDefs* IndexedFieldDefs() const override { return &defs_; }
  int32_t RecordBufferSize() const override { return defs_.RecordBufferSize(); }
  // The first four bytes of the 6-byte record ID are read as a little-endian id, the form IDBytes
  // writes. An id that was never stored returns 3; the key format turns any nonzero result into
  // exception 20170.
  int32_t ReadRecordForIndex(int32_t, const uint8_t* record_id, uint8_t* buffer) override {
    auto it = records_.find(LoadLE<int32_t>(record_id));
    if (it == records_.end()) return 3;
    std::memcpy(buffer, it->second.data(), it->second.size());
    return 0;
  }

  // A record buffer; a null name is a NULL Lastname.
  std::vector<uint8_t> Record(const char* name, int32_t age) const {
    // The buffer starts zero-filled, so the bytes after a copied name are zeros, and the text
    // comparison stops there as the name's end.
    std::vector<uint8_t> record(static_cast<size_t>(RecordBufferSize()));
    const TQELFieldDef& last = defs_.Field(0);
    if (name == nullptr) {
      // A NULL name only sets the null flag and leaves the value bytes zero. WritePart then writes
      // the NULL marker and an all-zero part.
      TQELRecordLayout::SetFieldNull(record.data(), 0, true);
    } else {
      std::memcpy(record.data() + last.BufferOffset(), name, std::strlen(name));
    }
    StoreLE<int32_t>(record.data() + defs_.Field(1).BufferOffset(), age);
    return record;
  }
  void Store(int32_t id, const std::vector<uint8_t>& record) { records_[id] = record; }

 private:
  TQELFieldDefs defs_;
  std::map<int32_t, std::vector<uint8_t>> records_;
};

struct Column {
  const char* name;
  bool descending = false;
  bool case_insensitive = false;
};

// The id fills the first four bytes, little-endian. The last two bytes stay zero, so equal ids
// always give equal record IDs.
std::array<uint8_t, 6> IDBytes(int32_t id) {
  std::array<uint8_t, 6> bytes{};
  StoreLE<int32_t>(bytes.data(), id);
  return bytes;
}

// A person as the tests see one: id, name (empty optional: NULL), age.
struct Person {
  int32_t id;
  std::optional<std::string> name;
  int32_t age;
};

class RecordTree {
 public:
  // The key format must be prepared before Create, because Tree() hands key_ref_ to the tree.
  // root_ is still -1 here, and Create's result replaces it. A column name that matches no field
  // throws 20043.
  RecordTree(PageStoreKind kind, const std::vector<Column>& columns) : store_(kind) {
    TQELIndexDef index;
    index.SetName("Idx");
    index.SetColumnCount(static_cast<int32_t>(columns.size()));
    for (size_t i = 0; i < columns.size(); ++i) {
      TQELIndexColumn& column = index.Column(static_cast<int32_t>(i));
      column.name = columns[i].name;
      column.descending = columns[i].descending;
      column.case_insensitive = columns[i].case_insensitive;
    }
    key_ref_.PrepareFromIndexDef(index, &table_);
    root_ = Tree().Create(kSession);
  }

  TQELBTree Tree() { return TQELBTree(store_.Manager(), key_ref_, root_); }
  PageStoreBackend& Store() { return store_; }
  TQELRecordKeyRef& KeyRef() { return key_ref_; }

  // The record is stored before the insert. Insertion may break a tie of truncated parts by
  // reading records through ReadRecordForIndex, and an id that was not yet stored would throw
  // 20170.
  void Add(const Person& p) {
    const auto record = table_.Record(p.name ? p.name->c_str() : nullptr, p.age);
    table_.Store(p.id, record);
    std::vector<uint8_t> key(static_cast<size_t>(key_ref_.KeySize));
    key_ref_.MakeKey(record.data(), key.data());
    Tree().Insert(kSession, key.data(), IDBytes(p.id).data());
  }

  // Ids in tree order.
  std::vector<int32_t> Walk() {
    std::vector<int32_t> ids;
    TQELKeyPath path;
    TQELBTree tree = Tree();
    // ReadEntry gets a null key buffer, so only the 6-byte reference is read.
    for (bool more = tree.GoFirst(kSession, path); more; more = tree.Next(kSession, path)) {
      uint8_t ref[6];
      tree.ReadEntry(kSession, path, nullptr, ref);
      ids.push_back(LoadLE<int32_t>(ref));
    }
    return ids;
  }

  // The ids of the entries equal to a search key, found by a seek and a walk
  // forward (and checked against a seek backward for the last one).
  std::vector<int32_t> EqualTo(const char* name, int32_t age, bool partial) {
    // The search record is kept in a member and not in a local. MakeKey keeps a pointer to it, and
    // CompareKeys with no ref1 builds key 1's full value from that pointer when truncated parts
    // tie.
    search_record_ = table_.Record(name, age);
    std::vector<uint8_t> key(static_cast<size_t>(key_ref_.KeySize));
    key_ref_.MakeKey(search_record_.data(), key.data());
    // With partial set, each non-NULL text column compares only as many characters as the search
    // value has. For "Smi" that is 3, so "Smithers" counts as equal.
    key_ref_.SetCompareLimits(search_record_.data(), partial);
    std::vector<int32_t> ids;
    TQELBTree tree = Tree();
    TQELKeyPath path;
    std::vector<uint8_t> entry_key(static_cast<size_t>(key_ref_.KeySize));
    uint8_t ref[6];
    for (bool more = tree.Seek(kSession, true, skEqual, key.data(), path); more;
         more = tree.Next(kSession, path)) {
      tree.ReadEntry(kSession, path, entry_key.data(), ref);
      // The search key is key 1 and the entry's reference is ref2. With exact true, a tie of
      // truncated parts is settled from the full record values and not reported as equal.
      if (key_ref_.CompareKeys(key.data(), entry_key.data(), ref, nullptr, kSession, true) != 0) {
        break;
      }
      ids.push_back(LoadLE<int32_t>(ref));
    }
    TQELKeyPath last;
    // A backward seek for the last equal entry must land on the last id the forward walk found. If
    // it finds nothing, the walk must have found nothing too.
    if (tree.Seek(kSession, false, skEqual, key.data(), last)) {
      tree.ReadEntry(kSession, last, nullptr, ref);
      EXPECT_FALSE(ids.empty());
      if (!ids.empty()) {
        EXPECT_EQ(LoadLE<int32_t>(ref), ids.back()) << name;
      }
    } else {
      EXPECT_TRUE(ids.empty()) << name;
    }
    // The limits are reset to whole values, so later inserts and walks are not compared by prefix.
    key_ref_.SetCompareLimits(search_record_.data(), false);
    return ids;
  }

 private:
  PageStoreBackend store_;
  PeopleTable table_;
  TQELRecordKeyRef key_ref_;
  int32_t root_ = -1;
  std::vector<uint8_t> search_record_;
};

class RecordTreeTest : public testing::TestWithParam<PageStoreKind> {
 protected:
  // Reopens the store where it can, so the checks read committed pages.
  void Settle(RecordTree& tree) {
    // A store that can be reopened is read back from its pages; any other store is committed.
    // Either way, Check then runs over stored state. An ASSERT failure inside this helper ends
    // only the helper, not the test.
    if (tree.Store().CanReopen()) {
      tree.Store().Reopen(kSession);
    } else {
      tree.Store().Commit(kSession);
    }
    ASSERT_NO_THROW(tree.Tree().Check(kSession));
  }
};

TEST_P(RecordTreeTest, NamesThatTieInTheKeptWidthOrderByTheirFullValues) {
  // The fixed seed gives the same 400 names on every run.
  std::mt19937 rng(11);
  RecordTree tree(GetParam(), {{"Lastname"}});
  // A 20-character prefix shared by all: only the records can order them.
  const std::string prefix = "Abercrombie-Fitzgera";
  std::vector<Person> people;
  for (int32_t id = 0; id < 400; ++id) {
    std::string suffix;
    for (int c = 0; c < 10; ++c) suffix += static_cast<char>('a' + rng() % 26);
    people.push_back({id, prefix + suffix, 0});
  }
  // A few short names in between, decided without the records.
  people.push_back({1000, "Abercrombie", 0});
  people.push_back({1001, "Zed", 0});
  for (const Person& p : people) tree.Add(p);
  Settle(tree);

  std::vector<Person> sorted = people;
  // The expected order sorts by the full name and then by id. Two tied prefixes differ only in
  // their last 10 letters.
  std::stable_sort(sorted.begin(), sorted.end(), [](const Person& a, const Person& b) {
    return *a.name != *b.name ? *a.name < *b.name : a.id < b.id;
  });
  std::vector<int32_t> expected;
  for (const Person& p : sorted) expected.push_back(p.id);
  EXPECT_EQ(tree.Walk(), expected);
  // Each long name is found alone: both of two tied names are distinct keys.
  for (int32_t id : {0, 17, 399}) {
    EXPECT_EQ(tree.EqualTo(people[static_cast<size_t>(id)].name->c_str(), 0, false),
              std::vector<int32_t>{id});
  }
}

TEST_P(RecordTreeTest, PartialSearchFindsEveryNameStartingWithThePrefix) {
  RecordTree tree(GetParam(), {{"Lastname"}});
  // No lower-case variant such as "smith": a case-sensitive collation sorts
  // it among the Smi names, where no prefix search can skip it.
  const char* names[] = {"Smith", "Smithers", "Smi",    "Smile", "Smart", "Sm",    "Snow",
                         "Adams", "Smyth",    "Smitty", "Smit",  "Zorn",  "Smiley"};
  int32_t id = 0;
  for (int round = 0; round < 40; ++round) {
    // Ids run as round * 13 + position, so id % 13 gives back the name. For example, id 27 is
    // position 1, "Smithers".
    for (const char* name : names) tree.Add({id++, name, round});
  }
  Settle(tree);
  const std::vector<int32_t> found = tree.EqualTo("Smi", 0, true);
  std::vector<std::string> starting;
  for (int32_t hit : found) starting.push_back(names[hit % 13]);
  // Seven of the 13 names start with "Smi": Smith, Smithers, Smi, Smile, Smitty, Smit and Smiley.
  // Each appears in all 40 rounds.
  EXPECT_EQ(found.size(), 7u * 40u);

  for (const std::string& name : starting) EXPECT_EQ(name.rfind("Smi", 0), 0u) << name;
  // A whole-value search finds only the exact name.
  EXPECT_EQ(tree.EqualTo("Smi", 0, false).size(), 40u);
}

TEST_P(RecordTreeTest, NullsComeFirstAndADescendingColumnReversesOnlyItself) {
  // Age descending comes first, then Lastname ascending. Age is the first key column, so NULL
  // names are grouped within each age.
  RecordTree tree(GetParam(), {{"Age", true}, {"Lastname"}});
  std::vector<Person> people;
  int32_t id = 0;
  for (int32_t age : {30, 50, 40}) {
    for (const char* name : {"Young", "Brown", "Miller"}) people.push_back({id++, name, age});
    people.push_back({id++, std::nullopt, age});
  }
  // Inserting in reverse keeps the result from depending on insertion order. The expected order
  // begins 7, 5, 6, 4: the NULL name at age 50 first, then Brown, Miller and Young at that age.
  for (auto it = people.rbegin(); it != people.rend(); ++it) tree.Add(*it);
  Settle(tree);
  std::vector<Person> sorted = people;
  std::sort(sorted.begin(), sorted.end(), [](const Person& a, const Person& b) {
    if (a.age != b.age) return a.age > b.age;
    if (a.name.has_value() != b.name.has_value()) return !a.name.has_value();
    // Both names are NULL here, or both are set. Two NULLs compare equal as optionals and fall
    // through to the id.
    return a.name != b.name ? *a.name < *b.name : a.id < b.id;
  });
  std::vector<int32_t> expected;
  for (const Person& p : sorted) expected.push_back(p.id);
  EXPECT_EQ(tree.Walk(), expected);
}

TEST_P(RecordTreeTest, ACaseInsensitiveColumnEquatesCaseVariants) {
  RecordTree insensitive(GetParam(), {{"Lastname", false, true}});
  RecordTree sensitive(GetParam(), {{"Lastname"}});
  int32_t id = 0;
  for (int round = 0; round < 30; ++round) {
    for (const char* name : {"smith", "SMITH", "Smith", "Smyth", "Jones"}) {
      insensitive.Add({id, name, 0});
      sensitive.Add({id, name, 0});
      ++id;
    }
  }
  Settle(insensitive);
  Settle(sensitive);
  // "smith", "SMITH" and "Smith" all match the case-insensitive search, three per round over 30
  // rounds. "Smyth" and "Jones" do not.
  EXPECT_EQ(insensitive.EqualTo("sMiTh", 0, false).size(), 90u);
  EXPECT_EQ(sensitive.EqualTo("SMITH", 0, false).size(), 30u);
  // A case-sensitive column finds no entry for a case variant that was never inserted.
  EXPECT_TRUE(sensitive.EqualTo("sMiTh", 0, false).empty());
}

// Every test runs on memory, temporary and disk stores. Each run is named by its store kind.
INSTANTIATE_TEST_SUITE_P(Stores, RecordTreeTest,
                         testing::Values(PageStoreKind::Memory, PageStoreKind::Temporary,
                                         PageStoreKind::Disk),
                         [](const testing::TestParamInfo<PageStoreKind>& info) {
                           return std::string(testing_util::PageStoreName(info.param));
                         });

}  // namespace
}  // namespace qel
