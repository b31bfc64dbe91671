// Block decompression of untrusted bytes (BLOB blocks and internal files of
// a damaged or hostile database), and the compression round trip.
//
// Input layout:
//   byte 0      algorithm 1 + b % 3 (zlib, bzip2, PPM); mode 1 + (b / 3) % 9
//               for the round trip
//   bytes 1..3  expected size, u24 LE modulo 1 MiB + 1 (0: unknown, decoded
//               with a limit of 1 MiB, so that a legitimate bomb stays small)
//   bytes 4..   the compressed stream, and the round trip's plain text
//
// Decoding must never crash, hang or give more than the expected size (or
// the limit). Compressing the payload and decoding the result must give the
// payload back, and the same stream decoded with an expected size one byte
// short must fail.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/codec/block_compression.h"
#include "engine/codec/engine_buffer.h"
#include "engine/codec/memory_manager.h"
#include "fuzz/fuzz_util.h"

namespace {

using qel::fuzz::FuzzCheck;

constexpr int64_t kMaxExpected = int64_t{1} << 20;

// Decodes and checks what every successful decode promises.
bool Decode(uint8_t algorithm, const uint8_t* data, int64_t size, int64_t expected,
            qel::EngineBuffer& out, int64_t& decoded) {
  decoded = expected;
  const bool ok = expected > 0 ? qel::DecompressBuffer(algorithm, data, size, decoded, out)
                               : qel::DecompressBufferWithLimit(algorithm, data, size, decoded, out,
                                                                kMaxExpected);
  if (!ok) {
    FuzzCheck(decoded == 0 && out.empty(), "a failed decode left a size or a buffer");
    return false;
  }
  FuzzCheck(decoded > 0, "a successful decode gave nothing");
  FuzzCheck(expected > 0 ? decoded == expected : decoded <= kMaxExpected,
            "decoded other than the expected size");
  FuzzCheck(!out.empty() && out.size() == decoded, "output buffer not sized to the result");
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint8_t algorithm = static_cast<uint8_t>(1 + data[0] % 3);
  const uint8_t mode = static_cast<uint8_t>(1 + (data[0] / 3) % 9);
  const int64_t expected =
      (data[1] | int64_t{data[2]} << 8 | int64_t{data[3]} << 16) % (kMaxExpected + 1);
  const uint8_t* payload = data + 4;
  const int64_t payload_size = static_cast<int64_t>(size) - 4;
  if (payload_size == 0) return 0;

  qel::EngineBuffer out;
  int64_t decoded = 0;
  Decode(algorithm, payload, payload_size, expected, out, decoded);

  // Round trip. zlib and bzip2 take any input; PPM may refuse one whose
  // coded form would not fit its output bound.
  qel::EngineBuffer packed;
  int64_t packed_size = 0;
  const bool compressed =
      qel::CompressBuffer(algorithm, mode, payload, payload_size, packed, packed_size);
  if (!compressed) {
    FuzzCheck(algorithm == qel::kCompressionPpm, "zlib or bzip2 refused to compress");
    return 0;
  }
  FuzzCheck(packed_size > 0 && packed.size() == packed_size, "compressed size mismatch");
  for (int64_t limit : {payload_size, int64_t{0}}) {
    if (limit == 0 && payload_size > kMaxExpected) continue;
    qel::EngineBuffer plain;
    int64_t plain_size = 0;
    FuzzCheck(Decode(algorithm, packed.data(), packed_size, limit, plain, plain_size),
              "own compressed output does not decode");
    FuzzCheck(plain_size == payload_size &&
                  std::memcmp(plain.data(), payload, static_cast<size_t>(payload_size)) == 0,
              "round trip changed the data");
  }
  if (payload_size > 1) {
    qel::EngineBuffer plain;
    int64_t plain_size = 0;
    FuzzCheck(!Decode(algorithm, packed.data(), packed_size, payload_size - 1, plain, plain_size),
              "a stream longer than the expected size decoded");
  }
  return 0;
}
