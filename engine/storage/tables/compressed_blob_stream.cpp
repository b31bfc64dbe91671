// TQELCompressedBLOBStream and its block headers; see compressed_blob_stream.h.
#include "engine/storage/tables/compressed_blob_stream.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "engine/codec/block_compression.h"
#include "engine/codec/byte_io.h"
#include "engine/codec/engine_crc32.h"
#include "engine/codec/qel_exception.h"
#include "engine/codec/temporary_stream.h"

namespace qel {
namespace {

constexpr char kSetPosition[] = "Cannot set stream position to %d. Position = %d, Size = %d";
constexpr char kTooSmall[] = "Stream size = %d too small. Should be at least = %d";
constexpr char kErrorWriting[] = "Error writing to stream";

// Moving the bytes after a rewritten range aside and back.
constexpr int32_t kTailReadCode = 10086;
// kTailReadCode covers reading the value's tail and reading it back from the temporary stream;
// kTailWriteCode covers writing it there.
constexpr int32_t kTailWriteCode = 10101;

}  // namespace

// The little-endian fields sit at the offsets of the header layout; Store writes the same layout,
// so Load and Store round-trip.
TQELCompressedBlockHeader TQELCompressedBlockHeader::Load(const uint8_t* bytes) {
  TQELCompressedBlockHeader header;
  header.CompressedSize = LoadLE<int32_t>(bytes);
  header.UncompressedSize = LoadLE<int32_t>(bytes + 4);
  header.Crc32 = LoadLE<uint32_t>(bytes + 8);
  header.Distance = LoadLE<int64_t>(bytes + 12);
  return header;
}

void TQELCompressedBlockHeader::Store(uint8_t* bytes) const {
  StoreLE<int32_t>(bytes, CompressedSize);
  StoreLE<int32_t>(bytes + 4, UncompressedSize);
  StoreLE<uint32_t>(bytes + 8, Crc32);
  StoreLE<int64_t>(bytes + 12, Distance);
}

// Positions are offsets of the header from the value's start; base_ is added only when seeking.
void TQELCompressedStreamBlockHeadersArray::Add(const TQELCompressedBlockHeader& header,
                                                int64_t position) {
  items_.push_back({header, position});
}

// The item keeps its Position: only the header is swapped.
void TQELCompressedStreamBlockHeadersArray::Replace(int64_t index,
                                                    const TQELCompressedBlockHeader& header) {
  items_[static_cast<size_t>(index)].Header = header;
}

// A count at or above Count() leaves the array unchanged; it never grows.
void TQELCompressedStreamBlockHeadersArray::Truncate(int64_t count) {
  if (count < Count()) items_.resize(static_cast<size_t>(count));
}

void TQELCompressedStreamBlockHeadersArray::Reserve(int64_t count) {
  items_.reserve(static_cast<size_t>(count));
}

// Used only when kModeBlockSize is passed; mode 5, for example, gives 1,048,576. Any mode above 6,
// not just 7 to 9, gets 1,572,864.
int64_t TQELCompressedBLOBStream::DefaultBlockSize(uint8_t mode) {
  if (mode == 0) return 102400;
  if (mode <= 3) return 524288;
  if (mode <= 6) return 1048576;
  return 1572864;
}

TQELCompressedBLOBStream::TQELCompressedBLOBStream(TQELStream& underlying, uint8_t algorithm,
                                                   uint8_t mode, int64_t block_size,
                                                   int64_t uncompressed_size, int32_t block_count,
                                                   bool for_append)
    : underlying_(underlying),
      algorithm_(algorithm),
      mode_(mode),
      block_size_(block_size == kModeBlockSize ? DefaultBlockSize(mode) : block_size) {
  // Every default is positive, so a zero here was passed in by the caller.
  if (block_size_ == 0) throw EQELException(20149, "Stream block size = 0 is not allowed");
  // A header's sizes are 32-bit: a block must be describable by one.
  if (block_size_ < 0 || block_size_ > std::numeric_limits<int32_t>::max() / 2) {
    // The limit is 2,147,483,647 / 2 = 1,073,741,823, so a block size of exactly 1 GiB is refused.
    // This uses the same code and text as the zero case.
    throw EQELException(20149, "Stream block size = 0 is not allowed");
  }
  if (uncompressed_size < 0 || block_count < 0) {
    throw EQELException(20248, "Invalid blob field size");
  }
  // The value's start is fixed here and every later seek is base_ plus an offset. The caller must
  // therefore position the underlying stream before constructing.
  base_ = underlying_.Position();
  // With algorithm 0 there are no headers. Size then follows the underlying stream, and the passed
  // size and count are only checked.
  if (!Raw()) ReadHeaders(block_count, for_append);
}

TQELCompressedBLOBStream::TQELCompressedBLOBStream(std::unique_ptr<TQELStream> underlying,
                                                   uint8_t algorithm, uint8_t mode,
                                                   int64_t block_size, int64_t uncompressed_size,
                                                   int32_t block_count, bool for_append)
    : TQELCompressedBLOBStream(*underlying, algorithm, mode, block_size, uncompressed_size,
                               block_count, for_append) {
  // underlying_ was bound to *underlying, and the object stays where it is as the pointer moves,
  // so the reference stays valid. If the delegated constructor throws, the parameter frees the
  // stream.
  owned_ = std::move(underlying);
}

TQELCompressedBLOBStream::~TQELCompressedBLOBStream() = default;

// Walks the chain from offset 0, with each Distance giving the next header's offset. The sums
// become stored_size_ and uncompressed_size_; the uncompressed size passed to the constructor is
// replaced by this total.
void TQELCompressedBLOBStream::ReadHeaders(int32_t block_count, bool for_append) {
  const int64_t total = underlying_.Size();
  const int64_t available = total - base_;
  // Every header takes 20 bytes: a count the bytes cannot hold is refused
  // before the array is sized for it.
  if (!for_append && int64_t{block_count} * TQELCompressedBlockHeader::kSize > available) {
    throw EQELException(10081, kTooSmall,
                        {total, base_ + int64_t{block_count} * TQELCompressedBlockHeader::kSize});
  }
  // Capped by what the bytes can hold: with 100 bytes available and a count of 1,000,000 under
  // for_append, 5 slots are reserved.
  headers_.Reserve(std::min<int64_t>(block_count, available / TQELCompressedBlockHeader::kSize));
  int64_t position = 0;
  for (int32_t i = 0; i < block_count; ++i) {
    // Catches a chain that runs out of room part way, which the count check above cannot see since
    // it assumes no data between headers.
    if (available - position < TQELCompressedBlockHeader::kSize) {
      if (for_append) break;
      throw EQELException(10082, kTooSmall,
                          {total, base_ + position + TQELCompressedBlockHeader::kSize});
    }
    PositionUnderlying(position, 10079);
    uint8_t bytes[TQELCompressedBlockHeader::kSize];
    ReadStreamBytes(underlying_, bytes, TQELCompressedBlockHeader::kSize, 10086);
    const auto header = TQELCompressedBlockHeader::Load(bytes);
    // The last flag lets only the final block be shorter than the block size.
    CheckHeader(header, position, i == block_count - 1);
    headers_.Add(header, position);
    // CheckHeader has already tied Distance to 20 + CompressedSize and to the underlying end, so
    // the offset stays inside the stream.
    position += header.Distance;
    uncompressed_size_ += header.UncompressedSize;
  }
  // Opened for appending, a scan that stopped early ends on a block that
  // was checked as a full one, so appending after it keeps every block but
  // the last at BlockSize.
  stored_size_ = position;
}

void TQELCompressedBLOBStream::CheckHeader(const TQELCompressedBlockHeader& header,
                                           int64_t position, bool last) const {
  // Example: with block_size_ 102,400, a non-last header claiming 50,000 raises 10088, while the
  // last may claim anything from 1 to 102,400.
  const bool size_fits = header.UncompressedSize > 0 && header.UncompressedSize <= block_size_ &&
                         (last || header.UncompressedSize == block_size_);
  if (!size_fits) {
    throw EQELException(10088, "Decompress buffer failed. UncompSize = %d, Header.UncompSize = %d",
                        {block_size_, header.UncompressedSize});
  }
  const int64_t at = base_ + position;
  // The distance is compared with the compressed size before it is added to
  // anything: a stored distance may be any 64-bit value.
  const bool data_fits =
      header.CompressedSize > 0 &&
      header.CompressedSize <= MaxCompressedSize(header.UncompressedSize) &&
      header.Distance == TQELCompressedBlockHeader::kSize + int64_t{header.CompressedSize} &&
      at + header.Distance <= underlying_.Size();
  // Example: with CompressedSize 1,000, Distance must be exactly 1,020 and the stream must hold
  // 1,020 bytes from `at`. MaxCompressedSize(102,400) = 102,400 + 6,400 + 1,024 = 109,824 caps the
  // compressed size.
  if (!data_fits) {
    throw EQELException(10083, kSetPosition,
                        {at + TQELCompressedBlockHeader::kSize + int64_t{header.CompressedSize}, at,
                         underlying_.Size()});
  }
}

void TQELCompressedBLOBStream::PositionUnderlying(int64_t value_offset, int32_t code) {
  const int64_t target = base_ + value_offset;
  if (!underlying_.SetPosition(target)) {
    throw EQELException(code, kSetPosition, {target, underlying_.Position(), underlying_.Size()});
  }
}

// In raw mode the size is read from the underlying stream each time; it is 0 when that stream is
// shorter than base_.
int64_t TQELCompressedBLOBStream::Size() const {
  return Raw() ? std::max<int64_t>(underlying_.Size() - base_, 0) : uncompressed_size_;
}

int64_t TQELCompressedBLOBStream::StoredSize() const { return Raw() ? Size() : stored_size_; }

// Example: 1,000 plain bytes stored in 250 give 75. Stored bytes larger than the plain ones give a
// negative rate.
double TQELCompressedBLOBStream::CompressionRate() const {
  const int64_t plain = Size();
  if (plain == 0) return 0;
  return 100.0 * (1.0 - static_cast<double>(StoredSize()) / static_cast<double>(plain));
}

// Only one block is cached, so alternating reads between two blocks decompress on every switch,
// each counted in block_reads_. The cache fields change only after every check passes, so a
// failing block leaves the previous one cached.
void TQELCompressedBLOBStream::LoadBlock(int64_t index) {
  if (index == cached_index_) return;
  const auto& item = headers_[index];
  const TQELCompressedBlockHeader& header = item.Header;
  PositionUnderlying(item.Position + TQELCompressedBlockHeader::kSize, 10080);
  // The size was checked against the underlying stream when it was opened.
  EngineBuffer packed(header.CompressedSize);
  ReadStreamBytes(underlying_, packed.data(), header.CompressedSize, 10086);
  ++block_reads_;
  EngineBuffer plain;
  int64_t size = header.UncompressedSize;
  // size goes in as the expected length and comes back as what the coder produced; the next check
  // compares the two.
  if (!DecompressBuffer(algorithm_, packed.data(), header.CompressedSize, size, plain)) {
    throw EQELException(10087, "Decompress buffer failed. CompAlg = %d, InSize = %d, OutSize = %d",
                        {algorithm_, header.CompressedSize, header.UncompressedSize});
  }
  if (size != header.UncompressedSize) {
    throw EQELException(10088, "Decompress buffer failed. UncompSize = %d, Header.UncompSize = %d",
                        {size, header.UncompressedSize});
  }
  const uint32_t crc = EngineCrc32(plain.data(), static_cast<size_t>(size));
  if (crc != header.Crc32) {
    throw EQELException(10089, "Decompress buffer failed. CheckSum = %d, Header.Crc32 = %d",
                        {int64_t{crc}, int64_t{header.Crc32}});
  }
  cached_ = std::move(plain);
  cached_size_ = size;
  cached_index_ = index;
}

int64_t TQELCompressedBLOBStream::Read(void* buffer, int64_t count) {
  if (count <= 0) return 0;
  if (Raw()) {
    if (position_ >= Size()) return 0;
    PositionUnderlying(position_, 10080);
    // The count is cut at the value's end.
    const int64_t n = underlying_.Read(buffer, std::min(count, Size() - position_));
    position_ += n;
    return n;
  }
  if (position_ >= uncompressed_size_) return 0;
  // n is fixed before the loop and returned in full, because the blocks cover every plain byte up
  // to uncompressed_size_.
  const int64_t n = std::min(count, uncompressed_size_ - position_);
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  while (done < n) {
    // Every block but the last is full, so division finds the block: block_size_ 102,400 and
    // position_ 250,000 give block 2, offset 45,200.
    const int64_t index = position_ / block_size_;
    const int64_t offset = position_ % block_size_;
    LoadBlock(index);
    const int64_t take = std::min(n - done, cached_size_ - offset);
    std::memcpy(out + done, cached_.data() + offset, static_cast<size_t>(take));
    done += take;
    position_ += take;
  }
  return n;
}

void TQELCompressedBLOBStream::WriteBlock(int64_t index, int64_t position, const uint8_t* plain,
                                          int64_t n, const WriteCodes& codes) {
  EngineBuffer packed;
  int64_t packed_size = 0;
  const bool ok = CompressBuffer(algorithm_, mode_, plain, n, packed, packed_size);
  // The same bound the reader applies in CheckHeader, so a block accepted here passes that size
  // check when the value is reopened.
  if (!ok || packed_size > MaxCompressedSize(n)) {
    throw EQELException(10085,
                        "Compress buffer failed. CompAlg = %d, CompMode = %d, InSize = %d, "
                        "OutSize = %d",
                        {algorithm_, mode_, n, packed_size});
  }
  TQELCompressedBlockHeader header;
  // n is at most block_size_, which the constructor keeps at or below INT32_MAX / 2. packed_size
  // is at most MaxCompressedSize(n), so both casts keep their values.
  header.CompressedSize = static_cast<int32_t>(packed_size);
  header.UncompressedSize = static_cast<int32_t>(n);
  header.Crc32 = EngineCrc32(plain, static_cast<size_t>(n));
  header.Distance = TQELCompressedBlockHeader::kSize + packed_size;
  uint8_t bytes[TQELCompressedBlockHeader::kSize];
  header.Store(bytes);
  // An existing index is a rewrite of the short last block; a new index is an append.
  const int32_t write_code = index < headers_.Count() ? codes.rewrite : codes.append;
  PositionUnderlying(position, codes.seek);
  // The block is forgotten first: should a write fail half way, nothing
  // cached claims to be what the underlying stream holds.
  if (cached_index_ >= index) cached_index_ = -1;
  WriteStreamBytes(underlying_, bytes, TQELCompressedBlockHeader::kSize, write_code);
  WriteStreamBytes(underlying_, packed.data(), packed_size, write_code);
  // Writing at an existing index drops every later header and makes this block the last. The old
  // underlying bytes past it stay until TrimUnderlying cuts them.
  if (index < headers_.Count()) {
    headers_.Truncate(index + 1);
    headers_.Replace(index, header);
  } else {
    headers_.Add(header, position);
  }
  stored_size_ = position + header.Distance;
  // Example: index 3, block_size_ 102,400 and n 10 give 307,210. This holds only because every
  // earlier block is full.
  uncompressed_size_ = index * block_size_ + n;
  // Keeping the plain block spares the next append, or a read, its
  // decompression.
  if (cached_.empty() || cached_.size() < block_size_) cached_.Allocate(block_size_);
  std::memcpy(cached_.data(), plain, static_cast<size_t>(n));
  cached_size_ = n;
  cached_index_ = index;
}

// A stream already of the right size is left alone. Otherwise the new size is read back, and a
// stream that did not follow raises `code`.
void TQELCompressedBLOBStream::TrimUnderlying(int32_t code) {
  const int64_t end = base_ + stored_size_;
  if (underlying_.Size() == end) return;
  underlying_.SetSize(end);
  if (underlying_.Size() != end) {
    throw EQELException(code, "Invalid stream size = %d. Should be = %d",
                        {underlying_.Size(), end});
  }
}

// A short last block is topped up first, by rewriting it in place with the new bytes joined on.
// Then full blocks and at most one short one are written, keeping every block but the last full.
// Example: block_size_ 100, last block 30, count 250: the last block becomes 100 using 70 bytes,
// then blocks of 100 and 80.
void TQELCompressedBLOBStream::Append(const uint8_t* data, int64_t count, const WriteCodes& codes) {
  int64_t done = 0;
  const int64_t last = headers_.Count() - 1;
  if (last >= 0 && headers_[last].Header.UncompressedSize < block_size_) {
    LoadBlock(last);
    const int64_t old_size = cached_size_;
    const int64_t take = std::min(count, block_size_ - old_size);
    EngineBuffer block(old_size + take);
    std::memcpy(block.data(), cached_.data(), static_cast<size_t>(old_size));
    std::memcpy(block.data() + old_size, data, static_cast<size_t>(take));
    WriteBlock(last, headers_[last].Position, block.data(), old_size + take, codes);
    done = take;
  }
  while (done < count) {
    const int64_t take = std::min(block_size_, count - done);
    // stored_size_ is always where the next header goes, just past the last block.
    WriteBlock(headers_.Count(), stored_size_, data + done, take, codes);
    done += take;
  }
  // A rewritten last block may have shrunk, and a value opened for
  // appending may have had a cut header behind it.
  TrimUnderlying(10093);
}

void TQELCompressedBLOBStream::ExtendTo(int64_t size) {
  // A size at or below the current one raises 10098; SetSize calls this only when growing.
  const int64_t gap = size - Size();
  if (gap <= 0) {
    throw EQELException(10098,
                        "Invalid extension size. NewSize = %d, UncompressedSize = %d, "
                        "ExtensionSize = %d",
                        {size, Size(), gap});
  }
  if (Raw()) {
    // The underlying stream fills its own gap with zeros.
    PositionUnderlying(size - 1, 10099);
    const uint8_t zero = 0;
    WriteStreamBytes(underlying_, &zero, 1, 10097);
    return;
  }
  const WriteCodes codes{10099, 10097, 10097};
  // One zero buffer of at most a block is reused. Example: a gap of 250,000 with 102,400-byte
  // blocks appends 102,400, 102,400 and 45,200, after the first piece has topped up any short last
  // block.
  EngineBuffer zeros(std::min(block_size_, gap));
  int64_t left = gap;
  while (left > 0) {
    const int64_t piece = std::min(block_size_, left);
    Append(zeros.data(), piece, codes);
    left -= piece;
  }
}

// Example: block_size_ 100 and size 250. Blocks 0 and 1 stay, block 2's first 50 plain bytes are
// saved, the value is cut at block 2's header, and those 50 bytes are written back there as the
// new last block.
void TQELCompressedBLOBStream::Shrink(int64_t size) {
  const int64_t index = size / block_size_;
  const int64_t keep = size % block_size_;
  EngineBuffer head;
  if (keep > 0) {
    // The kept bytes must be read before Truncate, while block `index` is still listed.
    LoadBlock(index);
    head.Allocate(keep);
    std::memcpy(head.data(), cached_.data(), static_cast<size_t>(keep));
  }
  // The header's position is taken before Truncate removes it; it is where the value is cut.
  const int64_t cut = headers_[index].Position;
  headers_.Truncate(index);
  if (cached_index_ >= index) cached_index_ = -1;
  stored_size_ = cut;
  uncompressed_size_ = index * block_size_;
  // The underlying stream is cut before the kept head is written, so no bytes of the old blocks
  // remain past it.
  TrimUnderlying(10093);
  if (keep > 0) {
    EngineBuffer packed;
    int64_t packed_size = 0;
    const bool ok = CompressBuffer(algorithm_, mode_, head.data(), keep, packed, packed_size);
    if (!ok || packed_size > MaxCompressedSize(keep)) {
      throw EQELException(10085,
                          "Compress buffer failed. CompAlg = %d, CompMode = %d, InSize = %d, "
                          "OutSize = %d",
                          {algorithm_, mode_, keep, packed_size});
    }
    TQELCompressedBlockHeader header;
    header.CompressedSize = static_cast<int32_t>(packed_size);
    header.UncompressedSize = static_cast<int32_t>(keep);
    header.Crc32 = EngineCrc32(head.data(), static_cast<size_t>(keep));
    header.Distance = TQELCompressedBlockHeader::kSize + packed_size;
    uint8_t bytes[TQELCompressedBlockHeader::kSize];
    header.Store(bytes);
    PositionUnderlying(cut, 10094);
    // This path checks the underlying Write counts itself, with 10095 for the header and 10096 for
    // the data.
    if (underlying_.Write(bytes, TQELCompressedBlockHeader::kSize) !=
        TQELCompressedBlockHeader::kSize) {
      throw EQELException(10095, kErrorWriting);
    }
    if (underlying_.Write(packed.data(), packed_size) != packed_size) {
      throw EQELException(10096, kErrorWriting);
    }
    headers_.Add(header, cut);
    stored_size_ = cut + header.Distance;
    uncompressed_size_ = size;
    // The cache now holds exactly `keep` bytes; WriteBlock enlarges it to a block before reusing
    // it.
    cached_ = std::move(head);
    cached_size_ = keep;
    cached_index_ = index;
  }
}

void TQELCompressedBLOBStream::SetSize(int64_t size) {
  // Negative sizes are ignored, and an equal size does nothing.
  if (size < 0 || size == Size()) return;
  if (size > Size()) {
    ExtendTo(size);
    return;
  }
  if (Raw()) {
    underlying_.SetSize(base_ + size);
    if (underlying_.Size() != base_ + size) {
      throw EQELException(10093, "Invalid stream size = %d. Should be = %d",
                          {underlying_.Size(), base_ + size});
    }
  } else {
    Shrink(size);
  }
  // Reached only when shrinking, so a position past the new end moves to it; growing leaves the
  // position as it was.
  position_ = std::min(position_, size);
}

// Example: block_size_ 100, size 300, writing 20 bytes at 150. Bytes 170 to 299 go to tail, the
// value is cut to 150, then the 20 bytes and the 130 kept ones are appended, giving 300 again.
void TQELCompressedBLOBStream::RewriteFrom(int64_t position, const uint8_t* data, int64_t count) {
  const int64_t end = position + count;
  const int64_t old_size = Size();
  // What follows the written range is kept aside, in memory or in a
  // nameless temporary file when it is large.
  TQELTemporaryStream tail(use_temporary_files_);
  if (end < old_size) {
    // Read works from position_, so the tail is read from `end` through this stream's own
    // decompression, before Shrink drops those blocks.
    position_ = end;
    tail.CopyFrom(*this, old_size - end, kTailReadCode, kTailWriteCode);
    tail.SetPosition(0);
  }
  Shrink(position);
  const WriteCodes codes{10102, 10100, 10101};
  Append(data, count, codes);
  if (tail.Size() > 0) {
    // The tail is fed back a block at a time so that only one piece is held in memory.
    EngineBuffer piece(std::min(block_size_, tail.Size()));
    int64_t left = tail.Size();
    while (left > 0) {
      const int64_t n = std::min(block_size_, left);
      ReadStreamBytes(tail, piece.data(), n, kTailReadCode);
      Append(piece.data(), n, codes);
      left -= n;
    }
  }
}

int64_t TQELCompressedBLOBStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  const auto* data = static_cast<const uint8_t*>(buffer);
  const int64_t start = position_;
  if (Raw()) {
    PositionUnderlying(start, 10102);
    // In raw mode the underlying Write's count is returned as it is, short or not.
    const int64_t n = underlying_.Write(data, count);
    position_ = start + n;
    return n;
  }
  // A start past the end first grows the value with zeros; start then equals the size, and the
  // bytes are appended.
  if (start > uncompressed_size_) ExtendTo(start);
  if (start < uncompressed_size_) {
    RewriteFrom(start, data, count);
  } else {
    Append(data, count, WriteCodes{10103, 10100, 10101});
  }
  // The compressed path reports the full count, since every failure there raises instead of
  // writing short.
  position_ = start + count;
  return count;
}

}  // namespace qel
