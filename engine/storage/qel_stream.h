// TQELStream: the engine's byte stream with a 64-bit size and position, and
// TQELMemoryStream, one held in a buffer of the engine memory manager.
//
// Page managers save themselves to and load themselves from a TQELStream;
// the file, temporary and compressed BLOB streams are meant to derive from
// it as well. Read and Write report how many bytes they moved; a short
// transfer is not an error of the stream: each caller raises its own code
// with the stream messages (ReadStreamBytes, WriteStreamBytes), so that a
// failure names the element that was cut short.
#pragma once

#include <cstdint>

#include "engine/codec/engine_buffer.h"

namespace qel {

enum class TQELSeekOrigin { kBeginning, kCurrent, kEnd };

class TQELStream {
 public:
  virtual ~TQELStream() = default;

  // Up to count bytes from the position on; the position moves past them.
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  // Bytes actually written at the position; the position moves past them.
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  // The new position, or -1 (and the position unchanged) when it would be
  // negative. A position past the end is allowed; a write there fills the
  // gap with zeros.
  virtual int64_t Seek(int64_t offset, TQELSeekOrigin origin) = 0;
  virtual int64_t Size() const = 0;
  // Cuts or zero-extends the stream; the position stays unless it lay beyond
  // the new end.
  virtual void SetSize(int64_t size) = 0;

  int64_t Position() const { return position_; }
  bool SetPosition(int64_t position) {
    return Seek(position, TQELSeekOrigin::kBeginning) == position;
  }

 protected:
  int64_t position_ = 0;
};

// Growing past the capacity takes a block of twice the needed size, so a
// stream written front to back reallocates only log(size) times; size 0
// gives the block back.
class TQELMemoryStream : public TQELStream {
 public:
  TQELMemoryStream() = default;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TQELSeekOrigin origin) override;
  int64_t Size() const override { return size_; }
  void SetSize(int64_t size) override;

  // The stream's bytes (null while the stream is empty).
  uint8_t* Memory() const { return buffer_.data(); }
  int64_t Capacity() const { return capacity_; }
  void Clear() { SetSize(0); }

 private:
  void Reserve(int64_t size);

  EngineBuffer buffer_;
  int64_t capacity_ = 0;
  int64_t size_ = 0;
};

// count bytes from the stream, or code with "Cannot read from stream ..."
// naming the position, the stream size, count and the bytes that came.
void ReadStreamBytes(TQELStream& stream, void* data, int64_t count, int32_t code);
// count bytes to the stream, or code with "Cannot write to stream ...".
void WriteStreamBytes(TQELStream& stream, const void* data, int64_t count, int32_t code);
// The read message for a value that was read whole but cannot be right (a
// negative count, a size this reader does not know): the element's own read
// code, as for a short read, with the position where the element started.
[[noreturn]] void RaiseStreamReadError(const TQELStream& stream, int64_t position, int64_t count,
                                       int64_t done, int32_t code);

uint16_t ReadStreamU16(TQELStream& stream, int32_t code);
int32_t ReadStreamI32(TQELStream& stream, int32_t code);
void WriteStreamU16(TQELStream& stream, uint16_t value, int32_t code);
void WriteStreamI32(TQELStream& stream, int32_t value, int32_t code);

}  // namespace qel
