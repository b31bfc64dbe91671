// TQELSQLProcessor: runs the SQL text of a query. Each ExecSQL lexes the
// whole text once with the current parameter values, then parses one
// command, executes it and frees it before parsing the next, so a failing
// command leaves the effects of the earlier ones in place. The result is
// the last command's result dataset; the rows affected are summed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/sql/operator_table.h"
#include "engine/sql/sql_command.h"
#include "engine/sql/sql_params.h"

namespace qel {

class TQELQueryRunner;
class TQELTable;

class TQELSQLProcessor : private TQELTableLender {
 public:
  TQELSQLProcessor(const std::string& database_name, const std::string& session_name = "",
                   bool in_memory = false);
  ~TQELSQLProcessor();
  TQELSQLProcessor(const TQELSQLProcessor&) = delete;
  TQELSQLProcessor& operator=(const TQELSQLProcessor&) = delete;

  void SetSQL(const std::string& sql) { sql_ = sql; }
  const std::string& SQL() const { return sql_; }
  TQELSQLParams& Params() { return params_; }
  bool RequestLive = false;

  // Runs every command of the text; the last command's result dataset on its
  // first row, or nullptr. 30145 for a text without commands.
  TQELTable* ExecSQL();
  int64_t RowsAffected() const { return rows_affected_; }
  // Whether the result dataset may not be edited.
  bool ReadOnly() const { return read_only_; }

  // Called after each command ran, while its result is still open: the
  // command's result dataset (nullptr when it yields none) and its rows
  // affected.
  std::function<void(TQELTable* result, int64_t rows)> OnCommandExecuted;

  // Frees the last command and its result.
  void Clear();

  // While set, every base table a query of the text read stays open through
  // a table component of the processor until the flag is cleared or the
  // processor goes, so that running the text again finds the tables'
  // definitions and structures loaded instead of loading them per run. A
  // prepared query component sets it; the open tables hold their open locks
  // like any table component.
  void SetKeepTablesOpen(bool keep);
  bool KeepTablesOpen() const { return keep_tables_open_; }
  // The tables held open, as "database.table" (in-memory ones under MEMORY),
  // whether lent at the moment or not.
  std::vector<std::string> HeldTables() const;

 private:
  std::unique_ptr<TQELSQLCommand> CreateCommand(TQELLexer& lexer, const TQELSQLContext& context);
  // Opens a holder for each base table of `command` not yet held.
  void HoldTables(const TQELSQLCommand& command);

  // The held components are lent to the statement's table operators,
  // one operator at a time each, so a run reads them instead of opening
  // its own.
  std::unique_ptr<TQELTable> Borrow(const std::string& database,
                                    const std::string& table) override;
  void GiveBack(std::unique_ptr<TQELTable> table) override;
  void Keep(const TQELTable* table) override;

  struct HeldTable {
    std::string database;
    std::string table;
    std::unique_ptr<TQELTable> component;
    // The component while an operator has it.
    const TQELTable* lent = nullptr;
  };

  TQELSQLContext context_;
  std::string sql_;
  TQELSQLParams params_;
  std::unique_ptr<TQELQueryRunner> runner_;
  // Declared before the command, which reads its tokens: freed after it.
  std::unique_ptr<TQELLexer> lexer_;
  std::unique_ptr<TQELSQLCommand> command_;
  int64_t rows_affected_ = 0;
  bool read_only_ = true;
  bool keep_tables_open_ = false;
  // Declared last: closed before the command and its result go.
  std::vector<HeldTable> held_tables_;
};

}  // namespace qel
