// TQELBaseConstraintManager: see constraint_manager.h.
#include "engine/core/tables/constraint_manager.h"

#include <random>

#include "engine/codec/qel_exception.h"
#include "engine/core/tables/table_parts.h"
#include "engine/core/values/qel_variant.h"
#include "engine/core/values/record_layout.h"
#include "engine/core/values/value_compare.h"
#include "platform/text/identifier.h"

namespace qel {

namespace {

// Throws when `raise` is set. Otherwise it returns false, so each caller can write `return
// Fail(...)` in both modes.
bool Fail(bool raise, int32_t code, std::string_view format,
          std::initializer_list<FormatArg> args) {
  if (raise) throw EQELException(code, format, args);
  return false;
}

// The bound of a CHECK constraint as the message shows it.
std::string BoundText(const TQELVariant& bound) { return bound.AsString(); }

}  // namespace

// Fields are found by the ObjectIDs that ResolveNames filled in. A field that cannot be found
// throws even when `raise` is off.
bool TQELBaseConstraintManager::CheckConstraints(int32_t session, const uint8_t* record, bool raise,
                                                 bool inserting, const uint8_t* old_record) {
  const TQELFieldDefs& fields = table_.FieldDefs();
  for (int32_t i = 0; i < constraint_defs_.Count(); ++i) {
    TQELConstraintDef& c = constraint_defs_.Constraint(i);
    switch (c.Kind()) {
      case kConstraintPrimaryKey:
      case kConstraintUnique: {
        auto& unique = static_cast<TQELConstraintDefUnique&>(c);
        bool primary = c.Kind() == kConstraintPrimaryKey;
        // A primary key fails here only when every column is null: with columns (A, B), A null and
        // B = 5 passes. The names are joined as "A, B" for the message. An empty column list skips
        // this check.
        if (primary) {
          bool all_null = true;
          std::string names;
          for (const TQELConstraintRef& col : unique.Columns()) {
            int32_t f = fields.IndexOfObjectID(col.id);
            if (f < 0) throw EQELException(30329, "Field #%d not found", {col.id});
            if (!TQELRecordLayout::IsFieldNull(record, f)) all_null = false;
            if (!names.empty()) names += ", ";
            names += fields.Field(f).Name();
          }
          if (all_null && !unique.Columns().empty()) {
            return Fail(raise, 30330,
                        "Constraint '%s' violated. Value in field '%s' cannot be null",
                        {c.Name(), names});
          }
        }
        // An empty table cannot hold a duplicate, so the index probe is skipped.
        if (table_.RecordManager().RecordCount() == 0) break;
        TQELIndex& index = table_.IndexManager().Index(c.Target().id);
        // ?: binds more loosely than ||, so an insert or a missing old record probes as an insert.
        // Only an update with its stored record uses IsUniqueForUpdate.
        bool free = inserting || old_record == nullptr
                        ? index.IsUniqueForInsert(session, record)
                        : index.IsUniqueForUpdate(session, old_record, record);
        if (!free) {
          if (primary) {
            return Fail(raise, 30319, "Primary Key constraint '%s' violated. Duplicate found.",
                        {c.Name()});
          }
          return Fail(raise, 30320, "Constraint unique '%s' violated. Duplicate found.",
                      {c.Name()});
        }
        break;
      }
      case kConstraintNotNull: {
        int32_t f = fields.IndexOfObjectID(c.Target().id);
        if (f < 0) throw EQELException(30024, "Field #%d not found", {c.Target().id});
        if (TQELRecordLayout::IsFieldNull(record, f)) {
          return Fail(raise, 30026, "Constraint '%s' violated. Value in field '%s' cannot be null",
                      {c.Name(), fields.Field(f).Name()});
        }
        break;
      }
      // A null field value passes CHECK, and a null bound sets no limit. A value equal to a bound
      // passes: with bounds 1 and 10, the value 10 passes and 11 fails with 30030.
      case kConstraintCheck: {
        auto& check = static_cast<TQELConstraintDefCheck&>(c);
        int32_t f = fields.IndexOfObjectID(c.Target().id);
        if (f < 0) throw EQELException(30028, "Field #%d not found", {c.Target().id});
        if (TQELRecordLayout::IsFieldNull(record, f)) break;
        const TQELFieldDef& field = fields.Field(f);
        const uint8_t* value = record + field.BufferOffset();
        auto compare = [&](const TQELVariant& bound) {
          return CompareValues(value, field.BufferSize(), bound.Data(), bound.DataSize(),
                               field.BaseType(), bound.DataType(), false, false, -1, false);
        };
        if (!check.MinValue().IsNull() && compare(check.MinValue()) == kCompareLess) {
          return Fail(raise, 30029,
                      "Constraint '%s' violated. Value in field '%s' cannot be lower than '%s'",
                      {c.Name(), field.Name(), BoundText(check.MinValue())});
        }
        if (!check.MaxValue().IsNull() && compare(check.MaxValue()) == kCompareGreater) {
          return Fail(raise, 30030,
                      "Constraint '%s' violated. Value in field '%s' cannot be greater than '%s'",
                      {c.Name(), field.Name(), BoundText(check.MaxValue())});
        }
        break;
      }
      // Any other kind throws 30036 even when `raise` is off.
      default:
        throw EQELException(30036, "Not implemented yet");
    }
  }
  return true;
}

// Stops at the first constraint that fails, so the earlier ones stay resolved.
void TQELBaseConstraintManager::ResolveNames() {
  for (int32_t i = 0; i < constraint_defs_.Count(); ++i) {
    ResolveNames(constraint_defs_.Constraint(i));
  }
}

// PRIMARY KEY and UNIQUE resolve their index by name and then each column to a field's ObjectID;
// their error codes differ by kind. NOT NULL and CHECK resolve a single field. A failure partway
// leaves the IDs set so far in place.
void TQELBaseConstraintManager::ResolveNames(TQELConstraintDef& c) {
  const TQELFieldDefs& fields = table_.FieldDefs();
  switch (c.Kind()) {
    case kConstraintPrimaryKey:
    case kConstraintUnique: {
      bool primary = c.Kind() == kConstraintPrimaryKey;
      TQELIndexDef* index = table_.IndexManager().IndexDefs().FindIndex(c.Target().name);
      if (index == nullptr) {
        throw EQELException(primary ? 30325 : 30326, "Index '%s' not found", {c.Target().name});
      }
      c.Target().id = index->ObjectID();
      for (TQELConstraintRef& col : static_cast<TQELConstraintDefUnique&>(c).Columns()) {
        TQELFieldDef* field = fields.FindField(col.name);
        if (field == nullptr) {
          throw EQELException(primary ? 30331 : 30332, "Field '%s' not found", {col.name});
        }
        col.id = field->ObjectID();
      }
      break;
    }
    case kConstraintNotNull:
    case kConstraintCheck: {
      TQELFieldDef* field = fields.FindField(c.Target().name);
      if (field == nullptr) throw EQELException(30027, "Field '%s' not found", {c.Target().name});
      c.Target().id = field->ObjectID();
      break;
    }
    default:
      throw EQELException(30037, "Not implemented yet");
  }
}

// Each thread seeds its generator once. Only NOT NULL and CHECK may be named here: any other
// unnamed constraint throws 30038. While the base name is taken, a fresh suffix from 0 to 65534 is
// appended to the base (not to the last try) until no constraint has that name.
void TQELBaseConstraintManager::NameUnnamed(const std::string& table_name) {
  static thread_local std::mt19937 rng{std::random_device{}()};
  for (int32_t i = 0; i < constraint_defs_.Count(); ++i) {
    TQELConstraintDef& c = constraint_defs_.Constraint(i);
    if (!c.Name().empty()) continue;
    std::string base;
    if (c.Kind() == kConstraintNotNull) {
      base = "$C_NotNull$" + table_name + "$" + c.Target().name;
    } else if (c.Kind() == kConstraintCheck) {
      base = "$C_Check$" + table_name + "$" + c.Target().name;
    } else {
      throw EQELException(30038, "Not implemented yet");
    }
    std::string name = base;
    std::uniform_int_distribution<int32_t> suffix(0, 65534);
    while (constraint_defs_.Find(name) != nullptr) name = base + std::to_string(suffix(rng));
    c.SetName(name);
  }
}

// An index with both flags gets a PRIMARY KEY constraint. The name takes each column in order: a
// primary index on (A, B) gives "C_PK$A$B". Columns start with ID -1 until ResolveNames sets them.
void TQELBaseConstraintManager::AddImpliedConstraint(const TQELIndexDef& index,
                                                     const std::string& table_name,
                                                     int32_t object_id) {
  if (!index.Primary() && !index.Unique()) return;
  TQELConstraintDefUnique& c = index.Primary() ? constraint_defs_.CreateAndAddPrimary()
                                               : constraint_defs_.CreateAndAddUnique();
  std::string name = index.Primary() ? "C_PK" : "C_Unique";
  for (const TQELIndexColumn& col : index.Columns()) {
    name += "$" + col.name;
    c.Columns().push_back(TQELConstraintRef{col.name, -1});
  }
  c.SetName(name);
  c.SetObjectID(object_id);
  c.Table().name = table_name;
  c.Target().name = index.Name();
  try {
    ResolveNames(c);
  } catch (...) {
    // The new constraint is taken to be the last one. It is deleted before rethrowing, so a failed
    // resolve adds nothing.
    constraint_defs_.Delete(constraint_defs_.Count() - 1);
    throw;
  }
}

// Matches on the resolved index ID and deletes at most one constraint.
void TQELBaseConstraintManager::RemoveForIndex(int32_t index_id) {
  for (int32_t i = 0; i < constraint_defs_.Count(); ++i) {
    TQELConstraintDef& c = constraint_defs_.Constraint(i);
    bool keyed = c.Kind() == kConstraintPrimaryKey || c.Kind() == kConstraintUnique;
    if (keyed && c.Target().id == index_id) {
      constraint_defs_.Delete(i);
      return;
    }
  }
}

// Names are matched with platform::SameIdentifier and only names change; IDs are kept. A PRIMARY
// KEY or UNIQUE target names an index, so it is left as it is.
void TQELBaseConstraintManager::RenameField(const std::string& old_name,
                                            const std::string& new_name) {
  for (int32_t i = 0; i < constraint_defs_.Count(); ++i) {
    TQELConstraintDef& c = constraint_defs_.Constraint(i);
    if (c.Kind() == kConstraintNotNull || c.Kind() == kConstraintCheck) {
      if (platform::SameIdentifier(c.Target().name, old_name)) c.Target().name = new_name;
    } else if (c.Kind() == kConstraintPrimaryKey || c.Kind() == kConstraintUnique) {
      for (TQELConstraintRef& col : static_cast<TQELConstraintDefUnique&>(c).Columns()) {
        if (platform::SameIdentifier(col.name, old_name)) col.name = new_name;
      }
    }
  }
}

}  // namespace qel
