// TQELConstraintDefs; see constraint_defs.h.
#include "engine/core/values/constraint_defs.h"

#include "engine/codec/qel_exception.h"
#include "engine/core/values/def_stream.h"

namespace qel {

// Kinds 1 and above 4 give nullptr, which AddCopyOf and LoadFromStream turn into exceptions.
std::unique_ptr<TQELConstraintDef> TQELConstraintDefs::CreateForKind(uint8_t kind) {
  switch (kind) {
    case kConstraintPrimaryKey:
      return std::make_unique<TQELConstraintDefPrimary>();
    case kConstraintUnique:
      return std::make_unique<TQELConstraintDefUnique>();
    case kConstraintNotNull:
      return std::make_unique<TQELConstraintDefNotNull>();
    case kConstraintCheck:
      return std::make_unique<TQELConstraintDefCheck>();
    default:
      return nullptr;
  }
}

// TQELConstraintDefPrimary passes through the TQELConstraintDefUnique cast because it derives from
// it; a plain TQELConstraintDef is refused.
bool TQELConstraintDefs::Accepts(const TQELMetaObjectDef& def) const {
  // Only the four kind classes: anything else would be written in a form
  // that no load can read back.
  return dynamic_cast<const TQELConstraintDefNotNull*>(&def) != nullptr ||
         dynamic_cast<const TQELConstraintDefCheck*>(&def) != nullptr ||
         dynamic_cast<const TQELConstraintDefUnique*>(&def) != nullptr;
}

template <typename T>
T& TQELConstraintDefs::Append() {
  auto def = std::make_unique<T>();
  // The reference is taken before the unique_ptr moves into Add; the object is owned through a
  // pointer, so its address stays the same.
  T& added = *def;
  Add(std::move(def));
  return added;
}

TQELConstraintDefNotNull& TQELConstraintDefs::CreateAndAddNotNull() {
  return Append<TQELConstraintDefNotNull>();
}
TQELConstraintDefCheck& TQELConstraintDefs::CreateAndAddCheck() {
  return Append<TQELConstraintDefCheck>();
}
TQELConstraintDefUnique& TQELConstraintDefs::CreateAndAddUnique() {
  return Append<TQELConstraintDefUnique>();
}
TQELConstraintDefPrimary& TQELConstraintDefs::CreateAndAddPrimary() {
  return Append<TQELConstraintDefPrimary>();
}

TQELMetaObjectDef& TQELConstraintDefs::AddCopyOf(const TQELMetaObjectDef& source) {
  const auto* constraint = dynamic_cast<const TQELConstraintDef*>(&source);
  std::unique_ptr<TQELConstraintDef> copy =
      constraint != nullptr ? CreateForKind(constraint->Kind()) : nullptr;
  // A source that is not a constraint, or has an unsupported kind, raises before anything is
  // added.
  if (copy == nullptr) throw EQELException(30035, "Not implemented yet");
  copy->Assign(source);
  TQELConstraintDef& added = *copy;
  Add(std::move(copy));
  return added;
}

void TQELConstraintDefs::LoadFromStream(TQELValueStream& stream) {
  // The base reads the common header, including the item count that StreamCount returns.
  TQELMetaObjectDefs::LoadFromStream(stream);
  for (int32_t i = 0; i < StreamCount(); ++i) {
    // Each item starts with the kind byte that SaveToStream writes, followed by that kind's own
    // form.
    uint8_t kind = ReadDefU8(stream, 10220);
    std::unique_ptr<TQELConstraintDef> def = CreateForKind(kind);
    if (def == nullptr) {
      // Items read before the unknown kind stay in items_.
      throw EQELException(30316, "Unknown Constraint Type: '%d'", {static_cast<int32_t>(kind)});
    }
    def->LoadFromStream(stream);
    items_.push_back(std::move(def));
  }
}

void TQELConstraintDefs::SaveToStream(TQELValueStream& stream) const {
  TQELMetaObjectDefs::SaveToStream(stream);
  for (const auto& item : items_) {
    const auto& def = static_cast<const TQELConstraintDef&>(*item);
    // The kind byte goes before the definition, the order LoadFromStream needs to pick the class.
    WriteDefU8(stream, def.Kind(), 10219);
    def.SaveToStream(stream);
  }
}

}  // namespace qel
