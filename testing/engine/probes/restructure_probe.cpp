// restructure_probe: a second process for the restructure process test. It
// adds a column to a table with ALTER TABLE ... ADD, so that the test can
// kill it while the rows are copied.
//
//   restructure_probe FILE TABLE COLUMN
//                         adds COLUMN (INTEGER) to TABLE of FILE; prints
//                         "restructured" when done
//
// Exit status 0 when the restructure is done, 1 with the failure on stderr.
#include <cstdio>
#include <exception>
#include <string>

#include "engine/api/query/qel_query.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: restructure_probe FILE TABLE COLUMN\n");
    return 1;
  }
  try {
    // Bracketed names, so that any table or column name reads as a name.
    qel::TQELQuery query;
    query.SetDatabaseName(argv[1]);
    query.SetSQLText(std::string("ALTER TABLE [") + argv[2] + "] ADD ([" + argv[3] + "] INTEGER)");
    query.ExecSQL();
    std::printf("restructured\n");
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
