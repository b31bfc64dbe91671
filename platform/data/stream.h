// TStream: the byte stream through which BLOB and memo fields are read and
// written. The storage subclass of a dataset supplies the implementation for
// a field of its active record (TDataSet::CreateBlobStream).
#pragma once

#include <cstdint>

namespace platform {

enum TSeekOrigin : uint8_t { soBeginning, soCurrent, soEnd };

// Read: the stream reads the field's value. Write: opening it empties the
// value, then writes build the new one. ReadWrite: both, value kept.
enum TBlobStreamMode : uint8_t { bmRead, bmWrite, bmReadWrite };

class TStream {
 public:
  virtual ~TStream() = default;
  // Bytes actually read or written.
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  // The new position.
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
  virtual int64_t Size() = 0;
  virtual void SetSize(int64_t size) = 0;

  int64_t Position() { return Seek(0, soCurrent); }
};

}  // namespace platform
