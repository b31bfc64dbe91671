/*
 * Runs a SQL text one command at a time. ExecSQL lexes the text against the parameter collection.
 * For each command, CreateCommand picks the command class from the first reserved word (and, for
 * CREATE, ALTER and DROP, from the word after it); the command is then executed, its row count
 * added and the hook called. When tables are kept open, HoldTables opens one component per
 * unqualified base table a query read. The processor then lends those components to later runs
 * through Borrow, GiveBack and Keep, with held_tables_ as their shared state.
 */
#include "engine/sql/sql_processor.h"

#include <algorithm>

#include "engine/api/qel_table.h"
#include "engine/codec/qel_exception.h"
#include "engine/core/values/meta_object_def.h"
#include "engine/sql/query_runner.h"
#include "engine/sql/sql_data_commands.h"
#include "engine/sql/sql_ddl_commands.h"
#include "engine/sql/sql_select.h"
#include "engine/sql/sql_transaction_commands.h"
#include "platform/text/identifier.h"

namespace qel {
namespace {

constexpr std::string_view kSqlTokenExpected =
    "SQL token expected, but '%s' found at line %d, column %d";
constexpr std::string_view kObjectTypeExpected =
    "Object type keyword expected, but '%s' found at line %d, column %d";

// The token's text, line and column fill the message's %s, %d and %d placeholders in that order.
// Being [[noreturn]] lets the switch in CreateCommand end its cases with a call to it.
[[noreturn]] void Raise(int32_t code, std::string_view message, const TToken& token) {
  throw EQELException(code, message, {TokenText(token), token.LineNum, token.ColumnNum});
}

}  // namespace

TQELSQLProcessor::TQELSQLProcessor(const std::string& database_name,
                                   const std::string& session_name, bool in_memory) {
  context_.database_name = database_name;
  context_.session_name = session_name;
  context_.in_memory = in_memory;
}

TQELSQLProcessor::~TQELSQLProcessor() {
  // The command and lexer are freed first, so anything they still have borrowed is given back or
  // closed before the held components themselves are closed.
  Clear();
  held_tables_.clear();
}

void TQELSQLProcessor::SetKeepTablesOpen(bool keep) {
  keep_tables_open_ = keep;
  // Entries whose component is out on loan are dropped too, so that component's later GiveBack
  // finds no entry and closes the table instead.
  if (!keep) held_tables_.clear();
}

std::vector<std::string> TQELSQLProcessor::HeldTables() const {
  std::vector<std::string> names;
  // Each entry becomes database "." table, for example "MEMORY.A", in the order the tables were
  // first held; entries whose component is lent at the moment are listed as well.
  for (const HeldTable& held : held_tables_) names.push_back(held.database + "." + held.table);
  return names;
}

std::unique_ptr<TQELTable> TQELSQLProcessor::Borrow(const std::string& database,
                                                    const std::string& table) {
  // A component its database closed meanwhile is let go; the run after
  // this one holds the table anew.
  std::erase_if(held_tables_, [](const HeldTable& held) {
    // Only entries with a component present and inactive are dropped; an entry whose component is
    // out on loan has a null component and stays.
    return held.component && !held.component->Active();
  });
  for (HeldTable& held : held_tables_) {
    // While an entry's component is lent it is null, so a second operator asking for the same
    // table gets nullptr and opens its own; each held component serves one operator at a time.
    if (held.component && platform::SameIdentifier(held.database, database) &&
        platform::SameIdentifier(held.table, table)) {
      // The raw address is kept so GiveBack and Keep can find this entry while the component
      // itself is away.
      held.lent = held.component.get();
      return std::move(held.component);
    }
  }
  // nullptr tells the operator that no held component is free for this table, so it opens one
  // itself.
  return nullptr;
}

void TQELSQLProcessor::GiveBack(std::unique_ptr<TQELTable> table) {
  // Entries are matched by the address remembered at Borrow, and only entries currently lent can
  // match. If none matches, the entry was removed meanwhile by SetKeepTablesOpen(false) or Keep,
  // and the table is closed.
  for (HeldTable& held : held_tables_) {
    if (held.lent != nullptr && held.lent == table.get()) {
      held.lent = nullptr;
      held.component = std::move(table);
      return;
    }
  }
  // No longer held (the processor stopped keeping tables): closed.
  table->Close();
}

// The borrower keeps the component, for example as a live result. Removing the entry means a later
// HoldTables finds the table unheld and opens a fresh component for it.
void TQELSQLProcessor::Keep(const TQELTable* table) {
  // The borrower closes it; the next run holds the table anew.
  std::erase_if(held_tables_, [&](const HeldTable& held) { return held.lent == table; });
}

void TQELSQLProcessor::HoldTables(const TQELSQLCommand& command) {
  // Only cursor commands (queries) have tables held for them; INSERT, UPDATE, DELETE, transaction
  // and DDL commands return here.
  const auto* query = dynamic_cast<const TQELSQLCursorCommand*>(&command);
  if (query == nullptr) return;
  std::vector<const TQELTableReference*> tables;
  bool derived = false;
  query->CollectTables(tables, derived);
  for (const TQELTableReference* reference : tables) {
    // A table of a database named in the text is read through a database
    // component of the run only.
    if (!reference->database.empty()) continue;
    // The key is "MEMORY" for in-memory tables and otherwise the processor's database name. For
    // example, table A read by a processor built with in_memory true is held as MEMORY.A.
    const bool in_memory = reference->in_memory || context_.in_memory;
    // Opened the way the statement's table operators open it.
    const std::string database = in_memory ? std::string("MEMORY") : context_.database_name;
    // Database and table are compared ignoring case, and an entry counts as held whether or not it
    // is lent, so a table is never opened twice.
    const bool held = std::any_of(held_tables_.begin(), held_tables_.end(), [&](const auto& h) {
      return platform::SameIdentifier(h.database, database) &&
             platform::SameIdentifier(h.table, reference->table);
    });
    if (held) continue;
    auto component = std::make_unique<TQELTable>();
    if (in_memory) {
      component->SetInMemory(true);
    } else {
      component->SetDatabaseName(database);
    }
    component->SetTableName(reference->table);
    // If Open throws, the exception leaves ExecSQL, the new component is destroyed and nothing is
    // added to the list.
    component->Open();
    held_tables_.push_back(HeldTable{database, reference->table, std::move(component)});
  }
}

void TQELSQLProcessor::Clear() {
  command_.reset();
  lexer_.reset();
}

std::unique_ptr<TQELSQLCommand> TQELSQLProcessor::CreateCommand(TQELLexer& lexer,
                                                                const TQELSQLContext& context) {
  TToken token;
  // A command with no current token is reported as blank (30146). This is separate from 30145,
  // which ExecSQL raises for a text with no commands at all.
  if (!lexer.GetCurrentToken(token)) throw EQELException(30146, "Blank SQL command");
  // A query expression starting with SELECT or '(' is parsed whole by TQELSQLUnion. Any token left
  // after it, such as 'y' in "SELECT id FROM A x y", is error 20260.
  if (token.TokenType == tktLeftParenthesis || TQELLexer::IsReservedWord(token, rwSELECT)) {
    auto query = std::make_unique<TQELSQLUnion>(lexer, context);
    TToken left;
    if (lexer.GetCurrentToken(left)) {
      Raise(20260, "End of SQL command expected, but '%s' found at line %d, column %d", left);
    }
    return query;
  }
  if (token.TokenType != tktReservedWord) Raise(30154, kSqlTokenExpected, token);
  TToken next;
  // The word after the keyword selects the object type for CREATE, ALTER and DROP. has_next is
  // false when the command ends at the keyword.
  const bool has_next = lexer.LookAheadToken(next);
  // The reported column is the one just past the keyword: "ALTER" at column 1 gives 1 + 5 = 6.
  auto end = [&](int32_t code) {
    throw EQELException(code, "Unexpected end of SQL command found at line %d, column %d",
                        {token.LineNum, token.ColumnNum + static_cast<int32_t>(token.Text.size())});
  };
  // Each case either returns a new command or raises, so control never falls into the next case.
  switch (token.ReservedWordNo) {
    case rwINSERT:
      return std::make_unique<TQELSQLInsert>(lexer, context);
    case rwUPDATE:
      return std::make_unique<TQELSQLUpdate>(lexer, context);
    case rwDELETE:
      return std::make_unique<TQELSQLDelete>(lexer, context);
    case rwSTART:
      return std::make_unique<TQELSQLStartTransaction>(lexer, context);
    case rwCOMMIT:
      return std::make_unique<TQELSQLCommit>(lexer, context);
    case rwROLLBACK:
      return std::make_unique<TQELSQLRollback>(lexer, context);
    case rwCREATE:
      if (!has_next) end(30148);
      if (TQELLexer::IsReservedWord(next, rwTABLE)) {
        return std::make_unique<TQELDDLCreateTable>(lexer, context);
      }
      if (TQELLexer::IsReservedWord(next, rwUNIQUE) || TQELLexer::IsReservedWord(next, rwINDEX)) {
        return std::make_unique<TQELDDLCreateIndex>(lexer, context);
      }
      Raise(30147, kObjectTypeExpected, next);
    case rwALTER:
      if (!has_next) end(30152);
      if (TQELLexer::IsReservedWord(next, rwTABLE)) {
        return std::make_unique<TQELDDLAlterTable>(lexer, context);
      }
      Raise(30151, kObjectTypeExpected, next);
    case rwDROP:
      if (!has_next) end(30150);
      if (TQELLexer::IsReservedWord(next, rwTABLE)) {
        return std::make_unique<TQELDDLDropTable>(lexer, context);
      }
      if (TQELLexer::IsReservedWord(next, rwINDEX)) {
        return std::make_unique<TQELDDLDropIndex>(lexer, context);
      }
      Raise(30149, kObjectTypeExpected, next);
    case rwRENAME:
      // RENAME only needs some token after it; the rest is parsed by TQELDDLRenameTable.
      if (!has_next) end(30353);
      return std::make_unique<TQELDDLRenameTable>(lexer, context);
    case rwTRUNCATE:
      return std::make_unique<TQELDDLTruncateTable>(lexer, context);
    default:
      // A reserved word that starts no command, such as WHERE after a semicolon, gives 30153; a
      // first token that is not a reserved word gives 30154 above.
      Raise(30153, kSqlTokenExpected, token);
  }
}

TQELTable* TQELSQLProcessor::ExecSQL() {
  // The counters are reset first, so after a failure rows_affected_ sums only the commands that
  // completed.
  rows_affected_ = 0;
  read_only_ = true;
  // Frees the previous run's command, with its result dataset, and its lexer before the text is
  // lexed again.
  Clear();
  // The sub-query runner is created on the first run and reused by every later run of this
  // processor.
  if (!runner_) runner_ = MakeSubqueryRunner(context_);
  // Each run works on a copy of the context carrying this run's RequestLive and runner and, only
  // while tables are kept, this processor as the table lender.
  TQELSQLContext context = context_;
  context.request_live = RequestLive;
  context.runner = runner_.get();
  if (keep_tables_open_) context.tables = this;
  // The lexer is given this processor's parameter collection, which it uses to resolve the markers
  // of the text.
  lexer_ = std::make_unique<TQELLexer>(sql_, false, &params_);
  if (lexer_->CommandCount() == 0) throw EQELException(30145, "Blank SQL command");
  while (lexer_->GetNextCommand()) {
    // The previous command and its result are freed before the next command is parsed, so only one
    // command is alive at a time.
    command_.reset();
    command_ = CreateCommand(*lexer_, context);
    try {
      command_->Execute(true);
    } catch (...) {
      // What the failing command built goes with it.
      command_.reset();
      // The lexer stays until the next run or Clear, and the effects of earlier commands are not
      // undone.
      throw;
    }
    // Counts add up over the text; for example, two INSERTs writing 2 rows and then 1 row give 3.
    rows_affected_ += command_->RowCount();
    // Tables are held only after a command succeeds. A run's first query therefore opens its own
    // tables, and later runs borrow the held ones.
    if (keep_tables_open_) HoldTables(*command_);
    TQELTable* result = command_->GetResultDataSet();
    if (result != nullptr) result->First();
    // The hook sees each result dataset positioned on its first row, while that command is still
    // alive.
    if (OnCommandExecuted) OnCommandExecuted(result, command_->RowCount());
  }
  // The result and its read-only flag come from the last command; if it yields no result,
  // read_only_ keeps the true set at the start.
  TQELTable* result = command_ ? command_->GetResultDataSet() : nullptr;
  if (result != nullptr) {
    read_only_ = command_->ResultReadOnly();
    result->First();
  }
  return result;
}

}  // namespace qel
