// TQELStatementExecutor: runs one SQL statement for a dataset's provider
// interface. The query component installs it when the SQL statement
// processor is part of the engine; until then executing a statement through
// a provider raises 10541.
#pragma once

#include <cstdint>
#include <string>

namespace platform {
class TParams;
}

namespace qel {

class TQELStatementExecutor {
 public:
  virtual ~TQELStatementExecutor() = default;
  // Runs `sql` with `params` on the database, session and memory setting
  // given; answers the rows affected.
  virtual int64_t Execute(const std::string& database_name, const std::string& session_name,
                          bool in_memory, const std::string& sql,
                          const platform::TParams* params) = 0;
};

TQELStatementExecutor* StatementExecutor();
void SetStatementExecutor(TQELStatementExecutor* executor);

}  // namespace qel
