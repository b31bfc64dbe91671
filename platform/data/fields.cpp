/*
 * Looks up a dataset's field objects by name, without regard to ASCII case, or by definition
 * number, and keeps each field pointer in the list at most once. SplitFieldNames turns a
 * ";"-separated list into trimmed names.
 */
#include "platform/data/fields.h"

#include <algorithm>

#include "platform/data/database_error.h"
#include "platform/data/dataset.h"
#include "platform/data/db_messages.h"
#include "platform/data/field.h"
#include "platform/text/identifier.h"

namespace platform {

std::vector<std::string> SplitFieldNames(const std::string& names) {
  std::vector<std::string> out;
  size_t start = 0;
  // Using "<=" lets the part after the last ";" be read too. For "A;;B " the parts "A", "" and "B
  // " give "A" and "B". An empty string gives no names.
  while (start <= names.size()) {
    size_t end = names.find(';', start);
    if (end == std::string::npos) end = names.size();
    std::string part = names.substr(start, end - start);
    size_t b = part.find_first_not_of(" \t");
    size_t e = part.find_last_not_of(" \t");
    // A part made only of blanks has no first non-blank character, so it is dropped rather than
    // stored as "".
    if (b != std::string::npos) out.push_back(part.substr(b, e - b + 1));
    start = end + 1;
  }
  return out;
}

TField* TFields::FindField(const std::string& name) const {
  for (TField* f : list_) {
    if (SameIdentifier(f->FieldName(), name)) return f;
  }
  return nullptr;
}

TField* TFields::FieldByName(const std::string& name) const {
  TField* f = FindField(name);
  if (f == nullptr) {
    // With no dataset the error carries an empty name.
    DatabaseError(FormatMessage(kFieldNotFound, {name}), dataset_ ? dataset_->Name() : "");
  }
  return f;
}

TField* TFields::FieldByNumber(int field_no) const {
  for (TField* f : list_) {
    // When numbers repeat, the first field in list order wins.
    if (f->FieldNo() == field_no) return f;
  }
  return nullptr;
}

int TFields::IndexOf(const TField* field) const {
  auto it = std::find(list_.begin(), list_.end(), field);
  return it == list_.end() ? -1 : static_cast<int>(it - list_.begin());
}

void TFields::Add(TField* field) {
  // Adding a field that is already listed does nothing.
  if (IndexOf(field) < 0) list_.push_back(field);
}

void TFields::Remove(TField* field) {
  // Removes every occurrence; a field not in the list leaves it unchanged.
  list_.erase(std::remove(list_.begin(), list_.end(), field), list_.end());
}

}  // namespace platform
