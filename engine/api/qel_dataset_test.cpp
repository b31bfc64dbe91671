// The engine dataset over real cursors: memory tables of a registry of the
// test's own, and a database file where two sessions are needed.
#include "engine/api/qel_dataset.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/database_access.h"
#include "engine/api/engine_error.h"
#include "engine/api/qel_blob_stream.h"
#include "engine/codec/memory_manager.h"
#include "engine/codec/qel_exception.h"
#include "engine/core/sessions/database_registry.h"
#include "engine/core/sessions/local_cursor.h"
#include "engine/core/sessions/local_session.h"
#include "engine/storage/tables/disk_database_data.h"
#include "platform/data/abort.h"
#include "platform/data/data_link.h"
#include "platform/data/data_source.h"
#include "platform/data/field.h"
#include "platform/data/numeric_fields.h"
#include "platform/data/string_fields.h"
#include "platform/data/variant_convert.h"
#include "platform/text/format_settings.h"
#include "testing/engine/table_test_util.h"
#include "testing/platform/scratch_directory.h"

namespace qel {
namespace {

using platform::TField;

// Connects one TQELLocalSession per database and session name, "MEMORY" to
// the registry's in-memory database and anything else to a database file,
// and counts the holds.
class FakeDatabaseAccess : public TQELDatabaseAccess {
 public:
  explicit FakeDatabaseAccess(TQELDatabaseRegistry& registry) : registry_(registry) {}

  // Sessions are keyed by "database|session". The first hold creates and connects a session, later
  // holds reuse it. Both "MEMORY" and "memory" reach the registry's memory database. Every call
  // counts one hold and one open.
  TQELBaseSession& OpenDatabase(const std::string& database_name, const std::string& session_name,
                                TQELDataSet& /*dataset*/) override {
    Entry& entry = entries_[database_name + "|" + session_name];
    if (!entry.session) {
      auto session = std::make_unique<TQELLocalSession>(registry_);
      if (database_name == "MEMORY" || database_name == "memory") {
        session->DatabaseName = "MEMORY";
      } else {
        session->FileName = database_name;
      }
      session->SessionName = session_name;
      session->SetConnected(true);
      entry.session = std::move(session);
    }
    ++entry.holds;
    ++opens;
    return *entry.session;
  }
  // Dropping the last hold erases the entry, which destroys its session. A close for an unknown
  // key only counts.
  void CloseDatabase(const std::string& database_name, const std::string& session_name,
                     TQELDataSet& /*dataset*/) noexcept override {
    ++closes;
    auto it = entries_.find(database_name + "|" + session_name);
    if (it != entries_.end() && --it->second.holds == 0) entries_.erase(it);
  }
  // Returns 0 both for a key never opened and for one whose last hold was given back.
  int Holds(const std::string& key) const {
    auto it = entries_.find(key);
    return it == entries_.end() ? 0 : it->second.holds;
  }

  int opens = 0;
  int closes = 0;

 private:
  struct Entry {
    std::unique_ptr<TQELLocalSession> session;
    int holds = 0;
  };
  TQELDatabaseRegistry& registry_;
  std::map<std::string, Entry> entries_;
};

// The smallest table component: a cursor on TableName, on IndexName when
// one is given.
class TestTable : public TQELDataSet {
 public:
  using TQELDataSet::TQELDataSet;
  // Closes while the TestTable part still exists, so virtual calls made during closing reach this
  // class.
  ~TestTable() override { Close(); }

  std::string TableName;
  std::string IndexName;
  int cursors_created = 0;

  // Sets the framework state directly. This lets CheckFieldWrite's set-key rules be tested without
  // a table component's key buffers.
  void EnterSetKey() { SetState(platform::dsSetKey); }
  void LeaveSetKey() { SetState(platform::dsBrowse); }

 protected:
  // Opens a cursor on the dataset's own session. An unknown IndexName makes SetActiveIndex throw,
  // which fails the dataset's open. cursors_created shows whether a reopen reused the cursor.
  std::unique_ptr<TQELCursor> CreateCursor() override {
    auto cursor = std::make_unique<TQELLocalCursor>(*Session());
    cursor->TableName = TableName;
    cursor->Open();
    if (!IndexName.empty()) cursor->SetActiveIndex(IndexName);
    ++cursors_created;
    return cursor;
  }
};

// Counts the data changes a data source reports and keeps a window of
// `count` records.
class WindowLink : public platform::TDataLink {
 public:
  explicit WindowLink(int count) { SetBufferCount(count); }
};

// Returns the native error code of an EQELException, or 0 when `f` throws nothing. Exceptions of
// other types pass through to the test.
int32_t CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EQELException& e) {
    return e.NativeError();
  }
  return 0;
}

class DataSetTest : public testing::Test {
 protected:
  // The test's own session on the registry's memory database. Tables created through it are the
  // ones the datasets' sessions see, since all sessions are built on registry_.
  DataSetTest() {
    memory_.DatabaseName = "MEMORY";
    memory_.SetConnected(true);
  }

  // A memory table through a cursor of the test's own session; rows are
  // added by `fill`.
  void CreateMemoryTable(const std::string& name, const std::vector<test::FieldDecl>& fields,
                         const std::function<void(TQELIndexDefs&)>& indexes = nullptr) {
    // The table outlives this local cursor: later cursors and datasets open it by name.
    TQELLocalCursor cursor(memory_);
    cursor.TableName = name;
    cursor.CreateIfMissing = true;
    test::AddFields(cursor.CreateFieldDefs, fields);
    if (indexes) indexes(cursor.CreateIndexDefs);
    cursor.Open();
  }

  // People(ID, Lastname, Firstname, Notes) with `rows` rows numbered from 1.
  void CreatePeople(int rows) {
    // Fill sets only ID and Lastname, so Firstname and Notes stay NULL in every filled row.
    CreateMemoryTable("People",
                      {{"ID", aftInteger},
                       {"Lastname", aftString, 30},
                       {"Firstname", aftString, 20},
                       {"Notes", aftMemo}},
                      [](TQELIndexDefs& defs) {
                        test::AddIndex(defs, "BYID", {{"ID"}}, true);
                        test::AddIndex(defs, "BYNAME", {{"Lastname"}});
                      });
    Fill("People", rows);
  }
  // Row i gets ID i and Lastname "Name<i>". For example, Fill("People", 2, 5) adds IDs 5 and 6.
  void Fill(const std::string& table, int rows, int first = 1) {
    TQELLocalCursor cursor(memory_);
    cursor.TableName = table;
    cursor.Open();
    for (int i = first; i < first + rows; ++i) {
      cursor.InitRecord(cursor.RecordBuffer(), true);
      TQELVariant id;
      id.SetInteger(i);
      cursor.SetFieldValue(0, id);
      TQELVariant name;
      name.SetString("Name" + std::to_string(i));
      cursor.SetFieldValue(1, name);
      ASSERT_EQ(cursor.Post(true), kCursorOk);
    }
  }

  // The component name is the table name, so framework errors start with it, e.g. "People: ...".
  // Every table holds its database through access_.
  std::unique_ptr<TestTable> Table(const std::string& table, const std::string& index = "BYID",
                                   const std::string& database = "MEMORY") {
    auto t = std::make_unique<TestTable>();
    t->SetName(table);
    t->SetDatabaseAccess(&access_);
    t->SetDatabaseName(database);
    t->TableName = table;
    t->IndexName = index;
    return t;
  }

  static int32_t Id(TQELDataSet& ds) { return ds.FieldByName("ID")->AsInteger(); }

  // Declared first, so the registry is built before, and destroyed after, access_ and memory_,
  // which keep references to it.
  TQELDatabaseRegistry registry_;
  FakeDatabaseAccess access_{registry_};
  TQELLocalSession memory_{registry_};
};

// ------------------------------------------------------------ events

TEST_F(DataSetTest, EventsOfOpeningNavigatingAndEditing) {
  CreatePeople(5);
  auto t = Table("People");
  platform::TDataSource source;
  source.SetDataSet(t.get());
  std::vector<std::string> log;
  // Returns a handler that logs one fixed event name. `what` is a string literal, so capturing the
  // pointer is enough.
  auto note = [&log](const char* what) {
    return [&log, what](platform::TDataSet&) { log.push_back(what); };
  };
  t->BeforeOpen = note("before-open");
  t->AfterOpen = note("after-open");
  t->BeforeScroll = note("before-scroll");
  t->AfterScroll = note("after-scroll");
  t->BeforeInsert = note("before-insert");
  t->AfterInsert = note("after-insert");
  t->BeforeEdit = note("before-edit");
  t->AfterEdit = note("after-edit");
  t->BeforePost = note("before-post");
  t->AfterPost = note("after-post");
  t->BeforeCancel = note("before-cancel");
  t->AfterCancel = note("after-cancel");
  t->BeforeDelete = note("before-delete");
  t->AfterDelete = note("after-delete");
  // Only whole-record changes (a null field) are logged. Per-field change notices would clutter
  // the sequences.
  source.OnDataChange = [&log](platform::TDataSource&, TField* field) {
    if (field == nullptr) log.push_back("data-change");
  };
  source.OnUpdateData = [&log](platform::TDataSource&) { log.push_back("update-data"); };

  struct Step {
    const char* name;
    std::function<void()> action;
    std::vector<std::string> expected;
  };
  // Moving to another record fires the scroll events; a new record, an edit
  // and a post do not. The data source hears of an open last.
  const std::vector<Step> steps = {
      {"open", [&] { t->Open(); }, {"before-open", "after-open", "after-scroll", "data-change"}},
      {"next", [&] { t->Next(); }, {"before-scroll", "data-change", "after-scroll"}},
      {"last", [&] { t->Last(); }, {"before-scroll", "data-change", "after-scroll"}},
      {"edit", [&] { t->Edit(); }, {"before-edit", "data-change", "after-edit"}},
      {"post edit",
       [&] {
         t->FieldByName("Firstname")->SetAsString("Ann");
         // Clearing the log here drops the events of setting the field, so the step checks only
         // what Post fires.
         log.clear();
         t->Post();
       },
       {"update-data", "before-post", "data-change", "after-post"}},
      {"insert", [&] { t->Insert(); }, {"before-insert", "data-change", "after-insert"}},
      {"cancel insert",
       [&] { t->Cancel(); },
       {"before-cancel", "before-scroll", "data-change", "after-cancel", "after-scroll"}},
      {"append", [&] { t->Append(); }, {"before-insert", "data-change", "after-insert"}},
      {"post append",
       [&] {
         t->FieldByName("ID")->SetAsInteger(6);
         log.clear();
         t->Post();
       },
       {"update-data", "before-post", "data-change", "after-post"}},
      {"delete",
       [&] { t->Delete(); },
       {"before-delete", "before-scroll", "data-change", "after-delete", "after-scroll"}},
  };
  for (const Step& step : steps) {
    log.clear();
    step.action();
    EXPECT_EQ(log, step.expected) << step.name;
  }
  // Five rows, plus the appended ID 6, minus the deleted record, leaves 5.
  EXPECT_EQ(t->RecordCount(), 5);
}

// ------------------------------------------------------------ fields

// A currency amount's edit text has the locale's currency decimals and no
// symbol; its display text has the symbol.
TEST_F(DataSetTest, CurrencyEditTextFollowsTheLocale) {
  CreateMemoryTable("Money", {{"K", aftInteger}, {"CU", aftCurrency}});
  // The process-wide format settings are saved and restored, so other tests keep their own locale.
  const platform::TFormatSettings saved = platform::FormatSettings();
  platform::SetFormatSettings(platform::TFormatSettings::FromLocale("en_CA"));
  auto t = Table("Money", "");
  t->Open();
  t->Append();
  t->FieldByName("K")->SetAsInteger(1);
  t->FieldByName("CU")->SetAsCurrency(12.5);
  t->Post();
  EXPECT_EQ(t->FieldByName("CU")->EditText(), "12.50");
  EXPECT_EQ(t->FieldByName("CU")->DisplayText(), "$12.50");
  t->Close();
  platform::SetFormatSettings(saved);
}

TEST_F(DataSetTest, EveryFieldTypeRoundTripsThroughItsAccessors) {
  CreateMemoryTable("Types", {{"K", aftInteger},        {"C", aftChar, 5},   {"S", aftString, 20},
                              {"W", aftWideString, 10}, {"SI", aftShortint}, {"SM", aftSmallint},
                              {"LI", aftLargeint},      {"BY", aftByte},     {"WO", aftWord},
                              {"CA", aftCardinal},      {"SG", aftSingle},   {"FL", aftFloat},
                              {"EX", aftExtended},      {"LO", aftLogical},  {"CU", aftCurrency},
                              {"DA", aftDate},          {"TI", aftTime},     {"DT", aftDateTime},
                              {"TS", aftTimeStamp},     {"GU", aftGuid, 38}, {"BT", aftBytes, 4}});
  // Date and time are encoded separately so the DA, TI and DT checks can each be traced from them.
  const platform::TDateTime day = platform::EncodeDate(2011, 3, 15);
  const platform::TDateTime time = platform::EncodeTime(13, 45, 30, 250);
  struct Case {
    std::string field;
    std::function<void(TField&)> set;
    std::function<void(TField&)> check;
  };
  const std::vector<Case> cases = {
      {"C", [](TField& f) { f.SetAsString("abc"); },
       [](TField& f) { EXPECT_EQ(f.AsString(), "abc"); }},
      {"S", [](TField& f) { f.SetAsString("Smith"); },
       [](TField& f) { EXPECT_EQ(f.AsString(), "Smith"); }},
      {"W", [](TField& f) { f.SetAsWideString(u"\u00e9l\u00e8ve"); },
       [](TField& f) { EXPECT_EQ(f.AsWideString(), u"\u00e9l\u00e8ve"); }},
      {"SI", [](TField& f) { f.SetAsInteger(-5); },
       [](TField& f) {
         int16_t native = 0;
         // A SHORTINT field hands out 16 bits through GetData.
         ASSERT_TRUE(f.GetData(&native));
         EXPECT_EQ(native, -5);
         EXPECT_EQ(f.AsInteger(), -5);
         EXPECT_EQ(f.AsString(), "-5");
       }},
      {"SM", [](TField& f) { f.SetAsString("-32000"); },
       [](TField& f) { EXPECT_EQ(f.AsInteger(), -32000); }},
      {"LI", [](TField& f) { f.SetAsLargeInt(int64_t{1} << 50); },
       [](TField& f) { EXPECT_EQ(f.AsLargeInt(), int64_t{1} << 50); }},
      {"BY", [](TField& f) { f.SetAsInteger(200); },
       [](TField& f) {
         uint16_t native = 0;
         // A BYTE field's native form here is 16-bit as well.
         ASSERT_TRUE(f.GetData(&native));
         EXPECT_EQ(native, 200);
       }},
      {"WO", [](TField& f) { f.SetAsInteger(65535); },
       [](TField& f) { EXPECT_EQ(f.AsInteger(), 65535); }},
      {"CA", [](TField& f) { f.SetAsLargeInt(4000000000LL); },
       [](TField& f) {
         int64_t native = 0;
         // A CARDINAL goes through GetData as a 64-bit integer, so 4,000,000,000 fits.
         ASSERT_TRUE(f.GetData(&native));
         EXPECT_EQ(native, 4000000000LL);
       }},
      {"SG", [](TField& f) { f.SetAsFloat(0.1); },
       [](TField& f) { EXPECT_EQ(f.AsFloat(), static_cast<double>(0.1f)); }},
      {"FL", [](TField& f) { f.SetAsFloat(0.1); }, [](TField& f) { EXPECT_EQ(f.AsFloat(), 0.1); }},
      {"EX", [](TField& f) { f.SetAsFloat(2.5); }, [](TField& f) { EXPECT_EQ(f.AsFloat(), 2.5); }},
      {"LO", [](TField& f) { f.SetAsBoolean(true); },
       [](TField& f) { EXPECT_TRUE(f.AsBoolean()); }},
      {"CU", [](TField& f) { f.SetAsCurrency(12.34); },
       [](TField& f) { EXPECT_EQ(f.AsCurrency(), 12.34); }},
      {"DA", [&](TField& f) { f.SetAsDateTime(day); },
       [&](TField& f) {
         EXPECT_EQ(f.AsDateTime(), day);
         int32_t native = 0;
         ASSERT_TRUE(f.GetData(&native));
         EXPECT_EQ(native, 734211);
       }},
      {"TI", [&](TField& f) { f.SetAsDateTime(time); },
       [&](TField& f) {
         int32_t native = 0;
         ASSERT_TRUE(f.GetData(&native));
         // The time of day in milliseconds: 13*3,600,000 + 45*60,000 + 30*1,000 + 250 =
         // 49,530,250.
         EXPECT_EQ(native, 49530250);
       }},
      {"DT", [&](TField& f) { f.SetAsDateTime(day + time); },
       [&](TField& f) {
         double native = 0;
         ASSERT_TRUE(f.GetData(&native));
         // A DATETIME is the day count times 86,400,000 plus the time's milliseconds.
         EXPECT_EQ(native, 734211.0 * 86400000 + 49530250);
       }},
      {"TS", [&](TField& f) { f.SetAsDateTime(day + time); },
       [&](TField& f) { EXPECT_NEAR(f.AsDateTime(), day + time, 1e-9); }},
      {"GU", [](TField& f) { f.SetAsString("{00000000-0000-0000-0000-000000000001}"); },
       [](TField& f) {
         EXPECT_EQ(f.Size(), 38);
         EXPECT_EQ(f.AsString(), "{00000000-0000-0000-0000-000000000001}");
       }},
      {"BT", [](TField& f) { f.SetAsString(std::string("\1\0\2\3", 4)); },
       [](TField& f) { EXPECT_EQ(f.AsString(), std::string("\1\0\2\3", 4)); }},
  };
  {
    // This scope closes and frees the writing dataset before the checks. The values are then read
    // back from the table, not from the framework's buffers.
    auto t = Table("Types", "");
    t->Open();
    t->Append();
    t->FieldByName("K")->SetAsInteger(1);
    for (const Case& c : cases) c.set(*t->FieldByName(c.field));
    t->Post();
    t->Append();
    t->FieldByName("K")->SetAsInteger(2);
    // An empty string is set here so the second row can show how "" is stored.
    t->FieldByName("S")->SetAsString("");
    t->Post();
  }
  auto t = Table("Types", "");
  t->Open();
  ASSERT_EQ(t->RecordCount(), 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    c.check(*t->FieldByName(c.field));
  }
  // The boundary forms as the engine holds them.
  TQELVariant date;
  // ReadFieldValue takes the dataset's 0-based field index, so the field's Index() is passed.
  t->ReadFieldValue(t->FieldByName("DA")->Index(), date);
  EXPECT_EQ(date.AsDate(), 734211);
  TQELVariant msecs;
  t->ReadFieldValue(t->FieldByName("TI")->Index(), msecs);
  EXPECT_EQ(msecs.AsTime(), 49530250);

  // The second row holds nothing: NULL reads as "", 0 and day 0, and the
  // empty string was stored as NULL.
  t->Next();
  EXPECT_EQ(t->FieldByName("K")->AsInteger(), 2);
  EXPECT_TRUE(t->FieldByName("S")->IsNull());
  EXPECT_EQ(t->FieldByName("S")->AsString(), "");
  EXPECT_EQ(t->FieldByName("SI")->AsInteger(), 0);
  EXPECT_EQ(t->FieldByName("DA")->AsDateTime(), 0.0);
  TQELVariant empty;
  t->ReadFieldValue(t->FieldByName("S")->Index(), empty);
  EXPECT_TRUE(empty.IsNull());
}

TEST_F(DataSetTest, OutOfRangeValuesAreRefusedAtTheField) {
  CreateMemoryTable("Narrow", {{"SI", aftShortint}, {"BY", aftByte}, {"CA", aftCardinal}});
  auto t = Table("Narrow", "");
  t->Open();
  t->Append();
  // Each value outside the field's range, such as 300 for a SHORTINT or BYTE, or -1 and 2^32 for a
  // CARDINAL, raises 30051 and leaves the field NULL.
  EXPECT_EQ(CodeOf([&] { t->FieldByName("SI")->SetAsInteger(300); }), 30051);
  EXPECT_EQ(CodeOf([&] { t->FieldByName("BY")->SetAsInteger(300); }), 30051);
  EXPECT_EQ(CodeOf([&] { t->FieldByName("CA")->SetAsLargeInt(-1); }), 30051);
  EXPECT_EQ(CodeOf([&] { t->FieldByName("CA")->SetAsLargeInt(int64_t{1} << 32); }), 30051);
  EXPECT_TRUE(t->FieldByName("SI")->IsNull());
  EXPECT_TRUE(t->FieldByName("CA")->IsNull());
}

// ------------------------------------------------------------ errors

TEST_F(DataSetTest, MisuseRaisesItsOwnCode) {
  CreatePeople(3);
  auto t = Table("People");
  struct Case {
    const char* name;
    std::function<void()> action;
    int32_t code;
  };
  // The cases share one dataset and run in order. Each leaves the state the next one needs: opened
  // by the browsing case, editing and read-only afterwards, then cancelled, and finally in the
  // set-key state.
  const std::vector<Case> cases = {
      {"post when closed", [&] { t->Post(); }, 10029},
      {"locate when closed", [&] { t->Locate("ID", platform::Variant(int32_t{1}), 0); }, 10271},
      {"post while browsing",
       [&] {
         t->Open();
         t->Post();
       },
       10030},
      {"post read-only",
       [&] {
         t->Edit();
         t->SetReadOnly(true);
         t->Post();
       },
       10032},
      {"field set in browse state",
       [&] {
         t->SetReadOnly(false);
         t->Cancel();
         t->FieldByName("Lastname")->SetAsString("x");
       },
       10007},
      {"write stream outside edit",
       [&] { t->CreateBlobStream(t->FieldByName("Notes"), platform::bmWrite); }, 10111},
      {"write stream on a read-only dataset",
       [&] {
         t->SetReadOnly(true);
         t->CreateBlobStream(t->FieldByName("Notes"), platform::bmWrite);
       },
       10107},
      {"stream object for writing on a read-only dataset",
       [&] { TQELBLOBStream s(*t, *t->FieldByName("Notes"), platform::bmWrite); }, 10106},
      {"delete on a read-only dataset", [&] { t->Delete(); }, 10069},
      {"non-key field in set-key state",
       [&] {
         t->SetReadOnly(false);
         t->EnterSetKey();
         // ID is the key column of BYID, the active index, so set-key accepts it. Lastname is not
         // a key column and is refused.
         t->FieldByName("ID")->SetAsInteger(2);  // a key field is fine
         t->FieldByName("Lastname")->SetAsString("x");
       },
       20019},
  };
  for (const Case& c : cases) EXPECT_EQ(CodeOf(c.action), c.code) << c.name;
  t->LeaveSetKey();
  EXPECT_TRUE(t->Active());
}

TEST_F(DataSetTest, StateQuestionsOfClosedInsertingAndFilteredDatasets) {
  CreatePeople(10);
  auto t = Table("People");
  EXPECT_EQ(t->RecordCount(), 0) << "closed";
  t->Open();
  EXPECT_EQ(t->RecordCount(), 10);
  // Starting on record 1, MoveBy(3) reaches record 4.
  t->MoveBy(3);
  EXPECT_EQ(t->RecNo(), 4);
  t->Insert();
  EXPECT_EQ(t->RecNo(), -1) << "inserting";
  t->Cancel();
  t->SetRecNo(7);
  EXPECT_EQ(Id(*t), 7);
  EXPECT_EQ(t->RecNo(), 7);
  // Filtered with no text and no handler: nothing installed, first record.
  t->SetFiltered(true);
  EXPECT_EQ(Id(*t), 1);
  EXPECT_EQ(t->Cursor()->State().Filter, nullptr);
  EXPECT_FALSE(static_cast<bool>(t->Cursor()->State().FilterCallback));
  EXPECT_EQ(t->RecordCount(), 10);
}

TEST_F(DataSetTest, OpeningNeedsADatabaseNameACursorAndAKnownIndex) {
  CreatePeople(1);
  TQELDataSet bare;
  bare.SetName("Bare");
  bare.SetDatabaseAccess(&access_);
  try {
    // A blank DatabaseName is refused by the framework, with the component name in front.
    bare.Open();
    FAIL() << "a blank database name must be refused";
  } catch (const platform::EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Bare: DatabaseName property is blank");
  }
  bare.SetDatabaseName("MEMORY");
  // The plain dataset has no CreateCursor of its own, so opening fails with 20001. The database
  // hold taken for the open is released.
  EXPECT_EQ(CodeOf([&] { bare.Open(); }), 20001);
  EXPECT_FALSE(bare.Active());
  EXPECT_FALSE(bare.HoldsDatabase()) << "a failed open gives the database back";
  EXPECT_EQ(access_.Holds("MEMORY|"), 0);

  auto t = Table("People", "NOPE");
  EXPECT_EQ(CodeOf([&] { t->Open(); }), 20018);
}

TEST_F(DataSetTest, PropertiesAndTheDatabaseHold) {
  CreatePeople(2);
  auto t = Table("People");
  EXPECT_EQ(t->CurrentVersion(), "6.04 ");
  EXPECT_TRUE(t->InMemory());
  t->SetDatabaseName("some.QEL");
  EXPECT_FALSE(t->InMemory());
  t->SetInMemory(true);
  EXPECT_EQ(t->DatabaseName(), "MEMORY");
  t->SetDatabaseName("memory");
  EXPECT_TRUE(t->InMemory()) << "the name compares in any case";
  t->Open();
  EXPECT_TRUE(t->HoldsDatabase());
  // The hold key uses the name exactly as it was set, lower case here, with an empty session name.
  EXPECT_EQ(access_.Holds("memory|"), 1);
  EXPECT_THROW(t->SetDatabaseName("other"), platform::EDatabaseError);
  t->Close();
  EXPECT_FALSE(t->HoldsDatabase());
  EXPECT_EQ(access_.opens, access_.closes);
  // A database held by another flag blocks a rename even while closed.
  t->SetDatabaseUse(10, true);
  try {
    t->SetDatabaseName("other");
    FAIL();
  } catch (const platform::EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "People: Cannot perform this operation on an open database");
  }
  t->SetDatabaseUse(10, false);
  EXPECT_EQ(access_.Holds("memory|"), 0);
}

// ------------------------------------------------------------ records

TEST_F(DataSetTest, AppendedRecordShowsItsAutoIncrementValue) {
  CreateMemoryTable("Auto", {{"ID", aftAutoInc}, {"Name", aftString, 10}});
  auto t = Table("Auto", "");
  t->Open();
  for (int i = 1; i <= 3; ++i) {
    t->Append();
    // The auto-increment value is assigned at post. The post then copies back the cursor's buffer,
    // so IDs 1, 2 and 3 show at once.
    EXPECT_TRUE(t->FieldByName("ID")->IsNull());
    t->FieldByName("Name")->SetAsString("n" + std::to_string(i));
    t->Post();
    EXPECT_EQ(t->FieldByName("ID")->AsInteger(), i);
    EXPECT_EQ(t->FieldByName("Name")->AsString(), "n" + std::to_string(i));
  }
  EXPECT_EQ(t->RecordCount(), 3);
}

TEST_F(DataSetTest, BookmarksReturnAndGoStaleWhenAnotherCursorDeletesTheRow) {
  CreatePeople(1000);
  auto t = Table("People");
  t->Open();
  // From ID 1, MoveBy(499) reaches ID 500.
  t->MoveBy(499);
  ASSERT_EQ(Id(*t), 500);
  const platform::TBookmark mark = t->GetBookmark();
  // Six bytes: the i32 record number and the u16 sub-number of the header's layout.
  ASSERT_EQ(mark.size(), 6u);
  t->Last();
  // Next at the last record only sets EOF, so `last` marks ID 1000.
  t->Next();
  const platform::TBookmark last = t->GetBookmark();
  EXPECT_EQ(t->CompareBookmarks(mark, last), -1);
  EXPECT_EQ(t->CompareBookmarks(last, mark), 1);
  EXPECT_EQ(t->CompareBookmarks(mark, mark), 0);
  // An empty bookmark sorts below any real one and equals another empty one.
  EXPECT_EQ(t->CompareBookmarks({}, mark), -1);
  EXPECT_EQ(t->CompareBookmarks(mark, {}), 1);
  EXPECT_EQ(t->CompareBookmarks({}, {}), 0);
  EXPECT_TRUE(t->BookmarkValid(mark));
  t->GotoBookmark(mark);
  EXPECT_EQ(Id(*t), 500);
  EXPECT_EQ(t->RecNo(), 500);
  t->First();

  // A second cursor on the dataset's session deletes row 500 behind the dataset's back. Only the
  // bookmark of that row goes stale.
  TQELLocalCursor other(*t->Session());
  other.TableName = "People";
  other.Open();
  TQELVariant key;
  key.SetInteger(500);
  ASSERT_TRUE(other.Locate({"ID"}, {&key}, 0));
  ASSERT_EQ(other.Delete(), kCursorOk);
  EXPECT_FALSE(t->BookmarkValid(mark));
  EXPECT_TRUE(t->BookmarkValid(last));
  EXPECT_EQ(Id(*t), 1) << "checking a bookmark does not move the dataset";
  EXPECT_EQ(t->RecordCount(), 999);
}

TEST_F(DataSetTest, LocateUsesTheCallersOptionsAndLookupDoesNotMove) {
  CreatePeople(0);
  auto t = Table("People", "BYNAME");
  t->Open();
  const std::vector<std::pair<int, std::string>> people = {
      {1, "Adams"}, {2, "Smith"}, {3, "Taylor"}};
  for (const auto& [id, name] : people) {
    t->Append();
    t->FieldByName("ID")->SetAsInteger(id);
    t->FieldByName("Lastname")->SetAsString(name);
    t->FieldByName("Firstname")->SetAsString("F" + name);
    t->Post();
  }
  t->First();
  struct Case {
    platform::TLocateOptions options;
    bool found;
  };
  // "smi" matches "Smith" only when the case is ignored and a partial key is allowed. Every other
  // combination leaves the dataset on ID 1.
  const std::vector<Case> cases = {
      {0, false},
      {platform::loCaseInsensitive, false},
      {platform::loPartialKey, false},
      {platform::loCaseInsensitive | platform::loPartialKey, true},
  };
  for (const Case& c : cases) {
    t->First();
    EXPECT_EQ(t->Locate("Lastname", platform::Variant(std::string("smi")), c.options), c.found)
        << int(c.options);
    EXPECT_EQ(Id(*t), c.found ? 2 : 1) << int(c.options);
  }
  EXPECT_TRUE(t->Locate("Lastname", platform::Variant(std::string("Taylor")), 0));
  EXPECT_EQ(Id(*t), 3);
  // Several key fields are separated by ';' and take their values in the same order.
  EXPECT_TRUE(t->Locate(
      "ID;Lastname", {platform::Variant(int32_t{1}), platform::Variant(std::string("Adams"))}, 0));
  EXPECT_EQ(Id(*t), 1);

  const std::vector<platform::Variant> found =
      t->Lookup("Lastname", {platform::Variant(std::string("Smith"))}, "Firstname;ID");
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(std::get<std::string>(found[0]), "FSmith");
  // Converted to a string, so the check does not depend on which variant alternative the ID field
  // produced.
  EXPECT_EQ(platform::VarToStr(found[1]), "2");
  EXPECT_EQ(Id(*t), 1) << "lookup does not move";
  const std::vector<platform::Variant> missing =
      t->Lookup("Lastname", {platform::Variant(std::string("Nobody"))}, "Firstname");
  EXPECT_TRUE(platform::VarIsNull(missing.at(0)));
}

// Session A edits a record, session B changes and commits it, A posts.
TEST_F(DataSetTest, APostRefusedByTheCursorReachesOnPostError) {
  platform::ScratchDirectory dir;
  const std::string path = dir.File("people.QEL");
  // A database file is used because the conflict needs two sessions, each with its own view of the
  // record.
  TQELDiskDatabaseData::CreateDatabase(path, {});
  {
    TQELLocalSession s(registry_);
    s.FileName = path;
    s.SetConnected(true);
    TQELLocalCursor c(s);
    c.TableName = "P";
    TQELFieldDefs fields;
    TQELIndexDefs indexes;
    test::AddFields(fields, {{"ID", aftInteger}, {"QTY", aftInteger}});
    test::AddIndex(indexes, "BYID", {{"ID"}}, true);
    c.CreateTable(fields, indexes, TQELConstraintDefs());
    c.Open();
    c.InitRecord(c.RecordBuffer(), true);
    TQELVariant v;
    v.SetInteger(1);
    c.SetFieldValue(0, v);
    c.SetFieldValue(1, v);
    ASSERT_EQ(c.Post(true), kCursorOk);
  }
  auto t = Table("P", "BYID", path);
  t->Open();
  TQELLocalSession other(registry_);
  other.FileName = path;
  other.SetConnected(true);
  TQELLocalCursor theirs(other);
  theirs.TableName = "P";
  theirs.Open();
  int qty = 100;
  // Each call stores a new QTY (101, 102, ...), so every case meets a fresh change made behind the
  // dataset's back.
  auto change_behind = [&] {
    TQELVariant key;
    key.SetInteger(1);
    ASSERT_TRUE(theirs.Locate({"ID"}, {&key}, 0));
    ASSERT_EQ(theirs.Edit(), kCursorOk);
    TQELVariant v;
    v.SetInteger(++qty);
    theirs.SetFieldValue(1, v);
    ASSERT_EQ(theirs.Post(false), kCursorOk);
  };

  std::vector<std::string> seen;
  std::vector<platform::TDataAction> answers;
  t->OnPostError = [&](platform::TDataSet&, platform::EDatabaseError& e,
                       platform::TDataAction& action) {
    seen.push_back(e.Message());
    // The handler's n-th call gives the n-th answer. "retry, then fail" therefore posts twice and
    // is refused twice.
    action = answers.at(seen.size() - 1);
  };
  const std::string refused =
      "Qelvorne Engine Error # -4 Error updating record - record was modified by other process";

  struct Case {
    const char* name;
    std::vector<platform::TDataAction> answers;
    bool raises_engine_error;
    bool raises_abort;
  };
  const std::vector<Case> cases = {
      {"fail", {platform::daFail}, true, false},
      {"abort", {platform::daAbort}, false, true},
      {"retry, then fail", {platform::daRetry, platform::daFail}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    seen.clear();
    answers = c.answers;
    // Refresh reloads the row changed in the previous case, so the edit starts from its latest
    // version.
    t->Refresh();
    t->Edit();
    t->FieldByName("QTY")->SetAsInteger(7);
    change_behind();
    bool engine_error = false;
    bool aborted = false;
    try {
      t->Post();
    } catch (const EQELEngineError& e) {
      engine_error = true;
      EXPECT_EQ(e.ErrorCode(), -4);
      EXPECT_EQ(e.Message(), refused);
    } catch (const platform::EAbort&) {
      aborted = true;
    }
    EXPECT_EQ(engine_error, c.raises_engine_error);
    EXPECT_EQ(aborted, c.raises_abort);
    EXPECT_EQ(seen, std::vector<std::string>(c.answers.size(), refused))
        << "a retry posts again and meets the handler again";
    EXPECT_EQ(t->State(), platform::dsEdit) << "the edit stays pending";
    EXPECT_EQ(t->FieldByName("QTY")->AsInteger(), 7);
    t->Cancel();
  }
  // Without a change behind its back the dataset posts.
  t->OnPostError = nullptr;
  t->Refresh();
  t->Edit();
  t->FieldByName("QTY")->SetAsInteger(8);
  t->Post();
  EXPECT_EQ(t->FieldByName("QTY")->AsInteger(), 8);
}

// ------------------------------------------------------------ data links

TEST_F(DataSetTest, ATwentyRecordLinkFollowsTheWindowOverTenThousandRows) {
  CreatePeople(10000);
  auto t = Table("People");
  platform::TDataSource source;
  source.SetDataSet(t.get());
  WindowLink link(20);
  link.SetDataSource(&source);
  int changes = 0;
  source.OnDataChange = [&](platform::TDataSource&, TField* f) {
    if (f == nullptr) ++changes;
  };
  t->Open();
  // The IDs the link's buffers hold, in order, and the active record's.
  auto window = [&] {
    std::vector<int32_t> ids;
    const int active = link.ActiveRecord();
    for (int i = 0; i < link.RecordCount(); ++i) {
      link.SetActiveRecord(i);
      ids.push_back(Id(*t));
    }
    link.SetActiveRecord(active);
    return ids;
  };
  auto run = [](int from, int count) {
    std::vector<int32_t> ids;
    for (int i = 0; i < count; ++i) ids.push_back(from + i);
    return ids;
  };
  t->First();
  EXPECT_EQ(window(), run(1, 20));
  EXPECT_EQ(link.ActiveRecord(), 0);
  // From ID 1, MoveBy(500) reaches ID 501. The 20-record window scrolls so 501 sits in its last
  // slot, 19, and the window starts at 501 − 19 = 482.
  EXPECT_EQ(t->MoveBy(500), 500);
  EXPECT_EQ(Id(*t), 501);
  EXPECT_EQ(link.ActiveRecord(), 19);
  EXPECT_EQ(window(), run(482, 20));
  t->Last();
  // At the end the window is 10000 − 19 = 9981 to 10000.
  EXPECT_EQ(window(), run(9981, 20));
  EXPECT_EQ(Id(*t), 10000);
  EXPECT_EQ(link.ActiveRecord(), 19);

  changes = 0;
  // While controls are disabled no data change is reported. EnableControls reports one for all the
  // moves: First gives 1, MoveBy(30) gives 31, Prior gives 30.
  t->DisableControls();
  t->First();
  t->MoveBy(30);
  t->Prior();
  EXPECT_EQ(changes, 0);
  t->EnableControls();
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(Id(*t), 30);
}

// ------------------------------------------------------------ memory

TEST_F(DataSetTest, ScrollingWithACalculatedWideStringKeepsEngineMemoryFlat) {
  CreateMemoryTable("Big", {{"ID", aftInteger}, {"Name", aftString, 20}});
  Fill("Big", 100000);
  auto t = Table("Big", "");
  // Making fields before opening means only Label and ID exist. Name gets no field object. Both
  // fields are owned by the dataset.
  auto* calc = new platform::TWideStringField(t.get());
  calc->SetFieldName("Label");
  calc->SetSize(40);
  calc->SetFieldKind(platform::fkCalculated);
  calc->SetDataSet(t.get());
  auto* id = new platform::TIntegerField(t.get());
  id->SetFieldName("ID");
  id->SetDataSet(t.get());
  t->OnCalcFields = [](platform::TDataSet& ds) {
    ds.FieldByName("Label")->SetAsWideString(u"row \u00e9 " + ds.FieldByName("ID")->AsWideString());
  };
  t->Open();
  int64_t walked = 0;
  // 1000 steps from ID 1 reach ID 1001.
  for (int i = 0; i < 1000; ++i, ++walked) t->Next();
  EXPECT_EQ(calc->AsWideString(), u"row \u00e9 1001");
  // Measured after the first 1000 steps, so the rest of the walk must allocate nothing new.
  const int64_t settled = MemoryManager().AllocatedBytes();
  while (!t->Eof()) {
    t->Next();
    ++walked;
  }
  // Walking from ID 1001 to 100000 takes 98,999 steps, and one more Next sets EOF: 1000 + 99,000 =
  // 100,000.
  EXPECT_EQ(walked, 100000);
  EXPECT_EQ(calc->AsWideString(), u"row \u00e9 100000");
  EXPECT_EQ(MemoryManager().AllocatedBytes(), settled);
  const int64_t open = MemoryManager().AllocatedBytes();
  t->Close();
  EXPECT_LT(MemoryManager().AllocatedBytes(), open) << "the buffers go with the dataset";
}

// ------------------------------------------------------------ BLOBs

TEST_F(DataSetTest, BlobStreamsWriteReadAndEmptyTheField) {
  CreatePeople(0);
  auto t = Table("People");
  t->Open();
  TField* notes = t->FieldByName("Notes");
  {
    // An empty dataset has no record to stream: nothing to read, and a
    // write is refused rather than lost.
    std::unique_ptr<platform::TStream> s = t->CreateBlobStream(notes, platform::bmRead);
    char byte = 0;
    EXPECT_EQ(s->Read(&byte, 1), 0);
    EXPECT_EQ(s->Seek(5, platform::soBeginning), 0);
    EXPECT_EQ(CodeOf([&] { s->Write("x", 1); }), 10108);
  }
  const std::string text(100000, 'q');
  t->Append();
  t->FieldByName("ID")->SetAsInteger(1);
  // Setting the memo goes through a BLOB stream. The dataset still reports the record as modified.
  notes->SetAsString(text);
  EXPECT_TRUE(t->Modified());
  // This field is set after the stream has closed, and the post keeps both it and the BLOB.
  t->FieldByName("Lastname")->SetAsString("after the stream");
  t->Post();
  t->Close();
  t->Open();
  notes = t->FieldByName("Notes");  // default fields are made anew on open
  EXPECT_TRUE(notes->AsString() == text) << notes->AsString().substr(0, 40);
  EXPECT_EQ(t->FieldByName("Lastname")->AsString(), "after the stream");

  t->Edit();
  {
    // Read-write opens with the existing text, so seeking to the end and writing appends "!".
    std::unique_ptr<platform::TStream> s = t->CreateBlobStream(notes, platform::bmReadWrite);
    s->Seek(0, platform::soEnd);
    EXPECT_EQ(s->Write("!", 1), 1);
  }
  t->Post();
  EXPECT_TRUE(notes->AsString() == text + "!");
  // Opening a write stream empties the field even when nothing is written.
  t->Edit();
  t->CreateBlobStream(notes, platform::bmWrite).reset();
  EXPECT_TRUE(notes->IsNull());
  t->Post();
  t->Close();
  t->Open();
  notes = t->FieldByName("Notes");
  EXPECT_TRUE(notes->IsNull());
  // A BLOB written for a record that is then cancelled leaves no trace.
  t->Append();
  t->FieldByName("ID")->SetAsInteger(2);
  notes->SetAsString("never posted");
  t->Cancel();
  // The table still holds only the record posted before the append.
  EXPECT_EQ(t->RecordCount(), 1);
}

// ------------------------------------------------------------ filters

TEST_F(DataSetTest, OnFilterRecordFiltersThroughTheCursor) {
  CreatePeople(20);
  auto t = Table("People");
  int divisor = 2;
  int calls = 0;
  // The handler runs on FilterRecord's framework-layout copy, so it sees the dataset in the filter
  // state. It reads `divisor` by reference, so the criterion can be changed later.
  t->SetOnFilterRecord([&](platform::TDataSet& ds, bool& accept) {
    ++calls;
    EXPECT_EQ(ds.State(), platform::dsFilter);
    accept = ds.FieldByName("ID")->AsInteger() % divisor == 0;
  });
  t->Open();
  EXPECT_EQ(calls, 0) << "not filtered yet";
  // Find without Filtered applies the handler for the search only.
  ASSERT_TRUE(t->FindFirst());
  EXPECT_EQ(Id(*t), 2);
  ASSERT_TRUE(t->FindNext());
  EXPECT_EQ(Id(*t), 4);
  ASSERT_TRUE(t->FindLast());
  EXPECT_EQ(Id(*t), 20);
  ASSERT_TRUE(t->FindPrior());
  EXPECT_EQ(Id(*t), 18);
  EXPECT_FALSE(static_cast<bool>(t->Cursor()->State().FilterCallback));
  EXPECT_EQ(t->RecordCount(), 20);

  t->SetFiltered(true);
  EXPECT_EQ(Id(*t), 2);
  // With the handler in force, 10 of the 20 rows pass.
  EXPECT_EQ(t->RecordCount(), 10);
  std::vector<int32_t> ids;
  for (t->First(); !t->Eof(); t->Next()) ids.push_back(Id(*t));
  EXPECT_EQ(ids, (std::vector<int32_t>{2, 4, 6, 8, 10, 12, 14, 16, 18, 20}));
  // A changed criterion applies after a refresh.
  divisor = 5;
  // After the refresh, divisor 5 lets 5, 10, 15 and 20 pass: 4 rows.
  t->Refresh();
  EXPECT_EQ(t->RecordCount(), 4);
  t->SetFiltered(false);
  EXPECT_EQ(t->RecordCount(), 20);
  EXPECT_EQ(Id(*t), 1);
}

// ------------------------------------------------------------ the SQL engine's operations

TEST_F(DataSetTest, FieldValuesCopiesAndProjections) {
  CreatePeople(3);
  CreateMemoryTable("Copy", {{"ID", aftInteger},
                             {"Lastname", aftString, 30},
                             {"Firstname", aftString, 20},
                             {"Notes", aftMemo}});
  auto from = Table("People");
  from->Open();
  from->Edit();
  from->FieldByName("Notes")->SetAsString("a note");
  from->Post();
  TQELVariant value;
  // Field 3 is Notes, a memo, read completely through a stream.
  from->ReadFieldValue(3, value);
  EXPECT_EQ(value.DataType(), bftMemo);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(value.Data()),
                        static_cast<size_t>(value.DataSize())),
            "a note");
  // People has four fields (0-3), so index 4 is refused.
  EXPECT_EQ(CodeOf([&] { from->ReadFieldValue(4, value); }), 10000);

  auto to = Table("Copy", "");
  to->Open();
  to->Append();
  // Copy has the same fields in the same order, so the copy by position carries ID, names and the
  // memo.
  from->CopyRecordTo(to.get());
  to->Post();
  EXPECT_EQ(Id(*to), 1);
  EXPECT_EQ(to->FieldByName("Lastname")->AsString(), "Name1");
  EXPECT_EQ(to->FieldByName("Notes")->AsString(), "a note");
  EXPECT_EQ(CodeOf([&] { from->CopyRecordTo(nullptr); }), 10503);
  // After Post the target is browsing, so CheckFieldWrite refuses the write.
  EXPECT_EQ(CodeOf([&] {
              TQELVariant v;
              v.SetInteger(1);
              to->WriteFieldValue(0, v);
            }),
            10007);

  to->Edit();
  TQELVariant changed;
  changed.SetString("Changed");
  to->WriteFieldValue(1, changed);
  TQELVariant blob;
  // A memo value given as raw bytes is written through a writing BLOB stream.
  blob.SetData("raw", 3, true, bftMemo);
  to->WriteFieldValue(3, blob);
  to->Post();
  EXPECT_EQ(to->FieldByName("Lastname")->AsString(), "Changed");
  EXPECT_EQ(to->FieldByName("Notes")->AsString(), "raw");

  // One name against no new names raises 10321 before the cursor is touched.
  EXPECT_EQ(CodeOf([&] { from->SetProjection({"ID"}, {}); }), 10321);
  EXPECT_EQ(CodeOf([&] { from->SetProjection({}, {}); }), 10322);
  const int created = from->cursors_created;
  // The dataset now shows exactly two fields, Surname and Key, in that order, and was reopened
  // without a new cursor.
  from->SetProjection({"Lastname", "ID"}, {"Surname", "Key"});
  EXPECT_TRUE(from->Active());
  EXPECT_EQ(from->cursors_created, created) << "reopened on the same cursor";
  ASSERT_EQ(from->FieldCount(), 2);
  EXPECT_EQ(from->FieldByName("Surname")->AsString(), "Name1");
  EXPECT_EQ(from->FieldByName("Key")->AsInteger(), 1);
  // A projection the cursor refuses leaves the dataset as it was.
  EXPECT_EQ(CodeOf([&] { from->SetProjection({"Nope"}, {"X"}); }), 10323);
  EXPECT_TRUE(from->Active());
  EXPECT_EQ(from->FieldByName("Surname")->AsString(), "Name1");
}

}  // namespace
}  // namespace qel
