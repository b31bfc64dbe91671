// `qelsql sql`: runs an SQL script on one connection to a database file and
// prints every result set as CSV (result_csv.h). The statements run in
// order; the first failure stops the script with the engine's message on
// the error stream, the earlier statements keeping their effects. A
// transaction still open at the end is rolled back. Without multi_user the
// file is claimed for this process alone, and pages left marked used by a
// process that died are given back before the first statement.
#pragma once

#include <cstdio>
#include <string>

namespace qelsql {

struct SqlScriptOptions {
  std::string file;
  // The database password (single-byte text), empty for none.
  std::string password;
  // Print "N rows affected" for every statement without a result set.
  bool changes = false;
  // Open the file shared with other processes (multi-user mode) rather than
  // claiming it for this process alone.
  bool multi_user = false;
};

// Runs `script` (UTF-8); answers the exit status: 0, or 1 after a failure.
int RunSqlScript(const SqlScriptOptions& options, const std::string& script, std::FILE* out,
                 std::FILE* err);

}  // namespace qelsql
