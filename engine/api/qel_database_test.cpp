// The session and database components on real files: the session list and
// its names, connecting and its refusals, shared handles, temporary
// components, passwords asked through scripted prompts, the repair question
// and repair by copying, transactions, and sessions on four threads.
#include "engine/api/qel_database.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/api/qel_dataset.h"
#include "engine/api/qel_prompts.h"
#include "engine/api/qel_session.h"
#include "engine/api/statement_executor.h"
#include "engine/codec/byte_io.h"
#include "engine/codec/qel_exception.h"
#include "engine/core/sessions/local_cursor.h"
#include "engine/core/sessions/local_session.h"
#include "engine/core/values/record_request.h"
#include "engine/storage/tables/database_checker.h"
#include "engine/storage/tables/disk_database_data.h"
#include "platform/data/database_error.h"
#include "platform/data/field.h"
#include "testing/engine/storage_test_util.h"
#include "testing/engine/table_test_util.h"
#include "testing/platform/scratch_directory.h"

namespace qel {
namespace {

namespace fs = std::filesystem;
using testing_util::CaughtFrom;

// Answers as scripted and records every question.
class ScriptedPrompts : public TQELPrompts {
 public:
  // AskPassword logs the question before anything else, so a cancelled dialog still shows in
  // `asked`. With no scripted answer it returns false, which the password cases read as a cancel;
  // otherwise it writes the answer into `password` and reports success.
  bool AskPassword(std::string& password) override {
    asked.push_back("password");
    if (!password_answer) return false;
    password = *password_answer;
    return true;
  }
  // Each yes/no question is logged with its full text, so the repair cases can compare the exact
  // wording. One `yes` flag answers all of them.
  bool AskYesNo(const std::string& message) override {
    asked.push_back("yesno: " + message);
    return yes;
  }
  // Messages are logged with a "warning: " or "notice: " prefix, which the old-format case matches
  // with rfind at position 0.
  void ShowMessage(const std::string& message, bool warning) override {
    asked.push_back(std::string(warning ? "warning: " : "notice: ") + message);
  }
  void BeginWait(const std::string& message) override { asked.push_back("wait: " + message); }
  // Records each percent and always lets the work go on, so an abort in these tests can come only
  // from the component's own OnRepairProgress handler.
  bool Progress(int32_t percent) override {
    progress.push_back(percent);
    return true;
  }
  void EndWait() override { asked.push_back("end wait"); }

  // An empty optional stands for a cancelled password dialog.
  std::optional<std::string> password_answer;
  bool yes = false;
  std::vector<std::string> asked;
  std::vector<int32_t> progress;
};

// The native code of the engine failure `f` raises; 0 when it succeeds.
int32_t CodeOf(const std::function<void()>& f) {
  // Only engine exceptions are caught here; any other exception passes out of CodeOf and fails the
  // test that called it.
  try {
    f();
  } catch (const EQELException& e) {
    return e.NativeError();
  }
  return 0;
}

// Catches every std::exception, engine and platform errors alike, and returns its text, which may
// carry the component-name prefix and the native-error suffix. It returns empty when nothing is
// thrown.
std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

class DatabaseComponentTest : public testing::Test {
 protected:
  // The scripted prompts are installed for the life of each test and removed in the destructor, so
  // no prompts object outlives its fixture.
  DatabaseComponentTest() { InstallPrompts(&prompts_); }
  ~DatabaseComponentTest() override { InstallPrompts(nullptr); }

  // Creates an empty database file in the scratch directory. A non-empty password encrypts it with
  // algorithm 1, matching the EncryptionAlgorithm = 1 that the password cases set on the
  // component.
  std::string NewFile(const std::string& name, const std::string& password = {}) {
    const std::string path = dir_.File(name);
    TQELDiskDatabaseOptions options;
    if (!password.empty()) options.Password = TQELPassword(password, 1);
    TQELDiskDatabaseData::CreateDatabase(path, options);
    return path;
  }
  // Table T(ID integer, NAME string(20), DATA blob) with `rows` rows and an
  // index on ID.
  static void Fill(TQELLocalSession& session, const std::string& table, int32_t rows) {
    // Creates the table with a unique index BYID, then posts all rows in one transaction, which is
    // committed without flush.
    TQELLocalCursor c(session);
    c.TableName = table;
    TQELFieldDefs fields;
    test::AddFields(fields, {{"ID", aftInteger}, {"NAME", aftString, 20}, {"DATA", aftBlob}});
    TQELIndexDefs indexes;
    test::AddIndex(indexes, "BYID", {{"ID"}}, true);
    c.CreateTable(fields, indexes, TQELConstraintDefs());
    c.Open();
    session.StartTransaction();
    for (int32_t i = 0; i < rows; ++i) {
      c.InitRecord(c.RecordBuffer(), true);
      TQELVariant v;
      v.SetInteger(i);
      c.SetFieldValue(0, v);
      TQELVariant s;
      s.SetString("row " + std::to_string(i));
      c.SetFieldValue(1, s);
      // Only every seventh row gets a blob; the others stay null. For example, row 7 gets 107
      // bytes of 'h' (100 + 7, 'a' + 7), and row 14 gets 114 bytes of 'o'.
      if (i % 7 == 0) {
        TQELLocalBLOBStream& blob = c.OpenBlobStream(2, bsmWrite);
        const std::string bytes(static_cast<size_t>(100 + i % 500), static_cast<char>('a' + i % 26));
        blob.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
        c.CloseBlobStream(2);
      }
      ASSERT_EQ(c.Post(true), kCursorOk);
    }
    session.Commit(false);
  }
  // Every row of `table` as "ID:NAME:blob size".
  static std::vector<std::string> Rows(TQELLocalSession& session, const std::string& table) {
    TQELLocalCursor c(session);
    c.TableName = table;
    c.Open();
    // Reading through BYID yields rows in ID order, so two snapshots of the same table compare
    // equal whatever physical order a repair writes them in.
    c.SetActiveIndex("BYID");
    std::vector<std::string> rows;
    while (c.GetRecord(gdNext) == grFound) {
      TQELVariant id, name;
      c.GetFieldValue(0, id);
      c.GetFieldValue(1, name);
      std::string blob;
      // A null blob leaves the last part empty, e.g. "3:row 3:", while row 0 ends with its 100 'a'
      // bytes.
      if (!c.IsFieldNull(2)) {
        TQELLocalBLOBStream& s = c.OpenBlobStream(2, bsmRead);
        // The buffer is sized from the stream first, so one Read fills it.
        blob.resize(static_cast<size_t>(s.Size()));
        s.Read(blob.data(), s.Size());
        c.CloseBlobStream(2);
      }
      rows.push_back(std::to_string(id.AsInteger()) + ":" + name.AsString() + ":" + blob);
    }
    return rows;
  }
  // Overwrites, in the file's own bytes, a header state byte and the stored version as a
  // little-endian double. A test can then open a file that looks unclosed or old; state 1 is what
  // draws the repair question below.
  static void SetHeader(const std::string& path, uint8_t state, double version) {
    std::vector<uint8_t> bytes = testing_util::ReadAll(path);
    bytes[42] = state;
    StoreLE<double>(bytes.data() + 18, version);
    testing_util::WriteAll(path, bytes);
  }

  platform::ScratchDirectory dir_;
  ScriptedPrompts prompts_;
};

// ------------------------------------------------------------ sessions

TEST_F(DatabaseComponentTest, SessionNamesAndTheirRefusals) {
  // The empty name resolves to the session called "Default". An unknown name raises 20002, and its
  // message carries both the name and the code.
  TQELSessionList& list = TQELSessionList::Instance();
  EXPECT_EQ(list.FindSession("").SessionName(), "Default");
  EXPECT_EQ(CaughtFrom([&] { list.FindSession("nosuch"); }).NativeError(), 20002);
  EXPECT_EQ(MessageOf([&] { list.FindSession("nosuch"); }),
            "Invalid session name 'nosuch' - Native error: 20002");

  // Names clash without regard to case: "x" is refused while "X" exists, and FindSession("x")
  // returns the session registered as "X". The error text is prefixed with the refusing
  // component's own name.
  TQELSession x;
  x.SetSessionName("X");
  TQELSession y;
  y.SetName("Second");
  EXPECT_EQ(MessageOf([&] { y.SetSessionName("x"); }), "Second: Duplicate session name 'x'");
  EXPECT_EQ(&list.FindSession("x"), &x);

  // Once a session is active, renaming it is refused.
  x.SetActive(true);
  EXPECT_EQ(MessageOf([&] { x.SetSessionName("Other"); }),
            "Cannot perform this operation on an active session");

  // Two auto-named sessions with the same component name, under different owners, get suffixes in
  // creation order: _1, then _2. While auto naming is on, a hand-set name is refused. An owner
  // holding such a session refuses any further session.
  platform::TComponent owner1, owner2;
  auto* s1 = new TQELSession(&owner1);
  s1->SetName("Session1");
  s1->SetAutoSessionName(true);
  auto* s2 = new TQELSession(&owner2);
  s2->SetName("Session1");
  s2->SetAutoSessionName(true);
  EXPECT_EQ(s1->SessionName(), "Session1_1");
  EXPECT_EQ(s2->SessionName(), "Session1_2");
  EXPECT_EQ(MessageOf([&] { s1->SetSessionName("Mine"); }),
            "Session1: Cannot modify SessionName while AutoSessionName is enabled");
  EXPECT_EQ(MessageOf([&] { new TQELSession(&owner1); }),
            "Cannot add a session to the form or data-module while session 'Session1_1' has "
            "AutoSessionName enabled");
}

// ------------------------------------------------------------ connecting

TEST_F(DatabaseComponentTest, AMissingFileIsRefusedBeforeAnyConnection) {
  // The missing file is reported with its absolute path before any core session is made, so
  // CoreSession stays null. A component with no database name fails with its own message.
  TQELDatabase db;
  db.SetName("QELDatabase1");
  db.SetDatabaseName("Patients");
  db.SetDatabaseFileName(dir_.File("missing.QEL"));
  const std::string message = MessageOf([&] { db.Open(); });
  EXPECT_EQ(message, "QELDatabase1: Database file '" + fs::absolute(dir_.File("missing.QEL")).string() +
                         "' does not exist");
  EXPECT_FALSE(db.Connected());
  EXPECT_EQ(db.CoreSession(), nullptr);
  TQELDatabase unnamed;
  unnamed.SetName("QELDatabase2");
  EXPECT_EQ(MessageOf([&] { unnamed.Open(); }), "QELDatabase2: Database name missing");
}

TEST_F(DatabaseComponentTest, DuplicateNamesUnlessBothShareTheHandle) {
  // The block seeds five rows through a plain core session and closes it before either component
  // connects.
  const std::string path = NewFile("pt.QEL");
  {
    TQELLocalSession s;
    s.FileName = path;
    s.SetConnected(true);
    Fill(s, "T", 5);
  }
  // Two components may share a database name only when both set HandleShared; with the flags off,
  // the second SetDatabaseName is refused.
  TQELDatabase first;
  first.SetName("First");
  first.SetDatabaseName("PtData");
  first.SetDatabaseFileName(path);
  TQELDatabase second;
  second.SetName("Second");
  EXPECT_EQ(MessageOf([&] { second.SetDatabaseName("PtData"); }),
            "Second: Duplicate database name 'PtData'");

  first.HandleShared = true;
  second.HandleShared = true;
  second.SetDatabaseName("PtData");
  second.SetDatabaseFileName(path);
  // With shared handles, the second component reuses the first's core session. Closing the second
  // must leave the first's connection usable.
  first.Open();
  second.Open();
  EXPECT_EQ(second.CoreSession(), first.CoreSession());
  second.Close();
  ASSERT_TRUE(first.Connected());
  EXPECT_EQ(Rows(*first.CoreSession(), "T").size(), 5u) << "the first still reads";
  first.Close();
}

TEST_F(DatabaseComponentTest, ASessionGivesAnUnknownNameATemporaryComponent) {
  // With keep-connections off, opening a file path that no component names creates a temporary
  // component that counts opens. A second OpenDatabase returns the same component with OpenCount
  // 2, and only the second CloseDatabase frees it.
  const std::string path = NewFile("temp.QEL");
  TQELSession session;
  session.SetSessionName("Clinic");
  session.SetKeepConnections(false);
  TQELDatabase& db = session.OpenDatabase(path);
  EXPECT_TRUE(db.Temporary());
  EXPECT_TRUE(db.Connected());
  EXPECT_EQ(db.OpenCount(), 1);
  EXPECT_EQ(&session.OpenDatabase(path), &db);
  EXPECT_EQ(db.OpenCount(), 2);
  session.CloseDatabase(db);
  EXPECT_EQ(session.DatabaseCount(), 1);
  session.CloseDatabase(db);
  EXPECT_EQ(session.DatabaseCount(), 0) << "freed when its last holder closed";

  // A name that cannot be opened leaves nothing behind.
  EXPECT_THROW(session.OpenDatabase(dir_.File("nothing-here.QEL")), std::exception);
  EXPECT_EQ(session.DatabaseCount(), 0);
}

TEST_F(DatabaseComponentTest, PasswordsAreAskedOnlyWhenWrong) {
  const std::string path = NewFile("secret.QEL", "right");
  // Each case sets the password given, silent mode, what OnPassword does and the scripted dialog
  // answer. It also sets the native code expected (0 means connected), the prompts expected and
  // the number of handler calls.
  struct Case {
    std::string what;
    std::string password;
    bool silent;
    int on_password;  // -1 none, 0 answers false, 1 sets the right one
    std::optional<std::string> dialog;
    int32_t expected_code;  // 0: connects
    std::vector<std::string> expected_prompts;
    int expected_handler_calls;
  };
  // Traced: "handler gives up" calls OnPassword once, and retry stays false, so the open fails
  // with 30445 without a dialog. "silent" shows no dialog even though it would answer "right". No
  // case with a handler shows "password", so a handler takes the dialog's place.
  const std::vector<Case> cases = {
      {"right password", "right", false, -1, std::nullopt, 0, {}, 0},
      {"handler supplies it", "wrong", false, 1, std::nullopt, 0, {}, 1},
      {"handler gives up", "wrong", false, 0, std::nullopt, 30445, {}, 1},
      {"silent", "wrong", true, -1, "right", 30445, {}, 0},
      {"dialog cancelled", "wrong", false, -1, std::nullopt, 30445, {"password"}, 0},
      {"dialog answers", "wrong", false, -1, "right", 0, {"password"}, 0},
  };
  for (const Case& c : cases) {
    // The prompts object is shared by all cases, so its log and dialog answer are reset for each
    // one.
    prompts_.asked.clear();
    prompts_.password_answer = c.dialog;
    TQELDatabase db;
    db.SetDatabaseName("Secret");
    db.SetDatabaseFileName(path);
    db.Password = c.password;
    db.EncryptionAlgorithm = 1;
    db.SilentMode = c.silent;
    int calls = 0;
    if (c.on_password >= 0) {
      // The handler changes the component's Password before setting retry, so the next attempt
      // uses the new password.
      db.OnPassword = [&](TQELDatabase& d, bool& retry) {
        ++calls;
        if (c.on_password == 1) d.Password = "right";
        retry = c.on_password == 1;
      };
    }
    const int32_t code = CodeOf([&] { db.Open(); });
    EXPECT_EQ(code, c.expected_code) << c.what;
    EXPECT_EQ(db.Connected(), c.expected_code == 0) << c.what;
    EXPECT_EQ(prompts_.asked, c.expected_prompts) << c.what;
    EXPECT_EQ(calls, c.expected_handler_calls) << c.what;
  }
}

// Commit on a disconnected component is refused with the closed-database message, and a second
// StartTransaction is refused too. On an empty file GetTableNames leaves `names` empty, so "keep"
// is dropped: the list is replaced, not appended to.
TEST_F(DatabaseComponentTest, TransactionsNeedAConnectionAndDoNotNest) {
  const std::string path = NewFile("tx.QEL");
  TQELDatabase db;
  db.SetName("Db");
  db.SetDatabaseName("Tx");
  db.SetDatabaseFileName(path);
  EXPECT_FALSE(db.InTransaction());
  EXPECT_EQ(MessageOf([&] { db.Commit(); }),
            "Db: Cannot perform this operation on a closed database");
  db.Open();
  db.StartTransaction();
  EXPECT_TRUE(db.InTransaction());
  EXPECT_EQ(MessageOf([&] { db.StartTransaction(); }),
            "Db: Database is already within a transaction");
  db.Rollback();
  EXPECT_FALSE(db.InTransaction());
  std::vector<std::string> names = {"keep"};
  db.GetTableNames(names);
  EXPECT_TRUE(names.empty());
  EXPECT_FALSE(db.TableExists("T"));
}

// ------------------------------------------------------------ repair

TEST_F(DatabaseComponentTest, TheRepairQuestionAndTheConversionNotice) {
  // Each case gives the header state and version, silent mode, whether OnNeedRepair is set, and
  // the prompts expected.
  struct Case {
    uint8_t state;
    double version;
    bool silent;
    bool handler;
    std::vector<std::string> expected;
  };
  const std::string question = std::string("yesno: ") +
                               "Database file was not correctly closed last time. Do you want to "
                               "repair it?";
  // With state 1 the question is the same for the current and the older version. A handler takes
  // its place and silent mode skips it. In every case the answer is no, and the file still opens.
  const std::vector<Case> cases = {
      {1, 6.04, false, false, {question}},
      {1, 2.99, false, false, {question}},
      {1, 6.04, false, true, {}},
      {1, 6.04, true, false, {}},
  };
  for (const Case& c : cases) {
    // Each case gets its own file, named by its index (q0.QEL to q3.QEL), so no case opens a
    // header that an earlier case changed.
    const std::string path = NewFile("q" + std::to_string(&c - cases.data()) + ".QEL");
    SetHeader(path, c.state, c.version);
    prompts_.asked.clear();
    // The dialog refuses the repair, so opening goes on with the file as it is.
    prompts_.yes = false;
    TQELDatabase db;
    db.SetDatabaseName("Q");
    db.SetDatabaseFileName(path);
    db.SilentMode = c.silent;
    int handler_calls = 0;
    if (c.handler) {
      db.OnNeedRepair = [&](TQELDatabase&, bool& repair) {
        ++handler_calls;
        repair = false;
      };
    }
    db.Open();
    EXPECT_TRUE(db.Connected());
    EXPECT_EQ(prompts_.asked, c.expected) << int{c.state} << " " << c.version;
    EXPECT_EQ(handler_calls, c.handler ? 1 : 0);
  }
  // An old format is converted after its notice.
  const std::string old = NewFile("old.QEL");
  // With state 2 and version 2.98 the first prompt is the old-format notice. Afterwards the
  // connected file reports version 6.04, so the component now works on a converted copy.
  SetHeader(old, 2, 2.98);
  prompts_.asked.clear();
  TQELDatabase db;
  db.SetDatabaseName("Old");
  db.SetDatabaseFileName(old);
  db.Open();
  ASSERT_FALSE(prompts_.asked.empty());
  EXPECT_EQ(prompts_.asked[0].rfind("notice: Database file you are opening is of old format.", 0),
            0u);
  // The cast makes sure the core session works on a disk file before its header is read.
  auto* disk = dynamic_cast<TQELDiskDatabaseData*>(db.CoreSession()->DatabaseData());
  ASSERT_NE(disk, nullptr);
  EXPECT_EQ(disk->Pages().SignatureHeader().Version, 6.04) << "the copy has the current format";
}

TEST_F(DatabaseComponentTest, RepairCopiesEveryTableRowIndexAndBlob) {
  // Three tables of 10000 rows give the copy enough work to report progress several times. The
  // snapshots are taken through the session that wrote the rows, before the header is marked.
  const std::string path = NewFile("repair.QEL");
  std::vector<std::vector<std::string>> before;
  {
    TQELLocalSession s;
    s.FileName = path;
    s.SetConnected(true);
    for (const char* t : {"A", "B", "C"}) Fill(s, t, 10000);
    for (const char* t : {"A", "B", "C"}) before.push_back(Rows(s, t));
  }
  SetHeader(path, 1, 6.04);
  TQELDatabase db;
  db.SetDatabaseName("R");
  db.SetDatabaseFileName(path);
  std::vector<int32_t> progress;
  // OnNeedRepair answering true starts the repair without a dialog. Progress must run from 0 to
  // 100 and never go back.
  db.OnNeedRepair = [](TQELDatabase&, bool& repair) { repair = true; };
  db.OnRepairProgress = [&](TQELDatabase&, int32_t percent, bool&) { progress.push_back(percent); };
  db.Open();
  // A repair without problems leaves neither the ".tmp" work file nor a kept original beside the
  // file.
  EXPECT_FALSE(fs::exists(path + ".tmp"));
  EXPECT_FALSE(fs::exists(TQELDatabase::KeptOriginalName(path)));
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front(), 0);
  EXPECT_EQ(progress.back(), 100);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  int i = 0;
  for (const char* t : {"A", "B", "C"}) EXPECT_EQ(Rows(*db.CoreSession(), t), before[i++]) << t;
  auto* disk = dynamic_cast<TQELDiskDatabaseData*>(db.CoreSession()->DatabaseData());
  ASSERT_NE(disk, nullptr);
  // The repaired file no longer asks for repair, and the checker reports nothing.
  EXPECT_FALSE(disk->NeedsRepair());
  TQELDatabaseChecker checker(*disk, db.CoreSession()->Context());
  EXPECT_EQ(checker.Check(), std::vector<std::string>{});
}

TEST_F(DatabaseComponentTest, AnAbortedOrFailedRepairLeavesTheOldFile) {
  const std::string path = NewFile("abort.QEL");
  {
    TQELLocalSession s;
    s.FileName = path;
    s.SetConnected(true);
    Fill(s, "A", 500);
    Fill(s, "B", 500);
  }
  SetHeader(path, 1, 6.04);
  const std::vector<uint8_t> original = testing_util::ReadAll(path);

  // Aborted through the progress answer.
  {
    // RepairByCopy runs directly on a disconnected component. The handler answers go_on false from
    // 30 percent on. AfterRepair still runs and must see the file unchanged.
    TQELDatabase db;
    db.SetDatabaseName("R");
    db.SetDatabaseFileName(path);
    db.OnRepairProgress = [](TQELDatabase&, int32_t percent, bool& go_on) { go_on = percent < 30; };
    std::vector<uint8_t> seen_after;
    db.AfterRepair = [&](TQELDatabase&) { seen_after = testing_util::ReadAll(path); };
    // The table copy's log says why the repair stopped.
    EXPECT_EQ(db.RepairByCopy(), "Terminated by User.\r\n");
    EXPECT_TRUE(seen_after == original);
    EXPECT_TRUE(testing_util::ReadAll(path) == original);
    EXPECT_FALSE(fs::exists(path + ".tmp"));
  }
  // A write into the new file that fails stops the repair: the old file
  // stays byte for byte, no ".tmp" is left and the problem is reported.
  TQELDatabase::SetTableCopier([](TQELLocalSession&, TQELLocalSession&, const std::string& table,
                                  const std::function<bool(int32_t)>&, std::string&) -> bool {
    if (table == "B") throw TQELRepairTargetError("Cannot write to file");
    return true;
  });
  {
    // A fresh component is used so nothing from the aborted repair carries over.
    TQELDatabase db;
    db.SetDatabaseName("R");
    db.SetDatabaseFileName(path);
    std::vector<uint8_t> seen_after;
    db.AfterRepair = [&](TQELDatabase&) { seen_after = testing_util::ReadAll(path); };
    const std::string message = db.RepairByCopy();
    EXPECT_NE(message.find("Problem occured while copying table 'B': 'Cannot write to file'"),
              std::string::npos);
    EXPECT_TRUE(seen_after == original);
    EXPECT_TRUE(testing_util::ReadAll(path) == original);
    EXPECT_FALSE(fs::exists(path + ".tmp"));
    EXPECT_FALSE(fs::exists(TQELDatabase::KeptOriginalName(path)));
  }
  // A copy that fails with an exception reaches the caller as 20238 when it
  // runs from the repair question.
  TQELDatabase::SetTableCopier([](TQELLocalSession&, TQELLocalSession&, const std::string&,
                                  const std::function<bool(int32_t)>&, std::string&) -> bool {
    // A plain runtime_error from each table copy is collected per table. The repair still finishes
    // and replaces the file, keeping the original under KeptOriginalName; that name also appears
    // in the returned message.
    throw std::runtime_error("disk full");
  });
  {
    TQELDatabase db;
    db.SetDatabaseName("R");
    db.SetDatabaseFileName(path);
    // Per-table failures are collected: the repaired file keeps the original beside it.
    const std::string message = db.RepairByCopy();
    EXPECT_NE(message.find("Problem occured while copying table 'A': 'disk full'"),
              std::string::npos);
    EXPECT_TRUE(fs::exists(TQELDatabase::KeptOriginalName(path)));
    EXPECT_TRUE(testing_util::ReadAll(TQELDatabase::KeptOriginalName(path)) == original);
    EXPECT_NE(message.find(TQELDatabase::KeptOriginalName(path)), std::string::npos);
  }
  // A failure that escapes the copy reaches the caller as 20238, naming
  // where to report it; the old file stays.
  testing_util::WriteAll(path, original);
  const std::vector<uint8_t>& broken = original;
  TQELDatabase::SetTableCopier([](TQELLocalSession&, TQELLocalSession&, const std::string&,
                                  const std::function<bool(int32_t)>&, std::string&) -> bool {
    // An int is neither kind of failure the repair collects, so it escapes the copy. Through Open
    // it becomes native error 20238 with the support-contact constant in the message, and the
    // component stays disconnected.
    throw 42;  // not a failure the copy knows how to collect
  });
  {
    TQELDatabase db;
    db.SetDatabaseName("R");
    db.SetDatabaseFileName(path);
    db.OnNeedRepair = [](TQELDatabase&, bool& repair) { repair = true; };
    EXPECT_EQ(MessageOf([&] { db.Open(); }),
              std::string("Cannot convert database to the new format. Please contact ") +
                  TQELDatabase::kSupportContact + " with this issue - Native error: 20238");
    EXPECT_FALSE(db.Connected());
    EXPECT_TRUE(testing_util::ReadAll(path) == broken);
    EXPECT_FALSE(fs::exists(path + ".tmp"));
  }
  // Resetting the copier restores the table component's copy for later tests.
  TQELDatabase::SetTableCopier(nullptr);
}

// ------------------------------------------------------------ datasets

// A dataset over one table, reaching its database through the sessions.
class SessionTable : public TQELDataSet {
 public:
  using TQELDataSet::TQELDataSet;
  // Closing in the destructor releases the dataset's database use before the object goes, so a
  // temporary database is freed with it.
  ~SessionTable() override { Close(); }
  std::string TableName;

 protected:
  // Opens a core cursor on the core session the dataset resolved through its session and database
  // name, and opens the table at once.
  std::unique_ptr<TQELCursor> CreateCursor() override {
    auto cursor = std::make_unique<TQELLocalCursor>(*Session());
    cursor->TableName = TableName;
    cursor->Open();
    return cursor;
  }
};

TEST_F(DatabaseComponentTest, DatasetsOpenTheirDatabasesThroughTheirSession) {
  const std::string path = NewFile("datasets.QEL");
  {
    TQELLocalSession s;
    s.FileName = path;
    s.SetConnected(true);
    Fill(s, "T", 20);
  }
  TQELSession session;
  session.SetSessionName("Ward");
  session.SetKeepConnections(false);

  // A name no component provides: a temporary component, gone with the
  // dataset's close.
  SessionTable table;
  // The database name is a file path that no component declares, so the session creates a
  // temporary component. The dataset's open counts once and attaches once.
  table.SetSessionName("Ward");
  table.SetDatabaseName(path);
  table.TableName = "T";
  table.Open();
  EXPECT_EQ(table.RecordCount(), 20);
  ASSERT_EQ(session.DatabaseCount(), 1);
  EXPECT_TRUE(session.Database(0).Temporary());
  EXPECT_EQ(session.Database(0).OpenCount(), 1);
  EXPECT_EQ(session.Database(0).DatasetCount(), 1);
  table.Close();
  EXPECT_EQ(session.DatabaseCount(), 0);

  // Closing a temporary component by hand closes its datasets; their
  // release does not free it under its own feet.
  table.Open();
  ASSERT_EQ(session.DatabaseCount(), 1);
  session.Database(0).Close();
  EXPECT_FALSE(table.Active());
  EXPECT_EQ(session.DatabaseCount(), 1);
  EXPECT_FALSE(session.Database(0).Connected());

  // A named component: the dataset is closed when the component
  // disconnects.
  TQELDatabase db;
  // The dataset's open connects the named component; the component's Close closes and detaches the
  // dataset.
  db.SetSessionName("Ward");
  db.SetDatabaseName("PtData");
  db.SetDatabaseFileName(path);
  SessionTable named;
  named.SetSessionName("Ward");
  named.SetDatabaseName("PtData");
  named.TableName = "T";
  named.Open();
  EXPECT_TRUE(db.Connected());
  EXPECT_EQ(db.DatasetCount(), 1);
  db.Close();
  EXPECT_FALSE(named.Active());
  EXPECT_EQ(db.DatasetCount(), 0);
}

TEST_F(DatabaseComponentTest, TheProviderInterfaceRunsTransactionsAndStatements) {
  const std::string path = NewFile("provider.QEL");
  {
    TQELLocalSession s;
    s.FileName = path;
    s.SetConnected(true);
    Fill(s, "T", 3);
  }
  TQELSession session;
  session.SetSessionName("Desk");
  session.SetKeepConnections(false);
  SessionTable table;
  table.SetSessionName("Desk");
  table.SetDatabaseName(path);
  table.TableName = "T";
  // The provider quote character is a backtick, asked before anything is opened.
  EXPECT_EQ(table.PSGetQuoteChar(), "`");

  // A transaction holds the database even with the dataset closed.
  table.PSStartTransaction();
  EXPECT_TRUE(table.PSInTransaction());
  EXPECT_TRUE(table.DatabaseUse(TQELDataSet::kProviderUseFlag));
  ASSERT_EQ(session.DatabaseCount(), 1);
  {
    TQELLocalCursor c(*table.Session());
    c.TableName = "T";
    c.Open();
    c.First();
    ASSERT_EQ(c.GetRecord(gdNext), grFound);
    ASSERT_EQ(c.Delete(), kCursorOk);
  }
  table.PSEndTransaction(false);
  EXPECT_FALSE(table.DatabaseUse(TQELDataSet::kProviderUseFlag));
  EXPECT_EQ(session.DatabaseCount(), 0) << "released with the transaction";
  table.Open();
  EXPECT_EQ(table.RecordCount(), 3) << "the delete was rolled back";

  // Statements need an executor (the engine installs the query component's);
  // the database is held while one runs.
  TQELStatementExecutor* installed = StatementExecutor();
  EXPECT_NE(installed, nullptr);
  SetStatementExecutor(nullptr);
  EXPECT_EQ(CodeOf([&] { table.PSExecuteStatement("DELETE FROM T", nullptr); }), 10541);
  struct Executor : TQELStatementExecutor {
    int64_t Execute(const std::string& database, const std::string& session_name, bool in_memory,
                    const std::string& sql, const platform::TParams*) override {
      seen = database + "|" + session_name + "|" + (in_memory ? "memory" : "file") + "|" + sql;
      return 7;
    }
    std::string seen;
  } executor;
  SetStatementExecutor(&executor);
  EXPECT_EQ(table.PSExecuteStatement("DELETE FROM T", nullptr), 7);
  EXPECT_EQ(executor.seen, path + "|Desk|file|DELETE FROM T");
  EXPECT_FALSE(table.DatabaseUse(TQELDataSet::kProviderUseFlag));
  SetStatementExecutor(installed);

  // Without a handler the update counts as applied; with one, its answer decides: only kind 2 is
  // applied.
  EXPECT_TRUE(table.PSUpdateRecord(1)) << "applied without a handler";
  table.OnUpdateRecord = [](TQELDataSet&, int kind, bool& applied) { applied = kind == 2; };
  EXPECT_FALSE(table.PSUpdateRecord(1));
  EXPECT_TRUE(table.PSUpdateRecord(2));
  // Next moves past the first record before PSReset, so RecNo 1 shows that reset reopened the
  // dataset.
  table.Next();
  table.PSReset();
  EXPECT_TRUE(table.Active());
  EXPECT_EQ(table.RecNo(), 1) << "reset reopens at the first record";
}

// A failure of the engine itself (here a write into a file opened read-only)
// is no refused record: it passes the post error handler by.
TEST_F(DatabaseComponentTest, AnEngineFailureDuringPostNeverReachesThePostErrorHandler) {
  const std::string path = NewFile("readonly.QEL");
  {
    TQELLocalSession s;
    s.FileName = path;
    s.SetConnected(true);
    Fill(s, "T", 3);
  }
  TQELDatabase db;
  db.SetDatabaseName("RO");
  db.SetDatabaseFileName(path);
  // The file opens read-only, so the later Post fails inside the engine.
  db.ReadOnly = true;
  db.Open();
  SessionTable table;
  table.SetDatabaseName("RO");
  table.TableName = "T";
  table.Open();
  int handler_calls = 0;
  // The handler would answer daFail and count itself, so any call would show in handler_calls.
  table.OnPostError = [&](platform::TDataSet&, platform::EDatabaseError&,
                          platform::TDataAction& action) {
    ++handler_calls;
    action = platform::daFail;
  };
  table.Edit();
  table.FieldByName("NAME")->SetAsString("changed");
  bool engine_failure = false;
  try {
    table.Post();
  } catch (const EQELException&) {
    engine_failure = true;
  } catch (const platform::EDatabaseError& e) {
    ADD_FAILURE() << "a database error: " << e.what();
  }
  EXPECT_TRUE(engine_failure);
  EXPECT_EQ(handler_calls, 0);
  // Cancel drops the pending edit before the dataset is destroyed.
  table.Cancel();
}

// ------------------------------------------------------------ threads

TEST_F(DatabaseComponentTest, FourThreadsConnectReadAndDisconnect) {
  const std::string path = NewFile("threads.QEL");
  {
    TQELLocalSession s;
    s.FileName = path;
    s.SetConnected(true);
    Fill(s, "T", 50);
  }
  // Each of four threads makes its own session, named by its index, and its own component named
  // "Shared" in that session. The test expects the same database name in four sessions not to
  // clash.
  std::atomic<int32_t> failures{0};
  std::vector<std::thread> threads;
  for (int32_t t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      try {
        TQELSession session;
        session.SetSessionName("Thread" + std::to_string(t));
        TQELDatabase db;
        db.SetSessionName(session.SessionName());
        db.SetDatabaseName("Shared");
        db.SetDatabaseFileName(path);
        // Each thread does 1000 open-read-close rounds, 4000 connections in all, closing each
        // cursor before its database. A wrong row count or any exception counts as a failure.
        for (int32_t i = 0; i < 1000; ++i) {
          db.Open();
          TQELLocalCursor c(*db.CoreSession());
          c.TableName = "T";
          c.Open();
          if (c.GetRecordCount() != 50) ++failures;
          c.Close();
          db.Close();
        }
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
        ++failures;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace qel
