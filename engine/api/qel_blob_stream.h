// TQELBLOBStream: the stream a dataset hands out for one BLOB, MEMO or
// WIDEMEMO field of its current record. It copies the record into the
// cursor, opens the cursor's BLOB stream for the field and passes reading,
// writing, seeking and sizing through to it. Closing it closes the cursor's
// stream, which stores a changed value into the cursor's record; the field's
// slot then comes back into the dataset's buffer and, when the value
// changed, the dataset hears of the field change.
//
// Writing and read-write streams need the edit or insert state (10111);
// a read-only dataset refuses them (10106). A write-mode stream starts
// empty: opening it empties the field. When the cursor supplies no stream
// (no current record), reads give 0 bytes and seeks 0, and a write raises
// rather than losing the data.
#pragma once

#include <cstdint>

#include "platform/data/field.h"
#include "platform/data/stream.h"

namespace qel {

class TQELDataSet;
class TQELLocalBLOBStream;

class TQELBLOBStream : public platform::TStream {
 public:
  TQELBLOBStream(TQELDataSet& dataset, platform::TField& field, platform::TBlobStreamMode mode);
  ~TQELBLOBStream() override;
  TQELBLOBStream(const TQELBLOBStream&) = delete;
  TQELBLOBStream& operator=(const TQELBLOBStream&) = delete;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, platform::TSeekOrigin origin) override;
  int64_t Size() override;
  void SetSize(int64_t size) override;

  bool Modified() const { return modified_; }
  // Whether the cursor supplied a stream for the field.
  bool HasCursorStream() const { return stream_ != nullptr; }

 private:
  TQELDataSet& dataset_;
  platform::TField& field_;
  platform::TBlobStreamMode mode_;
  uint8_t* buffer_ = nullptr;  // the dataset buffer the stream belongs to
  int32_t visible_no_ = -1;
  int32_t table_no_ = -1;
  TQELLocalBLOBStream* stream_ = nullptr;
  bool modified_ = false;
};

}  // namespace qel
