// A table's field, index and constraint definition lists read from
// untrusted bytes (the metadata stream of a damaged or hostile database).
//
// Input: byte 0 picks the list (b % 3: fields, indexes, constraints), the
// rest is its persisted form. Loading may refuse with an EQELException;
// anything else that goes wrong is a bug. A list that loads is saved, loaded
// again and saved again: the two saved forms must be the same bytes (the
// first save may normalise, e.g. flags to 0/1, but only once), and a copy
// made with Assign must save the same way too.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/codec/qel_exception.h"
#include "engine/core/values/constraint_defs.h"
#include "engine/core/values/field_defs.h"
#include "engine/core/values/index_defs.h"
#include "engine/core/values/meta_object_def.h"
#include "engine/core/values/value_stream.h"
#include "fuzz/fuzz_util.h"

namespace {

using qel::fuzz::FuzzCheck;

std::unique_ptr<qel::TQELMetaObjectDefs> NewList(uint8_t kind) {
  switch (kind % 3) {
    case 0:
      return std::make_unique<qel::TQELFieldDefs>();
    case 1:
      return std::make_unique<qel::TQELIndexDefs>();
    default:
      return std::make_unique<qel::TQELConstraintDefs>();
  }
}

std::vector<uint8_t> Saved(const qel::TQELMetaObjectDefs& list) {
  qel::TQELMemoryValueStream stream;
  list.SaveToStream(stream);
  return stream.Bytes();
}

// What the record layout says about a field list: every offset within the
// record and the record size covering every field.
void CheckLayout(const qel::TQELFieldDefs& fields) {
  const int64_t buffer_size = fields.RecordBufferSize();
  const int64_t stored_size = fields.StoredRecordSize();
  for (int32_t i = 0; i < fields.Count(); ++i) {
    const qel::TQELFieldDef& f = fields.Field(i);
    FuzzCheck(f.BufferOffset() >= fields.NullBitmapSize() &&
                  int64_t{f.BufferOffset()} + f.BufferSize() <= buffer_size,
              "field outside the record buffer");
    FuzzCheck(f.StoredOffset() >= fields.NullBitmapSize() &&
                  int64_t{f.StoredOffset()} + f.StoredSize() <= stored_size,
              "field outside the stored record");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t kind = data[0];
  qel::TQELMemoryValueStream stream(std::vector<uint8_t>(data + 1, data + size));
  auto list = NewList(kind);
  try {
    list->LoadFromStream(stream);
  } catch (const qel::EQELException&) {
    // What was read before the failure stays; it must still be usable.
    try {
      (void)Saved(*list);
    } catch (const qel::EQELException&) {
    }
    return 0;
  }
  FuzzCheck(list->Count() == list->StreamCount(), "count differs from the stream's count");
  if (kind % 3 == 0) CheckLayout(static_cast<qel::TQELFieldDefs&>(*list));

  const std::vector<uint8_t> first = Saved(*list);
  qel::TQELMemoryValueStream again(first);
  auto reloaded = NewList(kind);
  reloaded->LoadFromStream(again);
  FuzzCheck(again.Position() == again.Size(), "reload did not consume the saved form");
  FuzzCheck(reloaded->Count() == list->Count(), "reload gave another count");
  FuzzCheck(Saved(*reloaded) == first, "second save differs from the first");

  // Assign refuses duplicate names (10424); a copy it makes saves the same.
  auto copy = NewList(kind);
  try {
    copy->Assign(*list);
  } catch (const qel::EQELException&) {
    return 0;
  }
  FuzzCheck(Saved(*copy) == first, "a copy saves differently");
  return 0;
}
