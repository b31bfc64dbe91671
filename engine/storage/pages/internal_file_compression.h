// How transacted internal files compress their content: the bridge from the
// storage layer to the block compressors.
//
// False means the coder failed on these bytes, which the caller reports as a
// compression error or a damaged file. Memory that cannot be had is raised as
// the memory manager's error instead (see block_compression.h): a file read
// on a machine short of memory is not a corrupt table.
#pragma once

#include <cstdint>

#include "engine/codec/engine_buffer.h"

namespace qel {

// Compresses count bytes; on success `out` holds packed_size bytes.
bool CompressInternalFile(uint8_t algorithm, uint8_t level, const uint8_t* input, int32_t count,
                          EngineBuffer& out, int32_t& packed_size);

// Restores the content (uncompressed_size bytes) and copies its first count
// bytes to output; false when the stored bytes do not decode to exactly
// uncompressed_size bytes.
bool DecompressInternalFile(uint8_t algorithm, const uint8_t* packed, int32_t packed_size,
                            int32_t uncompressed_size, uint8_t* output, int32_t count);

}  // namespace qel
