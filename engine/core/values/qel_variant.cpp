// TQELVariant; see qel_variant.h.
#include "engine/core/values/qel_variant.h"

#include <cmath>
#include <cstring>
#include <type_traits>

#include "engine/codec/byte_io.h"
#include "engine/codec/qel_exception.h"
#include "engine/core/values/extended_float.h"
#include "engine/core/values/value_compare.h"
#include "engine/core/values/value_conversion.h"
#include "platform/text/code_page.h"

namespace qel {
namespace {

// Counts the UTF-16 units before the first zero unit, reading each pair of bytes as little-endian.
// A negative size means no bound. Otherwise the scan stops after size/2 units, so a trailing odd
// byte is never read. Example: size 7 gives a limit of 3 units.
size_t WideLength(const void* p, int32_t size) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  size_t limit = size < 0 ? SIZE_MAX : static_cast<size_t>(size) / 2;
  size_t n = 0;
  while (n < limit && LoadLE<uint16_t>(b + 2 * n) != 0) ++n;
  return n;
}

// Copies 2 * units raw bytes into a new string with no byte swapping, so the bytes are taken in
// the platform's char16_t layout.
std::u16string ReadWide(const void* p, size_t units) {
  std::u16string out(units, u'\0');
  std::memcpy(out.data(), p, 2 * units);
  return out;
}

// Every division failure raises code 30128, and `what` fills the %s of the message. Because it
// never returns, callers need no value after the call.
[[noreturn]] void DivisionError(const char* what) {
  throw EQELException(30128, "Division error: %s", {what});
}

}  // namespace

// The pointer is dropped before the owned buffer is freed, so data_ never points at freed memory.
// A borrowed pointer is simply forgotten. Type, size and null flag are left for the caller to set.
void TQELVariant::ReleaseData() {
  data_ = nullptr;
  owned_.Free();
}

// Takes over a finished buffer and points data_ at it. Any previous owned buffer is released by
// the move assignment. Callers set type_ and null_flag_ themselves.
void TQELVariant::TakeOwned(EngineBuffer buffer, int32_t size) {
  owned_ = std::move(buffer);
  data_ = owned_.data();
  size_ = size;
}

// Leaves a NULL of the given type with no data. LoadFromStream also uses it for a NULL or
// zero-size value.
void TQELVariant::Clear(TQELBaseFieldType type) {
  ReleaseData();
  type_ = type;
  size_ = 0;
  null_flag_ = kNullFlag;
}

void TQELVariant::CheckNotNull() const {
  if (IsNull()) throw EQELException(30016, "Value is Null");
}

// There are three cases. A source without data releases ours. With copy_data, a fresh owned copy
// of source.size_ bytes is made. Otherwise data_ borrows the source's pointer.
void TQELVariant::Assign(const TQELVariant& source, bool copy_data) {
  // Self-assignment must return early: the copy path would replace owned_ while the source's bytes
  // are still needed.
  if (&source == this) return;
  if (source.data_ == nullptr) {
    ReleaseData();
  } else if (copy_data) {
    // The copy is built in a new buffer before the old owned one is replaced. A source that
    // borrows from this variant is therefore read before its bytes are freed.
    EngineBuffer fresh(source.size_);
    std::memcpy(fresh.data(), source.data_, source.size_);
    owned_ = std::move(fresh);
    data_ = owned_.data();
  } else if (source.data_ != owned_.data()) {
    // Borrowing from a variant that borrows from us keeps our own buffer.
    ReleaseData();
    // No bytes are copied: this variant reads the source's memory for as long as it keeps the
    // pointer.
    data_ = source.data_;
  }
  type_ = source.type_;
  size_ = source.size_;
  null_flag_ = source.null_flag_;
  // A null data pointer always means NULL, even when the source's flag said it holds a value.
  if (data_ == nullptr) null_flag_ = kNullFlag;
}

// Stores raw bytes under the given type without any conversion, unlike SetTyped. A null buffer or
// a non-positive size gives NULL of that type.
void TQELVariant::SetData(const void* buffer, int32_t size, bool copy_data,
                          TQELBaseFieldType type) {
  type_ = type;
  if (buffer == nullptr || size <= 0) {
    ReleaseData();
    size_ = 0;
    null_flag_ = kNullFlag;
    return;
  }
  if (!copy_data) {
    // When the caller passes our own owned buffer, it is kept so that the new borrowed pointer
    // stays valid. Any other owned buffer is freed.
    if (buffer != owned_.data()) ReleaseData();
    data_ = static_cast<const uint8_t*>(buffer);
  } else if (!owned_.empty() && data_ == owned_.data() && owned_.size() == size) {
    std::memmove(owned_.data(), buffer, size);
  } else {
    EngineBuffer fresh(size);
    std::memcpy(fresh.data(), buffer, size);
    owned_ = std::move(fresh);
    data_ = owned_.data();
  }
  size_ = size;
  null_flag_ = 0;
}

// A negative capacity skips the size check. For string types, a size of 1 or less is reported as
// no data and nothing is copied. Example: a capacity of 4 for an 8-byte FLOAT raises 20056.
bool TQELVariant::GetData(void* buffer, int32_t capacity) const {
  if (IsNull()) return false;
  if (capacity >= 0 && capacity < size_) throw EQELException(20056, "Buffer size exceeded");
  if (IsString() && size_ <= 1) return false;
  std::memcpy(buffer, data_, size_);
  return true;
}

void TQELVariant::SetTyped(const void* value, int32_t size, TQELBaseFieldType type) {
  // The fast path overwrites an owned fixed-width value of the same type in place. It copies size_
  // bytes, the held width, from `value`. Borrowed data never takes this path, so a record buffer
  // is never written through.
  bool same_fixed = type_ == type && data_ != nullptr && data_ == owned_.data() &&
                    !IsStringBaseType(type_) && !IsStringBaseType(type);
  if (same_fixed) {
    std::memcpy(owned_.data(), value, size_);
    null_flag_ = 0;
    return;
  }
  // This is the sticky type at work. An untyped variant takes the value's type; a typed one
  // converts the value into its own type. Example: SetInteger on a FLOAT variant converts 4
  // integer bytes into an 8-byte double.
  TQELBaseFieldType target = type_ == bftUnknown ? type : type_;
  int32_t length = size;  // bytes of text without terminator
  if (IsStringBaseType(type)) {
    if (value == nullptr) {
      length = 0;
    } else if (length < 0) {
      length = IsWideBaseType(type)
                   ? static_cast<int32_t>(2 * WideLength(value, -1))
                   : static_cast<int32_t>(std::strlen(static_cast<const char*>(value)));
    }
    if (length == 0) {  // an empty string is no value
      ReleaseData();
      type_ = target;
      size_ = 0;
      null_flag_ = kNullFlag;
      return;
    }
  }
  // The new value is built before the old one is released, so a failed
  // conversion leaves the variant as it was and a value that points into
  // our own buffer is read intact.
  EngineBuffer fresh;
  int32_t fresh_size;
  // Without conversion, text gets a buffer longer than its length by the terminator width: 1 byte
  // for narrow text, 2 for wide. Only the text bytes are copied into it.
  if (target == type) {
    if (IsStringBaseType(type)) {
      int32_t terminator = IsWideBaseType(type) ? 2 : 1;
      fresh_size = length + terminator;
      fresh.Allocate(fresh_size);
      std::memcpy(fresh.data(), value, length);
    } else {
      // Fixed-width types always take ValueSize bytes from `value`, whatever `size` says.
      fresh_size = ValueSize(type, 0);
      fresh.Allocate(fresh_size);
      std::memcpy(fresh.data(), value, fresh_size);
    }
  } else {
    // String sources pass their byte length. Other types pass -1, so ConvertValue works from the
    // source type's own width.
    TQELConvertedValue converted =
        ConvertValue(value, IsStringBaseType(type) ? length : -1, type, target);
    fresh = std::move(converted.buffer);
    fresh_size = converted.size;
  }
  // type_ changes only after the new buffer exists, so an exception from the conversion above
  // leaves the type untouched.
  type_ = target;
  TakeOwned(std::move(fresh), fresh_size);
  null_flag_ = 0;
}

namespace {

// The record bytes of a fixed-size number.
template <typename T>
struct NumberBytes {
  // The array lives until the end of the full expression. SetTyped therefore reads the stored
  // bytes before the temporary is destroyed.
  explicit NumberBytes(T v) { StoreLE(bytes, v); }
  uint8_t bytes[sizeof(T)];
};

}  // namespace

void TQELVariant::SetSmallint(int16_t v) { SetTyped(NumberBytes(v).bytes, 2, bftSmallint); }
void TQELVariant::SetInteger(int32_t v) { SetTyped(NumberBytes(v).bytes, 4, bftInteger); }
void TQELVariant::SetLargeint(int64_t v) { SetTyped(NumberBytes(v).bytes, 8, bftLargeint); }
void TQELVariant::SetWord(uint16_t v) { SetTyped(NumberBytes(v).bytes, 2, bftWord); }
void TQELVariant::SetCardinal(uint32_t v) { SetTyped(NumberBytes(v).bytes, 4, bftCardinal); }
void TQELVariant::SetString(std::string_view text) {
  // The view's length is passed explicitly, so text needs no terminator. An empty view leaves the
  // variant NULL.
  SetTyped(text.data(), static_cast<int32_t>(text.size()), bftString);
}
void TQELVariant::SetWideString(std::u16string_view text) {
  // The record form is little-endian UTF-16, which char16_t is on x86.
  SetTyped(text.data(), static_cast<int32_t>(2 * text.size()), bftWideString);
}
void TQELVariant::SetSingle(float v) { SetTyped(NumberBytes(v).bytes, 4, bftSingle); }
void TQELVariant::SetFloat(double v) { SetTyped(NumberBytes(v).bytes, 8, bftFloat); }
void TQELVariant::SetExtended(long double v) {
  // EXTENDED values occupy kExtendedSize bytes written by StoreExtended, not the in-memory long
  // double.
  uint8_t b[kExtendedSize];
  StoreExtended(b, v);
  SetTyped(b, kExtendedSize, bftExtended);
}
void TQELVariant::SetDate(int32_t day_number) {
  SetTyped(NumberBytes(day_number).bytes, 4, bftDate);
}
void TQELVariant::SetDateAsDateTime(platform::TDateTime v) {
  SetDate(platform::DateTimeToDayNumber(v));
}
void TQELVariant::SetTime(int32_t msecs) { SetTyped(NumberBytes(msecs).bytes, 4, bftTime); }
void TQELVariant::SetTimeAsDateTime(platform::TDateTime v) {
  SetTime(platform::DateTimeToMSecs(v));
}
// A DATETIME record holds the day number at offset 0 and the milliseconds at offset 4, both as
// little-endian int32.
void TQELVariant::SetDateTime(TQELDateTimeValue v) {
  uint8_t b[8];
  StoreLE(b, v.day);
  StoreLE(b + 4, v.msecs);
  SetTyped(b, 8, bftDateTime);
}
void TQELVariant::SetDateTimeAsDateTime(platform::TDateTime v) { SetDateTime(DateTimeToValue(v)); }
// LOGICAL is a 2-byte int16 where true is -1 and false is 0. Readers here treat any nonzero value
// as true.
void TQELVariant::SetLogical(bool v) {
  uint8_t b[2];
  StoreLE<int16_t>(b, v ? -1 : 0);
  SetTyped(b, 2, bftLogical);
}
// CURRENCY is stored as an 8-byte double, the same layout as FLOAT.
void TQELVariant::SetCurrency(double amount) {
  SetTyped(NumberBytes(amount).bytes, 8, bftCurrency);
}

// When the types match, the held pointer is returned without a copy, so the result is valid only
// while this variant is unchanged. Otherwise the converted bytes live in `holder`, owned by the
// caller.
const uint8_t* TQELVariant::Typed(TQELBaseFieldType type, EngineBuffer& holder,
                                  int32_t& size) const {
  CheckNotNull();
  if (type == type_) {
    size = size_;
    return data_;
  }
  TQELConvertedValue converted = ConvertValue(data_, size_, type_, type);
  holder = std::move(converted.buffer);
  size = converted.size;
  return holder.data();
}

// `holder` lives in this frame, so the scalar is loaded before any converted buffer is freed.
template <typename T>
T TQELVariant::TypedScalar(TQELBaseFieldType type) const {
  EngineBuffer holder;
  int32_t size;
  const uint8_t* p = Typed(type, holder, size);
  if constexpr (std::is_same_v<T, long double>) {
    return LoadExtended(p);
  } else {
    return LoadLE<T>(p);
  }
}

int8_t TQELVariant::AsShortint() const { return TypedScalar<int8_t>(bftShortint); }
int16_t TQELVariant::AsSmallint() const { return TypedScalar<int16_t>(bftSmallint); }
int32_t TQELVariant::AsInteger() const { return TypedScalar<int32_t>(bftInteger); }
int64_t TQELVariant::AsLargeint() const { return TypedScalar<int64_t>(bftLargeint); }
uint8_t TQELVariant::AsByte() const { return TypedScalar<uint8_t>(bftByte); }
uint16_t TQELVariant::AsWord() const { return TypedScalar<uint16_t>(bftWord); }
uint32_t TQELVariant::AsCardinal() const { return TypedScalar<uint32_t>(bftCardinal); }
float TQELVariant::AsSingle() const { return TypedScalar<float>(bftSingle); }
double TQELVariant::AsFloat() const { return TypedScalar<double>(bftFloat); }
long double TQELVariant::AsExtended() const { return TypedScalar<long double>(bftExtended); }
int32_t TQELVariant::AsDate() const { return TypedScalar<int32_t>(bftDate); }
platform::TDateTime TQELVariant::AsDateAsDateTime() const {
  return platform::DayNumberToDateTime(AsDate());
}
int32_t TQELVariant::AsTime() const { return TypedScalar<int32_t>(bftTime); }
platform::TDateTime TQELVariant::AsTimeAsDateTime() const {
  return platform::MSecsToDateTime(AsTime());
}
// Converts to DATETIME if needed, then reads the day and millisecond halves of the 8 bytes.
TQELDateTimeValue TQELVariant::AsDateTime() const {
  EngineBuffer holder;
  int32_t size;
  const uint8_t* p = Typed(bftDateTime, holder, size);
  return {LoadLE<int32_t>(p), LoadLE<int32_t>(p + 4)};
}
platform::TDateTime TQELVariant::AsDateTimeAsDateTime() const {
  return ValueToDateTime(AsDateTime());
}
// The value is first converted to LOGICAL; any nonzero int16 then reads as true.
bool TQELVariant::AsLogical() const { return TypedScalar<int16_t>(bftLogical) != 0; }
double TQELVariant::AsCurrency() const { return TypedScalar<double>(bftCurrency); }

// NULL gives an empty string. CHAR and STRING stop at the first zero within size_ bytes. A BLOB
// keeps size_ - 1 bytes, inner zeros included, dropping only the last byte. Every other type is
// converted to STRING first.
std::string TQELVariant::AsString() const {
  if (IsNull()) return {};
  if (type_ == bftChar || type_ == bftString) {
    const char* p = reinterpret_cast<const char*>(data_);
    return std::string(p, strnlen(p, size_));
  }
  if (type_ == bftBlob) {
    return std::string(reinterpret_cast<const char*>(data_), size_ > 0 ? size_ - 1 : 0);
  }
  EngineBuffer holder;
  int32_t size;
  const char* p = reinterpret_cast<const char*>(Typed(bftString, holder, size));
  return std::string(p, strnlen(p, size));
}

std::u16string TQELVariant::AsWideString() const {
  if (IsNull()) return {};
  // Wide text stops at the first zero unit or after size_/2 units, whichever comes first.
  if (IsWide()) return ReadWide(data_, WideLength(data_, size_));
  EngineBuffer holder;
  int32_t size;
  const uint8_t* p = Typed(bftWideString, holder, size);
  return ReadWide(p, WideLength(p, size));
}

void TQELVariant::ConvertTo(TQELBaseFieldType type) {
  if (type == type_) return;
  // NULL takes only the new type. No conversion runs, so this case cannot fail.
  if (IsNull()) {
    // A NULL value has no bytes to keep in the new type.
    ReleaseData();
    size_ = 0;
    null_flag_ = kNullFlag;
    type_ = type;
    return;
  }
  // MEMO bytes are copied whole into a buffer one byte larger, which gives STRING its terminator
  // byte without going through ConvertValue.
  if (type_ == bftMemo && type == bftString) {
    EngineBuffer fresh(size_ + 1);
    std::memcpy(fresh.data(), data_, size_);
    TakeOwned(std::move(fresh), size_ + 1);
  } else {
    // ConvertValue runs before TakeOwned. If it raises, the old bytes, type and flag remain.
    TQELConvertedValue converted = ConvertValue(data_, size_, type_, type);
    TakeOwned(std::move(converted.buffer), converted.size);
  }
  type_ = type;
  null_flag_ = 0;
}

void TQELVariant::ChangeType(TQELBaseFieldType type) {
  // Only platform::Exception is caught here; any other exception propagates with the variant
  // unchanged.
  try {
    ConvertTo(type);
  } catch (const platform::Exception&) {
    Clear(type);
  }
}

// Each alternative goes through a typed setter, so the sticky-type rule applies. Example: a double
// 2.5 assigned to an INTEGER variant is converted by SetFloat's call to SetTyped.
void TQELVariant::AssignFromPlatformVariant(const platform::Variant& value) {
  using namespace platform;
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, VarEmpty> || std::is_same_v<T, VarNull>) {
          // VarEmpty and VarNull only raise the null flag; the type and any held bytes stay.
          SetNull();
        } else if constexpr (std::is_same_v<T, int16_t>) {
          SetSmallint(v);
        } else if constexpr (std::is_same_v<T, int32_t>) {
          SetInteger(v);
        } else if constexpr (std::is_same_v<T, float>) {
          SetSingle(v);
        } else if constexpr (std::is_same_v<T, double>) {
          SetFloat(v);
        } else if constexpr (std::is_same_v<T, VarCurrency>) {
          SetCurrency(v.amount);
        } else if constexpr (std::is_same_v<T, VarDate>) {
          SetDateTimeAsDateTime(v.value);
        } else if constexpr (std::is_same_v<T, std::u16string>) {
          SetWideString(v);
        } else if constexpr (std::is_same_v<T, bool>) {
          SetLogical(v);
        } else if constexpr (std::is_same_v<T, int8_t>) {
          SetShortint(v);
        } else if constexpr (std::is_same_v<T, uint8_t>) {
          SetByte(v);
        } else if constexpr (std::is_same_v<T, uint16_t>) {
          SetWord(v);
        } else if constexpr (std::is_same_v<T, uint32_t>) {
          SetCardinal(v);
        } else if constexpr (std::is_same_v<T, int64_t>) {
          SetLargeint(v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          SetString(v);
        } else {
          // Any alternative not listed above raises 30113 with the numeric VarType of the value.
          throw EQELException(30113, "Unsupported Variant Type %s",
                              {std::to_string(VarType(value))});
        }
      },
      value);
}

platform::Variant TQELVariant::ToPlatformVariant() const {
  // NULL maps to VarNull whatever the type. The numeric cases below read data_ directly in the
  // held type.
  if (IsNull()) return platform::VarNull{};
  switch (type_) {
    case bftChar:
    case bftString:
    case bftBlob:
      // A BLOB comes out as a narrow string through AsString.
      return AsString();
    case bftWideChar:
    case bftWideString:
      return AsWideString();
    case bftShortint:
      return LoadLE<int8_t>(data_);
    case bftSmallint:
      return LoadLE<int16_t>(data_);
    case bftInteger:
      return LoadLE<int32_t>(data_);
    case bftLargeint:
      return LoadLE<int64_t>(data_);
    case bftByte:
      return LoadLE<uint8_t>(data_);
    case bftWord:
      return LoadLE<uint16_t>(data_);
    case bftCardinal:
      return LoadLE<uint32_t>(data_);
    case bftSingle:
    case bftFloat:
    case bftExtended:
    case bftCurrency:
      // CURRENCY shares the double layout and is therefore loaded as FLOAT. Every float type is
      // handed out as double.
      return static_cast<double>(LoadFloatValue(data_, type_ == bftCurrency ? bftFloat : type_));
    case bftDate:
      return platform::VarDate{AsDateAsDateTime()};
    case bftTime:
      return platform::VarDate{AsTimeAsDateTime()};
    case bftDateTime:
      return platform::VarDate{AsDateTimeAsDateTime()};
    case bftLogical:
      // Any nonzero int16 becomes true.
      return LoadLE<int16_t>(data_) != 0;
    default:
      throw EQELException(30114, "Unsupported Variant Type %s", {BaseTypeName(type_)});
  }
}

namespace {

// Each header and data field passes its own error code, so a failure names the part that broke.
// The position is read before writing, so the message shows where the block started.
void WriteOrFail(TQELValueStream& stream, const void* data, int32_t size, int32_t code) {
  int64_t position = stream.Position();
  int64_t written = stream.Write(data, size);
  if (written != size) {
    throw EQELException(code,
                        "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, "
                        "Bytes Write = %d",
                        {position, stream.Size(), size, written});
  }
}

// Uses the same scheme as WriteOrFail: a per-field code, with the position taken before the read.
void ReadOrFail(TQELValueStream& stream, void* data, int32_t size, int32_t code) {
  int64_t position = stream.Position();
  int64_t read = stream.Read(data, size);
  if (read != size) {
    throw EQELException(
        code,
        "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, "
        "Bytes Read = %d",
        {position, stream.Size(), size, read});
  }
}

}  // namespace

// Writes the layout described in the header file. A NULL writes only the 2 header bytes; an
// INTEGER writes 2 + 4 + 4 = 10 bytes.
void TQELVariant::SaveToStream(TQELValueStream& stream) const {
  // The null byte is written as kNullFlag or 0, normalising any other internal flag value.
  uint8_t header[2] = {type_, IsNull() ? kNullFlag : uint8_t{0}};
  WriteOrFail(stream, &header[0], 1, 10179);
  WriteOrFail(stream, &header[1], 1, 10180);
  if (IsNull()) return;
  uint8_t size[4];
  StoreLE(size, size_);
  WriteOrFail(stream, size, 4, 10181);
  WriteOrFail(stream, data_, size_, 10182);
}

namespace {

// Whether `size` bytes can be a value of the type: numbers and dates have
// their fixed width, wide text whole UTF-16 units.
bool IsWellFormedValue(TQELBaseFieldType type, int32_t size) {
  // Text and binary types accept any size, and wide text needs an even byte count. Every other
  // type must lie between bftShortint and kLastBaseFieldType and have exactly its ValueSize width.
  // Example: a 7-byte FLOAT is refused.
  switch (type) {
    case bftChar:
    case bftString:
      return true;
    case bftWideChar:
    case bftWideString:
      return size % 2 == 0;
    case bftBlob:
    case bftMemo:
    case bftWideMemo:
    case bftBytes:
    case bftVarBytes:
      return true;
    default:
      if (type < bftShortint || type > kLastBaseFieldType) return false;
      return size == ValueSize(type, 0);
  }
}

}  // namespace

// Every check runs before any member is written, so a raised error leaves the variant exactly as
// it was. Only the NULL and zero-size cases call Clear.
void TQELVariant::LoadFromStream(TQELValueStream& stream) {
  uint8_t type, null_flag;
  const int64_t type_position = stream.Position();
  ReadOrFail(stream, &type, 1, 10183);
  if (type > kLastBaseFieldType) {
    // Not a type at all: the stream is damaged at this byte.
    throw EQELException(
        10183,
        "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, "
        "Bytes Read = %d",
        {type_position, stream.Size(), 1, 0});
  }
  ReadOrFail(stream, &null_flag, 1, 10184);
  // Any nonzero null byte reads as NULL, not only 255, and no size or data follow it.
  if (null_flag != 0) {
    Clear(static_cast<TQELBaseFieldType>(type));
    return;
  }
  uint8_t size_bytes[4];
  ReadOrFail(stream, size_bytes, 4, 10185);
  int32_t size = LoadLE<int32_t>(size_bytes);
  // A damaged size must not become a huge or negative allocation: it can be
  // no larger than what the stream still holds.
  int64_t left = stream.Size() - stream.Position();
  if (size < 0 || size > left) {
    throw EQELException(
        10186,
        "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, "
        "Bytes Read = %d",
        {stream.Position(), stream.Size(), size, size < 0 ? 0 : left});
  }
  if (size == 0) {
    // A value of zero bytes loads as NULL of its type, matching the rule that empty strings are
    // NULL.
    Clear(static_cast<TQELBaseFieldType>(type));
    return;
  }
  EngineBuffer fresh(size);
  // The data is read into a separate buffer, so a short read leaves the current value in place.
  ReadOrFail(stream, fresh.data(), size, 10186);
  // The bytes must fit their type: every later reader relies on a number's
  // fixed width.
  if (!IsWellFormedValue(static_cast<TQELBaseFieldType>(type), size)) {
    throw EQELException(
        10186,
        "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, "
        "Bytes Read = %d",
        {stream.Position(), stream.Size(), size, size});
  }
  type_ = static_cast<TQELBaseFieldType>(type);
  TakeOwned(std::move(fresh), size);
  null_flag_ = 0;
}

// size_ counts the terminator. Narrow "abc" has size 4 and gives 3; wide "abc" has size 8 and
// gives 8 / 2 - 1 = 3.
int32_t TQELVariant::CharLength() const {
  if (IsNull() || !IsString()) return -1;
  return IsWide() ? size_ / 2 - 1 : size_ - 1;
}

void TQELVariant::Negate() {
  // NULL stays NULL. The result is built in a stack buffer and then copied in by SetData, keeping
  // the type.
  if (IsNull()) return;
  uint8_t result[kExtendedSize];
  switch (type_) {
    case bftShortint:
    case bftSmallint:
    case bftInteger:
    case bftLargeint:
    case bftByte:
    case bftWord:
    case bftCardinal:
      // Negation modulo the type's width: unsigned values are negated as
      // signed numbers of the same width and stored back.
      StoreIntegerValue(
          result, type_,
          static_cast<int64_t>(0 - static_cast<uint64_t>(LoadIntegerValue(data_, type_))));
      break;
    case bftSingle:
      StoreLE<float>(result, -LoadLE<float>(data_));
      break;
    case bftFloat:
    case bftCurrency:
      StoreLE<double>(result, -LoadLE<double>(data_));
      break;
    case bftExtended:
      StoreExtended(result, -LoadExtended(data_));
      break;
    case bftDate:
      // DATE negates the day number, again through unsigned arithmetic to avoid signed overflow.
      StoreLE<int32_t>(result,
                       static_cast<int32_t>(0u - static_cast<uint32_t>(LoadLE<int32_t>(data_))));
      break;
    case bftLogical:
      // For LOGICAL, negation is NOT: true becomes false and false becomes -1.
      StoreLE<int16_t>(result, LoadLE<int16_t>(data_) != 0 ? 0 : -1);
      break;
    default:
      throw EQELException(30123, "Cannot invert value with not numeric type '%s'",
                          {BaseTypeName(type_)});
  }
  SetData(result, ValueSize(type_, 0), true, type_);
}

void TQELVariant::Add(const TQELVariant& right) { Arithmetic(right, Op::kAdd); }
void TQELVariant::Multiply(const TQELVariant& right) { Arithmetic(right, Op::kMultiply); }
void TQELVariant::Divide(const TQELVariant& right) { Arithmetic(right, Op::kDivide); }

namespace {

// A result that is not a finite number of the type (1e308 * 10 as FLOAT) is
// refused rather than stored: infinity turns into NaN in the next operation,
// and NaN has no place in an index's order.
template <typename F>
F FloatOp(F l, F r, int op) {
  // op 0 adds, op 1 multiplies and any other op divides. The two arrays are indexed only for ops 0
  // and 1, because division returns early. Example: 0/0 gives "Invalid floating point operation",
  // 1/0 gives "Floating point division by zero".
  static constexpr int32_t kOverflowCodes[] = {30124, 30126};
  static constexpr const char* kSigns[] = {"+", "*"};
  F result;
  switch (op) {
    case 0:
      result = l + r;
      break;
    case 1:
      result = l * r;
      break;
    default:
      if (r == 0)
        DivisionError(l == 0 || std::isnan(l) ? "Invalid floating point operation"
                                              : "Floating point division by zero");
      result = l / r;
      if (!std::isfinite(result)) DivisionError("Floating point overflow");
      return result;
  }
  if (!std::isfinite(result)) {
    throw EQELException(kOverflowCodes[op], "Floating point overflow in numeric operator '%s'",
                        {kSigns[op]});
  }
  return result;
}

// Integer operation wrapping at 64 bits; the caller keeps the low-order
// bytes of the type's width.
int64_t IntegerOp(int64_t l, int64_t r, int op, bool is_signed, int64_t type_min) {
  // Add and multiply go through uint64_t, so they wrap instead of overflowing signed arithmetic.
  // Division refuses zero and type_min / -1, whose quotient exceeds the type. Example: SMALLINT
  // -32768 / -1 raises "Integer overflow".
  switch (op) {
    case 0:
      return static_cast<int64_t>(static_cast<uint64_t>(l) + static_cast<uint64_t>(r));
    case 1:
      return static_cast<int64_t>(static_cast<uint64_t>(l) * static_cast<uint64_t>(r));
    default:
      if (r == 0) DivisionError("Division by zero");
      if (is_signed && r == -1 && l == type_min) DivisionError("Integer overflow");
      return l / r;  // unsigned values are zero-extended: this divides unsigned
  }
}

// DATE and TIME use the 32-bit minimum. The unsigned types fall to INT64_MIN, which IntegerOp
// ignores because is_signed is false for them.
int64_t SignedMin(TQELBaseFieldType t) {
  switch (t) {
    case bftShortint:
      return INT8_MIN;
    case bftSmallint:
      return INT16_MIN;
    case bftInteger:
    case bftDate:
    case bftTime:
      return INT32_MIN;
    default:
      return INT64_MIN;
  }
}

}  // namespace

void TQELVariant::Arithmetic(const TQELVariant& right, Op op) {
  static constexpr int32_t kCodes[] = {30124, 30126, 30127};
  static constexpr const char* kSigns[] = {"+", "*", "/"};
  int o = static_cast<int>(op);
  // With Add on a string left side, NULL acts as the empty string: 'a' + NULL keeps 'a', and NULL
  // + 'b' copies 'b'. Every other NULL operand makes the result NULL. SetNull keeps the type and
  // the bytes.
  if (right.IsNull()) {
    if (!(op == Op::kAdd && IsString())) SetNull();
    return;
  }
  if (IsNull()) {
    if (op == Op::kAdd && IsString()) Assign(right, true);
    return;
  }
  // Both operands are read as t and the result is stored as t, so the left variant's type can
  // change.
  TQELBaseFieldType t = CommonBaseType(type_, right.type_, false);
  bool supported = (IsStringBaseType(t) && op == Op::kAdd) || IsNumericBaseType(t) ||
                   IsDateTimeBaseType(t) || t == bftLogical;
  if (!supported) {
    throw EQELException(kCodes[o], "Not numeric argument in numeric operator '%s'", {kSigns[o]});
  }
  // Both operands are read in the common type, the left one converted into a
  // temporary: a failed conversion or operation leaves the variant as it was.
  EngineBuffer left_holder;
  int32_t left_size;
  const uint8_t* l = Typed(t, left_holder, left_size);
  EngineBuffer holder;
  int32_t right_size;
  const uint8_t* r = right.Typed(t, holder, right_size);
  uint8_t result[kExtendedSize];
  switch (t) {
    case bftChar:
    case bftString: {
      const char* lt = reinterpret_cast<const char*>(l);
      const char* rt = reinterpret_cast<const char*>(r);
      std::string text =
          std::string(lt, strnlen(lt, left_size)) + std::string(rt, strnlen(rt, right_size));
      // type_ is set before SetTyped so that the sticky-type rule stores the text as t instead of
      // converting it back to the old type. `text` is a local, so it cannot alias l.
      type_ = t;
      SetTyped(text.data(), static_cast<int32_t>(text.size()), t);
      return;
    }
    case bftWideChar:
    case bftWideString: {
      std::u16string text =
          ReadWide(l, WideLength(l, left_size)) + ReadWide(r, WideLength(r, right_size));
      type_ = t;
      SetTyped(text.data(), static_cast<int32_t>(2 * text.size()), t);
      return;
    }
    case bftShortint:
    case bftSmallint:
    case bftInteger:
    case bftLargeint:
    case bftByte:
    case bftWord:
    case bftCardinal: {
      // The signed test assumes every signed integer type precedes or equals bftLargeint in the
      // enum order.
      bool is_signed = t <= bftLargeint;
      StoreIntegerValue(
          result, t,
          IntegerOp(LoadIntegerValue(l, t), LoadIntegerValue(r, t), o, is_signed, SignedMin(t)));
      break;
    }
    case bftDate:
    case bftTime:
      // DATE and TIME are 32-bit signed numbers: adding two dates adds their day numbers.
      StoreLE<int32_t>(result, static_cast<int32_t>(IntegerOp(
                                   LoadLE<int32_t>(l), LoadLE<int32_t>(r), o, true, INT32_MIN)));
      break;
    case bftSingle:
      StoreLE<float>(result, FloatOp(LoadLE<float>(l), LoadLE<float>(r), o));
      break;
    case bftFloat:
    case bftCurrency:
      StoreLE<double>(result, FloatOp(LoadLE<double>(l), LoadLE<double>(r), o));
      break;
    case bftExtended:
      StoreExtended(result, FloatOp(LoadExtended(l), LoadExtended(r), o));
      break;
    case bftDateTime: {
      const int32_t left_day = LoadLE<int32_t>(l);
      const int32_t right_day = LoadLE<int32_t>(r);
      int64_t day;
      if (op == Op::kAdd && (left_day == kEmptyDate || right_day == kEmptyDate)) {
        // A TIME operand arrives as a DATETIME with the empty-date day: it
        // adds its time of day alone, not the empty date's day number.
        day = left_day == kEmptyDate ? right_day : left_day;
      } else {
        day = IntegerOp(left_day, right_day, o, true, INT32_MIN);
      }
      // The milliseconds use the same operator as the days. Example: day 100 with ms = -1000 gives
      // days 0 and ms -1000, then ms = kMSecsPerDay - 1000 and days -1, so the result is day 99.
      int64_t ms = IntegerOp(LoadLE<int32_t>(l + 4), LoadLE<int32_t>(r + 4), o, true, INT32_MIN);
      // Whole days move out of the milliseconds, also below midnight; a time
      // without a date wraps around midnight instead.
      int64_t days = ms / kMSecsPerDay;
      ms %= kMSecsPerDay;
      if (ms < 0) {
        ms += kMSecsPerDay;
        --days;
      }
      // An empty date stays empty, so a bare time wraps around midnight instead of carrying days.
      if (day != kEmptyDate) day += days;
      StoreLE<int32_t>(result, static_cast<int32_t>(day));
      StoreLE<int32_t>(result + 4, static_cast<int32_t>(ms));
      break;
    }
    default:  // LOGICAL: every operator is OR
      StoreLE<int16_t>(result, (LoadLE<int16_t>(l) != 0 || LoadLE<int16_t>(r) != 0) ? -1 : 0);
  }
  // Every branch that reaches this point wrote a fixed-width result, so ValueSize(t) bytes are
  // copied and t becomes the type.
  SetData(result, ValueSize(t, 0), true, t);
}

int32_t TQELVariant::Compare(const TQELVariant& other, bool raw, bool limit_to_other,
                             bool case_insensitive) const {
  // With limit_to_other, only CharLength(other) characters are compared, which is a prefix match.
  // A value of -1 compares whole values, and -1 is also what a NULL or non-string `other` yields.
  int32_t r =
      CompareValues(data_, size_, other.data_, other.size_, type_, other.type_, IsNull(),
                    other.IsNull(), limit_to_other ? other.CharLength() : -1, case_insensitive);
  if (raw) return r;
  // Without raw, the three NULL results fold into ordinary order: a NULL left is less, a NULL
  // right is greater, and two NULLs are equal.
  switch (r) {
    case kCompareLeftNull:
      return kCompareLess;
    case kCompareRightNull:
      return kCompareGreater;
    case kCompareBothNull:
      return kCompareEqual;
  }
  return r;
}

}  // namespace qel
