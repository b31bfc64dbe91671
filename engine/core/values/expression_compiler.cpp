/*
 * Keeps the installed compiler in an atomic pointer, so no lock is needed; it is nullptr until one
 * is set, and setting nullptr removes it.
 */
#include "engine/core/values/expression_compiler.h"

#include <atomic>

namespace qel {

namespace {
std::atomic<TQELExpressionCompiler*> g_compiler{nullptr};
}  // namespace

TQELExpressionCompiler* ExpressionCompiler() { return g_compiler.load(); }

void SetExpressionCompiler(TQELExpressionCompiler* compiler) { g_compiler.store(compiler); }

}  // namespace qel
