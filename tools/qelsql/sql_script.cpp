#include "tools/qelsql/sql_script.h"

#include <exception>
#include <vector>

#include "engine/api/qel_database.h"
#include "engine/api/qel_table.h"
#include "engine/codec/qel_exception.h"
#include "engine/core/sessions/cursor.h"
#include "engine/core/sessions/local_session.h"
#include "engine/core/values/field_defs.h"
#include "engine/sql/sql_processor.h"
#include "engine/storage/tables/disk_database_data.h"
#include "platform/data/field.h"
#include "platform/os/guid.h"
#include "platform/text/code_page.h"
#include "tools/qelsql/result_csv.h"

namespace qelsql {
namespace {

void PrintResult(ResultCsvWriter& writer, qel::TQELTable& result) {
  std::vector<std::string> names;
  std::vector<qel::TQELAdvancedFieldType> types;
  const qel::TQELFieldDefs& defs = result.Cursor()->FieldDefs();
  for (int i = 0; i < result.FieldCount(); ++i) {
    names.push_back(platform::Cp1252ToUtf8(result.Fields()[i]->FieldName()));
    types.push_back(defs.Field(i).AdvancedType());
  }
  writer.BeginResult(names);
  std::vector<std::string> fields(names.size());
  for (result.First(); !result.Eof(); result.Next()) {
    for (size_t i = 0; i < names.size(); ++i) {
      qel::TQELVariant value;
      result.ReadFieldValue(static_cast<int32_t>(i), value);
      fields[i] = ValueText(value, types[i]);
    }
    writer.WriteRow(fields);
  }
}

}  // namespace

int RunSqlScript(const SqlScriptOptions& options, const std::string& script, std::FILE* out,
                 std::FILE* err) {
  qel::TQELDatabase database;
  try {
    database.SetDatabaseName("QELSQL_" + platform::NewGuid().ToString());
    database.SetDatabaseFileName(options.file);
    database.Password = options.password;
    database.SilentMode = true;
    database.MultiUser = options.multi_user;
    database.Open();
    if (!options.multi_user) {
      // The open claimed the file for this process alone (or, with somebody
      // connected, fell back to reading): space that a process which died
      // had taken and never committed can come back now, before any
      // statement allocates.
      auto* disk = dynamic_cast<qel::TQELDiskDatabaseData*>(database.CoreSession()->DatabaseData());
      if (disk != nullptr) disk->ReclaimLeakedPages();
    }
    ResultCsvWriter writer(out);
    qel::TQELSQLProcessor processor(database.DatabaseName());
    processor.OnCommandExecuted = [&](qel::TQELTable* result, int64_t rows) {
      if (result != nullptr) {
        PrintResult(writer, *result);
      } else if (options.changes) {
        std::fprintf(out, "%lld rows affected\n", static_cast<long long>(rows));
        // A script reading the lines through a pipe sees each statement done
        // as it is done, not when the buffer fills.
        std::fflush(out);
      }
    };
    // Statements keep single-byte text; the script is UTF-8.
    processor.SetSQL(platform::Utf8ToCp1252(script));
    int status = 0;
    try {
      processor.ExecSQL();
    } catch (const std::exception& e) {
      std::fflush(out);
      std::fprintf(err, "%s\n", platform::Cp1252ToUtf8(e.what()).c_str());
      status = 1;
    }
    processor.Clear();
    if (database.InTransaction()) database.Rollback();
    database.Close();
    std::fflush(out);
    return status;
  } catch (const std::exception& e) {
    std::fflush(out);
    std::fprintf(err, "%s\n", platform::Cp1252ToUtf8(e.what()).c_str());
    return 1;
  }
}

}  // namespace qelsql
