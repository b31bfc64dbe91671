// TQELBaseFieldManager: see field_manager.h.
#include "engine/core/tables/field_manager.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/codec/byte_io.h"
#include "engine/codec/qel_exception.h"
#include "engine/codec/qel_stream.h"
#include "engine/core/tables/session_context.h"
#include "engine/core/values/default_value_kind.h"
#include "engine/core/values/qel_variant.h"

namespace qel {

namespace {

// The range of values an auto-increment field's storage type can hold.
struct IntegerRange {
  int64_t min;
  int64_t max;
  bool is_signed;
};

// Types not named here, such as a large integer, get the full signed 64-bit range, so for them
// only the counter's own overflow limits the value.
IntegerRange RangeOf(TQELBaseFieldType type) {
  switch (type) {
    case bftShortint:
      return {INT8_MIN, INT8_MAX, true};
    case bftSmallint:
      return {INT16_MIN, INT16_MAX, true};
    case bftInteger:
      return {INT32_MIN, INT32_MAX, true};
    case bftByte:
      return {0, UINT8_MAX, false};
    case bftWord:
      return {0, UINT16_MAX, false};
    case bftCardinal:
      return {0, UINT32_MAX, false};
    default:
      return {INT64_MIN, INT64_MAX, true};
  }
}

// Signed types are sign-extended and unsigned ones zero-extended, so a stored Shortint -5 reads as
// -5 and a Byte 255 reads as 255.
int64_t ReadInteger(const uint8_t* p, TQELBaseFieldType type) {
  switch (type) {
    case bftShortint:
      return static_cast<int8_t>(*p);
    case bftSmallint:
      return LoadLE<int16_t>(p);
    case bftInteger:
      return LoadLE<int32_t>(p);
    case bftByte:
      return *p;
    case bftWord:
      return LoadLE<uint16_t>(p);
    case bftCardinal:
      return LoadLE<uint32_t>(p);
    default:
      return LoadLE<int64_t>(p);
  }
}

// Writes the low `size` bytes of the little-endian 64-bit form. `size` must be at most 8; the
// callers check the value against the type's range first, so no significant bytes are cut off.
void WriteInteger(uint8_t* p, int32_t size, int64_t v) {
  uint8_t bytes[8];
  StoreLE<int64_t>(bytes, v);
  std::memcpy(p, bytes, static_cast<size_t>(size));
}

}  // namespace

// Building the layout for the empty definitions means Layout() and SameRecord have a layout to use
// before any AssignFieldDefs.
TQELBaseFieldManager::TQELBaseFieldManager() { RebuildLayout(); }
TQELBaseFieldManager::~TQELBaseFieldManager() = default;

// Offsets are recalculated before the layout is rebuilt. Resetting the counters discards any
// loaded ones, so LoadCounters has to come after this call, not before.
void TQELBaseFieldManager::AssignFieldDefs(const TQELFieldDefs& defs) {
  field_defs_.Assign(defs);
  field_defs_.RecalculateOffsets();
  RebuildLayout();
  ResetCounters();
}

void TQELBaseFieldManager::RebuildLayout() {
  std::vector<TQELRecordLayout::Field> fields;
  for (int32_t i = 0; i < field_defs_.Count(); ++i) {
    fields.push_back({field_defs_.Field(i).BaseType(), field_defs_.Field(i).Size()});
  }
  layout_ = std::make_unique<TQELRecordLayout>(fields);
}

// Every field gets a slot, so counters_ lines up with field numbers. Non-auto-increment fields
// stay 0.
void TQELBaseFieldManager::ResetCounters() {
  counters_.assign(static_cast<size_t>(field_defs_.Count()), 0);
  for (int32_t i = 0; i < field_defs_.Count(); ++i) {
    const TQELFieldDef& f = field_defs_.Field(i);
    if (IsAutoIncType(f.AdvancedType())) counters_[i] = f.InitialValue();
  }
}

// Example: counter 10 with increment 5 yields 15. An increment of 0 counts as 1. A MaxValue of 0
// means no maximum; SMALL with maximum 3 and counter 3 computes 4, and with cycle that becomes
// MinValue 1. The counter keeps the value returned.
int64_t TQELBaseFieldManager::NextAutoincValue(int32_t field_no) {
  if (field_no < 0 || field_no >= field_defs_.Count()) {
    throw EQELException(30402, "Field #%d not found", {field_no});
  }
  CheckCounter(field_no);
  const TQELFieldDef& f = field_defs_.Field(field_no);
  int64_t increment = f.Increment() == 0 ? 1 : f.Increment();
  int64_t value;
  bool overflow = __builtin_add_overflow(counters_[field_no], increment, &value);
  if (overflow || (f.MaxValue() != 0 && value > f.MaxValue())) {
    if (!f.Cycle()) {
      throw EQELException(20160, "Autoinc max value exceeded for field '%s'", {f.Name()});
    }
    value = f.MinValue();
  }
  counters_[field_no] = value;
  return value;
}

int64_t TQELBaseFieldManager::NextAutoincForSession(TQELSessionContext* session, int32_t field_no) {
  int64_t value = NextAutoincValue(field_no);
  if (session) session->SetSequenceValue(field_defs_.Field(field_no).ObjectID(), value);
  return value;
}

// Auto-increment fields are checked against the counter list only after the session lookup fails,
// so a session's remembered value is returned even for a field beyond the loaded counters. Other
// fields return 0 without that check.
int64_t TQELBaseFieldManager::LastAutoincValue(const TQELSessionContext* session,
                                               int32_t field_no) const {
  if (field_no < 0 || field_no >= field_defs_.Count()) {
    throw EQELException(30402, "Field #%d not found", {field_no});
  }
  const TQELFieldDef& f = field_defs_.Field(field_no);
  if (session) {
    if (auto v = session->SequenceValue(f.ObjectID())) return *v;
    if (session->MultiUser()) {
      throw EQELException(
          30012, "No SequenceLastValue in session for sequence '%s'. Call GetNextVal first",
          {f.Name()});
    }
  }
  if (!IsAutoIncType(f.AdvancedType())) return 0;
  CheckCounter(field_no);
  return counters_[field_no];
}

void TQELBaseFieldManager::CheckCounter(int32_t field_no) const {
  // A loaded counter list may be shorter than the field list.
  if (field_no >= static_cast<int32_t>(counters_.size())) {
    throw EQELException(30403, "Field #%d not found", {field_no});
  }
}

// The first pass validates every auto-increment field, so a missing counter for a later field
// throws before an earlier field's counter has advanced.
void TQELBaseFieldManager::AssignAutoincValues(TQELSessionContext* session, uint8_t* record) {
  // A field without a counter refuses the record before any counter moves.
  for (int32_t i = 0; i < field_defs_.Count(); ++i) {
    if (IsAutoIncType(field_defs_.Field(i).AdvancedType())) CheckCounter(i);
  }
  for (int32_t i = 0; i < field_defs_.Count(); ++i) {
    const TQELFieldDef& f = field_defs_.Field(i);
    if (!IsAutoIncType(f.AdvancedType())) continue;
    uint8_t* slot = record + f.BufferOffset();
    IntegerRange range = RangeOf(f.BaseType());
    if (TQELRecordLayout::IsFieldNull(record, i)) {
      // Checked before the counter moves, so a refused value is not used up
      // (the counter and the session's last value stay as they were).
      int64_t saved = counters_[i];
      int64_t value = NextAutoincValue(i);
      // NextAutoincValue has already moved the counter, so it is put back here. Example: a
      // Smallint counter at 32767 with increment 1 produces 32768, which is above INT16_MAX; the
      // counter returns to 32767.
      if (value < range.min || value > range.max) {
        counters_[i] = saved;
        throw EQELException(20160, "Autoinc max value exceeded for field '%s'", {f.Name()});
      }
      if (session) session->SetSequenceValue(f.ObjectID(), value);
      WriteInteger(slot, f.BufferSize(), value);
      TQELRecordLayout::SetFieldNull(record, i, false);
    } else {
      // Signed types are sign-extended: an explicit -5 must not read as a
      // huge unsigned number that would carry the counter away.
      int64_t value = ReadInteger(slot, f.BaseType());
      // Explicit values only push the counter upward. With the counter at 20, an explicit 11
      // leaves it at 20, and the session's last value is not touched either.
      if (value > counters_[i]) {
        counters_[i] = value;
        if (session) session->SetSequenceValue(f.ObjectID(), value);
      }
    }
  }
}

// A default expression takes precedence over the stored default value. The result is converted to
// the field's base type and skipped if it becomes NULL.
void TQELBaseFieldManager::ApplyDefaults(uint8_t* record) const {
  for (int32_t i = 0; i < field_defs_.Count(); ++i) {
    const TQELFieldDef& f = field_defs_.Field(i);
    if (f.IsBlob() || f.DefaultValue().IsNull()) continue;
    TQELVariant value;
    if (const TQELDefaultExpression* expression = f.DefaultExpression()) {
      expression->Evaluate(value);
    } else {
      value.Assign(f.DefaultValue(), true);
    }
    if (value.DataType() != f.BaseType()) value.ChangeType(f.BaseType());
    if (value.IsNull()) continue;
    uint8_t* slot = record + f.BufferOffset();
    std::memset(slot, 0, static_cast<size_t>(f.BufferSize()));
    // Text keeps room for its terminator in the zero-filled slot.
    int32_t room = f.BufferSize();
    // An 8-byte ANSI field takes at most 7 bytes and a wide one at most 6; longer values are cut
    // to fit.
    if (IsStringBaseType(f.BaseType())) room -= IsWideBaseType(f.BaseType()) ? 2 : 1;
    int32_t n = value.DataSize() < room ? value.DataSize() : room;
    if (n > 0) std::memcpy(slot, value.Data(), static_cast<size_t>(n));
    TQELRecordLayout::SetFieldNull(record, i, false);
  }
}

// Keeps looping after the first BLOB field, so every BLOB field's block size is checked, not just
// the first.
bool TQELBaseFieldManager::HasBlobFields() const {
  bool any = false;
  for (int32_t i = 0; i < field_defs_.Count(); ++i) {
    const TQELFieldDef& f = field_defs_.Field(i);
    if (!f.IsBlob()) continue;
    if (f.BlobBlockSize() == 0) {
      throw EQELException(10421, "BLOB block size should be > 0 for field %s", {f.Name()});
    }
    any = true;
  }
  return any;
}

void TQELBaseFieldManager::SaveCounters(TQELStream& stream, int32_t write_code) const {
  WriteStreamI32(stream, static_cast<int32_t>(counters_.size()), write_code);
  for (int64_t c : counters_) {
    uint8_t bytes[8];
    StoreLE<int64_t>(bytes, c);
    WriteStreamBytes(stream, bytes, 8, write_code);
  }
}

// The values go into a local vector that replaces counters_ only after all of them have been read,
// so any read error leaves the existing counters as they were.
void TQELBaseFieldManager::LoadCounters(TQELStream& stream, int32_t read_code) {
  int64_t start = stream.Position();
  int32_t count = ReadStreamI32(stream, read_code);
  if (count < 0) RaiseStreamReadError(stream, start, 4, 4, read_code);
  // A count the stream cannot hold is refused before room is made for it: a
  // corrupt count must not turn into an allocation of gigabytes.
  const int64_t left = std::max<int64_t>(stream.Size() - stream.Position(), 0);
  // The multiplication is done in 64 bits so it cannot overflow. Example: a count of INT32_MAX
  // needs about 17 GB against a stream of a few bytes, and is refused.
  if (int64_t{count} * 8 > left) {
    RaiseStreamReadError(stream, stream.Position(), int64_t{count} * 8, left, read_code);
  }
  std::vector<int64_t> counters(static_cast<size_t>(count));
  for (int64_t& c : counters) {
    uint8_t bytes[8];
    ReadStreamBytes(stream, bytes, 8, read_code);
    c = LoadLE<int64_t>(bytes);
  }
  counters_ = std::move(counters);
}

}  // namespace qel
