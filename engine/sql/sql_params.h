// TQELSQLParams: the ordered parameter collection of a statement processor.
// The query component fills it before every execution; the lexer binds the
// markers of the SQL text to it, `:name` by name and the N-th `?` by position.
// Names need not be unique: a look-up finds the first parameter of that name.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/sql/sql_param.h"

namespace qel {

class TQELSQLParams {
 public:
  TQELSQLParams() = default;
  TQELSQLParams(const TQELSQLParams&) = delete;
  TQELSQLParams& operator=(const TQELSQLParams&) = delete;

  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  // 0-based; a position outside 0 .. Count()-1 is a list index error
  // (std::out_of_range).
  TQELSQLParam& Items(int32_t index) const;
  // Appends a new parameter (no name, NULL, no type) and returns it.
  TQELSQLParam& AddParam();
  // Frees every parameter.
  void Clear();
  // The first parameter whose name equals `name` after ASCII upper-casing of
  // both; nullptr when there is none.
  TQELSQLParam* ParamByName(std::string_view name) const;

 private:
  std::vector<std::unique_ptr<TQELSQLParam>> items_;
};

}  // namespace qel
