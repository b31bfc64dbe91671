/*
 * Wraps an inner stream for one BLOB field, passing on reads, writes, seeks and resizes while
 * tracking the position and whether anything changed. Write mode empties the inner stream at
 * construction, and in read mode writing and resizing throw.
 */
#include "engine/core/tables/local_blob_stream.h"

#include "engine/codec/qel_exception.h"

namespace qel {

TQELLocalBLOBStream::TQELLocalBLOBStream(std::unique_ptr<TQELStream> inner, TQELBlobStreamMode mode,
                                         int32_t field_no)
    : inner_(std::move(inner)), mode_(mode), field_no_(field_no) {
  if (mode_ == bsmWrite) {
    inner_->SetSize(0);
    modified_ = true;  // an emptied value is a change even if nothing follows
  }
  inner_->SetPosition(0);
}

int64_t TQELLocalBLOBStream::Read(void* buffer, int64_t count) {
  const int64_t n = inner_->Read(buffer, count);
  position_ = inner_->Position();
  return n;
}

int64_t TQELLocalBLOBStream::Write(const void* buffer, int64_t count) {
  if (!Writable()) throw EQELException(10115, "Cannot write to read only stream");
  const int64_t n = inner_->Write(buffer, count);
  if (n > 0) modified_ = true;
  position_ = inner_->Position();
  return n;
}

int64_t TQELLocalBLOBStream::Seek(int64_t offset, TQELSeekOrigin origin) {
  const int64_t position = inner_->Seek(offset, origin);
  // A negative result from the inner seek leaves the remembered position as it was.
  if (position >= 0) position_ = position;
  return position;
}

int64_t TQELLocalBLOBStream::Size() const { return inner_->Size(); }

void TQELLocalBLOBStream::SetSize(int64_t size) {
  if (!Writable()) throw EQELException(10116, "Cannot write to read only stream");
  inner_->SetSize(size);
  modified_ = true;
  position_ = inner_->Position();
}

}  // namespace qel
