// TQELStream helpers and TQELMemoryStream; see qel_stream.h.
#include "engine/codec/qel_stream.h"

#include <algorithm>
#include <cstring>

#include "engine/codec/byte_io.h"
#include "engine/codec/qel_exception.h"

namespace qel {

// Works only on the stored number, so any stream can position past its end. For example, at
// position 10, Seek(-20, kCurrent) aims at -10, answers -1 and leaves the position at 10.
int64_t TQELStream::Seek(int64_t offset, TQELSeekOrigin origin) {
  int64_t base = 0;
  if (origin == TQELSeekOrigin::kCurrent) base = position_;
  if (origin == TQELSeekOrigin::kEnd) base = Size();
  const int64_t target = base + offset;
  if (target < 0) return -1;
  position_ = target;
  return position_;
}

int64_t TQELMemoryStream::Read(void* buffer, int64_t count) {
  // The position may lie beyond size_ after a seek or a shrink. n is then negative, and nothing is
  // read.
  const int64_t n = std::min(count, size_ - position_);
  if (n <= 0) return 0;
  std::memcpy(buffer, buffer_.data() + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

int64_t TQELMemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  const int64_t end = position_ + count;
  if (end > size_) {
    Reserve(end);
    // Bytes between the old end and the position may hold what a shrink
    // left behind: a gap reads as zeros.
    if (position_ > size_) {
      // Example: size 10, position 15, writing 5 bytes: Reserve(20), then bytes 10..14 are zeroed
      // before the copy lands at 15..19.
      std::memset(buffer_.data() + size_, 0, static_cast<size_t>(position_ - size_));
    }
    size_ = end;
  }
  std::memcpy(buffer_.data() + position_, buffer, static_cast<size_t>(count));
  position_ = end;
  return count;
}

void TQELMemoryStream::SetSize(int64_t size) {
  // Zero or a negative size gives the buffer back, so Memory() turns null and Capacity() 0.
  if (size <= 0) {
    buffer_.Free();
    capacity_ = 0;
    size_ = 0;
    position_ = 0;
    return;
  }
  if (size > size_) {
    Reserve(size);
    // The capacity survives a shrink, so bytes past the old size may still hold earlier data. The
    // new part must be zeroed.
    std::memset(buffer_.data() + size_, 0, static_cast<size_t>(size - size_));
  }
  size_ = size;
  position_ = std::min(position_, size_);
}

void TQELMemoryStream::Reserve(int64_t size) {
  if (size <= capacity_) return;
  // Doubles the request but never beyond kMaxBlockSize. The max keeps a request above that cap at
  // least as large as asked. For example, a size of 100 gets a capacity of 200.
  const int64_t wanted = std::min<int64_t>(size * 2, TQELMemoryManager::kMaxBlockSize);
  // A stream the size field cannot describe fails in the memory manager (30015).
  const int64_t capacity = std::max(wanted, size);
  if (buffer_.empty()) {
    buffer_.Allocate(capacity);
  } else {
    buffer_.Resize(capacity);
  }
  capacity_ = capacity;
}

int64_t TQELStream::CopyFrom(TQELStream& source, int64_t count, int32_t read_code,
                             int32_t write_code) {
  if (copy_block_size_ <= 0) throw EQELException(10418, "Stream block size = 0 is not allowed");
  return CopyPieces(source, count, read_code, write_code);
}

int64_t TQELStream::CopyAllFrom(TQELStream& source, int32_t read_code, int32_t write_code) {
  if (copy_block_size_ <= 0) throw EQELException(10419, "Stream block size = 0 is not allowed");
  // The source is rewound first. If it cannot be, the read error names position 0, the whole size
  // and 0 bytes read.
  if (!source.SetPosition(0)) RaiseStreamReadError(source, 0, source.Size(), 0, read_code);
  return CopyPieces(source, source.Size(), read_code, write_code);
}

int64_t TQELStream::CopyPieces(TQELStream& source, int64_t count, int32_t read_code,
                               int32_t write_code) {
  if (count <= 0) return 0;
  // One piece buffer is reused for every piece. For example, 250000 bytes in 102400-byte pieces
  // move as 102400, 102400 and 45200, with three progress calls.
  EngineBuffer piece(std::min(copy_block_size_, count));
  int64_t done = 0;
  while (done < count) {
    const int64_t n = std::min(copy_block_size_, count - done);
    ReadStreamBytes(source, piece.data(), n, read_code);
    WriteStreamBytes(*this, piece.data(), n, write_code);
    done += n;
    if (progress_) progress_(done, count);
  }
  // Every short piece has already thrown, so reaching here means all count bytes moved.
  return count;
}

void RaiseStreamReadError(const TQELStream& stream, int64_t position, int64_t count, int64_t done,
                          int32_t code) {
  throw EQELException(code,
                      "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, "
                      "Bytes Read = %d",
                      {position, stream.Size(), count, done});
}

void ReadStreamBytes(TQELStream& stream, void* data, int64_t count, int32_t code) {
  const int64_t position = stream.Position();
  // A zero-length request never reaches the stream's Read and always succeeds.
  const int64_t read = count == 0 ? 0 : stream.Read(data, count);
  if (read != count) RaiseStreamReadError(stream, position, count, read, code);
}

void WriteStreamBytes(TQELStream& stream, const void* data, int64_t count, int32_t code) {
  const int64_t position = stream.Position();
  const int64_t written = count == 0 ? 0 : stream.Write(data, count);
  if (written != count) {
    throw EQELException(code,
                        "Cannot write to stream. Position = %d, Stream size = %d, Block size = "
                        "%d, Bytes Write = %d",
                        {position, stream.Size(), count, written});
  }
}

uint16_t ReadStreamU16(TQELStream& stream, int32_t code) {
  uint8_t bytes[2];
  ReadStreamBytes(stream, bytes, 2, code);
  // The two bytes are taken as little-endian whatever the host order.
  return LoadLE<uint16_t>(bytes);
}

int32_t ReadStreamI32(TQELStream& stream, int32_t code) {
  uint8_t bytes[4];
  ReadStreamBytes(stream, bytes, 4, code);
  return LoadLE<int32_t>(bytes);
}

void WriteStreamU16(TQELStream& stream, uint16_t value, int32_t code) {
  uint8_t bytes[2];
  StoreLE<uint16_t>(bytes, value);
  WriteStreamBytes(stream, bytes, 2, code);
}

void WriteStreamI32(TQELStream& stream, int32_t value, int32_t code) {
  uint8_t bytes[4];
  StoreLE<int32_t>(bytes, value);
  WriteStreamBytes(stream, bytes, 4, code);
}

}  // namespace qel
