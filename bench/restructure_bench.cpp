// Changing the shape of a full table with the SQL statements, beside SQLite
// doing the same to the same rows in the same run:
//   1. adding two columns, a INTEGER and b VARCHAR(20): the engine copies
//      every row into a new table under the old name (RestructureTable,
//      which is what ALTER TABLE ... ADD runs); SQLite changes only its
//      schema for ALTER TABLE ADD COLUMN, so it is also timed rebuilding
//      the table the way its own documentation does for changes ADD COLUMN
//      cannot make (new table, INSERT ... SELECT, drop, rename, indexes) —
//      the fair peer for the cost of a copied row;
//   2. adding an index on (Condition, Measure, Data) to the full table
//      (AddIndex, what CREATE INDEX runs; SQLite's CREATE INDEX).
// The rows have the shape of the registry's personal measures with its two
// indexes. Each line gives wall and CPU seconds per side and the wall and
// CPU ratios engine / SQLite (below 1 is faster); the restructure also gives
// its cost per copied row.
//
//   restructure_bench [rows] [directory]
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_timing.h"
#include "bench/measure_rows.h"
#include "bench/measure_table.h"
#include "engine/api/qel_table.h"
#include "engine/api/query/qel_query.h"
#include "engine/core/sessions/database_registry.h"
#include "engine/core/sessions/local_cursor.h"
#include "engine/core/sessions/local_session.h"
#include "engine/storage/tables/disk_database_data.h"
#include "platform/data/field.h"

namespace {

using namespace qel;

using bench::MakeRows;
using bench::Row;
using bench::Time;
using bench::Times;

constexpr const char* kTable = "Personal measures";
const char* const kMeasures[] = {"BP SYSTOLIC",
                                 "BP DIASTOLIC",
                                 "HBA1C",
                                 "LDL",
                                 "EGFR",
                                 "WEIGHT",
                                 "BMI",
                                 "ACR",
                                 "SMOKING STATUS",
                                 "DOCUMENTED SELFMANAGEMENT GOAL"};
const char* const kConditions[] = {"BP", "CHF", "CKD", "COPD", "DM"};

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "restructure_bench: %s\n", what.c_str());
  std::exit(1);
}

// ------------------------------------------------------------ the engine

// The table with its rows, loaded through a cursor in one transaction, in a
// session of its own that is gone (and the file closed) before the timed
// steps run.
void EngineCreate(const std::string& path, const std::vector<Row>& rows) {
  unlink(path.c_str());
  TQELDiskDatabaseData::CreateDatabase(path, {});
  TQELDatabaseRegistry registry;
  TQELLocalSession session(registry);
  session.FileName = path;
  session.SetConnected(true);
  TQELLocalCursor cursor(session);
  cursor.TableName = kTable;
  TQELFieldDefs fields;
  bench::AddMeasureFields(fields);
  TQELIndexDefs indexes;
  bench::AddMeasureIndexes(indexes);
  cursor.CreateTable(fields, indexes, TQELConstraintDefs());
  cursor.Open();
  session.StartTransaction();
  TQELVariant value;
  auto set = [&](int32_t field) {
    cursor.SetFieldValue(field, value);
    value.Clear();
  };
  for (const Row& r : rows) {
    cursor.InitRecord(cursor.RecordBuffer(), true);
    value.SetInteger(r.persnum);
    set(0);
    value.SetDate(r.date);
    set(1);
    value.SetString(kMeasures[r.measure]);
    set(3);
    value.SetString(kConditions[r.condition]);
    set(4);
    value.SetFloat(r.data);
    set(5);
    value.SetFloat(7.0);
    set(6);
    value.SetString(r.data < 100 ? "Yes" : "No");
    set(7);
    value.SetInteger(6);
    set(8);
    if (cursor.Post(true) != kCursorOk) Fail("insert failed");
  }
  session.Commit(false);
}

// Runs one statement on the database file through a query component.
void ExecEngineSql(const std::string& path, const std::string& sql) {
  TQELQuery query;
  query.SetDatabaseName(path);
  query.SetSQLText(sql);
  query.ExecSQL();
}

void EngineAddColumns(const std::string& path) {
  ExecEngineSql(path, "ALTER TABLE \"Personal measures\" ADD (a INTEGER, b VARCHAR(20))");
}

void EngineAddIndex(const std::string& path) {
  ExecEngineSql(path,
                "CREATE INDEX ByConditionMeasure ON \"Personal measures\" (Condition, Measure, Data)");
}

// The rows in the new index's order, and that the new columns are there and
// empty.
int64_t EngineCount(const std::string& path) {
  TQELTable table;
  table.SetDatabaseName(path);
  table.SetTableName(kTable);
  table.SetIndexName("ByConditionMeasure");
  table.Open();
  platform::TField* a = table.FindField("a");
  platform::TField* b = table.FindField("b");
  if (a == nullptr || b == nullptr || table.FieldCount() != 15) Fail("new columns missing");
  int64_t n = 0;
  for (table.First(); !table.Eof(); table.Next()) {
    if (!a->IsNull() || !b->IsNull()) Fail("a new column is not empty");
    ++n;
  }
  table.Close();
  return n;
}

// ------------------------------------------------------------ SQLite

class SqliteSide {
 public:
  explicit SqliteSide(std::string path) : path_(std::move(path)) {}
  ~SqliteSide() {
    if (db_ != nullptr) sqlite3_close(db_);
  }

  void Create(const std::vector<Row>& rows) {
    unlink(path_.c_str());
    if (sqlite3_open(path_.c_str(), &db_) != SQLITE_OK) Fail("sqlite open");
    Exec("PRAGMA journal_mode=DELETE");
    Exec("PRAGMA synchronous=OFF");
    Exec(std::string("CREATE TABLE \"Personal measures\" (") + kColumns + ")");
    Exec("CREATE INDEX PersmeasureDateIndex ON \"Personal measures\"(Persnum, Date)");
    Exec(
        "CREATE INDEX \"Person Condition Date\" ON \"Personal measures\"(Persnum, Condition, "
        "Measure, Date)");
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
      sqlite3_bind_text(s, 7, r.data < 100 ? "Yes" : "No", -1, SQLITE_STATIC);
      sqlite3_bind_int(s, 8, 6);
      if (sqlite3_step(s) != SQLITE_DONE) Fail("sqlite insert");
      sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    Exec("COMMIT");
  }

  // ALTER TABLE ADD COLUMN: a change of the schema only.
  void AddColumns(const char* first, const char* second) {
    Exec("BEGIN");
    Exec(std::string("ALTER TABLE \"Personal measures\" ADD COLUMN ") + first + " INTEGER");
    Exec(std::string("ALTER TABLE \"Personal measures\" ADD COLUMN ") + second + " VARCHAR(20)");
    Exec("COMMIT");
  }

  // The same two columns added by copying every row into a new table that
  // then takes the old one's name and indexes.
  void RebuildWithColumns() {
    Exec("BEGIN");
    Exec(std::string("CREATE TABLE \"new measures\" (") + kColumns + ", a INTEGER, b VARCHAR(20))");
    Exec("INSERT INTO \"new measures\" SELECT *, NULL, NULL FROM \"Personal measures\"");
    Exec("DROP TABLE \"Personal measures\"");
    Exec("ALTER TABLE \"new measures\" RENAME TO \"Personal measures\"");
    Exec("CREATE INDEX PersmeasureDateIndex ON \"Personal measures\"(Persnum, Date)");
    Exec(
        "CREATE INDEX \"Person Condition Date\" ON \"Personal measures\"(Persnum, Condition, "
        "Measure, Date)");
    Exec("COMMIT");
  }

  void AddIndex() {
    Exec(
        "CREATE INDEX ByConditionMeasure ON \"Personal measures\"(Condition, Measure, "
        "Data)");
  }

  int64_t Count() {
    sqlite3_stmt* s = Prepare(
        "SELECT COUNT(*) FROM \"Personal measures\" WHERE a IS NULL AND b IS NULL AND c IS "
        "NULL AND d IS NULL");
    const int64_t n = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : -1;
    sqlite3_finalize(s);
    return n;
  }

 private:
  static constexpr const char* kColumns =
      "Persnum INTEGER, Date INTEGER, PersMeasureInc INTEGER PRIMARY KEY AUTOINCREMENT, Measure "
      "VARCHAR(30), Condition VARCHAR(30), Data REAL, Target REAL, \"Meets Target\" "
      "VARCHAR(20), Interval INTEGER, \"Meets Interval\" VARCHAR(20), \"One year mean\" REAL, "
      "Remarks TEXT, Updated REAL";

  sqlite3_stmt* Prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK) Fail(sqlite3_errmsg(db_));
    return s;
  }
  void Exec(const std::string& sql) {
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
      Fail(sql + ": " + sqlite3_errmsg(db_));
    }
  }

  std::string path_;
  sqlite3* db_ = nullptr;
};

void Report(const char* phase, const Times& engine, const Times& sqlite) {
  std::printf("%-36s %8.3f %8.3f  %8.3f %8.3f  %9.2f %9.2f\n", phase, engine.wall, engine.cpu,
              sqlite.wall, sqlite.cpu, engine.wall / sqlite.wall, engine.cpu / sqlite.cpu);
}

}  // namespace

int main(int argc, char** argv) {
  const int32_t rows = argc > 1 ? std::atoi(argv[1]) : 1000000;
  const std::string dir = argc > 2 ? argv[2] : "/tmp";
  if (rows <= 0) Fail("the row count must be positive");
  const std::string engine_path = dir + "/restructure_bench.QEL";
  const std::string sqlite_path = dir + "/restructure_bench.sqlite";
  const std::vector<Row> generated = MakeRows(rows, rows / 20 + 1, 200);

  EngineCreate(engine_path, generated);
  SqliteSide sqlite(sqlite_path);
  sqlite.Create(generated);

  const Times add_engine = Time([&] { EngineAddColumns(engine_path); });
  const Times rebuild_sqlite = Time([&] { sqlite.RebuildWithColumns(); });
  const Times alter_sqlite = Time([&] { sqlite.AddColumns("c", "d"); });
  const Times index_engine = Time([&] { EngineAddIndex(engine_path); });
  const Times index_sqlite = Time([&] { sqlite.AddIndex(); });

  const int64_t engine_rows = EngineCount(engine_path);
  const int64_t sqlite_rows = sqlite.Count();
  if (engine_rows != rows || sqlite_rows != rows) {
    Fail("row counts differ: engine " + std::to_string(engine_rows) + ", SQLite " +
         std::to_string(sqlite_rows) + ", expected " + std::to_string(rows));
  }

  std::printf("%d rows of Personal measures\n", rows);
  std::printf("%-36s %8s %8s  %8s %8s  %9s %9s\n", "phase (seconds)", "eng wall", "eng cpu",
              "sql wall", "sql cpu", "wall x", "cpu x");
  Report("add 2 columns vs SQLite rebuild", add_engine, rebuild_sqlite);
  Report("add 2 columns vs SQLite ADD COLUMN", add_engine, alter_sqlite);
  Report("add index (Condition,Measure,Data)", index_engine, index_sqlite);
  std::printf(
      "restructure per copied row: engine %.3f us wall, %.3f us cpu; SQLite rebuild "
      "%.3f us wall, %.3f us cpu\n",
      add_engine.wall * 1e6 / rows, add_engine.cpu * 1e6 / rows, rebuild_sqlite.wall * 1e6 / rows,
      rebuild_sqlite.cpu * 1e6 / rows);
  unlink(engine_path.c_str());
  unlink(sqlite_path.c_str());
  return 0;
}
