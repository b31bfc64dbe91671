// TQELQuery: the dataset that runs SQL text against a database. A statement
// that yields rows is opened and browsed through the result dataset's
// cursor the SQL engine returns; any other statement is executed and
// reports the rows it affected. Named parameters of the text are bound from
// Params, and a query with a DataSource takes unbound parameters from the
// master's fields of the same name and reopens whenever the master moves
// (TQELQueryDataLink).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/qel_dataset.h"
#include "platform/data/data_link.h"
#include "platform/data/params.h"

namespace platform {
class TDataSource;
}

namespace qel {

class TQELQuery;
class TQELSQLProcessor;

// Reopens its query when the master opens, closes or moves to another
// record.
class TQELQueryDataLink : public platform::TDetailDataLink {
 public:
  explicit TQELQueryDataLink(TQELQuery* query) : query_(query) {}
  platform::TDataSet* DetailDataSet() const override;

 protected:
  void ActiveChanged() override;
  void CheckBrowseMode() override;
  void RecordChanged(platform::TField* field) override;

 private:
  TQELQuery* query_;
};

class TQELQuery : public TQELDataSet {
 public:
  // The database-use flag held while ExecSQL runs.
  static constexpr int kExecUseFlag = 2;
  // The database-use flag an explicit Prepare holds until Unprepare: closing
  // the query then keeps its preparation.
  static constexpr int kPrepareUseFlag = 1;

  explicit TQELQuery(platform::TComponent* owner = nullptr);
  ~TQELQuery() override;

  // --- published properties ---
  // The statement text as lines; joined with line breaks for the engine.
  const std::vector<std::string>& SQL() const { return sql_; }
  void SetSQL(const std::vector<std::string>& lines);
  // The whole text, split into lines at line feeds.
  void SetSQLText(const std::string& text);
  std::string SQLText() const;
  bool ParamCheck = true;
  bool RequestLive = false;
  platform::TParams& Params() { return params_; }
  const platform::TParams& Params() const { return params_; }
  platform::TParam& ParamByName(const std::string& name) { return params_.ParamByName(name); }
  platform::TDataSource* DataSource() const { return link_.DataSource(); }
  // "Circular datalinks are not allowed" for a source leading back here.
  void SetDataSource(platform::TDataSource* source);
  platform::TDataSource* GetDataSource() const override { return link_.DataSource(); }

  // --- preparation and execution ---
  bool Prepared() const { return processor_ != nullptr; }
  // 30141 while a cursor exists, 30142 for a text shorter than 2
  // characters. An explicit preparation outlives Close (until Unprepare or
  // a change of the text), and while it lasts the tables the statement
  // reads stay open between runs, so reopening with new parameter values
  // does not load them again. Opening or executing an unprepared query
  // prepares it only for that run.
  void Prepare();
  void Unprepare();
  // Runs a statement on a closed query; ReadOnly is not consulted.
  void ExecSQL();
  // The rows the last run affected; -1 until known.
  int64_t RowsAffected() const;
  // A read-only result is closed and opened again; a live one refreshed.
  void Refresh();
  // Closes and opens the query (the master moved).
  void Reopen();

  // The parameter names of an SQL text, one per marker, in order: a colon
  // followed by a name or by a quoted or bracketed name; colons inside
  // string literals, quoted or bracketed names and comments are not
  // markers, nor is "::".
  static std::vector<std::string> ParseParamNames(const std::string& sql);

  // --- provider interface ---
  void PSExecute() { ExecSQL(); }
  // Assigns the parameters (when any are given) and closes the query.
  void PSSetParams(const platform::TParams& params);
  void PSSetCommandText(const std::string& text) { SetSQLText(text); }

  bool IsQueryClient() const override { return true; }
  void CloseForDatabase() override;

 protected:
  void InternalOpen() override;
  void InternalClose() override;

 private:
  // Steps shared by open and execute, up to binding.
  void PrepareRun();
  // Creates the processor for the text.
  void CreateProcessor();
  void FillFromMaster();
  void BindParams();

  std::vector<std::string> sql_;
  platform::TParams params_;
  TQELQueryDataLink link_;
  std::unique_ptr<TQELSQLProcessor> processor_;
  bool ran_ = false;
  bool last_run_no_cursor_ = false;
  int64_t rows_affected_ = -1;
};

// Installs the provider interface's statement executor, which runs a
// statement through a query component.
void InstallQueryStatementExecutor();

}  // namespace qel
