// TQELSearchExpression: an SQL condition as the table data uses it to
// search, filter and locate records.
//
// The SQL engine, which compiles and evaluates expressions, sits above the
// table data; it hands its conditions down through this interface. Besides
// answering for one record, an expression may offer key conditions on the
// table's indexes that every record it accepts satisfies (a = 5 gives an
// equality on an index led by a), so that a search can be driven by an index
// instead of reading every record. The expression itself is still evaluated
// on every candidate, so a key condition only has to be implied by it.
#pragma once

#include <cstdint>

namespace qel {

class TQELFieldDefs;
class TQELIndexDefs;
class TQELScanSearchConditionArray;

class TQELSearchExpression {
 public:
  virtual ~TQELSearchExpression() = default;

  // Whether the record (record-buffer layout of the table) satisfies the
  // condition; an unknown (NULL) outcome does not.
  virtual bool Evaluate(const uint8_t* record) const = 0;

  // Appends key conditions implied by the expression, each naming this
  // expression as its source. The default offers none.
  virtual void AddKeyConditions(const TQELFieldDefs& fields, const TQELIndexDefs& indexes,
                                TQELScanSearchConditionArray& conditions) const {
    (void)fields;
    (void)indexes;
    (void)conditions;
  }
};

}  // namespace qel
