// TQELCompressedBLOBStream: the plain bytes of a BLOB value over the stored
// bytes it is kept as, and TQELCompressedStreamBlockHeadersArray, the block
// headers of an open value.
//
// A stored value is the plain value cut into blocks of BlockSize bytes (the
// last one shorter), each compressed on its own with the field's algorithm
// and mode and preceded by a header, so that a reader decompresses and
// checks only the blocks it needs:
//
//   offset  type  field
//    0      i32   CompressedSize
//    4      i32   UncompressedSize (BlockSize for every block but the last)
//    8      u32   CRC-32 (engine CRC-32) of the plain block
//   12      i64   distance to the next header = 20 + CompressedSize
//   20            CompressedSize bytes of compressed data
//
// With algorithm 0 (none) the stored bytes are the value itself, with no
// blocks and no headers; the stream then only shifts positions by the
// value's start in the underlying stream.
//
// The value starts at the underlying stream's position when the stream is
// opened and runs to its end: writes extend or cut the underlying stream.
// The block headers are all read, and checked against the underlying size
// and the block size, when the stream is opened, so that a damaged header
// is an engine error before anything is allocated for it; each block's data
// is checked (size and CRC) when it is decompressed. The last decompressed
// block is kept, so that reads in small pieces decompress each block once.
//
// Writing before the end rewrites the value from the block that holds the
// position on: the bytes after the written range are kept aside in a
// temporary stream, the value is cut at the position, and the written bytes
// and then the kept ones are appended again.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/codec/engine_buffer.h"
#include "engine/codec/qel_stream.h"

namespace qel {

struct TQELCompressedBlockHeader {
  static constexpr int kSize = 20;

  int32_t CompressedSize = 0;
  int32_t UncompressedSize = 0;
  uint32_t Crc32 = 0;
  int64_t Distance = 0;

  static TQELCompressedBlockHeader Load(const uint8_t* bytes);
  void Store(uint8_t* bytes) const;
};

class TQELCompressedStreamBlockHeadersArray {
 public:
  struct Item {
    TQELCompressedBlockHeader Header;
    // Of the header, from the value's start.
    int64_t Position = 0;
  };

  int64_t Count() const { return static_cast<int64_t>(items_.size()); }
  const Item& operator[](int64_t index) const { return items_[static_cast<size_t>(index)]; }
  void Add(const TQELCompressedBlockHeader& header, int64_t position);
  void Replace(int64_t index, const TQELCompressedBlockHeader& header);
  // Keeps the first `count` headers.
  void Truncate(int64_t count);
  void Reserve(int64_t count);
  void Clear() { items_.clear(); }

 private:
  std::vector<Item> items_;
};

class TQELCompressedBLOBStream : public TQELStream {
 public:
  // Passed as the block size: take the default of the compression mode.
  static constexpr int64_t kModeBlockSize = -1;

  // Mode 0: 102,400 bytes; 1-3: 524,288; 4-6: 1,048,576; 7-9: 1,572,864.
  static int64_t DefaultBlockSize(uint8_t mode);
  // What a block of n plain bytes may take compressed; a header claiming
  // more is damaged. Every coder stays well inside it.
  static int64_t MaxCompressedSize(int64_t n) { return n + n / 16 + 1024; }

  // Opens the value starting at the underlying stream's position, stored
  // with `block_count` blocks and `uncompressed_size` plain bytes (an empty
  // new value: 0 and 0). A block size of 0 raises 20149, a negative size or
  // count 20248. The headers are read and checked here: too few bytes for
  // them 10081/10082, a header whose sizes do not fit the block size 10088,
  // one whose data would pass the end 10083. Opened for appending, a value
  // whose last header is cut short ends before it instead of failing (the
  // next write replaces what is left of it).
  TQELCompressedBLOBStream(TQELStream& underlying, uint8_t algorithm, uint8_t mode,
                           int64_t block_size, int64_t uncompressed_size, int32_t block_count,
                           bool for_append = false);
  // The same over a stream the compressed stream owns and frees with itself.
  TQELCompressedBLOBStream(std::unique_ptr<TQELStream> underlying, uint8_t algorithm, uint8_t mode,
                           int64_t block_size, int64_t uncompressed_size, int32_t block_count,
                           bool for_append = false);
  ~TQELCompressedBLOBStream() override;

  // Plain bytes from the position; each block it needs is read (10086),
  // decompressed (10087) and checked against its header (10088 size, 10089
  // CRC) before any of it is given out.
  int64_t Read(void* buffer, int64_t count) override;
  // Past the end the gap is filled with zeros first; before the end the
  // value is rewritten from the block holding the position on. Failures:
  // 10085 compression, 10097/10100/10101 short writes of the underlying.
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Size() const override;
  // Longer: zeros appended. Shorter: the blocks before the one holding the
  // new end stay, that block is re-created from its first bytes (10093,
  // 10094, 10095, 10096 when the underlying stream does not follow).
  void SetSize(int64_t size) override;

  uint8_t Algorithm() const { return algorithm_; }
  uint8_t Mode() const { return mode_; }
  int64_t BlockSize() const { return block_size_; }
  int64_t UncompressedSize() const { return Size(); }
  // The stream the stored bytes live in, and where in it the value starts:
  // StoredSize() bytes from there are the value as a table stores it.
  TQELStream& Underlying() const { return underlying_; }
  int64_t ValueStart() const { return base_; }
  // Blocks of the stored value; 0 with algorithm 0.
  int32_t BlockCount() const { return static_cast<int32_t>(headers_.Count()); }
  // Bytes the value takes in the underlying stream.
  int64_t StoredSize() const;
  // 100 x (1 - stored / plain), 0 for an empty value.
  double CompressionRate() const;
  const TQELCompressedStreamBlockHeadersArray& Headers() const { return headers_; }
  // Blocks read from the underlying stream and decompressed so far.
  int64_t BlockReads() const { return block_reads_; }
  // Whether a rewrite before the end may keep the bytes after the written
  // range in a temporary file when they pass 1 MiB (on by default).
  void SetUseTemporaryFiles(bool on) { use_temporary_files_ = on; }

 private:
  struct WriteCodes {
    int32_t seek;     // positioning the underlying stream
    int32_t rewrite;  // rewriting the partial last block
    int32_t append;   // writing new blocks at the end
  };

  bool Raw() const { return algorithm_ == 0; }
  void ReadHeaders(int32_t block_count, bool for_append);
  void CheckHeader(const TQELCompressedBlockHeader& header, int64_t position, bool last) const;
  // Makes block `index` the cached one, reading and checking it if needed.
  void LoadBlock(int64_t index);
  void PositionUnderlying(int64_t value_offset, int32_t code);
  // Compresses plain[0, n) and writes it as block `index` at `position`
  // (from the value's start); the block becomes the last one.
  void WriteBlock(int64_t index, int64_t position, const uint8_t* plain, int64_t n,
                  const WriteCodes& codes);
  void Append(const uint8_t* data, int64_t count, const WriteCodes& codes);
  void ExtendTo(int64_t size);
  void Shrink(int64_t size);
  void RewriteFrom(int64_t position, const uint8_t* data, int64_t count);
  // Cuts the underlying stream where the value now ends.
  void TrimUnderlying(int32_t code);

  std::unique_ptr<TQELStream> owned_;
  TQELStream& underlying_;
  uint8_t algorithm_;
  uint8_t mode_;
  int64_t block_size_;
  int64_t base_ = 0;
  TQELCompressedStreamBlockHeadersArray headers_;
  int64_t uncompressed_size_ = 0;
  int64_t stored_size_ = 0;
  int64_t cached_index_ = -1;
  int64_t cached_size_ = 0;
  EngineBuffer cached_;
  int64_t block_reads_ = 0;
  bool use_temporary_files_ = true;
};

}  // namespace qel
