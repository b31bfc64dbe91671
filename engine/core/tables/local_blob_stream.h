// TQELLocalBLOBStream: the stream a cursor hands out for one BLOB, MEMO or
// WIDEMEMO field of its record buffer. It passes reading, writing, seeking
// and sizing to the table's compressed BLOB stream underneath, refuses
// writing when opened for reading only, and remembers whether anything was
// written so that closing it stores the new value into the record buffer.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/codec/qel_stream.h"

namespace qel {

// How a BLOB field is opened.
enum TQELBlobStreamMode : uint8_t {
  bsmRead = 0,
  bsmWrite = 1,  // starts empty: the field's old value is dropped
  bsmReadWrite = 2,
};

class TQELLocalBLOBStream : public TQELStream {
 public:
  TQELLocalBLOBStream(std::unique_ptr<TQELStream> inner, TQELBlobStreamMode mode, int32_t field_no);

  // 10115 when opened for reading only.
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TQELSeekOrigin origin) override;
  int64_t Size() const override;
  // 10116 when opened for reading only.
  void SetSize(int64_t size) override;

  TQELBlobStreamMode Mode() const { return mode_; }
  bool Writable() const { return mode_ != bsmRead; }
  bool Modified() const { return modified_; }
  int32_t FieldNo() const { return field_no_; }
  TQELStream& Inner() { return *inner_; }

 private:
  std::unique_ptr<TQELStream> inner_;
  TQELBlobStreamMode mode_;
  int32_t field_no_;
  bool modified_ = false;
};

}  // namespace qel
