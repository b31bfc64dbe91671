// TQELMetaObjectDef and TQELMetaObjectDefs: the common base of the field,
// index and constraint definitions that describe a table, and of the ordered
// lists that own them.
//
// Every definition has a name and an ObjectID unique within its database
// (-1 until the table-data layer assigns one). Every persisted definition
// starts with the same header:
//
//   offset 0     u8   name length L
//   offset 1     L    name, single-byte characters
//   offset 1+L   i32  ObjectID
//
// and every persisted list starts with its count (i32) followed by that many
// definitions in the subclass's form. The virtual operations keep the engine's
// slot order; the lists free the definitions they own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/values/value_stream.h"

namespace qel {

class TQELMetaObjectDef {
 public:
  TQELMetaObjectDef() = default;
  virtual ~TQELMetaObjectDef() = default;
  TQELMetaObjectDef(const TQELMetaObjectDef&) = delete;
  TQELMetaObjectDef& operator=(const TQELMetaObjectDef&) = delete;

  const std::string& Name() const { return name_; }
  // Names longer than 255 characters are cut to 255, the most the persisted
  // header can hold.
  void SetName(std::string_view name);
  int32_t ObjectID() const { return object_id_; }
  void SetObjectID(int32_t id) { object_id_ = id; }

  // Copies everything the source has in common with this
  // definition: each class copies its own part when the source is of its
  // class, so a source of the same class is copied whole.
  virtual void Assign(const TQELMetaObjectDef& source);
  // The header above, then the subclass's elements.
  virtual void LoadFromStream(TQELValueStream& stream);
  virtual void SaveToStream(TQELValueStream& stream) const;

  virtual std::string_view ClassName() const { return "TQELMetaObjectDef"; }

 private:
  std::string name_;
  int32_t object_id_ = -1;
};

class TQELMetaObjectDefs {
 public:
  TQELMetaObjectDefs() = default;
  virtual ~TQELMetaObjectDefs() = default;
  TQELMetaObjectDefs(const TQELMetaObjectDefs&) = delete;
  TQELMetaObjectDefs& operator=(const TQELMetaObjectDefs&) = delete;

  virtual int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  // Appends and takes ownership; returns the position. A definition
  // of a class the list does not hold is a programming error
  // (std::invalid_argument).
  virtual int32_t Add(std::unique_ptr<TQELMetaObjectDef> def);
  // Appends a new definition of the list's class. Lists without a
  // class of their own fail with 30339.
  virtual TQELMetaObjectDef& CreateAndAdd();
  // Replaces the contents with the persisted list. This class reads
  // the count; subclasses read that many definitions. A failed load keeps
  // the definitions read before the failure.
  virtual void LoadFromStream(TQELValueStream& stream);
  // This class writes the count; subclasses write the definitions.
  virtual void SaveToStream(TQELValueStream& stream) const;
  // Clears, then appends a copy of each of the source's definitions;
  // a name met twice fails with 10424. Unnamed definitions (constraints
  // waiting for their generated names) never count as duplicates.
  virtual void Assign(const TQELMetaObjectDefs& source);
  // Positions from 0; Insert and Move keep the other definitions' order.
  virtual void Delete(int32_t index);
  virtual void Insert(int32_t index, std::unique_ptr<TQELMetaObjectDef> def);
  virtual void Move(int32_t from, int32_t to);
  virtual void Clear();

  virtual std::string_view ClassName() const { return "TQELMetaObjectDefs"; }

  // Position out of range is a programming error (std::out_of_range).
  TQELMetaObjectDef& Item(int32_t index) const;
  // -1 / nullptr when missing; names compare as platform::SameIdentifier does.
  int32_t IndexOf(std::string_view name) const;
  TQELMetaObjectDef* Find(std::string_view name) const;
  int32_t IndexOfObjectID(int32_t object_id) const;
  TQELMetaObjectDef* FindByObjectID(int32_t object_id) const;

  // The count the last LoadFromStream read.
  int32_t StreamCount() const { return stream_count_; }

  // Position of the first named definition whose name (as
  // platform::SameIdentifier compares) an earlier one already has; -1 when
  // the names are distinct.
  int32_t FirstRepeatedName() const;

 protected:
  // Whether the list may own `def`; this class holds any definition.
  virtual bool Accepts(const TQELMetaObjectDef& def) const;
  // Appends a copy of `source` for Assign: a CreateAndAdd filled by Assign.
  virtual TQELMetaObjectDef& AddCopyOf(const TQELMetaObjectDef& source);
  void WriteCount(TQELValueStream& stream, int32_t count) const;
  void CheckAccepted(const TQELMetaObjectDef* def) const;
  void CheckIndex(int32_t index, int32_t limit) const;

  std::vector<std::unique_ptr<TQELMetaObjectDef>> items_;
  int32_t stream_count_ = 0;
};

}  // namespace qel
