// TQELConstraintDefs: a table's constraint definitions.
//
// Persisted form: i32 count, then per constraint its kind byte (0 PRIMARY
// KEY, 2 UNIQUE, 3 NOT NULL, 4 CHECK) followed by the definition
// (constraint_def.h); loading creates the class the kind byte names.
// Constraints are created through the per-kind operations: the list has no
// single class of its own, so the generic CreateAndAdd keeps the base
// behaviour (30339).
#pragma once

#include <cstdint>
#include <memory>

#include "engine/core/values/constraint_def.h"
#include "engine/core/values/meta_object_def.h"

namespace qel {

class TQELConstraintDefs : public TQELMetaObjectDefs {
 public:
  void LoadFromStream(TQELValueStream& stream) override;
  void SaveToStream(TQELValueStream& stream) const override;

  std::string_view ClassName() const override { return "TQELConstraintDefs"; }

  TQELConstraintDefNotNull& CreateAndAddNotNull();
  TQELConstraintDefCheck& CreateAndAddCheck();
  TQELConstraintDefUnique& CreateAndAddUnique();
  TQELConstraintDefPrimary& CreateAndAddPrimary();

  TQELConstraintDef& Constraint(int32_t index) const {
    return static_cast<TQELConstraintDef&>(Item(index));
  }
  TQELConstraintDef* FindConstraint(std::string_view name) const {
    return static_cast<TQELConstraintDef*>(Find(name));
  }
  TQELConstraintDef* FindConstraintByObjectID(int32_t object_id) const {
    return static_cast<TQELConstraintDef*>(FindByObjectID(object_id));
  }

  // A new, empty definition of the class for `kind`, or nullptr for kind 1
  // and kinds above 4.
  static std::unique_ptr<TQELConstraintDef> CreateForKind(uint8_t kind);

 protected:
  bool Accepts(const TQELMetaObjectDef& def) const override;
  // Copies through the class of the source's kind; an unknown kind fails
  // with 30035.
  TQELMetaObjectDef& AddCopyOf(const TQELMetaObjectDef& source) override;

 private:
  template <typename T>
  T& Append();
};

}  // namespace qel
