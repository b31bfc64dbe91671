// restructure_probe: a second process for the restructure process test. It
// adds a column to a table through the table component, as ALTER TABLE
// ... ADD does, so that the test can kill it while the rows are copied.
//
//   restructure_probe FILE TABLE COLUMN
//                         adds COLUMN (INTEGER) to TABLE of FILE; prints
//                         "restructured" when done
//
// Exit status 0 when the restructure is done, 1 with the failure on stderr.
#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "engine/api/qel_table.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: restructure_probe FILE TABLE COLUMN\n");
    return 1;
  }
  try {
    qel::TQELTable table;
    table.SetDatabaseName(argv[1]);
    table.SetTableName(argv[2]);
    table.InitFieldDefs();
    table.UpdateIndexDefs();
    auto added = std::make_unique<qel::TQELAdvFieldDef>();
    added->name = argv[3];
    added->data_type = qel::aftInteger;
    table.AdvFieldDefs().push_back(std::move(added));
    std::string log;
    if (!table.RestructureTable(log)) {
      std::fprintf(stderr, "%s\n", log.c_str());
      return 1;
    }
    std::printf("restructured\n");
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
