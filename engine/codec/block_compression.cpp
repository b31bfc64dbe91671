// Block compression: the zlib and bzip2 buffer loops, the PPM coder's driver
// and the single global PPM model.
//
// Inside this file a coder failure is raised as an EQELException with one of
// the two coder codes and caught by the public entry points, which turn it
// into the result false; the codes are those callers raise for the same
// failures, but they never leave here. Every other error, above all memory
// that cannot be had (the memory manager's own, or a library's), passes
// through the entry points unchanged: it says nothing about the data, and a
// caller that reported it as a damaged stream would send the user to repair
// a sound file.
#include "engine/codec/block_compression.h"

#include <bzlib.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <mutex>
#include <string>

#include "engine/codec/byte_io.h"
#include "engine/codec/ppmd_model.h"
#include "engine/codec/ppmd_sub_allocator.h"
#include "engine/codec/qel_exception.h"
#include "engine/codec/range_coder.h"
#include "platform/text/identifier.h"

namespace qel {

namespace {

constexpr int32_t kCompressionError = 20187;
constexpr int32_t kDecompressionError = 20189;
// The memory manager's out-of-memory code, for the libraries' own
// allocations, which do not go through it.
constexpr int32_t kOutOfMemory = 30015;

bool IsCoderFailure(const EQELException& e) {
  return e.NativeError() == kCompressionError || e.NativeError() == kDecompressionError;
}

[[noreturn]] void RaiseLibraryOutOfMemory(const char* library) {
  throw EQELException(kOutOfMemory, "GetMem error: %s",
                      {std::string("out of memory in the ") + library + " coder"});
}
constexpr int64_t kGrowStep = 256;

int64_t RoundUp256(int64_t n) { return (n + 255) / 256 * 256; }

// The next capacity of a growing decompression buffer: the policy's step,
// but at least half again what it holds, so that a small stream expanding a
// lot does not cost a quadratic number of copies; never past the limit.
int64_t NextCapacity(int64_t capacity, int64_t step, int64_t limit) {
  return std::min(limit, capacity + std::max(step, capacity / 2));
}

// ---------------------------------------------------------------- zlib

struct DeflateStream {
  z_stream zs{};
  bool open = false;
  ~DeflateStream() {
    if (open) deflateEnd(&zs);
  }
};

struct InflateStream {
  z_stream zs{};
  bool open = false;
  ~InflateStream() {
    if (open) inflateEnd(&zs);
  }
};

void CheckZlib(int rc, int32_t code) {
  if (rc == Z_MEM_ERROR) RaiseLibraryOutOfMemory("zlib");
  if (rc < 0) throw EQELException(code, "error");
}

int64_t ZlibCompress(uint8_t mode, const uint8_t* input, int64_t n, EngineBuffer& out) {
  DeflateStream s;
  CheckZlib(deflateInit(&s.zs, mode), kCompressionError);
  s.open = true;
  int64_t capacity = RoundUp256(n + n / 10 + 12);
  out.Allocate(capacity);
  s.zs.next_in = const_cast<Bytef*>(input);
  s.zs.avail_in = static_cast<uInt>(n);
  s.zs.next_out = out.data();
  s.zs.avail_out = static_cast<uInt>(capacity);
  for (;;) {
    const int rc = deflate(&s.zs, Z_FINISH);
    if (rc == Z_STREAM_END) break;
    if (rc != Z_BUF_ERROR) CheckZlib(rc, kCompressionError);
    if (s.zs.avail_out == 0) {
      capacity += kGrowStep;
      out.Resize(capacity);
      s.zs.next_out = out.data() + s.zs.total_out;
      s.zs.avail_out = static_cast<uInt>(capacity - static_cast<int64_t>(s.zs.total_out));
    } else if (rc == Z_BUF_ERROR) {
      throw EQELException(kCompressionError, "error");
    }
  }
  return static_cast<int64_t>(s.zs.total_out);
}

int64_t ZlibDecompress(const uint8_t* input, int64_t n, int64_t expected, int64_t limit,
                       EngineBuffer& out) {
  InflateStream s;
  CheckZlib(inflateInit(&s.zs), kDecompressionError);
  s.open = true;
  const int64_t step = RoundUp256(n);
  int64_t capacity = (expected >= 1 && expected <= 10000) ? expected : step;
  capacity = std::min(capacity, limit);
  out.Allocate(capacity);
  s.zs.next_in = const_cast<Bytef*>(input);
  s.zs.avail_in = static_cast<uInt>(n);
  s.zs.next_out = out.data();
  s.zs.avail_out = static_cast<uInt>(capacity);
  for (;;) {
    const int rc = inflate(&s.zs, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) break;
    // A stream asking for a preset dictionary is not one of ours.
    if (rc == Z_NEED_DICT) throw EQELException(kDecompressionError, "error");
    if (rc != Z_BUF_ERROR) CheckZlib(rc, kDecompressionError);
    if (s.zs.avail_out == 0) {
      const int64_t produced = static_cast<int64_t>(s.zs.total_out);
      if (capacity >= limit) {
        // Full at the limit: only the end-of-stream mark may follow.
        uint8_t probe;
        s.zs.next_out = &probe;
        s.zs.avail_out = 1;
        if (inflate(&s.zs, Z_NO_FLUSH) == Z_STREAM_END && s.zs.avail_out == 1) break;
        throw EQELException(kDecompressionError, "error");
      }
      capacity = NextCapacity(capacity, step, limit);
      out.Resize(capacity);
      s.zs.next_out = out.data() + produced;
      s.zs.avail_out = static_cast<uInt>(capacity - produced);
    } else if (s.zs.avail_in == 0 || rc == Z_BUF_ERROR) {
      // Room left but no more input: the stream was cut short.
      throw EQELException(kDecompressionError, "error");
    }
  }
  return static_cast<int64_t>(s.zs.total_out);
}

// ---------------------------------------------------------------- bzip2

struct BzCompressStream {
  bz_stream bs{};
  bool open = false;
  ~BzCompressStream() {
    if (open) BZ2_bzCompressEnd(&bs);
  }
};

struct BzDecompressStream {
  bz_stream bs{};
  bool open = false;
  ~BzDecompressStream() {
    if (open) BZ2_bzDecompressEnd(&bs);
  }
};

void CheckBzip(int rc, int32_t code) {
  if (rc == BZ_MEM_ERROR) RaiseLibraryOutOfMemory("bzip2");
  if (rc == BZ_SEQUENCE_ERROR || rc == BZ_CONFIG_ERROR) {
    throw EQELException(code, "Compression Error %d", {rc});
  }
  if (rc < 0) throw EQELException(code, "error %d", {rc});
}

int64_t Produced(const bz_stream& bs) {
  return static_cast<int64_t>((static_cast<uint64_t>(bs.total_out_hi32) << 32) | bs.total_out_lo32);
}

int64_t BzipCompress(uint8_t mode, const uint8_t* input, int64_t n, EngineBuffer& out) {
  BzCompressStream s;
  CheckBzip(BZ2_bzCompressInit(&s.bs, mode, 0, 0), kCompressionError);
  s.open = true;
  int64_t capacity = RoundUp256(n + n / 10 + 12);
  out.Allocate(capacity);
  s.bs.next_in = reinterpret_cast<char*>(const_cast<uint8_t*>(input));
  s.bs.avail_in = static_cast<unsigned>(n);
  s.bs.next_out = reinterpret_cast<char*>(out.data());
  s.bs.avail_out = static_cast<unsigned>(capacity);
  for (;;) {
    const int rc = BZ2_bzCompress(&s.bs, BZ_FINISH);
    if (rc == BZ_STREAM_END) break;
    CheckBzip(rc, kCompressionError);
    if (s.bs.avail_out == 0) {
      capacity += kGrowStep;
      out.Resize(capacity);
      const int64_t produced = Produced(s.bs);
      s.bs.next_out = reinterpret_cast<char*>(out.data() + produced);
      s.bs.avail_out = static_cast<unsigned>(capacity - produced);
    }
  }
  return Produced(s.bs);
}

int64_t BzipDecompress(const uint8_t* input, int64_t n, int64_t expected, int64_t limit,
                       EngineBuffer& out) {
  BzDecompressStream s;
  CheckBzip(BZ2_bzDecompressInit(&s.bs, 0, 0), kDecompressionError);
  s.open = true;
  const int64_t step = RoundUp256(n);
  int64_t capacity = std::min(expected > 0 ? expected : step, limit);
  out.Allocate(capacity);
  s.bs.next_in = reinterpret_cast<char*>(const_cast<uint8_t*>(input));
  s.bs.avail_in = static_cast<unsigned>(n);
  s.bs.next_out = reinterpret_cast<char*>(out.data());
  s.bs.avail_out = static_cast<unsigned>(capacity);
  for (;;) {
    const unsigned in_before = s.bs.avail_in;
    const unsigned out_before = s.bs.avail_out;
    const int rc = BZ2_bzDecompress(&s.bs);
    if (rc == BZ_STREAM_END) break;
    CheckBzip(rc, kDecompressionError);
    if (s.bs.avail_out == 0) {
      const int64_t produced = Produced(s.bs);
      if (capacity >= limit) {
        char probe;
        s.bs.next_out = &probe;
        s.bs.avail_out = 1;
        if (BZ2_bzDecompress(&s.bs) == BZ_STREAM_END && s.bs.avail_out == 1) break;
        throw EQELException(kDecompressionError, "error %d", {BZ_DATA_ERROR});
      }
      capacity = NextCapacity(capacity, step, limit);
      out.Resize(capacity);
      s.bs.next_out = reinterpret_cast<char*>(out.data() + produced);
      s.bs.avail_out = static_cast<unsigned>(capacity - produced);
    } else if (s.bs.avail_in == 0 || (s.bs.avail_in == in_before && s.bs.avail_out == out_before)) {
      // Room left but the stream did not end: it was cut short.
      throw EQELException(kDecompressionError, "error %d", {BZ_UNEXPECTED_EOF});
    }
  }
  return Produced(s.bs);
}

// ---------------------------------------------------------------- PPM

// The one PPM model of the process. Its arena is kept between calls and
// replaced only when a call needs a different size.
struct GlobalPpm {
  std::mutex mutex;
  PpmdSubAllocator allocator;
  PpmdModel model{allocator};
};

GlobalPpm& Ppm() {
  static GlobalPpm ppm;
  return ppm;
}

int64_t PpmCompress(uint8_t mode, const uint8_t* input, int64_t n, EngineBuffer& out) {
  const int64_t capacity = PpmOutputCapacity(n);
  out.Allocate(capacity);
  return PpmEncodeInto(mode, input, n, out.data(), capacity);
}

int64_t PpmDecompress(const uint8_t* input, int64_t n, int64_t expected, int64_t limit,
                      EngineBuffer& out) {
  if (n < 4) return 0;
  const uint32_t info = LoadLE<uint32_t>(input);
  const int order = static_cast<int>(info & 15) + 1;
  const uint32_t memory_mib = ((info >> 4) & 255) + 1;
  const uint32_t variant = (info >> 12) + 'A';
  if (variant != 'G') return 0;
  // Order 1 cannot come from our encoder; the model needs two.
  if (order < PpmdModel::kMinOrder) return 0;

  GlobalPpm& ppm = Ppm();
  std::lock_guard<std::mutex> lock(ppm.mutex);
  int64_t capacity = expected > 0 ? expected : std::min(limit, RoundUp256(n) * 4);
  out.Allocate(capacity);
  ppm.allocator.Reserve(memory_mib << 20);
  ppm.model.Restart(order);
  PpmRangeDecoder rc(input + 4, n - 4);
  uint8_t* data = out.data();
  int64_t length = 0;
  for (;;) {
    const int symbol = ppm.model.DecodeSymbol(rc);
    if (symbol == PpmdModel::kDamaged || rc.damaged()) return 0;
    if (symbol == PpmdModel::kEndMark) break;
    if (length == capacity) {
      // More bytes than expected (or than the limit): damaged or hostile.
      if (capacity >= limit) return 0;
      capacity = NextCapacity(capacity, RoundUp256(n), limit);
      out.Resize(capacity);
      data = out.data();
    }
    data[length++] = static_cast<uint8_t>(symbol);
  }
  return length;
}

}  // namespace

int64_t PpmEncodeInto(uint8_t mode, const uint8_t* input, int64_t n, uint8_t* out,
                      int64_t capacity) {
  if (mode < 1 || mode > 9 || n <= 0 || capacity < 4) return 0;
  const PpmMode m = kPpmModes[mode - 1];
  GlobalPpm& ppm = Ppm();
  std::lock_guard<std::mutex> lock(ppm.mutex);
  StoreLE<uint32_t>(out, PpmInfoHeader(mode));
  ppm.allocator.Reserve(static_cast<uint32_t>(m.memory_mib) << 20);
  ppm.model.Restart(m.order);
  PpmRangeEncoder rc(out + 4, capacity - 4);
  for (int64_t i = 0; i < n; ++i) {
    if (!ppm.model.EncodeSymbol(rc, input[i])) throw EQELException(kCompressionError, "error");
    // Incompressible input: give up as soon as the coded form cannot fit.
    if (rc.overflow()) return 0;
  }
  if (!ppm.model.EncodeSymbol(rc, PpmdModel::kEndMark)) {
    throw EQELException(kCompressionError, "error");
  }
  rc.Flush();
  if (rc.overflow()) return 0;
  return 4 + rc.written();
}

uint8_t AlgorithmFromName(std::string_view name) {
  static constexpr std::string_view kNames[] = {"NONE", "ZLIB", "BZIP", "PPM"};
  for (uint8_t id = 0; id < 4; ++id) {
    if (platform::SameIdentifier(name, kNames[id])) return id;
  }
  return kCompressionNone;
}

bool CompressBuffer(uint8_t algorithm, uint8_t mode, const uint8_t* input, int64_t input_size,
                    EngineBuffer& output, int64_t& output_size) {
  output_size = 0;
  output.Free();
  if (input_size <= 0 || input == nullptr || mode > 9) return false;
  EngineBuffer out;
  int64_t size = 0;
  try {
    switch (algorithm) {
      case kCompressionZlib:
        size = ZlibCompress(mode, input, input_size, out);
        break;
      case kCompressionBzip:
        if (mode == 0) return false;
        size = BzipCompress(mode, input, input_size, out);
        break;
      case kCompressionPpm:
        if (mode == 0) return false;
        size = PpmCompress(mode, input, input_size, out);
        break;
      default:
        return false;
    }
    if (size <= 0) return false;
    out.Resize(size);
  } catch (const EQELException& e) {
    if (!IsCoderFailure(e)) throw;
    return false;
  }
  output = std::move(out);
  output_size = size;
  return true;
}

bool DecompressBufferWithLimit(uint8_t algorithm, const uint8_t* input, int64_t input_size,
                               int64_t& size, EngineBuffer& output, int64_t unknown_size_limit) {
  const int64_t expected = size;
  size = 0;
  output.Free();
  // An expected size no engine block can hold is not one of our streams.
  if (input_size <= 0 || input == nullptr || expected < 0 ||
      expected > TQELMemoryManager::kMaxBlockSize) {
    return false;
  }
  // The library coders count input in 32 bits, and no engine block is larger.
  if (input_size > INT32_MAX) return false;
  const int64_t limit =
      expected > 0 ? expected
                   : std::min<int64_t>(unknown_size_limit, TQELMemoryManager::kMaxBlockSize);
  if (limit <= 0) return false;
  EngineBuffer out;
  int64_t decoded = 0;
  try {
    switch (algorithm) {
      case kCompressionZlib:
        decoded = ZlibDecompress(input, input_size, expected, limit, out);
        break;
      case kCompressionBzip:
        decoded = BzipDecompress(input, input_size, expected, limit, out);
        break;
      case kCompressionPpm:
        decoded = PpmDecompress(input, input_size, expected, limit, out);
        break;
      default:
        return false;
    }
    if (decoded <= 0) return false;
    // A damaged stream can end early at what reads as its end mark; with the
    // size known, a shorter result is a failure and never reaches a caller.
    if (expected > 0 && decoded != expected) return false;
    out.Resize(decoded);
  } catch (const EQELException& e) {
    if (!IsCoderFailure(e)) throw;
    return false;
  }
  output = std::move(out);
  size = decoded;
  return true;
}

bool DecompressBuffer(uint8_t algorithm, const uint8_t* input, int64_t input_size, int64_t& size,
                      EngineBuffer& output) {
  return DecompressBufferWithLimit(algorithm, input, input_size, size, output,
                                   kMaxUnknownDecompressedSize);
}

}  // namespace qel
