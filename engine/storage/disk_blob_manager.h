// TQELDiskBlobManager: where the BLOB values of one disk table live in the
// database file, one per open table.
//
// A value is stored as the bytes of its compressed BLOB stream
// (compressed_blob_stream.h) with the stream's BlockCount and the value's
// UncompressedSize, and is found again through a 6-byte TQELBlobReference
// (blob_header.h). Two layouts:
//
// Small (StoredSize + 24 < D, D = page data size): an entry of a shared
// small-BLOB page (small_blob_page.h). The BLOB page index (a B-tree from
// page number to bytes used) proposes a page with room; a page whose last
// entry goes is removed. Reference {page, BlobID}.
//
// Large: pages of its own, all of type 11, allocated in the order written.
//   head page, data offset 0   TQELBlobHeader (BlobID -1)
//              data offset 22  page-list descriptor, 10 bytes:
//                                i32 first page of the page list
//                                u16 data offset of the list in that page
//                                i32 number of data pages
//              data offset 32  the stored bytes begin
//   further data pages         the stored bytes continue at data offset 0
//   page list                  i32 numbers of every data page in order (the
//                              head first), as a byte run starting right
//                              after the last stored byte (on a new page
//                              when the last data page is exactly full) and
//                              continuing at data offset 0 of further list
//                              pages, each reached by the NextPageNo of the
//                              page before it
// Reference {head page, -1}.
//
// References with BlobID 255 come from files whose writer gave that id to
// both kinds; they are read and deleted as whichever layout is plausible
// first, then as the other. New small values never get id 255.
//
// Everything read from pages is checked before it is used: entry chains
// against the page (small_blob_page.h), and for large values the page count
// against the stored size and the database's page count, the list's start
// against where the data ends, and each list page's place in the chain.
// A value that fails these checks raises 20162 and is never returned.
//
// Every change is made in the caller's session and becomes visible to other
// sessions at its commit. The manager is used under the table-data lock.
//
// This is the page-level half of the table's BLOB manager: the record-level
// operations (storing the modified values of a record buffer, opening a
// field's value into a stream, the per-field cache entries) build on
// StoreValue, ReadValue and DeleteValue and come with the table data.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/codec/engine_buffer.h"
#include "engine/index/btree_page_index.h"
#include "engine/storage/blob_header.h"
#include "engine/storage/qel_stream.h"

namespace qel {

class TQELPageManager;

// A stored value as read back from pages.
struct TQELBlobValue {
  EngineBuffer Data;  // StoredSize bytes (empty when there are none)
  int64_t StoredSize = 0;
  int32_t BlockCount = 0;
  int64_t UncompressedSize = 0;
};

class TQELDiskBlobManager {
 public:
  // The large-value layout.
  static constexpr int kDescriptorOffset = TQELBlobHeader::kSize;
  static constexpr int kDescriptorSize = 10;
  static constexpr int kHeadDataOffset = kDescriptorOffset + kDescriptorSize;
  // Data pages a large value of this many stored bytes takes.
  static int64_t LargeDataPages(int64_t stored_size, int32_t data_size);

  // Calls the function for every stored reference of the table; the
  // function may change the reference it is given.
  using ReferenceWalk = std::function<void(const std::function<void(TQELBlobReference&)>&)>;

  explicit TQELDiskBlobManager(TQELPageManager& manager);
  virtual ~TQELDiskBlobManager() = default;
  TQELDiskBlobManager(const TQELDiskBlobManager&) = delete;
  TQELDiskBlobManager& operator=(const TQELDiskBlobManager&) = delete;

  TQELPageManager& Manager() const { return manager_; }
  TQELBTreeBlobPageIndex& PageIndex() { return page_index_; }

  // Creates the BLOB page index, as a table with BLOB fields is created
  // (normally in the system session).
  void CreateBlobStructures(int32_t session);

  // Stores the bytes and answers the reference; an empty value stores
  // nothing and answers {-1, -1}.
  TQELBlobReference StoreValue(int32_t session, const uint8_t* stored, int64_t stored_size,
                               int32_t block_count, int64_t uncompressed_size);
  // The stored bytes and figures of a reference; a reference without a
  // value gives an empty one. A small id that is not on its page raises
  // 20171, a damaged page or chain 20162.
  TQELBlobValue ReadValue(int32_t session, const TQELBlobReference& reference);
  // Removes the value and sets the reference to {-1, -1}.
  void DeleteValue(int32_t session, TQELBlobReference& reference);

  // Deletes the value of every reference the walk gives (the table's
  // records), then clears the BLOB page index.
  void DeleteAllBlobs(int32_t session, const ReferenceWalk& walk);
  // DeleteAllBlobs, then the index itself goes.
  void DropBlobs(int32_t session, const ReferenceWalk& walk);

  // The manager's part of the table metadata: the index's root page (i32).
  // The codes are the metadata's, for this element.
  void LoadFromStream(TQELStream& stream, int32_t read_code);
  void SaveToStream(TQELStream& stream, int32_t write_code);

 private:
  struct LargeLayout {
    TQELBlobHeader Header;
    std::vector<int32_t> DataPages;
    // List pages that are not also the last data page.
    std::vector<int32_t> ListPages;
  };

  TQELBlobReference StoreSmall(int32_t session, const uint8_t* stored, int64_t stored_size,
                               int32_t block_count, int64_t uncompressed_size);
  TQELBlobReference StoreLarge(int32_t session, const uint8_t* stored, int64_t stored_size,
                               int32_t block_count, int64_t uncompressed_size);
  TQELBlobValue ReadSmall(int32_t session, const TQELBlobReference& reference);
  TQELBlobValue ReadLarge(int32_t session, int32_t head_page);
  LargeLayout ReadLargeLayout(int32_t session, int32_t head_page);
  void DeleteSmall(int32_t session, const TQELBlobReference& reference);
  void DeleteLarge(int32_t session, int32_t head_page);
  // For BlobID 255: whether the page reads as a plausible large head page.
  bool LooksLarge(int32_t session, int32_t page_no);
  // Runs the plausible reading of an id-255 reference, then the other.
  template <typename Small, typename Large>
  auto EitherWay(int32_t session, int32_t page_no, Small small, Large large) -> decltype(small());

  TQELPageManager& manager_;
  TQELBTreeBlobPageIndex page_index_;
};

}  // namespace qel
