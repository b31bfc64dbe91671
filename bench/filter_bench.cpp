// Filters compiled from SQL text and applied through a cursor, beside
// SQLite's SELECT COUNT(*) with the same WHERE clause, in one run on one
// machine. Both sides hold the same rows of the registry's personal measures
// with one index, on Persnum; the engine counts the records its cursor shows
// under the filter, SQLite counts with its own plan.
//
// Each filter runs three times (or `runs` times) on each side and the
// fastest run counts;
// every line gives rows/s (rows of the table over the time to answer) for
// wall and CPU time and the ratios engine / SQLite (below 1 is faster).
//
//   filter_bench [rows] [directory] [runs] [filter]
// where `filter` (1-3) runs that filter alone, for profiling.
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_timing.h"
#include "bench/measure_rows.h"
#include "bench/measure_table.h"
#include "engine/core/sessions/cursor.h"
#include "engine/core/sessions/local_cursor.h"
#include "engine/core/sessions/local_session.h"
#include "engine/core/values/record_request.h"
#include "engine/sql/sql_expression_compiler.h"
#include "engine/storage/tables/disk_database_data.h"

namespace {

using namespace qel;

int g_runs = 3;
const char* const kMeasures[] = {"BP systolic", "BP diastolic", "HbA1c",  "LDL",
                                 "eGFR",        "Weight",       "BMI",    "ACR",
                                 "Smoking",     "Self-management goal"};
const char* const kConditions[] = {"BP", "CHF", "CKD", "COPD", "DM"};
// The same text is a filter for the cursor and a WHERE clause for SQLite.
const char* const kFilters[] = {
    "Measure = 'HbA1c' AND Data > 7.5",
    "Measure LIKE '%bA1%'",
    "Persnum = 4242 AND Data > 7",
};

using bench::MakeRows;
using bench::Row;
using bench::Time;
using bench::Times;

// The fastest of g_runs runs, wall and CPU taken separately.
template <typename Work>
Times Best(Work&& work) {
  Times best{1e30, 1e30};
  for (int i = 0; i < g_runs; ++i) {
    const Times t = Time(work);
    best.wall = std::min(best.wall, t.wall);
    best.cpu = std::min(best.cpu, t.cpu);
  }
  return best;
}

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::exit(1);
}

// ------------------------------------------------------------ the engine

class EngineSide {
 public:
  explicit EngineSide(std::string path) : path_(std::move(path)) {}
  ~EngineSide() {
    cursor_.reset();
    session_.reset();
    unlink(path_.c_str());
  }

  void Create() {
    unlink(path_.c_str());
    TQELDiskDatabaseData::CreateDatabase(path_, {});
    session_ = std::make_unique<TQELLocalSession>();
    session_->FileName = path_;
    session_->SetConnected(true);
    cursor_ = std::make_unique<TQELLocalCursor>(*session_);
    cursor_->TableName = "Personal measures";
    TQELFieldDefs fields;
    bench::AddMeasureFields(fields);
    TQELIndexDefs indexes;
    TQELIndexDef& index = indexes.CreateAndAdd();
    index.SetName("Persnum");
    index.SetColumnCount(1);
    index.Column(0).name = "Persnum";
    cursor_->CreateTable(fields, indexes, TQELConstraintDefs());
    cursor_->Open();
  }

  void InsertAll(const std::vector<Row>& rows) {
    TQELCursor& c = *cursor_;
    session_->StartTransaction();
    for (const Row& r : rows) {
      c.InitRecord(c.RecordBuffer(), true);
      Set(0, [&](TQELVariant& v) { v.SetInteger(r.persnum); });
      Set(1, [&](TQELVariant& v) { v.SetDate(r.date); });
      Set(3, [&](TQELVariant& v) { v.SetString(kMeasures[r.measure]); });
      Set(4, [&](TQELVariant& v) { v.SetString(kConditions[r.condition]); });
      Set(5, [&](TQELVariant& v) { v.SetFloat(r.data); });
      Set(6, [&](TQELVariant& v) { v.SetFloat(7.0); });
      Set(7, [&](TQELVariant& v) { v.SetString(r.data < 7.0 ? "Yes" : "No"); });
      Set(8, [&](TQELVariant& v) { v.SetInteger(6); });
      if (c.Post(true) != 0) Fail("engine insert failed");
    }
    session_->Commit(false);
  }

  // The records the cursor shows under the filter, in physical order.
  int64_t Count(const char* filter) {
    cursor_->SetFilter(filter, 0);
    cursor_->First();
    int64_t n = 0;
    while (cursor_->GetRecord(gdNext) == grFound) ++n;
    cursor_->CancelFilter();
    return n;
  }

 private:
  template <typename Fill>
  void Set(int32_t field, Fill&& fill) {
    value_.Clear();
    fill(value_);
    cursor_->SetFieldValue(field, value_);
  }

  std::string path_;
  std::unique_ptr<TQELLocalSession> session_;
  std::unique_ptr<TQELLocalCursor> cursor_;
  TQELVariant value_;
};

// ------------------------------------------------------------ SQLite

class SqliteSide {
 public:
  explicit SqliteSide(std::string path) : path_(std::move(path)) {}
  ~SqliteSide() {
    if (db_ != nullptr) sqlite3_close(db_);
    unlink(path_.c_str());
  }

  void Create() {
    unlink(path_.c_str());
    if (sqlite3_open(path_.c_str(), &db_) != SQLITE_OK) Fail("sqlite open failed");
    Exec("PRAGMA journal_mode=DELETE");
    Exec("PRAGMA synchronous=OFF");
    // LIKE is case-sensitive in the engine's filters; make it so here too.
    Exec("PRAGMA case_sensitive_like=ON");
    Exec(
        "CREATE TABLE \"Personal measures\" (Persnum INTEGER, Date INTEGER, PersMeasureInc INTEGER "
        "PRIMARY KEY AUTOINCREMENT, Measure VARCHAR(30), Condition VARCHAR(30), Data REAL, Target "
        "REAL, \"Meets Target\" VARCHAR(20), Interval INTEGER, \"Meets Interval\" VARCHAR(20), "
        "\"One year mean\" REAL, Remarks TEXT, Updated REAL)");
    Exec("CREATE INDEX Persnum ON \"Personal measures\"(Persnum)");
  }

  void InsertAll(const std::vector<Row>& rows) {
    Exec("BEGIN");
    sqlite3_stmt* s = Prepare(
        "INSERT INTO \"Personal measures\" (Persnum, Date, Measure, Condition, Data, Target, "
        "\"Meets Target\", Interval) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    for (const Row& r : rows) {
      sqlite3_bind_int(s, 1, r.persnum);
      sqlite3_bind_int(s, 2, r.date);
      sqlite3_bind_text(s, 3, kMeasures[r.measure], -1, SQLITE_STATIC);
      sqlite3_bind_text(s, 4, kConditions[r.condition], -1, SQLITE_STATIC);
      sqlite3_bind_double(s, 5, r.data);
      sqlite3_bind_double(s, 6, 7.0);
      sqlite3_bind_text(s, 7, r.data < 7.0 ? "Yes" : "No", -1, SQLITE_STATIC);
      sqlite3_bind_int(s, 8, 6);
      if (sqlite3_step(s) != SQLITE_DONE) Fail(sqlite3_errmsg(db_));
      sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    Exec("COMMIT");
    Exec("ANALYZE");
  }

  int64_t Count(const char* where) {
    const std::string sql = std::string("SELECT COUNT(*) FROM \"Personal measures\" WHERE ") + where;
    sqlite3_stmt* s = Prepare(sql.c_str());
    const int64_t n = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : -1;
    sqlite3_finalize(s);
    return n;
  }

 private:
  sqlite3_stmt* Prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK) Fail(sqlite3_errmsg(db_));
    return s;
  }
  void Exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) Fail(sqlite3_errmsg(db_));
  }

  std::string path_;
  sqlite3* db_ = nullptr;
};

double PerSecond(int32_t rows, double seconds) { return seconds > 0 ? rows / seconds : 0.0; }

}  // namespace

int main(int argc, char** argv) {
  const int32_t rows = argc > 1 ? std::atoi(argv[1]) : 1000000;
  const char* tmp = std::getenv("TMPDIR");
  const std::string dir = argc > 2 ? argv[2] : (tmp && *tmp ? tmp : "/tmp");
  if (argc > 3) g_runs = std::max(std::atoi(argv[3]), 1);
  const std::string tag = std::to_string(getpid());
  const int32_t patients = std::max(rows / 50, 5000);
  const std::vector<Row> data = MakeRows(rows, patients, 20.0);
  InstallSqlExpressions();

  EngineSide engine(dir + "/filter-bench-" + tag + ".QEL");
  SqliteSide sqlite(dir + "/filter-bench-" + tag + ".sqlite");
  engine.Create();
  sqlite.Create();
  const Times e_insert = Time([&] { engine.InsertAll(data); });
  const Times s_insert = Time([&] { sqlite.InsertAll(data); });
  std::printf("%d rows, %d patients; loading took %.2f s (engine), %.2f s (SQLite)\n", rows,
              patients, e_insert.wall, s_insert.wall);
  std::printf("%-34s %10s %10s %10s %10s  %6s %6s  %s\n", "filter (M rows/s)", "qel wall",
              "qel cpu", "sq3 wall", "sq3 cpu", "wall", "cpu", "count qel/sq3");

  const int only = argc > 4 ? std::atoi(argv[4]) : 0;
  int status = 0;
  int number = 0;
  for (const char* filter : kFilters) {
    if (only != 0 && ++number != only) continue;
    int64_t en = 0;
    int64_t sn = 0;
    const Times e = Best([&] { en = engine.Count(filter); });
    const Times s = Best([&] { sn = sqlite.Count(filter); });
    std::printf("%-34s %10.2f %10.2f %10.2f %10.2f  %6.2f %6.2f  %lld/%lld\n", filter,
                PerSecond(rows, e.wall) / 1e6, PerSecond(rows, e.cpu) / 1e6,
                PerSecond(rows, s.wall) / 1e6, PerSecond(rows, s.cpu) / 1e6,
                s.wall > 0 ? e.wall / s.wall : 0.0, s.cpu > 0 ? e.cpu / s.cpu : 0.0,
                static_cast<long long>(en), static_cast<long long>(sn));
    std::fflush(stdout);
    if (en != sn) status = 1;
  }
  if (status != 0) std::fprintf(stderr, "the two sides counted different rows\n");
  return status;
}
