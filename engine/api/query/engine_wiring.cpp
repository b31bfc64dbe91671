// The one place where the engine's layers are wired together at start-up.
//
// Lower layers own the interfaces through which they reach services of the
// layers above them; this file, at the top of the engine, installs the
// implementations when the program starts:
//
//   interface (owner)                          implementation (layer)
//   TQELExpressionCompiler (values)            TQELSqlExpressionCompiler (sql)
//   TQELDefaultValueKind (values)              TQELSqlDefaultValueKind (sql)
//   TQELLastAutoIncSource (sql)                TQELTableLastAutoIncSource (sql,
//                                              over the table component)
//   TQELStatementExecutor (components)         the query component (query)
//
// Datasets reach their databases through TQELDatabaseAccess, which the
// components install themselves (engine/api/qel_session.cpp); the tables
// layer makes its B-tree record indexes through DefaultIndexFactory, both
// sides of which live in that layer.
//
// Nothing calls into this file, so a linker would leave it out of a program
// built from the static libraries; `qelvorne` makes every program that links
// it ask for qel_engine_wiring_anchor (engine/CMakeLists.txt), which pulls
// this object in.
#include "engine/api/query/qel_query.h"
#include "engine/sql/sql_expression_compiler.h"
#include "engine/sql/table_last_autoinc_source.h"

namespace qel {
namespace {

struct TQELEngineWiring {
  TQELEngineWiring() {
    // Filters, defaults and LASTAUTOINC compile through the SQL layer.
    InstallSqlExpressions();
    InstallTableLastAutoInc();
    // Providers run their statements through a query component.
    InstallQueryStatementExecutor();
  }
};

TQELEngineWiring g_engine_wiring;

}  // namespace
}  // namespace qel

extern "C" {
// The symbol `qelvorne` asks the linker for; see the head of this file.
extern const int qel_engine_wiring_anchor;
const int qel_engine_wiring_anchor = 1;
}
