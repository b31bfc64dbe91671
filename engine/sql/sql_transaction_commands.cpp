/*
 * Parses and runs START TRANSACTION, COMMIT and ROLLBACK. Each constructor checks the tokens the
 * lexer holds when the command is built, and fails with its own error numbers on a blank command
 * or a wrong first word. Each Execute then calls the matching transaction method of the context's
 * database.
 */
#include "engine/sql/sql_transaction_commands.h"

#include "engine/api/qel_database.h"
#include "engine/codec/qel_exception.h"
#include "engine/sql/sql_data_commands.h"

namespace qel {

TQELSQLStartTransaction::TQELSQLStartTransaction(TQELLexer& lexer, const TQELSQLContext& context)
    : TQELSQLCommand(lexer, context) {
  if (AtEnd()) throw EQELException(30457, kBlankCommand);
  if (!IsWord(rwSTART)) FailExpected(30458, "START");
  ExpectWord(rwTRANSACTION, "TRANSACTION", 30460, 30459);
  // Advance returns true only when another token follows TRANSACTION, and any such token is
  // refused as trailing text.
  if (Advance()) {
    Fail(20260, "End of SQL command expected, but '%s' found at line %d, column %d");
  }
}

void TQELSQLStartTransaction::Execute(bool /*top_level*/) {
  ContextDatabase(Context()).StartTransaction();
}

TQELSQLCommit::TQELSQLCommit(TQELLexer& lexer, const TQELSQLContext& context)
    : TQELSQLCommand(lexer, context) {
  if (AtEnd()) throw EQELException(30461, kBlankCommand);
  if (!IsWord(rwCOMMIT)) FailExpected(30462, "COMMIT");
  // Any words may follow (COMMIT WORK, ...); FLUSH among them flushes.
  while (Advance()) {
    // Every token after COMMIT is skipped without a check, and a FLUSH anywhere among them sets
    // flush_, so COMMIT WORK FLUSH flushes.
    if (IsWord(rwFLUSH)) flush_ = true;
  }
}

// Commit receives flush_ exactly as the constructor left it.
void TQELSQLCommit::Execute(bool /*top_level*/) { ContextDatabase(Context()).Commit(flush_); }

TQELSQLRollback::TQELSQLRollback(TQELLexer& lexer, const TQELSQLContext& context)
    : TQELSQLCommand(lexer, context) {
  if (AtEnd()) throw EQELException(30463, kBlankCommand);
  // Unlike START TRANSACTION, tokens after ROLLBACK are not read here.
  if (!IsWord(rwROLLBACK)) FailExpected(30464, "ROLLBACK");
}

void TQELSQLRollback::Execute(bool /*top_level*/) { ContextDatabase(Context()).Rollback(); }

}  // namespace qel
