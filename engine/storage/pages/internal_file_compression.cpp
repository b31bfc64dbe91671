// Compression of transacted internal files; see internal_file_compression.h.
#include "engine/storage/pages/internal_file_compression.h"

#include <cstring>
#include <limits>

#include "engine/codec/block_compression.h"

namespace qel {

bool CompressInternalFile(uint8_t algorithm, uint8_t level, const uint8_t* input, int32_t count,
                          EngineBuffer& out, int32_t& packed_size) {
  int64_t size = 0;
  if (!CompressBuffer(algorithm, level, input, count, out, size)) return false;
  // Rejects an empty result and any packed length too large for the int32_t packed_size; both are
  // reported as a coder failure by returning false.
  if (size <= 0 || size > std::numeric_limits<int32_t>::max()) return false;
  packed_size = static_cast<int32_t>(size);
  return true;
}

bool DecompressInternalFile(uint8_t algorithm, const uint8_t* packed, int32_t packed_size,
                            int32_t uncompressed_size, uint8_t* output, int32_t count) {
  // A non-positive uncompressed_size is refused before decoding, and count may not exceed it,
  // because only the first count bytes are copied out.
  if (uncompressed_size <= 0 || count > uncompressed_size) return false;
  int64_t size = uncompressed_size;
  EngineBuffer plain;
  if (!DecompressBuffer(algorithm, packed, packed_size, size, plain)) return false;
  // A decoded length other than exactly uncompressed_size counts as damaged content, even when
  // decoding itself succeeded.
  if (size != uncompressed_size) return false;
  std::memcpy(output, plain.data(), static_cast<size_t>(count));
  return true;
}

}  // namespace qel
