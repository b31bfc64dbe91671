/*
 * Bridges the dataset framework's stream interface to the cursor's BLOB stream for one field of
 * the dataset's current record. The constructor checks the mode against the dataset state and
 * copies the record buffer into the cursor. It then opens the cursor stream, and Read, Write,
 * Seek, Size and SetSize forward to that stream. The destructor closes the cursor stream, copies
 * the field slot back into the dataset buffer and reports a change. modified_ records whether any
 * write or resize took effect. A null stream_ means no current record and turns reads into no-ops.
 */
#include "engine/api/qel_blob_stream.h"

#include "engine/api/qel_dataset.h"
#include "engine/codec/qel_exception.h"
#include "engine/core/sessions/local_cursor.h"
#include "engine/core/tables/local_blob_stream.h"

namespace qel {

namespace {

// bmRead and any mode not listed map to bsmRead.
TQELBlobStreamMode CursorMode(platform::TBlobStreamMode mode) {
  switch (mode) {
    case platform::bmWrite:
      return bsmWrite;
    case platform::bmReadWrite:
      return bsmReadWrite;
    default:
      return bsmRead;
  }
}

// Any origin other than current or end is taken as the beginning.
TQELSeekOrigin CursorOrigin(platform::TSeekOrigin origin) {
  switch (origin) {
    case platform::soCurrent:
      return TQELSeekOrigin::kCurrent;
    case platform::soEnd:
      return TQELSeekOrigin::kEnd;
    default:
      return TQELSeekOrigin::kBeginning;
  }
}

}  // namespace

TQELBLOBStream::TQELBLOBStream(TQELDataSet& dataset, platform::TField& field,
                               platform::TBlobStreamMode mode)
    : dataset_(dataset), field_(field), mode_(mode) {
  if (mode != platform::bmRead) {
    // The checks run before the cursor is touched, so a refused stream changes neither the cursor
    // nor the buffer.
    if (dataset.ReadOnly()) throw EQELException(10106, "Dataset is in read only mode");
    if (!platform::IsEditMode(dataset.State())) {
      throw EQELException(10111, "Dataset not in edit or insert mode");
    }
  }
  TQELCursor& cursor = dataset.CheckedCursor(10108);
  // FieldNo counts from 1, while the cursor's stream index counts from 0; field 3 opens cursor
  // stream 2.
  visible_no_ = field.FieldNo() - 1;
  table_no_ = dataset.TableFieldNo(&field, 10108, mode != platform::bmRead);
  buffer_ = dataset.CurrentRecordBuffer();
  // Without a current record, stream_ stays null and the destructor does nothing.
  if (buffer_ == nullptr) return;
  // The cursor must hold the dataset's current record before its stream is opened; otherwise the
  // stream would belong to whatever record the cursor last held.
  dataset.LoadCursorFrom(buffer_);
  if (dataset.local_cursor_ != nullptr) {
    // The local cursor is told whether the record being streamed is a new one.
    dataset.local_cursor_->SetInserting(dataset.State() == platform::dsInsert);
  }
  stream_ = &cursor.OpenBlobStream(visible_no_, CursorMode(mode));
  if (mode == platform::bmWrite) {
    // A new value starts empty, whatever the field held.
    stream_->SetSize(0);
    modified_ = true;
  }
}

TQELBLOBStream::~TQELBLOBStream() {
  // A stream that never opened has nothing to close, copy back or report.
  if (stream_ == nullptr) return;
  try {
    TQELCursor& cursor = dataset_.CheckedCursor(10108);
    // Closing first stores a changed value in the cursor's record; only then does
    // TakeBlobFieldFrom have the new slot to copy into buffer_, and only after that is the field
    // change reported.
    cursor.CloseBlobStream(visible_no_);
    if (mode_ != platform::bmRead) dataset_.TakeBlobFieldFrom(buffer_, table_no_);
    if (modified_) dataset_.BlobStreamModified(&field_);
  } catch (...) {
    // A destructor cannot raise: the failure goes to the application.
    dataset_.InternalHandleException();
  }
}

int64_t TQELBLOBStream::Read(void* buffer, int64_t count) {
  if (stream_ == nullptr) return 0;
  return stream_->Read(buffer, count);
}

int64_t TQELBLOBStream::Write(const void* buffer, int64_t count) {
  if (stream_ == nullptr) {
    // A write of zero or fewer bytes loses nothing, so it passes without a stream; any real write
    // raises.
    if (count <= 0) return 0;
    throw EQELException(10108, "Nil pointer occured");
  }
  const int64_t written = stream_->Write(buffer, count);
  // A write that stored no bytes leaves the stream unmodified.
  if (written > 0) modified_ = true;
  return written;
}

int64_t TQELBLOBStream::Seek(int64_t offset, platform::TSeekOrigin origin) {
  if (stream_ == nullptr) return 0;
  return stream_->Seek(offset, CursorOrigin(origin));
}

int64_t TQELBLOBStream::Size() { return stream_ == nullptr ? 0 : stream_->Size(); }

void TQELBLOBStream::SetSize(int64_t size) {
  if (stream_ == nullptr) {
    // Sizing to zero without a stream asks for nothing that could be lost, so it passes.
    if (size == 0) return;
    throw EQELException(10108, "Nil pointer occured");
  }
  stream_->SetSize(size);
  // The stream counts as modified only when the size really changed; SetSize(10) marks it only if
  // Size then reports 10.
  if (stream_->Size() == size) modified_ = true;
}

}  // namespace qel
