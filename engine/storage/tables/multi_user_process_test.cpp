// Several processes sharing one database file in multi-user mode: posts of
// four processes into one table, one of them killed midway; connection
// slots and the single-user claim; the table-lock compatibility between two
// processes with the lock bytes each grant leaves in the file; record locks
// between editors; a commit refused while another process reads; a connect
// refused while the sessions file's mutex is held elsewhere. The other
// processes are multi_user_probe, driven line by line, and the shell
// (`qelsql sql --multi-user`) running INSERT scripts. In-process cases: a
// covered read lock that outlives its covering modify lock, two threads of
// one process, one committing while the other reads, and lock bytes refused
// on purpose through a file handle that says no: one slot byte of the
// single-user claim, the edit lock a commit gives back to a record still
// being edited.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/api/qel_database.h"
#include "engine/api/qel_session.h"
#include "engine/api/qel_table.h"
#include "engine/api/query/qel_query.h"
#include "engine/codec/qel_exception.h"
#include "engine/core/sessions/database_registry.h"
#include "engine/core/sessions/local_cursor.h"
#include "engine/core/sessions/local_session.h"
#include "engine/core/tables/table_locking.h"
#include "engine/core/values/cursor_lock_waits.h"
#include "engine/core/values/record_request.h"
#include "engine/storage/pages/active_sessions_file.h"
#include "engine/storage/pages/direct_internal_file.h"
#include "engine/storage/pages/internal_file_header.h"
#include "engine/storage/pages/page_header.h"
#include "engine/storage/pages/system_directory.h"
#include "engine/storage/pages/table_list_file.h"
#include "engine/storage/tables/database_checker.h"
#include "engine/storage/tables/disk_database_data.h"
#include "engine/storage/tables/table_lock_manager.h"
#include "engine/storage/tables/table_locks_file.h"
#include "platform/data/field.h"
#include "platform/os/file_handle.h"
#include "platform/os/scoped_file_opener.h"
#include "testing/engine/child_process.h"
#include "testing/engine/storage_test_util.h"
#include "testing/engine/table_test_util.h"
#include "testing/platform/scratch_directory.h"

extern char** environ;

// The sanitized engine is several times slower; the scripted processes do
// less there, so that the product's lock waits never run out.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QEL_SANITIZED_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QEL_SANITIZED_BUILD 1
#endif
#endif

namespace qel {
namespace {

using testing_util::CaughtFrom;

#ifdef QEL_SANITIZED_BUILD
constexpr int32_t kShellRows = 250;
constexpr int32_t kThreadRounds = 30;
#else
constexpr int32_t kShellRows = 1000;
constexpr int32_t kThreadRounds = 100;
#endif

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

// A `qelsql sql --multi-user --changes` process running a script file: its
// "1 rows affected" lines are read through a pipe as the statements finish.
class ShellProcess {
 public:
  ShellProcess(const std::string& file, const std::string& script, const std::string& errors) {
    signal(SIGPIPE, SIG_IGN);
    int out[2];
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, script.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> args = {QELSQL, "sql", file, "--multi-user", "--changes"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, QELSQL, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    from_ = fdopen(out[0], "r");
  }
  ~ShellProcess() {
    if (pid_ > 0) Kill();
    fclose(from_);
  }
  ShellProcess(const ShellProcess&) = delete;
  ShellProcess& operator=(const ShellProcess&) = delete;

  // The number of statements it reported done from here to its end.
  int32_t CountToEnd() {
    int32_t done = 0;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, from_) != nullptr) {
      if (std::string(buffer) == "1 rows affected\n") ++done;
    }
    return done;
  }
  // Reads until `count` statements were reported done (false when it ended
  // first).
  bool WaitForDone(int32_t count) {
    char buffer[256];
    for (int32_t done = 0; done < count;) {
      if (std::fgets(buffer, sizeof buffer, from_) == nullptr) return false;
      if (std::string(buffer) == "1 rows affected\n") ++done;
    }
    return true;
  }
  // Its exit status, -1 when it did not exit by itself.
  int Wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  void Kill() {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  FILE* from_ = nullptr;
};

// A script of `count` INSERT statements of rows (TAG * 1000000 + i, TAG).
void WriteInserts(const std::string& path, int32_t tag, int32_t count) {
  std::ofstream out(path, std::ios::binary);
  for (int32_t i = 0; i < count; ++i) {
    out << "INSERT INTO T (ID, OWNER) VALUES (" << tag * 1000000 + i << ", " << tag << ");\n";
  }
}

// A file handle that refuses the byte locks a test names and passes
// everything else on: a lock byte another process took in the instant
// between a test and a lock, made to happen on purpose.
class RefusingFileHandle : public platform::IFileHandle {
 public:
  RefusingFileHandle(std::unique_ptr<platform::IFileHandle> inner,
                     std::shared_ptr<std::atomic<int64_t>> refused_offset,
                     std::shared_ptr<std::atomic<int32_t>> refusals)
      : inner_(std::move(inner)), refused_offset_(std::move(refused_offset)),
        refusals_(std::move(refusals)) {}
  const std::string& Path() const override { return inner_->Path(); }
  platform::FileAccess Access() const override { return inner_->Access(); }
  bool IsOpen() const override { return inner_->IsOpen(); }
  size_t ReadAt(int64_t o, void* b, size_t c) override { return inner_->ReadAt(o, b, c); }
  size_t WriteAt(int64_t o, const void* b, size_t c) override { return inner_->WriteAt(o, b, c); }
  int64_t Size() override { return inner_->Size(); }
  void Truncate(int64_t s) override { inner_->Truncate(s); }
  void Flush() override { inner_->Flush(); }
  bool TryLock(int64_t o, int64_t l) override {
    if (l == 1 && o == refused_offset_->load()) {
      ++*refusals_;
      return false;
    }
    return inner_->TryLock(o, l);
  }
  bool Unlock(int64_t o, int64_t l) override { return inner_->Unlock(o, l); }
  bool IsLockedByOther(int64_t o, int64_t l) override { return inner_->IsLockedByOther(o, l); }
  void Close() override { inner_->Close(); }

 private:
  std::unique_ptr<platform::IFileHandle> inner_;
  std::shared_ptr<std::atomic<int64_t>> refused_offset_;
  std::shared_ptr<std::atomic<int32_t>> refusals_;
};

// While it lives, the database file's handles refuse the byte at
// RefuseAt's offset (none at first).
class RefusedLockByte {
 public:
  explicit RefusedLockByte(const std::string& path)
      : opener_([this, path](const std::string& p, platform::FileAccess access,
                             platform::FileShare share, platform::FileCreation creation,
                             bool hint) -> std::unique_ptr<platform::IFileHandle> {
          auto real = platform::OpenPosixFile(p, access, share, creation, hint);
          if (p != path) return real;
          return std::make_unique<RefusingFileHandle>(std::move(real), offset_, refusals_);
        }) {}
  void RefuseAt(int64_t offset) { *offset_ = offset; }
  int32_t Refusals() const { return refusals_->load(); }

 private:
  std::shared_ptr<std::atomic<int64_t>> offset_ = std::make_shared<std::atomic<int64_t>>(-1);
  std::shared_ptr<std::atomic<int32_t>> refusals_ = std::make_shared<std::atomic<int32_t>>(0);
  platform::ScopedFileOpener opener_;
};

// The file offset of the lock byte at a stream position of a direct
// internal file.
int64_t LockByteOffset(TQELDiskPageManager& pages, const TQELInternalDBDirectAccessFile& file,
                       int32_t position) {
  const int64_t d = pages.DataSize();
  const int64_t at = position + TQELInternalFileHeader::kSize;
  return pages.PageOffset(file.Pages()[static_cast<size_t>(at / d)]) + PageHeaderLayout::kSize +
         at % d;
}

// The file offsets of a slot's byte in the sessions file and of a lock
// kind's byte of a slot in table T's table-locks file.
struct LockByteOffsets {
  explicit LockByteOffsets(const std::string& path) {
    TQELPassword password;
    bool multi_user = true, read_only = true, needs_repair = false;
    pages.OpenDatabaseFile(path, password, multi_user, false, needs_repair, read_only);
    TQELSystemDirectory directory(pages);
    directory.Load();
    sessions.Open(directory.Find(kSessionsFile));
    TQELTableListFile catalogue(pages);
    catalogue.Open(directory.Find(kTableListFile));
    catalogue.Load();
    const int32_t start = catalogue.GetTableInfo("T").LocksStart;
    locks.Open(start);
    table_locks.Open(start);
  }
  ~LockByteOffsets() { pages.CloseDatabaseFile(); }
  int64_t Slot(int32_t slot) { return LockByteOffset(pages, sessions, slot); }
  int64_t Kind(int32_t slot, int32_t kind) {
    return LockByteOffset(pages, locks, kind * table_locks.SlotCount() + slot);
  }

  TQELDiskPageManager pages;
  TQELInternalDBDirectAccessFile sessions{pages, kActiveSessionListPage};
  TQELInternalDBDirectAccessFile locks{pages, kTableLocksPage};
  TQELTableLocksFile table_locks{pages};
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

  // What `qelsql check` says of the file.
  std::string CheckedByShell() { return ShellSays({"check", path_}); }
  // Status and output of a qelsql command (each its own output file: the
  // child appends).
  std::string ShellSays(const std::vector<std::string>& args) {
    testing_util::Child shell(QELSQL, args,
                              dir_.File("shell" + std::to_string(++shell_runs_) + ".out"));
    const int status = shell.Wait();
    return std::to_string(status) + " " + shell.Output();
  }

  platform::ScratchDirectory dir_;
  int shell_runs_ = 0;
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


// ------------------------------------------------------------ the shell

// Four shell processes share the file, each running a script of INSERT
// statements; every statement is a post and a commit of its own.
TEST_F(MultiUserProcessTest, FourShellScriptsInsertTheirRowsIntoOneTable) {
  Make(500, 0);
  std::vector<std::unique_ptr<ShellProcess>> shells;
  for (int32_t p = 1; p <= 4; ++p) {
    const std::string script = dir_.File("insert" + std::to_string(p) + ".sql");
    WriteInserts(script, p, kShellRows);
    shells.push_back(std::make_unique<ShellProcess>(path_, script,
                                                    dir_.File("err" + std::to_string(p))));
  }
  for (int32_t p = 1; p <= 4; ++p) {
    EXPECT_EQ(shells[p - 1]->CountToEnd(), kShellRows) << "shell " << p;
    EXPECT_EQ(shells[p - 1]->Wait(), 0)
        << testing_util::ReadText(dir_.File("err" + std::to_string(p)));
  }
  shells.clear();
  std::vector<std::string> findings;
  const std::map<int32_t, int32_t> rows = RowsPerOwner(&findings);
  EXPECT_EQ(rows, (std::map<int32_t, int32_t>{
                      {1, kShellRows}, {2, kShellRows}, {3, kShellRows}, {4, kShellRows}}));
  EXPECT_TRUE(findings.empty()) << findings.front();
  EXPECT_EQ(CheckedByShell(), "0 ok\n");
}

TEST_F(MultiUserProcessTest, AKilledShellScriptLeavesItsCommittedRowsAndTheOthersFinish) {
  Make(500, 0);
  std::vector<std::unique_ptr<ShellProcess>> shells;
  for (int32_t p = 1; p <= 4; ++p) {
    const std::string script = dir_.File("insert" + std::to_string(p) + ".sql");
    // The victim has far more to do than the others, so it dies midway.
    WriteInserts(script, p, p == 1 ? 20 * kShellRows : kShellRows);
    shells.push_back(std::make_unique<ShellProcess>(path_, script,
                                                    dir_.File("err" + std::to_string(p))));
  }
  const int32_t before_kill = kShellRows / 4;
  ASSERT_TRUE(shells[0]->WaitForDone(before_kill));
  shells[0]->Kill();
  // What it reported before it died is still in the pipe.
  const int32_t reported = before_kill + shells[0]->CountToEnd();
  for (int32_t p = 2; p <= 4; ++p) {
    EXPECT_EQ(shells[p - 1]->CountToEnd(), kShellRows) << "shell " << p;
    EXPECT_EQ(shells[p - 1]->Wait(), 0)
        << testing_util::ReadText(dir_.File("err" + std::to_string(p)));
  }
  shells.clear();
  std::vector<std::string> findings;
  std::map<int32_t, int32_t> rows = RowsPerOwner(&findings);
  // Its statement in flight when it died may have committed as well.
  EXPECT_GE(rows[1], reported);
  EXPECT_LE(rows[1], reported + 1);
  EXPECT_LT(reported, 20 * kShellRows) << "killed midway";
  EXPECT_EQ(rows[2], kShellRows);
  EXPECT_EQ(rows[3], kShellRows);
  EXPECT_EQ(rows[4], kShellRows);
  EXPECT_TRUE(findings.empty()) << findings.front();
  // The victim may have died holding pages it never committed: space only,
  // which check warns of (status 3) and reclaim gives back.
  const std::string checked = CheckedByShell();
  EXPECT_TRUE(checked == "0 ok\n" || checked.rfind("3 warning: ", 0) == 0) << checked;
  EXPECT_EQ(ShellSays({"reclaim", path_}).rfind("0 ", 0), 0u);
  EXPECT_EQ(CheckedByShell(), "0 ok\n");
  EXPECT_EQ(RowsPerOwner(), rows) << "giving pages back loses no row";
}

// ------------------------------------------------------------ components

TEST_F(MultiUserProcessTest, ARecordEditedThroughATableComponentIsLockedUntilItsProcessDies) {
  Make();
  auto editor = std::make_unique<ProbeProcess>(path_);
  const std::string opened = editor->Ask("tconnect");
  int editor_slot = -1;
  ASSERT_EQ(std::sscanf(opened.c_str(), "opened slot %d", &editor_slot), 1) << opened;
  ASSERT_EQ(editor->Ask("tedit 1"), "editing attempts 1");

  ProbeProcess other(path_);
  ASSERT_EQ(other.Ask("tconnect").rfind("opened slot ", 0), 0u);
  EXPECT_EQ(other.Ask("tedit 1"), "engineerror -12 attempts 15 Record is locked");
  EXPECT_EQ(other.Ask("tedit 2"), "editing attempts 1") << "another record of the table";
  ASSERT_EQ(other.Ask("tcancel"), "cancelled");

  editor->Kill();
  EXPECT_EQ(other.Ask("tedit 1"), "editing attempts 1");
  ASSERT_EQ(other.Ask("tcancel"), "cancelled");
  // The view connects to the first free slot: the dead editor's.
  FileView view(path_);
  EXPECT_EQ(view.Slot(), editor_slot) << "the dead process's slot is free";
}

// Adding an index needs the table to itself: while another process has it
// open, the table component asks for the exclusive lock as often as the
// lock waits say and fails; once the table is closed there, it adds at once.
TEST_F(MultiUserProcessTest, AnIndexIsAddedOnlyOnceNoOtherProcessHasTheTableOpen) {
  Make();
  ProbeProcess holder(path_), adder(path_);
  ASSERT_GE(ProbeProcess::SlotOf(holder.Ask("connect multi")), 0);
  ASSERT_EQ(holder.Ask("open T"), "opened");
  ASSERT_EQ(adder.Ask("tconnect").rfind("opened slot ", 0), 0u);
  EXPECT_EQ(adder.Ask("taddindex BYOWNER OWNER"), "error 20228 requests 50");
  ASSERT_EQ(adder.Ask("wait table_exclusive 7 1"), "ok");
  EXPECT_EQ(adder.Ask("taddindex BYOWNER OWNER"), "error 20228 requests 7");

  ASSERT_EQ(holder.Ask("close"), "closed");
  EXPECT_EQ(adder.Ask("taddindex BYOWNER OWNER"), "added requests 1");
}

// A transaction ends while one of its records is still being edited: its
// commit gives the record an edit lock in place of the modify lock. When
// that edit lock cannot be had, the transaction's locks go all the same, so
// another process's UPDATE of the table gets through.
TEST_F(MultiUserProcessTest, AFailedEditLockRestoreStillFreesTheTableForAnotherProcess) {
  Make();
  TQELCursorLockWaits waits;
  waits.commit_upgrade = {3, 1, false};
  waits.file_retry = {3, 1, false};
  SetCursorLockWaits(waits);
  int32_t slot = -1;
  {
    RefusedLockByte refuse(path_);
    TQELLocalSession session(registry_);
    session.FileName = path_;
    session.SetMultiUser(true);
    session.SetConnected(true);
    slot = dynamic_cast<TQELDiskDatabaseData*>(session.DatabaseData())->SlotOf(session.SessionID());
    TQELLocalCursor cursor(session);
    cursor.TableName = "T";
    cursor.Open();
    session.StartTransaction();
    cursor.First();
    ASSERT_EQ(cursor.GetRecord(gdNext), grFound);
    ASSERT_EQ(cursor.Edit(), kCursorOk);
    {
      LockByteOffsets offsets(path_);
      refuse.RefuseAt(offsets.Kind(slot, tlkEdit));
    }
    EXPECT_NO_THROW(session.Commit(false));
    EXPECT_GE(refuse.Refusals(), 1) << "the edit lock was asked for and refused";
    refuse.RefuseAt(-1);

    FileView view(path_);
    // Checked before anything waits on them.
    for (int kind : {tlkEdit, tlkEditInTransaction, tlkCommit}) {
      ASSERT_FALSE(view.KindByteLocked(slot, kind)) << kind;
    }
    ProbeProcess updater(path_);
    ASSERT_EQ(updater.Ask("tconnect").rfind("opened slot ", 0), 0u);
    EXPECT_EQ(updater.Ask("sql UPDATE T SET OWNER = 50 WHERE ID = 2"), "ok 1 batches 1 granted 1");
    EXPECT_EQ(updater.Ask("tedit 2"), "editing attempts 1");
    ASSERT_EQ(updater.Ask("tcancel"), "cancelled");
    // The record still being edited here stays locked.
    EXPECT_EQ(updater.Ask("tedit 1").rfind("engineerror -12 ", 0), 0u);
    cursor.Cancel(false);
    const std::vector<TQELTableLockEntry> held =
        dynamic_cast<TQELDiskDatabaseData*>(session.DatabaseData())->LockManager().Held(slot);
    ASSERT_EQ(held.size(), 1u) << "only the cursor's open lock is left";
    EXPECT_EQ(held[0].Kind, tlkOpen);
    EXPECT_EQ(updater.Ask("tedit 1"), "editing attempts 1") << "the record is free again";
    ASSERT_EQ(updater.Ask("tcancel"), "cancelled");
  }
  std::map<int32_t, int32_t> rows = RowsPerOwner();
  EXPECT_EQ(rows[50], 1) << "the update was committed";
}

// ------------------------------------------------------------ SQL UPDATE

// An UPDATE meeting a record another process edits is refused the record,
// starts over and gets through once the editor lets go; a failure that is
// not a lock refusal ends it at once.
TEST_F(MultiUserProcessTest, AnUpdateStartsOverAfterALockRefusalOnly) {
  Make();
  ProbeProcess editor(path_), updater(path_);
  ASSERT_EQ(editor.Ask("tconnect").rfind("opened slot ", 0), 0u);
  ASSERT_EQ(updater.Ask("tconnect").rfind("opened slot ", 0), 0u);
  // Enough time for the editor to be told to let go after the first
  // refusal, even in a sanitized build.
  ASSERT_EQ(updater.Ask("wait sql_update_retry 15 100"), "ok");
  // A record refused once makes the statement start over.
  ASSERT_EQ(updater.Ask("wait record 1 0"), "ok");
  ASSERT_EQ(editor.Ask("tedit 2"), "editing attempts 1");
  updater.Send("sql UPDATE T SET OWNER = OWNER + 10");
  ASSERT_EQ(updater.Line(), "refused");
  ASSERT_EQ(editor.Ask("tcancel"), "cancelled");
  const std::string outcome = updater.Line();
  int rows = 0, batches = 0, granted = 0;
  ASSERT_EQ(std::sscanf(outcome.c_str(), "ok %d batches %d granted %d", &rows, &batches, &granted),
            3)
      << outcome;
  EXPECT_EQ(rows, 3);
  EXPECT_GE(batches, 2) << "the statement started over";
  EXPECT_LE(batches, 15);
  EXPECT_EQ(granted, 1) << "its modify lock was refused while the record was being edited";
  ASSERT_EQ(editor.Ask("close"), "closed");

  // A value of the wrong type is no lock refusal: one attempt, its error,
  // no row changed.
  EXPECT_EQ(updater.Ask("sql UPDATE T SET OWNER = 'x'"), "error 30051 batches 1 granted 1");
  editor.Ask("quit");
  updater.Ask("quit");
  const std::map<int32_t, int32_t> owners = RowsPerOwner();
  EXPECT_EQ(owners, (std::map<int32_t, int32_t>{{11, 1}, {12, 1}, {13, 1}}));
}

// ------------------------------------------------------------ the claim

// A slot byte refused in the middle of the single-user claim (another
// process in the instant between the test and the lock) leaves the
// claiming process reading only, holding none of the slots: all eight are
// there for multi-user sessions.
TEST_F(MultiUserProcessTest, ASlotByteRefusedMidClaimLeavesTheProcessReadOnlyWithoutSlots) {
  Make(8);
  RefusedLockByte refuse(path_);
  {
    LockByteOffsets offsets(path_);
    refuse.RefuseAt(offsets.Slot(3));
  }
  TQELLocalSession session(registry_);
  session.FileName = path_;
  session.SetConnected(true);
  auto* disk = dynamic_cast<TQELDiskDatabaseData*>(session.DatabaseData());
  ASSERT_NE(disk, nullptr);
  EXPECT_EQ(refuse.Refusals(), 1);
  EXPECT_TRUE(disk->ReadOnly());
  ProbeProcess a(path_), b(path_);
  std::set<int32_t> slots;
  for (ProbeProcess* p : {&a, &a, &a, &a, &b, &b, &b, &b}) {
    slots.insert(ProbeProcess::SlotOf(p->Ask("connect multi")));
  }
  EXPECT_EQ(slots, (std::set<int32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(b.Ask("connect multi"), "error 20094");
  // Still reading: the rows are there, and a write is refused.
  TQELLocalCursor cursor(session);
  cursor.TableName = "T";
  cursor.Open();
  EXPECT_EQ(cursor.GetRecordCount(), 3);
}

// ------------------------------------------------------------ threads

// Two threads, a session each: one commits a transaction on T while the
// other opens a SELECT over T through a query component, round after
// round. With the waits scaled down, a commit held up by the reader (or the
// other way round) until its wait ran out would fail with 20233 (20225).
TEST_F(MultiUserProcessTest, ACommitAndASelectOfTwoThreadsNeverHoldEachOtherUp) {
  Make();
  TQELCursorLockWaits waits;
  waits.commit_upgrade = {2000, 1, false};
  waits.read_table = {2000, 1, false};
  waits.post_table = {2000, 1, false};
  waits.open_table = {2000, 1, false};
  waits.sql_read_table = {2, 1, false};
  waits.sql_read_rounds = {2000, 1, false};
  waits.file_retry = {2000, 1, false};
  SetCursorLockWaits(waits);
  std::barrier round_start(2);
  std::mutex failures_lock;
  std::vector<std::string> failures;
  auto failed = [&](const std::string& what) {
    std::lock_guard<std::mutex> guard(failures_lock);
    failures.push_back(what);
  };
  auto connect = [&](TQELSession& session, TQELDatabase& db, const std::string& name) {
    session.SetSessionName(name);
    db.SetSessionName(name);
    db.SetDatabaseName("Shared");
    db.SetDatabaseFileName(path_);
    db.MultiUser = true;
    db.Open();
  };
  std::thread writer([&] {
    try {
      TQELSession session;
      TQELDatabase db;
      connect(session, db, "Writer");
      TQELTable table;
      table.SetSessionName("Writer");
      table.SetDatabaseName("Shared");
      table.SetTableName("T");
      table.Open();
      for (int32_t round = 0; round < kThreadRounds; ++round) {
        round_start.arrive_and_wait();
        try {
          db.StartTransaction();
          table.Append();
          table.FieldByName("ID")->SetAsInteger(1000 + round);
          table.FieldByName("OWNER")->SetAsInteger(100);
          table.Post();
          db.Commit(false);
        } catch (const std::exception& e) {
          failed("commit " + std::to_string(round) + ": " + e.what());
          if (db.InTransaction()) db.Rollback();
        }
      }
      table.Close();
      db.Close();
    } catch (const std::exception& e) {
      failed(std::string("writer: ") + e.what());
    }
  });
  std::thread reader([&] {
    try {
      TQELSession session;
      TQELDatabase db;
      connect(session, db, "Reader");
      for (int32_t round = 0; round < kThreadRounds; ++round) {
        round_start.arrive_and_wait();
        try {
          TQELQuery query;
          query.SetSessionName("Reader");
          query.SetDatabaseName("Shared");
          query.SetSQLText("SELECT COUNT(*) AS n FROM T");
          query.Open();
          const int32_t n = query.FieldByName("n")->AsInteger();
          // The writer's row of this round may or may not be there yet.
          if (n != 3 + round && n != 4 + round) {
            failed("select " + std::to_string(round) + ": " + std::to_string(n) + " rows");
          }
          query.Close();
        } catch (const std::exception& e) {
          failed("select " + std::to_string(round) + ": " + e.what());
        }
      }
      db.Close();
    } catch (const std::exception& e) {
      failed(std::string("reader: ") + e.what());
    }
  });
  writer.join();
  reader.join();
  EXPECT_TRUE(failures.empty()) << failures.size() << " failures, the first: " << failures.front();
  EXPECT_EQ(RowsPerOwner()[100], kThreadRounds);
}

}  // namespace
}  // namespace qel
