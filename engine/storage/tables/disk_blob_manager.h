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
// Every BLOB page written carries in its header the page of the value it
// belongs to (the head page; a small page names itself) and its part of
// that value: data pages 0, 1, ... in order, then the list pages
// (page_header.h). A page read for a value must carry the mark expected
// there, so that a page of another value or out of its place (pages copied
// over or swapped) fails the read with 20163 instead of giving wrong
// bytes. Pages of files written before the mark have -1 there and pass.
//
// Everything read from pages is checked before it is used: entry chains
// against the page (small_blob_page.h), and for large values the page count
// against the stored size and the database's page count, the list's start
// against where the data ends, and each list page's place in the chain.
// A value that fails these checks raises 20162 and is never returned; a
// page that cannot be trusted (its CRC, its type, its mark) raises its own
// error (30446, 20153, 20163), which reads pass on unchanged.
//
// Every change is made in the caller's session and becomes visible to other
// sessions at its commit. The manager is used under the table-data lock.
//
// The record-level half works on record buffers (record_layout.h). A BLOB
// field being edited has a cache entry — BlockCount, UncompressedSize,
// Modified and the stored bytes — in the manager's list; the record buffer
// names it by the u32 cache handle of the field's slot. Handles come from
// one process-wide counter, never 0 and never given twice while the counter
// lasts, so a handle left in a buffer after its entry went (or after its
// manager went) names nothing rather than some other field's value. A
// pointer could not be kept there: the slot has four bytes.
//
// Posting a record is two steps, so that a refused write loses nothing:
// PrepareStore stores the new values of the modified entries and puts
// their references into the record, checking first that every old value it
// replaces can be deleted; FinishStore then deletes the old values and
// drops the entries, or UndoStore deletes the new values again and puts the
// old references back, keeping the entries for another try.
// StoreRecordBlobs is the two in one.
#pragma once

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include "engine/codec/engine_buffer.h"
#include "engine/codec/qel_stream.h"
#include "engine/index/tables/btree_page_index.h"
#include "engine/storage/tables/blob_header.h"
#include "engine/storage/tables/blob_value.h"

namespace qel {

class TQELFieldDefs;
class TQELPageManager;

// What a field of a record buffer holds while it is being edited or read.
struct TQELBlobCacheEntry {
  // BlockCount, UncompressedSize and the stored bytes (owned).
  TQELStoredBlob Value;
  // Set by a new value; only a modified entry is stored at post.
  bool Modified = false;
};

// The values PrepareStore wrote for one record, to finish or undo.
struct TQELBlobStorePlan {
  struct Field {
    int32_t FieldNo;
    // What the buffer held, put back by UndoStore.
    TQELBlobReference Buffer;
    bool BufferNull;
    // The stored record's value, deleted by FinishStore when there is one.
    TQELBlobReference Old;
    TQELBlobReference New;  // the value stored (deleted by UndoStore)
  };
  std::vector<Field> Fields;
  // Stored values of a record that goes (PrepareDelete).
  std::vector<TQELBlobReference> Deleted;
  bool Empty() const { return Fields.empty() && Deleted.empty(); }
};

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
  // Entries still in the list are a fault of the owner, which must call
  // CheckCacheReleased (20150) before it lets the manager go; the
  // destructor can only count them (LeftCacheEntries) and free them.
  virtual ~TQELDiskBlobManager();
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

  // Every page a stored value occupies (its small page, or the data and
  // list pages of a large one), after the same checks as reading; none for
  // a reference without a value.
  std::vector<int32_t> ValuePages(int32_t session, const TQELBlobReference& reference);

  // ------------------------------------------------ record level
  // The definitions the record buffers follow; they must outlive the
  // manager's use of them.
  void SetFieldDefs(const TQELFieldDefs* defs) { fields_ = defs; }

  // For every BLOB field with a modified entry: the old stored value goes,
  // the new one (when not empty) is stored, its reference put into the
  // record and the entry dropped. The old values are those of `stored`,
  // the record as the table holds it (the buffer's NULL flags already
  // tell of the new values: a field the buffer made NULL without an entry
  // loses its stored value too); null for a new record, whose buffer's
  // references are not its own: nothing is deleted, and a value the record
  // would only share (a copied buffer) is stored again for it.
  void StoreRecordBlobs(int32_t session, uint8_t* record, const uint8_t* stored = nullptr);
  TQELBlobStorePlan PrepareStore(int32_t session, uint8_t* record, const uint8_t* stored);
  void FinishStore(int32_t session, uint8_t* record, const TQELBlobStorePlan& plan);
  void UndoStore(int32_t session, uint8_t* record, const TQELBlobStorePlan& plan);
  // The stored values of a record (one read from the table): each is
  // checked first, so that a damaged one fails before the record goes;
  // FinishStore deletes them.
  TQELBlobStorePlan PrepareDelete(int32_t session, const uint8_t* record);
  // Deletes every stored value of the record that is not NULL.
  void DeleteRecordBlobs(int32_t session, const uint8_t* record);

  // Copies the field's stored bytes into `target` at its position (from
  // the entry when there is one, else from pages) and gives the figures;
  // a NULL field copies nothing and gives an empty value. A value that
  // cannot be had raises 20162, leaving the record as it was.
  TQELStoredBlob OpenBlob(int32_t session, const uint8_t* record, int32_t field_no,
                          TQELStream* target);
  // The field's entry becomes a modified one holding the stream's stored
  // form (blob_value.h); the field is NULL when the stream is empty.
  void SetBlobFromStream(uint8_t* record, int32_t field_no, TQELStream& stream);
  // A copy of the stored bytes and figures for copying values without
  // recompressing them; NULL fields give an empty value; failure: 20291.
  TQELStoredBlob GetRawBlob(int32_t session, const uint8_t* record, int32_t field_no);
  // A modified entry holding a copy; the field is NULL when stored_size is 0.
  void SetRawBlob(uint8_t* record, int32_t field_no, const uint8_t* data, int32_t block_count,
                  int64_t uncompressed_size, int64_t stored_size);
  // Drops the field's entry, unless it is modified and not forced.
  void FreeBlobCache(uint8_t* record, int32_t field_no, bool force);
  // The field's entry, or null.
  const TQELBlobCacheEntry* CacheEntry(const uint8_t* record, int32_t field_no) const;

  int64_t CacheEntryCount() const { return static_cast<int64_t>(cache_.size()); }
  // 20150 while the list holds entries.
  void CheckCacheReleased() const;
  // Drops every entry (a table going away after CheckCacheReleased failed).
  void ReleaseAllCache() { cache_.clear(); }
  // Entries destructors of all managers found and freed.
  static int64_t LeftCacheEntries();

 private:
  struct LargeLayout {
    TQELBlobHeader Header;
    std::vector<int32_t> DataPages;
    // List pages that are not also the last data page.
    std::vector<int32_t> ListPages;
    // The head page carries the value mark, so every page of it must.
    bool Marked = false;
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

  const TQELFieldDefs& Fields() const;
  // The BLOB field's slot in the record buffer; 20161 for a null record,
  // 20162 for a field that is not a BLOB.
  uint8_t* Slot(uint8_t* record, int32_t field_no) const;
  const uint8_t* Slot(const uint8_t* record, int32_t field_no) const;
  TQELBlobCacheEntry* Entry(const uint8_t* record, int32_t field_no);
  // Puts a new entry in place of the field's old one.
  void SetEntry(uint8_t* record, int32_t field_no, TQELBlobCacheEntry entry);
  void DropEntry(uint8_t* record, int32_t field_no);

  TQELPageManager& manager_;
  TQELBTreeBlobPageIndex page_index_;
  const TQELFieldDefs* fields_ = nullptr;
  std::unordered_map<uint32_t, TQELBlobCacheEntry> cache_;
};

}  // namespace qel
