// Sessions and the process-wide registry of database datas: every name of
// one file leads to one database data, different files never share one, the
// in-memory and temporary databases are one each, the last session to leave
// frees a disk database; transactions commit and roll back rows and index
// entries, and refuse to end when none is running; named objects.
#include "engine/core/sessions/local_session.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <barrier>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/codec/qel_exception.h"
#include "engine/core/sessions/database_registry.h"
#include "engine/core/tables/cursor_state.h"
#include "engine/core/tables/memory_table_data.h"
#include "engine/core/tables/temporary_table_data.h"
#include "engine/index/tables/btree_record_index.h"
#include "engine/storage/tables/disk_database_data.h"
#include "engine/storage/tables/disk_table_data.h"
#include "testing/engine/storage_test_util.h"
#include "testing/engine/table_test_util.h"
#include "testing/platform/scratch_directory.h"

namespace qel {
namespace {

namespace fs = std::filesystem;
using test::RecordView;
using testing_util::CaughtFrom;

// The text of native error 20229; what() gives this text followed by " - Native error: 20229", as
// the refusal test checks.
constexpr const char* kNotWithinTransaction =
    "Database is not within a transaction. Cannot perform operation";

// Each test gets a scratch directory holding an empty database file db.QEL and a registry of its
// own. Counts and session IDs therefore start from nothing and do not depend on the process-wide
// TQELDatabaseRegistry::Instance().
class SessionTest : public testing::Test {
 protected:
  // The file has to exist before any session connects, because connecting to a missing file throws
  // (see AFailedConnectLeavesNoDatabaseDataBehind). The members dir_ and path_ are initialized
  // before this body runs, so path_ is usable here.
  SessionTest() { TQELDiskDatabaseData::CreateDatabase(path_, {}); }

  // A session of this test's registry on `file`.
  std::unique_ptr<TQELLocalSession> NewSession(const std::string& file) {
    // Binds the session to the fixture's registry_ instead of the default process-wide instance.
    auto session = std::make_unique<TQELLocalSession>(registry_);
    session->FileName = file;
    return session;
  }
  // If the connect throws, the exception leaves this helper and the new session is destroyed with
  // its unique_ptr.
  std::unique_ptr<TQELLocalSession> Connected(const std::string& file) {
    auto session = NewSession(file);
    session->SetConnected(true);
    return session;
  }

  // dir_ must stay declared before path_, because path_ is initialized from dir_.File().
  platform::ScratchDirectory dir_;
  std::string path_ = dir_.File("db.QEL");
  // Declared last, so it is destroyed first, before path_ and dir_.
  TQELDatabaseRegistry registry_;
};

// Session IDs count within one database data: the first two sessions get 0 and 1. After the first
// leaves, the second keeps the data open; the next newcomer reuses ID 0, and the disk data leaves
// the registry only when both remaining sessions are gone.
TEST_F(SessionTest, TwoSessionsOnOneFileShareOneDatabaseDataUntilTheLastLeaves) {
  auto first = Connected(path_);
  auto second = Connected(path_);
  ASSERT_TRUE(first->IsConnected());
  ASSERT_NE(first->DatabaseData(), nullptr);
  EXPECT_EQ(first->DatabaseData(), second->DatabaseData());
  EXPECT_EQ(registry_.DiskDatabaseCount(), 1);
  EXPECT_EQ(first->DatabaseData()->SessionCount(), 2);
  EXPECT_EQ(first->SessionID(), 0);
  EXPECT_EQ(second->SessionID(), 1);

  // The raw pointer is kept so the test can check that the same object stays registered and open
  // after `first` leaves.
  auto* disk = dynamic_cast<TQELDiskDatabaseData*>(second->DatabaseData());
  ASSERT_NE(disk, nullptr);
  first->SetConnected(false);
  EXPECT_FALSE(first->IsConnected());
  EXPECT_EQ(first->SessionID(), -1);
  EXPECT_EQ(registry_.FindDiskDatabase(path_), disk);
  EXPECT_TRUE(disk->IsOpen());

  // A newcomer takes the lowest free session ID.
  auto third = Connected(path_);
  EXPECT_EQ(third->SessionID(), 0);
  EXPECT_EQ(third->DatabaseData(), disk);

  third->SetConnected(false);
  second->SetConnected(false);
  EXPECT_EQ(registry_.DiskDatabaseCount(), 0);
  EXPECT_EQ(registry_.FindDiskDatabase(path_), nullptr);
}

// Six spellings of db.QEL must all reach the anchor's data. The hard link shares no path text with
// db.QEL, so matching on normalized names alone would not pass this test.
TEST_F(SessionTest, EveryNameOfOneFileFindsTheSameDatabaseData) {
  fs::create_directories(dir_.File("sub"));
  const std::string absolute = fs::absolute(path_).string();
  const std::string relative = fs::relative(absolute, fs::current_path()).string();
  fs::create_symlink(absolute, dir_.File("link.QEL"));
  fs::create_hard_link(absolute, dir_.File("hard.QEL"));
  // If fs::relative returned the absolute path, the "relative" case would repeat the first one and
  // test nothing.
  ASSERT_NE(relative, absolute);
  const struct {
    const char* what;
    std::string name;
  } kSpellings[] = {
      {"absolute", absolute},
      {"relative to the working directory", relative},
      {"with ./ and ../ steps", dir_.File("sub/.././db.QEL")},
      {"doubled slashes", dir_.Path() + "//db.QEL"},
      {"symbolic link", dir_.File("link.QEL")},
      {"hard link", dir_.File("hard.QEL")},
  };
  // `other` is destroyed at the end of each iteration, so exactly one disk data is open throughout
  // the loop and the anchor is its only session afterwards.
  auto anchor = Connected(path_);
  for (const auto& spelling : kSpellings) {
    auto other = Connected(spelling.name);
    EXPECT_EQ(other->DatabaseData(), anchor->DatabaseData()) << spelling.what;
    EXPECT_EQ(registry_.DiskDatabaseCount(), 1) << spelling.what;
    EXPECT_EQ(registry_.FindDiskDatabase(spelling.name),
              dynamic_cast<TQELDiskDatabaseData*>(anchor->DatabaseData()))
        << spelling.what;
  }
  // The anchor was the last one there; a spelling connecting first makes
  // the data every other name then finds.
  anchor->SetConnected(false);
  EXPECT_EQ(registry_.DiskDatabaseCount(), 0);
  // The link connects first and so creates the data; the relative spelling then has to find it.
  auto by_link = Connected(dir_.File("link.QEL"));
  auto by_path = Connected(relative);
  EXPECT_EQ(by_link->DatabaseData(), by_path->DatabaseData());
}

// db.QEL and DB.QEL are created as two files, and copy.QEL has the same bytes as db.QEL. A
// separate data for each shows that sharing follows the file itself, not its name's letters or its
// contents.
TEST_F(SessionTest, DifferentFilesNeverShareADatabaseData) {
  // Names that differ in letter case alone are different files here.
  const std::string upper = dir_.File("DB.QEL");
  const std::string copy = dir_.File("copy.QEL");
  TQELDiskDatabaseData::CreateDatabase(upper, {});
  fs::copy_file(path_, copy);
  auto a = Connected(path_);
  auto b = Connected(upper);
  auto c = Connected(copy);
  EXPECT_NE(a->DatabaseData(), b->DatabaseData());
  EXPECT_NE(a->DatabaseData(), c->DatabaseData());
  EXPECT_NE(b->DatabaseData(), c->DatabaseData());
  EXPECT_EQ(registry_.DiskDatabaseCount(), 3);
  EXPECT_EQ(a->SessionID(), 0);
  // Each data numbers its sessions from 0, so sessions on different files can hold the same ID.
  EXPECT_EQ(b->SessionID(), 0);
}

// With multi-user set, the session name also selects the data. "Alpha" and "ALPHA" share one data,
// so the name is compared without regard to letter case, while "Beta" gets a different data on the
// same file.
TEST_F(SessionTest, MultiUserSessionsWithDifferentSessionNamesUseSeparateDatas) {
  auto make = [&](const std::string& session_name) {
    auto s = NewSession(path_);
    s->SetMultiUser(true);
    s->SessionName = session_name;
    s->SetConnected(true);
    return s;
  };
  auto a = make("Alpha");
  auto a_again = make("ALPHA");
  auto b = make("Beta");
  EXPECT_EQ(a->DatabaseData(), a_again->DatabaseData());
  EXPECT_NE(a->DatabaseData(), b->DatabaseData());
}

// Sessions reach the in-memory and temporary databases through DatabaseName, with an empty
// FileName. The registry keeps one fixed data for each name: its session count falls to 0 when
// both sessions leave, yet the same object serves the next session.
TEST_F(SessionTest, MemoryAndTemporaryDatabasesAreOneEachAndOutliveTheirSessions) {
  const struct {
    const char* name;
    TQELDatabaseData* expected;
  } kCases[] = {
      {"MEMORY", &registry_.MemoryDatabase()},
      {"TEMP", &registry_.TemporaryDatabase()},
  };
  for (const auto& c : kCases) {
    // `one`, `two` and `three` are destroyed at the end of each iteration, before the next name is
    // tried.
    auto one = NewSession("");
    one->DatabaseName = c.name;
    one->SetConnected(true);
    auto two = NewSession("");
    two->DatabaseName = c.name;
    two->SetConnected(true);
    EXPECT_EQ(one->DatabaseData(), c.expected) << c.name;
    EXPECT_EQ(two->DatabaseData(), c.expected) << c.name;
    EXPECT_EQ(c.expected->SessionCount(), 2) << c.name;
    one->SetConnected(false);
    two->SetConnected(false);
    EXPECT_EQ(c.expected->SessionCount(), 0) << c.name;
    // Still there for the next session.
    auto three = NewSession("");
    three->DatabaseName = c.name;
    three->SetConnected(true);
    EXPECT_EQ(three->DatabaseData(), c.expected) << c.name;
  }
  // Neither name opened a disk database.
  EXPECT_EQ(registry_.DiskDatabaseCount(), 0);
  // Both pointers are cast to the common base, so EXPECT_NE compares values of one type.
  EXPECT_NE(static_cast<TQELDatabaseData*>(&registry_.MemoryDatabase()),
            static_cast<TQELDatabaseData*>(&registry_.TemporaryDatabase()));
}

// Connecting to a file that does not exist throws EQELException. The session stays unconnected
// with ID -1, and nothing is left registered.
TEST_F(SessionTest, AFailedConnectLeavesNoDatabaseDataBehind) {
  auto session = NewSession(dir_.File("missing.QEL"));
  EXPECT_THROW(session->SetConnected(true), EQELException);
  EXPECT_FALSE(session->IsConnected());
  EXPECT_EQ(session->SessionID(), -1);
  EXPECT_EQ(registry_.DiskDatabaseCount(), 0);
}

// Four threads connect through four spellings of one file, in five rounds. The barrier waits after
// all have connected, after all have looked and after all have left. Each round therefore starts
// with no open data, and the round's first connect races the others to create it.
TEST_F(SessionTest, ConcurrentConnectsThroughDifferentNamesMeetInOneDatabaseData) {
  fs::create_symlink(fs::absolute(path_), dir_.File("link.QEL"));
  const std::vector<std::string> names = {path_, dir_.File("link.QEL"), dir_.File("./db.QEL"),
                                          fs::absolute(path_).string()};
  constexpr int kRounds = 5;
  std::barrier all_connected(static_cast<std::ptrdiff_t>(names.size()));
  // Only thread t writes seen[t]. The main thread reads it after join(), so no lock is needed.
  std::vector<std::vector<TQELDatabaseData*>> seen(names.size());
  std::vector<std::thread> threads;
  for (size_t t = 0; t < names.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        auto session = Connected(names[t]);
        seen[t].push_back(session->DatabaseData());
        all_connected.arrive_and_wait();  // everyone is connected now
        all_connected.arrive_and_wait();  // everyone has looked
        session->SetConnected(false);
        all_connected.arrive_and_wait();  // everyone has left
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int r = 0; r < kRounds; ++r) {
    // Comparisons stay within a round, because a freed data's address may come back in a later
    // round.
    for (size_t t = 1; t < names.size(); ++t) EXPECT_EQ(seen[t][r], seen[0][r]) << names[t];
  }
  EXPECT_EQ(registry_.DiskDatabaseCount(), 0);
}

// A second session on an already open encrypted database must give the same password. A different
// one fails with 20298 and leaves that session unconnected; the matching one joins the owner's
// data.
TEST_F(SessionTest, PasswordOfAnOpenEncryptedDatabaseMustMatch) {
  const std::string secret_path = dir_.File("secret.QEL");
  TQELDiskDatabaseOptions options;
  options.Password = TQELPassword("correct horse", 6);
  TQELDiskDatabaseData::CreateDatabase(secret_path, options);
  auto make = [&](const std::string& password) {
    auto s = NewSession(secret_path);
    s->Password = TQELPassword(password, 6);
    return s;
  };
  auto owner = make("correct horse");
  owner->SetConnected(true);
  auto intruder = make("battery staple");
  const EQELException e = CaughtFrom([&] { intruder->SetConnected(true); });
  EXPECT_EQ(e.NativeError(), 20298);
  EXPECT_EQ(e.Text(), "Database password is invalid.");
  EXPECT_FALSE(intruder->IsConnected());
  auto friend_ = make("correct horse");
  friend_->SetConnected(true);
  EXPECT_EQ(friend_->DatabaseData(), owner->DatabaseData());
}

// Creating through a different spelling of an open file is refused with 20092, so the check uses
// the same file identity as connecting. A new file can be created by an unconnected session and
// then opened with no tables.
TEST_F(SessionTest, CreatingADatabaseThatIsOpenIsRefused) {
  auto session = Connected(path_);
  auto creator = NewSession(dir_.File("./db.QEL"));
  const EQELException e = CaughtFrom([&] { creator->CreateDatabase(); });
  EXPECT_EQ(e.NativeError(), 20092);
  EXPECT_EQ(e.Text(), "Cannot create database. Database is already open");

  auto fresh = NewSession(dir_.File("fresh.QEL"));
  fresh->CreateDatabase();
  fresh->SetConnected(true);
  std::vector<std::string> names;
  fresh->GetTableNames(names);
  EXPECT_TRUE(names.empty());
}

// The three ways of ending a transaction are each tried on an unconnected and a connected session.
// Each refuses with 20229, succeeds after StartTransaction, and refuses again once that
// transaction has ended.
TEST_F(SessionTest, CommitOrRollbackOutsideATransactionIsRefused) {
  const struct {
    const char* what;
    void (*end)(TQELLocalSession&);
  } kEnds[] = {
      {"commit", [](TQELLocalSession& s) { s.Commit(false); }},
      {"commit with flush", [](TQELLocalSession& s) { s.Commit(true); }},
      {"rollback", [](TQELLocalSession& s) { s.Rollback(); }},
  };
  for (const auto& end : kEnds) {
    for (bool connected : {false, true}) {
      auto session = connected ? Connected(path_) : NewSession(path_);
      const EQELException e = CaughtFrom([&] { end.end(*session); });
      EXPECT_EQ(e.NativeError(), 20229) << end.what;
      EXPECT_EQ(e.Text(), kNotWithinTransaction) << end.what;
      EXPECT_EQ(std::string(e.what()),
                std::string(kNotWithinTransaction) + " - Native error: 20229")
          << end.what;
      // One that has just ended is outside as well.
      session->StartTransaction();
      EXPECT_TRUE(session->InTransaction());
      EXPECT_NO_THROW(end.end(*session)) << end.what;
      EXPECT_FALSE(session->InTransaction());
      EXPECT_EQ(CaughtFrom([&] { end.end(*session); }).NativeError(), 20229) << end.what;
    }
  }
}

// A disk table T(A integer, B integer) with an index on A, worked on through
// a session's context as the cursors do.
class SessionTransactionTest : public SessionTest {
 protected:
  // The static_cast assumes a disk database hands out disk table data for "T". With `create` the
  // table is defined with fields A, B and index IA; an existing table instead needs
  // InitCursorRecordInfo after AddCursor to size the cursor's buffers.
  void Open(TQELLocalSession& session, bool create) {
    cursor_ = std::make_unique<TQELCursorState>(&session.Context());
    table_ = static_cast<TQELDiskTableData*>(&session.DatabaseData()->OpenTableData("T"));
    if (create) {
      TQELFieldDefs f;
      test::AddFields(f, {{"A", aftInteger}, {"B", aftInteger}});
      TQELIndexDefs i;
      test::AddIndex(i, "IA", {{"A"}});
      table_->CreateTable(*cursor_, f, i, TQELConstraintDefs());
    }
    table_->AddCursor(cursor_.get());
    if (!create) table_->InitCursorRecordInfo(*cursor_);
  }
  // Clearing table_ makes a second Close harmless; the destructor calls Close even after a test
  // already has.
  void Close() {
    if (table_ != nullptr) table_->RemoveCursor(cursor_.get());
    table_ = nullptr;
    cursor_.reset();
  }
  ~SessionTransactionTest() override { Close(); }

  RecordView Rec() { return RecordView(table_->FieldDefs(), cursor_->RecordBuffer()); }
  // The buffer is cleared first so no bytes from the previous insert remain. Field B is A times
  // 10: Insert(3) stores A=3, B=30. The ASSERT returns from Insert only, not from the test.
  void Insert(int64_t a) {
    std::memset(cursor_->RecordBuffer(), 0, static_cast<size_t>(cursor_->RecordSize()));
    Rec().SetInt(0, a);
    Rec().SetInt(1, a * 10);
    ASSERT_TRUE(table_->InsertRecord(*cursor_));
  }
  // Field A of every record, in the order of index IA, after checking the
  // index's tree.
  std::vector<int64_t> ByIndex(int32_t session_id) {
    const int32_t id = table_->IndexManager().IndexDefs().FindIndex("IA")->ObjectID();
    auto& index = dynamic_cast<TQELBTreeRecordIndex&>(table_->Index(id));
    EXPECT_NO_THROW(index.CheckTree(session_id));
    table_->SetActiveIndex(*cursor_, "IA");
    cursor_->SetBeforeFirst();
    std::vector<int64_t> values;
    while (table_->GetRecord(*cursor_, gdNext) == grFound) values.push_back(Rec().Int(0));
    return values;
  }
  // Half-open: Range(0, 3) is {0, 1, 2}.
  static std::vector<int64_t> Range(int64_t from, int64_t to) {
    std::vector<int64_t> v;
    for (int64_t i = from; i < to; ++i) v.push_back(i);
    return v;
  }

  // Sessions live here so that the cursor leaves its table before they go.
  std::unique_ptr<TQELLocalSession> session_;
  std::unique_ptr<TQELLocalSession> later_;
  std::unique_ptr<TQELCursorState> cursor_;
  TQELDiskTableData* table_ = nullptr;
};

// Ten even values are committed before the transaction, and 300 odd ones go in inside it. Rollback
// must bring the count back to 10 and leave only the evens in index order. Then a later session
// reads the file, to show the rollback reached it too.
TEST_F(SessionTransactionTest, RollbackRemovesTheRowsAndIndexEntriesOfTheTransaction) {
  session_ = Connected(path_);
  Open(*session_, true);
  for (int64_t a = 0; a < 10; ++a) Insert(a * 2);  // even numbers, committed as they go
  session_->StartTransaction();
  for (int64_t a = 0; a < 300; ++a) Insert(a * 2 + 1);  // odd ones, inside the transaction
  EXPECT_EQ(table_->RecordManager().RecordCount(), 310);
  session_->Rollback();
  EXPECT_FALSE(session_->InTransaction());
  EXPECT_EQ(table_->RecordManager().RecordCount(), 10);
  std::vector<int64_t> evens;
  for (int64_t a = 0; a < 10; ++a) evens.push_back(a * 2);
  EXPECT_EQ(ByIndex(session_->SessionID()), evens);

  // As the file has it, for a session that comes later.
  Close();
  session_->SetConnected(false);
  later_ = Connected(path_);
  Open(*later_, false);
  EXPECT_EQ(ByIndex(later_->SessionID()), evens);
}

// Rows go in from 199 down to 0, so the ascending result shows the committed index order, not the
// insert order, as a later session reads it from the file.
TEST_F(SessionTransactionTest, CommitKeepsTheRowsOfTheTransaction) {
  session_ = Connected(path_);
  Open(*session_, true);
  session_->StartTransaction();
  for (int64_t a = 0; a < 200; ++a) Insert(199 - a);
  session_->Commit(true);
  EXPECT_FALSE(session_->InTransaction());
  Close();
  session_->SetConnected(false);
  later_ = Connected(path_);
  Open(*later_, false);
  EXPECT_EQ(ByIndex(later_->SessionID()), Range(0, 200));
}

// Row 1 is inserted outside the transaction, rows 2 and 3 inside it. Disconnecting rolls the
// transaction back, so a later session sees only row 1.
TEST_F(SessionTransactionTest, DisconnectingInsideATransactionRollsItBack) {
  session_ = Connected(path_);
  Open(*session_, true);
  Insert(1);
  session_->StartTransaction();
  Insert(2);
  Insert(3);
  Close();
  session_->SetConnected(false);
  EXPECT_FALSE(session_->InTransaction());
  later_ = Connected(path_);
  Open(*later_, false);
  EXPECT_EQ(ByIndex(later_->SessionID()), std::vector<int64_t>{1});
}

// Named objects work on an unconnected session. Name lookup ignores letter case and needs the
// whole name ("Order" finds nothing), and SequenceValue answers only for a sequence-value object.
TEST(SessionNamedObjectTest, AddFindReplaceAndDelete) {
  TQELDatabaseRegistry registry;
  TQELLocalSession session(registry);
  session.AddNamedObject(std::make_unique<TQELSessionNamedObject>("Orders", 7));
  session.AddNamedObject(std::make_unique<TQELSessionNamedObjectSequenceValue>("Orders.ID", 9, 41));
  session.AddNamedObject(std::make_unique<TQELSessionNamedObject>("Scratch", -1));
  EXPECT_EQ(session.NamedObjectCount(), 3);

  ASSERT_NE(session.FindNamedObjectByName("orders"), nullptr);
  EXPECT_EQ(session.FindNamedObjectByName("ORDERS")->ObjectID(), 7);
  EXPECT_EQ(session.FindNamedObjectByName("Order"), nullptr);
  ASSERT_NE(session.FindNamedObjectByID(9), nullptr);
  EXPECT_EQ(session.FindNamedObjectByID(9)->Name(), "Orders.ID");
  EXPECT_EQ(session.FindNamedObjectByID(8), nullptr);
  EXPECT_EQ(session.SequenceValue(9), 41);

  // The same ObjectID replaces the old object; so does the same name when
  // the object is addressed by name only.
  session.AddNamedObject(std::make_unique<TQELSessionNamedObjectSequenceValue>("Orders.ID", 9, 42));
  // ID -1 marks an object known by name only. "SCRATCH" replaces "Scratch", and lookup then
  // returns the new spelling.
  session.AddNamedObject(std::make_unique<TQELSessionNamedObject>("SCRATCH", -1));
  EXPECT_EQ(session.NamedObjectCount(), 3);
  EXPECT_EQ(session.SequenceValue(9), 42);
  EXPECT_EQ(session.FindNamedObjectByName("scratch")->Name(), "SCRATCH");
  auto* sequence =
      dynamic_cast<TQELSessionNamedObjectSequenceValue*>(session.FindNamedObjectByID(9));
  ASSERT_NE(sequence, nullptr);
  EXPECT_EQ(sequence->Value(), 42);

  session.DeleteNamedObjectByID(9);
  EXPECT_EQ(session.FindNamedObjectByID(9), nullptr);
  EXPECT_EQ(session.SequenceValue(9), std::nullopt);
  EXPECT_EQ(session.NamedObjectCount(), 2);
  // Deleting an ID that is not present is silently ignored.
  session.DeleteNamedObjectByID(123);  // none: nothing happens
  EXPECT_EQ(session.NamedObjectCount(), 2);

  // Names stop at 255 characters.
  const std::string long_name(300, 'x');
  // A 300-character name is cut to its first 255 characters.
  EXPECT_EQ(TQELSessionNamedObject(long_name, 1).Name(), std::string(255, 'x'));
}

}  // namespace
}  // namespace qel
