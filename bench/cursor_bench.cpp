// The same record workload through this engine's cursors and through SQLite
// (C API, prepared statements, rollback journal, synchronous off), timed
// phase by phase in one run on one machine: each line gives both wall and
// CPU times and the wall-time ratio (engine / SQLite; below 1 is faster).
//
// The rows have the shape of the registry's personal measures, with its two
// indexes:
//   1. insert N rows (default 1,000,000) in one transaction;
//   2. 100,000 random key lookups on (Persnum, Date);
//   3. a full scan in (Persnum, Condition, Measure, Date) order;
//   4. a range scan over 1 % of the patients on (Persnum, Date);
//   5. 1000 rounds of three single-row transactions: insert, update, delete
//      (and 100 more whose commits wait for the disk);
//   6. closing, reopening and counting the rows;
// and then the size of each file.
//
//   cursor_bench [rows] [directory]
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_timing.h"
#include "bench/measure_rows.h"
#include "bench/measure_table.h"
#include "engine/core/sessions/cursor.h"
#include "engine/core/sessions/database_registry.h"
#include "engine/core/sessions/local_cursor.h"
#include "engine/core/sessions/local_session.h"
#include "engine/core/values/record_request.h"
#include "engine/core/values/scan_kind.h"
#include "engine/storage/tables/disk_database_data.h"

namespace {

using namespace qel;

// Counts for phases 2 and 5. kFlushedRounds is the number of rounds whose commits wait for the
// disk.
constexpr int32_t kLookups = 100000;
constexpr int32_t kRounds = 1000;
constexpr int32_t kFlushedRounds = 100;
// A Row refers to a measure and a condition by index, so both sides store the same text for it.
const char* const kMeasures[] = {"BP SYSTOLIC",   "BP DIASTOLIC", "HBA1C",  "LDL",
                                 "EGFR",          "WEIGHT",       "BMI",    "ACR",
                                 "SMOKING STATUS", "DOCUMENTED SELFMANAGEMENT GOAL"};
const char* const kConditions[] = {"BP", "CHF", "CKD", "COPD", "DM"};

// One generated measurement.
using bench::MakeRows;
using bench::Row;
using bench::Time;
using bench::Times;

// Size in bytes, or -1 when stat fails, for example when the file does not exist.
int64_t FileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// ------------------------------------------------------------ the engine

class EngineSide {
 public:
  // Every method goes through cursor_ or session_, so Create or Connect must run first.
  explicit EngineSide(std::string path) : path_(std::move(path)) {}

  // Starts from an empty file. Any earlier file at the path is removed, a new database is created,
  // and the table is defined with both indexes before the cursor opens it.
  void Create() {
    unlink(path_.c_str());
    TQELDiskDatabaseData::CreateDatabase(path_, {});
    Connect();
    TQELFieldDefs fields;
    bench::AddMeasureFields(fields);
    TQELIndexDefs indexes;
    bench::AddMeasureIndexes(indexes);
    cursor_->TableName = "Personal measures";
    cursor_->CreateTable(fields, indexes, TQELConstraintDefs());
    cursor_->Open();
  }

  // Builds a fresh session and a cursor on it. The cursor still has to be opened, which Create and
  // ReopenAndCount do.
  void Connect() {
    session_ = std::make_unique<TQELLocalSession>();
    session_->FileName = path_;
    session_->SetConnected(true);
    cursor_ = std::make_unique<TQELLocalCursor>(*session_);
    cursor_->TableName = "Personal measures";
  }
  // The cursor is released before the session it was built on.
  void Disconnect() {
    cursor_.reset();
    session_.reset();
  }

  // Sets the same values the SQLite insert binds, field for field. Field 2 keeps what InitRecord
  // gave it, as SQLite leaves PersMeasureInc to be assigned. value_ is cleared after each field,
  // so the next Set starts from an empty variant.
  void Fill(const Row& r) {
    TQELCursor& c = *cursor_;
    c.InitRecord(c.RecordBuffer(), true);
    value_.SetInteger(r.persnum);
    c.SetFieldValue(0, value_);
    value_.Clear();
    value_.SetDate(r.date);
    c.SetFieldValue(1, value_);
    value_.Clear();
    value_.SetString(kMeasures[r.measure]);
    c.SetFieldValue(3, value_);
    value_.Clear();
    value_.SetString(kConditions[r.condition]);
    c.SetFieldValue(4, value_);
    value_.Clear();
    value_.SetFloat(r.data);
    c.SetFieldValue(5, value_);
    value_.Clear();
    value_.SetFloat(7.0);
    c.SetFieldValue(6, value_);
    value_.Clear();
    value_.SetString(r.data < 100 ? "Yes" : "No");
    c.SetFieldValue(7, value_);
    value_.Clear();
    value_.SetInteger(6);
    c.SetFieldValue(8, value_);
    value_.Clear();
  }

  // All rows go in one transaction. Commit(false) does not wait for the disk, in line with
  // SQLite's synchronous=OFF.
  void InsertAll(const std::vector<Row>& rows) {
    session_->StartTransaction();
    for (const Row& r : rows) {
      Fill(r);
      Check(cursor_->Post(true), "insert");
    }
    session_->Commit(false);
  }

  int64_t Lookups(const std::vector<Row>& rows, int32_t count) {
    // The fixed seed makes both sides probe the same inserted rows in the same order, so their
    // found counts can be compared.
    std::mt19937 random(5);
    cursor_->SetActiveIndex("PersmeasureDateIndex");
    int64_t found = 0;
    for (int32_t i = 0; i < count; ++i) {
      const Row& r = rows[random() % rows.size()];
      cursor_->ClearKey();
      value_.SetInteger(r.persnum);
      cursor_->SetKeyField(0, value_);
      value_.Clear();
      value_.SetDate(r.date);
      cursor_->SetKeyField(1, value_);
      value_.Clear();
      // Both key fields are used, so FindKey looks for an exact (Persnum, Date) match.
      cursor_->SetKeyCount(2);
      if (cursor_->FindKey(skEqual)) ++found;
    }
    return found;
  }

  // Reads one field of every record so that the scan does record work.
  int64_t Scan(const char* index) {
    // Clears any range left on the cursor, so the scan covers every record.
    cursor_->CancelRange();
    cursor_->SetActiveIndex(index);
    cursor_->First();
    int64_t n = 0;
    double sum = 0;
    while (cursor_->GetRecord(gdNext) == grFound) {
      cursor_->GetFieldValue(5, value_);
      sum += value_.IsNull() ? 0 : value_.AsFloat();
      ++n;
    }
    value_.Clear();
    // Putting the sum into the result keeps the field reads from being dropped as unused work.
    return sum >= 0 ? n : -1;
  }

  int64_t Range(int32_t low, int32_t high) {
    cursor_->SetActiveIndex("PersmeasureDateIndex");
    // Key builds each bound in the cursor's one key buffer, so the low bound is copied out before
    // the high one overwrites it.
    std::vector<uint8_t> low_key = Key(low);
    std::vector<uint8_t> high_key = Key(high);
    // Only one key field, Persnum, bounds the range. Every Date of each patient in it is counted,
    // as with SQLite's BETWEEN.
    cursor_->SetRange(low_key.data(), 1, false, high_key.data(), 1, false);
    cursor_->First();
    int64_t n = 0;
    while (cursor_->GetRecord(gdNext) == grFound) ++n;
    // Cleared afterwards so later phases see the whole table.
    cursor_->CancelRange();
    return n;
  }

  // `flush`: each commit waits until the file is on the disk.
  void Transactions(int32_t rounds, bool flush) {
    for (int32_t i = 0; i < rounds; ++i) {
      // Each round inserts a row, updates it and deletes it, each step in its own transaction, so
      // the table ends with the rows it started with.
      const Row r{900000 + i, 735000, i % 10, i % 5, 1.5};
      session_->StartTransaction();
      Fill(r);
      Check(cursor_->Post(true), "insert");
      session_->Commit(flush);

      session_->StartTransaction();
      // Edit and Delete act on the record the cursor holds after the post; nothing moves the
      // cursor in between.
      Check(cursor_->Edit(), "edit");
      value_.SetFloat(2.5);
      cursor_->SetFieldValue(5, value_);
      value_.Clear();
      Check(cursor_->Post(false), "update");
      session_->Commit(flush);

      session_->StartTransaction();
      Check(cursor_->Delete(), "delete");
      session_->Commit(flush);
    }
  }

  // Reconnecting makes the count come from the reopened file, and the reopening is timed with it.
  int64_t ReopenAndCount() {
    Disconnect();
    Connect();
    cursor_->Open();
    return cursor_->GetRecordCount();
  }

  const std::string& Path() const { return path_; }

 private:
  // Fills only Persnum and returns a copy of RecordSize bytes of the cursor's key buffer.
  std::vector<uint8_t> Key(int32_t persnum) {
    cursor_->ClearKey();
    value_.SetInteger(persnum);
    cursor_->SetKeyField(0, value_);
    value_.Clear();
    const uint8_t* key = cursor_->State().KeyBuffer.data();
    return std::vector<uint8_t>(key, key + cursor_->RecordSize());
  }
  // A nonzero status ends the process with exit code 1, so no timing is reported after a failed
  // write.
  static void Check(int32_t status, const char* what) {
    if (status != 0) {
      std::fprintf(stderr, "engine %s failed with status %d\n", what, status);
      std::exit(1);
    }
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
  // Close resets db_, so closing here after main's own Close does nothing.
  ~SqliteSide() { Close(); }

  // The schema mirrors the engine table. PersMeasureInc is the autoincrementing row id, and both
  // indexes match the engine's in name and columns.
  void Create() {
    unlink(path_.c_str());
    Open();
    Exec(
        "CREATE TABLE \"Personal measures\" (Persnum INTEGER, Date INTEGER, PersMeasureInc INTEGER "
        "PRIMARY KEY AUTOINCREMENT, Measure VARCHAR(30), Condition VARCHAR(30), Data REAL, Target "
        "REAL, \"Meets Target\" VARCHAR(20), Interval INTEGER, \"Meets Interval\" VARCHAR(20), "
        "\"One year mean\" REAL, Remarks TEXT, Updated REAL)");
    Exec("CREATE INDEX PersmeasureDateIndex ON \"Personal measures\"(Persnum, Date)");
    Exec(
        "CREATE INDEX \"Person Condition Date\" ON \"Personal measures\"(Persnum, Condition, "
        "Measure, Date)");
  }
  void Open() {
    if (sqlite3_open(path_.c_str(), &db_) != SQLITE_OK) Fail("open");
    Exec("PRAGMA journal_mode=DELETE");
    Exec("PRAGMA synchronous=OFF");
  }
  void Close() {
    if (db_ != nullptr) sqlite3_close(db_);
    db_ = nullptr;
  }

  void InsertAll(const std::vector<Row>& rows) {
    Exec("BEGIN");
    sqlite3_stmt* insert = Prepare(kInsert);
    for (const Row& r : rows) Insert(insert, r);
    sqlite3_finalize(insert);
    Exec("COMMIT");
  }

  int64_t Lookups(const std::vector<Row>& rows, int32_t count) {
    std::mt19937 random(5);
    // LIMIT 1 stops at the first match, so a probe only asks whether a (Persnum, Date) row exists,
    // as FindKey does.
    sqlite3_stmt* s = Prepare(
        "SELECT * FROM \"Personal measures\" WHERE Persnum = ? AND Date = ? ORDER BY Persnum, "
        "Date LIMIT 1");
    int64_t found = 0;
    for (int32_t i = 0; i < count; ++i) {
      const Row& r = rows[random() % rows.size()];
      sqlite3_bind_int(s, 1, r.persnum);
      sqlite3_bind_int(s, 2, r.date);
      if (sqlite3_step(s) == SQLITE_ROW) ++found;
      sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    return found;
  }

  int64_t Scan() {
    // The order matches the Person Condition Date index that the engine scans. Column 5 is Data,
    // the field the engine side sums.
    sqlite3_stmt* s = Prepare(
        "SELECT * FROM \"Personal measures\" ORDER BY Persnum, Condition, Measure, Date");
    int64_t n = 0;
    double sum = 0;
    while (sqlite3_step(s) == SQLITE_ROW) {
      sum += sqlite3_column_double(s, 5);
      ++n;
    }
    sqlite3_finalize(s);
    return sum >= 0 ? n : -1;
  }

  // BETWEEN includes both ends: low 10,000 and high 10,199 cover 200 patients.
  int64_t Range(int32_t low, int32_t high) {
    sqlite3_stmt* s = Prepare(
        "SELECT * FROM \"Personal measures\" WHERE Persnum BETWEEN ? AND ? ORDER BY Persnum, "
        "Date");
    sqlite3_bind_int(s, 1, low);
    sqlite3_bind_int(s, 2, high);
    int64_t n = 0;
    while (sqlite3_step(s) == SQLITE_ROW) ++n;
    sqlite3_finalize(s);
    return n;
  }

  void Transactions(int32_t rounds, bool flush) {
    // The synchronous level applies to this phase only and is set back to OFF at its end.
    Exec(flush ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=OFF");
    sqlite3_stmt* insert = Prepare(kInsert);
    sqlite3_stmt* update =
        Prepare("UPDATE \"Personal measures\" SET Data = ? WHERE PersMeasureInc = ?");
    sqlite3_stmt* remove = Prepare("DELETE FROM \"Personal measures\" WHERE PersMeasureInc = ?");
    for (int32_t i = 0; i < rounds; ++i) {
      const Row r{900000 + i, 735000, i % 10, i % 5, 1.5};
      Exec("BEGIN");
      Insert(insert, r);
      // The new row's PersMeasureInc, which is its row id, is what the update and the delete then
      // address.
      const int64_t id = sqlite3_last_insert_rowid(db_);
      Exec("COMMIT");
      Exec("BEGIN");
      sqlite3_bind_double(update, 1, 2.5);
      sqlite3_bind_int64(update, 2, id);
      Step(update);
      Exec("COMMIT");
      Exec("BEGIN");
      sqlite3_bind_int64(remove, 1, id);
      Step(remove);
      Exec("COMMIT");
    }
    sqlite3_finalize(insert);
    sqlite3_finalize(update);
    sqlite3_finalize(remove);
    Exec("PRAGMA synchronous=OFF");
  }

  int64_t ReopenAndCount() {
    Close();
    Open();
    sqlite3_stmt* s = Prepare("SELECT COUNT(*) FROM \"Personal measures\"");
    int64_t n = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : -1;
    sqlite3_finalize(s);
    return n;
  }

  const std::string& Path() const { return path_; }

 private:
  // PersMeasureInc is left out so SQLite assigns it; the columns not named stay NULL.
  static constexpr const char* kInsert =
      "INSERT INTO \"Personal measures\" (Persnum, Date, Measure, Condition, Data, Target, "
      "\"Meets Target\", Interval) VALUES (?, ?, ?, ?, ?, ?, ?, ?)";

  void Insert(sqlite3_stmt* s, const Row& r) {
    sqlite3_bind_int(s, 1, r.persnum);
    sqlite3_bind_int(s, 2, r.date);
    // SQLITE_STATIC is enough because every bound text is a string literal that outlives the
    // statement.
    sqlite3_bind_text(s, 3, kMeasures[r.measure], -1, SQLITE_STATIC);
    sqlite3_bind_text(s, 4, kConditions[r.condition], -1, SQLITE_STATIC);
    sqlite3_bind_double(s, 5, r.data);
    sqlite3_bind_double(s, 6, 7.0);
    sqlite3_bind_text(s, 7, r.data < 100 ? "Yes" : "No", -1, SQLITE_STATIC);
    sqlite3_bind_int(s, 8, 6);
    Step(s);
  }
  // Any result but SQLITE_DONE ends the process. reset readies the statement for its next
  // bindings.
  void Step(sqlite3_stmt* s) {
    if (sqlite3_step(s) != SQLITE_DONE) Fail("step");
    sqlite3_reset(s);
  }
  sqlite3_stmt* Prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    // Length -1 lets SQLite read the SQL up to its terminating NUL.
    if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK) Fail(sql);
    return s;
  }
  void Exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) Fail(sql);
  }
  [[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "sqlite %s: %s\n", what, db_ ? sqlite3_errmsg(db_) : "no database");
    std::exit(1);
  }

  std::string path_;
  sqlite3* db_ = nullptr;
};

// Prints engine wall and CPU, SQLite wall and CPU, the engine/SQLite wall ratio (0 when SQLite's
// wall time is 0), and each side's count.
void Report(const char* phase, const Times& engine, const Times& sqlite, int64_t engine_count,
            int64_t sqlite_count) {
  std::printf("%-34s %9.3f %9.3f   %9.3f %9.3f   %6.2f   %lld/%lld\n", phase, engine.wall,
              engine.cpu, sqlite.wall, sqlite.cpu,
              sqlite.wall > 0 ? engine.wall / sqlite.wall : 0.0,
              static_cast<long long>(engine_count), static_cast<long long>(sqlite_count));
  // Flushed so each phase's line appears as soon as it is measured, even when output goes to a
  // pipe or file.
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const int32_t rows = argc > 1 ? std::atoi(argv[1]) : 1000000;
  const char* tmp = std::getenv("TMPDIR");
  // The directory is argument 2, else a nonempty TMPDIR, else /tmp.
  const std::string dir = argc > 2 ? argv[2] : (tmp && *tmp ? tmp : "/tmp");
  // The process ID in the file names keeps concurrent runs in one directory apart.
  const std::string tag = std::to_string(getpid());
  // One patient per 50 rows, at least 100: 1,000,000 rows give 20,000 patients, about 50
  // measurements each.
  const int32_t patients = std::max(rows / 50, 100);
  const std::vector<Row> data = MakeRows(rows, patients, 200.0);

  EngineSide engine(dir + "/cursor-bench-" + tag + ".QEL");
  SqliteSide sqlite(dir + "/cursor-bench-" + tag + ".sqlite");
  std::printf("%d rows, %d patients\n", rows, patients);
  std::printf("%-34s %9s %9s   %9s %9s   %6s   %s\n", "phase (seconds)", "qel wall", "qel cpu",
              "sq3 wall", "sq3 cpu", "ratio", "rows qel/sq3");

  engine.Create();
  sqlite.Create();
  // Each phase runs on the engine first, then on SQLite, with the same data.
  Times e = Time([&] { engine.InsertAll(data); });
  Times s = Time([&] { sqlite.InsertAll(data); });
  Report("insert, one transaction", e, s, rows, rows);

  int64_t en = 0;
  int64_t sn = 0;
  e = Time([&] { en = engine.Lookups(data, kLookups); });
  s = Time([&] { sn = sqlite.Lookups(data, kLookups); });
  Report("100k random key lookups", e, s, en, sn);

  e = Time([&] { en = engine.Scan("Person Condition Date"); });
  s = Time([&] { sn = sqlite.Scan(); });
  Report("full scan in index order", e, s, en, sn);

  // With 20,000 patients, low is 10,000 and high is 10,199, which is 200 patients. With 100
  // patients both are 50, one patient.
  const int32_t low = patients / 2;
  const int32_t high = low + patients / 100 - 1;
  e = Time([&] { en = engine.Range(low, high); });
  s = Time([&] { sn = sqlite.Range(low, high); });
  Report("range scan of 1% of the keys", e, s, en, sn);

  e = Time([&] { engine.Transactions(kRounds, false); });
  s = Time([&] { sqlite.Transactions(kRounds, false); });
  // These counts are the transactions run, three per round, not rows read.
  Report("1000 x insert/update/delete txns", e, s, 3 * kRounds, 3 * kRounds);

  // The same with every commit on the disk (SQLite: synchronous FULL).
  e = Time([&] { engine.Transactions(kFlushedRounds, true); });
  s = Time([&] { sqlite.Transactions(kFlushedRounds, true); });
  Report("100 x the same, flushed", e, s, 3 * kFlushedRounds, 3 * kFlushedRounds);

  // Every round deleted the row it inserted, so both counts should again equal rows.
  e = Time([&] { en = engine.ReopenAndCount(); });
  s = Time([&] { sn = sqlite.ReopenAndCount(); });
  Report("reopen and count", e, s, en, sn);

  // Both files are closed before their sizes are read.
  engine.Disconnect();
  sqlite.Close();
  const int64_t engine_size = FileSize(engine.Path());
  const int64_t sqlite_size = FileSize(sqlite.Path());
  // Sizes are in MiB (1,048,576 bytes). The ratio is engine/SQLite, and 0 when the SQLite size is
  // 0 or unknown.
  std::printf("%-34s %9.1f MB %21.1f MB   %6.2f\n", "file size", engine_size / 1048576.0,
              sqlite_size / 1048576.0,
              sqlite_size > 0 ? static_cast<double>(engine_size) / sqlite_size : 0.0);
  unlink(engine.Path().c_str());
  unlink(sqlite.Path().c_str());
  return 0;
}
