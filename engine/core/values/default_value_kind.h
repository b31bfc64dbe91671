// Deciding whether a field's default value is a literal or an SQL expression
// to evaluate whenever a record receives its defaults (CURRENT_DATE, a
// function call, arithmetic).
//
// Only the SQL engine can parse and evaluate expressions, and it sits above
// the definitions, so the decision is made behind TQELDefaultValueKind: the
// SQL engine installs its own when it starts; until then every default is a
// literal. A field definition asks only for text defaults that are not NULL
// and not empty; the installed classifier parses the text and returns a
// compiled expression when the text is one (its root and direct operands are
// no field references, and its value's text differs from the default's own
// text), or none when the default is the literal text.
#pragma once

#include <memory>

#include "engine/core/values/qel_variant.h"

namespace qel {

// A compiled default expression, owned by the field definition.
class TQELDefaultExpression {
 public:
  virtual ~TQELDefaultExpression() = default;
  // The value a new record receives.
  virtual void Evaluate(TQELVariant& result) const = 0;
};

class TQELDefaultValueKind {
 public:
  virtual ~TQELDefaultValueKind() = default;
  // `text_default` is a non-NULL, non-empty value of a string storage type.
  // Returns the compiled expression, or nullptr when it is a literal.
  virtual std::unique_ptr<TQELDefaultExpression> CompileIfExpression(
      const TQELVariant& text_default) const = 0;
};

// The classifier in use; answers "literal" for everything until one is
// installed.
const TQELDefaultValueKind& DefaultValueKind();
// Installs a classifier (which must outlive its use); nullptr restores the
// literal-only one. Install before definitions are built or loaded.
void SetDefaultValueKind(const TQELDefaultValueKind* kind);

}  // namespace qel
