// TQELFieldDefs; see field_defs.h.
#include "engine/core/values/field_defs.h"

#include <algorithm>
#include <memory>

#include "engine/codec/qel_exception.h"
#include "engine/core/values/def_stream.h"

namespace qel {

bool TQELFieldDefs::Accepts(const TQELMetaObjectDef& def) const {
  return dynamic_cast<const TQELFieldDef*>(&def) != nullptr;
}

int32_t TQELFieldDefs::Add(std::unique_ptr<TQELMetaObjectDef> def) {
  int32_t position = TQELMetaObjectDefs::Add(std::move(def));
  RecalculateOffsets();
  return position;
}

TQELFieldDef& TQELFieldDefs::CreateAndAdd() {
  auto def = std::make_unique<TQELFieldDef>();
  TQELFieldDef& added = *def;
  Add(std::move(def));
  return added;
}

void TQELFieldDefs::LoadFromStream(TQELValueStream& stream) {
  TQELMetaObjectDefs::LoadFromStream(stream);
  // The offsets must match whatever was read, also when a later definition
  // fails.
  struct Recalculate {
    TQELFieldDefs* defs;
    ~Recalculate() { defs->RecalculateOffsets(); }
  } recalculate{this};
  // Each size is bounded on its own; together they must still make a record
  // whose offsets fit 32 bits, NULL bitmap included: the bitmap is sized for
  // the count the stream announces, as the finished list will have it.
  int64_t buffer_size = (int64_t{StreamCount()} + 7) / 8;
  int64_t stored_size = buffer_size;
  for (int32_t i = 0; i < StreamCount(); ++i) {
    const int64_t position = stream.Position();
    auto def = std::make_unique<TQELFieldDef>();
    def->LoadFromStream(stream);
    buffer_size += def->BufferSize();
    stored_size += def->StoredSize();
    if (buffer_size > kMaxRecordSize || stored_size > kMaxRecordSize) {
      RaiseDefReadError(stream, position, stream.Position() - position, 0, 10189);
    }
    items_.push_back(std::move(def));
  }
}

void TQELFieldDefs::SaveToStream(TQELValueStream& stream) const {
  TQELMetaObjectDefs::SaveToStream(stream);
  for (const auto& def : items_) def->SaveToStream(stream);
}

void TQELFieldDefs::Assign(const TQELMetaObjectDefs& source) {
  if (&source == this) return;
  // Every cursor open copies a table's field list, so the copy works on the
  // items directly: adding them one by one would lay out the offsets again
  // after each field.
  struct Recalculate {
    TQELFieldDefs* defs;
    ~Recalculate() { defs->RecalculateOffsets(); }
  } recalculate{this};
  const int32_t repeated = source.FirstRepeatedName();
  Clear();
  items_.reserve(static_cast<size_t>(source.Count()));
  for (int32_t i = 0; i < source.Count(); ++i) {
    const TQELMetaObjectDef& def = source.Item(i);
    if (i == repeated) throw EQELException(10424, "Duplicate field name %s", {def.Name()});
    auto copy = std::make_unique<TQELFieldDef>();
    copy->Assign(def);
    items_.push_back(std::move(copy));
  }
}

void TQELFieldDefs::Delete(int32_t index) {
  TQELMetaObjectDefs::Delete(index);
  RecalculateOffsets();
}

void TQELFieldDefs::Insert(int32_t index, std::unique_ptr<TQELMetaObjectDef> def) {
  TQELMetaObjectDefs::Insert(index, std::move(def));
  RecalculateOffsets();
}

void TQELFieldDefs::Move(int32_t from, int32_t to) {
  TQELMetaObjectDefs::Move(from, to);
  RecalculateOffsets();
}

void TQELFieldDefs::RecalculateOffsets() {
  // Offsets past the 32-bit range cannot be stored; such fields keep the
  // last offset that fits (their definitions are refused where they come in).
  int64_t buffer_offset = NullBitmapSize();
  int64_t stored_offset = buffer_offset;
  for (const auto& item : items_) {
    auto& field = static_cast<TQELFieldDef&>(*item);
    field.SetOffsets(static_cast<int32_t>(std::min<int64_t>(buffer_offset, kMaxRecordSize)),
                     static_cast<int32_t>(std::min<int64_t>(stored_offset, kMaxRecordSize)));
    buffer_offset += field.BufferSize();
    stored_offset += field.StoredSize();
  }
}

int32_t TQELFieldDefs::RecordBufferSize() const {
  int64_t size = NullBitmapSize();
  for (const auto& item : items_) size += static_cast<const TQELFieldDef&>(*item).BufferSize();
  return static_cast<int32_t>(std::min(size, kMaxRecordSize));
}

int32_t TQELFieldDefs::StoredRecordSize() const {
  int64_t size = NullBitmapSize();
  for (const auto& item : items_) size += static_cast<const TQELFieldDef&>(*item).StoredSize();
  return static_cast<int32_t>(std::min(size, kMaxRecordSize));
}

}  // namespace qel
