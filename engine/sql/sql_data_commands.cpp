/*
 * Parses and runs INSERT, UPDATE and DELETE. INSERT reads its target, an optional column list and
 * either VALUES rows of expressions or a query, then appends rows to a TQELTargetTable opened for
 * each run. UPDATE and DELETE copy their table reference and WHERE clause into a private lexer as
 * "select * from ...", parse that as a live SELECT, and at run time change each row it yields
 * through a second table opened on the same target, positioned by bookmark. Outside a transaction
 * every write runs inside a WriteBatch, which holds the table write locks and undoes the batch
 * unless Finish was reached. UPDATE retries the whole statement on lock refusals, pausing its
 * StatementLock between attempts.
 */
#include "engine/sql/sql_data_commands.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "engine/api/engine_error.h"
#include "engine/api/qel_database.h"
#include "engine/api/qel_session.h"
#include "engine/api/qel_table.h"
#include "engine/codec/qel_exception.h"
#include "engine/core/sessions/cursor.h"
#include "engine/core/values/cursor_lock_waits.h"
#include "engine/core/values/field_defs.h"
#include "engine/sql/column_source.h"
#include "engine/sql/sql_expression.h"
#include "engine/sql/sql_select.h"
#include "platform/data/field.h"
#include "platform/text/identifier.h"

namespace qel {
namespace {

// Lock kinds given to the cursor's LockTable and UnlockTable: 4 is the write lock WriteBatch waits
// for, 3 the lock against editors it tries once.
constexpr uint8_t kWriteLockKind = 4;
constexpr uint8_t kExclusiveWriteLockKind = 3;

// The dataset field number of a column of the target.
int32_t ColumnNo(TQELTable& table, const std::string& name) {
  // Fields are scanned in order and the first one SameIdentifier matches wins; a name no field
  // matches raises 10305 naming the column and the table.
  for (int i = 0; i < table.FieldCount(); ++i) {
    if (platform::SameIdentifier(table.Fields()[i]->FieldName(), name)) return i;
  }
  throw EQELException(10305, "Column '%s' not found in table '%s'", {name, table.TableName()});
}

// The generated SELECT's tokens carry the line, column and offset of `at`, so errors raised while
// parsing it point into the user's statement.
TToken Word(int32_t word, const char* text, const TToken& at) {
  TToken token;
  token.TokenType = tktReservedWord;
  token.ReservedWordNo = static_cast<int16_t>(word);
  token.Text = text;
  token.LineNum = at.LineNum;
  token.ColumnNum = at.ColumnNum;
  token.Offset = at.Offset;
  return token;
}

// The "*" is built as a plain string token, the kind the SELECT parser reads symbols as.
TToken Star(const TToken& at) {
  TToken token;
  token.TokenType = tktString;
  token.Text = "*";
  token.LineNum = at.LineNum;
  token.ColumnNum = at.ColumnNum;
  token.Offset = at.Offset;
  return token;
}

// The write locks and the batch of a statement outside a transaction:
// kind 4 waited for (`code` when refused), kind 3 tried once; the batch is
// undone unless Finish ran. Everything is given back on every path.
// The database lock of a cursor, held for a whole UPDATE or DELETE and let
// go while it waits for a table lock.
class StatementLock {
 public:
  // The lock is taken on construction; held_ records whether it is held, so the destructor unlocks
  // only a lock that Pause re-took.
  explicit StatementLock(TQELCursor& cursor) : cursor_(cursor) { cursor_.Lock(); }
  ~StatementLock() {
    if (held_) cursor_.Unlock();
  }
  StatementLock(const StatementLock&) = delete;
  StatementLock& operator=(const StatementLock&) = delete;

  // Sleeps `ms` without the lock.
  void Pause(int32_t ms) {
    // held_ is cleared before the sleep, so if re-locking throws, the destructor does not unlock a
    // lock that is no longer held.
    cursor_.Unlock();
    held_ = false;
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    cursor_.Lock();
    held_ = true;
  }

 private:
  TQELCursor& cursor_;
  bool held_ = true;
};

class WriteBatch {
 public:
  // Without `statement_lock` the write lock is waited for inside the cursor;
  // with it, asked for once per attempt, the database lock let go between.
  WriteBatch(TQELCursor& cursor, int32_t code, StatementLock* statement_lock = nullptr)
      : cursor_(cursor) {
    // Wait policy from CursorLockWaits().sql_write_table. With `statement_lock` and attempts = 3:
    // try, pause, try, pause, try; there is no pause after the last refusal.
    bool locked = false;
    const TQELLockWait wait = CursorLockWaits().sql_write_table;
    if (statement_lock == nullptr) {
      locked = cursor_.LockTable(kWriteLockKind, wait.attempts, wait.delay_ms);
    } else {
      for (int32_t attempt = 1; attempt <= wait.attempts; ++attempt) {
        locked = cursor_.LockTable(kWriteLockKind, 1, 0);
        if (locked) break;
        if (attempt < wait.attempts) statement_lock->Pause(wait.SleepMs());
      }
    }
    // A refusal raises `code`: 20224 for INSERT, 20223 for UPDATE and DELETE.
    if (!locked) throw EQELException(code, "Table is locked");
    write_lock_ = true;
    // Refused while others edit rows of the table; the statement then goes
    // on without it and meets their record locks row by row.
    exclusive_lock_ = cursor_.LockTableAgainstEditors(kExclusiveWriteLockKind);
    // The batch begins only after the write lock, and the attempt at the exclusive lock, are done.
    cursor_.BeginBatch();
    in_batch_ = true;
  }
  // in_batch_ is cleared before EndBatch, so the destructor never cancels a batch whose end was
  // attempted, even when EndBatch throws.
  void Finish() {
    in_batch_ = false;
    cursor_.EndBatch();
  }
  // Steps run in reverse order of acquisition: cancel the batch, then drop the exclusive lock,
  // then the write lock. Each has its own try, so one failing step never skips the rest.
  ~WriteBatch() {
    if (in_batch_) {
      try {
        cursor_.CancelBatch();
      } catch (...) {
      }
    }
    // Giving a lock back must not mask the statement's own failure.
    try {
      if (exclusive_lock_) cursor_.UnlockTable(kExclusiveWriteLockKind);
    } catch (...) {
    }
    try {
      if (write_lock_) cursor_.UnlockTable(kWriteLockKind);
    } catch (...) {
    }
  }
  WriteBatch(const WriteBatch&) = delete;
  WriteBatch& operator=(const WriteBatch&) = delete;

 private:
  TQELCursor& cursor_;
  bool write_lock_ = false;
  bool exclusive_lock_ = false;
  bool in_batch_ = false;
};

// The current record of a dataset as the columns of an expression: the
// old values an UPDATE computes its new values from.
class DataSetColumns : public TQELColumnSource {
 public:
  // UPDATE binds its SET expressions to this, so their column references read the writer's current
  // record.
  DataSetColumns(TQELTable& table, std::string alias) : table_(table), alias_(std::move(alias)) {}

  bool FindColumn(std::string_view table, std::string_view column,
                  TQELColumnInfo& info) const override {
    // An empty qualifier matches any table. With alias "x" on table t, both "x.s" and "t.s"
    // resolve, while "y.s" returns false.
    if (!table.empty() && !platform::SameIdentifier(table, table_.TableName()) &&
        !platform::SameIdentifier(table, alias_)) {
      return false;
    }
    for (int i = 0; i < table_.FieldCount(); ++i) {
      if (!platform::SameIdentifier(table_.Fields()[i]->FieldName(), column)) continue;
      const TQELFieldDef& def = table_.Cursor()->FieldDefs().Field(i);
      info.column_no = i;
      info.type = def.AdvancedType();
      info.size = def.Size();
      // Columns are reported under the alias when one is given, otherwise under the table name.
      info.table_name = alias_.empty() ? table_.TableName() : alias_;
      info.column_name = table_.Fields()[i]->FieldName();
      return true;
    }
    return false;
  }
  // The value comes from wherever the dataset stands, so the caller must position it
  // (GotoBookmark) first.
  void ReadColumn(int32_t column_no, TQELVariant& value) const override {
    table_.ReadFieldValue(column_no, value);
  }

 private:
  TQELTable& table_;
  std::string alias_;
};

// The bookmarks of every row of a result, taken before any row changes so
// that a changed row is never met again.
std::vector<platform::TBookmark> Bookmarks(TQELTable& result) {
  // Walks the result from First to Eof, so the result is left at its end.
  std::vector<platform::TBookmark> marks;
  for (result.First(); !result.Eof(); result.Next()) marks.push_back(result.GetBookmark());
  return marks;
}

// A target counts as in memory if the statement says MEMORY, the context is in memory, or the
// context's database is named MEMORY.
bool IsMemoryTarget(const TQELSQLTarget& target, const TQELSQLContext& context) {
  return target.in_memory || context.in_memory ||
         platform::SameIdentifier(context.database_name, "MEMORY");
}

// A failure a later attempt may get past: another session held a lock.
bool IsLockRefusal(const EQELException& e) {
  // Only these three native codes count as lock refusals worth another attempt; every other
  // failure propagates.
  switch (e.NativeError()) {
    case 20223:
    case 20224:
    case 20225:
      return true;
    default:
      return false;
  }
}

}  // namespace

// A qualified target opens its own database via OpenQualifiedDatabase, using the password and
// `database_prefix`, and names the table after it. Otherwise the context's database is used. The
// table is opened only when `open` is set.
TQELTargetTable::TQELTargetTable(const TQELSQLTarget& target, const TQELSQLContext& context,
                                 bool open, std::string_view database_prefix) {
  if (!target.database.empty()) {
    database = OpenQualifiedDatabase(target.database, target.password, context, database_prefix);
    table.SetDatabaseName(database->DatabaseName());
  } else {
    table.SetDatabaseName(context.database_name);
  }
  if (!context.session_name.empty()) table.SetSessionName(context.session_name);
  // Memory mode comes from either the statement's MEMORY word or the context.
  if (target.in_memory || context.in_memory) table.SetInMemory(true);
  table.SetTableName(target.table);
  if (open) table.Open();
}

// The table is closed before the database it was opened in.
TQELTargetTable::~TQELTargetTable() {
  // Nothing here may mask the statement's own failure.
  try {
    table.Close();
  } catch (...) {
  }
  if (database) {
    try {
      database->Close();
    } catch (...) {
    }
  }
}

// False when the session or database cannot be found or is not connected. Callers then take their
// own WriteBatch instead of joining a transaction.
bool InTransaction(const TQELSQLContext& context) {
  TQELSession* session = TQELSessionList::Instance().FindSessionOrNull(context.session_name);
  if (session == nullptr) return false;
  TQELDatabase* database = session->FindDatabase(context.database_name);
  return database != nullptr && database->Connected() && database->InTransaction();
}

// Returns the session's database of that name if it has one, otherwise opens it by name in that
// session.
TQELDatabase& ContextDatabase(const TQELSQLContext& context) {
  TQELSession& session = TQELSessionList::Instance().FindSession(context.session_name);
  TQELDatabase* database = session.FindDatabase(context.database_name);
  if (database != nullptr) return *database;
  return session.OpenDatabase(context.database_name);
}

// ------------------------------------------------------------ INSERT

TQELSQLInsert::TQELSQLInsert(TQELLexer& lexer, const TQELSQLContext& context)
    : TQELSQLCommand(lexer, context) {
  // The command stands on its first word; nothing at all is a blank command (30204).
  if (AtEnd()) throw EQELException(30204, kBlankCommand);
  if (!Advance()) FailEnd(30205);
  if (!IsWord(rwINTO)) FailExpected(30206, "INTO");
  // Expect moves to the table name. A MEMORY word there (a reserved word kTableNameTokens allows)
  // marks the target in memory and is stepped over.
  Expect(kTableNameTokens, 30207, kTableNameExpected, 30209);
  if (IsWord(rwMEMORY)) {
    target.in_memory = true;
    Expect(kTableNameTokens, 30207, kTableNameExpected, 30209);
  }
  std::string name = NameOf(Current(), 30207, kTableNameExpected);
  TToken next;
  // Peeks without moving the cursor. A dot makes the first name the database: "INSERT INTO db.t"
  // gives database "db" and table "t".
  Lexer().LookAheadToken(next);
  if (next.TokenType == tktDot) {
    Advance();
    Expect(kTableNameTokens, 30208, kTableNameExpected, 30209);
    target.database = name;
    name = NameOf(Current(), 30208, kTableNameExpected);
  }
  target.table = name;
  if (!Advance()) FailEnd(30203);
  // The password is a quoted string or a bound, non-null parameter. The error shows "***" instead
  // of the token so the value is never echoed.
  if (IsWord(rwPASSWORD)) {
    if (!Advance()) FailEnd(30211);
    if (Current().TokenType == tktQuotedString) {
      target.password = Current().Text;
    } else if (Current().TokenType == tktParameter && Current().ParamValue &&
               !Current().ParamValue->IsNull()) {
      target.password = Current().ParamValue->AsString();
    } else {
      throw EQELException(30210, kPasswordExpected,
                          {"***", Current().LineNum, Current().ColumnNum});
    }
    if (!Advance()) FailEnd(30203);
  }
  // A "(" opens a column list unless the token after it is SELECT or another "(", which start a
  // parenthesised query. "INSERT INTO t (id, s) VALUES ..." reads columns; "INSERT INTO t (SELECT
  // ...)" falls through to the query branch.
  if (Current().TokenType == tktLeftParenthesis && !TQELLexer::IsReservedWord(next, rwSELECT)) {
    TToken after;
    Lexer().LookAheadToken(after);
    if (!TQELLexer::IsReservedWord(after, rwSELECT) && after.TokenType != tktLeftParenthesis) {
      while (true) {
        Expect(kNameTokens, 2156, kFieldNameExpected, 30211);
        columns.push_back(NameOf(Current(), 2156, kFieldNameExpected));
        if (!Advance()) FailEnd(30211);
        if (Current().TokenType == tktComma) continue;
        if (Current().TokenType == tktRightParenthesis) break;
        Fail(30212, "')' or ',' symbol expected, but '%s' found at line %d, column %d");
      }
      if (!Advance()) FailEnd(30213);
    }
  }
  if (IsWord(rwVALUES)) {
    if (!Advance()) FailEnd(30213);
    while (true) {
      if (Current().TokenType != tktLeftParenthesis) {
        Fail(30214, "'(' symbol expected, but '%s' found at line %d, column %d");
      }
      // The "(" of the row is kept to locate a row-length error.
      const TToken open = Current();
      std::vector<std::unique_ptr<TQELExpression>> row;
      std::vector<Position> positions;
      while (true) {
        if (!Advance()) FailEnd(30213);
        // Each value's position is recorded so Execute can point at the first value that has no
        // column.
        positions.push_back({Current().LineNum, Current().ColumnNum});
        auto value = std::make_unique<TQELExpression>();
        // The expression gets the query runner, database and session so sub-queries inside a value
        // can run.
        value->QueryRunner = context.runner;
        value->DatabaseName = context.database_name;
        value->SessionName = context.session_name;
        try {
          value->ParseValueExpression(Lexer());
        } catch (const EQELException& e) {
          // A token that cannot be read as a value names the value it spoils.
          if (e.NativeError() != 30064) throw;
          Fail(30357, "Error parsing parameter '%s' at line %d, column %d");
        }
        // The expression parser moved the shared lexer, so the cached token is re-read.
        Sync();
        row.push_back(std::move(value));
        if (Current().TokenType == tktComma) continue;
        if (Current().TokenType == tktRightParenthesis) break;
        if (AtEnd()) FailEnd(30213);
        Fail(30212, "')' or ',' symbol expected, but '%s' found at line %d, column %d");
      }
      // Every row must fill the column list, checked before anything is
      // written.
      if (!columns.empty() && columns.size() != row.size()) {
        throw EQELException(
            20259,
            "Number of field names does not equal the number of field values: %d <> %d. Found "
            "at line %d, column %d",
            {static_cast<int32_t>(columns.size()), static_cast<int32_t>(row.size()),
             open.LineNum, open.ColumnNum});
      }
      rows.push_back(std::move(row));
      value_positions_.push_back(std::move(positions));
      // Steps past ")"; a following comma starts the next row, as in "VALUES (1, 'a'), (2, 'b')".
      Advance();
      if (Current().TokenType != tktComma) break;
      if (!Advance()) FailEnd(30213);
    }
  } else {
    // Query branch: a leading "(" followed by SELECT is consumed here and its ")" is required
    // after the query.
    bool open = false;
    if (Current().TokenType == tktLeftParenthesis) {
      TToken after;
      Lexer().LookAheadToken(after);
      if (TQELLexer::IsReservedWord(after, rwSELECT)) {
        open = true;
        Advance();
      }
    }
    // The query runs on a copy of the context with request_live off, so it yields a result
    // separate from the table being written.
    TQELSQLContext materialised = context;
    materialised.request_live = false;
    query_position_ = {Current().LineNum, Current().ColumnNum};
    query = std::make_unique<TQELSQLUnion>(Lexer(), materialised);
    Sync();
    if (open) {
      if (Current().TokenType != tktRightParenthesis) {
        throw EQELException(20256, "Missing symbol ')' at line %d, column %d",
                            {Current().LineNum, Current().ColumnNum});
      }
      Advance();
    }
  }
  // Any token left after the values or the query raises 20260.
  if (!AtEnd()) {
    Fail(20260, "End of SQL command expected, but '%s' found at line %d, column %d");
  }
}

TQELSQLInsert::~TQELSQLInsert() = default;

void TQELSQLInsert::Execute(bool /*top_level*/) {
  // The target is opened on each run and closed by TQELTargetTable's destructor, on failure too.
  TQELTargetTable target_table(target, Context());
  TQELTable& table = target_table.table;
  std::vector<int32_t> by_name;
  for (const std::string& column : columns) by_name.push_back(ColumnNo(table, column));
  // `at`: where the i-th value of the row (or of the query's columns) stands.
  auto column_of = [&](size_t i, size_t count, const Position& at) -> int32_t {
    if (by_name.size() == count) return by_name[i];
    if (static_cast<int>(i) >= table.FieldCount()) {
      throw EQELException(20259,
                          "Number of field names does not equal the number of field values: %d "
                          "<> %d. Found at line %d, column %d",
                          {table.FieldCount(), static_cast<int32_t>(count), at.line, at.column});
    }
    return static_cast<int32_t>(i);
  };
  // Every row fits the table before anything is written.
  if (by_name.empty()) {
    const size_t width = static_cast<size_t>(table.FieldCount());
    for (size_t r = 0; r < rows.size(); ++r) {
      if (rows[r].size() > width) column_of(width, rows[r].size(), value_positions_[r][width]);
    }
  }
  // The source query runs before any write lock is taken.
  if (query) query->Execute(true);
  TQELTable* source = query ? query->GetResultDataSet() : nullptr;
  std::unique_ptr<WriteBatch> batch;
  // Inside a transaction the rows join it. Otherwise, if any row fails, the batch is cancelled by
  // WriteBatch's destructor because Finish is never reached.
  if (!InTransaction(Context())) {
    batch = std::make_unique<WriteBatch>(*table.Cursor(), 20224);
  }
  // A failing row is cancelled so the table does not stay in insert state; row_count_ counts
  // posted rows only.
  auto append = [&](const std::function<void()>& fill) {
    table.Append();
    try {
      fill();
      table.Post();
    } catch (...) {
      table.Cancel();
      throw;
    }
    ++row_count_;
  };
  if (source != nullptr) {
    const size_t count = static_cast<size_t>(source->FieldCount());
    for (source->First(); !source->Eof(); source->Next()) {
      append([&] {
        for (size_t i = 0; i < count; ++i) {
          TQELVariant value;
          source->ReadFieldValue(static_cast<int32_t>(i), value);
          // Query columns map by the list or by position; an error points at where the query
          // starts.
          table.WriteFieldValue(column_of(i, count, query_position_), value);
        }
      });
    }
  } else {
    for (size_t r = 0; r < rows.size(); ++r) {
      auto& row = rows[r];
      append([&] {
        for (size_t i = 0; i < row.size(); ++i) {
          const int32_t column = column_of(i, row.size(), value_positions_[r][i]);
          // Each value is bound to the target's cursor before it is evaluated.
          row[i]->BindToCursor(*table.Cursor());
          const TQELVariant& value = row[i]->GetValue(true);
          table.WriteFieldValue(column, value);
        }
      });
    }
  }
  if (batch) batch->Finish();
}

// ------------------------------------------------------------ UPDATE

namespace {

// Parses the SELECT that UPDATE and DELETE generate from their own tokens,
// as a live result; nothing may follow it.
std::unique_ptr<TQELSQLSelect> ParseGeneratedSelect(TQELLexer& lexer,
                                                    const TQELSQLContext& context) {
  // Parsing restarts at token 0 of the private lexer and asks for a live result. A token left over
  // afterwards means the user's text held more than the SELECT takes.
  lexer.SetCurrentTokenNo(0);
  TQELSQLContext live = context;
  live.request_live = true;
  auto select = std::make_unique<TQELSQLSelect>(lexer, live);
  TToken left;
  if (lexer.GetCurrentToken(left)) {
    throw EQELException(20260, "End of SQL command expected, but '%s' found at line %d, column %d",
                        {TokenText(left), left.LineNum, left.ColumnNum});
  }
  return select;
}

}  // namespace

TQELSQLUpdate::TQELSQLUpdate(TQELLexer& lexer, const TQELSQLContext& context)
    : TQELSQLCommand(lexer, context) {
  if (AtEnd()) throw EQELException(30216, kBlankCommand);
  // The generated SELECT: select * from <the table reference> [WHERE ...].
  select_lexer_ = std::make_unique<TQELLexer>("", true, nullptr);
  select_lexer_->AddCommand();
  // The synthetic tokens take the position of the UPDATE word.
  select_lexer_->AddToken(Word(rwSELECT, "select", Current()));
  select_lexer_->AddToken(Star(Current()));
  select_lexer_->AddToken(Word(rwFROM, "from", Current()));
  Expect(kTableNameTokens, 30217, kTableNameExpected, 30223);
  if (IsWord(rwMEMORY)) {
    target.in_memory = true;
    select_lexer_->AddToken(Current());
    Expect(kTableNameTokens, 30217, kTableNameExpected, 30223);
  }
  std::string name = NameOf(Current(), 30217, kTableNameExpected);
  select_lexer_->AddToken(Current());
  TToken next;
  Lexer().LookAheadToken(next);
  if (next.TokenType == tktDot) {
    Advance();
    select_lexer_->AddToken(Current());
    Expect(kTableNameTokens, 30230, kTableNameExpected, 30223);
    target.database = name;
    name = NameOf(Current(), 30230, kTableNameExpected);
    select_lexer_->AddToken(Current());
  }
  target.table = name;
  if (!Advance()) FailEnd(30223);
  // The alias follows AS, or stands bare as a name or bracketed word, as in "UPDATE t x SET ...";
  // a parameter in that place is refused with 30231.
  if (IsWord(rwAS)) {
    Expect(TokenBit(tktString) | TokenBit(tktQuotedString) | TokenBit(tktBracketedString), 30231,
           kTableNameExpected, 30223);
    target.alias = Current().Text;
    select_lexer_->AddToken(Current());
    if (!Advance()) FailEnd(30223);
  } else if (NameKind(Current()) == tktString || Current().TokenType == tktBracketedString) {
    target.alias = Current().Text;
    select_lexer_->AddToken(Current());
    if (!Advance()) FailEnd(30223);
  } else if (Current().TokenType == tktParameter) {
    Fail(30231, kTableNameExpected);
  }
  // The password goes both to the target and, as two tokens, to the generated SELECT, so both open
  // the protected table.
  if (IsWord(rwPASSWORD)) {
    const TToken word = Current();
    if (!Advance()) FailEnd(30223);
    if (Current().TokenType != tktQuotedString &&
        !(Current().TokenType == tktParameter && Current().ParamValue &&
          !Current().ParamValue->IsNull())) {
      throw EQELException(30238, kPasswordExpected,
                          {"***", Current().LineNum, Current().ColumnNum});
    }
    target.password = Current().TokenType == tktQuotedString ? Current().Text
                                                              : Current().ParamValue->AsString();
    select_lexer_->AddToken(word);
    select_lexer_->AddToken(Current());
    if (!Advance()) FailEnd(30223);
  }
  if (!IsWord(rwSET)) FailExpected(30220, "SET");
  if (!Advance()) FailEnd(30223);
  auto parse_value = [&]() {
    auto value = std::make_unique<TQELExpression>();
    value->QueryRunner = context.runner;
    value->DatabaseName = context.database_name;
    value->SessionName = context.session_name;
    value->ParseValueExpression(Lexer());
    Sync();
    return value;
  };
  // Row form "SET (a, b) = (SELECT ...)": a column list, then a materialised query; any other form
  // is "a = expr, b = expr".
  if (Current().TokenType == tktLeftParenthesis) {
    while (true) {
      Expect(kNameTokens, 30217, kFieldNameExpected, 30223);
      columns.push_back(NameOf(Current(), 30217, kFieldNameExpected));
      if (!Advance()) FailEnd(30223);
      if (Current().TokenType == tktComma) continue;
      if (Current().TokenType != tktRightParenthesis) FailExpected(30494, ")");
      break;
    }
    if (!Advance()) FailEnd(30223);
    if (!IsSymbol("=")) FailExpected(30495, "=");
    if (!Advance()) FailEnd(30223);
    bool open = false;
    if (Current().TokenType == tktLeftParenthesis) {
      open = true;
      if (!Advance()) FailEnd(30223);
    }
    TQELSQLContext materialised = context;
    materialised.request_live = false;
    row_query = std::make_unique<TQELSQLUnion>(Lexer(), materialised);
    Sync();
    // The closing ")" is consumed only when present.
    if (open && Current().TokenType == tktRightParenthesis) Advance();
  } else {
    while (true) {
      if (!Allows(kNameTokens, Current())) Fail(30217, kFieldNameExpected);
      columns.push_back(NameOf(Current(), 30217, kFieldNameExpected));
      if (!Advance()) FailEnd(30223);
      if (!IsSymbol("=")) FailExpected(30221, "=");
      if (!Advance()) FailEnd(30223);
      values.push_back(parse_value());
      if (Current().TokenType != tktComma) break;
      if (!Advance()) FailEnd(30223);
    }
  }
  // After SET only WHERE may follow, otherwise 30222. Every remaining token, to the end of the
  // command, moves to the generated SELECT.
  if (!AtEnd()) {
    if (!IsWord(rwWHERE)) FailExpected(30222, ",");
    // The WHERE clause moves to the generated SELECT, bound values and all.
    do {
      select_lexer_->AddToken(Current());
    } while (Advance());
  }
  select_ = ParseGeneratedSelect(*select_lexer_, context);
}

TQELSQLUpdate::~TQELSQLUpdate() = default;

int64_t TQELSQLUpdate::UpdateRows(TQELTable& result, TQELTable& writer) {
  std::vector<int32_t> targets;
  for (const std::string& column : columns) targets.push_back(ColumnNo(writer, column));
  std::vector<std::unique_ptr<TQELVariant>> row_values;
  // The row query runs once per statement and only its first row is used. A missing row or too few
  // columns leaves a default TQELVariant: "SET (a, b) = (SELECT x ...)" gives a from x and b the
  // default.
  if (row_query) {
    row_query->Execute(true);
    TQELTable* rows = row_query->GetResultDataSet();
    rows->First();
    for (size_t i = 0; i < targets.size(); ++i) {
      TQELVariant value;
      if (!rows->Eof() && static_cast<int>(i) < rows->FieldCount()) {
        rows->ReadFieldValue(static_cast<int32_t>(i), value);
      }
      row_values.push_back(std::make_unique<TQELVariant>());
      row_values.back()->Assign(value, true);
    }
  }
  // Expressions read the writer's record, which GotoBookmark below moves to each row.
  DataSetColumns old_values(writer, target.alias);
  for (auto& value : values) value->BindToOperators(&old_values, nullptr);
  int64_t count = 0;
  // Bookmarks are all taken before any edit, and the writer is moved to each of them in turn.
  for (const platform::TBookmark& mark : Bookmarks(result)) {
    writer.GotoBookmark(mark);
    // Every value is computed from the row as it was before the change.
    std::vector<std::unique_ptr<TQELVariant>> computed;
    // Values are copied out before Edit, so the edit cannot change what later columns of the same
    // row compute from.
    for (auto& value : values) {
      computed.push_back(std::make_unique<TQELVariant>());
      computed.back()->Assign(value->GetValue(true), true);
    }
    // A failure cancels this row's edit and rethrows; the batch, when one is held, undoes the rows
    // already posted.
    writer.Edit();
    try {
      for (size_t i = 0; i < targets.size(); ++i) {
        writer.WriteFieldValue(targets[i], row_query ? *row_values[i] : *computed[i]);
      }
      writer.Post();
    } catch (...) {
      writer.Cancel();
      throw;
    }
    ++count;
  }
  return count;
}

void TQELSQLUpdate::Execute(bool /*top_level*/) {
  // The count check applies only to the "a = expr" form; the row form pads missing values instead.
  if (!row_query && values.size() != columns.size()) {
    throw EQELException(20259,
                        "Number of field names does not equal the number of field values: %d <> "
                        "%d. Found at line %d, column %d",
                        {static_cast<int32_t>(columns.size()), static_cast<int32_t>(values.size()),
                         0, 0});
  }
  // The SELECT runs first; StatementLock then holds its cursor's database lock for the rest of the
  // statement.
  select_->Execute(true);
  TQELTable& result = *select_->GetResultDataSet();
  TQELTargetTable writer(target, Context());
  StatementLock statement_lock(*result.Cursor());
  // Inside a transaction there is no batch and no retry.
  if (InTransaction(Context())) {
    row_count_ = UpdateRows(result, writer.table);
    return;
  }
  // A memory table's batch cannot be undone, so a retry would apply the
  // rows changed before the failure twice.
  const bool may_retry = !IsMemoryTarget(target, Context());
  const TQELLockWait retry = CursorLockWaits().sql_update_retry;
  // Each attempt builds a fresh WriteBatch. On failure its destructor cancels the batch and gives
  // the locks back before the pause, and the next attempt reruns every row of the same result.
  for (int32_t attempt = 1;; ++attempt) {
    try {
      WriteBatch batch(*writer.table.Cursor(), 20223, &statement_lock);
      const int64_t count = UpdateRows(result, writer.table);
      batch.Finish();
      row_count_ = count;
      return;
    } catch (const EQELException& e) {
      // The error is rethrown for a memory target, for a failure that is not a lock refusal, or on
      // the last attempt.
      if (!may_retry || !IsLockRefusal(e) || attempt >= retry.attempts) throw;
    } catch (const EQELEngineError& e) {
      // A row or table another session holds, refused to the cursor.
      const bool refused = e.ErrorCode() == kRecordLocked || e.ErrorCode() == kTableLocked;
      if (!may_retry || !refused || attempt >= retry.attempts) throw;
    }
    statement_lock.Pause(retry.SleepMs());
  }
}

// ------------------------------------------------------------ DELETE

TQELSQLDelete::TQELSQLDelete(TQELLexer& lexer, const TQELSQLContext& context)
    : TQELSQLCommand(lexer, context) {
  // The DELETE word's position is given to the synthetic tokens. Every later token is copied, so
  // "DELETE FROM t WHERE id = 1" becomes "select * FROM t WHERE id = 1".
  const TToken first = Current();
  if (!Advance()) FailEnd(30224);
  // DELETE FROM ... is read as select * FROM ...
  select_lexer_ = std::make_unique<TQELLexer>("", true, nullptr);
  select_lexer_->AddCommand();
  select_lexer_->AddToken(Word(rwSELECT, "select", first));
  select_lexer_->AddToken(Star(first));
  do {
    select_lexer_->AddToken(Current());
  } while (Advance());
  select_ = ParseGeneratedSelect(*select_lexer_, context);
}

TQELSQLDelete::~TQELSQLDelete() = default;

void TQELSQLDelete::Execute(bool /*top_level*/) {
  // Only a single plain table reference can be deleted from; joins and derived tables are refused.
  if (select_->from.size() != 1 || select_->from[0]->kind != TQELTableReference::rkTable) {
    throw EQELException(30224, "Unexpected end of SQL command found at line %d, column %d",
                        {1, 1});
  }
  // The target is rebuilt from the parsed FROM reference, so the writer opens the same database,
  // table and password.
  TQELSQLTarget target;
  target.database = select_->from[0]->database;
  target.table = select_->from[0]->table;
  target.password = select_->from[0]->password;
  target.in_memory = select_->from[0]->in_memory;
  select_->Execute(true);
  TQELTable& result = *select_->GetResultDataSet();
  TQELTargetTable writer(target, Context());
  StatementLock statement_lock(*result.Cursor());
  // Bookmarks are taken before the batch begins and before any row is deleted.
  const std::vector<platform::TBookmark> marks = Bookmarks(result);
  std::unique_ptr<WriteBatch> batch;
  if (!InTransaction(Context())) {
    // DELETE does not retry: one batch, with a refusal raising 20223.
    batch = std::make_unique<WriteBatch>(*writer.table.Cursor(), 20223, &statement_lock);
  }
  for (const platform::TBookmark& mark : marks) {
    writer.table.GotoBookmark(mark);
    writer.table.Delete();
    ++row_count_;
  }
  // If the loop threw, Finish is skipped and the destructor cancels every delete of the batch.
  if (batch) batch->Finish();
}

}  // namespace qel
