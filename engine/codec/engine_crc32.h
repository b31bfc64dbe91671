// The engine CRC-32: table-driven, reflected polynomial 0xEDB88320, register
// started at the caller's value (0 throughout the file format), no final
// inversion. It differs from the zlib CRC-32 (which starts at and finishes
// with 0xFFFFFFFF): "abc" gives 0xCA6598D0. It guards the password check
// block, page data of encrypted databases and compressed BLOB blocks.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qel {

uint32_t EngineCrc32(const void* data, size_t length, uint32_t initial = 0);

}  // namespace qel
