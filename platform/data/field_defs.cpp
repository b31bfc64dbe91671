/*
 * Creates field objects from column definitions and keeps the definition list numbered by
 * position. Add gives each new definition the count plus one, and Delete renumbers the rest, so
 * FieldNo stays at position + 1. Name lookups all go through IndexOf, which compares without
 * regard to case. FindDef turns a miss into nullptr and Find into an EDatabaseError.
 */
#include "platform/data/field_defs.h"

#include "platform/data/database_error.h"
#include "platform/data/db_messages.h"
#include "platform/data/field.h"
#include "platform/data/field_factory.h"
#include "platform/data/fields.h"
#include "platform/text/identifier.h"

namespace platform {

TField* TFieldDef::CreateField(TComponent* owner) const {
  TField* field = CreateFieldOfType(owner, data_type_);
  // If a setter throws, the half-built field is deleted before the exception moves on, so a failed
  // creation leaks nothing.
  try {
    field->SetSize(size_);
    field->SetFieldName(name_);
    field->SetRequired(required_);
    if (internal_calc_) field->SetFieldKind(fkInternalCalc);
  } catch (...) {
    delete field;
    throw;
  }
  return field;
}

TFieldDef& TFieldDefs::Add(const std::string& name, TFieldType data_type, int size, bool required) {
  items_.push_back(std::make_unique<TFieldDef>(name, data_type, size, required, Count() + 1));
  return *items_.back();
}

void TFieldDefs::Delete(int index) {
  items_.erase(items_.begin() + index);
  // Erasing shifts later definitions down by one, so all numbers are rewritten to match their new
  // positions.
  Renumber();
}

void TFieldDefs::Renumber() {
  for (int i = 0; i < Count(); ++i) items_[i]->field_no_ = i + 1;
}

int TFieldDefs::IndexOf(const std::string& name) const {
  for (int i = 0; i < Count(); ++i) {
    // The first match wins, so among names that differ only in case the earliest is returned.
    if (SameIdentifier(items_[i]->Name(), name)) return i;
  }
  return -1;
}

const TFieldDef* TFieldDefs::FindDef(const std::string& name) const {
  int i = IndexOf(name);
  return i < 0 ? nullptr : items_[i].get();
}

const TFieldDef& TFieldDefs::Find(const std::string& name) const {
  const TFieldDef* def = FindDef(name);
  if (def == nullptr) throw EDatabaseError(FormatMessage(kFieldNotFound, {name}));
  return *def;
}

}  // namespace platform
