// The constraint definitions of a table: TQELConstraintDef and its kinds
// NOT NULL (TQELConstraintDefNotNull), CHECK (TQELConstraintDefCheck, a
// minimum and a maximum value), UNIQUE (TQELConstraintDefUnique, a column
// list) and PRIMARY KEY (TQELConstraintDefPrimary, a unique constraint that
// is the table's key).
//
// Every constraint carries three name/ID pairs: a reserved pair (empty, ID 0,
// persisted but unused), the table it belongs to, and its target — the index
// that enforces a PRIMARY KEY or UNIQUE constraint, or the field a NOT NULL or
// CHECK constraint constrains. The kind byte is written by the constraint
// list, not by the definition. Persisted form after the common header of
// TQELMetaObjectDef:
//
//   NOT NULL, CHECK                       PRIMARY KEY, UNIQUE
//   i32  reserved ID                      i32  reserved ID
//   i32  table ID                         i32  table ID
//   i32  target ID                        i32  target ID
//   3 x (u8  N = name length + 1,         3 x (i32 N = name length + 1,
//        N   u8 name length, name)             N   u8 name length, name)
//   CHECK only:                           i32  column count C
//   ...  minimum, a persisted TQELVariant C x (i32 field ObjectID,
//   ...  maximum, a persisted TQELVariant      i32 N = name length + 1,
//                                              N   u8 name length, name)
//
// The three names come in the order reserved, table, target.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/values/meta_object_def.h"
#include "engine/core/values/qel_variant.h"

namespace qel {

// Constraint kinds as persisted; 1 and anything above 4 are not supported.
inline constexpr uint8_t kConstraintPrimaryKey = 0;
inline constexpr uint8_t kConstraintUnique = 2;
inline constexpr uint8_t kConstraintNotNull = 3;
inline constexpr uint8_t kConstraintCheck = 4;

// A name with the ObjectID it resolves to (0 or -1 until resolved).
struct TQELConstraintRef {
  std::string name;
  int32_t id = 0;
};

class TQELConstraintDef : public TQELMetaObjectDef {
 public:
  explicit TQELConstraintDef(uint8_t kind) : kind_(kind) {}

  uint8_t Kind() const { return kind_; }

  TQELConstraintRef& Reserved() { return reserved_; }
  const TQELConstraintRef& Reserved() const { return reserved_; }
  TQELConstraintRef& Table() { return table_; }
  const TQELConstraintRef& Table() const { return table_; }
  TQELConstraintRef& Target() { return target_; }
  const TQELConstraintRef& Target() const { return target_; }

  // Copies the common part and the three pairs; the kind stays that of this
  // definition's class.
  void Assign(const TQELMetaObjectDef& source) override;
  std::string_view ClassName() const override { return "TQELConstraintDef"; }

 private:
  uint8_t kind_;
  TQELConstraintRef reserved_;
  TQELConstraintRef table_;
  TQELConstraintRef target_;
};

class TQELConstraintDefNotNull : public TQELConstraintDef {
 public:
  TQELConstraintDefNotNull() : TQELConstraintDef(kConstraintNotNull) {}
  void LoadFromStream(TQELValueStream& stream) override;
  void SaveToStream(TQELValueStream& stream) const override;
  std::string_view ClassName() const override { return "TQELConstraintDefNotNull"; }
};

class TQELConstraintDefCheck : public TQELConstraintDef {
 public:
  TQELConstraintDefCheck() : TQELConstraintDef(kConstraintCheck) {}

  // NULL means no bound.
  const TQELVariant& MinValue() const { return min_value_; }
  const TQELVariant& MaxValue() const { return max_value_; }
  void SetMinValue(const TQELVariant& value) { min_value_.Assign(value, true); }
  void SetMaxValue(const TQELVariant& value) { max_value_.Assign(value, true); }

  void Assign(const TQELMetaObjectDef& source) override;
  void LoadFromStream(TQELValueStream& stream) override;
  void SaveToStream(TQELValueStream& stream) const override;
  std::string_view ClassName() const override { return "TQELConstraintDefCheck"; }

 private:
  TQELVariant min_value_;
  TQELVariant max_value_;
};

class TQELConstraintDefUnique : public TQELConstraintDef {
 public:
  TQELConstraintDefUnique() : TQELConstraintDef(kConstraintUnique) {}

  // The constrained columns in key order: field name and field ObjectID.
  std::vector<TQELConstraintRef>& Columns() { return columns_; }
  const std::vector<TQELConstraintRef>& Columns() const { return columns_; }

  void Assign(const TQELMetaObjectDef& source) override;
  void LoadFromStream(TQELValueStream& stream) override;
  void SaveToStream(TQELValueStream& stream) const override;
  std::string_view ClassName() const override { return "TQELConstraintDefUnique"; }

 protected:
  explicit TQELConstraintDefUnique(uint8_t kind) : TQELConstraintDef(kind) {}

 private:
  std::vector<TQELConstraintRef> columns_;
};

class TQELConstraintDefPrimary : public TQELConstraintDefUnique {
 public:
  TQELConstraintDefPrimary() : TQELConstraintDefUnique(kConstraintPrimaryKey) {}
  std::string_view ClassName() const override { return "TQELConstraintDefPrimary"; }
};

}  // namespace qel
