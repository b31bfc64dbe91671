// The statements that change rows: INSERT (VALUES rows or the rows of a
// query), UPDATE (column assignments or a row assignment from a sub-query)
// and DELETE. UPDATE and DELETE find their rows through a generated
// SELECT over the target table and change them through a second table
// component on the same table. Outside a transaction each statement holds
// the table's write locks and makes its changes in one batch, undone when a
// row fails.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/qel_database.h"
#include "engine/api/qel_table.h"
#include "engine/sql/sql_command.h"

namespace qel {

class TQELDatabase;
class TQELExpression;
class TQELSQLSelect;
class TQELSQLUnion;
class TQELTable;

// The table a statement writes to.
struct TQELSQLTarget {
  std::string database;  // a database file name given as qualifier
  std::string table;
  std::string alias;
  std::string password;
  bool in_memory = false;
};

// The table component a statement works through, with the temporary
// database component (`database_prefix` + GUID) a database qualifier needs.
// The table is closed before its database goes, on every path.
struct TQELTargetTable {
  std::unique_ptr<TQELDatabase> database;
  TQELTable table;

  // Opens the table unless `open` is false (for operations on the closed
  // table: create, delete, restructure).
  TQELTargetTable(const TQELSQLTarget& target, const TQELSQLContext& context, bool open = true,
                  std::string_view database_prefix = "TEMP_DB");
  ~TQELTargetTable();
  TQELTargetTable(const TQELTargetTable&) = delete;
  TQELTargetTable& operator=(const TQELTargetTable&) = delete;
};

class TQELSQLInsert : public TQELSQLCommand {
 public:
  TQELSQLInsert(TQELLexer& lexer, const TQELSQLContext& context);
  ~TQELSQLInsert() override;
  void Execute(bool top_level) override;

  TQELSQLTarget target;
  std::vector<std::string> columns;
  std::vector<std::vector<std::unique_ptr<TQELExpression>>> rows;
  std::unique_ptr<TQELSQLUnion> query;

 private:
  struct Position {
    int32_t line;
    int32_t column;
  };
  // Where each value of `rows` starts, and where the query starts: a value
  // with no column to go to is reported there.
  std::vector<std::vector<Position>> value_positions_;
  Position query_position_{0, 0};
};

class TQELSQLUpdate : public TQELSQLCommand {
 public:
  TQELSQLUpdate(TQELLexer& lexer, const TQELSQLContext& context);
  ~TQELSQLUpdate() override;
  void Execute(bool top_level) override;

  TQELSQLTarget target;
  std::vector<std::string> columns;
  std::vector<std::unique_ptr<TQELExpression>> values;
  // SET (columns) = (query): the query's first row gives the values.
  std::unique_ptr<TQELSQLUnion> row_query;

 private:
  // Changes every row of the generated SELECT's result; answers the count.
  int64_t UpdateRows(TQELTable& result, TQELTable& writer);

  // Holds the generated SELECT's tokens.
  std::unique_ptr<TQELLexer> select_lexer_;
  std::unique_ptr<TQELSQLSelect> select_;
};

class TQELSQLDelete : public TQELSQLCommand {
 public:
  TQELSQLDelete(TQELLexer& lexer, const TQELSQLContext& context);
  ~TQELSQLDelete() override;
  void Execute(bool top_level) override;

 private:
  std::unique_ptr<TQELLexer> select_lexer_;
  std::unique_ptr<TQELSQLSelect> select_;
};

// Whether the session of `context` has a transaction open on its database.
bool InTransaction(const TQELSQLContext& context);
// The database component of `context` (found in its session, else opened
// there).
TQELDatabase& ContextDatabase(const TQELSQLContext& context);

}  // namespace qel
