// TQELSmallBlobPage: the view of one pinned small-BLOB page (page type 11),
// which holds short BLOB values of one table packed one after the other:
//
//   data offset  content
//   0            u16 BlobCount
//   2            BlobCount entries, each a 22-byte TQELBlobHeader (its BlobID
//                names the entry) followed by StoredSize bytes
//
// Entry k starts at 2 + the sum of (22 + StoredSize) over the entries
// before it; deleting one moves the later ones down, so the free space is
// always the tail of the page. A value goes into such a page when
// StoredSize + 24 < D (D = page data size); longer ones get pages of their
// own (disk_blob_manager.h).
//
// The page comes from the file and may be damaged: the view walks the
// entries once when it is made and refuses a count or a size that runs past
// the page (20162), so that no later offset can leave it. The view does not
// own the pin; it marks the page dirty when it changes it.
#pragma once

#include <cstdint>

#include "engine/storage/pages/page.h"
#include "engine/storage/tables/blob_header.h"

namespace qel {

class TQELSmallBlobPage {
 public:
  static constexpr int kCountSize = 2;
  // What an entry costs beyond its stored bytes.
  static constexpr int kEntryOverhead = TQELBlobHeader::kSize;

  // Whether a value of this many stored bytes is kept in a shared page.
  static bool IsSmall(int64_t stored_size, int32_t data_size) {
    return stored_size + 24 < data_size;
  }

  // 20171 when the page is not a BLOB page, 20162 when its entries run past
  // its data area.
  explicit TQELSmallBlobPage(TQELPage* page);

  TQELPage* Page() const { return page_; }
  int32_t BlobCount() const { return count_; }
  // Where the next entry goes: the end of the last one.
  int32_t EndOffset() const { return end_; }
  // Bytes taken by the entries (what the BLOB page index holds for the page).
  int32_t UsedBytes() const { return end_ - kCountSize; }

  // The data offset of the entry with this id, or -1.
  int32_t FindBlob(int16_t blob_id) const;
  TQELBlobHeader HeaderAt(int32_t offset) const;
  const uint8_t* StoredBytesAt(int32_t offset) const {
    return page_->Data() + offset + TQELBlobHeader::kSize;
  }

  // An id no entry has: from BlobCount upwards, never -1 (large values) nor
  // 255 (ambiguous in older files); 20172 when every id is taken.
  int16_t NewBlobID() const;
  // Appends an entry and answers its id; 20290 when it does not fit
  // (size_in_index is only named in that message).
  int16_t AddBlob(const uint8_t* stored, int64_t stored_size, int32_t block_count,
                  int64_t uncompressed_size, int32_t size_in_index);
  // Removes the entry and answers the bytes it took (22 + StoredSize), or
  // -1 when there is none with the id.
  int32_t DeleteBlob(int16_t blob_id);

 private:
  void SetCount(int32_t count);

  TQELPage* page_;
  int32_t data_size_;
  int32_t count_ = 0;
  int32_t end_ = kCountSize;
};

}  // namespace qel
