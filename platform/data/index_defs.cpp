/*
 * Holds a table's index definitions and finds one by name or by key fields. Each definition sits
 * behind a unique_ptr, so references handed out by Add and Find stay valid as the vector grows. A
 * field-list lookup first tries indexes without ixCaseInsensitive, then those with it. Each pass
 * prefers an index whose keys are exactly the list over one whose keys only start with it.
 */
#include "platform/data/index_defs.h"

#include "platform/data/database_error.h"
#include "platform/data/db_messages.h"
#include "platform/data/fields.h"
#include "platform/text/identifier.h"

namespace platform {

TIndexDef& TIndexDefs::Add(const std::string& name, const std::string& fields,
                           TIndexOptions options) {
  items_.push_back(std::make_unique<TIndexDef>(name, fields, options));
  // The reference lives until Delete or Clear destroys the definition.
  return *items_.back();
}

int TIndexDefs::IndexOf(const std::string& name) const {
  for (int i = 0; i < Count(); ++i) {
    // When names repeat, the first matching definition wins.
    if (SameIdentifier(items_[i]->Name(), name)) return i;
  }
  return -1;
}

const TIndexDef* TIndexDefs::FindIndex(const std::string& name) const {
  int i = IndexOf(name);
  return i < 0 ? nullptr : items_[i].get();
}

const TIndexDef& TIndexDefs::Find(const std::string& name) const {
  const TIndexDef* def = FindIndex(name);
  if (def == nullptr) throw EDatabaseError(FormatMessage(kIndexNotFound, {name}));
  return *def;
}

const TIndexDef* TIndexDefs::GetIndexForFields(const std::string& fields,
                                               bool case_insensitive) const {
  const std::vector<std::string> wanted = SplitFieldNames(fields);
  // An empty or all-blank list matches no index.
  if (wanted.empty()) return nullptr;
  auto options_fit = [&](const TIndexDef& def) {
    // Expression indexes are never chosen for a field list.
    if (def.Options() & ixExpression) return false;
    return ((def.Options() & ixCaseInsensitive) != 0) == case_insensitive;
  };
  // How many leading key fields of `def` equal the wanted list; -1 when they
  // differ.
  auto leading_match = [&](const TIndexDef& def) -> int {
    const std::vector<std::string> keys = SplitFieldNames(def.Fields());
    if (keys.size() < wanted.size()) return -1;
    for (size_t i = 0; i < wanted.size(); ++i) {
      if (!SameIdentifier(keys[i], wanted[i])) return -1;
    }
    // Returns the full key count, not the matched count. Wanted "PersNum" against keys
    // "PersNum;PersPlan" yields 2, so the exact pass rejects it and the second pass accepts it.
    return static_cast<int>(keys.size());
  };
  for (const auto& def : items_) {
    if (options_fit(*def) && leading_match(*def) == static_cast<int>(wanted.size())) {
      return def.get();
    }
  }
  for (const auto& def : items_) {
    // Any positive result is at least wanted.size(), so this takes the first index whose keys
    // begin with the list.
    if (options_fit(*def) && leading_match(*def) > 0) return def.get();
  }
  return nullptr;
}

const TIndexDef& TIndexDefs::FindIndexForFields(const std::string& fields) const {
  const TIndexDef* def = GetIndexForFields(fields, false);
  // An index without ixCaseInsensitive is preferred; a case-insensitive one answers only when none
  // fits.
  if (def == nullptr) def = GetIndexForFields(fields, true);
  if (def == nullptr) throw EDatabaseError(FormatMessage(kNoIndexForFields, {fields}));
  return *def;
}

}  // namespace platform
