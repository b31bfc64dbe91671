// What the SQL tests share: statements run through a processor, the two
// tables of cases they check (statements with the rows they give, statements
// with the code and message they fail with), and a database file of their
// own in a scratch directory.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "engine/api/qel_database.h"
#include "engine/api/qel_table.h"
#include "engine/codec/qel_exception.h"
#include "engine/sql/sql_processor.h"
#include "engine/storage/tables/disk_database_data.h"
#include "platform/data/field.h"
#include "testing/engine/result_rows.h"
#include "testing/platform/scratch_directory.h"

namespace qel::test {

// Runs `sql`: the last result's rows (none without a result) and, when
// asked, its column names.
inline Rows RunSql(TQELSQLProcessor& processor, const std::string& sql, Rows* names = nullptr) {
  processor.SetSQL(sql);
  TQELTable* result = processor.ExecSQL();
  if (names != nullptr) names->clear();
  if (result == nullptr) return {};
  if (names != nullptr) {
    for (int i = 0; i < result->FieldCount(); ++i) names->push_back(result->Fields()[i]->FieldName());
  }
  return ReadRows(*result);
}

// The code and message text of the failure of `sql`, {0, ""} when it ran.
// A record refused through the dataset layer carries the engine's code at
// the end of its message; another failure answers -1.
inline std::pair<int32_t, std::string> SqlFailure(TQELSQLProcessor& processor,
                                                  const std::string& sql) {
  try {
    RunSql(processor, sql);
  } catch (const EQELException& e) {
    return {e.NativeError(), e.Text()};
  } catch (const std::exception& e) {
    const std::string text = e.what();
    const std::string mark = "Native error: ";
    const size_t at = text.rfind(mark);
    return {at == std::string::npos ? -1 : std::stoi(text.substr(at + mark.size())), text};
  }
  return {0, ""};
}

struct SqlRowsCase {
  const char* sql;
  Rows rows;  // in the order the statement gives them
};

struct SqlErrorCase {
  const char* sql;
  int32_t code;
  std::string message;  // the text before " - Native error"
};

// Each statement gives its rows; a statement that fails is reported and the
// next one runs.
inline void ExpectSqlRows(TQELSQLProcessor& processor, const std::vector<SqlRowsCase>& cases) {
  for (const SqlRowsCase& c : cases) {
    SCOPED_TRACE(c.sql);
    try {
      EXPECT_EQ(RunSql(processor, c.sql), c.rows);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  }
}

// Each statement fails with its engine error: the code and the message.
inline void ExpectSqlErrors(TQELSQLProcessor& processor, const std::vector<SqlErrorCase>& cases) {
  for (const SqlErrorCase& c : cases) {
    SCOPED_TRACE(c.sql);
    try {
      RunSql(processor, c.sql);
      ADD_FAILURE() << "the statement ran";
    } catch (const EQELException& e) {
      const std::string message = e.what();
      EXPECT_EQ(e.NativeError(), c.code) << message;
      EXPECT_EQ(message.substr(0, message.find(" - Native error")), c.message);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "not an engine error: " << e.what();
    }
  }
}

// A new database file in a scratch directory, connected under `alias` while
// the object lives.
class ScratchSqlDatabase {
 public:
  ScratchSqlDatabase(const std::string& alias, const std::string& file_name)
      : path_(dir_.File(file_name)) {
    TQELDiskDatabaseData::CreateDatabase(path_, TQELDiskDatabaseOptions());
    database_.SetDatabaseName(alias);
    database_.SetDatabaseFileName(path_);
    database_.Open();
  }
  ~ScratchSqlDatabase() {
    try {
      database_.Close();
    } catch (...) {
      // Closing after a failed test must not hide its report.
    }
  }
  ScratchSqlDatabase(const ScratchSqlDatabase&) = delete;
  ScratchSqlDatabase& operator=(const ScratchSqlDatabase&) = delete;

  const std::string& Path() const { return path_; }
  // Where further files of the test may go.
  platform::ScratchDirectory& Directory() { return dir_; }
  TQELDatabase& Database() { return database_; }

 private:
  platform::ScratchDirectory dir_;
  std::string path_;
  TQELDatabase database_;
};

}  // namespace qel::test
