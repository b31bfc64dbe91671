// Several processes sharing one database file in multi-user mode: posts of
// four processes into one table, one of them killed midway; connection
// slots and the single-user claim; the table-lock compatibility between two
// processes with the lock bytes each grant leaves in the file; record locks
// between editors; a commit refused while another process reads; a connect
// refused while the sessions file's mutex is held elsewhere. The other
// processes are multi_user_probe, driven line by line. In-process cases:
// a covered read lock that outlives its covering modify lock, and two
// threads of one process, one committing while the other reads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/codec/qel_exception.h"
#include "engine/core/cursor_lock_waits.h"
#include "engine/core/database_registry.h"
#include "engine/core/local_cursor.h"
#include "engine/core/local_session.h"
#include "engine/core/record_request.h"
#include "engine/core/table_locking.h"
#include "engine/storage/active_sessions_file.h"
#include "engine/storage/database_checker.h"
#include "engine/storage/direct_internal_file.h"
#include "engine/storage/disk_database_data.h"
#include "engine/storage/page_header.h"
#include "engine/storage/system_directory.h"
#include "engine/storage/table_list_file.h"
#include "engine/storage/table_lock_manager.h"
#include "engine/storage/table_locks_file.h"
#include "testing/engine/storage_test_util.h"
#include "testing/engine/table_test_util.h"
#include "testing/platform/scratch_directory.h"

extern char** environ;

namespace qel {
namespace {

using testing_util::CaughtFrom;

// A multi_user_probe process: commands in, one answer line each out.
class ProbeProcess {
 public:
  explicit ProbeProcess(const std::string& file) {
    // A probe that died (or was killed) must not take the test with it.
    signal(SIGPIPE, SIG_IGN);
    int in[2], out[2];
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<std::string> args = {MULTI_USER_PROBE, file};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, MULTI_USER_PROBE, &actions, nullptr, argv.data(), environ) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    to_ = fdopen(in[1], "w");
    from_ = fdopen(out[0], "r");
  }
  ~ProbeProcess() {
    if (pid_ > 0) {
      Send("quit");
      fclose(to_);
      to_ = nullptr;
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    if (to_ != nullptr) fclose(to_);
    fclose(from_);
  }
  ProbeProcess(const ProbeProcess&) = delete;
  ProbeProcess& operator=(const ProbeProcess&) = delete;

  void Send(const std::string& command) {
    std::fprintf(to_, "%s\n", command.c_str());
    std::fflush(to_);
  }
  // The next answer line ("" once the process is gone).
  std::string Line() {
    char buffer[256];
    if (std::fgets(buffer, sizeof buffer, from_) == nullptr) return "";
    std::string line(buffer);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
  }
  std::string Ask(const std::string& command) {
    Send(command);
    return Line();
  }
  // Reads answers until one equals `wanted` (true) or the process ends or
  // answers something else that is not a progress line (false).
  bool WaitFor(const std::string& wanted) {
    for (std::string line = Line(); !line.empty(); line = Line()) {
      if (line == wanted) return true;
      if (line.rfind("posted ", 0) != 0) return false;
    }
    return false;
  }
  void Kill() {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  // The slot number of a "slot S readonly R" answer.
  static int32_t SlotOf(const std::string& answer) {
    int slot = -1, read_only = -1;
    if (std::sscanf(answer.c_str(), "slot %d readonly %d", &slot, &read_only) != 2) return -1;
    return slot;
  }

 private:
  pid_t pid_ = -1;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
};

// The file as a process of its own sees it: its own handle, the sessions
// file and table T's table-locks file, and a lock manager for requests of
// its own slot.
class FileView {
 public:
  explicit FileView(const std::string& file) {
    TQELPassword password;
    bool multi_user = true, read_only = false, needs_repair = false;
    pages_.OpenDatabaseFile(file, password, multi_user, false, needs_repair, read_only);
    TQELSystemDirectory directory(pages_);
    directory.Load();
    sessions_.Open(directory.Find(kSessionsFile));
    TQELTableListFile catalogue(pages_);
    catalogue.Open(directory.Find(kTableListFile));
    catalogue.Load();
    const int32_t locks_start = catalogue.GetTableInfo("T").LocksStart;
    locks_.Open(locks_start);
    table_locks_.Open(locks_start);
    slot_ = sessions_file_.Connect(pages_, directory.Find(kSessionsFile));
    manager_ = std::make_unique<TQELDatabaseTableLockManager>(pages_, sessions_.GetSize());
  }
  ~FileView() {
    manager_.reset();
    pages_.CloseDatabaseFile();
  }

  int32_t Slot() const { return slot_; }
  int32_t N() const { return table_locks_.SlotCount(); }
  bool KindByteLocked(int32_t slot, int32_t kind) { return locks_.IsByteLocked(kind * N() + slot); }
  TQELTableLocksFile& Locks() { return table_locks_; }
  TQELDatabaseTableLockManager& Manager() { return *manager_; }

 private:
  // The view's own connection slot.
  struct SessionsConnection {
    int32_t Connect(TQELDiskPageManager& pages, int32_t start) {
      file = std::make_unique<TQELActiveSessionsFile>(pages);
      file->Open(start);
      return file->ConnectSession();
    }
    std::unique_ptr<TQELActiveSessionsFile> file;
  };

  TQELDiskPageManager pages_;
  TQELInternalDBDirectAccessFile sessions_{pages_, kActiveSessionListPage};
  TQELInternalDBDirectAccessFile locks_{pages_, kTableLocksPage};
  TQELTableLocksFile table_locks_{pages_};
  SessionsConnection sessions_file_;
  int32_t slot_ = -1;
  std::unique_ptr<TQELDatabaseTableLockManager> manager_;
};

class MultiUserProcessTest : public testing::Test {
 protected:
  ~MultiUserProcessTest() override { SetCursorLockWaits(TQELCursorLockWaits{}); }

  // A database with table T(ID integer, OWNER integer), unique index on ID,
  // and `rows` rows with IDs 1..rows.
  void Make(int32_t max_connections = 500, int32_t rows = 3) {
    TQELDiskDatabaseOptions options;
    options.MaxConnections = max_connections;
    TQELDiskDatabaseData::CreateDatabase(path_, options);
    TQELLocalSession session(registry_);
    session.FileName = path_;
    session.SetConnected(true);
    TQELLocalCursor cursor(session);
    cursor.TableName = "T";
    TQELFieldDefs fields;
    TQELIndexDefs indexes;
    test::AddFields(fields, {{"ID", aftInteger}, {"OWNER", aftInteger}});
    test::AddIndex(indexes, "BYID", {{"ID"}}, true);
    cursor.CreateTable(fields, indexes, TQELConstraintDefs());
    cursor.Open();
    for (int32_t i = 1; i <= rows; ++i) {
      cursor.InitRecord(cursor.RecordBuffer(), true);
      TQELVariant v;
      v.SetInteger(i);
      cursor.SetFieldValue(0, v);
      cursor.SetFieldValue(1, v);
      ASSERT_EQ(cursor.Post(true), kCursorOk);
    }
  }

  // Rows per OWNER, read through a multi-user session of this process, and
  // what the database checker finds.
  std::map<int32_t, int32_t> RowsPerOwner(std::vector<std::string>* findings = nullptr) {
    TQELLocalSession session(registry_);
    session.FileName = path_;
    session.SetMultiUser(true);
    session.SetConnected(true);
    std::map<int32_t, int32_t> rows;
    {
      TQELLocalCursor cursor(session);
      cursor.TableName = "T";
      cursor.Open();
      cursor.First();
      while (cursor.GetRecord(gdNext) == grFound) {
        TQELVariant v;
        cursor.GetFieldValue(1, v);
        ++rows[v.AsInteger()];
      }
    }
    if (findings != nullptr) {
      auto* disk = dynamic_cast<TQELDiskDatabaseData*>(session.DatabaseData());
      TQELSessionContext context(session.SessionID());
      *findings = TQELDatabaseChecker(*disk, context).Check();
    }
    return rows;
  }

  platform::ScratchDirectory dir_;
  std::string path_ = dir_.File("shared.QEL");
  TQELDatabaseRegistry registry_;
};

// ------------------------------------------------------------ posts

TEST_F(MultiUserProcessTest, FourProcessesPostOneThousandRowsEachIntoOneTable) {
  Make(500, 0);
  std::vector<std::unique_ptr<ProbeProcess>> probes;
  for (int32_t p = 1; p <= 4; ++p) {
    probes.push_back(std::make_unique<ProbeProcess>(path_));
    ASSERT_GE(ProbeProcess::SlotOf(probes.back()->Ask("connect multi")), 0);
    ASSERT_EQ(probes.back()->Ask("open T"), "opened");
  }
  for (int32_t p = 1; p <= 4; ++p) probes[p - 1]->Send("insert " + std::to_string(p) + " 1000");
  for (auto& probe : probes) EXPECT_TRUE(probe->WaitFor("done"));
  probes.clear();
  std::vector<std::string> findings;
  const std::map<int32_t, int32_t> rows = RowsPerOwner(&findings);
  EXPECT_EQ(rows, (std::map<int32_t, int32_t>{{1, 1000}, {2, 1000}, {3, 1000}, {4, 1000}}));
  EXPECT_TRUE(findings.empty()) << findings.front();
}

TEST_F(MultiUserProcessTest, AKilledPosterLeavesItsCommittedRowsAndTheOthersFinish) {
  Make(500, 0);
  std::vector<std::unique_ptr<ProbeProcess>> probes;
  for (int32_t p = 1; p <= 4; ++p) {
    probes.push_back(std::make_unique<ProbeProcess>(path_));
    ASSERT_GE(ProbeProcess::SlotOf(probes.back()->Ask("connect multi")), 0);
    ASSERT_EQ(probes.back()->Ask("open T"), "opened");
  }
  // The victim has far more to do than the others, so it dies midway.
  probes[0]->Send("insert 1 100000");
  for (int32_t p = 2; p <= 4; ++p) probes[p - 1]->Send("insert " + std::to_string(p) + " 1000");
  // Killed right after its 300th row was committed, in the middle of the
  // others' posts.
  ASSERT_TRUE(probes[0]->WaitFor("posted 299"));
  probes[0]->Kill();
  // What it reported before it died is still in the pipe.
  int32_t reported = 300;
  for (std::string line = probes[0]->Line(); !line.empty(); line = probes[0]->Line()) {
    int posted = 0;
    if (std::sscanf(line.c_str(), "posted %d", &posted) == 1) reported = posted + 1;
  }
  for (size_t p = 1; p < probes.size(); ++p) EXPECT_TRUE(probes[p]->WaitFor("done"));
  probes.clear();
  std::vector<std::string> findings;
  std::map<int32_t, int32_t> rows = RowsPerOwner(&findings);
  // Its post in flight when it died may have committed as well.
  EXPECT_GE(rows[1], reported);
  EXPECT_LE(rows[1], reported + 1);
  EXPECT_LT(reported, 100000) << "killed midway";
  EXPECT_EQ(rows[2], 1000);
  EXPECT_EQ(rows[3], 1000);
  EXPECT_EQ(rows[4], 1000);
  EXPECT_TRUE(findings.empty()) << findings.front();
}

// ------------------------------------------------------------ slots

TEST_F(MultiUserProcessTest, EightSlotsAcrossThreeProcessesThenANinthSessionIsRefused) {
  Make(8);
  ProbeProcess a(path_), b(path_), c(path_);
  std::set<int32_t> slots;
  for (ProbeProcess* p : {&a, &a, &a, &b, &b, &b, &c, &c}) {
    slots.insert(ProbeProcess::SlotOf(p->Ask("connect multi")));
  }
  EXPECT_EQ(slots, (std::set<int32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(c.Ask("connect multi"), "error 20094");
  EXPECT_EQ(a.Ask("connect multi"), "error 20094");
}

TEST_F(MultiUserProcessTest, TheSingleUserClaimKeepsMultiUserSessionsOutAndViceVersa) {
  Make();
  {
    ProbeProcess single(path_), multi(path_);
    EXPECT_EQ(single.Ask("connect single"), "slot 0 readonly 0");
    EXPECT_EQ(multi.Ask("connect multi"), "error 20094");
    // A second single-user process only reads while the first holds the
    // claim.
    ProbeProcess second(path_);
    EXPECT_EQ(second.Ask("connect single"), "slot 0 readonly 1");
  }
  ProbeProcess multi(path_), single(path_);
  ASSERT_GE(ProbeProcess::SlotOf(multi.Ask("connect multi")), 0);
  EXPECT_EQ(single.Ask("connect single"), "slot 0 readonly 1");
  ASSERT_EQ(single.Ask("open T"), "opened");
  EXPECT_EQ(single.Ask("count"), "count 3");
  const std::string insert = single.Ask("insert 9 1");
  EXPECT_TRUE(insert.rfind("error", 0) == 0 || insert.rfind("failed", 0) == 0) << insert;
  single.Ask("quit");
  ASSERT_EQ(multi.Ask("open T"), "opened");
  EXPECT_EQ(multi.Ask("count"), "count 3") << "the read-only process wrote nothing";
}

TEST_F(MultiUserProcessTest, AConnectFailsWhileAnotherProcessHoldsTheSessionsMutex) {
  Make();
  ProbeProcess holder(path_), late(path_);
  ASSERT_EQ(holder.Ask("holdmutex"), "held");
  EXPECT_EQ(late.Ask("connect multi"), "error 20098");
  ASSERT_EQ(holder.Ask("releasemutex"), "released");
  EXPECT_GE(ProbeProcess::SlotOf(late.Ask("connect multi")), 0);
}

// ------------------------------------------------------------ table locks

// [held][requested] between two slots.
constexpr int kMatrix[7][7] = {
    {1, 1, 1, 1, 1, 1, 0}, {1, 1, 1, 1, 0, 1, 0}, {1, 1, 1, 0, 1, 1, 0},
    {1, 1, 0, 0, 0, 1, 0}, {1, 0, 1, 0, 0, 1, 0}, {1, 1, 1, 1, 1, 1, 0},
    {0, 0, 0, 0, 0, 0, 0},
};

// Whether this process's slot gets `kind` (a record lock on record 2 for
// kind 5), given back at once when it does.
bool Granted(FileView& view, uint8_t kind, bool shared_with_editors) {
  TQELDatabaseTableLockManager& manager = view.Manager();
  if (kind == tlkRecord) {
    const TQELRecordID record{2, 0};
    if (!manager.SetRecordLock(view.Slot(), view.Locks(), 0, 1, record)) return false;
    manager.ReleaseRecordLock(view.Slot(), view.Locks(), record);
    return true;
  }
  if (!manager.SetTableLock(view.Slot(), kind, shared_with_editors, 0, 1, view.Locks())) {
    return false;
  }
  manager.ReleaseTableLock(view.Slot(), kind, false, false, view.Locks());
  return true;
}

TEST_F(MultiUserProcessTest, TheCompatibilityMatrixHoldsBetweenTwoProcesses) {
  Make();
  ProbeProcess other(path_);
  const int32_t slot = ProbeProcess::SlotOf(other.Ask("connect multi"));
  ASSERT_GE(slot, 0);
  FileView view(path_);
  ASSERT_NE(view.Slot(), slot);
  for (int held = 0; held < 7; ++held) {
    SCOPED_TRACE("held " + std::to_string(held));
    // The other process's cursor holds the open lock (0) besides the kind
    // under test, which every kind but exclusive tolerates.
    if (held == tlkExclusive) {
      ASSERT_EQ(other.Ask("open T exclusive"), "opened");
    } else {
      ASSERT_EQ(other.Ask("open T"), "opened");
      if (held == tlkRecord) {
        ASSERT_EQ(other.Ask("holdrecord 1"), "granted");
      }
      if (held != tlkOpen && held != tlkRecord) {
        ASSERT_EQ(other.Ask("hold " + std::to_string(held)), "granted");
      }
      EXPECT_TRUE(view.KindByteLocked(slot, held)) << "the lock byte is held in the file";
    }
    for (int requested = 0; requested < 7; ++requested) {
      EXPECT_EQ(Granted(view, static_cast<uint8_t>(requested), false), kMatrix[held][requested] == 1)
          << "requested " << requested;
    }
    if (held == tlkEdit) {
      EXPECT_TRUE(Granted(view, tlkEditInTransaction, true))
          << "a modify request shared with editors ignores their edit locks";
    }
    if (held == tlkRecord) {
      EXPECT_FALSE(view.Manager().SetRecordLock(view.Slot(), view.Locks(), 0, 1, TQELRecordID{1, 0}))
          << "the record itself stays locked";
      ASSERT_EQ(other.Ask("releaserecord"), "released");
    } else if (held != tlkOpen && held != tlkExclusive) {
      ASSERT_EQ(other.Ask("release " + std::to_string(held)), "released");
    }
    ASSERT_EQ(other.Ask("close"), "closed");
    for (int kind = 0; kind < 6; ++kind) EXPECT_FALSE(view.KindByteLocked(slot, kind)) << kind;
  }
}

TEST_F(MultiUserProcessTest, ARecordBeingEditedIsRefusedElsewhereUntilItsProcessDies) {
  Make();
  auto editor = std::make_unique<ProbeProcess>(path_);
  const int32_t editor_slot = ProbeProcess::SlotOf(editor->Ask("connect multi"));
  ASSERT_GE(editor_slot, 0);
  ASSERT_EQ(editor->Ask("open T"), "opened");
  ASSERT_EQ(editor->Ask("edit 1"), "status 0 attempts 1");

  ProbeProcess other(path_);
  ASSERT_GE(ProbeProcess::SlotOf(other.Ask("connect multi")), 0);
  ASSERT_EQ(other.Ask("open T"), "opened");
  EXPECT_EQ(other.Ask("edit 1"), "status -12 attempts 15");
  EXPECT_EQ(other.Ask("edit 2"), "status 0 attempts 1");
  ASSERT_EQ(other.Ask("cancel"), "cancelled");

  editor->Kill();
  EXPECT_EQ(other.Ask("edit 1"), "status 0 attempts 1");
  ASSERT_EQ(other.Ask("cancel"), "cancelled");
  // The view connects to the first free slot: the dead editor's.
  FileView view(path_);
  EXPECT_EQ(view.Slot(), editor_slot) << "the dead process's slot is free";
}

TEST_F(MultiUserProcessTest, ACommitWaitingForAReadLockFailsAndItsRollbackLeavesNoLock) {
  Make();
  ProbeProcess reader(path_), writer(path_);
  ASSERT_GE(ProbeProcess::SlotOf(reader.Ask("connect multi")), 0);
  ASSERT_EQ(reader.Ask("open T"), "opened");
  ASSERT_EQ(reader.Ask("hold 1"), "granted");
  const int32_t slot = ProbeProcess::SlotOf(writer.Ask("connect multi"));
  ASSERT_GE(slot, 0);
  ASSERT_EQ(writer.Ask("open T"), "opened");
  ASSERT_EQ(writer.Ask("begin"), "ok");
  ASSERT_TRUE(writer.Ask("insert 7 1") == "posted 0" && writer.Line() == "done");
  FileView view(path_);
  EXPECT_TRUE(view.KindByteLocked(slot, tlkEditInTransaction)) << "the transaction modifies T";
  EXPECT_EQ(writer.Ask("commit"), "error 20233");
  EXPECT_FALSE(view.KindByteLocked(slot, tlkCommit)) << "a failed upgrade keeps no commit lock";
  ASSERT_EQ(writer.Ask("rollback"), "ok");
  ASSERT_EQ(writer.Ask("close"), "closed");
  for (int kind = 0; kind < 6; ++kind) EXPECT_FALSE(view.KindByteLocked(slot, kind)) << kind;
  ASSERT_EQ(reader.Ask("release 1"), "released");
  EXPECT_EQ(reader.Ask("count"), "count 3");
}

// ------------------------------------------------------------ in process

TEST_F(MultiUserProcessTest, AReadLockCoveredByAModifyLockIsAppliedWhenTheModifyGoes) {
  Make();
  FileView mine(path_);
  FileView outside(path_);
  const int32_t slot = mine.Slot();
  TQELDatabaseTableLockManager& manager = mine.Manager();
  ASSERT_TRUE(manager.SetTableLock(slot, tlkEditInTransaction, true, 0, 1, mine.Locks()));
  ASSERT_TRUE(manager.SetTableLock(slot, tlkRead, true, 0, 1, mine.Locks()));
  EXPECT_TRUE(outside.KindByteLocked(slot, tlkEditInTransaction));
  EXPECT_FALSE(outside.KindByteLocked(slot, tlkRead)) << "a covered grant stays out of the file";
  ASSERT_TRUE(manager.ReleaseTableLock(slot, tlkEditInTransaction, false, false, mine.Locks()));
  EXPECT_FALSE(outside.KindByteLocked(slot, tlkEditInTransaction));
  EXPECT_TRUE(outside.KindByteLocked(slot, tlkRead)) << "the read lock is real now";
  EXPECT_FALSE(outside.Manager().SetTableLock(outside.Slot(), tlkCommit, true, 0, 1,
                                              outside.Locks()))
      << "another slot's commit waits for the read lock";
  ASSERT_TRUE(manager.ReleaseTableLock(slot, tlkRead, false, false, mine.Locks()));
  EXPECT_FALSE(outside.KindByteLocked(slot, tlkRead));
  EXPECT_TRUE(manager.Held(slot).empty());
}

TEST_F(MultiUserProcessTest, ALockStillHeldWhenTheDatabaseClosesIsReported) {
  Make();
  TQELDiskDatabaseData database(path_);
  TQELSessionContext session(1);
  session.SetMultiUser(true);
  database.AddSession(&session);
  TQELTableLocksFile locks(database.Pages());
  locks.Open(database.GetTableInfo("T").LocksStart);
  ASSERT_TRUE(database.LockManager().SetTableLock(database.SlotOf(1), tlkRead, true, 0, 1, locks));
  EXPECT_EQ(CaughtFrom([&] { database.RemoveSession(&session); }).NativeError(), 20201);
  EXPECT_FALSE(database.IsOpen()) << "the database closed all the same";
}

// One thread commits a transaction on T while another, a session of its
// own in the same database, holds T's read lock and goes on reading: the
// commit waits without keeping what the reader needs, and both succeed.
TEST_F(MultiUserProcessTest, TwoThreadsOfOneProcessCommitAndReadOneTable) {
  Make();
  TQELCursorLockWaits waits;
  waits.commit_upgrade = {20000, 1, false};
  SetCursorLockWaits(waits);
  auto connect = [&] {
    auto session = std::make_unique<TQELLocalSession>(registry_);
    session->FileName = path_;
    session->SetMultiUser(true);
    session->SetConnected(true);
    return session;
  };
  auto reader_session = connect();
  auto writer_session = connect();
  ASSERT_EQ(reader_session->DatabaseData(), writer_session->DatabaseData());
  std::atomic<bool> read_locked{false}, committing{false}, committed{false};
  std::atomic<bool> committed_while_read{false};
  std::atomic<int32_t> reads{0};
  std::thread reader([&] {
    TQELLocalCursor cursor(*reader_session);
    cursor.TableName = "T";
    cursor.Open();
    ASSERT_TRUE(cursor.LockTable(tlkRead, 1, 0));
    read_locked = true;
    while (!committing) std::this_thread::yield();
    for (int32_t pass = 0; pass < 50; ++pass) {
      cursor.First();
      while (cursor.GetRecord(gdNext) == grFound) ++reads;
    }
    committed_while_read = committed.load();
    EXPECT_TRUE(cursor.UnlockTable(tlkRead));
  });
  std::string failure;
  {
    TQELLocalCursor cursor(*writer_session);
    cursor.TableName = "T";
    cursor.Open();
    writer_session->StartTransaction();
    cursor.InitRecord(cursor.RecordBuffer(), true);
    TQELVariant v;
    v.SetInteger(100);
    cursor.SetFieldValue(0, v);
    cursor.SetFieldValue(1, v);
    EXPECT_EQ(cursor.Post(true), kCursorOk);
    while (!read_locked) std::this_thread::yield();
    committing = true;
    try {
      writer_session->Commit(false);
      committed = true;
    } catch (const EQELException& e) {
      failure = e.what();
    }
  }
  reader.join();
  EXPECT_TRUE(committed) << failure;
  EXPECT_FALSE(committed_while_read) << "the commit waited for the read lock";
  EXPECT_GE(reads.load(), 50 * 3);
  reader_session.reset();
  writer_session.reset();
  EXPECT_EQ(RowsPerOwner()[100], 1);
}

}  // namespace
}  // namespace qel
