/*
 * Moves one field value between an engine record buffer and the dataset framework's native field
 * forms, and writes engine variants into framework fields. Reading and writing both check the
 * field number first, then switch on the column's storage type, and within it on the native field
 * type; a pairing that no branch handles raises 10002 through CopyFault. Integers pass through a
 * 64-bit value checked against the receiving type's range, so a value that does not fit raises
 * 30051 instead of wrapping. Text and byte copies are bounded by both the column buffer and
 * `native_size`, and the unused tail is zero-filled. A read tests the record's NULL bit before
 * anything else, and a write clears that bit only after the value is stored.
 */
#include "engine/api/dataset_field_buffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "engine/codec/byte_io.h"
#include "engine/codec/qel_exception.h"
#include "engine/core/values/date_time_values.h"
#include "engine/core/values/extended_float.h"
#include "engine/core/values/qel_variant.h"
#include "engine/core/values/record_layout.h"
#include "engine/core/values/value_conversion.h"
#include "platform/data/blob_fields.h"
#include "platform/data/sql_time_stamp.h"

namespace qel {

namespace {

using platform::TFieldType;

// Native values live in host memory at any alignment, so they are copied byte-wise rather than
// read through a cast pointer. Stored column bytes go through LoadLE/StoreLE instead.
template <typename T>
T LoadNative(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}

template <typename T>
void StoreNative(void* p, T v) {
  std::memcpy(p, &v, sizeof(T));
}

// [[noreturn]] lets the switch branches below end in this call with no value to return.
[[noreturn]] void CopyFault(const TQELFieldDef& def, TFieldType native_type) {
  throw EQELException(10002, "Cannot copy the value of field %s as dataset field type %d",
                      {def.Name(), static_cast<int32_t>(native_type)});
}

[[noreturn]] void CannotCast(std::string_view from, std::string_view to) {
  throw EQELException(30051, "Cannot cast from '%s' to '%s'", {std::string(from), std::string(to)});
}

// The storage type whose name stands for a native integer form in messages.
TQELBaseFieldType NativeIntegerType(TFieldType type) {
  switch (type) {
    case platform::ftSmallint:
      return bftSmallint;
    case platform::ftWord:
      return bftWord;
    case platform::ftInteger:
    case platform::ftAutoInc:
      return bftInteger;
    case platform::ftLargeint:
      return bftLargeint;
    default:
      return bftUnknown;
  }
}

// The range of an integer storage type.
void IntegerRange(TQELBaseFieldType type, int64_t& low, int64_t& high) {
  switch (type) {
    case bftShortint:
      low = INT8_MIN, high = INT8_MAX;
      break;
    case bftSmallint:
      low = INT16_MIN, high = INT16_MAX;
      break;
    case bftInteger:
      low = INT32_MIN, high = INT32_MAX;
      break;
    case bftByte:
      low = 0, high = UINT8_MAX;
      break;
    case bftWord:
      low = 0, high = UINT16_MAX;
      break;
    case bftCardinal:
      low = 0, high = UINT32_MAX;
      break;
    default:
      low = INT64_MIN, high = INT64_MAX;
      break;
  }
}

// These three native float types all carry a binary64 value, which both directions read and write
// as `double`.
bool IsFloatNative(TFieldType type) {
  return type == platform::ftFloat || type == platform::ftCurrency || type == platform::ftBCD;
}

// An integer column's value into the dataset field's native integer (or
// float) form.
void IntegerToNative(const TQELFieldDef& def, int64_t v, TFieldType native_type, void* out) {
  if (IsFloatNative(native_type)) {
    StoreNative<double>(out, static_cast<double>(v));
    return;
  }
  const TQELBaseFieldType native = NativeIntegerType(native_type);
  if (native == bftUnknown) CopyFault(def, native_type);
  int64_t low = 0;
  int64_t high = 0;
  IntegerRange(native, low, high);
  if (v < low || v > high) CannotCast(BaseTypeName(def.BaseType()), BaseTypeName(native));
  switch (native) {
    case bftSmallint:
      StoreNative<int16_t>(out, static_cast<int16_t>(v));
      break;
    case bftWord:
      StoreNative<uint16_t>(out, static_cast<uint16_t>(v));
      break;
    case bftInteger:
      StoreNative<int32_t>(out, static_cast<int32_t>(v));
      break;
    default:
      StoreNative<int64_t>(out, v);
      break;
  }
}

// The reverse of IntegerToNative. The native value is loaded at its own width and then
// range-checked against the column's type. Example: an int16 of 300 bound for a SHORTINT column is
// outside -128..127 and raises 30051 before the slot is touched.
void NativeToInteger(const TQELFieldDef& def, TFieldType native_type, const void* data,
                     uint8_t* slot) {
  int64_t v = 0;
  std::string_view from;
  if (IsFloatNative(native_type)) {
    const double d = LoadNative<double>(data);
    // Integral values only, and only inside the 64-bit range.
    if (!std::isfinite(d) || d != std::trunc(d) || d < -9.2233720368547758e18 ||
        d >= 9.2233720368547758e18) {
      CannotCast(BaseTypeName(bftFloat), BaseTypeName(def.BaseType()));
    }
    v = static_cast<int64_t>(d);
    from = BaseTypeName(bftFloat);
  } else {
    const TQELBaseFieldType native = NativeIntegerType(native_type);
    switch (native) {
      case bftSmallint:
        v = LoadNative<int16_t>(data);
        break;
      case bftWord:
        v = LoadNative<uint16_t>(data);
        break;
      case bftInteger:
        v = LoadNative<int32_t>(data);
        break;
      case bftLargeint:
        v = LoadNative<int64_t>(data);
        break;
      default:
        // A native type with no integer form, for example ftDate written into an integer column,
        // raises 10002 here.
        CopyFault(def, native_type);
    }
    from = BaseTypeName(native);
  }
  int64_t low = 0;
  int64_t high = 0;
  IntegerRange(def.BaseType(), low, high);
  if (v < low || v > high) CannotCast(from, BaseTypeName(def.BaseType()));
  StoreIntegerValue(slot, def.BaseType(), v);
}

// SINGLE and EXTENDED are widened to double on reading. Every other float storage type, including
// CURRENCY, is stored as a little-endian double.
double LoadStoredFloat(TQELBaseFieldType type, const uint8_t* p) {
  switch (type) {
    case bftSingle:
      return LoadLE<float>(p);
    case bftExtended:
      return static_cast<double>(LoadExtended(p));
    default:
      return LoadLE<double>(p);
  }
}

void StoreStoredFloat(TQELBaseFieldType type, uint8_t* p, double v) {
  switch (type) {
    case bftSingle:
      // Example: 1e300 is above FLT_MAX, so it raises 30051 instead of becoming infinity. NaN and
      // infinities skip this check and are stored as float.
      if (std::isfinite(v) && std::fabs(v) > std::numeric_limits<float>::max()) {
        CannotCast(BaseTypeName(bftFloat), BaseTypeName(bftSingle));
      }
      StoreLE<float>(p, static_cast<float>(v));
      break;
    case bftExtended:
      StoreExtended(p, static_cast<long double>(v));
      break;
    default:
      StoreLE<double>(p, v);
      break;
  }
}

// The framework's date-time milliseconds (platform::DayTimeToTimeStampMSecs).
double ToTimeStampMSecs(int32_t day, int32_t msecs) {
  return platform::DayTimeToTimeStampMSecs({day, msecs});
}

// A milliseconds value that has no day-and-time form raises 30051, for both DATE and DATETIME
// columns.
TQELDateTimeValue FromTimeStampMSecs(double v) {
  platform::TDayTime moment;
  if (!platform::TryTimeStampMSecsToDayTime(v, moment)) {
    CannotCast(BaseTypeName(bftFloat), BaseTypeName(bftDateTime));
  }
  return {moment.day, moment.msecs};
}

// Bytes of a zero-terminated text of `unit`-byte characters inside `size`
// bytes, without the terminator.
int32_t TextBytes(const uint8_t* p, int32_t size, int32_t unit) {
  int32_t n = 0;
  while (n + unit <= size) {
    bool zero = true;
    for (int32_t i = 0; i < unit; ++i) zero = zero && p[n + i] == 0;
    if (zero) break;
    n += unit;
  }
  return n;
}

// `code` lets reading report 10000 and writing report 10004 for the same fault. Negative numbers
// and numbers at or past Count() both raise.
const TQELFieldDef& CheckedField(const TQELFieldDefs& defs, int32_t field_no, int32_t code) {
  if (field_no < 0 || field_no >= defs.Count()) {
    throw EQELException(code, "Invalid field number - FieldNo = %d, FieldCount = %d",
                        {field_no, defs.Count()});
  }
  return defs.Field(field_no);
}

}  // namespace

bool ReadDatasetFieldData(const TQELFieldDefs& defs, int32_t field_no, const uint8_t* record,
                          TFieldType native_type, int32_t native_size, void* out) {
  const TQELFieldDef& def = CheckedField(defs, field_no, 10000);
  // The NULL bit is tested after the field-number check, so an invalid number raises even when the
  // bit would read as set.
  if (TQELRecordLayout::IsFieldNull(record, field_no)) return false;
  // The result says a value is present, but `out` is left untouched. BLOB content is read through
  // streams, and a null `out` is only asking whether the field has a value.
  if (def.IsBlob() || out == nullptr) return true;
  const uint8_t* slot = record + def.BufferOffset();
  const TQELBaseFieldType type = def.BaseType();
  switch (type) {
    case bftShortint:
    case bftSmallint:
    case bftInteger:
    case bftLargeint:
    case bftByte:
    case bftWord:
    case bftCardinal:
      IntegerToNative(def, LoadIntegerValue(slot, type), native_type, out);
      return true;
    case bftSingle:
    case bftFloat:
    case bftExtended:
    case bftCurrency:
      if (!IsFloatNative(native_type)) CopyFault(def, native_type);
      StoreNative<double>(out, LoadStoredFloat(type, slot));
      return true;
    case bftLogical:
      if (native_type != platform::ftBoolean) CopyFault(def, native_type);
      StoreNative<int16_t>(out, LoadLE<int16_t>(slot));
      return true;
    // A date becomes a milliseconds value or a time stamp at midnight of its day, or stays a plain
    // day number for ftDate.
    case bftDate: {
      const int32_t day = LoadLE<int32_t>(slot);
      if (native_type == platform::ftDate) {
        StoreNative<int32_t>(out, day);
      } else if (native_type == platform::ftDateTime) {
        StoreNative<double>(out, ToTimeStampMSecs(day, 0));
      } else if (native_type == platform::ftTimeStamp) {
        StoreNative(out, platform::DateTimeToSQLTimeStamp(platform::DayNumberToDateTime(day)));
      } else {
        CopyFault(def, native_type);
      }
      return true;
    }
    case bftTime:
      if (native_type != platform::ftTime) CopyFault(def, native_type);
      StoreNative<int32_t>(out, LoadLE<int32_t>(slot));
      return true;
    // Reading a DATETIME as ftDate drops the milliseconds and keeps the day only.
    case bftDateTime: {
      const TQELDateTimeValue value{LoadLE<int32_t>(slot), LoadLE<int32_t>(slot + 4)};
      if (native_type == platform::ftDateTime) {
        StoreNative<double>(out, ToTimeStampMSecs(value.day, value.msecs));
      } else if (native_type == platform::ftTimeStamp) {
        StoreNative(out, platform::DateTimeToSQLTimeStamp(ValueToDateTime(value)));
      } else if (native_type == platform::ftDate) {
        StoreNative<int32_t>(out, value.day);
      } else {
        CopyFault(def, native_type);
      }
      return true;
    }
    case bftChar:
    case bftString:
    case bftWideChar:
    case bftWideString: {
      const int32_t unit = IsWideBaseType(type) ? 2 : 1;
      // One character unit is kept free for the terminator. Example: a 10-character text read into
      // 5 bytes copies "abcd" and zero-fills the fifth byte.
      if (native_size < unit) CopyFault(def, native_type);
      const int32_t n = std::min(TextBytes(slot, def.BufferSize(), unit), native_size - unit);
      std::memcpy(out, slot, static_cast<size_t>(n));
      std::memset(static_cast<uint8_t*>(out) + n, 0, static_cast<size_t>(native_size - n));
      return true;
    }
    case bftBytes: {
      // Fixed bytes are copied up to the shorter of the two sizes. When the native buffer is
      // larger, its extra bytes are zeroed; when it is smaller, the memset count is 0.
      const int32_t n = std::min(def.Size(), native_size);
      std::memcpy(out, slot, static_cast<size_t>(n));
      std::memset(static_cast<uint8_t*>(out) + n, 0, static_cast<size_t>(native_size - n));
      return true;
    }
    case bftVarBytes: {
      // The column keeps no length of its own: all its bytes are the value.
      if (native_size < 2) CopyFault(def, native_type);
      // The native form is a 2-byte length followed by the bytes. The column's whole declared size
      // counts as the value, capped by what fits after the prefix.
      const int32_t n = std::min(def.Size(), native_size - 2);
      StoreNative<uint16_t>(out, static_cast<uint16_t>(n));
      std::memcpy(static_cast<uint8_t*>(out) + 2, slot, static_cast<size_t>(n));
      return true;
    }
    default:
      CopyFault(def, native_type);
  }
}

void WriteDatasetFieldData(const TQELFieldDefs& defs, int32_t field_no, uint8_t* record,
                           TFieldType native_type, int32_t native_size, const void* data) {
  const TQELFieldDef& def = CheckedField(defs, field_no, 10004);
  const TQELBaseFieldType type = def.BaseType();
  uint8_t* slot = record + def.BufferOffset();
  const auto* bytes = static_cast<const uint8_t*>(data);
  // A field counts as empty when there is no data, when a text starts with a zero unit (two zero
  // bytes for wide text, one for single-byte), or when a time stamp equals a value-initialized
  // TSQLTimeStamp.
  bool empty = bytes == nullptr;
  if (!empty && IsStringBaseType(type)) {
    empty = IsWideBaseType(type) ? (bytes[0] == 0 && bytes[1] == 0) : bytes[0] == 0;
  }
  if (!empty && native_type == platform::ftTimeStamp) {
    empty = LoadNative<platform::TSQLTimeStamp>(data) == platform::TSQLTimeStamp{};
  }
  if (empty) {
    TQELRecordLayout::SetFieldNull(record, field_no, true);
    // A BLOB slot keeps its cache handle: the table releases it.
    if (!def.IsBlob()) std::memset(slot, 0, static_cast<size_t>(def.BufferSize()));
    return;
  }
  switch (type) {
    case bftShortint:
    case bftSmallint:
    case bftInteger:
    case bftLargeint:
    case bftByte:
    case bftWord:
    case bftCardinal:
      // The conversions raise before they store, and the NULL bit is only cleared at the end, so a
      // value that is refused leaves both the slot and the NULL bit as they were.
      NativeToInteger(def, native_type, data, slot);
      break;
    case bftSingle:
    case bftFloat:
    case bftExtended:
    case bftCurrency:
      if (!IsFloatNative(native_type)) CopyFault(def, native_type);
      StoreStoredFloat(type, slot, LoadNative<double>(data));
      break;
    case bftLogical:
      if (native_type != platform::ftBoolean) CopyFault(def, native_type);
      StoreLE<int16_t>(slot, LoadNative<int16_t>(data));
      break;
    case bftDate:
      if (native_type == platform::ftDate) {
        StoreLE<int32_t>(slot, LoadNative<int32_t>(data));
      } else if (native_type == platform::ftDateTime) {
        StoreLE<int32_t>(slot, FromTimeStampMSecs(LoadNative<double>(data)).day);
      } else if (native_type == platform::ftTimeStamp) {
        StoreLE<int32_t>(slot, platform::DateTimeToDayNumber(platform::SQLTimeStampToDateTime(
                                   LoadNative<platform::TSQLTimeStamp>(data))));
      } else {
        CopyFault(def, native_type);
      }
      break;
    case bftTime:
      if (native_type != platform::ftTime) CopyFault(def, native_type);
      StoreLE<int32_t>(slot, LoadNative<int32_t>(data));
      break;
    case bftDateTime: {
      TQELDateTimeValue value;
      if (native_type == platform::ftDateTime) {
        value = FromTimeStampMSecs(LoadNative<double>(data));
      } else if (native_type == platform::ftTimeStamp) {
        value = DateTimeToValue(
            platform::SQLTimeStampToDateTime(LoadNative<platform::TSQLTimeStamp>(data)));
      } else if (native_type == platform::ftDate) {
        // An ftDate value written into a DATETIME column is taken as midnight, with 0
        // milliseconds.
        value = TQELDateTimeValue{LoadNative<int32_t>(data), 0};
      } else {
        CopyFault(def, native_type);
      }
      StoreLE<int32_t>(slot, value.day);
      StoreLE<int32_t>(slot + 4, value.msecs);
      break;
    }
    case bftChar:
    case bftString:
    case bftWideChar:
    case bftWideString: {
      const int32_t unit = IsWideBaseType(type) ? 2 : 1;
      // The copy is capped at one unit short of the column buffer, so the slot always keeps a
      // terminator. The slot is zeroed first so that a shorter text leaves no tail of an earlier,
      // longer one.
      const int32_t n = TextBytes(bytes, std::min(native_size, def.BufferSize() - unit), unit);
      std::memset(slot, 0, static_cast<size_t>(def.BufferSize()));
      std::memcpy(slot, bytes, static_cast<size_t>(n));
      break;
    }
    case bftBytes: {
      const int32_t n = std::min(def.Size(), native_size);
      std::memset(slot, 0, static_cast<size_t>(def.BufferSize()));
      std::memcpy(slot, bytes, static_cast<size_t>(n));
      break;
    }
    case bftVarBytes: {
      // The length prefix is trusted only up to the column size and the bytes that follow the
      // prefix in the native buffer. When n is 0, only the zeroed slot is stored.
      const int32_t length = LoadNative<uint16_t>(data);
      const int32_t n = std::min({length, def.Size(), native_size - 2});
      std::memset(slot, 0, static_cast<size_t>(def.BufferSize()));
      if (n > 0) std::memcpy(slot, bytes + 2, static_cast<size_t>(n));
      break;
    }
    default:
      // BLOB values are written through BLOB streams only.
      CopyFault(def, native_type);
  }
  // Reached only after a successful store, which is what turns a NULL field into a value.
  TQELRecordLayout::SetFieldNull(record, field_no, false);
}

// NULL is checked before the field type, so a NULL variant clears a field of any type.
void AssignToField(const TQELVariant* value, platform::TField& field) {
  if (value == nullptr) throw EQELException(30359, "Value is Null");
  if (value->IsNull()) {
    field.Clear();
    return;
  }
  switch (field.DataType()) {
    case platform::ftInteger:
      field.SetAsInteger(value->AsInteger());
      break;
    case platform::ftLargeint:
      field.SetAsLargeInt(value->AsLargeint());
      break;
    case platform::ftDate:
      field.SetAsDateTime(value->AsDateAsDateTime());
      break;
    case platform::ftTime:
      field.SetAsDateTime(value->AsTimeAsDateTime());
      break;
    case platform::ftDateTime:
    case platform::ftTimeStamp:
      field.SetAsDateTime(value->AsDateTimeAsDateTime());
      break;
    case platform::ftBlob:
    case platform::ftGraphic:
    case platform::ftMemo:
    case platform::ftFmtMemo:
    case platform::ftWideMemo: {
      // A field reporting a BLOB type that is not a TBlobField object takes the value as a string
      // instead.
      auto* blob = dynamic_cast<platform::TBlobField*>(&field);
      if (blob == nullptr) {
        field.SetAsString(value->AsString());
      } else if (value->IsString()) {
        // Text without its terminator; wide text as its UTF-16 code units.
        if (field.DataType() == platform::ftWideMemo) {
          field.SetAsWideString(value->AsWideString());
        } else {
          blob->SetAsBytes(value->AsString());
        }
      } else {
        // Non-text values go in as their raw bytes with the exact DataSize, so embedded zero bytes
        // are kept.
        blob->SetAsBytes(std::string(reinterpret_cast<const char*>(value->Data()),
                                     static_cast<size_t>(value->DataSize())));
      }
      break;
    }
    default:
      // Every other field type, including strings and floats, converts through the platform
      // variant.
      field.SetAsVariant(value->ToPlatformVariant());
      break;
  }
}

}  // namespace qel
