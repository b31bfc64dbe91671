// repair_probe: a second process for the repair process tests. It repairs a
// database file through a database component, as the application does when
// the user answers yes to the repair question.
//
//   repair_probe FILE     repairs FILE by copying its tables into a new
//                         file; prints "repaired" and the problems met
//
// Exit status 0 when the repair is done, 1 with the failure on stderr.
#include <cstdio>
#include <exception>
#include <string>

#include "engine/api/qel_database.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: repair_probe FILE\n");
    return 1;
  }
  try {
    qel::TQELDatabase db;
    db.SetDatabaseName("Repair");
    db.SetDatabaseFileName(argv[1]);
    db.SilentMode = true;
    const std::string problems = db.RepairByCopy();
    std::printf("repaired\n%s", problems.c_str());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
