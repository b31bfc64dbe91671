// The dataset component against the bare cursor it runs on and against
// SQLite (C API, prepared statements), in one run on one machine:
//   1. a walk over N rows (default 1,000,000) reading an integer, a string
//      and a date field of each;
//   2. 100,000 appends of a new row, in one transaction.
// Each line gives wall and CPU seconds per side and the wall-time ratios
// dataset / cursor (the cost of the dataset layer) and dataset / SQLite.
//
//   dataset_bench [rows] [directory]
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include "bench/bench_timing.h"
#include "engine/api/database_access.h"
#include "engine/api/qel_dataset.h"
#include "engine/core/sessions/database_registry.h"
#include "engine/core/sessions/local_cursor.h"
#include "engine/core/sessions/local_session.h"
#include "engine/core/values/record_request.h"
#include "engine/storage/tables/disk_database_data.h"
#include "platform/data/field.h"

namespace {

using namespace qel;

// Rows appended in phase 2, and the day number the generated dates start from.
constexpr int32_t kAppends = 100000;
constexpr int32_t kFirstDay = 700000;

using bench::Time;
using bench::Times;

// Names repeat every 9,973 rows, and their lengths run from 9 to 12 characters; those lengths
// enter the checksums.
std::string NameOf(int32_t i) { return "Patient " + std::to_string(i % 9973); }

// One session on the bench's database file for every dataset.
class FileAccess : public TQELDatabaseAccess {
 public:
  // Hands every dataset the one session main owns, whatever names it asks for. The dataset
  // therefore runs in the same transactions as the bare cursor, and closing leaves the session to
  // main.
  explicit FileAccess(TQELLocalSession& session) : session_(session) {}
  TQELBaseSession& OpenDatabase(const std::string&, const std::string&, TQELDataSet&) override {
    return session_;
  }
  void CloseDatabase(const std::string&, const std::string&, TQELDataSet&) noexcept override {}

 private:
  TQELLocalSession& session_;
};

class BenchTable : public TQELDataSet {
 public:
  // main declares the table after the session, so the table is closed and destroyed first.
  ~BenchTable() override { Close(); }

 protected:
  // The dataset's cursor on table T, in the session that the database access supplies, opened
  // before the dataset uses it.
  std::unique_ptr<TQELCursor> CreateCursor() override {
    auto cursor = std::make_unique<TQELLocalCursor>(*Session());
    cursor->TableName = "T";
    cursor->Open();
    return cursor;
  }
};

// OK, DONE and ROW all count as success, so one check fits open, exec and step results. Anything
// else ends the process.
void Check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "sqlite %s: %s\n", what, sqlite3_errmsg(db));
    std::exit(1);
  }
}

// Both ratios are of wall times; above 1 means the dataset took longer.
void Report(const char* phase, const Times& dataset, const Times& cursor, const Times& sqlite) {
  std::printf("%-28s %8.3f %8.3f  %8.3f %8.3f  %8.3f %8.3f  %6.2f %6.2f\n", phase, dataset.wall,
              dataset.cpu, cursor.wall, cursor.cpu, sqlite.wall, sqlite.cpu,
              dataset.wall / cursor.wall, dataset.wall / sqlite.wall);
}

}  // namespace

int main(int argc, char** argv) {
  const int32_t rows = argc > 1 ? std::atoi(argv[1]) : 1000000;
  // The file names are fixed, so any files left from an earlier run are removed first.
  const std::string dir = argc > 2 ? argv[2] : "/tmp";
  const std::string engine_path = dir + "/dataset_bench.QEL";
  const std::string sqlite_path = dir + "/dataset_bench.sqlite";
  unlink(engine_path.c_str());
  unlink(sqlite_path.c_str());

  // --- the same rows on both sides ---
  TQELDatabaseRegistry registry;
  TQELDiskDatabaseData::CreateDatabase(engine_path, {});
  TQELLocalSession session(registry);
  session.FileName = engine_path;
  session.SetConnected(true);
  {
    TQELLocalCursor cursor(session);
    cursor.TableName = "T";
    TQELFieldDefs fields;
    // Adds one field definition. size matters only for Name, a string of 30.
    auto add = [&](const char* name, TQELAdvancedFieldType type, int32_t size = 0) {
      auto def = std::make_unique<TQELFieldDef>();
      def->SetName(name);
      def->SetDataType(type, size);
      fields.Add(std::move(def));
    };
    add("ID", aftInteger);
    add("Name", aftString, 30);
    add("Born", aftDate);
    cursor.CreateTable(fields, TQELIndexDefs(), TQELConstraintDefs());
    cursor.Open();
    session.StartTransaction();
    TQELVariant id, name, born;
    // Row i holds ID i, NameOf(i) and day kFirstDay + i % 20000, the same values the SQLite loop
    // inserts below.
    for (int32_t i = 0; i < rows; ++i) {
      cursor.InitRecord(cursor.RecordBuffer(), false);
      id.SetInteger(i);
      name.SetString(NameOf(i));
      born.SetDate(kFirstDay + i % 20000);
      cursor.SetFieldValue(0, id);
      cursor.SetFieldValue(1, name);
      cursor.SetFieldValue(2, born);
      // A failed post ends the run with exit code 1 before any timing.
      if (cursor.Post(true) != kCursorOk) return 1;
    }
    session.Commit(true);
  }
  sqlite3* db = nullptr;
  Check(sqlite3_open(sqlite_path.c_str(), &db), db, "open");
  Check(sqlite3_exec(db,
                     "PRAGMA synchronous=OFF; CREATE TABLE t(id INTEGER, name TEXT, born "
                     "INTEGER); BEGIN",
                     nullptr, nullptr, nullptr),
        db, "create");
  {
    sqlite3_stmt* insert = nullptr;
    Check(sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?, ?)", -1, &insert, nullptr), db,
          "prepare");
    for (int32_t i = 0; i < rows; ++i) {
      const std::string name = NameOf(i);
      sqlite3_bind_int(insert, 1, i);
      // SQLITE_TRANSIENT makes SQLite copy the text, since name is destroyed at the end of each
      // iteration.
      sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(insert, 3, kFirstDay + i % 20000);
      Check(sqlite3_step(insert), db, "insert");
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
  }

  FileAccess access(session);
  BenchTable table;
  table.SetDatabaseAccess(&access);
  table.SetDatabaseName(engine_path);
  table.Open();
  // Fields are looked up once, outside the timings, so looking them up by name is not counted.
  platform::TField* f_id = table.FieldByName("ID");
  platform::TField* f_name = table.FieldByName("Name");
  platform::TField* f_born = table.FieldByName("Born");

  std::printf("%d rows\n", rows);
  std::printf("%-28s %8s %8s  %8s %8s  %8s %8s  %6s %6s\n", "phase (seconds)", "ds wall", "ds cpu",
              "cur wall", "cur cpu", "sql wall", "sql cpu", "ds/cur", "ds/sql");

  // --- 1. walk ---
  int64_t sum_ds = 0, sum_cur = 0, sum_sql = 0;
  const Times walk_ds = Time([&] {
    for (table.First(); !table.Eof(); table.Next()) {
      int32_t day = 0;
      // The date is read raw into an int32 day number. The sum check below holds it to the value
      // the other two sides read.
      f_born->GetData(&day);
      sum_ds += f_id->AsInteger() + static_cast<int64_t>(f_name->AsString().size()) + day;
    }
  });
  // The cursor is opened inside the timed work, so its opening counts in the cursor figure.
  const Times walk_cur = Time([&] {
    TQELLocalCursor cursor(session);
    cursor.TableName = "T";
    cursor.Open();
    TQELVariant v;
    cursor.First();
    while (cursor.GetRecord(gdNext) == grFound) {
      cursor.GetFieldValue(0, v);
      sum_cur += v.AsInteger();
      cursor.GetFieldValue(1, v);
      sum_cur += static_cast<int64_t>(v.AsString().size());
      cursor.GetFieldValue(2, v);
      sum_cur += v.AsDate();
    }
  });
  const Times walk_sql = Time([&] {
    sqlite3_stmt* select = nullptr;
    Check(sqlite3_prepare_v2(db, "SELECT id, name, born FROM t", -1, &select, nullptr), db,
          "prepare");
    while (sqlite3_step(select) == SQLITE_ROW) {
      sum_sql += sqlite3_column_int(select, 0);
      const std::string name = reinterpret_cast<const char*>(sqlite3_column_text(select, 1));
      sum_sql += static_cast<int64_t>(name.size()) + sqlite3_column_int(select, 2);
    }
    sqlite3_finalize(select);
  });
  // All three walks read the same rows, so their sums must agree. A mismatch stops the run before
  // any walk timing is printed.
  if (sum_ds != sum_cur || sum_ds != sum_sql) {
    std::fprintf(stderr, "walks disagree: %lld %lld %lld\n", static_cast<long long>(sum_ds),
                 static_cast<long long>(sum_cur), static_cast<long long>(sum_sql));
    return 1;
  }
  Report("walk, read 3 fields", walk_ds, walk_cur, walk_sql);

  // --- 2. append ---
  const Times append_ds = Time([&] {
    // All appends go in one transaction of the shared session, committed at the end.
    session.StartTransaction();
    for (int32_t i = 0; i < kAppends; ++i) {
      table.Append();
      f_id->SetAsInteger(rows + i);
      f_name->SetAsString(NameOf(i));
      const int32_t day = kFirstDay + i % 20000;
      f_born->SetData(&day);
      table.Post();
    }
    session.Commit(true);
  });
  const Times append_cur = Time([&] {
    TQELLocalCursor cursor(session);
    cursor.TableName = "T";
    cursor.Open();
    session.StartTransaction();
    TQELVariant id, name, born;
    for (int32_t i = 0; i < kAppends; ++i) {
      cursor.InitRecord(cursor.RecordBuffer(), true);
      // IDs start at rows + kAppends, after the dataset's appended IDs rows to rows + kAppends -
      // 1, so rows appended to the same table never share an ID.
      id.SetInteger(rows + kAppends + i);
      name.SetString(NameOf(i));
      born.SetDate(kFirstDay + i % 20000);
      cursor.SetFieldValue(0, id);
      cursor.SetFieldValue(1, name);
      cursor.SetFieldValue(2, born);
      if (cursor.Post(true) != kCursorOk) std::exit(1);
    }
    session.Commit(true);
  });
  const Times append_sql = Time([&] {
    Check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
    sqlite3_stmt* insert = nullptr;
    Check(sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?, ?)", -1, &insert, nullptr), db,
          "prepare");
    for (int32_t i = 0; i < kAppends; ++i) {
      const std::string name = NameOf(i);
      // IDs start at rows, as the dataset's do; the SQLite table holds none of the engine's
      // appended rows.
      sqlite3_bind_int(insert, 1, rows + i);
      sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(insert, 3, kFirstDay + i % 20000);
      Check(sqlite3_step(insert), db, "insert");
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
  });
  Report("100k appends, one txn", append_ds, append_cur, append_sql);

  // Both files are removed at the end, so the run leaves nothing in the directory.
  table.Close();
  sqlite3_close(db);
  unlink(engine_path.c_str());
  unlink(sqlite_path.c_str());
  return 0;
}
