// The BLOB readers on untrusted bytes: compressed BLOB streams over damaged
// block headers and blocks, and the BLOB manager over damaged small-BLOB
// pages and large-value chains.
//
// Input layout:
//   byte 0      b & 1 = 0: stream part, 1: page part; algorithm (b >> 1) % 4
//   stream part
//     bytes 1..2  block size, u16 LE + 1
//     bytes 3..6  block count, i32 LE (any value)
//     byte 7      b & 1: opened for appending
//     bytes 8..   the stored bytes
//   page part
//     byte 1      number of pages N, 1 + b % 8
//     bytes 2..19 three references, 6 bytes each (i32 page, i16 id)
//     bytes 20..  N page images, each i32 NextPageNo then the 4,056-byte data
//                 area (missing bytes are zeros); they become pages 1..N of a
//                 memory page store whose page 0 is the BLOB page index
//
// Opening, reading and deleting may refuse with an EQELException; anything
// else is a bug, and so is a value that passes the checks but is not what
// its headers say: a block read back must match its header's CRC, and a
// value read from pages cannot be longer than the pages that hold it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/codec/byte_io.h"
#include "engine/codec/engine_crc32.h"
#include "engine/codec/qel_exception.h"
#include "engine/storage/pages/memory_page_manager.h"
#include "engine/storage/pages/pinned_page.h"
#include "engine/storage/tables/compressed_blob_stream.h"
#include "engine/storage/tables/disk_blob_manager.h"
#include "fuzz/fuzz_util.h"

namespace {

using qel::fuzz::FuzzCheck;

constexpr int kSession = 1;
constexpr int64_t kMaxPlainRead = int64_t{1} << 20;
constexpr size_t kPageImage = 4 + 4056;

// Reads the value block by block (up to the limit) and checks every block
// that reads against its header.
void ReadStream(qel::TQELCompressedBLOBStream& stream) {
  const auto& headers = stream.Headers();
  int64_t sum = 0;
  for (int64_t i = 0; i < headers.Count(); ++i) sum += headers[i].Header.UncompressedSize;
  FuzzCheck(stream.Algorithm() == 0 || sum == stream.Size(), "size is not the headers' sum");
  std::vector<uint8_t> block(static_cast<size_t>(stream.BlockSize()));
  int64_t done = 0;
  for (int64_t i = 0; i < headers.Count() && done < kMaxPlainRead; ++i) {
    const auto& header = headers[i].Header;
    FuzzCheck(header.UncompressedSize > 0 && header.UncompressedSize <= stream.BlockSize(),
              "a block larger than the block size was accepted");
    stream.SetPosition(i * stream.BlockSize());
    try {
      const int64_t n = stream.Read(block.data(), header.UncompressedSize);
      FuzzCheck(n == header.UncompressedSize, "short read of a checked block");
      FuzzCheck(qel::EngineCrc32(block.data(), static_cast<size_t>(n)) == header.Crc32,
                "a block was given out that does not match its CRC");
    } catch (const qel::EQELException&) {
    }
    done += header.UncompressedSize;
  }
}

void StreamPart(uint8_t algorithm, const uint8_t* data, size_t size) {
  if (size < 8) return;
  const int64_t block_size = int64_t{qel::LoadLE<uint16_t>(data + 1)} + 1;
  const int32_t block_count = qel::LoadLE<int32_t>(data + 3);
  const bool for_append = (data[7] & 1) != 0;
  qel::TQELMemoryStream stored;
  stored.Write(data + 8, static_cast<int64_t>(size - 8));
  stored.SetPosition(0);
  try {
    qel::TQELCompressedBLOBStream stream(stored, algorithm, 1, block_size, 0, block_count,
                                         for_append);
    FuzzCheck(stream.StoredSize() <= stored.Size(), "headers claim more than the stream holds");
    ReadStream(stream);
    // The write paths over what was accepted: cut in the middle, then write
    // across the cut; the result must read back as written.
    const int64_t plain = stream.Size();
    if (plain > kMaxPlainRead) return;
    std::vector<uint8_t> expected(static_cast<size_t>(plain));
    stream.SetPosition(0);
    if (stream.Read(expected.data(), plain) != plain) return;
    stream.SetSize(plain / 2);
    expected.resize(static_cast<size_t>(plain / 2));
    const uint8_t patch[5] = {1, 2, 3, 4, 5};
    const int64_t at = plain / 3;
    stream.SetPosition(at);
    FuzzCheck(stream.Write(patch, 5) == 5, "a write was cut short");
    if (expected.size() < static_cast<size_t>(at + 5)) expected.resize(static_cast<size_t>(at + 5));
    std::memcpy(expected.data() + at, patch, 5);
    std::vector<uint8_t> back(expected.size());
    stream.SetPosition(0);
    FuzzCheck(stream.Read(back.data(), static_cast<int64_t>(back.size())) ==
                  static_cast<int64_t>(back.size()),
              "rewritten value is short");
    FuzzCheck(back == expected, "rewritten value differs");
  } catch (const qel::EQELException&) {
  }
}

void PagePart(uint8_t algorithm, const uint8_t* data, size_t size) {
  if (size < 20) return;
  const int32_t pages = 1 + data[1] % 8;
  qel::TQELMemoryPageManager manager;
  qel::TQELDiskBlobManager blobs(manager);
  blobs.CreateBlobStructures(kSession);
  const int32_t data_size = manager.DataSize();
  for (int32_t p = 0; p < pages; ++p) {
    qel::TQELPinnedPage page(manager, manager.AddPage(kSession, qel::kTableBlobPage));
    FuzzCheck(page->PageNo == p + 1, "fuzzed pages are not pages 1..N");
    const size_t from = 20 + static_cast<size_t>(p) * kPageImage;
    uint8_t image[kPageImage] = {};
    if (from < size) std::memcpy(image, data + from, std::min(kPageImage, size - from));
    page->SetNextPageNo(qel::LoadLE<int32_t>(image));
    std::memcpy(page->Data(), image + 4, static_cast<size_t>(data_size));
  }
  for (int r = 0; r < 3; ++r) {
    qel::TQELBlobReference reference = qel::TQELBlobReference::Load(data + 2 + 6 * r);
    try {
      const qel::TQELBlobValue value = blobs.ReadValue(kSession, reference);
      FuzzCheck(value.StoredSize >= 0 && value.StoredSize <= int64_t{pages} * data_size,
                "a value longer than its pages");
      FuzzCheck(value.StoredSize == 0 ? value.Data.empty() : value.Data.size() == value.StoredSize,
                "value buffer not sized to the value");
      if (value.StoredSize > 0 && value.UncompressedSize >= 0) {
        qel::TQELMemoryStream stored;
        stored.Write(value.Data.data(), value.StoredSize);
        stored.SetPosition(0);
        qel::TQELCompressedBLOBStream stream(stored, algorithm, 1,
                                             qel::TQELCompressedBLOBStream::kModeBlockSize,
                                             value.UncompressedSize, value.BlockCount);
        ReadStream(stream);
      }
    } catch (const qel::EQELException&) {
    }
    try {
      blobs.DeleteValue(kSession, reference);
      FuzzCheck(!reference.HasValue(), "a deleted reference still names a value");
    } catch (const qel::EQELException&) {
    }
  }
  manager.RollbackSession(kSession);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const auto algorithm = static_cast<uint8_t>((data[0] >> 1) % 4);
  if ((data[0] & 1) == 0) {
    StreamPart(algorithm, data, size);
  } else {
    PagePart(algorithm, data, size);
  }
  return 0;
}
