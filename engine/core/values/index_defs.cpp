// TQELIndexDefs; see index_defs.h.
#include "engine/core/values/index_defs.h"

#include "engine/codec/qel_exception.h"
#include "platform/os/guid.h"
#include "platform/text/identifier.h"

namespace qel {

// Only TQELIndexDef and its subclasses are accepted. The unchecked static_casts elsewhere in this
// list depend on that.
bool TQELIndexDefs::Accepts(const TQELMetaObjectDef& def) const {
  return dynamic_cast<const TQELIndexDef*>(&def) != nullptr;
}

int32_t TQELIndexDefs::Add(std::unique_ptr<TQELMetaObjectDef> def) {
  return TQELMetaObjectDefs::Add(std::move(def));
}

// The reference is taken before ownership moves into the list. It stays valid as long as the list
// holds the definition. Add's returned position is not used.
TQELIndexDef& TQELIndexDefs::CreateAndAdd() {
  auto def = std::make_unique<TQELIndexDef>();
  TQELIndexDef& added = *def;
  Add(std::move(def));
  return added;
}

// The base reads the count; each entry is then read as a TQELIndexDef and appended in stream
// order.
void TQELIndexDefs::LoadFromStream(TQELValueStream& stream) {
  TQELMetaObjectDefs::LoadFromStream(stream);
  for (int32_t i = 0; i < StreamCount(); ++i) {
    auto def = std::make_unique<TQELIndexDef>();
    def->LoadFromStream(stream);
    items_.push_back(std::move(def));
  }
}

// Two passes over the list: the count must be written before the definitions, and both passes skip
// temporaries, so the count matches what follows. For example, the list [permanent, temporary,
// permanent] writes 2 and then two definitions.
void TQELIndexDefs::SaveToStream(TQELValueStream& stream) const {
  int32_t permanent = 0;
  for (const auto& def : items_) {
    if (!static_cast<const TQELIndexDef&>(*def).Temporary()) ++permanent;
  }
  WriteCount(stream, permanent);
  for (const auto& def : items_) {
    if (!static_cast<const TQELIndexDef&>(*def).Temporary()) def->SaveToStream(stream);
  }
}

TQELIndexDef& TQELIndexDefs::GetIndexDef(int32_t index) const {
  return static_cast<TQELIndexDef&>(Item(index));
}

// The position is checked and the type accepted before the old definition is released by the
// assignment.
void TQELIndexDefs::SetIndexDef(int32_t index, std::unique_ptr<TQELIndexDef> def) {
  CheckIndex(index, Count());
  CheckAccepted(def.get());
  items_[index] = std::move(def);
}

int32_t TQELIndexDefs::PositionForColumns(const std::vector<std::string>* names,
                                          const std::vector<std::string>* directions,
                                          const TQELFieldDefs& field_defs, int32_t session_id,
                                          const std::vector<std::string>* case_words) const {
  // Null checks run before the length checks, in the order names, directions, case words.
  if (names == nullptr) throw EQELException(10389, "Nil pointer occured");
  if (directions == nullptr) throw EQELException(10390, "Nil pointer occured");
  if (case_words == nullptr) throw EQELException(10391, "Nil pointer occured");
  const char* kFormat = "Error - different list lengths. L1 = %d, L2 = %d";
  if (names->size() != directions->size()) {
    throw EQELException(10276, kFormat, {names->size(), directions->size()});
  }
  if (names->size() != case_words->size()) {
    throw EQELException(10277, kFormat, {names->size(), case_words->size()});
  }
  const int32_t n = static_cast<int32_t>(names->size());

  // Whether each requested column holds text, looked up once: the CASE word
  // binds only text columns.
  std::vector<bool> is_text(n, false);
  // A name that is not a field counts as non-text, so "CASE" imposes nothing on it.
  for (int32_t i = 0; i < n; ++i) {
    const TQELFieldDef* field = field_defs.FindField((*names)[i]);
    is_text[i] = field != nullptr && IsStringBaseType(field->BaseType());
  }

  for (int32_t position = 0; position < Count(); ++position) {
    const auto& index = static_cast<const TQELIndexDef&>(*items_[position]);
    if (index.ColumnCount() < n) continue;
    // A temporary index owned by another session is passed over, even if its columns fit.
    if (index.Temporary() && index.OwnerSession() != session_id) continue;
    bool serves = true;
    for (int32_t i = 0; i < n && serves; ++i) {
      const TQELIndexColumn& column = index.Column(i);
      const std::string& direction = (*directions)[i];
      const std::string& case_word = (*case_words)[i];
      // The first failed test ends the column loop. For example, a request ["name"], ["DESC"]
      // against an ascending column NAME fails on the direction check.
      if (!platform::SameIdentifier(column.name, (*names)[i]))
        serves = false;
      else if (platform::SameIdentifier(direction, "ASC") && column.descending)
        serves = false;
      else if (platform::SameIdentifier(direction, "DESC") && !column.descending)
        serves = false;
      else if (platform::SameIdentifier(case_word, "CASE") && is_text[i] &&
               column.case_insensitive) {
        serves = false;
      } else if (platform::SameIdentifier(case_word, "NO_CASE") && !column.case_insensitive) {
        serves = false;
      }
    }
    if (serves) return position;
  }
  return -1;
}

int32_t TQELIndexDefs::FindIndexForColumns(const std::vector<std::string>* names,
                                           const std::vector<std::string>* directions,
                                           const TQELFieldDefs& field_defs, int32_t session_id,
                                           const std::vector<std::string>* case_words) const {
  // The position is turned into the definition's ObjectID; no serving index gives -1.
  int32_t position = PositionForColumns(names, directions, field_defs, session_id, case_words);
  return position < 0 ? -1 : items_[position]->ObjectID();
}

bool TQELIndexDefs::HasIndexForColumns(const std::vector<std::string>* names,
                                       const std::vector<std::string>* directions,
                                       const TQELFieldDefs& field_defs, int32_t session_id,
                                       const std::vector<std::string>* case_words) const {
  // Asked by position: an index not yet given an ObjectID carries -1 too.
  return PositionForColumns(names, directions, field_defs, session_id, case_words) >= 0;
}

// A fresh GUID is drawn each time the name is already in the list.
std::string TQELIndexDefs::NewTemporaryIndexName() const {
  std::string name;
  do {
    name = "TEMPORARY_INDEX_" + platform::NewGuid().ToString();
  } while (IndexOf(name) >= 0);
  return name;
}

}  // namespace qel
