// START TRANSACTION, COMMIT [words, FLUSH among them] and ROLLBACK: the
// transaction of the query's database component.
#pragma once

#include "engine/sql/sql_command.h"

namespace qel {

class TQELSQLStartTransaction : public TQELSQLCommand {
 public:
  TQELSQLStartTransaction(TQELLexer& lexer, const TQELSQLContext& context);
  void Execute(bool top_level) override;
};

class TQELSQLCommit : public TQELSQLCommand {
 public:
  TQELSQLCommit(TQELLexer& lexer, const TQELSQLContext& context);
  void Execute(bool top_level) override;
  bool Flush() const { return flush_; }

 private:
  bool flush_ = false;
};

class TQELSQLRollback : public TQELSQLCommand {
 public:
  TQELSQLRollback(TQELLexer& lexer, const TQELSQLContext& context);
  void Execute(bool top_level) override;
};

}  // namespace qel
