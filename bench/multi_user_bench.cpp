// Single-row posts, each committed on its own, through the table component:
// in single-user mode, in multi-user mode (sessions file, table and record
// locks on the file's lock bytes), and from four processes inserting into
// one table together; beside SQLite doing the same with single-row INSERTs
// (rollback journal; four processes with a busy timeout). Neither side
// flushes to disk at each commit (the engine's default; SQLite with
// synchronous=OFF). Rows per second, and the ratio engine / SQLite of the
// times (above 1: the engine is slower).
//
//   multi_user_bench [rows] [directory]
//
// The four-process runs start this program again as its own workers:
//   multi_user_bench --worker engine|sqlite FILE TAG ROWS
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_timing.h"
#include "engine/api/qel_database.h"
#include "engine/api/qel_table.h"
#include "engine/storage/tables/disk_database_data.h"
#include "platform/data/field.h"
#include "testing/engine/child_process.h"

namespace {

using namespace qel;

using bench::Time;
using bench::Times;

// The table component finds its database component only through this shared name, which
// WithDatabase gives to both.
constexpr char kTable[] = "Posts";
constexpr char kDatabase[] = "Bench";

// Runs `work` on the file through a database component of its own, closed
// afterwards (a process opens a file in one mode at a time).
template <typename Work>
void WithDatabase(const std::string& file, bool multi_user, Work work) {
  TQELDatabase database;
  database.SetDatabaseName(kDatabase);
  database.SetDatabaseFileName(file);
  // The mode is set before Open because the file is opened in one mode at a time; workers pass
  // true since four processes share one file.
  database.MultiUser = multi_user;
  database.Open();
  {
    // The table is declared in its own block so that it is destroyed before Close runs on the
    // database it names.
    TQELTable table;
    table.SetDatabaseName(kDatabase);
    table.SetTableName(kTable);
    work(table);
  }
  database.Close();
}

void CreateEngineTable(const std::string& file) {
  // The file is created empty first, and the table is then defined through a single-user database
  // component. The three columns match the SQLite table, so both sides post the same rows.
  TQELDiskDatabaseData::CreateDatabase(file, TQELDiskDatabaseOptions());
  WithDatabase(file, false, [](TQELTable& table) {
    table.FieldDefs().Add("ID", platform::ftInteger, 0, true);
    table.FieldDefs().Add("Tag", platform::ftInteger);
    table.FieldDefs().Add("Note", platform::ftString, 20);
    table.CreateTable();
  });
}

// `rows` posts of (tag * 1000000 + i, tag, text), each its own commit.
void PostEngine(const std::string& file, bool multi_user, int32_t tag, int32_t rows) {
  WithDatabase(file, multi_user, [&](TQELTable& table) {
    // The field pointers are looked up once and reused for every Append and Post in the loop.
    table.Open();
    platform::TField* id = table.FieldByName("ID");
    platform::TField* tag_field = table.FieldByName("Tag");
    platform::TField* note = table.FieldByName("Note");
    for (int32_t i = 0; i < rows; ++i) {
      table.Append();
      // Each worker's IDs start at its tag times one million, so the four ranges stay apart while
      // rows is below one million; for example, tag 3 with i = 42 gives 3000042.
      id->SetAsInteger(tag * 1000000 + i);
      tag_field->SetAsInteger(tag);
      note->SetAsString("row " + std::to_string(i));
      table.Post();
    }
  });
}

int64_t CountEngine(const std::string& file) {
  // The count stays -1 if work never sets it, and Check then reports the mismatch.
  int64_t rows = -1;
  WithDatabase(file, false, [&](TQELTable& table) {
    table.Open();
    rows = table.RecordCount();
  });
  return rows;
}

// This ends the whole process. In a worker, the nonzero exit status is what RunWorkers sees from
// Wait.
[[noreturn]] void SqliteFail(sqlite3* db, const char* what) {
  std::fprintf(stderr, "sqlite %s: %s\n", what, sqlite3_errmsg(db));
  std::exit(1);
}

sqlite3* OpenSqlite(const std::string& file) {
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) SqliteFail(db, "open");
  // With the busy timeout, a connection blocked by another process's lock retries for up to 60
  // seconds instead of failing at once with SQLITE_BUSY, which matters when four workers insert
  // together. DELETE journaling and synchronous=OFF are applied on every connection opened here.
  sqlite3_busy_timeout(db, 60000);
  for (const char* pragma : {"PRAGMA journal_mode=DELETE", "PRAGMA synchronous=OFF"}) {
    if (sqlite3_exec(db, pragma, nullptr, nullptr, nullptr) != SQLITE_OK) SqliteFail(db, pragma);
  }
  return db;
}

void CreateSqliteTable(const std::string& file) {
  sqlite3* db = OpenSqlite(file);
  // There is no primary key and no index, so the rows go in as plain rowid rows.
  if (sqlite3_exec(db, "CREATE TABLE Posts (ID INTEGER NOT NULL, Tag INTEGER, Note TEXT)",
                   nullptr, nullptr, nullptr) != SQLITE_OK) {
    SqliteFail(db, "create");
  }
  sqlite3_close(db);
}

void PostSqlite(const std::string& file, int32_t tag, int32_t rows) {
  sqlite3* db = OpenSqlite(file);
  sqlite3_stmt* insert = nullptr;
  // The statement is prepared once, and each iteration binds, steps and resets it. Outside a
  // BEGIN, each step runs as its own autocommit transaction.
  if (sqlite3_prepare_v2(db, "INSERT INTO Posts VALUES (?, ?, ?)", -1, &insert, nullptr) !=
      SQLITE_OK) {
    SqliteFail(db, "prepare");
  }
  for (int32_t i = 0; i < rows; ++i) {
    sqlite3_bind_int(insert, 1, tag * 1000000 + i);
    sqlite3_bind_int(insert, 2, tag);
    const std::string note = "row " + std::to_string(i);
    // SQLITE_TRANSIENT makes SQLite copy the text, because note is destroyed at the end of each
    // iteration.
    sqlite3_bind_text(insert, 3, note.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(insert) != SQLITE_DONE) SqliteFail(db, "insert");
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_close(db);
}

int64_t CountSqlite(const std::string& file) {
  sqlite3* db = OpenSqlite(file);
  sqlite3_stmt* count = nullptr;
  sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM Posts", -1, &count, nullptr);
  int64_t rows = -1;
  // If no row comes back, -1 is returned, which Check rejects.
  if (sqlite3_step(count) == SQLITE_ROW) rows = sqlite3_column_int64(count, 0);
  sqlite3_finalize(count);
  sqlite3_close(db);
  return rows;
}

double ChildrenCpuSeconds() {
  rusage usage{};
  // RUSAGE_CHILDREN covers only children that have ended and been waited for. Taken before and
  // after RunWorkers, the difference is the CPU time of just these four workers, including the
  // earlier engine workers' share being excluded from the SQLite run.
  getrusage(RUSAGE_CHILDREN, &usage);
  auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Four workers of `kind` posting `rows` / 4 rows each; the wall time until
// the last one ends and the workers' CPU time.
Times RunWorkers(const std::string& kind, const std::string& file, int32_t rows,
                 const std::string& log_prefix) {
  const double cpu0 = ChildrenCpuSeconds();
  Times t = Time([&] {
    std::vector<std::unique_ptr<testing_util::Child>> workers;
    for (int32_t tag = 1; tag <= 4; ++tag) {
      // /proc/self/exe starts this same binary again, and its five arguments hit the argc == 6
      // worker branch of main. Each worker posts rows / 4 rows: for 10001 rows that is 2500 each,
      // 10000 in all, which is why the checks expect rows / 4 * 4.
      workers.push_back(std::make_unique<testing_util::Child>(
          "/proc/self/exe",
          std::vector<std::string>{"--worker", kind, file, std::to_string(tag),
                                   std::to_string(rows / 4)},
          log_prefix + std::to_string(tag)));
    }
    // All four workers are started before the first Wait, so they insert concurrently. The waiting
    // order does not change the wall time, which ends with the last worker.
    for (auto& worker : workers) {
      if (worker->Wait() != 0) {
        std::fprintf(stderr, "a %s worker failed: %s\n", kind.c_str(), worker->Errors().c_str());
        std::exit(1);
      }
    }
  });
  // The cpu value that Time measured for this mostly waiting parent is replaced by the workers'
  // own CPU time.
  t.cpu = ChildrenCpuSeconds() - cpu0;
  return t;
}

void PrintLine(const char* what, const Times& engine, const Times& sqlite, int32_t rows) {
  // Rows per second comes from wall time. Each ratio prints 0 when SQLite's time is zero, which
  // avoids a division by zero.
  std::printf("%-34s %10.0f %10.0f %8.2f %8.2f\n", what, rows / engine.wall, rows / sqlite.wall,
              sqlite.wall > 0 ? engine.wall / sqlite.wall : 0.0,
              sqlite.cpu > 0 ? engine.cpu / sqlite.cpu : 0.0);
}

void Check(const char* what, int64_t found, int64_t expected) {
  // A run that lost or duplicated rows exits here, before any timing line is printed for it.
  if (found == expected) return;
  std::fprintf(stderr, "%s: %lld rows instead of %lld\n", what, static_cast<long long>(found),
               static_cast<long long>(expected));
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  // Worker mode takes argv[3] as the file, argv[4] as the tag and argv[5] as the row count. Any
  // kind other than "engine" runs SQLite. An exception from the engine becomes exit status 1,
  // which RunWorkers reports.
  if (argc == 6 && std::strcmp(argv[1], "--worker") == 0) {
    const std::string kind = argv[2];
    const int32_t tag = std::atoi(argv[4]);
    const int32_t rows = std::atoi(argv[5]);
    try {
      if (kind == "engine") {
        PostEngine(argv[3], true, tag, rows);
      } else {
        PostSqlite(argv[3], tag, rows);
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      return 1;
    }
    return 0;
  }
  // The row count defaults to 10000. The directory comes from the second argument, else from
  // TMPDIR when it is set and non-empty, else /tmp.
  const int32_t rows = argc > 1 ? std::atoi(argv[1]) : 10000;
  const char* tmp = std::getenv("TMPDIR");
  const std::string dir = argc > 2 ? argv[2] : (tmp && *tmp ? tmp : "/tmp");
  // The process id in the base name keeps concurrent runs from sharing files. The file lambda
  // records every path so it can be deleted at the end.
  const std::string base = dir + "/multi-user-" + std::to_string(getpid());
  std::vector<std::string> files;
  auto file = [&](const std::string& name) {
    files.push_back(base + "-" + name);
    return files.back();
  };

  std::printf("%d single-row posts, each committed on its own\n", rows);
  std::printf("%-34s %10s %10s %8s %8s\n", "", "engine/s", "SQLite/s", "wall", "cpu");

  const std::string single = file("single.QEL");
  // Each engine run gets a fresh file, so single-user and multi-user posting start from the same
  // empty table.
  CreateEngineTable(single);
  const Times engine_single = Time([&] { PostEngine(single, false, 1, rows); });
  Check("single-user", CountEngine(single), rows);

  const std::string multi = file("multi.QEL");
  CreateEngineTable(multi);
  const Times engine_multi = Time([&] { PostEngine(multi, true, 1, rows); });
  Check("multi-user", CountEngine(multi), rows);

  const std::string lite = file("one.sqlite");
  CreateSqliteTable(lite);
  const Times sqlite_one = Time([&] { PostSqlite(lite, 1, rows); });
  Check("SQLite", CountSqlite(lite), rows);

  // Both one-process engine lines are compared against the same single SQLite run.
  PrintLine("one process, single-user", engine_single, sqlite_one, rows);
  PrintLine("one process, multi-user", engine_multi, sqlite_one, rows);

  const std::string shared = file("shared.QEL");
  CreateEngineTable(shared);
  const Times engine_four = RunWorkers("engine", shared, rows, base + "-engine-worker");
  Check("four engine processes", CountEngine(shared), rows / 4 * 4);

  const std::string shared_lite = file("shared.sqlite");
  CreateSqliteTable(shared_lite);
  const Times sqlite_four = RunWorkers("sqlite", shared_lite, rows, base + "-sqlite-worker");
  Check("four SQLite processes", CountSqlite(shared_lite), rows / 4 * 4);

  PrintLine("four processes, one table", engine_four, sqlite_four, rows / 4 * 4);
  std::printf("(cpu of the four-process runs: the workers' own CPU time)\n");

  // This removes the database files and each worker's log and .err file, rebuilding the names that
  // RunWorkers passed as log prefixes.
  for (const std::string& f : files) unlink(f.c_str());
  for (int32_t tag = 1; tag <= 4; ++tag) {
    for (const char* kind : {"-engine-worker", "-sqlite-worker"}) {
      const std::string log = base + kind + std::to_string(tag);
      unlink(log.c_str());
      unlink((log + ".err").c_str());
    }
  }
  return 0;
}
