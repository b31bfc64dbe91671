// TQELTableLastAutoIncSource: LASTAUTOINC(table, column) of SQL expressions
// answered by the table component. Each LASTAUTOINC node gets a read-only
// TQELTable opened on its table when the expression is parsed; every
// evaluation asks that table's cursor for the column's last auto-increment
// value, which is the value the session itself last issued when it holds
// one, else the table's counter.
#pragma once

#include <memory>
#include <string>

#include "engine/sql/expression_nodes_scalar.h"

namespace qel {

class TQELTableLastAutoIncSource : public TQELLastAutoIncSource {
 public:
  std::unique_ptr<TQELLastAutoIncReader> Open(const std::string& session,
                                              const std::string& database,
                                              const std::string& table, bool in_memory,
                                              const std::string& column) override;
};

// Makes the table component the source of LASTAUTOINC (idempotent).
void InstallTableLastAutoInc();

}  // namespace qel
