// The stored form of BLOB values; see blob_value.h.
#include "engine/storage/tables/blob_value.h"

#include <algorithm>
#include <cstring>

#include "engine/codec/qel_exception.h"
#include "engine/codec/temporary_stream.h"
#include "engine/core/values/field_def.h"

namespace qel {
namespace {

// Codes of the copies below: reading the source, writing the target.
constexpr int32_t kCopyReadCode = 10144;
constexpr int32_t kCopyWriteCode = 10144;

// Both helpers need a positive block size from the field. A negative value is refused here too, so
// it never reaches the stream as kModeBlockSize (-1), which would silently pick the mode's default
// size.
int64_t FieldBlockSize(const TQELFieldDef& field, int32_t zero_block_code) {
  if (field.BlobBlockSize() <= 0) {
    throw EQELException(zero_block_code, "Stream block size = 0 is not allowed");
  }
  return field.BlobBlockSize();
}

}  // namespace

// The sizes and count are copied as they are. The buffer is allocated and filled only for a
// non-empty value, so an empty copy keeps an empty Data.
TQELStoredBlob TQELStoredBlob::Copy() const {
  TQELStoredBlob copy;
  copy.StoredSize = StoredSize;
  copy.BlockCount = BlockCount;
  copy.UncompressedSize = UncompressedSize;
  if (StoredSize > 0) {
    copy.Data.Allocate(StoredSize);
    std::memcpy(copy.Data.data(), Data.data(), static_cast<size_t>(StoredSize));
  }
  return copy;
}

TQELStoredBlob TQELStoredBlob::FromRaw(const uint8_t* data, int32_t block_count,
                                       int64_t uncompressed_size, int64_t stored_size) {
  // All checks run before anything is allocated; data may be null only when stored_size is 0.
  if (stored_size < 0 || uncompressed_size < 0 || block_count < 0 ||
      (stored_size > 0 && data == nullptr)) {
    throw EQELException(20248, "Invalid blob field size");
  }
  TQELStoredBlob value;
  value.StoredSize = stored_size;
  if (stored_size > 0) {
    value.BlockCount = block_count;
    value.UncompressedSize = uncompressed_size;
    value.Data.Allocate(stored_size);
    std::memcpy(value.Data.data(), data, static_cast<size_t>(stored_size));
  }
  return value;
}

TQELStoredBlob StoredBlobFromStream(TQELStream& stream, const TQELFieldDef& field) {
  TQELStoredBlob value;
  // A compressed BLOB stream already holds its stored form in its underlying stream from
  // ValueStart on, so those bytes are copied out with the stream's own count and sizes. The
  // field's algorithm, mode and block size are not consulted on this path.
  if (auto* compressed = dynamic_cast<TQELCompressedBLOBStream*>(&stream)) {
    value.StoredSize = compressed->StoredSize();
    value.BlockCount = compressed->BlockCount();
    value.UncompressedSize = compressed->UncompressedSize();
    if (value.StoredSize > 0) {
      TQELStream& underlying = compressed->Underlying();
      // The underlying position may be anywhere after earlier use of the compressed stream, so it
      // is set back to the value's start before reading StoredSize bytes.
      if (!underlying.SetPosition(compressed->ValueStart())) {
        throw EQELException(kCopyReadCode,
                            "Cannot set stream position to %d. Position = %d, Size = %d",
                            {compressed->ValueStart(), underlying.Position(), underlying.Size()});
      }
      value.Data.Allocate(value.StoredSize);
      ReadStreamBytes(underlying, value.Data.data(), value.StoredSize, kCopyReadCode);
    }
    return value;
  }
  // An empty plain stream returns before a writer is built, so the field's block size is not
  // checked for it.
  if (stream.Size() == 0) return value;
  TQELMemoryStream target;
  {
    // The writer opens at target's position 0 as a new value (0 bytes, 0 blocks), so what it
    // writes fills target from its start. With algorithm 0 it writes the plain bytes straight
    // through.
    TQELCompressedBLOBStream writer(target, field.BlobCompressionAlgorithm(),
                                    field.BlobCompressionMode(), FieldBlockSize(field, 10420), 0,
                                    0);
    // Copying starts at the source's first byte whatever its current position, and takes Size()
    // bytes.
    stream.SetPosition(0);
    writer.CopyFrom(stream, stream.Size(), kCopyReadCode, kCopyWriteCode);
    // The counts are read while the writer still exists; the block then ends its lifetime before
    // target's bytes are copied.
    value.BlockCount = writer.BlockCount();
    value.UncompressedSize = writer.UncompressedSize();
    value.StoredSize = writer.StoredSize();
  }
  if (value.StoredSize > 0) {
    value.Data.Allocate(value.StoredSize);
    std::memcpy(value.Data.data(), target.Memory(), static_cast<size_t>(value.StoredSize));
  }
  return value;
}

std::unique_ptr<TQELCompressedBLOBStream> OpenStoredBlob(const uint8_t* stored, int64_t stored_size,
                                                         int32_t block_count,
                                                         int64_t uncompressed_size,
                                                         const TQELFieldDef& field,
                                                         int32_t zero_block_code) {
  // The block size is checked before the temporary stream is made, so a bad field raises
  // zero_block_code without other work.
  const int64_t block_size = FieldBlockSize(field, zero_block_code);
  auto underlying = std::make_unique<TQELTemporaryStream>();
  if (stored_size > 0) {
    WriteStreamBytes(*underlying, stored, stored_size, kCopyWriteCode);
    // The compressed stream takes the underlying position as the value's start, so without this
    // rewind the value would begin after the copied bytes.
    underlying->SetPosition(0);
  }
  return std::make_unique<TQELCompressedBLOBStream>(
      std::move(underlying), field.BlobCompressionAlgorithm(), field.BlobCompressionMode(),
      block_size, uncompressed_size, block_count);
}

}  // namespace qel
