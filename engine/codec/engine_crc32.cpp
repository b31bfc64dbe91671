// Table-driven engine CRC-32; see engine_crc32.h.
#include "engine/codec/engine_crc32.h"

#include <array>

namespace qel {
namespace {

constexpr std::array<uint32_t, 256> MakeTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    // Each step shifts one bit out of the low end and folds the reflected polynomial in when that
    // bit was 1.
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kTable = MakeTable();

}  // namespace

uint32_t EngineCrc32(const void* data, size_t length, uint32_t initial) {
  const auto* p = static_cast<const uint8_t*>(data);
  uint32_t crc = initial;
  // The register's low byte XOR the next data byte picks the table entry; a length of 0 returns
  // `initial` unchanged, so passing an earlier result continues that CRC.
  for (size_t i = 0; i < length; ++i) crc = kTable[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

}  // namespace qel
