// How an expression runs the query expressions it contains (scalar
// sub-queries, IN, EXISTS, ANY / ALL). The statement processor implements
// these interfaces; the expression parser only finds where a sub-query's
// tokens begin and end and hands them over.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/core/values/field_types.h"
#include "engine/core/values/qel_variant.h"

namespace qel {

class TQELColumnSource;
class TQELLexer;

// The rows of one run of a query expression, read forward once.
class TQELQueryResult {
 public:
  virtual ~TQELQueryResult() = default;
  virtual int32_t FieldCount() const = 0;
  // Moves to the next row; false past the last.
  virtual bool Next() = 0;
  // A field of the current row (a sub-query's kept rows hold the first
  // column only: all an expression reads of them).
  virtual void GetValue(int32_t field_no, TQELVariant& value) const = 0;
};

// A parsed query expression, run as often as its user needs.
class TQELPreparedQuery {
 public:
  virtual ~TQELPreparedQuery() = default;
  // Whether it reads columns of the enclosing query's row (a correlated
  // sub-query); one that does not is run once and its rows kept.
  virtual bool DependsOnOuterRow() const = 0;
  // The declared type of its first result column.
  virtual TQELAdvancedFieldType FirstColumnType() const = 0;
  // Runs it; `outer` gives the enclosing row's columns (may be null).
  virtual std::unique_ptr<TQELQueryResult> Run(const TQELColumnSource* outer) = 0;
};

class TQELQueryRunner {
 public:
  virtual ~TQELQueryRunner() = default;
  // Parses the query expression held by tokens [first_token, end_token) of
  // the lexer's current command (the parentheses around it excluded).
  // Raises the parse errors of the statement grammar.
  virtual std::unique_ptr<TQELPreparedQuery> Prepare(const TQELLexer& lexer, int32_t first_token,
                                                     int32_t end_token) = 0;
};

}  // namespace qel
