// TQELFieldDefs: a table's field definitions in field order, and the record
// layout they give: the NULL bitmap of ceil(count / 8) bytes, then the
// fields packed one after another in both record forms (record_layout.h).
//
// Persisted form: i32 count, then each TQELFieldDef in order. Every change
// of the list recomputes the offsets; a caller that changes the type of a
// definition already in the list calls RecalculateOffsets itself.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>

#include "engine/core/values/field_def.h"
#include "engine/core/values/meta_object_def.h"

namespace qel {

class TQELFieldDefs : public TQELMetaObjectDefs {
 public:
  // The largest record buffer or stored record a table may have.
  static constexpr int64_t kMaxRecordSize = std::numeric_limits<int32_t>::max();

  int32_t Add(std::unique_ptr<TQELMetaObjectDef> def) override;
  TQELFieldDef& CreateAndAdd() override;
  void LoadFromStream(TQELValueStream& stream) override;
  void SaveToStream(TQELValueStream& stream) const override;
  void Assign(const TQELMetaObjectDefs& source) override;
  void Delete(int32_t index) override;
  void Insert(int32_t index, std::unique_ptr<TQELMetaObjectDef> def) override;
  void Move(int32_t from, int32_t to) override;
  // Gives every field its offsets in the record buffer and in the stored
  // record, after the NULL bitmap, in list order.
  virtual void RecalculateOffsets();

  std::string_view ClassName() const override { return "TQELFieldDefs"; }

  TQELFieldDef& Field(int32_t index) const { return static_cast<TQELFieldDef&>(Item(index)); }
  TQELFieldDef* FindField(std::string_view name) const {
    return static_cast<TQELFieldDef*>(Find(name));
  }
  TQELFieldDef* FindFieldByObjectID(int32_t object_id) const {
    return static_cast<TQELFieldDef*>(FindByObjectID(object_id));
  }

  int32_t NullBitmapSize() const { return (Count() + 7) / 8; }
  // NULL bitmap plus the buffer sizes (stored sizes) of all fields.
  int32_t RecordBufferSize() const;
  int32_t StoredRecordSize() const;

 protected:
  bool Accepts(const TQELMetaObjectDef& def) const override;
};

}  // namespace qel
