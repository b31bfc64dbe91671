/*
 * The query dataset: SQL text is kept as lines, its colon markers become the parameter list, and a
 * TQELSQLProcessor compiled from the joined text runs it. Opening and ExecSQL both go through
 * PrepareRun, which creates the processor when there is none, fills unbound parameters from a
 * master dataset and binds every parameter into the processor. Opening then shares the cursor of
 * the result table the processor returns, while ExecSQL discards any result and keeps the
 * affected-row count. The data link reopens the query as its master changes, and the installed
 * statement executor runs provider statements through a temporary query.
 */
#include "engine/api/query/qel_query.h"

#include <cctype>

#include "engine/api/qel_database.h"
#include "engine/api/qel_session.h"
#include "engine/api/qel_table.h"
#include "engine/api/statement_executor.h"
#include "engine/codec/qel_exception.h"
#include "engine/core/values/field_types.h"
#include "engine/sql/sql_processor.h"
#include "platform/data/data_source.h"
#include "platform/data/database_error.h"
#include "platform/data/field.h"

namespace qel {

// ---------------------------------------------------------------- link

platform::TDataSet* TQELQueryDataLink::DetailDataSet() const { return query_; }

void TQELQueryDataLink::ActiveChanged() {
  // Only an open query follows its master; a closed one picks up the master's state on its next
  // open.
  if (query_->Active()) query_->Reopen();
}

void TQELQueryDataLink::CheckBrowseMode() {
  if (query_->Active()) query_->CheckBrowseMode();
}

void TQELQueryDataLink::RecordChanged(platform::TField* field) {
  // A null field means the master moved to another record rather than one of its fields being
  // edited, so only that case reruns the statement.
  if (field == nullptr && query_->Active()) query_->Reopen();
}

// ---------------------------------------------------------------- query

TQELQuery::TQELQuery(platform::TComponent* owner) : TQELDataSet(owner), link_(this) {}

// Close runs before Unprepare so that InternalClose still sees the processor, and errors are
// swallowed because a destructor must not throw.
TQELQuery::~TQELQuery() {
  try {
    Close();
  } catch (...) {
  }
  try {
    Unprepare();
  } catch (...) {
  }
  processor_.reset();
}

void TQELQuery::SetSQL(const std::vector<std::string>& lines) {
  // Setting the same text again keeps the query open and its parameter list untouched.
  if (lines == sql_) return;
  // The old processor was compiled for the old text, so it is dropped along with any open result.
  Close();
  Unprepare();
  sql_ = lines;
  if (!ParamCheck) return;
  // A new list, one parameter per marker, keeping the values of the names
  // that survive.
  platform::TParams fresh;
  // One parameter per marker, so a name used twice yields two entries; the test with three ":v"
  // markers gets a count of 3.
  for (const std::string& name : ParseParamNames(SQLText())) {
    fresh.CreateParam(platform::ftUnknown, name, platform::ptInput);
  }
  fresh.AssignValues(params_);
  params_ = fresh;
}

// Example: "a\r\nb\n" splits into "a", "b" and a final empty line, which the trailing line feed
// then removes. An empty text yields no lines at all, which later makes PrepareRun refuse with
// 20034.
void TQELQuery::SetSQLText(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  if (!text.empty() && text.back() == '\n') lines.pop_back();
  if (text.empty()) lines.clear();
  SetSQL(lines);
}

std::string TQELQuery::SQLText() const {
  std::string text;
  for (size_t i = 0; i < sql_.size(); ++i) {
    // The joined text is what CreateProcessor measures, so a single one-character line such as "x"
    // is refused as too short.
    if (i > 0) text += "\r\n";
    text += sql_[i];
  }
  return text;
}

std::vector<std::string> TQELQuery::ParseParamNames(const std::string& sql) {
  std::vector<std::string> names;
  const size_t n = sql.size();
  // Bytes of 0x80 and above count as name characters, so names in multibyte encodings run on
  // unbroken.
  auto name_char = [](unsigned char c) { return std::isalnum(c) != 0 || c == '_' || c >= 0x80; };
  // Index past a run enclosed by `close` (a doubled close stays inside).
  auto skip_to = [&](size_t i, char close) {
    // The scan starts at the opening character. Inside quotes a doubled closing character is an
    // escaped one, as in 'it''s', but a bracket never escapes ']'. An unterminated run ends at the
    // text's end.
    for (++i; i < n; ++i) {
      if (sql[i] == close) {
        if (close != ']' && i + 1 < n && sql[i + 1] == close) {
          ++i;
          continue;
        }
        return i + 1;
      }
    }
    return n;
  };
  size_t i = 0;
  while (i < n) {
    const char c = sql[i];
    if (c == '\'' || c == '"' || c == '`') {
      i = skip_to(i, c);
    } else if (c == '[') {
      i = skip_to(i, ']');
    } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
      const size_t end = sql.find('\n', i);
      i = end == std::string::npos ? n : end + 1;
    } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      const size_t end = sql.find("*/", i + 2);
      i = end == std::string::npos ? n : end + 2;
    } else if (c == ':') {
      // "::" is stepped over as a whole, so neither colon starts a marker, as in "a::b".
      if (i + 1 < n && sql[i + 1] == ':') {
        i += 2;
        continue;
      }
      const size_t at = i + 1;
      if (at < n && (sql[at] == '"' || sql[at] == '\'' || sql[at] == '[')) {
        const size_t end = skip_to(at, sql[at] == '[' ? ']' : sql[at]);
        // For :"a b", at is the quote, skip_to returns one past the closing quote, and the
        // substring of length end - at - 2 is the enclosed "a b".
        names.push_back(sql.substr(at + 1, end - at - 2));
        i = end;
      } else {
        size_t end = at;
        while (end < n && name_char(static_cast<unsigned char>(sql[end]))) ++end;
        if (end > at) names.push_back(sql.substr(at, end - at));
        // A colon with no name after it is stepped past without adding a parameter.
        i = end > at ? end : at;
      }
    } else {
      ++i;
    }
  }
  return names;
}

void TQELQuery::SetDataSource(platform::TDataSource* source) {
  // IsLinkedTo refuses a source whose dataset chain leads back to this query, which would
  // otherwise make the master and detail reopen each other.
  if (source != nullptr && IsLinkedTo(source)) {
    platform::DatabaseError("Circular datalinks are not allowed", Name());
  }
  link_.SetDataSource(source);
}

void TQELQuery::CreateProcessor() {
  // The processor is tied to one text, so it is never replaced under an open cursor.
  if (Cursor() != nullptr) {
    throw EQELException(30141, "Cannot perform this operation on an open dataset");
  }
  const std::string text = SQLText();
  if (text.size() < 2) throw EQELException(30142, "No SQL statement available");
  processor_ = std::make_unique<TQELSQLProcessor>(DatabaseName(), SessionName(), InMemory());
  // RequestLive is copied only here, so changing it on a prepared query takes effect after the
  // next Unprepare.
  processor_->RequestLive = RequestLive;
  processor_->SetSQL(text);
  // A fresh processor has not run yet, so RowsAffected reports -1 until it does.
  ran_ = false;
  rows_affected_ = -1;
}

void TQELQuery::Prepare() {
  if (Cursor() != nullptr) {
    throw EQELException(30141, "Cannot perform this operation on an open dataset");
  }
  // A failure while creating the processor or taking the database flag releases everything again
  // before rethrowing.
  try {
    if (!processor_) CreateProcessor();
    SetDatabaseUse(kPrepareUseFlag, true);
  } catch (...) {
    Unprepare();
    throw;
  }
  // Tables the statement reads stay open between runs of this explicit preparation; the test shows
  // writes made through other queries are still seen.
  processor_->SetKeepTablesOpen(true);
}

void TQELQuery::Unprepare() {
  if (processor_) {
    // The count is kept only when the last run was an ExecSQL, since a SELECT's processor result
    // is not a row count.
    if (ran_ && last_run_no_cursor_) rows_affected_ = processor_->RowsAffected();
    processor_.reset();
  }
  SetDatabaseUse(kPrepareUseFlag, false);
}

int64_t TQELQuery::RowsAffected() const {
  // While a processor exists it answers, and -1 before its first run; afterwards the count saved
  // by Unprepare answers.
  if (processor_) return ran_ ? processor_->RowsAffected() : -1;
  return rows_affected_;
}

void TQELQuery::FillFromMaster() {
  platform::TDataSource* source = link_.DataSource();
  if (source == nullptr || source->DataSet() == nullptr) return;
  platform::TDataSet* master = source->DataSet();
  for (int i = 0; i < params_.Count(); ++i) {
    platform::TParam& param = params_[i];
    // A parameter the caller set is never overwritten by the master.
    if (param.Bound()) continue;
    platform::TField* field = master->FindField(param.Name());
    if (field == nullptr) continue;
    param.AssignField(*field);
    // Marked unbound again so the next run refills it from whatever record the master is on.
    param.SetBound(false);
    // A null master value with no known type is given integer type so the engine still receives a
    // typed parameter.
    if (param.IsNull() && param.DataType() == platform::ftUnknown) {
      param.SetDataType(platform::ftInteger);
    }
  }
}

namespace {

// The engine type a parameter of a declared type is bound as: memo texts
// become strings, wide memos wide strings, BLOBs and pictures binary BLOBs;
// the others map as fields of that type do.
TQELBaseFieldType BoundType(platform::TFieldType type) {
  switch (type) {
    case platform::ftUnknown:
      return bftUnknown;
    case platform::ftMemo:
    case platform::ftFmtMemo:
      return bftString;
    case platform::ftWideMemo:
      return bftWideString;
    case platform::ftBlob:
    case platform::ftGraphic:
      return bftBlob;
    default:
      break;
  }
  try {
    // Types without an engine column type throw here, and such a parameter falls back to being
    // bound in its variant's own form.
    return AdvancedToBaseType(FieldTypeToAdvancedType(type));
  } catch (const EQELException&) {
    // A type without an engine column type is bound in its variant's form.
    return bftUnknown;
  }
}

}  // namespace

void TQELQuery::BindParams() {
  // The engine list is rebuilt on every run in Params order, one entry per parameter, so values
  // changed since the last run are always used.
  TQELSQLParams& target = processor_->Params();
  target.Clear();
  for (int i = 0; i < params_.Count(); ++i) {
    const platform::TParam& param = params_[i];
    TQELSQLParam& value = target.AddParam();
    value.SetName(param.Name());
    const TQELBaseFieldType type = BoundType(param.DataType());
    // A declared type is sticky in the engine value: the assignment below
    // converts the parameter's value into it.
    if (type != bftUnknown) value.Clear(type);
    // A null parameter stays as cleared: a typed null when a type was declared, an untyped one
    // otherwise.
    if (param.IsNull()) continue;
    value.AssignFromPlatformVariant(param.Value());
  }
}

void TQELQuery::PrepareRun() {
  // An empty text fails here with 20034 before CreateProcessor's own length check (30142) is
  // reached.
  if (sql_.empty()) throw EQELException(20034, "No SQL statement available");
  if (!processor_) {
    try {
      CreateProcessor();
    } catch (...) {
      Unprepare();
      throw;
    }
  }
  // Master values are filled before binding so that they reach the engine in this run.
  FillFromMaster();
  BindParams();
}

void TQELQuery::InternalOpen() {
  // With a cursor already present, as after ReopenOnCursor, the statement is not run again.
  if (Cursor() == nullptr) {
    // No prompt may interrupt obtaining the cursor.
    TQELSession* session = TQELSessionList::Instance().FindSessionOrNull(SessionName());
    TQELDatabase* database = session != nullptr ? session->FindDatabase(DatabaseName()) : nullptr;
    struct Silent {
      TQELDatabase* database;
      bool was;
      ~Silent() {
        if (database != nullptr) database->SilentMode = was;
      }
    } silent{database, database != nullptr && database->SilentMode};
    if (database != nullptr) database->SilentMode = true;
    PrepareRun();
    TQELTable* result = processor_->ExecSQL();
    // The run is recorded before the result check, so a statement without a result set still
    // leaves a count for Unprepare.
    ran_ = true;
    last_run_no_cursor_ = result == nullptr;
    if (result == nullptr) {
      platform::DatabaseError("The statement returns no result set", Name());
    }
    // A result is read-only when the processor says so or the database is read-only.
    SetReadOnly(processor_->ReadOnly() || (database != nullptr && database->ReadOnly));
    SetSharedCursor(result->Cursor());
  }
  TQELDataSet::InternalOpen();
}

void TQELQuery::InternalClose() {
  TQELDataSet::InternalClose();
  // An explicit Prepare or a running ExecSQL holds the database, and then the processor survives
  // the close; otherwise the implicit preparation ends here.
  if (!HoldsDatabase()) Unprepare();
}

void TQELQuery::CloseForDatabase() {
  TQELDataSet::CloseForDatabase();
  // The database is going away, so the processor goes even when the query was explicitly prepared.
  Unprepare();
}

void TQELQuery::ExecSQL() {
  // ExecSQL works only on a closed query, and it does not consult ReadOnly.
  CheckInactive();
  SetDatabaseUse(kExecUseFlag, true);
  struct Release {
    TQELQuery& query;
    // The exec flag is released on every exit, including exceptions.
    ~Release() { query.SetDatabaseUse(kExecUseFlag, false); }
  } release{*this};
  PrepareRun();
  processor_->ExecSQL();
  // The result of a SELECT run this way is not kept.
  processor_->Clear();
  // Marking the run as cursorless lets Unprepare keep the count; the processor itself stays, so
  // RowsAffected reads it until Unprepare.
  ran_ = true;
  last_run_no_cursor_ = true;
}

void TQELQuery::PSSetParams(const platform::TParams& params) {
  // An empty list leaves the current parameters as they are; closing makes the next open bind the
  // new values.
  if (params.Count() > 0) params_.Assign(params);
  Close();
}

void TQELQuery::Refresh() {
  if (!Active()) return;
  // A read-only result is a copy that does not follow later writes, so only a rerun shows them.
  if (ReadOnly()) {
    Reopen();
  } else {
    TQELDataSet::Refresh();
  }
}

void TQELQuery::Reopen() {
  // Controls are re-enabled by the guard even when reopening throws.
  DisableControls();
  struct Enable {
    TQELQuery& query;
    ~Enable() { query.EnableControls(); }
  } enable{*this};
  platform::TDataSource* source = link_.DataSource();
  platform::TDataSet* master = source != nullptr ? source->DataSet() : nullptr;
  // With a master, the query reruns only when the master is open and not entering a key; otherwise
  // it is left as it is.
  if (master == nullptr || (master->Active() && master->State() != platform::dsSetKey)) {
    Close();
    Open();
  }
}

// ---------------------------------------------------------------- provider

namespace {

class QueryStatementExecutor : public TQELStatementExecutor {
 public:
  int64_t Execute(const std::string& database_name, const std::string& session_name,
                  bool in_memory, const std::string& sql,
                  const platform::TParams* params) override {
    // A temporary query per statement, destroyed on return, so no state carries over from one
    // provider statement to the next.
    TQELQuery query;
    query.SetDatabaseName(database_name);
    // An empty session name leaves the query's default session in place.
    if (!session_name.empty()) query.SetSessionName(session_name);
    query.SetInMemory(in_memory);
    query.SetSQLText(sql);
    if (params != nullptr && params->Count() > 0) query.Params().AssignValues(*params);
    query.ExecSQL();
    // Read before the query is destroyed, while its processor still holds the count.
    return query.RowsAffected();
  }
};

}  // namespace

void InstallQueryStatementExecutor() {
  static QueryStatementExecutor executor;
  // An executor already installed is kept; the function-local static outlives every caller.
  if (StatementExecutor() == nullptr) SetStatementExecutor(&executor);
}

}  // namespace qel
