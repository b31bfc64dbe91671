// TQELFieldDefs; see field_defs.h.
#include "engine/core/field_defs.h"

namespace qel {

// Only TQELFieldDef objects are accepted here; the static_casts in RecalculateOffsets,
// RecordBufferSize and StoredRecordSize depend on every item being one.
bool TQELFieldDefs::Accepts(const TQELMetaObjectDef& def) const {
  return dynamic_cast<const TQELFieldDef*>(&def) != nullptr;
}

// Add, Assign, Delete, Insert and Move each end with RecalculateOffsets, because a field's offsets
// depend on the sizes of every field before it.
int32_t TQELFieldDefs::Add(std::unique_ptr<TQELMetaObjectDef> def) {
  int32_t position = TQELMetaObjectDefs::Add(std::move(def));
  RecalculateOffsets();
  return position;
}

TQELFieldDef& TQELFieldDefs::CreateAndAdd() {
  auto def = std::make_unique<TQELFieldDef>();
  // The reference is taken before the move, since def is empty afterwards; it points at the object
  // the list now owns.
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
  // Items go straight into items_ rather than through Add, so the offsets are recalculated once,
  // by the guard, instead of after each field.
  for (int32_t i = 0; i < StreamCount(); ++i) {
    auto def = std::make_unique<TQELFieldDef>();
    def->LoadFromStream(stream);
    items_.push_back(std::move(def));
  }
}

void TQELFieldDefs::SaveToStream(TQELValueStream& stream) const {
  TQELMetaObjectDefs::SaveToStream(stream);
  for (const auto& def : items_) def->SaveToStream(stream);
}

void TQELFieldDefs::Assign(const TQELMetaObjectDefs& source) {
  TQELMetaObjectDefs::Assign(source);
  RecalculateOffsets();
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

// Both layouts start after the null bitmap and drift apart wherever BufferSize and StoredSize
// differ. For example, with a 2-byte bitmap and two fields of buffer sizes 4 and 8 and stored
// sizes 4 and 6, the buffer offsets are 2 and 6 and the stored offsets are 2 and 6.
void TQELFieldDefs::RecalculateOffsets() {
  int32_t buffer_offset = NullBitmapSize();
  int32_t stored_offset = buffer_offset;
  for (const auto& item : items_) {
    auto& field = static_cast<TQELFieldDef&>(*item);
    field.SetOffsets(buffer_offset, stored_offset);
    buffer_offset += field.BufferSize();
    stored_offset += field.StoredSize();
  }
}

// This equals the last buffer offset plus that field's size; the example above gives 14. With no
// fields it is just NullBitmapSize. StoredRecordSize gives 12 for the same fields.
int32_t TQELFieldDefs::RecordBufferSize() const {
  int32_t size = NullBitmapSize();
  for (const auto& item : items_) size += static_cast<const TQELFieldDef&>(*item).BufferSize();
  return size;
}

int32_t TQELFieldDefs::StoredRecordSize() const {
  int32_t size = NullBitmapSize();
  for (const auto& item : items_) size += static_cast<const TQELFieldDef&>(*item).StoredSize();
  return size;
}

}  // namespace qel
