// TQELExpressionCompiler: how a cursor turns SQL text into a condition.
//
// Filters and LocateByValue are SQL expressions bound to the cursor's
// fields; the SQL engine, which sits above the cursors, compiles them and
// installs itself here when the engine starts. Locate and key searches do
// not come this way: they are built from typed values (field_values_condition.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace qel {

class TQELCursor;
class TQELSearchExpression;
class TQELVariant;

// The bits of a filter's options (TQELCursor::SetFilter, CompileFilter):
// text compares ignoring case; and a string constant ending in "*" is
// compared as a prefix unless foNoPartialCompare is set.
enum TQELFilterOption : uint8_t {
  foCaseInsensitive = 1,
  foNoPartialCompare = 2,
};

class TQELExpressionCompiler {
 public:
  virtual ~TQELExpressionCompiler() = default;
  // A filter over the cursor's visible fields.
  virtual std::unique_ptr<TQELSearchExpression> CompileFilter(TQELCursor& cursor,
                                                              const std::string& text,
                                                              uint8_t options) = 0;
  // "expression = value" (or the option's comparison) over the cursor's
  // fields, the value bound as a typed parameter.
  virtual std::unique_ptr<TQELSearchExpression> CompileValueCondition(
      TQELCursor& cursor, const std::string& expression, const TQELVariant& value,
      uint8_t option) = 0;
};

// The installed compiler, or nullptr before the SQL engine installs one.
TQELExpressionCompiler* ExpressionCompiler();
void SetExpressionCompiler(TQELExpressionCompiler* compiler);

}  // namespace qel
