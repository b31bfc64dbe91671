// Operator trees of the registry's queries beside SQLite running the same
// SQL in the same process: the condition registry (Persons joined with
// their conditions for one condition, ordered by last name), the
// per-condition measure aggregates (GROUP BY condition, measure and target
// with COUNT and AVG) and a patient's measure summary (the same grouping for
// one patient). The trees are built in code the way the statement
// processor builds them; each result is read row by row through its
// dataset, each SQLite result stepped through. Each line gives wall and CPU
// times, rows read, and the wall and CPU ratios (engine / SQLite). The lines
// marked "(SQL)" run the same SQL texts through the query component
// (TQELQuery with its parameters), as the application does, together with
// point look-ups of patients and an open-and-count of the measures; the
// "(SQL, prepared)" lines prepare the query once and reopen it per value.
//
//   operators_bench [patients] [directory]
//
// The registry's scale is 100000 patients (200000 conditions, 800000
// measures).
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_timing.h"
#include "engine/api/qel_database.h"
#include "engine/api/qel_table.h"
#include "engine/api/query/qel_query.h"
#include "engine/sql/operator_group_by.h"
#include "engine/sql/operator_join.h"
#include "engine/sql/operator_table.h"
#include "engine/sql/sql_expression_compiler.h"
#include "engine/sql/sql_lexer.h"
#include "engine/storage/tables/disk_database_data.h"
#include "platform/data/field.h"
#include "testing/engine/registry_schema.h"

namespace {

using namespace qel;

using bench::Time;
using bench::Times;

// Condition indices run from 0 to 19. The first four measures of a patient belong to its first
// condition and the last four to its second.
constexpr int kConditions = 20;
constexpr int kConditionsPerPatient = 2;
constexpr int kMeasuresPerPatient = 8;

// The substr(1) yields a two-digit, zero-padded number: c = 7 gives "107", then "07", then
// "Cond07". This holds for c below 100.
std::string ConditionName(int c) { return "Cond" + std::to_string(100 + c).substr(1); }
std::string MeasureName(int m) { return "Measure " + std::to_string(m); }

// The two conditions of patient p.
int FirstCondition(int p) { return p % kConditions; }
// The check keeps a patient's two conditions distinct. For example, p = 1 gives 10 and 1, and p =
// 4 gives 11 and 4. Since 7 and 20 share no factor, each index is hit equally often, so with
// patients = 100000 every condition has 5000 first and 5000 second holders.
int SecondCondition(int p) {
  const int c = (p * 7 + 3) % kConditions;
  return c == FirstCondition(p) ? (c + 1) % kConditions : c;
}

// This is a linear search of the registry's declarations by table name, and it exits the process
// when no declaration matches.
const registry::TableDecl& TableDeclOf(const std::string& table) {
  for (const registry::TableDecl& decl : registry::RegistryTables()) {
    if (decl.table == table) return decl;
  }
  std::fprintf(stderr, "no table %s\n", table.c_str());
  std::exit(1);
}

// ------------------------------------------------------------ the engine

void FillEngine(TQELDatabase& database, int patients) {
  // Each table is created through its own component configured from the declaration before any of
  // them is opened for inserts.
  for (const char* name : {"Persons", "Personal conditions", "Personal measures"}) {
    TQELTable table;
    registry::Configure(table, TableDeclOf(name));
    table.CreateTable();
  }
  // All inserts run in one transaction committed at the end, matching the single BEGIN/COMMIT of
  // FillSqlite.
  database.StartTransaction();
  TQELTable persons;
  registry::Configure(persons, TableDeclOf("Persons"));
  persons.Open();
  TQELTable conditions;
  registry::Configure(conditions, TableDeclOf("Personal conditions"));
  conditions.Open();
  TQELTable measures;
  registry::Configure(measures, TableDeclOf("Personal measures"));
  measures.Open();
  for (int p = 1; p <= patients; ++p) {
    persons.Append();
    // Multiplying by 7919 scatters last names, so ordering by Lastname is not insertion order; for
    // example, p = 2 with 100000 patients gives "Name15838".
    persons.FieldByName("Lastname")->SetAsString("Name" + std::to_string((p * 7919) % patients));
    persons.FieldByName("Firstname")->SetAsString("First" + std::to_string(p % 100));
    persons.FieldByName("Needs")->SetAsString(p % 3 == 0 ? "Recall" : "");
    persons.Post();
    for (int c : {FirstCondition(p), SecondCondition(p)}) {
      conditions.Append();
      conditions.FieldByName("PerCondiitionsNumber")->SetAsInteger(p);
      conditions.FieldByName("Condition")->SetAsString(ConditionName(c));
      conditions.Post();
    }
    for (int i = 0; i < kMeasuresPerPatient; ++i) {
      measures.Append();
      measures.FieldByName("Persnum")->SetAsInteger(p);
      measures.FieldByName("Date")->SetAsDateTime(40000 + (p + i) % 3000);
      // Measure i % 4 always comes with target 5 + i % 4, so grouping by condition, measure and
      // target gives exactly 4 groups per condition and 8 per patient. Data values lie between 0
      // and 9.9.
      measures.FieldByName("Measure")->SetAsString(MeasureName(i % 4));
      measures.FieldByName("Condition")->SetAsString(
          ConditionName(i < 4 ? FirstCondition(p) : SecondCondition(p)));
      measures.FieldByName("Data")->SetAsFloat(((p * 13 + i * 7) % 100) / 10.0);
      measures.FieldByName("Target")->SetAsFloat(5.0 + i % 4);
      measures.Post();
    }
  }
  database.Commit(false);
}

std::unique_ptr<TQELExpression> Parse(const std::string& text, bool condition) {
  // The lexer is advanced once with GetNextCommand before the expression parses from it. The
  // condition flag chooses a search condition for WHERE and ON, or a value expression for
  // select-list items such as COUNT.
  TQELLexer lexer(text, true, nullptr);
  lexer.GetNextCommand();
  auto expression = std::make_unique<TQELExpression>();
  if (condition) {
    expression->ParseSearchCondition(lexer);
  } else {
    expression->ParseValueExpression(lexer);
  }
  return expression;
}

std::unique_ptr<TQELAO> Table(const std::string& name, const std::string& alias) {
  // Every table operator is bound to the database name that main registers on the database
  // component.
  return std::make_unique<TQELAOTable>(name, alias, registry::kPatientDatabase);
}

// Reads every row of the result dataset, touching one field of each.
int64_t ReadAll(TQELAO& root) {
  // Only rows whose first field is non-null are counted. This is the same rule as Sqlite::Rows, so
  // both sides' counts can be compared.
  TQELTable& result = *root.Table();
  int64_t rows = 0;
  for (result.First(); !result.Eof(); result.Next()) {
    if (!result.Fields()[0]->IsNull()) ++rows;
  }
  return rows;
}

// select P1."Firstname", P1."Lastname", P1."DOB", P1."Needs", P1."Tel - home", P1."Mobile"
// from "Persons" P1 inner join "Personal conditions" P2
// on (P1."Persnumber" = P2."PerCondiitionsNumber") where (P2."Condition" = :condition)
// order by P1."Lastname" asc
int64_t EngineRegistry(const std::string& condition) {
  auto conditions = Table("Personal conditions", "P2");
  // The filter is attached to the conditions operator before the join, with the condition written
  // into the text as a quoted literal, whereas SQLite binds it as a parameter.
  conditions->AddCondition(Parse("P2.Condition = '" + condition + "'", true));
  auto join = std::make_unique<TQELAOJoin>(Table("Persons", "P1"), std::move(conditions), jkInner,
                                           Parse("P1.Persnumber = P2.PerCondiitionsNumber", true));
  std::vector<TQELSelectListItem> items;
  for (const char* column : {"Firstname", "Lastname", "DOB", "Needs", "Tel - home", "Mobile"}) {
    items.push_back(TQELSelectListItem::Col("P1", column));
  }
  join->SetSelectList(std::move(items), false);
  // The tree is built, opened and read on every call, so each timed call pays for construction as
  // well as execution.
  join->SetOrderBy("P1.Lastname", "", "");
  join->MakeUniqueNames();
  join->Open();
  return ReadAll(*join);
}

// select P1."Condition", P1."Measure", P1."Target", count(P1."Date"), avg(P1."Data")
// from "Personal measures" P1 where <where> group by Condition, Measure, Target
int64_t EngineSummary(const std::string& where) {
  auto measures = Table("Personal measures", "P1");
  // Because where is a complete search condition, this one function serves both the per-condition
  // aggregates and the per-patient summaries.
  measures->AddCondition(Parse(where, true));
  auto group = std::make_unique<TQELAOGroupBy>(
      std::move(measures), std::vector<TQELSelectItem>{{"", "Condition", ""},
                                                       {"", "Measure", ""},
                                                       {"", "Target", ""}});
  std::vector<TQELSelectListItem> items;
  for (const char* column : {"Condition", "Measure", "Target"}) {
    items.push_back(TQELSelectListItem::Col("P1", column));
  }
  // The aggregates are parsed as value expressions and named "number done" and "Data mean".
  items.push_back(TQELSelectListItem::Expr(Parse("COUNT(P1.Date)", false), "number done"));
  items.push_back(TQELSelectListItem::Expr(Parse("AVG(P1.Data)", false), "Data mean"));
  group->SetSelectList(std::move(items), false);
  group->MakeUniqueNames();
  group->Open();
  return ReadAll(*group);
}

// The same statements as SQL text through a query component: opened with
// the parameter set, every row read, closed.
int64_t QueryRows(TQELQuery& query, const std::function<void(TQELQuery&)>& bind) {
  // The parameters are set before every Open, so each value reopens the query. Close ends each
  // run, letting the next bind and Open reuse the same component.
  bind(query);
  query.Open();
  int64_t rows = 0;
  for (query.First(); !query.Eof(); query.Next()) {
    if (!query.Fields()[0]->IsNull()) ++rows;
  }
  query.Close();
  return rows;
}

void SetQuery(TQELQuery& query, const std::string& sql) {
  // The query reaches the database component through the same registry name as the operator trees.
  query.SetDatabaseName(registry::kPatientDatabase);
  query.SetSQLText(sql);
}

// These texts match the trees built above and the SQLite statements. The :condition and :p
// parameters are set by name in the bind lambdas, and names containing spaces are double-quoted.
constexpr char kRegistrySql[] =
    "select P1.Firstname, P1.Lastname, P1.DOB, P1.Needs, P1.\"Tel - home\", P1.Mobile "
    "from Persons P1 inner join \"Personal conditions\" P2 "
    "on (P1.Persnumber = P2.PerCondiitionsNumber) where (P2.Condition = :condition) "
    "order by P1.Lastname asc";
constexpr char kAggregateSql[] =
    "select P1.Condition, P1.Measure, P1.Target, count(P1.Date), avg(P1.Data) "
    "from \"Personal measures\" P1 where Condition = :condition "
    "group by Condition, Measure, Target";
constexpr char kSummarySql[] =
    "select P1.Condition, P1.Measure, P1.Target, count(P1.Date), avg(P1.Data) "
    "from \"Personal measures\" P1 where Persnum = :p group by Condition, Measure, Target";

// ------------------------------------------------------------ SQLite

struct Sqlite {
  // One connection is used for the whole run. Fail ends the process with SQLite's last error
  // message.
  sqlite3* db = nullptr;
  void Exec(const std::string& sql) {
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) Fail(sql);
  }
  sqlite3_stmt* Prepare(const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) Fail(sql);
    return s;
  }
  [[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "sqlite %s: %s\n", what.c_str(), sqlite3_errmsg(db));
    std::exit(1);
  }
  int64_t Rows(sqlite3_stmt* s) {
    int64_t rows = 0;
    // The statement is stepped to the end and then reset, so it can be rebound and run again.
    // Bindings survive the reset.
    while (sqlite3_step(s) == SQLITE_ROW) {
      if (sqlite3_column_type(s, 0) != SQLITE_NULL) ++rows;
    }
    sqlite3_reset(s);
    return rows;
  }
};

void FillSqlite(Sqlite& s, int patients) {
  s.Exec("PRAGMA journal_mode=DELETE");
  s.Exec("PRAGMA synchronous=OFF");
  // DOB, Tel - home and Mobile are always NULL in the insert below, matching the engine side,
  // which never sets them.
  s.Exec(
      "CREATE TABLE Persons (Persnumber INTEGER PRIMARY KEY, Lastname TEXT, Firstname TEXT, "
      "DOB INTEGER, Needs TEXT, \"Tel - home\" TEXT, Mobile TEXT)");
  s.Exec("CREATE INDEX \"Last first DOB\" ON Persons (Lastname, Firstname, DOB)");
  s.Exec("CREATE TABLE \"Personal conditions\" (PerCondiitionsNumber INTEGER, Condition TEXT)");
  s.Exec(
      "CREATE INDEX numcodition ON \"Personal conditions\" (PerCondiitionsNumber, Condition "
      "COLLATE NOCASE)");
  s.Exec("CREATE INDEX condition ON \"Personal conditions\" (Condition COLLATE NOCASE)");
  s.Exec(
      "CREATE TABLE \"Personal measures\" (Persnum INTEGER, Date INTEGER, Measure TEXT, "
      "Condition TEXT, Data REAL, Target REAL)");
  // These two measure indexes carry the same names and columns as the measures table's indexes.
  s.Exec(
      "CREATE INDEX \"Person Condition Date\" ON \"Personal measures\" (Persnum, Condition, "
      "Measure, Date)");
  s.Exec("CREATE INDEX PersmeasureDateIndex ON \"Personal measures\" (Persnum, Date)");
  // All inserts share one transaction, as in FillEngine.
  s.Exec("BEGIN");
  sqlite3_stmt* person = s.Prepare("INSERT INTO Persons VALUES (?, ?, ?, NULL, ?, NULL, NULL)");
  sqlite3_stmt* condition = s.Prepare("INSERT INTO \"Personal conditions\" VALUES (?, ?)");
  sqlite3_stmt* measure =
      s.Prepare("INSERT INTO \"Personal measures\" VALUES (?, ?, ?, ?, ?, ?)");
  auto text = [](sqlite3_stmt* st, int slot, const std::string& value) {
    // An empty value is bound as NULL; for example, Needs is NULL for every patient whose number
    // is not a multiple of 3.
    if (value.empty()) {
      sqlite3_bind_null(st, slot);
    } else {
      sqlite3_bind_text(st, slot, value.c_str(), -1, SQLITE_TRANSIENT);
    }
  };
  for (int p = 1; p <= patients; ++p) {
    sqlite3_bind_int(person, 1, p);
    text(person, 2, "Name" + std::to_string((p * 7919) % patients));
    text(person, 3, "First" + std::to_string(p % 100));
    text(person, 4, p % 3 == 0 ? "Recall" : "");
    if (sqlite3_step(person) != SQLITE_DONE) s.Fail("insert person");
    sqlite3_reset(person);
    for (int c : {FirstCondition(p), SecondCondition(p)}) {
      sqlite3_bind_int(condition, 1, p);
      text(condition, 2, ConditionName(c));
      if (sqlite3_step(condition) != SQLITE_DONE) s.Fail("insert condition");
      sqlite3_reset(condition);
    }
    for (int i = 0; i < kMeasuresPerPatient; ++i) {
      sqlite3_bind_int(measure, 1, p);
      sqlite3_bind_int(measure, 2, 40000 + (p + i) % 3000);
      text(measure, 3, MeasureName(i % 4));
      text(measure, 4, ConditionName(i < 4 ? FirstCondition(p) : SecondCondition(p)));
      sqlite3_bind_double(measure, 5, ((p * 13 + i * 7) % 100) / 10.0);
      sqlite3_bind_double(measure, 6, 5.0 + i % 4);
      if (sqlite3_step(measure) != SQLITE_DONE) s.Fail("insert measure");
      sqlite3_reset(measure);
    }
  }
  sqlite3_finalize(person);
  sqlite3_finalize(condition);
  sqlite3_finalize(measure);
  s.Exec("COMMIT");
  // ANALYZE collects the statistics the query planner uses, before any timed query runs.
  s.Exec("ANALYZE");
}

void Report(const char* what, const Times& e, int64_t engine_rows, const Times& s,
            int64_t sqlite_rows) {
  // A ratio above 1 means the engine took longer. Each ratio prints 0 when SQLite's time is zero.
  std::printf("%-34s engine %8.3f s wall %8.3f s cpu %8lld rows | SQLite %8.3f s wall %8.3f s "
              "cpu %8lld rows | ratio %.2f wall %.2f cpu\n",
              what, e.wall, e.cpu, static_cast<long long>(engine_rows), s.wall, s.cpu,
              static_cast<long long>(sqlite_rows), s.wall > 0 ? e.wall / s.wall : 0.0,
              s.cpu > 0 ? e.cpu / s.cpu : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  // The patient count defaults to the registry's scale. The directory follows the same argument,
  // TMPDIR, /tmp order as the other benchmark.
  const int patients = argc > 1 ? std::atoi(argv[1]) : 100000;
  const char* tmp = std::getenv("TMPDIR");
  const std::string dir = argc > 2 ? argv[2] : (tmp && *tmp ? tmp : "/tmp");
  const std::string tag = std::to_string(getpid());
  const std::string engine_file = dir + "/operators-" + tag + ".QEL";
  const std::string sqlite_file = dir + "/operators-" + tag + ".sqlite";
  // This runs before the first Parse or query opens.
  InstallSqlExpressions();

  TQELDiskDatabaseData::CreateDatabase(engine_file, TQELDiskDatabaseOptions());
  TQELDatabase database;
  database.SetDatabaseName(registry::kPatientDatabase);
  database.SetDatabaseFileName(engine_file);
  database.Open();
  Sqlite sqlite;
  if (sqlite3_open(sqlite_file.c_str(), &sqlite.db) != SQLITE_OK) return 1;

  std::printf("%d patients, %d conditions and %d measures each\n", patients,
              kConditionsPerPatient, kMeasuresPerPatient);
  // Both fills are timed, but only their wall times are printed.
  const Times engine_fill = Time([&] { FillEngine(database, patients); });
  const Times sqlite_fill = Time([&] { FillSqlite(sqlite, patients); });
  std::printf("fill: engine %.2f s, SQLite %.2f s (wall)\n", engine_fill.wall, sqlite_fill.wall);

  // Each of these five conditions has 10000 holders among 100000 patients, so a registry line at
  // that scale reads 50000 rows. An aggregate line reads 5 × 4 = 20 rows.
  const std::vector<int> picked = {0, 3, 7, 12, 19};
  // SQLite's times of the three queries, beside which the SQL runs report.
  Times sqlite_times[3];
  // The SQLite counts are kept with the times, so the SQL lines can report them next to their own.
  int64_t sqlite_counts[3] = {0, 0, 0};
  {
    int64_t engine_rows = 0;
    int64_t sqlite_rows = 0;
    // A fresh operator tree is built for each condition inside the timed block.
    const Times e = Time([&] {
      for (int c : picked) engine_rows += EngineRegistry(ConditionName(c));
    });
    sqlite3_stmt* q = sqlite.Prepare(
        "select P1.Firstname, P1.Lastname, P1.DOB, P1.Needs, P1.\"Tel - home\", P1.Mobile "
        "from Persons P1 inner join \"Personal conditions\" P2 "
        "on (P1.Persnumber = P2.PerCondiitionsNumber) where (P2.Condition = ?) "
        "order by P1.Lastname asc");
    const Times s = Time([&] {
      for (int c : picked) {
        // SQLITE_TRANSIENT makes SQLite copy the text, because the string from ConditionName is a
        // temporary destroyed at the end of the statement.
        sqlite3_bind_text(q, 1, ConditionName(c).c_str(), -1, SQLITE_TRANSIENT);
        sqlite_rows += sqlite.Rows(q);
      }
    });
    sqlite3_finalize(q);
    Report("condition registry (5 conditions)", e, engine_rows, s, sqlite_rows);
    sqlite_times[0] = s;
    sqlite_counts[0] = sqlite_rows;
  }
  {
    int64_t engine_rows = 0;
    int64_t sqlite_rows = 0;
    const Times e = Time([&] {
      for (int c : picked) {
        engine_rows += EngineSummary("P1.Condition = '" + ConditionName(c) + "'");
      }
    });
    sqlite3_stmt* q = sqlite.Prepare(
        "select P1.Condition, P1.Measure, P1.Target, count(P1.Date), avg(P1.Data) "
        "from \"Personal measures\" P1 where Condition = ? group by Condition, Measure, Target");
    const Times s = Time([&] {
      for (int c : picked) {
        sqlite3_bind_text(q, 1, ConditionName(c).c_str(), -1, SQLITE_TRANSIENT);
        sqlite_rows += sqlite.Rows(q);
      }
    });
    sqlite3_finalize(q);
    Report("measure aggregates (5 conditions)", e, engine_rows, s, sqlite_rows);
    sqlite_times[1] = s;
    sqlite_counts[1] = sqlite_rows;
  }
  {
    // The summaries are capped at 10000 patients, so for example 500 patients gives 500 summaries.
    // With 8 groups per patient, 10000 summaries read 80000 rows.
    const int summaries = patients < 10000 ? patients : 10000;
    int64_t engine_rows = 0;
    int64_t sqlite_rows = 0;
    const Times e = Time([&] {
      for (int p = 1; p <= summaries; ++p) {
        // Each patient's number is written into a new condition text that is parsed on every call.
        engine_rows += EngineSummary("P1.Persnum = " + std::to_string(p));
      }
    });
    sqlite3_stmt* q = sqlite.Prepare(
        "select P1.Condition, P1.Measure, P1.Target, count(P1.Date), avg(P1.Data) "
        "from \"Personal measures\" P1 where Persnum = ? group by Condition, Measure, Target");
    const Times s = Time([&] {
      for (int p = 1; p <= summaries; ++p) {
        sqlite3_bind_int(q, 1, p);
        sqlite_rows += sqlite.Rows(q);
      }
    });
    sqlite3_finalize(q);
    const std::string what = "patient summary (" + std::to_string(summaries) + " patients)";
    Report(what.c_str(), e, engine_rows, s, sqlite_rows);
    sqlite_times[2] = s;
    sqlite_counts[2] = sqlite_rows;
  }

  // The same workload as SQL through the query component.
  {
    int64_t rows = 0;
    TQELQuery query;
    // One query component and one SQL text serve all five conditions; only the parameter changes
    // between runs.
    SetQuery(query, kRegistrySql);
    const Times e = Time([&] {
      for (int c : picked) {
        rows += QueryRows(query, [&](TQELQuery& q) {
          q.ParamByName("condition").SetAsString(ConditionName(c));
        });
      }
    });
    Report("condition registry (SQL)", e, rows, sqlite_times[0], sqlite_counts[0]);
  }
  {
    int64_t rows = 0;
    TQELQuery query;
    SetQuery(query, kAggregateSql);
    const Times e = Time([&] {
      for (int c : picked) {
        rows += QueryRows(query, [&](TQELQuery& q) {
          q.ParamByName("condition").SetAsString(ConditionName(c));
        });
      }
    });
    Report("measure aggregates (SQL)", e, rows, sqlite_times[1], sqlite_counts[1]);
  }
  {
    // The same cap as the operator-tree summary line keeps this run comparable with
    // sqlite_times[2].
    const int summaries = patients < 10000 ? patients : 10000;
    int64_t rows = 0;
    TQELQuery query;
    SetQuery(query, kSummarySql);
    const Times e = Time([&] {
      for (int p = 1; p <= summaries; ++p) {
        rows += QueryRows(query, [&](TQELQuery& q) { q.ParamByName("p").SetAsInteger(p); });
      }
    });
    Report("patient summary (SQL)", e, rows, sqlite_times[2], sqlite_counts[2]);
  }
  {
    // Prepared once, as an application keeps a query whose parameter
    // changes: closing keeps the preparation and the tables it reads.
    const int summaries = patients < 10000 ? patients : 10000;
    int64_t rows = 0;
    TQELQuery query;
    SetQuery(query, kSummarySql);
    const Times e = Time([&] {
      // Prepare is called inside the timed block, so its one-time cost counts, while Unprepare
      // afterwards is not timed.
      query.Prepare();
      for (int p = 1; p <= summaries; ++p) {
        rows += QueryRows(query, [&](TQELQuery& q) { q.ParamByName("p").SetAsInteger(p); });
      }
    });
    query.Unprepare();
    Report("patient summary (SQL, prepared)", e, rows, sqlite_times[2], sqlite_counts[2]);
  }
  {
    int64_t engine_rows = 0;
    int64_t sqlite_rows = 0;
    TQELQuery query;
    SetQuery(query, "select Lastname from Persons where Persnumber = :p");
    const Times e = Time([&] {
      // Look-ups cover every patient, with no cap. The unprepared and prepared engine runs are
      // both compared with the same SQLite time s.
      for (int p = 1; p <= patients; ++p) {
        engine_rows += QueryRows(query, [&](TQELQuery& q) { q.ParamByName("p").SetAsInteger(p); });
      }
    });
    sqlite3_stmt* q = sqlite.Prepare("select Lastname from Persons where Persnumber = ?");
    const Times s = Time([&] {
      for (int p = 1; p <= patients; ++p) {
        sqlite3_bind_int(q, 1, p);
        sqlite_rows += sqlite.Rows(q);
      }
    });
    sqlite3_finalize(q);
    Report("point look-ups (SQL)", e, engine_rows, s, sqlite_rows);
    int64_t prepared_rows = 0;
    const Times p = Time([&] {
      // The same component as the unprepared loop is prepared here.
      query.Prepare();
      for (int n = 1; n <= patients; ++n) {
        prepared_rows +=
            QueryRows(query, [&](TQELQuery& q) { q.ParamByName("p").SetAsInteger(n); });
      }
    });
    query.Unprepare();
    Report("point look-ups (SQL, prepared)", p, prepared_rows, s, sqlite_rows);
  }
  {
    int64_t engine_rows = 0;
    int64_t sqlite_rows = 0;
    TQELQuery query;
    SetQuery(query, "select count(*) from \"Personal measures\"");
    const Times e = Time([&] {
      // The count is read from the first field right after Open, without stepping. With 100000
      // patients it should be 800000.
      query.Open();
      engine_rows = query.Fields()[0]->AsInteger();
      query.Close();
    });
    sqlite3_stmt* q = sqlite.Prepare("select count(*) from \"Personal measures\"");
    const Times s = Time([&] {
      if (sqlite3_step(q) == SQLITE_ROW) sqlite_rows = sqlite3_column_int64(q, 0);
      sqlite3_reset(q);
    });
    sqlite3_finalize(q);
    Report("open and count (SQL)", e, engine_rows, s, sqlite_rows);
  }

  database.Close();
  sqlite3_close(sqlite.db);
  {
    // Sizes are taken after both databases are closed.
    struct stat engine_stat {};
    struct stat sqlite_stat {};
    stat(engine_file.c_str(), &engine_stat);
    stat(sqlite_file.c_str(), &sqlite_stat);
    std::printf("file size: engine %lld bytes, SQLite %lld bytes\n",
                static_cast<long long>(engine_stat.st_size),
                static_cast<long long>(sqlite_stat.st_size));
  }
  // The two files are removed, although the size line above has already been printed.
  unlink(engine_file.c_str());
  unlink(sqlite_file.c_str());
  return 0;
}
