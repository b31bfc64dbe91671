// TQELStoredBlob and the helpers every table storage uses to turn a field's
// BLOB content into the bytes it stores, and those bytes back into a stream.
//
// What a table keeps of a BLOB value is the stored form of its compressed
// BLOB stream (compressed_blob_stream.h): the block stream itself, its
// BlockCount and the value's UncompressedSize; with algorithm 0 the stored
// bytes are the value. Disk tables write it to BLOB pages, memory tables to
// a memory block, temporary tables to their BLOB stream; all three take it
// from a stream and give it back as a compressed stream over a temporary
// stream through these helpers, so the field's algorithm, mode and block
// size are applied in one place.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/codec/engine_buffer.h"
#include "engine/storage/tables/compressed_blob_stream.h"

namespace qel {

class TQELFieldDef;

struct TQELStoredBlob {
  EngineBuffer Data;  // StoredSize bytes (empty when there are none)
  int64_t StoredSize = 0;
  int32_t BlockCount = 0;
  int64_t UncompressedSize = 0;

  bool Empty() const { return StoredSize == 0; }
  // A copy in a fresh buffer.
  TQELStoredBlob Copy() const;
  // A value copied from raw stored bytes; negative sizes or counts, or
  // bytes missing for a non-empty value, raise 20248. An empty value has no
  // blocks.
  static TQELStoredBlob FromRaw(const uint8_t* data, int32_t block_count, int64_t uncompressed_size,
                                int64_t stored_size);
};

// The stored form of a stream's content for the field. A compressed BLOB
// stream gives its stored bytes as they are (no recompression); any other
// stream is read from its start as plain bytes and compressed with the
// field's algorithm, mode and block size. An empty stream gives an empty
// value.
TQELStoredBlob StoredBlobFromStream(TQELStream& stream, const TQELFieldDef& field);

// A compressed BLOB stream for the field over a temporary stream holding a
// copy of the stored bytes (none for an empty value). A field block size of
// 0 raises `zero_block_code`; the stream's own checks of the stored block
// headers follow (compressed_blob_stream.h).
std::unique_ptr<TQELCompressedBLOBStream> OpenStoredBlob(const uint8_t* stored, int64_t stored_size,
                                                         int32_t block_count,
                                                         int64_t uncompressed_size,
                                                         const TQELFieldDef& field,
                                                         int32_t zero_block_code);

}  // namespace qel
