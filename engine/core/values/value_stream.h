// TQELValueStream: the byte stream the persisted forms of values and
// definitions are read from and written to, and an in-memory one.
//
// The engine's file, BLOB and internal-file streams implement it; a short
// read or write is reported by the count, and each caller raises its own
// error code with the position and sizes, as the stream messages show.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace qel {

class TQELValueStream {
 public:
  virtual ~TQELValueStream() = default;
  // Bytes actually transferred.
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  virtual int64_t Position() const = 0;
  virtual int64_t Size() const = 0;
};

class TQELMemoryValueStream : public TQELValueStream {
 public:
  TQELMemoryValueStream() = default;
  explicit TQELMemoryValueStream(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

  int64_t Read(void* buffer, int64_t count) override {
    int64_t n = std::min<int64_t>(count, static_cast<int64_t>(bytes_.size()) - position_);
    if (n <= 0) return 0;
    std::memcpy(buffer, bytes_.data() + position_, n);
    position_ += n;
    return n;
  }
  int64_t Write(const void* buffer, int64_t count) override {
    if (position_ + count > static_cast<int64_t>(bytes_.size())) bytes_.resize(position_ + count);
    std::memcpy(bytes_.data() + position_, buffer, count);
    position_ += count;
    return count;
  }
  int64_t Position() const override { return position_; }
  int64_t Size() const override { return static_cast<int64_t>(bytes_.size()); }

  void Seek(int64_t position) { position_ = position; }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  int64_t position_ = 0;
};

}  // namespace qel
