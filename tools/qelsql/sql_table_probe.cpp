// sql_table_probe: gives the shell's tests the tables their scripts use,
// until the shell can create tables itself.
//
//   sql_table_probe FILE
//       adds table v (i INTEGER, s STRING(20), d DATE, t TIME,
//       dt DATETIME, b BOOLEAN, f FLOAT, c CURRENCY), empty, and table
//       N (n INTEGER) with a unique index on n holding 1 .. 1000
//
// Exit status 0 when done, 1 with the failure on stderr.
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/qel_database.h"
#include "engine/api/qel_table.h"
#include "engine/core/adv_defs.h"
#include "platform/data/field.h"

namespace {

struct Column {
  const char* name;
  qel::TQELAdvancedFieldType type;
  int32_t size;
};

void Create(const std::string& database, const std::string& name,
            const std::vector<Column>& columns, const std::string& unique_index) {
  qel::TQELTable table;
  table.SetDatabaseName(database);
  table.SetTableName(name);
  for (const Column& c : columns) {
    auto def = std::make_unique<qel::TQELAdvFieldDef>();
    def->name = c.name;
    def->data_type = c.type;
    def->size = c.size;
    table.AdvFieldDefs().push_back(std::move(def));
  }
  if (!unique_index.empty()) {
    qel::TQELAdvIndexDef index;
    index.name = "By" + unique_index;
    index.fields = unique_index;
    index.options.unique = true;
    table.AdvIndexDefs().push_back(index);
  }
  table.CreateTable();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: sql_table_probe FILE\n");
    return 2;
  }
  try {
    qel::TQELDatabase database;
    database.SetDatabaseName("SqlTableProbe");
    database.SetDatabaseFileName(argv[1]);
    database.Open();
    Create("SqlTableProbe", "v",
           {{"i", qel::aftInteger, 0},
            {"s", qel::aftString, 20},
            {"d", qel::aftDate, 0},
            {"t", qel::aftTime, 0},
            {"dt", qel::aftDateTime, 0},
            {"b", qel::aftLogical, 0},
            {"f", qel::aftFloat, 0},
            {"c", qel::aftCurrency, 0}},
           "");
    Create("SqlTableProbe", "N", {{"n", qel::aftInteger, 0}}, "n");
    qel::TQELTable n;
    n.SetDatabaseName("SqlTableProbe");
    n.SetTableName("N");
    n.Open();
    for (int i = 1; i <= 1000; ++i) {
      n.Append();
      n.Fields()[0]->SetAsInteger(i);
      n.Post();
    }
    n.Close();
    database.Close();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
