// The registry's patient view: Persons with its four detail tables
// (conditions, care plans, billings, measures), walked patient by patient
// with every detail following its master, through the table components and
// through SQLite running the four detail queries per patient (prepared
// statements). Each line gives wall and CPU times, the time per move and the
// wall-time ratio (engine / SQLite).
//
//   master_detail_bench [patients] [directory]
#include <sqlite3.h>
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
#include "engine/api/qel_database.h"
#include "engine/api/qel_table.h"
#include "engine/storage/tables/disk_database_data.h"
#include "platform/data/data_source.h"
#include "platform/data/field.h"
#include "testing/engine/registry_schema.h"

namespace {

using namespace qel;

using bench::Time;
using bench::Times;

// Looks up a table by name with a linear search over the registry. A missing name ends the process
// with status 1, so the function always returns a real reference.
const registry::TableDecl& TableDeclOf(const std::string& table) {
  for (const registry::TableDecl& decl : registry::RegistryTables()) {
    if (decl.table == table) return decl;
  }
  std::fprintf(stderr, "no table %s\n", table.c_str());
  std::exit(1);
}

// The fields a detail is ordered by, its key field first.
std::vector<std::string> OrderFields(const registry::TableDecl& decl) {
  // `index_field_names` wins when it is set. Only when it is empty are the fields taken from the
  // index named `index_name`, and if several indexes match, the last one wins.
  std::string fields = decl.index_field_names;
  if (fields.empty()) {
    for (const registry::IndexDecl& index : decl.indexes) {
      if (index.name == decl.index_name) fields = index.fields;
    }
  }
  std::vector<std::string> out;
  // Splits on ';': "Persnum;Date" gives {"Persnum", "Date"}. An empty string gives one empty name,
  // and a trailing ';' adds an empty last name.
  size_t start = 0;
  while (start <= fields.size()) {
    const size_t end = fields.find(';', start);
    out.push_back(fields.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

// Returns the tables flagged `detail_of_persons`, in registry order. Callers index [0] to [3], so
// at least four are needed.
std::vector<const registry::TableDecl*> Details() {
  std::vector<const registry::TableDecl*> details;
  for (const registry::TableDecl& decl : registry::RegistryTables()) {
    if (decl.detail_of_persons) details.push_back(&decl);
  }
  return details;
}

// One value of a detail row, the same for both engines.
bool IsFilled(const registry::FieldDecl& field) {
  // Only string, integer, float and date fields get values. All other fields are left unset on
  // both sides.
  return field.type == platform::ftString || field.type == platform::ftInteger ||
         field.type == platform::ftFloat || field.type == platform::ftDate;
}
// Builds "v" plus row mod 97, a space and the field name, cut to the field's size; for example,
// row 100 and field "Remarks" with size 5 give "v3 Remarks", cut to "v3 Re". SQLite gets the same
// text, so both stores hold equal values.
std::string TextValue(const registry::FieldDecl& field, int32_t row) {
  std::string text = "v" + std::to_string(row % 97) + " " + field.name;
  if (static_cast<int>(text.size()) > field.size) text.resize(static_cast<size_t>(field.size));
  return text;
}

// ------------------------------------------------------------ the engine

void FillEngine(TQELDatabase& database, int32_t patients, const std::vector<int32_t>& counts) {
  // Creates Persons and then the first four detail tables through their registry configuration.
  for (const registry::TableDecl* decl :
       {&TableDeclOf("Persons"), Details()[0], Details()[1], Details()[2], Details()[3]}) {
    TQELTable table;
    registry::Configure(table, *decl);
    table.CreateTable();
  }
  // All inserts, masters and details, go into one transaction committed at the end.
  database.StartTransaction();
  {
    TQELTable persons;
    registry::Configure(persons, TableDeclOf("Persons"));
    persons.Open();
    for (int32_t p = 1; p <= patients; ++p) {
      // Only the names are set here. The detail rows below use p as their key, and the SQLite side
      // stores each person with Persnumber p.
      persons.Append();
      persons.FieldByName("Lastname")->SetAsString("Name" + std::to_string(p));
      persons.FieldByName("Firstname")->SetAsString("First");
      persons.Post();
    }
  }
  const std::vector<const registry::TableDecl*> details = Details();
  for (size_t d = 0; d < details.size(); ++d) {
    const registry::TableDecl& decl = *details[d];
    // The first order field is the link to the patient and receives the patient number p.
    const std::string key = OrderFields(decl)[0];
    TQELTable table;
    registry::Configure(table, decl);
    table.Open();
    // `row` runs across all patients of one detail table and restarts for the next table, exactly
    // as in FillSqlite, so the generated values match.
    int32_t row = 0;
    for (int32_t p = 1; p <= patients; ++p) {
      // The row count per patient and detail is counts[(p*4 + d) % 4099]; for example, p = 1 and d
      // = 2 read counts[6]. FillSqlite uses the same formula.
      for (int32_t i = 0; i < counts[(static_cast<size_t>(p) * 4 + d) % counts.size()]; ++i) {
        table.Append();
        for (const registry::FieldDecl& field : decl.fields) {
          if (!IsFilled(field)) continue;
          platform::TField* f = table.FieldByName(field.name);
          if (field.name == key) {
            f->SetAsInteger(p);
          } else if (field.type == platform::ftString) {
            f->SetAsString(TextValue(field, row));
          } else if (field.type == platform::ftDate) {
            f->SetAsDateTime(40000 + row % 3000);
          } else {
            f->SetAsInteger(row % 1000);
          }
        }
        table.Post();
        ++row;
      }
    }
  }
  database.Commit(false);
}

// Orders Persons by NumberPersIndex and links each detail to it through one data source, with
// Persnumber as the master field. The details are opened after Persons.
int64_t WalkEngine() {
  TQELTable persons;
  registry::Configure(persons, TableDeclOf("Persons"));
  persons.SetIndexName("NumberPersIndex");
  platform::TDataSource source;
  source.SetDataSet(&persons);
  std::vector<std::unique_ptr<TQELTable>> details;
  for (const registry::TableDecl* decl : Details()) {
    auto table = std::make_unique<TQELTable>();
    registry::Configure(*table, *decl);
    table->SetMasterSource(&source);
    table->SetMasterFields("Persnumber");
    details.push_back(std::move(table));
  }
  persons.Open();
  for (auto& table : details) table->Open();
  int64_t rows = 0;
  for (; !persons.Eof(); persons.Next()) {
    // Moving the master has put every detail on its first row.
    for (auto& table : details) {
      // A detail row counts when its second field reads as non-empty. This matches the byte check
      // in WalkSqlite, so the two totals can be compared.
      for (; !table->Eof(); table->Next()) {
        // Reading a value makes the walk do what a grid does.
        if (!table->Fields()[1]->AsString().empty()) ++rows;
      }
    }
  }
  return rows;
}

// ------------------------------------------------------------ SQLite

struct Sqlite {
  sqlite3* db = nullptr;
  void Exec(const std::string& sql) {
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) Fail(sql);
  }
  sqlite3_stmt* Prepare(const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    // Fail exits the process, so Prepare never returns a statement that failed to prepare.
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) Fail(sql);
    return s;
  }
  [[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "sqlite %s: %s\n", what.c_str(), sqlite3_errmsg(db));
    std::exit(1);
  }
};

std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

void FillSqlite(Sqlite& s, int32_t patients, const std::vector<int32_t>& counts) {
  s.Exec("PRAGMA journal_mode=DELETE");
  s.Exec("PRAGMA synchronous=OFF");
  // Persons gets only three columns here, with Persnumber as the integer primary key; Firstname is
  // the constant 'First'.
  s.Exec("CREATE TABLE Persons (Persnumber INTEGER PRIMARY KEY, Lastname TEXT, Firstname TEXT)");
  s.Exec("BEGIN");
  sqlite3_stmt* person = s.Prepare("INSERT INTO Persons VALUES (?, ?, 'First')");
  for (int32_t p = 1; p <= patients; ++p) {
    sqlite3_bind_int(person, 1, p);
    const std::string name = "Name" + std::to_string(p);
    // SQLITE_TRANSIENT makes SQLite copy `name`, which is destroyed at the end of each loop pass.
    sqlite3_bind_text(person, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(person) != SQLITE_DONE) s.Fail("insert person");
    sqlite3_reset(person);
  }
  sqlite3_finalize(person);
  const std::vector<const registry::TableDecl*> details = Details();
  for (size_t d = 0; d < details.size(); ++d) {
    const registry::TableDecl& decl = *details[d];
    const std::vector<std::string> order = OrderFields(decl);
    std::string create = "CREATE TABLE " + Quoted(decl.table) + " (";
    std::string insert = "INSERT INTO " + Quoted(decl.table) + " (";
    std::string marks;
    std::vector<const registry::FieldDecl*> filled;
    for (const registry::FieldDecl& field : decl.fields) {
      // String and memo map to TEXT and float maps to REAL. Every other type, date included, maps
      // to INTEGER.
      const char* type = field.type == platform::ftString || field.type == platform::ftMemo
                             ? "TEXT"
                             : (field.type == platform::ftFloat ? "REAL" : "INTEGER");
      create += (filled.empty() && &field == &decl.fields.front() ? "" : ", ") + Quoted(field.name) +
                " " + type;
      // Every field becomes a column, but only filled fields enter the INSERT, so the others stay
      // NULL.
      if (!IsFilled(field)) continue;
      insert += (filled.empty() ? "" : ", ") + Quoted(field.name);
      marks += filled.empty() ? "?" : ", ?";
      filled.push_back(&field);
    }
    s.Exec(create + ")");
    std::string index_fields;
    for (const std::string& f : order) index_fields += (index_fields.empty() ? "" : ", ") + Quoted(f);
    // The index covers all the order fields, key first, matching the WHERE and ORDER BY of the
    // per-patient query in WalkSqlite.
    s.Exec("CREATE INDEX " + Quoted("order " + decl.table) + " ON " + Quoted(decl.table) + " (" +
           index_fields + ")");
    sqlite3_stmt* row_insert = s.Prepare(insert + ") VALUES (" + marks + ")");
    int32_t row = 0;
    for (int32_t p = 1; p <= patients; ++p) {
      for (int32_t i = 0; i < counts[(static_cast<size_t>(p) * 4 + d) % counts.size()]; ++i) {
        for (size_t c = 0; c < filled.size(); ++c) {
          const registry::FieldDecl& field = *filled[c];
          const int slot = static_cast<int>(c) + 1;
          if (field.name == order[0]) {
            sqlite3_bind_int(row_insert, slot, p);
          } else if (field.type == platform::ftString) {
            // The text comes from a temporary, so SQLite must copy it.
            sqlite3_bind_text(row_insert, slot, TextValue(field, row).c_str(), -1,
                              SQLITE_TRANSIENT);
          } else {
            // Dates are bound as the same integers the engine gets (40000 + row mod 3000); integer
            // and float fields get row mod 1000.
            sqlite3_bind_int(row_insert, slot, field.type == platform::ftDate ? 40000 + row % 3000
                                                                              : row % 1000);
          }
        }
        if (sqlite3_step(row_insert) != SQLITE_DONE) s.Fail("insert detail");
        sqlite3_reset(row_insert);
        ++row;
      }
    }
    sqlite3_finalize(row_insert);
  }
  s.Exec("COMMIT");
}

// Prepares one statement per detail and, for each patient in Persnumber order, binds p, steps
// through all its rows and resets. This mirrors a master move that refreshes each detail.
int64_t WalkSqlite(Sqlite& s) {
  std::vector<sqlite3_stmt*> queries;
  for (const registry::TableDecl* decl : Details()) {
    const std::vector<std::string> order = OrderFields(*decl);
    std::string by;
    for (const std::string& f : order) by += (by.empty() ? "" : ", ") + Quoted(f);
    queries.push_back(s.Prepare("SELECT * FROM " + Quoted(decl->table) + " WHERE " +
                                Quoted(order[0]) + " = ? ORDER BY " + by));
  }
  sqlite3_stmt* persons = s.Prepare("SELECT Persnumber FROM Persons ORDER BY Persnumber");
  int64_t rows = 0;
  while (sqlite3_step(persons) == SQLITE_ROW) {
    const int32_t p = sqlite3_column_int(persons, 0);
    for (sqlite3_stmt* q : queries) {
      sqlite3_bind_int(q, 1, p);
      while (sqlite3_step(q) == SQLITE_ROW) {
        // A NULL or empty second column has zero bytes and is not counted.
        if (sqlite3_column_bytes(q, 1) > 0) ++rows;
      }
      sqlite3_reset(q);
    }
  }
  sqlite3_finalize(persons);
  for (sqlite3_stmt* q : queries) sqlite3_finalize(q);
  return rows;
}

}  // namespace

int main(int argc, char** argv) {
  const int32_t patients = argc > 1 ? std::atoi(argv[1]) : 100000;
  const char* tmp = std::getenv("TMPDIR");
  const std::string dir = argc > 2 ? argv[2] : (tmp && *tmp ? tmp : "/tmp");
  const std::string tag = std::to_string(getpid());
  const std::string engine_file = dir + "/master-detail-" + tag + ".QEL";
  const std::string sqlite_file = dir + "/master-detail-" + tag + ".sqlite";
  // The fixed seed gives the same row counts on every run and to both sides.
  std::mt19937 random(1213);
  std::vector<int32_t> counts(4099);
  for (int32_t& c : counts) c = 2 + static_cast<int32_t>(random() % 7);  // 2..8 rows

  TQELDiskDatabaseData::CreateDatabase(engine_file, TQELDiskDatabaseOptions());
  TQELDatabase database;
  database.SetDatabaseName(registry::kPatientDatabase);
  database.SetDatabaseFileName(engine_file);
  database.Open();
  Sqlite sqlite;
  if (sqlite3_open(sqlite_file.c_str(), &sqlite.db) != SQLITE_OK) return 1;

  std::printf("%d patients, 2-8 rows per detail table and patient\n", patients);
  const Times engine_fill = Time([&] { FillEngine(database, patients, counts); });
  const Times sqlite_fill = Time([&] { FillSqlite(sqlite, patients, counts); });
  std::printf("fill: engine %.2f s, SQLite %.2f s (wall)\n", engine_fill.wall, sqlite_fill.wall);

  int64_t engine_rows = 0;
  int64_t sqlite_rows = 0;
  // Each walk is timed once, engine first, rather than as the best of several runs.
  const Times e = Time([&] { engine_rows = WalkEngine(); });
  const Times s = Time([&] { sqlite_rows = WalkSqlite(sqlite); });
  std::printf("%-30s %9s %9s %12s\n", "walk", "wall s", "cpu s", "us per move");
  // "us per move" is wall time per patient; for example, 2 s for 100000 patients gives 20 us.
  std::printf("%-30s %9.3f %9.3f %12.2f   %lld detail rows\n", "engine, table components", e.wall,
              e.cpu, e.wall * 1e6 / patients, static_cast<long long>(engine_rows));
  std::printf("%-30s %9.3f %9.3f %12.2f   %lld detail rows\n", "SQLite, four queries", s.wall,
              s.cpu, s.wall * 1e6 / patients, static_cast<long long>(sqlite_rows));
  std::printf("ratio (wall) %.2f, (cpu) %.2f\n", s.wall > 0 ? e.wall / s.wall : 0.0,
              s.cpu > 0 ? e.cpu / s.cpu : 0.0);

  database.Close();
  sqlite3_close(sqlite.db);
  // The files are removed only after both databases are closed.
  unlink(engine_file.c_str());
  unlink(sqlite_file.c_str());
  return 0;
}
