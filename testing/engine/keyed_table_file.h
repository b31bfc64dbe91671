// A database file with one filled table, the kind the restructure tests
// rebuild: (K INTEGER, S VARCHAR(30)) with a unique index BYK on K.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "engine/core/sessions/database_registry.h"
#include "engine/core/sessions/local_cursor.h"
#include "engine/core/sessions/local_session.h"
#include "engine/storage/tables/disk_database_data.h"
#include "testing/engine/table_test_util.h"

namespace qel::test {

// Creates the file at `path` with `table` holding rows (k, text_of(k)) for
// k < rows, inserted in one transaction.
inline void CreateKeyedTableFile(const std::string& path, const std::string& table, int32_t rows,
                                 const std::function<std::string(int32_t)>& text_of) {
  TQELDiskDatabaseData::CreateDatabase(path, {});
  TQELDatabaseRegistry registry;
  TQELLocalSession s(registry);
  s.FileName = path;
  s.SetConnected(true);
  TQELLocalCursor c(s);
  c.TableName = table;
  TQELFieldDefs fields;
  AddFields(fields, {{"K", aftInteger}, {"S", aftString, 30}});
  TQELIndexDefs indexes;
  AddIndex(indexes, "BYK", {{"K"}}, true);
  c.CreateTable(fields, indexes, TQELConstraintDefs());
  c.Open();
  s.StartTransaction();
  TQELVariant key, text;
  for (int32_t k = 0; k < rows; ++k) {
    c.InitRecord(c.RecordBuffer(), true);
    key.SetInteger(k);
    text.SetString(text_of(k));
    c.SetFieldValue(0, key);
    c.SetFieldValue(1, text);
    ASSERT_EQ(c.Post(true), kCursorOk);
    key.Clear();
    text.Clear();
  }
  s.Commit(false);
}

}  // namespace qel::test
