// The parameter collection: owned parameters in order, found by position or
// by case-insensitive (ASCII) name.
#include "engine/sql/sql_params.h"

#include <stdexcept>
#include <string>

#include "engine/sql/reserved_words.h"
#include "platform/text/identifier.h"

namespace qel {

TQELSQLParam& TQELSQLParams::Items(int32_t index) const {
  if (index < 0 || index >= Count()) {
    throw std::out_of_range("TQELSQLParams: position " + std::to_string(index) + " out of range");
  }
  return *items_[static_cast<size_t>(index)];
}

TQELSQLParam& TQELSQLParams::AddParam() {
  items_.push_back(std::make_unique<TQELSQLParam>());
  return *items_.back();
}

void TQELSQLParams::Clear() { items_.clear(); }

TQELSQLParam* TQELSQLParams::ParamByName(std::string_view name) const {
  for (const auto& param : items_) {
    if (platform::SameIdentifier(param->Name(), name)) return param.get();
  }
  return nullptr;
}

}  // namespace qel
