// IN and NOT IN with an uncorrelated sub-query, a sub-query nested in
// another, and a correlated one whose enclosing column repeats, beside
// SQLite running the same SQL on the same rows in the same process:
//
//   SELECT COUNT(*) FROM a WHERE id IN (SELECT a_id FROM b WHERE v < 50)
//   SELECT COUNT(*) FROM a WHERE id NOT IN (SELECT a_id FROM b WHERE v < 50)
//   SELECT COUNT(*) FROM a WHERE id IN (SELECT a_id FROM b WHERE v < 50 AND
//     a_id IN (SELECT id FROM a WHERE id < 1000))
//   SELECT COUNT(*) FROM b WHERE a_id < 2000 AND
//     v <= (SELECT COUNT(*) FROM a WHERE a.id < b.v)
//
// The nested sub-query depends on no row and runs once; the correlated one
// runs once per distinct v (at most 100), not once per row of b it meets.
//
// a holds ids 0 .. rows-1; b holds as many rows, a_id spread over twice
// that range and v over 0 .. 99, so about half of b is in the set and about
// a quarter of a is found. Neither table has an index. Each statement runs
// through the query component (SQL text, as the application runs it) three
// times (or `runs` times) on each side and the fastest run counts; a line
// gives wall and CPU times, the count and the ratios engine / SQLite.
//
//   in_subquery_bench [rows] [directory] [runs]
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/bench_timing.h"
#include "engine/api/qel_database.h"
#include "engine/api/query/qel_query.h"
#include "engine/sql/sql_expression_compiler.h"
#include "engine/storage/tables/disk_database_data.h"
#include "platform/data/field.h"

namespace {

using namespace qel;

using bench::Time;
using bench::Times;

constexpr char kDatabase[] = "InSubqueryBench";
int g_runs = 3;

// b's row i: a_id and v, the same on both sides.
int64_t ForeignId(int64_t i, int64_t rows) { return (i * 7919) % (2 * rows); }
int64_t Value(int64_t i) { return (i * 31) % 100; }

void Exec(const std::string& sql) {
  TQELQuery query;
  query.SetDatabaseName(kDatabase);
  query.SetSQLText(sql);
  query.ExecSQL();
}

int64_t EngineCount(const std::string& sql) {
  TQELQuery query;
  query.SetDatabaseName(kDatabase);
  query.SetSQLText(sql);
  query.Open();
  query.First();
  const int64_t count = query.Fields()[0]->AsInteger();
  query.Close();
  return count;
}

void FillEngine(TQELDatabase& database, int64_t rows) {
  Exec("CREATE TABLE a (id INTEGER)");
  Exec("CREATE TABLE b (a_id INTEGER, v INTEGER)");
  database.StartTransaction();
  // Rows go in by multi-row VALUES lists of a thousand.
  for (int64_t start = 0; start < rows; start += 1000) {
    std::string into_a = "INSERT INTO a VALUES ";
    std::string into_b = "INSERT INTO b VALUES ";
    for (int64_t i = start; i < rows && i < start + 1000; ++i) {
      if (i > start) {
        into_a += ", ";
        into_b += ", ";
      }
      into_a += "(" + std::to_string(i) + ")";
      into_b += "(" + std::to_string(ForeignId(i, rows)) + ", " + std::to_string(Value(i)) + ")";
    }
    Exec(into_a);
    Exec(into_b);
  }
  database.Commit(false);
}

struct Sqlite {
  sqlite3* db = nullptr;
  void Exec(const std::string& sql) {
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) Fail(sql);
  }
  [[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "sqlite %s: %s\n", what.c_str(), sqlite3_errmsg(db));
    std::exit(1);
  }
  int64_t Count(const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) Fail(sql);
    int64_t count = -1;
    if (sqlite3_step(s) == SQLITE_ROW) count = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
    return count;
  }
};

void FillSqlite(Sqlite& s, int64_t rows) {
  s.Exec("PRAGMA journal_mode=DELETE");
  s.Exec("PRAGMA synchronous=OFF");
  s.Exec("CREATE TABLE a (id INTEGER)");
  s.Exec("CREATE TABLE b (a_id INTEGER, v INTEGER)");
  s.Exec("BEGIN");
  for (int64_t i = 0; i < rows; ++i) {
    s.Exec("INSERT INTO a VALUES (" + std::to_string(i) + ")");
    s.Exec("INSERT INTO b VALUES (" + std::to_string(ForeignId(i, rows)) + ", " +
           std::to_string(Value(i)) + ")");
  }
  s.Exec("COMMIT");
}

template <typename Work>
Times Best(Work&& work) {
  Times best{1e30, 1e30};
  for (int i = 0; i < g_runs; ++i) {
    const Times t = Time(work);
    if (t.wall < best.wall) best.wall = t.wall;
    if (t.cpu < best.cpu) best.cpu = t.cpu;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t rows = argc > 1 ? std::atoll(argv[1]) : 100000;
  const char* tmp = std::getenv("TMPDIR");
  const std::string dir = argc > 2 ? argv[2] : (tmp && *tmp ? tmp : "/tmp");
  if (argc > 3) g_runs = std::atoi(argv[3]);
  const std::string tag = std::to_string(getpid());
  const std::string engine_file = dir + "/in-subquery-" + tag + ".QEL";
  const std::string sqlite_file = dir + "/in-subquery-" + tag + ".sqlite";
  InstallSqlExpressions();

  TQELDiskDatabaseData::CreateDatabase(engine_file, TQELDiskDatabaseOptions());
  int status = 0;
  {
    TQELDatabase database;
    database.SetDatabaseName(kDatabase);
    database.SetDatabaseFileName(engine_file);
    database.Open();
    Sqlite sqlite;
    if (sqlite3_open(sqlite_file.c_str(), &sqlite.db) != SQLITE_OK) return 1;
    const Times engine_fill = Time([&] { FillEngine(database, rows); });
    const Times sqlite_fill = Time([&] { FillSqlite(sqlite, rows); });
    std::printf("%lld rows in a and in b; fill: engine %.2f s, SQLite %.2f s (wall)\n",
                static_cast<long long>(rows), engine_fill.wall, sqlite_fill.wall);
    for (const char* sql : {"SELECT COUNT(*) FROM a WHERE id IN (SELECT a_id FROM b WHERE v < 50)",
                            "SELECT COUNT(*) FROM a WHERE id NOT IN "
                            "(SELECT a_id FROM b WHERE v < 50)",
                            "SELECT COUNT(*) FROM a WHERE id IN (SELECT a_id FROM b WHERE v < 50 "
                            "AND a_id IN (SELECT id FROM a WHERE id < 1000))",
                            "SELECT COUNT(*) FROM b WHERE a_id < 2000 AND v <= "
                            "(SELECT COUNT(*) FROM a WHERE a.id < b.v)"}) {
      int64_t engine_count = 0;
      int64_t sqlite_count = 0;
      const Times e = Best([&] { engine_count = EngineCount(sql); });
      const Times s = Best([&] { sqlite_count = sqlite.Count(sql); });
      std::printf(
          "%-80s engine %7.3f s wall %7.3f s cpu %8lld | SQLite %7.3f s wall %7.3f s "
          "cpu %8lld | ratio %.2f wall %.2f cpu\n",
          sql, e.wall, e.cpu, static_cast<long long>(engine_count), s.wall, s.cpu,
          static_cast<long long>(sqlite_count), s.wall > 0 ? e.wall / s.wall : 0.0,
          s.cpu > 0 ? e.cpu / s.cpu : 0.0);
      if (engine_count != sqlite_count) status = 1;
    }
    sqlite3_close(sqlite.db);
    database.Close();
  }
  std::remove(engine_file.c_str());
  std::remove(sqlite_file.c_str());
  return status;
}
