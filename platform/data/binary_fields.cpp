/*
 * Reads and writes the bytes of byte-array fields through the record buffer: ftBytes copies
 * DataSize bytes unchanged, while ftVarBytes keeps a two-byte little-endian length before the
 * data. Strings and variants carry the same bytes, and a variant is turned to text before it is
 * stored.
 */
#include "platform/data/binary_fields.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/data/variant_convert.h"

namespace platform {

TBytesField::TBytesField(TComponent* owner, TFieldType type) : TField(owner, type) { SetSize(16); }

bool TBytesField::GetValue(std::string& bytes) const {
  std::vector<uint8_t> buffer(DataSize(), 0);
  if (!GetData(buffer.data())) return false;
  if (DataType() == ftVarBytes) {
    // The stored length is capped at Size, so a length prefix of 300 in a 16-byte field yields 16
    // bytes.
    const size_t length = std::min<size_t>(buffer[0] | (buffer[1] << 8), Size());
    bytes.assign(reinterpret_cast<const char*>(buffer.data() + 2), length);
  } else {
    bytes.assign(reinterpret_cast<const char*>(buffer.data()), buffer.size());
  }
  return true;
}

std::string TBytesField::GetAsString() const {
  std::string bytes;
  GetValue(bytes);
  return bytes;
}

void TBytesField::SetAsStringValue(const std::string& bytes) {
  std::vector<uint8_t> buffer(DataSize(), 0);
  // Longer input is cut to Size bytes; the rest of the zero-filled buffer stays zero, so a short
  // value leaves a tail of zeros.
  const size_t length = std::min<size_t>(bytes.size(), Size());
  if (DataType() == ftVarBytes) {
    buffer[0] = static_cast<uint8_t>(length & 0xFF);
    buffer[1] = static_cast<uint8_t>(length >> 8);
    std::memcpy(buffer.data() + 2, bytes.data(), length);
  } else {
    std::memcpy(buffer.data(), bytes.data(), length);
  }
  SetData(buffer.data());
}

Variant TBytesField::GetAsVariant() const {
  std::string bytes;
  if (!GetValue(bytes)) return VarNull{};
  return bytes;
}

void TBytesField::SetVariantValue(const Variant& value) { SetAsString(VarToStr(value)); }

}  // namespace platform
