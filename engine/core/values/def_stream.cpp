// Element transfer of the persisted definitions; see def_stream.h.
#include "engine/core/values/def_stream.h"

#include "engine/codec/byte_io.h"
#include "engine/codec/qel_exception.h"

namespace qel {

void RaiseDefReadError(const TQELValueStream& stream, int64_t position, int64_t block, int64_t done,
                       int32_t code) {
  // Reports where the element began, the stream size, the bytes asked for and the bytes actually
  // moved, under the element's own code.
  throw EQELException(code,
                      "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, "
                      "Bytes Read = %d",
                      {position, stream.Size(), block, done});
}

void RaiseDefWriteError(const TQELValueStream& stream, int64_t position, int64_t block,
                        int64_t done, int32_t code) {
  throw EQELException(code,
                      "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, "
                      "Bytes Write = %d",
                      {position, stream.Size(), block, done});
}

void ReadDefBytes(TQELValueStream& stream, void* data, int64_t size, int32_t code) {
  // The position is taken before the transfer, so the message names the element's start rather
  // than where a short read stopped.
  int64_t position = stream.Position();
  // A zero-size element never calls the stream, so it succeeds even at the stream's end.
  int64_t read = size == 0 ? 0 : stream.Read(data, size);
  if (read != size) RaiseDefReadError(stream, position, size, read, code);
}

void WriteDefBytes(TQELValueStream& stream, const void* data, int64_t size, int32_t code) {
  int64_t position = stream.Position();
  int64_t written = size == 0 ? 0 : stream.Write(data, size);
  if (written != size) RaiseDefWriteError(stream, position, size, written, code);
}

uint8_t ReadDefU8(TQELValueStream& stream, int32_t code) {
  uint8_t value = 0;
  ReadDefBytes(stream, &value, 1, code);
  return value;
}

int32_t ReadDefI32(TQELValueStream& stream, int32_t code) {
  uint8_t bytes[4];
  ReadDefBytes(stream, bytes, 4, code);
  // Decoded as little-endian whatever the host order is.
  return LoadLE<int32_t>(bytes);
}

int64_t ReadDefI64(TQELValueStream& stream, int32_t code) {
  uint8_t bytes[8];
  ReadDefBytes(stream, bytes, 8, code);
  return LoadLE<int64_t>(bytes);
}

void WriteDefU8(TQELValueStream& stream, uint8_t value, int32_t code) {
  WriteDefBytes(stream, &value, 1, code);
}

void WriteDefI32(TQELValueStream& stream, int32_t value, int32_t code) {
  uint8_t bytes[4];
  StoreLE(bytes, value);
  WriteDefBytes(stream, bytes, 4, code);
}

void WriteDefI64(TQELValueStream& stream, int64_t value, int32_t code) {
  uint8_t bytes[8];
  StoreLE(bytes, value);
  WriteDefBytes(stream, bytes, 8, code);
}

int32_t ReadDefCount(TQELValueStream& stream, int32_t code) {
  int64_t position = stream.Position();
  int32_t count = ReadDefI32(stream, code);
  // All four bytes arrived, so the report shows 4 of 4 at the count's start; only the code marks
  // the value as bad.
  if (count < 0) RaiseDefReadError(stream, position, 4, 4, code);
  return count;
}

std::string LimitDefName(std::string_view name) {
  // Names of kMaxDefNameLength bytes or fewer pass unchanged; longer ones keep their first 255
  // bytes, which for single-byte text are the first 255 characters.
  return std::string(name.substr(0, kMaxDefNameLength));
}

}  // namespace qel
