// TQELStream: the engine's byte stream with a 64-bit size and position, and
// TQELMemoryStream, one held in a buffer of the engine memory manager.
//
// Page managers save themselves to and load themselves from a TQELStream;
// the file and temporary streams (file_stream.h, temporary_stream.h) and the
// compressed BLOB stream (compressed_blob_stream.h) derive from it as well.
// Read and Write report how many bytes they moved; a short transfer is not an
// error of the stream: each caller raises its own code with the stream
// messages (ReadStreamBytes, WriteStreamBytes), so that a failure names the
// element that was cut short.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>

#include "engine/codec/engine_buffer.h"
#include "platform/os/thread_annotations.h"

namespace qel {

enum class TQELSeekOrigin { kBeginning, kCurrent, kEnd };

inline constexpr int64_t kDefaultCopyBlockSize = 102400;

// Told after each piece a copy moved: the bytes copied so far and the total.
using TQELStreamProgress = std::function<void(int64_t done, int64_t total)>;

class TQELStream {
 public:
  TQELStream() = default;
  virtual ~TQELStream() = default;
  TQELStream(const TQELStream&) = delete;
  TQELStream& operator=(const TQELStream&) = delete;
  // A moved stream takes the position and settings; its lock is its own
  // (a lock cannot move while someone may hold it).
  TQELStream(TQELStream&& other) noexcept
      : position_(other.position_),
        copy_block_size_(other.copy_block_size_),
        progress_(std::move(other.progress_)) {}
  TQELStream& operator=(TQELStream&& other) noexcept {
    position_ = other.position_;
    copy_block_size_ = other.copy_block_size_;
    progress_ = std::move(other.progress_);
    return *this;
  }

  // Up to count bytes from the position on; the position moves past them.
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  // Bytes actually written at the position; the position moves past them.
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  // The new position, or -1 (and the position unchanged) when it would be
  // negative. A position past the end is allowed; a write there fills the
  // gap with zeros. Streams whose position is only a number keep this.
  virtual int64_t Seek(int64_t offset, TQELSeekOrigin origin);
  virtual int64_t Size() const = 0;
  // Cuts or zero-extends the stream; the position stays unless it lay beyond
  // the new end.
  virtual void SetSize(int64_t size) = 0;

  int64_t Position() const { return position_; }
  bool SetPosition(int64_t position) {
    return Seek(position, TQELSeekOrigin::kBeginning) == position;
  }

  // The piece size of the copies below.
  int64_t CopyBlockSize() const { return copy_block_size_; }
  void SetCopyBlockSize(int64_t size) { copy_block_size_ = size; }
  void SetProgress(TQELStreamProgress progress) { progress_ = std::move(progress); }

  // Copies count bytes from the source's position to this stream's position
  // in pieces of CopyBlockSize (0 or less: 10418) and answers count. A piece
  // the source cannot give raises read_code with the read message about the
  // source; one this stream does not take, write_code with the write message
  // about this stream. The progress callback hears of every piece.
  int64_t CopyFrom(TQELStream& source, int64_t count, int32_t read_code, int32_t write_code);
  // The whole source from its start (block size 0: 10419).
  int64_t CopyAllFrom(TQELStream& source, int32_t read_code, int32_t write_code);

  // For exclusive use of the stream across a sequence of calls (a cursor
  // reading a value while another thread would position it). The stream's
  // own operations do not take it: whoever shares a stream between threads
  // holds it around what must not interleave.
  platform::RecursiveMutex& ExclusiveLock() const { return exclusive_lock_; }

 protected:
  int64_t position_ = 0;

 private:
  int64_t CopyPieces(TQELStream& source, int64_t count, int32_t read_code, int32_t write_code);

  int64_t copy_block_size_ = kDefaultCopyBlockSize;
  TQELStreamProgress progress_;
  mutable platform::RecursiveMutex exclusive_lock_;
};

// Growing past the capacity takes a block of twice the needed size, so a
// stream written front to back reallocates only log(size) times; size 0
// gives the block back.
class TQELMemoryStream : public TQELStream {
 public:
  TQELMemoryStream() = default;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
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
