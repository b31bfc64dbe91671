// The constraint definitions; see constraint_def.h.
#include "engine/core/values/constraint_def.h"

#include <algorithm>

#include "engine/core/values/def_stream.h"

namespace qel {
namespace {

// Read and write codes of the three name/ID pairs of one constraint kind,
// in the order reserved, table, target.
struct PairCodes {
  // Each array is indexed 0 reserved, 1 table, 2 target, the order WritePairs and ReadPairs walk.
  int32_t id_read[3];
  int32_t id_write[3];
  // length_ codes go with the prefix N and bytes_ codes with the N bytes after it.
  int32_t length_read[3];
  int32_t bytes_read[3];
  int32_t length_write[3];
  int32_t bytes_write[3];
};

// NOT NULL and CHECK use the one-byte prefix; UNIQUE, and PRIMARY KEY through it, use the
// four-byte prefix.
constexpr PairCodes kNotNullCodes = {{10249, 10250, 10251}, {10240, 10241, 10242},
                                     {10252, 10254, 10256}, {10253, 10255, 10257},
                                     {10243, 10245, 10247}, {10244, 10246, 10248}};
constexpr PairCodes kCheckCodes = {{10230, 10231, 10232}, {10227, 10228, 10229},
                                   {10233, 10235, 10237}, {10234, 10236, 10238},
                                   {10221, 10223, 10225}, {10222, 10224, 10226}};
constexpr PairCodes kUniqueCodes = {{30303, 30304, 30317}, {30313, 30314, 30318},
                                    {30305, 30307, 30321}, {30306, 30308, 30322},
                                    {30315, 30317, 30323}, {30316, 30318, 30324}};

// The name prefix N counts the name's own length byte, so a name takes N + 1
// bytes in the one-byte form and N + 4 in the four-byte form.
enum class PrefixWidth { kByte, kInt32 };

// The longest N a writer produces: a 255-character name and its length byte.
constexpr int32_t kMaxPrefixedLength = static_cast<int32_t>(kMaxDefNameLength) + 1;

// Example: name "ID" gives N = 3; the byte form writes 03 then 02 'I' 'D', and the four-byte form
// writes 03 00 00 00 then the same three bytes.
void WritePrefixedName(TQELValueStream& stream, const std::string& name, PrefixWidth width,
                       int32_t length_code, int32_t bytes_code) {
  std::string limited = LimitDefName(name);
  int32_t n = static_cast<int32_t>(limited.size()) + 1;
  if (width == PrefixWidth::kByte) {
    // A 255-character name gives N = 256, which one byte cannot hold: writing
    // it would leave a prefix that no longer matches the bytes after it.
    if (n > 255) RaiseDefWriteError(stream, stream.Position(), 1, 0, length_code);
    // The raise comes before any byte of the prefix or name is written.
    WriteDefU8(stream, static_cast<uint8_t>(n), length_code);
  } else {
    WriteDefI32(stream, n, length_code);
  }
  // The inner length byte is the name's length, one less than N, and is counted in the N bytes
  // written.
  std::string bytes(1, static_cast<char>(limited.size()));
  bytes += limited;
  WriteDefBytes(stream, bytes.data(), n, bytes_code);
}

std::string ReadPrefixedName(TQELValueStream& stream, PrefixWidth width, int32_t length_code,
                             int32_t bytes_code) {
  // Kept so that an error covers the prefix from its first byte.
  int64_t position = stream.Position();
  int32_t n = width == PrefixWidth::kByte ? ReadDefU8(stream, length_code)
                                          : ReadDefI32(stream, length_code);
  // The bound of 256 stops a damaged prefix from allocating a huge string; a one-byte prefix can
  // only fail it when the i32 form is not in use, so in practice it bites on the four-byte form.
  if (n < 0 || n > kMaxPrefixedLength) {
    RaiseDefReadError(stream, position, width == PrefixWidth::kByte ? 1 : 4,
                      width == PrefixWidth::kByte ? 1 : 4, length_code);
  }
  std::string bytes(static_cast<size_t>(n), '\0');
  ReadDefBytes(stream, bytes.data(), n, bytes_code);
  // N = 0 has no inner length byte, so the name is empty after nothing is read.
  if (n == 0) return {};
  // The inner length byte can never claim more than the bytes that follow it.
  size_t length = std::min<size_t>(static_cast<uint8_t>(bytes[0]), bytes.size() - 1);
  // Example: N 3 with bytes 05 'A' 'B' gives length min(5, 2) = 2 and "AB"; an inner byte below N
  // - 1 leaves the trailing bytes unused.
  return bytes.substr(1, length);
}

void WritePairs(TQELValueStream& stream, const TQELConstraintDef& def, const PairCodes& codes,
                PrefixWidth width) {
  const TQELConstraintRef* pairs[3] = {&def.Reserved(), &def.Table(), &def.Target()};
  // All three IDs come before all three names, as in the layout; ReadPairs must keep the same
  // order.
  for (int i = 0; i < 3; ++i) WriteDefI32(stream, pairs[i]->id, codes.id_write[i]);
  for (int i = 0; i < 3; ++i) {
    WritePrefixedName(stream, pairs[i]->name, width, codes.length_write[i], codes.bytes_write[i]);
  }
}

void ReadPairs(TQELValueStream& stream, TQELConstraintDef& def, const PairCodes& codes,
               PrefixWidth width) {
  TQELConstraintRef* pairs[3] = {&def.Reserved(), &def.Table(), &def.Target()};
  for (int i = 0; i < 3; ++i) pairs[i]->id = ReadDefI32(stream, codes.id_read[i]);
  for (int i = 0; i < 3; ++i) {
    pairs[i]->name = ReadPrefixedName(stream, width, codes.length_read[i], codes.bytes_read[i]);
  }
}

}  // namespace

void TQELConstraintDef::Assign(const TQELMetaObjectDef& source) {
  if (&source == this) return;
  TQELMetaObjectDef::Assign(source);
  // A source of another class gets only the common part copied, and the pairs stay as they were.
  const auto* constraint = dynamic_cast<const TQELConstraintDef*>(&source);
  if (constraint == nullptr) return;
  // kind_ is not copied, so a copy keeps the kind of the class it was created as.
  reserved_ = constraint->reserved_;
  table_ = constraint->table_;
  target_ = constraint->target_;
}

void TQELConstraintDefNotNull::LoadFromStream(TQELValueStream& stream) {
  TQELMetaObjectDef::LoadFromStream(stream);
  // The common header comes first, then the pairs with one-byte prefixes, mirroring SaveToStream.
  ReadPairs(stream, *this, kNotNullCodes, PrefixWidth::kByte);
}

void TQELConstraintDefNotNull::SaveToStream(TQELValueStream& stream) const {
  TQELMetaObjectDef::SaveToStream(stream);
  WritePairs(stream, *this, kNotNullCodes, PrefixWidth::kByte);
}

void TQELConstraintDefCheck::Assign(const TQELMetaObjectDef& source) {
  if (&source == this) return;
  TQELConstraintDef::Assign(source);
  const auto* check = dynamic_cast<const TQELConstraintDefCheck*>(&source);
  if (check == nullptr) return;
  min_value_.Assign(check->min_value_, true);
  max_value_.Assign(check->max_value_, true);
}

void TQELConstraintDefCheck::LoadFromStream(TQELValueStream& stream) {
  TQELMetaObjectDef::LoadFromStream(stream);
  ReadPairs(stream, *this, kCheckCodes, PrefixWidth::kByte);
  min_value_.Clear();
  max_value_.Clear();
  // The minimum is read before the maximum, the order SaveToStream writes them.
  min_value_.LoadFromStream(stream);
  max_value_.LoadFromStream(stream);
}

void TQELConstraintDefCheck::SaveToStream(TQELValueStream& stream) const {
  TQELMetaObjectDef::SaveToStream(stream);
  WritePairs(stream, *this, kCheckCodes, PrefixWidth::kByte);
  min_value_.SaveToStream(stream);
  max_value_.SaveToStream(stream);
}

void TQELConstraintDefUnique::Assign(const TQELMetaObjectDef& source) {
  if (&source == this) return;
  TQELConstraintDef::Assign(source);
  const auto* unique = dynamic_cast<const TQELConstraintDefUnique*>(&source);
  if (unique == nullptr) return;
  columns_ = unique->columns_;
}

void TQELConstraintDefUnique::LoadFromStream(TQELValueStream& stream) {
  TQELMetaObjectDef::LoadFromStream(stream);
  ReadPairs(stream, *this, kUniqueCodes, PrefixWidth::kInt32);
  // Columns always use four-byte name prefixes, whatever the kind.
  int32_t count = ReadDefCount(stream, 30309);
  columns_.clear();
  // Appended as read: a damaged count ends in a short read, not a huge
  // allocation.
  for (int32_t i = 0; i < count; ++i) {
    TQELConstraintRef column;
    column.id = ReadDefI32(stream, 30310);
    column.name = ReadPrefixedName(stream, PrefixWidth::kInt32, 30311, 30312);
    columns_.push_back(std::move(column));
  }
}

void TQELConstraintDefUnique::SaveToStream(TQELValueStream& stream) const {
  TQELMetaObjectDef::SaveToStream(stream);
  WritePairs(stream, *this, kUniqueCodes, PrefixWidth::kInt32);
  // Unlike the pairs, each column's ID comes directly before its own name.
  WriteDefI32(stream, static_cast<int32_t>(columns_.size()), 30319);
  for (const TQELConstraintRef& column : columns_) {
    WriteDefI32(stream, column.id, 30320);
    WritePrefixedName(stream, column.name, PrefixWidth::kInt32, 30321, 30322);
  }
}

}  // namespace qel
