// TQELSQLParam: one named value of a statement's parameter collection. It is
// an engine value (type, NULL flag, data) with a name; a new parameter is NULL
// with no type until the query component assigns it.
#pragma once

#include <string>
#include <string_view>

#include "engine/core/values/qel_variant.h"

namespace qel {

class TQELSQLParam : public TQELVariant {
 public:
  TQELSQLParam() = default;

  const std::string& Name() const { return name_; }
  void SetName(std::string_view name) { name_ = name; }

 private:
  std::string name_;
};

}  // namespace qel
