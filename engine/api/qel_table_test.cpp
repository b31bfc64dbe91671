// The table component on real database files: its properties, opening by
// index name and by field list, key searches and ranges over a
// case-insensitive name index, master/detail, and the operations on whole
// tables with their checks and their refusals inside a transaction.
#include "engine/api/qel_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "engine/api/qel_database.h"
#include "engine/api/qel_prompts.h"
#include "engine/api/qel_session.h"
#include "engine/codec/qel_exception.h"
#include "engine/core/sessions/local_cursor.h"
#include "engine/core/sessions/local_session.h"
#include "engine/storage/tables/disk_database_data.h"
#include "platform/data/data_source.h"
#include "platform/data/database_error.h"
#include "platform/data/field.h"
#include "platform/data/numeric_fields.h"
#include "platform/data/param.h"
#include "platform/data/params.h"
#include "platform/data/string_fields.h"
#include "platform/data/test_memory_dataset.h"
#include "testing/platform/scratch_directory.h"

namespace qel {
namespace {

using platform::Variant;

// Returns the native code of an EQELException, or 0 when nothing is thrown. Other exception types
// pass through to the test.
int32_t CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EQELException& e) {
    return e.NativeError();
  }
  return 0;
}

// Returns what() of any std::exception, or an empty string when the call succeeds. For
// EQELException the text includes the native error, as the failed-copy test expects.
std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

std::string Lower(std::string text) {
  // The cast through unsigned char keeps std::tolower defined for bytes above 127.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Builds a field definition; size 0 and not required unless given.
std::unique_ptr<TQELAdvFieldDef> Field(const std::string& name, TQELAdvancedFieldType type,
                                       int32_t size = 0, bool required = false) {
  auto def = std::make_unique<TQELAdvFieldDef>();
  def->name = name;
  def->data_type = type;
  def->size = size;
  def->required = required;
  return def;
}

TQELAdvIndexDef Index(const std::string& name, const std::string& fields, bool primary = false,
                      bool unique = false, bool case_insensitive = false) {
  TQELAdvIndexDef def;
  def.name = name;
  def.fields = fields;
  def.options.primary = primary;
  // A primary index is always made unique too.
  def.options.unique = unique || primary;
  def.options.case_insensitive = case_insensitive;
  return def;
}

class TableTest : public testing::Test {
 protected:
  // Databases close with their last dataset, so that a file replaced on
  // disk (a repair) is read anew.
  TableTest() { TQELSessionList::Instance().DefaultSession().SetKeepConnections(false); }
  // Restores the session's keep-connections setting for whatever runs after this fixture.
  ~TableTest() override {
    TQELSessionList::Instance().DefaultSession().SetKeepConnections(true);
  }

  // Creates an empty database file with default options in the scratch directory and returns its
  // path.
  std::string NewFile(const std::string& name) {
    const std::string path = dir_.File(name);
    TQELDiskDatabaseData::CreateDatabase(path, TQELDiskDatabaseOptions());
    return path;
  }

  // Patients(PatNum, Name) keyed by PatNum and "Personal measures"(PatNum,
  // MeasNo, Value) keyed by PatNum;MeasNo, with `measures[i]` measures for
  // patient i + 1.
  void MakePatients(const std::string& path, const std::vector<int>& measures) {
    // Example: {2, 0, 3} gives patients 1 to 3 with measures v1.1, v1.2, v3.1, v3.2 and v3.3;
    // patient 2 has none.
    TQELTable patients;
    patients.SetDatabaseName(path);
    patients.SetTableName("Patients");
    patients.AdvFieldDefs().push_back(Field("PatNum", aftInteger, 0, true));
    patients.AdvFieldDefs().push_back(Field("Name", aftString, 30));
    patients.AdvIndexDefs().push_back(Index("ByNum", "PatNum", true));
    patients.CreateTable();
    TQELTable detail;
    detail.SetDatabaseName(path);
    detail.SetTableName("Personal measures");
    detail.AdvFieldDefs().push_back(Field("PatNum", aftInteger));
    detail.AdvFieldDefs().push_back(Field("MeasNo", aftInteger));
    detail.AdvFieldDefs().push_back(Field("Value", aftString, 20));
    detail.AdvIndexDefs().push_back(Index("PatMeas", "PatNum;MeasNo", true));
    detail.CreateTable();
    patients.Open();
    detail.Open();
    for (size_t p = 0; p < measures.size(); ++p) {
      patients.Append();
      patients.FieldByName("PatNum")->SetAsInteger(static_cast<int32_t>(p + 1));
      patients.FieldByName("Name")->SetAsString("patient " + std::to_string(p + 1));
      patients.Post();
      for (int m = 0; m < measures[p]; ++m) {
        detail.Append();
        detail.FieldByName("PatNum")->SetAsInteger(static_cast<int32_t>(p + 1));
        detail.FieldByName("MeasNo")->SetAsInteger(m + 1);
        detail.FieldByName("Value")->SetAsString("v" + std::to_string(p + 1) + "." +
                                                 std::to_string(m + 1));
        detail.Post();
      }
    }
  }

  // The values of `field` over every visible row, from the first.
  static std::vector<std::string> Column(TQELTable& table, const std::string& field) {
    // Leaves the table at Eof. Callers needing a current record must move again.
    std::vector<std::string> out;
    table.First();
    while (!table.Eof()) {
      out.push_back(table.FieldByName(field)->AsString());
      table.Next();
    }
    return out;
  }

  platform::ScratchDirectory dir_;
};

// ---------------------------------------------------------------------------
// Properties

TEST_F(TableTest, IndexNameAndIndexFieldNamesClearEachOther) {
  // Needs no database: the two properties are plain settings, each clearing the other.
  TQELTable table;
  table.SetIndexName("ByNum");
  EXPECT_EQ(table.IndexName(), "ByNum");
  EXPECT_EQ(table.IndexFieldNames(), "");
  table.SetIndexFieldNames("PatNum");
  EXPECT_EQ(table.IndexName(), "");
  EXPECT_EQ(table.IndexFieldNames(), "PatNum");
  table.SetIndexName("PatMeas");
  EXPECT_EQ(table.IndexFieldNames(), "");
  EXPECT_EQ(table.IndexName(), "PatMeas");
}

TEST_F(TableTest, OpeningNeedsATableNameAndTableNameChangesOnlyWhileClosed) {
  const std::string path = NewFile("props.QEL");
  MakePatients(path, {1});
  TQELTable table;
  table.SetName("Patients1");
  table.SetDatabaseName(path);
  // A name of spaces counts as missing. The error text starts with the component's name.
  table.SetTableName("   ");
  EXPECT_EQ(MessageOf([&] { table.Open(); }), "Patients1: Missing TableName property");
  EXPECT_FALSE(table.Active());
  table.SetTableName("Patients");
  table.Open();
  // While open, both the table name and exclusiveness refuse to change, and the name keeps its old
  // value.
  EXPECT_THROW(table.SetTableName("Other"), platform::EDatabaseError);
  EXPECT_EQ(table.TableName(), "Patients");
  EXPECT_THROW(table.SetExclusive(true), platform::EDatabaseError);
}

TEST_F(TableTest, ExistsAnswersWithoutRaising) {
  const std::string path = NewFile("exists.QEL");
  MakePatients(path, {});
  struct Case {
    std::string file;
    std::string table;
    bool expected;
  };
  // Table names match without regard to case. A missing file gives false and is not created.
  const std::vector<Case> cases = {
      {path, "Patients", true},
      {path, "patients", true},
      {path, "Nothing", false},
      {dir_.File("missing.QEL"), "Patients", false},
  };
  for (const Case& c : cases) {
    TQELTable table;
    table.SetDatabaseName(c.file);
    table.SetTableName(c.table);
    EXPECT_EQ(table.Exists(), c.expected) << c.file << " " << c.table;
    // Answering Exists leaves no database held by the component.
    EXPECT_FALSE(table.HoldsDatabase());
  }
  EXPECT_FALSE(std::filesystem::exists(dir_.File("missing.QEL")));
}

// ---------------------------------------------------------------------------
// Index selection

TEST_F(TableTest, OrdersByIndexFieldNamesAndChangesIndexWhileOpen) {
  const std::string path = NewFile("order.QEL");
  MakePatients(path, {2, 1, 3});
  TQELTable table;
  table.SetName("Measures");
  table.SetDatabaseName(path);
  table.SetTableName("Personal measures");
  // With no definitions of its own, the component takes the stored table's indexes, and the field
  // list picks PatMeas because PatNum leads it.
  table.AdvIndexDefs().clear();
  table.SetIndexFieldNames("PatNum");
  table.Open();
  EXPECT_EQ(table.Cursor()->ActiveIndexName(), "PatMeas");
  // Example with {2, 1, 3}: two measures of patient 1, one of patient 2, three of patient 3, in
  // key order.
  EXPECT_EQ(Column(table, "Value"),
            (std::vector<std::string>{"v1.1", "v1.2", "v2.1", "v3.1", "v3.2", "v3.3"}));

  // A field list no index leads with: the framework's message, named.
  EXPECT_EQ(MessageOf([&] { table.SetIndexFieldNames("Value"); }),
            "Measures: No index for fields 'Value'");

  TQELTable closed;
  closed.SetName("Closed");
  closed.SetDatabaseName(path);
  closed.SetTableName("Personal measures");
  // The same check on a closed table happens at Open, which then fails and leaves it inactive.
  closed.SetIndexFieldNames("MeasNo");
  EXPECT_EQ(MessageOf([&] { closed.Open(); }), "Closed: No index for fields 'MeasNo'");
  EXPECT_FALSE(closed.Active());
}

TEST_F(TableTest, IndexChangeOnAnOpenTableReordersAndDropsTheRange) {
  const std::string path = NewFile("switch.QEL");
  // {3, 0, 2} stores v1.1 to v1.3 and v3.1, v3.2; the range on PatNum 3 keeps the last two.
  MakePatients(path, {3, 0, 2});
  TQELTable table;
  table.SetDatabaseName(path);
  table.SetTableName("Personal measures");
  table.Open();
  table.AddIndex("ByValueDesc", "Value", "Value", "", platform::ixDescending);
  table.SetIndexName("PatMeas");
  table.SetRange({Variant(int32_t{3})}, {Variant(int32_t{3})});
  EXPECT_EQ(Column(table, "Value"), (std::vector<std::string>{"v3.1", "v3.2"}));
  // The descending Value index shows all five rows, so switching index dropped the range.
  table.SetIndexName("ByValueDesc");
  EXPECT_EQ(Column(table, "Value"),
            (std::vector<std::string>{"v3.2", "v3.1", "v1.3", "v1.2", "v1.1"}));
  EXPECT_EQ(table.IndexFieldNames(), "");
}

// ---------------------------------------------------------------------------
// Key searches and ranges over a case-insensitive name index

class KeySearchTest : public TableTest {
 protected:
  struct Person {
    std::string last;
    std::string first;
    int32_t dob;
  };

  // A fixed seed makes the 1000 rows the same on every run.
  void SetUp() override {
    path_ = NewFile("names.QEL");
    // Case variants of one name (Smith, SMITH, smith) sit among near neighbours (Smit, Smitha,
    // Smj, Smyth), so bounds just below and above a name are probed.
    const std::vector<std::string> lasts = {"Adams", "Baker",  "Jones", "Smith", "SMITH",
                                            "smith", "Smitha", "Smj",   "Smyth", "Taylor",
                                            "jones", "Young",  "Smit"};
    const std::vector<std::string> firsts = {"Ann", "bob", "Carl", "dora", "Eve", "frank"};
    std::mt19937 random(20261213);
    for (int i = 0; i < 1000; ++i) {
      people_.push_back({lasts[random() % lasts.size()], firsts[random() % firsts.size()],
                         static_cast<int32_t>(19000000 + i)});
    }
    TQELTable table;
    table.SetDatabaseName(path_);
    table.SetTableName("People");
    table.AdvFieldDefs().push_back(Field("Last", aftString, 30));
    table.AdvFieldDefs().push_back(Field("First", aftString, 30));
    table.AdvFieldDefs().push_back(Field("DOB", aftInteger));
    TQELAdvIndexDef index = Index("Last first DOB", "Last;First;DOB");
    // Last and First compare without case, while DOB, the third key field, compares as a number.
    index.case_insensitive_fields = "Last;First";
    table.AdvIndexDefs().push_back(index);
    table.CreateTable();
    table.Open();
    for (const Person& p : people_) {
      table.Append();
      table.FieldByName("Last")->SetAsString(p.last);
      table.FieldByName("First")->SetAsString(p.first);
      table.FieldByName("DOB")->SetAsInteger(p.dob);
      table.Post();
    }
    sorted_ = people_;
    // Mirrors the index: lower-cased last and first names, then DOB.
    std::sort(sorted_.begin(), sorted_.end(), [](const Person& a, const Person& b) {
      return std::make_tuple(Lower(a.last), Lower(a.first), a.dob) <
             std::make_tuple(Lower(b.last), Lower(b.first), b.dob);
    });
    table_.SetDatabaseName(path_);
    table_.SetTableName("People");
    table_.SetIndexName("Last first DOB");
    table_.Open();
  }

  int32_t Dob() const { return table_.FieldByName("DOB")->AsInteger(); }
  // Position in the sorted list of the first person whose last name is not
  // below `last` (or above it with `after`).
  size_t FirstAtOrAfter(const std::string& last, bool after) const {
    for (size_t i = 0; i < sorted_.size(); ++i) {
      const std::string l = Lower(sorted_[i].last);
      if (after ? l > Lower(last) : l >= Lower(last)) return i;
    }
    return sorted_.size();
  }
  std::vector<int32_t> VisibleDobs() {
    std::vector<int32_t> out;
    table_.First();
    while (!table_.Eof()) {
      out.push_back(Dob());
      table_.Next();
    }
    return out;
  }
  // Half-open: positions from up to but not including to.
  std::vector<int32_t> SortedDobs(size_t from, size_t to) const {
    std::vector<int32_t> out;
    for (size_t i = from; i < to; ++i) out.push_back(sorted_[i].dob);
    return out;
  }
  // The range over the last names, with one key field.
  void LastNameRange(const std::string& low, bool low_exclusive, const std::string& high,
                     bool high_exclusive) {
    table_.SetRangeStart();
    table_.FieldByName("Last")->SetAsString(low);
    // One key field, so only Last is compared and First and DOB play no part in the bound.
    table_.SetKeyFieldCount(1);
    table_.SetKeyExclusive(low_exclusive);
    table_.SetRangeEnd();
    table_.FieldByName("Last")->SetAsString(high);
    table_.SetKeyFieldCount(1);
    table_.SetKeyExclusive(high_exclusive);
    table_.ApplyRange();
  }

  std::string path_;
  std::vector<Person> people_;
  std::vector<Person> sorted_;
  TQELTable table_;
};

TEST_F(KeySearchTest, TheIndexOrdersLikeTheSortedList) {
  // Walking the whole index must give the same DOBs, in the same order, as the list sorted in
  // memory.
  EXPECT_EQ(VisibleDobs(), SortedDobs(0, sorted_.size()));
}

TEST_F(KeySearchTest, ExactSearchFindsTheFirstOfTheNameInAnyCase) {
  // A lower-case key finds the first row of the whole Smith group, whatever case each stored row
  // has.
  ASSERT_TRUE(table_.FindKey({Variant(std::string("smith"))}));
  EXPECT_EQ(Dob(), sorted_[FirstAtOrAfter("smith", false)].dob);

  // The same through the key buffer.
  table_.Last();
  table_.SetKey();
  table_.FieldByName("Last")->SetAsString("JONES");
  table_.SetKeyFieldCount(1);
  EXPECT_TRUE(table_.GotoKey());
  EXPECT_EQ(Dob(), sorted_[FirstAtOrAfter("jones", false)].dob);

  // Two key fields.
  ASSERT_TRUE(table_.FindKey({Variant(std::string("SMITH")), Variant(std::string("EVE"))}));
  const auto it = std::find_if(sorted_.begin(), sorted_.end(), [](const Person& p) {
    return Lower(p.last) == "smith" && Lower(p.first) == "eve";
  });
  ASSERT_NE(it, sorted_.end());
  EXPECT_EQ(Dob(), it->dob);
}

TEST_F(KeySearchTest, AFailedExactSearchKeepsThePosition) {
  table_.First();
  // Any position will do; it only has to differ from where a search would land.
  table_.MoveBy(17);
  const int32_t before = Dob();
  // "Smk" falls between Smj and Smyth and matches nothing; "Zebra" sorts past every name.
  EXPECT_FALSE(table_.FindKey({Variant(std::string("Smk"))}));
  EXPECT_EQ(Dob(), before);
  EXPECT_FALSE(table_.FindKey({Variant(std::string("Zebra"))}));
  EXPECT_EQ(Dob(), before);
}

TEST_F(KeySearchTest, NearestSearchStopsAtTheFirstNameNotBelowTheKey) {
  // Smj exists, so nearest lands on its first row. Smk does not exist, so the search stops on the
  // first name above it, the first Smyth.
  table_.FindNearest({Variant(std::string("Smj"))});
  EXPECT_EQ(Dob(), sorted_[FirstAtOrAfter("Smj", false)].dob);
  table_.FindNearest({Variant(std::string("Smk"))});
  EXPECT_EQ(Dob(), sorted_[FirstAtOrAfter("Smk", false)].dob);

  // Exclusive: the first after the key.
  table_.SetKey();
  table_.FieldByName("Last")->SetAsString("smith");
  table_.SetKeyFieldCount(1);
  // Exclusive skips the whole smith group and stops at the first Smitha.
  table_.SetKeyExclusive(true);
  table_.GotoNearest();
  EXPECT_EQ(Dob(), sorted_[FirstAtOrAfter("smith", true)].dob);
}

TEST_F(KeySearchTest, RangesSelectExactlyTheirKeysAndCancelShowsAll) {
  const size_t smiths = FirstAtOrAfter("smith", false);
  const size_t after_smiths = FirstAtOrAfter("smith", true);
  ASSERT_GT(after_smiths, smiths);

  // Both bounds compare equal without case, so the range holds exactly the Smith group.
  LastNameRange("smith", false, "Smith", false);
  EXPECT_EQ(VisibleDobs(), SortedDobs(smiths, after_smiths));
  for (const std::string& last : Column(table_, "Last")) EXPECT_EQ(Lower(last), "smith");

  struct Case {
    std::string low;
    bool low_exclusive;
    std::string high;
    bool high_exclusive;
  };
  const std::vector<Case> cases = {
      {"Jones", false, "Smith", false},
      {"Jones", true, "Smith", false},
      {"Jones", false, "Smith", true},
      {"Jones", true, "Smith", true},
      {"Smit", true, "Smj", true},
  };
  for (const Case& c : cases) {
    LastNameRange(c.low, c.low_exclusive, c.high, c.high_exclusive);
    const size_t from = FirstAtOrAfter(c.low, c.low_exclusive);
    // An inclusive high bound ends after its name, and an exclusive one ends before it, hence the
    // negation.
    const size_t to = FirstAtOrAfter(c.high, !c.high_exclusive);
    // Example: Jones exclusive to Smith exclusive starts after the last jones and ends before the
    // first smith, leaving only the Smit rows.
    EXPECT_EQ(VisibleDobs(), SortedDobs(from, to))
        << c.low << (c.low_exclusive ? " excl" : "") << " .. " << c.high
        << (c.high_exclusive ? " excl" : "");
  }

  // Editing one bound keeps the other.
  LastNameRange("Baker", false, "Jones", false);
  // Only the end bound is edited. The start bound, Baker, stays assigned and applied as before.
  table_.EditRangeEnd();
  table_.FieldByName("Last")->SetAsString("Smith");
  table_.ApplyRange();
  EXPECT_EQ(VisibleDobs(),
            SortedDobs(FirstAtOrAfter("Baker", false), FirstAtOrAfter("Smith", true)));

  // Cancel in the set-key state restores the bound as it was.
  table_.EditRangeStart();
  table_.FieldByName("Last")->SetAsString("Young");
  // Cancel copies back the bound saved at EditRangeStart, so Young never reaches the range.
  table_.Cancel();
  table_.ApplyRange();
  EXPECT_EQ(VisibleDobs(),
            SortedDobs(FirstAtOrAfter("Baker", false), FirstAtOrAfter("Smith", true)));

  table_.CancelRange();
  EXPECT_EQ(VisibleDobs(), SortedDobs(0, sorted_.size()));
}

TEST_F(KeySearchTest, OnlyIndexFieldsTakeKeyValues) {
  table_.SetKey();
  // DOB is the index's third field, so it takes a key value without error.
  EXPECT_EQ(CodeOf([&] { table_.FieldByName("DOB")->SetAsInteger(1); }), 0);
  table_.Cancel();
  table_.SetIndexName("");
  table_.SetKey();
  // With no index selected no field is a key field, and assigning one in the set-key state raises
  // 20019.
  EXPECT_EQ(CodeOf([&] { table_.FieldByName("Last")->SetAsString("x"); }), 20019);
  table_.Cancel();
}

// ---------------------------------------------------------------------------
// Master/detail

TEST_F(TableTest, ADetailFollowsItsMastersCurrentRecord) {
  const std::string path = NewFile("md.QEL");
  // {2, 0, 3}: the master's second patient has no measures, so the detail shows nothing there.
  MakePatients(path, {2, 0, 3});
  TQELTable master;
  master.SetDatabaseName(path);
  master.SetTableName("Patients");
  master.SetIndexName("ByNum");
  platform::TDataSource source;
  source.SetDataSet(&master);
  TQELTable detail;
  detail.SetDatabaseName(path);
  detail.SetTableName("Personal measures");
  // The detail picks its index from the field list, and its range follows the master's PatNum.
  detail.SetIndexFieldNames("PatNum;MeasNo");
  detail.SetMasterSource(&source);
  detail.SetMasterFields("PatNum");
  master.Open();
  detail.Open();
  EXPECT_EQ(Column(detail, "Value"), (std::vector<std::string>{"v1.1", "v1.2"}));
  master.Next();
  EXPECT_TRUE(detail.IsEmpty());
  master.Next();
  EXPECT_EQ(Column(detail, "Value"), (std::vector<std::string>{"v3.1", "v3.2", "v3.3"}));
  master.First();
  EXPECT_EQ(Column(detail, "Value"), (std::vector<std::string>{"v1.1", "v1.2"}));

  // A new detail row carries the master's key before OnNewRecord runs.
  master.Next();
  int32_t seen = -1;
  detail.OnNewRecord = [&](platform::TDataSet& d) {
    seen = d.FieldByName("PatNum")->AsInteger();
    d.FieldByName("MeasNo")->SetAsInteger(1);
  };
  detail.Append();
  // OnNewRecord already sees PatNum 2: the master's value is written into the key field before the
  // new-record handler runs.
  EXPECT_EQ(seen, 2);
  detail.FieldByName("Value")->SetAsString("v2.1");
  detail.Post();
  // The detail, still ranged on patient 2, now shows the one new row.
  EXPECT_EQ(Column(detail, "Value"), (std::vector<std::string>{"v2.1"}));

  // The master closing lifts the range.
  master.Close();
  // With the master closed the detail shows every row: 2 + 3 stored and the new one.
  EXPECT_EQ(Column(detail, "Value").size(), 6u);
}

TEST_F(TableTest, AnEmptyMasterShowsNoDetailRows) {
  const std::string path = NewFile("empty.QEL");
  MakePatients(path, {2, 1});
  TQELTable master;
  master.SetDatabaseName(path);
  master.SetTableName("Patients");
  master.SetIndexName("ByNum");
  master.Open();
  // No patient numbers fall between 50 and 60, so the master has no current record.
  master.SetRange({Variant(int32_t{50})}, {Variant(int32_t{60})});
  ASSERT_TRUE(master.IsEmpty());
  platform::TDataSource source;
  source.SetDataSet(&master);
  TQELTable detail;
  detail.SetDatabaseName(path);
  detail.SetTableName("Personal measures");
  detail.SetIndexName("PatMeas");
  detail.SetMasterSource(&source);
  detail.SetMasterFields("PatNum");
  detail.Open();
  EXPECT_TRUE(detail.IsEmpty());
  detail.Append();
  // With no master record, the new detail row gets no PatNum.
  EXPECT_TRUE(detail.FieldByName("PatNum")->IsNull());
  detail.Cancel();
}

TEST_F(TableTest, MasterLinksRefuseCirclesAndTooManyFields) {
  const std::string path = NewFile("links.QEL");
  MakePatients(path, {1});
  TQELTable a;
  a.SetName("A");
  platform::TDataSource source_a;
  source_a.SetDataSet(&a);
  TQELTable b;
  b.SetName("B");
  platform::TDataSource source_b;
  source_b.SetDataSet(&b);
  b.SetMasterSource(&source_a);
  // A link back through another dataset is refused, and so is a link to itself; the refused source
  // is not kept.
  EXPECT_EQ(MessageOf([&] { a.SetMasterSource(&source_b); }),
            "A: Circular datalinks are not allowed");
  EXPECT_EQ(MessageOf([&] { a.SetMasterSource(&source_a); }),
            "A: Circular datalinks are not allowed");
  EXPECT_EQ(a.MasterSource(), nullptr);

  TQELTable master;
  master.SetDatabaseName(path);
  master.SetTableName("Personal measures");
  master.Open();
  platform::TDataSource source;
  source.SetDataSet(&master);
  TQELTable detail;
  detail.SetName("Detail");
  detail.SetDatabaseName(path);
  detail.SetTableName("Patients");
  detail.SetIndexName("ByNum");
  detail.SetMasterSource(&source);
  // Two master fields against ByNum's single key field: the master range check raises at open, and
  // the table stays closed.
  detail.SetMasterFields("PatNum;MeasNo");
  EXPECT_EQ(MessageOf([&] { detail.Open(); }), "Detail: Field index out of range");
  EXPECT_FALSE(detail.Active());
}

// ---------------------------------------------------------------------------
// Table operations

TEST_F(TableTest, CreateTableChecksItsDefinitions) {
  const std::string path = NewFile("create.QEL");
  struct Case {
    std::string name;
    std::function<void(TQELTable&)> define;
    int32_t code;
    std::string message;
  };
  // Each case breaks one rule of the definitions. The code is checked, and the message only where
  // one is given.
  const std::vector<Case> cases = {
      {"char without size",
       [](TQELTable& t) { t.AdvFieldDefs().push_back(Field("C", aftChar, 0)); }, 30453,
       "Cannot create table 'T' with field: C CHAR(0)"},
      {"bytes without size",
       [](TQELTable& t) { t.AdvFieldDefs().push_back(Field("B", aftBytes, -1)); }, 30453, ""},
      {"no name",
       [](TQELTable& t) {
         t.AdvFieldDefs().push_back(Field("A", aftInteger));
         t.AdvFieldDefs().push_back(Field("", aftInteger));
       },
       30499, ""},
      {"compression mode 0",
       [](TQELTable& t) {
         auto blob = Field("Data", aftBlob);
         blob->blob_compression_algorithm = 1;
         blob->blob_compression_mode = 0;
         t.AdvFieldDefs().push_back(std::move(blob));
       },
       20257,
       "Invalid BlobCompressionMode (must be in 1..9 range) for blob field 'Data'. Cannot "
       "create table 'T'"},
      {"compression mode 10",
       [](TQELTable& t) {
         auto blob = Field("Data", aftMemo);
         blob->blob_compression_algorithm = 2;
         blob->blob_compression_mode = 10;
         t.AdvFieldDefs().push_back(std::move(blob));
       },
       20257, ""},
  };
  for (const Case& c : cases) {
    TQELTable table;
    table.SetDatabaseName(path);
    table.SetTableName("T");
    c.define(table);
    try {
      table.CreateTable();
      ADD_FAILURE() << c.name << ": created";
    } catch (const EQELException& e) {
      EXPECT_EQ(e.NativeError(), c.code) << c.name;
      if (!c.message.empty()) {
        EXPECT_EQ(e.Text(), c.message) << c.name;
      }
    }
    // A refused definition leaves no table behind.
    EXPECT_FALSE(table.Exists()) << c.name;
  }

  // A sound definition: sizes of unsized types are dropped, a GUID gets 38,
  // and the constraints come from the required fields and the indexes.
  TQELTable table;
  table.SetDatabaseName(path);
  table.SetTableName("T");
  // Size 99 on an integer is accepted here and dropped, as Size() of 0 shows below.
  table.AdvFieldDefs().push_back(Field("id", aftInteger, 99, true));
  table.AdvFieldDefs().push_back(Field("a", aftString, 10, true));
  table.AdvFieldDefs().push_back(Field("b", aftInteger));
  table.AdvFieldDefs().push_back(Field("g", aftGuid));
  auto blob = Field("Data", aftBlob);
  blob->blob_compression_algorithm = 1;
  blob->blob_compression_mode = 9;
  table.AdvFieldDefs().push_back(std::move(blob));
  table.AdvIndexDefs().push_back(Index("PK", "id", true));
  table.AdvIndexDefs().push_back(Index("AB", "a;b", false, true));
  table.CreateTable();
  EXPECT_TRUE(table.Exists());
  table.Open();
  const TQELFieldDefs& defs = table.Cursor()->FieldDefs();
  EXPECT_EQ(defs.Field(0).Size(), 0);
  // The GUID field, fourth in the list, is given size 38.
  EXPECT_EQ(defs.Field(3).Size(), 38);
  std::vector<std::string> names;
  const TQELConstraintDefs& constraints = table.Cursor()->ConstraintDefs();
  for (int32_t i = 0; i < constraints.Count(); ++i) names.push_back(constraints.Item(i).Name());
  // Constraint names are built from the kind and the field names, such as C_PK$id for the primary
  // index on id.
  EXPECT_NE(std::find(names.begin(), names.end(), "C_PK$id"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "C_Unique$a$b"), names.end());
  // NOT NULL is enforced for the required fields.
  table.Append();
  table.FieldByName("id")->SetAsInteger(1);
  // "a" is required and unset, so the post is refused and no row is stored.
  EXPECT_ANY_THROW(table.Post());
  table.Cancel();
  EXPECT_EQ(table.RecordCount(), 0);
}

TEST_F(TableTest, TableOperationsRefuseToRunInATransaction) {
  const std::string path = NewFile("tx.QEL");
  MakePatients(path, {1});
  TQELDatabase db;
  db.SetDatabaseName("Clinic");
  db.SetDatabaseFileName(path);
  db.Open();
  // Every operation below is tried while this transaction is open; each must raise its own code.
  db.StartTransaction();
  TQELTable table;
  table.SetDatabaseName("Clinic");
  table.SetTableName("Patients");
  struct Case {
    const char* operation;
    int32_t code;
    std::function<void()> run;
  };
  const std::vector<Case> cases = {
      {"CreateTable", 20182,
       [&] {
         TQELTable t;
         t.SetDatabaseName("Clinic");
         t.SetTableName("New");
         t.AdvFieldDefs().push_back(Field("X", aftInteger));
         t.CreateTable();
       }},
      {"DeleteTable", 20183, [&] { table.DeleteTable(); }},
      {"RenameTable", 20181, [&] { table.RenameTable("P2"); }},
      {"AddIndex", 20175, [&] { table.AddIndex("ByName", "Name", "", "", 0); }},
      {"DeleteIndex", 20177, [&] { table.DeleteIndex("ByNum"); }},
      {"RenameField", 20179, [&] { table.RenameField("Name", "FullName"); }},
  };
  for (const Case& c : cases) {
    try {
      c.run();
      ADD_FAILURE() << c.operation << " ran";
    } catch (const EQELException& e) {
      EXPECT_EQ(e.NativeError(), c.code);
      // The message names the operation through the same text as the case's label.
      EXPECT_EQ(e.Text(), std::string("Cannot perform '") + c.operation +
                                 "' operation on a database in transaction");
    }
  }
  // After the rollback the same table still exists, and renaming it now succeeds.
  db.Rollback();
  EXPECT_TRUE(table.Exists());
  table.RenameTable("P2");
  EXPECT_EQ(table.TableName(), "P2");
  EXPECT_TRUE(table.Exists());
  db.Close();
}

TEST_F(TableTest, IndexesAreAddedAndDeletedWithTheirChecks) {
  const std::string path = NewFile("idx.QEL");
  MakePatients(path, {1, 1});
  TQELTable table;
  table.SetDatabaseName(path);
  table.SetTableName("Patients");
  // Checks before anything is stored: no name gives 20046, blank fields 20047, and a field the
  // table lacks 20050.
  EXPECT_EQ(CodeOf([&] { table.AddIndex("", "Name", "", "", 0); }), 20046);
  EXPECT_EQ(CodeOf([&] { table.AddIndex("X", " ", "", "", 0); }), 20047);
  EXPECT_EQ(CodeOf([&] { table.AddIndex("X", "Name;Fax", "", "", 0); }), 20050);
  // The arguments are name, fields, descending fields, case-insensitive fields and options; here
  // Name descends and compares with case.
  table.AddIndex("ByName", "Name", "Name", "", platform::ixDescending);
  table.UpdateIndexDefs();
  const platform::TIndexDef* def = table.IndexDefs().FindIndex("ByName");
  ASSERT_NE(def, nullptr);
  EXPECT_EQ(def->Fields(), "Name");
  EXPECT_TRUE(def->Options() & platform::ixDescending);
  EXPECT_FALSE(def->Options() & platform::ixCaseInsensitive);
  EXPECT_TRUE(table.IndexDefs().FindIndex("ByNum")->Options() & platform::ixPrimary);

  table.SetIndexName("ByName");
  table.Open();
  // Descending names put patient 2 before patient 1.
  EXPECT_EQ(Column(table, "Name"), (std::vector<std::string>{"patient 2", "patient 1"}));
  table.Close();
  table.DeleteIndex("ByName");
  table.UpdateIndexDefs();
  EXPECT_EQ(table.IndexDefs().FindIndex("ByName"), nullptr);
  // Deleting an index that is gone raises 20021.
  EXPECT_EQ(CodeOf([&] { table.DeleteIndex("ByName"); }), 20021);
}

TEST_F(TableTest, EmptyRenameFieldAndDeleteWorkOnTheStoredTable) {
  const std::string path = NewFile("ops.QEL");
  MakePatients(path, {2, 2});
  TQELTable table;
  table.SetDatabaseName(path);
  table.SetTableName("Personal measures");
  // Renaming works on the stored table while the component is closed.
  table.RenameField("Value", "Reading");
  table.Open();
  EXPECT_NE(table.FindField("Reading"), nullptr);
  EXPECT_EQ(table.FindField("Value"), nullptr);
  EXPECT_EQ(table.RecordCount(), 4);
  // Emptying is refused while open. Once closed, the table is emptied and reopens with no rows.
  EXPECT_THROW(table.EmptyTable(), platform::EDatabaseError);
  table.Close();
  table.EmptyTable();
  table.Open();
  EXPECT_EQ(table.RecordCount(), 0);
  // Deleting closes the table first.
  table.DeleteTable();
  EXPECT_FALSE(table.Active());
  EXPECT_FALSE(table.Exists());
}

TEST_F(TableTest, InitFieldDefsReadsAClosedTablesDefinitions) {
  const std::string path = NewFile("defs.QEL");
  MakePatients(path, {});
  TQELTable table;
  table.SetDatabaseName(path);
  table.SetTableName("Patients");
  // Definitions are read from the file without opening the table or keeping the database held.
  table.InitFieldDefs();
  EXPECT_FALSE(table.Active());
  EXPECT_FALSE(table.HoldsDatabase());
  ASSERT_EQ(table.FieldDefs().Count(), 2);
  EXPECT_EQ(table.FieldDefs()[0].Name(), "PatNum");
  EXPECT_EQ(table.FieldDefs()[0].DataType(), platform::ftInteger);
  EXPECT_TRUE(table.FieldDefs()[0].Required());
  EXPECT_EQ(table.FieldDefs()[1].Size(), 30);
  EXPECT_FALSE(table.FieldDefs()[1].Required());
  ASSERT_EQ(table.AdvFieldDefs().size(), 2u);
  // The advanced definitions are filled as well; the second is the 30-character string.
  EXPECT_EQ(table.AdvFieldDefs()[1]->data_type, aftString);
}

// ---------------------------------------------------------------------------
// Copy, import and restructure

// T(ID integer, NAME string(20), DATA blob) with a primary index on ID and
// an index on NAME; every third row has a BLOB of its own length.
void MakeBlobTable(const std::string& path, const std::string& name, int rows) {
  TQELTable table;
  table.SetDatabaseName(path);
  table.SetTableName(name);
  table.AdvFieldDefs().push_back(Field("ID", aftInteger, 0, true));
  table.AdvFieldDefs().push_back(Field("NAME", aftString, 20));
  table.AdvFieldDefs().push_back(Field("DATA", aftBlob));
  table.AdvIndexDefs().push_back(Index("BYID", "ID", true));
  table.AdvIndexDefs().push_back(Index("BYNAME", "NAME", false, false, true));
  table.CreateTable();
  table.Open();
  for (int i = 0; i < rows; ++i) {
    table.Append();
    table.FieldByName("ID")->SetAsInteger(i);
    // NAME counts down, so the names run opposite to the IDs. Example with 120 rows: ID 0 is "name
    // 120".
    table.FieldByName("NAME")->SetAsString("name " + std::to_string(rows - i));
    if (i % 3 == 0) {
      // Example: row 3 gets 10 + 3 * 37 = 121 'd' characters. Rows 1 and 2 stay null.
      table.FieldByName("DATA")->SetAsString(
          std::string(static_cast<size_t>(10 + i * 37), static_cast<char>('a' + i % 26)));
    }
    table.Post();
  }
}

// Every row as "ID|NAME|DATA" (DATA "null" when empty), in ID order.
std::vector<std::string> Rows(const std::string& path, const std::string& name) {
  TQELTable table;
  table.SetDatabaseName(path);
  table.SetTableName(name);
  table.Open();
  std::vector<std::string> rows;
  for (table.First(); !table.Eof(); table.Next()) {
    platform::TField* data = table.FieldByName("DATA");
    rows.push_back(table.FieldByName("ID")->AsString() + "|" +
                   table.FieldByName("NAME")->AsString() + "|" +
                   (data->IsNull() ? std::string("null") : data->AsString()));
  }
  std::sort(rows.begin(), rows.end(), [](const std::string& a, const std::string& b) {
    // std::stoi reads only the leading digits before the first '|', so rows sort by ID as numbers.
    return std::stoi(a) < std::stoi(b);
  });
  return rows;
}

std::vector<std::string> IndexSummary(const std::string& path, const std::string& name) {
  TQELTable table;
  table.SetDatabaseName(path);
  table.SetTableName(name);
  // Index definitions are read without opening the table, then rendered as name:fields:options.
  table.UpdateIndexDefs();
  std::vector<std::string> out;
  for (int i = 0; i < table.IndexDefs().Count(); ++i) {
    const platform::TIndexDef& def = table.IndexDefs()[i];
    out.push_back(def.Name() + ":" + def.Fields() + ":" + std::to_string(def.Options()));
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> TableNames(const std::string& path) {
  TQELDatabase db;
  db.SetDatabaseName("Names");
  db.SetDatabaseFileName(path);
  std::vector<std::string> names;
  // The database component is only named and pointed at the file, not opened here.
  db.GetTableNames(names);
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(TableTest, CopyTableIntoAnotherFileKeepsRowsIndexesAndBlobs) {
  const std::string source = NewFile("source.QEL");
  const std::string target = NewFile("target.QEL");
  MakeBlobTable(source, "T", 120);
  TQELTable table;
  table.SetDatabaseName(source);
  table.SetTableName("T");
  std::string log;
  bool go_on = true;
  std::vector<int32_t> progress;
  table.OnCopyProgress = [&](TQELTable&, int32_t percent, bool&) { progress.push_back(percent); };
  // Arguments as used throughout: target name, log, progress bounds, copy indexes, overwrite,
  // collect errors, field list, target database, and the go-on flag.
  table.CopyTable("Copy", log, 0, 100, true, false, false, "", target, go_on);
  EXPECT_EQ(log, "");
  EXPECT_FALSE(table.Active());
  const std::vector<std::string> rows = Rows(source, "T");
  ASSERT_EQ(rows.size(), 120u);
  EXPECT_EQ(Rows(target, "Copy"), rows);
  EXPECT_EQ(IndexSummary(target, "Copy"), IndexSummary(source, "T"));
  // Both the primary ID index and the NAME index are in the copy, options included.
  EXPECT_EQ(IndexSummary(source, "T").size(), 2u);
  // Progress every two records (120 / 100 + 1), rising to the upper bound.
  ASSERT_EQ(progress.size(), 60u);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_EQ(progress.back(), 100);

  // An open table stays open on its record; the copy goes without indexes.
  table.SetIndexName("BYID");
  table.Open();
  // MoveBy(5) from the first BYID record lands on ID 5, which the copy must leave current.
  table.MoveBy(5);
  table.CopyTable("Bare", log, 0, 100, false, false, false, "", "", go_on);
  EXPECT_TRUE(table.Active());
  EXPECT_EQ(table.FieldByName("ID")->AsInteger(), 5);
  EXPECT_EQ(Rows(source, "Bare"), rows);
  EXPECT_TRUE(IndexSummary(source, "Bare").empty());
  table.Close();

  // Onto itself: refused, or logged when errors are collected.
  EXPECT_EQ(CodeOf([&] { table.CopyTable("t", log, 0, 100, true, false, false, "", "", go_on); }),
            30447);
  table.CopyTable("T", log, 0, 100, true, false, true, "", "", go_on);
  // With errors collected, the refusal becomes a log line with the file and table name instead of
  // an exception.
  EXPECT_EQ(log, "Cannot copy table '" + source + ".T' into it self\r\n");
}

TEST_F(TableTest, CopyOverwritesOrKeepsAnExistingTargetAndStopsWhenAborted) {
  const std::string path = NewFile("abort.QEL");
  MakeBlobTable(path, "T", 90);
  MakeBlobTable(path, "Old", 4);
  TQELTable table;
  table.SetDatabaseName(path);
  table.SetTableName("T");
  std::string log;
  bool go_on = true;
  // Kept: the rows are added, those whose key is taken are logged.
  table.CopyTable("Old", log, 0, 100, true, false, true, "", "", go_on);
  // Old holds IDs 0 to 3. Of T's 90 rows those four keys are taken, so 86 are added.
  EXPECT_EQ(Rows(path, "Old").size(), 4u + 86u);
  // Refused rows are numbered from 1, so IDs 0 to 3 appear as records #1 to #4.
  for (int record = 1; record <= 4; ++record) {
    EXPECT_NE(log.find("Error copying table \"T\". Record #" + std::to_string(record) +
                       " was not imported due to error: "),
              std::string::npos)
        << log;
  }
  EXPECT_EQ(log.find("Record #5 "), std::string::npos);
  // Without collecting, the first refused record raises.
  EXPECT_ANY_THROW(table.CopyTable("Old", log, 0, 100, true, false, false, "", "", go_on));
  log.clear();
  // Overwriting replaces Old's rows with exactly T's.
  table.CopyTable("Old", log, 0, 100, true, true, false, "", "", go_on);
  EXPECT_EQ(Rows(path, "Old"), Rows(path, "T"));

  int calls = 0;
  // proceed turns false on the third call.
  table.OnCopyProgress = [&](TQELTable&, int32_t, bool& proceed) { proceed = ++calls < 3; };
  table.CopyTable("Part", log, 0, 10, true, false, false, "", "", go_on);
  EXPECT_FALSE(go_on);
  EXPECT_EQ(log, "Terminated by User.\r\n");
  // Steps of min(30, 90 / 10 + 1) = 10 records: stopped after the third.
  EXPECT_EQ(Rows(path, "Part").size(), 30u);
}

// A copy that fails part way leaves the target's name as it was: no new
// table with part of the rows, and an overwritten table whole.
TEST_F(TableTest, AFailedCopyLeavesTheTargetAsItWas) {
  const std::string path = NewFile("failed_copy.QEL");
  MakeBlobTable(path, "T", 90);
  MakeBlobTable(path, "Old", 4);
  const std::vector<std::string> old_rows = Rows(path, "Old");
  TQELTable table;
  table.SetDatabaseName(path);
  table.SetTableName("T");
  int calls = 0;
  // Throwing from the progress handler on its third call makes the copy fail part way through.
  table.OnCopyProgress = [&](TQELTable&, int32_t, bool&) {
    if (++calls == 3) throw EQELException(10999, "the copy broke");
  };
  struct Case {
    const char* target;
    bool overwrite;
  };
  // Once for a new target and once for overwriting an existing one.
  for (const Case& c : {Case{"Fresh", false}, Case{"Old", true}}) {
    SCOPED_TRACE(c.target);
    calls = 0;
    std::string log;
    bool go_on = true;
    EXPECT_EQ(MessageOf([&] {
                table.CopyTable(c.target, log, 0, 10, true, c.overwrite, false, "", "", go_on);
              }),
              "the copy broke - Native error: 10999");
    EXPECT_EQ(calls, 3);
    // Neither a partly filled Fresh nor any other table is left in the file.
    EXPECT_EQ(TableNames(path), (std::vector<std::string>{"Old", "T"}));
    EXPECT_EQ(Rows(path, "Old"), old_rows);
  }
  // Without the failure the overwrite takes the copied rows.
  table.OnCopyProgress = nullptr;
  std::string log;
  bool go_on = true;
  table.CopyTable("Old", log, 0, 100, true, true, false, "", "", go_on);
  EXPECT_EQ(log, "");
  EXPECT_EQ(Rows(path, "Old"), Rows(path, "T"));
  EXPECT_EQ(TableNames(path), (std::vector<std::string>{"Old", "T"}));
}

TEST_F(TableTest, ImportTakesDefinitionsAndRowsOfAnyDataset) {
  const std::string path = NewFile("import.QEL");
  platform::testing::TestMemoryDataSet source;
  // Codes are 100 down to 94, so key order reverses insertion order.
  source.FieldDefs().Add("Code", platform::ftInteger, 0, true);
  source.FieldDefs().Add("Label", platform::ftString, 12);
  source.Open();
  for (int i = 0; i < 7; ++i) {
    source.Append();
    source.FieldByName("Code")->SetAsInteger(100 - i);
    source.FieldByName("Label")->SetAsString("label " + std::to_string(i));
    source.Post();
  }
  platform::TIndexDefs indexes;
  // The unnamed primary index gets the name idxPrimaryKey, and the index with no fields is
  // skipped.
  indexes.Add("", "Code", platform::ixPrimary | platform::ixUnique);
  indexes.Add("Bad", "", 0);
  indexes.Add("ByLabel", "Label", 0);
  TQELTable table;
  table.SetDatabaseName(path);
  table.SetTableName("Imported");
  std::string log;
  // A skipped index is logged, so the import answers false though every row arrived.
  EXPECT_FALSE(table.ImportTable(source, log, &indexes));
  EXPECT_EQ(log, "Cannot import index 'Bad'. Index type is not supported, index skipped\r\n");
  table.UpdateIndexDefs();
  ASSERT_NE(table.IndexDefs().FindIndex("idxPrimaryKey"), nullptr);
  EXPECT_EQ(table.IndexDefs().FindIndex("idxPrimaryKey")->Fields(), "Code");
  EXPECT_NE(table.IndexDefs().FindIndex("ByLabel"), nullptr);
  table.SetIndexName("idxPrimaryKey");
  table.Open();
  EXPECT_EQ(Column(table, "Code"),
            (std::vector<std::string>{"94", "95", "96", "97", "98", "99", "100"}));
  // The highest code, 100, was the first row, "label 0".
  EXPECT_EQ(Column(table, "Label").back(), "label 0");
  table.Close();

  // A clean import answers true; a failing creation is logged.
  TQELTable again;
  again.SetDatabaseName(path);
  again.SetTableName("Again");
  std::string clean;
  // An engine table as source gives its definitions through its cursor, and nothing is logged.
  EXPECT_TRUE(again.ImportTable(table, clean));
  EXPECT_EQ(clean, "");
  TQELTable broken;
  broken.SetDatabaseName(path);
  broken.SetTableName("Broken");
  platform::testing::TestMemoryDataSet empty_char;
  empty_char.FieldDefs().Add("C", platform::ftString, 0);
  std::string failed;
  // A string field of size 0 makes creation fail, and the log starts with the creation error.
  EXPECT_FALSE(broken.ImportTable(empty_char, failed));
  EXPECT_EQ(failed.rfind("Error importing table. Cannot create table due to error: ", 0), 0u)
      << failed;
}

TEST_F(TableTest, RestructureKeepsRowsAndRestoresTheTableOnFailure) {
  const std::string path = NewFile("restructure.QEL");
  MakeBlobTable(path, "T", 40);
  const std::vector<std::string> before = Rows(path, "T");
  TQELTable table;
  table.SetDatabaseName(path);
  table.SetTableName("T");
  table.InitFieldDefs();
  table.UpdateIndexDefs();

  // Creation fails: nothing changes.
  table.AdvFieldDefs().push_back(Field("Bad", aftChar, 0));
  std::string log;
  EXPECT_FALSE(table.RestructureTable(log));
  EXPECT_EQ(log.rfind("Error restructuring table. Cannot create table due to error: ", 0), 0u);
  // Only T is listed: the failed copy leaves no table under a visible name.
  EXPECT_EQ(TableNames(path), (std::vector<std::string>{"T"}));
  EXPECT_EQ(Rows(path, "T"), before);
  table.AdvFieldDefs().pop_back();

  // Copying fails (a new required field no old row fills): every row stays.
  table.AdvFieldDefs().insert(table.AdvFieldDefs().begin() + 1, Field("Flag", aftInteger, 0, true));
  log.clear();
  EXPECT_FALSE(table.RestructureTable(log));
  EXPECT_NE(log.find("Cannot copy data"), std::string::npos) << log;
  EXPECT_EQ(TableNames(path), (std::vector<std::string>{"T"}));
  EXPECT_EQ(Rows(path, "T"), before);

  // Not required: the new field is empty, the rest kept.
  table.AdvFieldDefs()[1]->required = false;
  log.clear();
  EXPECT_TRUE(table.RestructureTable(log)) << log;
  EXPECT_EQ(log, "");
  EXPECT_EQ(TableNames(path), (std::vector<std::string>{"T"}));
  EXPECT_EQ(Rows(path, "T"), before);
  table.Open();
  ASSERT_EQ(table.FieldCount(), 4);
  EXPECT_EQ(table.Fields()[1]->FieldName(), "Flag");
  // Fields()[1] is the new Flag in every row.
  for (table.First(); !table.Eof(); table.Next()) EXPECT_TRUE(table.Fields()[1]->IsNull());
}

// Restructures whose copy spans several commit batches: every row arrives
// whatever batch it falls in, and a restructure stopped after a batch was
// committed still brings the old table back whole.
TEST_F(TableTest, RestructureAcrossCopyBatchesKeepsEveryRow) {
  // Two full batches plus five rows, so the copy needs three commits.
  constexpr int32_t kRows = 2 * TQELTable::kCopyBatchRows + 5;
  struct Case {
    const char* name;
    int32_t stop_at_percent;  // 0: runs to the end
  };
  for (const Case& c : {Case{"whole", 0}, Case{"stopped after a batch", 60}}) {
    SCOPED_TRACE(c.name);
    const std::string path = NewFile("batches" + std::to_string(c.stop_at_percent) + ".QEL");
    {
      TQELDatabase db;
      db.SetDatabaseName("Batches");
      db.SetDatabaseFileName(path);
      db.Open();
      TQELTable fill;
      fill.SetDatabaseName("Batches");
      fill.SetTableName("T");
      fill.AdvFieldDefs().push_back(Field("ID", aftInteger, 0, true));
      fill.AdvFieldDefs().push_back(Field("NAME", aftString, 20));
      fill.AdvIndexDefs().push_back(Index("BYID", "ID", true));
      fill.CreateTable();
      fill.Open();
      // One transaction for the fill, so it is committed once rather than per row.
      db.StartTransaction();
      for (int32_t i = 0; i < kRows; ++i) {
        fill.Append();
        fill.FieldByName("ID")->SetAsInteger(i);
        fill.FieldByName("NAME")->SetAsString("n" + std::to_string(i));
        fill.Post();
      }
      db.Commit();
      fill.Close();
    }
    TQELTable table;
    table.SetDatabaseName(path);
    table.SetTableName("T");
    table.InitFieldDefs();
    table.UpdateIndexDefs();
    // The restructure adds one optional column.
    table.AdvFieldDefs().push_back(Field("EXTRA", aftInteger));
    table.OnRestructureProgress = [&](TQELTable&, int32_t percent, bool& go_on) {
      // Percents run to 99 over 2 * B + 5 rows. At 60 about 1.2 * B rows have gone across, more
      // than one committed batch.
      if (c.stop_at_percent > 0 && percent >= c.stop_at_percent) go_on = false;
    };
    std::string log;
    const bool done = table.RestructureTable(log);
    EXPECT_EQ(done, c.stop_at_percent == 0);
    // A stop is reported only as the user's termination, with no copy error.
    EXPECT_EQ(log, done ? "" : "Terminated by User.\r\n");
    EXPECT_EQ(TableNames(path), (std::vector<std::string>{"T"}));

    TQELTable check;
    check.SetDatabaseName(path);
    check.SetTableName("T");
    check.SetIndexName("BYID");
    check.Open();
    // A stopped restructure leaves the old two-column table; a finished one has EXTRA too.
    EXPECT_EQ(check.FieldCount(), done ? 3 : 2);
    platform::TField* extra = check.FindField("EXTRA");
    int32_t expected = 0;
    for (check.First(); !check.Eof(); check.Next()) {
      const int32_t id = check.FieldByName("ID")->AsInteger();
      // IDs must follow 0, 1, 2 with no gap in BYID order, so no row is lost or doubled at a batch
      // boundary.
      ASSERT_EQ(id, expected);
      ASSERT_EQ(check.FieldByName("NAME")->AsString(), "n" + std::to_string(id));
      if (extra != nullptr) {
        ASSERT_TRUE(extra->IsNull());
      }
      ++expected;
    }
    EXPECT_EQ(expected, kRows);
  }
}

TEST_F(TableTest, InMemoryAndTemporaryTablesComeFromTheirDefinitions) {
  for (const bool temporary : {false, true}) {
    TQELTable table;
    if (temporary) {
      table.SetTemporaryTable(true);
      // A temporary table is bound to the TEMP database as soon as it is marked.
      EXPECT_EQ(table.DatabaseName(), "TEMP");
    } else {
      table.SetInMemory(true);
    }
    table.SetTableName(temporary ? "Scratch" : "Mem");
    table.FieldDefs().Add("K", platform::ftInteger, 0, true);
    table.FieldDefs().Add("S", platform::ftString, 8);
    // The definitions alone describe the table; no file is named, and Open creates it.
    table.IndexDefs().Add("ByS", "S", platform::ixCaseInsensitive);
    table.SetIndexFieldNames("S");
    table.Open();
    for (const char* text : {"pear", "Apple", "fig"}) {
      table.Append();
      // K is the text's length, so each row has a value for the required field.
      table.FieldByName("K")->SetAsInteger(static_cast<int32_t>(std::string(text).size()));
      table.FieldByName("S")->SetAsString(text);
      table.Post();
    }
    // The case-insensitive ByS index puts Apple first.
    EXPECT_EQ(Column(table, "S"), (std::vector<std::string>{"Apple", "fig", "pear"}));
    if (!temporary) {
      table.Append();
      EXPECT_ANY_THROW(table.Post());  // K is required
      table.Cancel();
    }
    table.Close();
  }
}

TEST_F(TableTest, DefinitionValuesGivenAsTextTakeTheFieldsType) {
  const std::string path = NewFile("values.QEL");
  TQELTable table;
  table.SetDatabaseName(path);
  table.SetTableName("V");
  table.AdvFieldDefs().push_back(Field("N", aftInteger));
  table.AdvFieldDefs().back()->min_value.SetString("");
  // The empty minimum means no lower bound; the maximum is given as text.
  table.AdvFieldDefs().back()->max_value.SetString("90");
  table.CreateTable();
  table.Open();
  struct Case {
    int32_t value;
    bool accepted;
  };
  // Compared as numbers ("100" would pass a text comparison with "90"),
  // without a lower bound.
  for (const Case& c : std::vector<Case>{{-5, true}, {90, true}, {100, false}, {91, false}}) {
    table.Append();
    table.FieldByName("N")->SetAsInteger(c.value);
    bool posted = true;
    try {
      table.Post();
    } catch (const std::exception&) {
      posted = false;
      table.Cancel();
    }
    EXPECT_EQ(posted, c.accepted) << c.value;
  }
}

TEST_F(TableTest, TheProviderInterfaceNamesKeysOrderAndRangesByParameters) {
  const std::string path = NewFile("provider.QEL");
  MakePatients(path, {2, 1, 3});
  TQELTable table;
  table.SetDatabaseName(path);
  // The command text becomes the table name.
  table.PSSetCommandText("Personal measures");
  EXPECT_EQ(table.PSGetTableName(), "Personal measures");
  table.SetIndexName("PatMeas");
  table.Open();
  // PatMeas is unique, so its fields are the key.
  EXPECT_EQ(table.PSGetKeyFields(), "PatNum;MeasNo");
  EXPECT_EQ(table.PSGetDefaultOrder(), "PatNum;MeasNo");
  table.AddIndex("ByValue", "Value", "", "", 0);
  table.SetIndexName("ByValue");
  // The default order follows the active index.
  EXPECT_EQ(table.PSGetDefaultOrder(), "Value");
  table.SetIndexName("PatMeas");

  platform::TParams by_name;
  // PatNum matches a key field's name, so the range holds patient 3's measures.
  by_name.CreateParam(platform::ftInteger, "PatNum", platform::ptInput).SetValue(int32_t{3});
  table.PSSetParams(by_name);
  EXPECT_EQ(Column(table, "Value"), (std::vector<std::string>{"v3.1", "v3.2", "v3.3"}));
  platform::TParams by_position;
  // Neither name matches a key field, so the values go by position: PatNum 1 and MeasNo 2, leaving
  // v1.2.
  by_position.CreateParam(platform::ftInteger, "p1", platform::ptInput).SetValue(int32_t{1});
  by_position.CreateParam(platform::ftInteger, "p2", platform::ptInput).SetValue(int32_t{2});
  table.PSSetParams(by_position);
  EXPECT_EQ(Column(table, "Value"), (std::vector<std::string>{"v1.2"}));
  // No parameters cancels the range, and all six rows show again.
  table.PSSetParams(platform::TParams());
  EXPECT_EQ(Column(table, "Value").size(), 6u);
  table.Close();

  // No unique index: every field is the key.
  TQELTable plain;
  plain.SetDatabaseName(path);
  plain.SetTableName("Plain");
  plain.AdvFieldDefs().push_back(Field("A", aftInteger));
  plain.AdvFieldDefs().push_back(Field("B", aftString, 4));
  plain.CreateTable();
  plain.Open();
  // With no unique or primary index, every data field is the key and there is no default order.
  EXPECT_EQ(plain.PSGetKeyFields(), "A;B");
  EXPECT_EQ(plain.PSGetDefaultOrder(), "");
}

TEST_F(TableTest, ANewRecordGetsItsMemoDefaultsAfterOnNewRecord) {
  const std::string path = NewFile("memo.QEL");
  TQELTable table;
  table.SetDatabaseName(path);
  table.SetTableName("Notes");
  table.AdvFieldDefs().push_back(Field("ID", aftInteger));
  table.AdvFieldDefs().push_back(Field("Note", aftMemo));
  // Note has a stored default; Plain has none.
  table.AdvFieldDefs().back()->default_value.SetString("no remarks yet");
  table.AdvFieldDefs().push_back(Field("Plain", aftMemo));
  table.CreateTable();
  table.Open();
  std::string seen_in_handler;
  table.OnNewRecord = [&](platform::TDataSet& d) {
    seen_in_handler = d.FieldByName("Note")->AsString();
    d.FieldByName("Note")->SetAsString("from the handler");
    d.FieldByName("ID")->SetAsInteger(1);
  };
  table.Append();
  // The handler runs before the defaults are applied, so it sees an empty Note, and its own text
  // is replaced afterwards.
  EXPECT_EQ(seen_in_handler, "");
  EXPECT_EQ(table.FieldByName("Note")->AsString(), "no remarks yet");
  EXPECT_TRUE(table.FieldByName("Plain")->IsNull());
  // Applying the defaults does not count as a modification of the new record.
  EXPECT_FALSE(table.Modified());
  table.Post();
  table.Close();
  table.Open();
  EXPECT_EQ(table.FieldByName("Note")->AsString(), "no remarks yet");
  // The ID the handler set survives, next to the default Note.
  EXPECT_EQ(table.FieldByName("ID")->AsInteger(), 1);
}

TEST_F(TableTest, AnIndexFieldWithoutAFieldObjectCannotTakeTheMastersValue) {
  const std::string path = NewFile("persistent.QEL");
  MakePatients(path, {1});
  TQELTable master;
  master.SetDatabaseName(path);
  master.SetTableName("Patients");
  master.Open();
  platform::TDataSource source;
  source.SetDataSet(&master);
  TQELTable detail;
  detail.SetName("Detail");
  detail.SetDatabaseName(path);
  detail.SetTableName("Personal measures");
  detail.SetIndexName("PatMeas");
  // The field objects are owned by the detail. Once one exists, only such objects become fields,
  // and Value alone leaves PatNum without one.
  auto* value = new platform::TStringField(&detail);
  value->SetFieldName("Value");
  value->SetSize(20);
  value->SetDataSet(&detail);
  detail.SetMasterSource(&source);
  detail.SetMasterFields("PatNum");
  // The master range needs PatNum as the key's first field, so open fails naming the column.
  EXPECT_EQ(MessageOf([&] { detail.Open(); }), "Detail: Cannot access index field 'PatNum'");
  EXPECT_FALSE(detail.Active());
  // With the key field present the same table opens on the master's rows.
  auto* key = new platform::TIntegerField(&detail);
  key->SetFieldName("PatNum");
  key->SetDataSet(&detail);
  detail.Open();
  EXPECT_EQ(Column(detail, "Value"), (std::vector<std::string>{"v1.1"}));
}

TEST_F(TableTest, CopyTableIntoTheMemoryStore) {
  const std::string path = NewFile("tomemory.QEL");
  MakeBlobTable(path, "T", 12);
  TQELTable table;
  table.SetDatabaseName(path);
  table.SetTableName("T");
  std::string log;
  bool go_on = true;
  // The target database MEMORY is the in-memory store, with overwrite set.
  table.CopyTable("CopyInMemoryStore", log, 0, 100, true, true, false, "", "MEMORY", go_on);
  EXPECT_EQ(log, "");
  TQELTable copy;
  copy.SetDatabaseName("MEMORY");
  copy.SetTableName("CopyInMemoryStore");
  copy.SetIndexName("BYID");
  copy.Open();
  EXPECT_EQ(copy.RecordCount(), 12);
  copy.Last();
  EXPECT_EQ(copy.FieldByName("ID")->AsInteger(), 11);
  // The last ID, 11, carries "name 1", since names count down from 12.
  EXPECT_EQ(copy.FieldByName("NAME")->AsString(), "name 1");
  copy.Close();
  // The memory table is removed so it does not outlast the test.
  copy.DeleteTable();
}

TEST_F(TableTest, RepairCopiesThroughTheTableKeepingConstraints) {
  const std::string path = NewFile("repair.QEL");
  MakeBlobTable(path, "T", 25);
  {
    TQELTable table;
    table.SetDatabaseName(path);
    table.SetTableName("Bounded");
    table.AdvFieldDefs().push_back(Field("N", aftInteger, 0, true));
    // The bounds 1 to 9 and NOT NULL must survive the repair.
    table.AdvFieldDefs().back()->min_value.SetInteger(1);
    table.AdvFieldDefs().back()->max_value.SetInteger(9);
    table.CreateTable();
  }
  const std::vector<std::string> rows = Rows(path, "T");
  const std::vector<std::string> indexes = IndexSummary(path, "T");
  {
    TQELDatabase db;
    db.SetDatabaseName("Repair");
    db.SetDatabaseFileName(path);
    // An empty answer means the repair met no error.
    EXPECT_EQ(db.RepairByCopy(), "");
  }
  EXPECT_EQ(Rows(path, "T"), rows);
  EXPECT_EQ(IndexSummary(path, "T"), indexes);
  TQELTable bounded;
  bounded.SetDatabaseName(path);
  bounded.SetTableName("Bounded");
  bounded.Open();
  struct Case {
    std::function<void(platform::TField*)> set;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {[](platform::TField* f) { f->SetAsInteger(5); }, true},
      {[](platform::TField* f) { f->SetAsInteger(0); }, false},
      {[](platform::TField* f) { f->SetAsInteger(10); }, false},
      {[](platform::TField* f) { f->Clear(); }, false},
  };
  for (const Case& c : cases) {
    bounded.Append();
    c.set(bounded.FieldByName("N"));
    bool posted = true;
    try {
      bounded.Post();
    } catch (const std::exception&) {
      posted = false;
      bounded.Cancel();
    }
    EXPECT_EQ(posted, c.accepted);
  }
  EXPECT_EQ(bounded.RecordCount(), 1);
}

TEST_F(TableTest, FieldsMadeBeforeOpeningDefineAnInMemoryTablesColumns) {
  TQELTable table;
  table.SetInMemory(true);
  table.SetTableName("FromFields");
  table.FieldDefs().Add("K", platform::ftInteger, 0, true);
  // "S" has a field object but no definition: the object defines it.
  auto* key = new platform::TIntegerField(&table);
  key->SetFieldName("K");
  key->SetDataSet(&table);
  auto* text = new platform::TStringField(&table);
  text->SetFieldName("S");
  text->SetSize(12);
  text->SetDataSet(&table);
  table.Open();
  ASSERT_EQ(table.FieldDefs().Count(), 2);
  EXPECT_EQ(table.FieldDefs()[1].Name(), "S");
  EXPECT_EQ(table.FieldDefs()[1].Size(), 12);
  table.Append();
  key->SetAsInteger(7);
  // "twelve chars" is exactly 12 characters, the full size.
  text->SetAsString("twelve chars");
  table.Post();
  table.First();
  EXPECT_EQ(table.FieldByName("S")->AsString(), "twelve chars");
  table.Close();
}

TEST_F(TableTest, ATableOfAReadOnlyDatabaseIsReadOnly) {
  const std::string path = NewFile("readonly.QEL");
  MakePatients(path, {1, 2});
  TQELDatabase database;
  database.SetDatabaseName("ReadOnlyPatients");
  database.SetDatabaseFileName(path);
  // ReadOnly is set before the database opens; the table opened through it is then read-only.
  database.ReadOnly = true;
  database.Open();
  TQELTable table;
  table.SetDatabaseName("ReadOnlyPatients");
  table.SetTableName("Patients");
  table.Open();
  EXPECT_TRUE(table.ReadOnly());
  EXPECT_EQ(table.RecordCount(), 2);
  // Rows can be read, but adding one is refused.
  EXPECT_ANY_THROW(table.Append());
  table.Close();
  database.Close();
}

// Counts the wait dialogs a table operation shows.
class CountingPrompts : public TQELPrompts {
 public:
  bool AskPassword(std::string&) override { return false; }
  bool AskYesNo(const std::string&) override { return false; }
  void ShowMessage(const std::string&, bool) override {}
  // Records each wait dialog's message. Progress always lets the copy go on.
  void BeginWait(const std::string& message) override { waits.push_back(message); }
  bool Progress(int32_t) override { return true; }
  void EndWait() override {}
  std::vector<std::string> waits;
};

TEST_F(TableTest, CopyShowsItsWaitDialogUnlessTheDatabaseIsSilent) {
  const std::string path = NewFile("silent.QEL");
  MakePatients(path, {1});
  CountingPrompts prompts;
  // Installed for the whole test and removed at its end, so later tests do not see these prompts.
  InstallPrompts(&prompts);
  TQELDatabase database;
  database.SetDatabaseName("SilentPatients");
  database.SetDatabaseFileName(path);
  database.Open();
  TQELTable table;
  table.SetDatabaseName("SilentPatients");
  table.SetTableName("Patients");
  std::string log;
  bool go_on = true;
  // Copy Table... is the only wait dialog of a copy.
  table.CopyTable("Loud", log, 0, 100, true, false, false, "", "", go_on);
  EXPECT_EQ(prompts.waits, (std::vector<std::string>{"Copy Table..."}));
  database.SilentMode = true;
  // In silent mode the second copy shows no dialog, and it still succeeds with an empty log.
  table.CopyTable("Quiet", log, 0, 100, true, false, false, "", "", go_on);
  EXPECT_EQ(prompts.waits.size(), 1u);
  EXPECT_TRUE(log.empty()) << log;
  InstallPrompts(nullptr);
  database.Close();
}

}  // namespace
}  // namespace qel
