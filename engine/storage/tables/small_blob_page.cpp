// TQELSmallBlobPage; see small_blob_page.h.
#include "engine/storage/tables/small_blob_page.h"

#include <cstring>

#include "engine/codec/qel_exception.h"

namespace qel {
namespace {

constexpr char kCannotRead[] = "Cannot read BLOB field value";

}  // namespace

TQELSmallBlobPage::TQELSmallBlobPage(TQELPage* page) : page_(page), data_size_(page->DataSize()) {
  if (page->PageType() != kTableBlobPage) throw EQELException(20171, "Cannot find blob field");
  const int32_t count = LoadLE<uint16_t>(page->Data());
  // Every entry takes at least its header, so a count the page cannot hold
  // is refused before the walk.
  if (int64_t{count} * TQELBlobHeader::kSize > data_size_ - kCountSize) {
    throw EQELException(20162, kCannotRead);
  }
  int64_t offset = kCountSize;
  for (int32_t i = 0; i < count; ++i) {
    if (offset + TQELBlobHeader::kSize > data_size_) throw EQELException(20162, kCannotRead);
    const TQELBlobHeader header = HeaderAt(static_cast<int32_t>(offset));
    if (header.StoredSize < 0 || header.StoredSize > data_size_ - offset - TQELBlobHeader::kSize) {
      throw EQELException(20162, kCannotRead);
    }
    offset += TQELBlobHeader::kSize + header.StoredSize;
  }
  count_ = count;
  end_ = static_cast<int32_t>(offset);
}

TQELBlobHeader TQELSmallBlobPage::HeaderAt(int32_t offset) const {
  return TQELBlobHeader::Load(page_->Data() + offset);
}

int32_t TQELSmallBlobPage::FindBlob(int16_t blob_id) const {
  int32_t offset = kCountSize;
  for (int32_t i = 0; i < count_; ++i) {
    const TQELBlobHeader header = HeaderAt(offset);
    if (header.BlobID == blob_id) return offset;
    offset += TQELBlobHeader::kSize + static_cast<int32_t>(header.StoredSize);
  }
  return -1;
}

int16_t TQELSmallBlobPage::NewBlobID() const {
  int16_t id = static_cast<int16_t>(count_);
  // Ids run upwards through the 16-bit range and wrap; -1 marks large
  // values and is passed over, and so is 255, which older files used for
  // both kinds. A page holds far fewer entries than there are ids, so the
  // walk ends long before it comes round.
  for (int32_t tried = 0; tried < 65536; ++tried) {
    if (id != TQELBlobReference::kLargeBlobID && id != TQELBlobReference::kAmbiguousBlobID &&
        FindBlob(id) < 0) {
      return id;
    }
    id = static_cast<int16_t>(static_cast<uint16_t>(id) + 1);
  }
  throw EQELException(20172, "Invalid blob field ID");
}

int16_t TQELSmallBlobPage::AddBlob(const uint8_t* stored, int64_t stored_size, int32_t block_count,
                                   int64_t uncompressed_size, int32_t size_in_index) {
  if (stored_size < 0 || stored_size > data_size_ - end_ - TQELBlobHeader::kSize) {
    throw EQELException(20290,
                        "Cannot add blob. Page is full: BlobCount=%d, BlobOffset=%d, "
                        "BlobSize=%d, PageDataSize=%d, SizeInBlobPageIndex=%d",
                        {count_, end_, stored_size, data_size_, size_in_index});
  }
  TQELBlobHeader header;
  header.BlobID = NewBlobID();
  header.BlockCount = block_count;
  header.StoredSize = stored_size;
  header.UncompressedSize = uncompressed_size;
  uint8_t* at = page_->Data() + end_;
  header.Store(at);
  if (stored_size > 0) {
    std::memcpy(at + TQELBlobHeader::kSize, stored, static_cast<size_t>(stored_size));
  }
  end_ += TQELBlobHeader::kSize + static_cast<int32_t>(stored_size);
  SetCount(count_ + 1);
  return header.BlobID;
}

int32_t TQELSmallBlobPage::DeleteBlob(int16_t blob_id) {
  const int32_t offset = FindBlob(blob_id);
  if (offset < 0) return -1;
  const int32_t size = TQELBlobHeader::kSize + static_cast<int32_t>(HeaderAt(offset).StoredSize);
  uint8_t* data = page_->Data();
  std::memmove(data + offset, data + offset + size, static_cast<size_t>(end_ - offset - size));
  // The freed tail is cleared, so that nothing of the deleted value stays
  // readable in the page.
  std::memset(data + end_ - size, 0, static_cast<size_t>(size));
  end_ -= size;
  SetCount(count_ - 1);
  return size;
}

void TQELSmallBlobPage::SetCount(int32_t count) {
  count_ = count;
  StoreLE<uint16_t>(page_->Data(), static_cast<uint16_t>(count));
  page_->Dirty = true;
}

}  // namespace qel
