// Reading and writing the elements of the persisted definitions (field,
// index and constraint definitions and their lists inside a table's
// metadata stream).
//
// Every element of those forms has its own read code and write code, so a
// failure names the exact element that was cut short. These helpers move one
// element and raise the stream messages with the position and sizes when the
// stream transfers fewer bytes than asked for. All integers are little-endian
// and names are single-byte (Windows-1252) text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/core/values/value_stream.h"

namespace qel {

// The longest name a definition holds: names are stored behind a one-byte
// length.
inline constexpr size_t kMaxDefNameLength = 255;

[[noreturn]] void RaiseDefReadError(const TQELValueStream& stream, int64_t position, int64_t block,
                                    int64_t done, int32_t code);
[[noreturn]] void RaiseDefWriteError(const TQELValueStream& stream, int64_t position, int64_t block,
                                     int64_t done, int32_t code);

void ReadDefBytes(TQELValueStream& stream, void* data, int64_t size, int32_t code);
void WriteDefBytes(TQELValueStream& stream, const void* data, int64_t size, int32_t code);

uint8_t ReadDefU8(TQELValueStream& stream, int32_t code);
int32_t ReadDefI32(TQELValueStream& stream, int32_t code);
int64_t ReadDefI64(TQELValueStream& stream, int32_t code);
void WriteDefU8(TQELValueStream& stream, uint8_t value, int32_t code);
void WriteDefI32(TQELValueStream& stream, int32_t value, int32_t code);
void WriteDefI64(TQELValueStream& stream, int64_t value, int32_t code);

// A count read from a definition stream. A negative count cannot come from a
// writer, and walking on would read the following elements out of step, so
// it is reported with the count's own read code.
int32_t ReadDefCount(TQELValueStream& stream, int32_t code);

// Cuts a name to the longest length the persisted forms can hold.
std::string LimitDefName(std::string_view name);

}  // namespace qel
