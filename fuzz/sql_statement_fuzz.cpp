// Whole SQL scripts run through the statement processor over in-memory
// tables, every result set read to its end. Each input starts from the same
// two tables and leaves nothing behind, so an input that fails replays alone.
//
// A statement may refuse with an engine error or a conversion error of the
// platform; anything else — a crash, a sanitizer report, another exception,
// a hang — is a bug. Result rows must be as many as the result says.
//
// A script can make its work grow without limit (a join of ten tables, an
// INSERT ... SELECT that doubles a table over and over), which is no fault:
// inputs that name tables more than a few times are skipped, so the time
// limit of the run catches real hangs (a parse that backtracks without end,
// a loop that does not stop) rather than honest exponential work.
#include <cstddef>
#include <cstdint>
#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "engine/api/qel_database.h"
#include "engine/api/qel_table.h"
#include "engine/codec/qel_exception.h"
#include "engine/core/values/qel_variant.h"
#include "engine/sql/sql_expression_compiler.h"
#include "engine/sql/sql_lexer.h"
#include "engine/sql/sql_processor.h"
#include "fuzz/fuzz_util.h"
#include "platform/os/exception.h"

namespace {

using qel::fuzz::FuzzCheck;

// The tables every input starts from: text, memo and wide memo, dates,
// floats, NULLs, duplicate keys and an index.
constexpr const char* kFixture =
    "CREATE TABLE P (id INTEGER, s VARCHAR(10), m MEMO, w WIDEMEMO, d DATE, f FLOAT, "
    "b BOOLEAN, PRIMARY KEY (id));"
    "INSERT INTO P VALUES (1, 'ann', 'memo one', 'wide one', DATE '2011-03-05', 1.5, TRUE),"
    " (2, 'Bob', NULL, 'w', DATE '1999-12-31', -0.25, FALSE),"
    " (3, NULL, 'x', NULL, NULL, NULL, NULL);"
    "CREATE TABLE R (id INTEGER, k INTEGER, ks VARCHAR(10), SHORTNUM SMALLINT);"
    "CREATE INDEX RK ON R (k);"
    "INSERT INTO R VALUES (1, 1, '1', 1), (2, NULL, '10', NULL), (3, 10, NULL, 3), (4, 1, 'ann', 4);";

// A table named as a source (not as a qualifier before a dot) at most this
// often in one statement and in the whole script.
constexpr size_t kMaxReferencesPerStatement = 4;
constexpr size_t kMaxReferencesPerScript = 24;

std::string Upper(std::string word) {
  for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return word;
}

// Whether the script names its tables (the fixture's and those it creates)
// few enough times that its work stays small.
bool SmallEnough(const std::string& sql) {
  std::set<std::string> tables = {"P", "R"};
  try {
    qel::TQELLexer lexer(sql, true, nullptr);
    for (const qel::TSQLCommand& command : lexer.Commands()) {
      for (size_t i = 1; i < command.Tokens.size(); ++i) {
        if (Upper(command.Tokens[i - 1].Text) == "TABLE") tables.insert(Upper(command.Tokens[i].Text));
      }
    }
    size_t in_script = 0;
    for (const qel::TSQLCommand& command : lexer.Commands()) {
      size_t in_statement = 0;
      const std::vector<qel::TToken>& tokens = command.Tokens;
      for (size_t i = 0; i < tokens.size(); ++i) {
        const bool qualifier = i + 1 < tokens.size() && tokens[i + 1].TokenType == qel::tktDot;
        if (!qualifier && tables.count(Upper(tokens[i].Text)) != 0) ++in_statement;
      }
      if (in_statement > kMaxReferencesPerStatement) return false;
      in_script += in_statement;
    }
    return in_script <= kMaxReferencesPerScript;
  } catch (const qel::EQELException&) {
    return true;  // the processor refuses it before any work
  }
}

void DropEverything() {
  qel::TQELDatabase memory;
  memory.SetDatabaseName("MEMORY");
  std::vector<std::string> names;
  memory.GetTableNames(names);
  for (const std::string& name : names) {
    qel::TQELTable table;
    table.SetInMemory(true);
    table.SetTableName(name);
    table.DeleteTable();
  }
}

void ReadWhole(qel::TQELTable& result) {
  const int64_t count = result.RecordCount();
  int64_t rows = 0;
  for (result.First(); !result.Eof(); result.Next()) {
    for (int i = 0; i < result.FieldCount(); ++i) {
      qel::TQELVariant value;
      result.ReadFieldValue(i, value);
    }
    ++rows;
  }
  FuzzCheck(rows == count, "a result walks more or fewer rows than it counts");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool installed = [] {
    qel::InstallSqlExpressions();
    return true;
  }();
  (void)installed;
  if (size > 4096) return 0;
  const std::string script(reinterpret_cast<const char*>(data), size);
  if (!SmallEnough(script)) return 0;

  {
    qel::TQELSQLProcessor fixture("MEMORY", "", true);
    fixture.SetSQL(kFixture);
    fixture.ExecSQL();
  }
  {
    qel::TQELSQLProcessor processor("MEMORY", "", true);
    processor.OnCommandExecuted = [](qel::TQELTable* result, int64_t) {
      if (result != nullptr) ReadWhole(*result);
    };
    processor.SetSQL(script);
    try {
      processor.ExecSQL();
    } catch (const qel::EQELException&) {
    } catch (const platform::Exception&) {
    }
    processor.Clear();
  }
  DropEverything();
  return 0;
}
