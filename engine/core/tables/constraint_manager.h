// TQELBaseConstraintManager: a table's constraint definitions — PRIMARY
// KEY, UNIQUE, NOT NULL and CHECK — their names and the IDs their names
// resolve to, and the check of a record against them before it is stored.
//
// Unnamed NOT NULL and CHECK constraints are named "$C_NotNull$" or
// "$C_Check$", the table name, "$" and the field name, with a random number
// appended while that name is taken. An index with the primary or unique
// flag brings its own constraint, named "C_PK" or "C_Unique" followed by "$"
// and each column name.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/core/values/constraint_defs.h"

namespace qel {

class TQELIndexDef;
class TQELTableParts;
class TQELValueStream;

class TQELBaseConstraintManager {
 public:
  explicit TQELBaseConstraintManager(TQELTableParts& table) : table_(table) {}
  virtual ~TQELBaseConstraintManager() = default;
  TQELBaseConstraintManager(const TQELBaseConstraintManager&) = delete;
  TQELBaseConstraintManager& operator=(const TQELBaseConstraintManager&) = delete;

  TQELConstraintDefs& ConstraintDefs() { return constraint_defs_; }
  const TQELConstraintDefs& ConstraintDefs() const { return constraint_defs_; }

  void LoadFromStream(TQELValueStream& stream) { constraint_defs_.LoadFromStream(stream); }
  void SaveToStream(TQELValueStream& stream) const { constraint_defs_.SaveToStream(stream); }
  void Assign(const TQELConstraintDefs& defs) { constraint_defs_.Assign(defs); }

  // Walks the constraints in order and stops at the first one the record
  // breaks: raises its failure, or with `raise` off answers false. An update
  // (inserting false) may keep its own key: `old_record` is the record as
  // stored.
  bool CheckConstraints(int32_t session, const uint8_t* record, bool raise, bool inserting,
                        const uint8_t* old_record);

  // Target indexes and fields (and columns) by name to their ObjectIDs.
  void ResolveNames();
  void ResolveNames(TQELConstraintDef& def);
  // Names every unnamed constraint.
  void NameUnnamed(const std::string& table_name);
  // The PRIMARY KEY or UNIQUE constraint a new index implies (none for other
  // indexes); it gets `object_id` and is resolved.
  void AddImpliedConstraint(const TQELIndexDef& index, const std::string& table_name,
                            int32_t object_id);
  // Removes the first PRIMARY KEY or UNIQUE constraint targeting the index.
  void RemoveForIndex(int32_t index_id);
  // Follows a field's renaming in targets and column lists.
  void RenameField(const std::string& old_name, const std::string& new_name);

 private:
  TQELTableParts& table_;
  TQELConstraintDefs constraint_defs_;
};

}  // namespace qel
