// Compression of transacted internal files; see internal_file_compression.h.
#include "engine/storage/internal_file_compression.h"

namespace qel {

bool CompressInternalFile(uint8_t, uint8_t, const uint8_t*, int32_t, EngineBuffer&, int32_t&) {
  return false;
}

bool DecompressInternalFile(uint8_t, const uint8_t*, int32_t, int32_t, uint8_t*, int32_t) {
  return false;
}

}  // namespace qel
