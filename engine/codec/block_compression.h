// Block compression: whole-buffer compression for internal files and the
// blocks of compressed BLOB streams.
//
// Four algorithms, chosen by a one-byte id that is stored with the data:
//   0 "NONE"  nothing (the operations refuse it)
//   1 "ZLIB"  zlib stream (2-byte header, deflate data, Adler-32 trailer)
//   2 "BZIP"  bzip2 stream
//   3 "PPM"   our PPM coder (variant G) behind a 4-byte header
// and a mode 1..9 (the level): the zlib level, the bzip2 block size in units
// of 100 000 bytes, or the PPM model order and memory of kPpmModes.
//
// PPM stream layout:
//   offset 0  u32 LE  Info = (variant - 'A') << 12 | (memory MiB - 1) << 4 | (order - 1)
//                     variant is always 'G', so mode 1 gives 0x6011, mode 9 0x663F
//   offset 4          range-coded symbols, ending with the end-of-stream mark
// The PPM model is one process-wide state guarded by a lock and restarted for
// every call, so the coded form depends only on the input and the mode.
//
// Callers learn whether the coding succeeded and raise their own errors when
// it did not. Memory that cannot be had is not a coding failure: the memory
// manager's error (30015, or 30014 from a growing buffer) is raised as it is,
// and an allocation failure inside zlib or bzip2 is raised as 30015 too. Every
// output buffer comes from the engine memory manager and belongs to the
// caller, sized exactly to the result; after a raise the caller's buffer is
// empty.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/codec/engine_buffer.h"

namespace qel {

inline constexpr uint8_t kCompressionNone = 0;
inline constexpr uint8_t kCompressionZlib = 1;
inline constexpr uint8_t kCompressionBzip = 2;
inline constexpr uint8_t kCompressionPpm = 3;

struct PpmMode {
  int order;
  int memory_mib;
};
// PPM model order and memory by mode 1..9 (index 0 is mode 1).
inline constexpr PpmMode kPpmModes[9] = {{2, 2},  {3, 3},   {4, 7},    {5, 16},  {7, 22},
                                         {8, 25}, {10, 40}, {13, 100}, {16, 100}};

// The Info word a PPM stream of this mode starts with (mode 1..9).
constexpr uint32_t PpmInfoHeader(uint8_t mode) {
  const PpmMode m = kPpmModes[mode - 1];
  return static_cast<uint32_t>('G' - 'A') << 12 | static_cast<uint32_t>(m.memory_mib - 1) << 4 |
         static_cast<uint32_t>(m.order - 1);
}

// The PPM output buffer for n input bytes: 5 % more plus 50 bytes.
constexpr int64_t PpmOutputCapacity(int64_t n) { return n + n / 20 + 50; }

// The PPM coder behind CompressBuffer: writes the Info word and the coded
// symbols of input[0, n) into out[0, capacity) and returns their length, or 0
// when they do not fit (nothing is written at or past out + capacity), the
// mode is not 1..9 or n is 0. Holds the global model's lock while it runs.
// Raises the memory manager's error when the model memory cannot be had.
int64_t PpmEncodeInto(uint8_t mode, const uint8_t* input, int64_t n, uint8_t* out,
                      int64_t capacity);

// Decompression without an expected size stops with failure once the result
// would pass this many bytes, so a hostile stream cannot claim all memory.
inline constexpr int64_t kMaxUnknownDecompressedSize = int64_t{256} << 20;

// The id whose name equals the upper-cased text ("zlib" -> 1); 0 when none does.
uint8_t AlgorithmFromName(std::string_view name);

// Compresses input[0, input_size) with the algorithm at the mode. On success
// `output` holds the compressed bytes and output_size their number (> 0).
// False for algorithm NONE or unknown, an empty input, a mode the algorithm
// cannot use (PPM and BZIP need 1..9, ZLIB 0..9), a coder failure, and PPM
// output that would exceed input_size + input_size / 20 + 50 bytes. Raises
// the memory errors described above.
bool CompressBuffer(uint8_t algorithm, uint8_t mode, const uint8_t* input, int64_t input_size,
                    EngineBuffer& output, int64_t& output_size);

// Decompresses input[0, input_size). On entry `size` is the expected decoded
// size, 0 when unknown; on success it is the decoded size (> 0). When the
// size is known the result has exactly that size: a longer or a shorter
// stream is a failure. When it is not, the result never exceeds
// kMaxUnknownDecompressedSize. A stream that is damaged or ends before its
// end-of-stream mark is a failure, never a partial result, and so is an
// expected size larger than an engine block can be. Raises the memory errors
// described above.
bool DecompressBuffer(uint8_t algorithm, const uint8_t* input, int64_t input_size, int64_t& size,
                      EngineBuffer& output);

// DecompressBuffer with the limit for an unknown size given explicitly.
bool DecompressBufferWithLimit(uint8_t algorithm, const uint8_t* input, int64_t input_size,
                               int64_t& size, EngineBuffer& output, int64_t unknown_size_limit);

}  // namespace qel
