// TQELDiskBlobManager; see disk_blob_manager.h.
#include "engine/storage/tables/disk_blob_manager.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstring>

#include "engine/codec/byte_io.h"
#include "engine/codec/debug_checks.h"
#include "engine/codec/qel_exception.h"
#include "engine/core/values/field_defs.h"
#include "engine/core/values/record_layout.h"
#include "engine/storage/pages/page_damage.h"
#include "engine/storage/pages/page_manager.h"
#include "engine/storage/pages/pinned_page.h"
#include "engine/storage/tables/small_blob_page.h"

namespace qel {
namespace {

// The message shared by every cannot-read error here. GetRawBlob reuses it under code 20291
// instead of 20162.
constexpr char kCannotRead[] = "Cannot read BLOB field value";
// Each page-list entry is one little-endian int32 page number, so a value with 3 data pages has a
// 12-byte list.
constexpr int kListEntrySize = 4;

// Raised for any structural mismatch: a page number outside the database, a wrong page type, or a
// descriptor or list that disagrees with the stored size.
[[noreturn]] void RaiseCannotRead() { throw EQELException(20162, kCannotRead); }

// A BLOB page must be the part of the value a reference or a page list
// expects, as far as its header says: pages written before the mark was
// kept carry -1 and are taken as they are, unless the value's head page is
// marked (then all of its pages were written marked).
void RequireBlobMark(const TQELPage& page, int32_t value_page, int32_t part, bool strict) {
  // -1 means the page carries no mark. It is accepted only when strict is false. When strict is
  // true it fails the comparison below, because value_page is a real page number.
  const int32_t found_page = page.BlobValuePage();
  if (found_page == -1 && !strict) return;
  const int32_t found_part = page.BlobValuePart();
  // Both the owning value's page and the part number must match. For example, data page 2 of the
  // value at page 40 must read (40, 2).
  if (found_page != value_page || found_part != part) {
    throw EQELException(20163,
                        "BLOB page %d holds part %d of the value at page %d, expecting part %d "
                        "of the value at page %d. Possible data corruption",
                        {page.PageNo, found_part, found_page, part, value_page});
  }
}


// The page-list descriptor of a large head page, at data offset 22.
struct ListDescriptor {
  // Page number where the page list begins, either the last data page or a page of its own.
  int32_t FirstPage;
  // Byte offset of the list inside FirstPage's data. It is 0 when the list starts on its own page.
  int32_t Offset;  // u16 in the page
  // Number of data pages, head included. It is also the number of entries in the list.
  int32_t DataPages;

  // Layout: 4 bytes first page, 2 bytes offset, 4 bytes page count, 10 bytes in all. Store writes
  // the same layout back.
  static ListDescriptor Load(const uint8_t* bytes) {
    return {LoadLE<int32_t>(bytes), LoadLE<uint16_t>(bytes + 4), LoadLE<int32_t>(bytes + 6)};
  }
  void Store(uint8_t* bytes) const {
    StoreLE<int32_t>(bytes, FirstPage);
    StoreLE<uint16_t>(bytes + 4, static_cast<uint16_t>(Offset));
    StoreLE<int32_t>(bytes + 6, DataPages);
  }
};

}  // namespace

// The head holds data_size - kHeadDataOffset bytes and each further page holds data_size, rounded
// up. Example with a data size of 1000 and a head offset of 32: in_head is 968, and 2500 bytes
// need 1 + ceil(1532/1000) = 3 pages.
int64_t TQELDiskBlobManager::LargeDataPages(int64_t stored_size, int32_t data_size) {
  const int64_t in_head = data_size - kHeadDataOffset;
  if (stored_size <= in_head) return 1;
  return 1 + (stored_size - in_head + data_size - 1) / data_size;
}

// The page index uses the same page manager, so it shares the value pages' sessions and
// transactions.
TQELDiskBlobManager::TQELDiskBlobManager(TQELPageManager& manager)
    : manager_(manager), page_index_(manager) {}

// Must run before the first small value is stored, since StoreSmall consults this index for a page
// with room.
void TQELDiskBlobManager::CreateBlobStructures(int32_t session) {
  page_index_.CreateIndex(session);
}

// ------------------------------------------------------------------ store

TQELBlobReference TQELDiskBlobManager::StoreValue(int32_t session, const uint8_t* stored,
                                                  int64_t stored_size, int32_t block_count,
                                                  int64_t uncompressed_size) {
  // A size of zero or less stores nothing and returns a reference without a value, which readers
  // and DeleteValue treat as no BLOB.
  if (stored_size <= 0) return {};
  // The size against the page's data size decides between sharing a page and a chain of its own.
  if (TQELSmallBlobPage::IsSmall(stored_size, manager_.DataSize())) {
    return StoreSmall(session, stored, stored_size, block_count, uncompressed_size);
  }
  return StoreLarge(session, stored, stored_size, block_count, uncompressed_size);
}

TQELBlobReference TQELDiskBlobManager::StoreSmall(int32_t session, const uint8_t* stored,
                                                  int64_t stored_size, int32_t block_count,
                                                  int64_t uncompressed_size) {
  // The amount booked in the index includes the per-entry overhead, so the page's free room is not
  // overstated.
  const auto amount = static_cast<int32_t>(stored_size + TQELSmallBlobPage::kEntryOverhead);
  // A negative result means no indexed page has room, so a fresh blob page is added instead.
  const int32_t found = page_index_.FindPageWithRoom(session, amount);
  TQELPinnedPage page(manager_, found >= 0 ? manager_.GetPage(session, found, true, kTableBlobPage)
                                           : manager_.AddPage(session, kTableBlobPage));
  if (found >= 0) {
    // A reused page must be a small-value page marked as its own value, part 0. Unmarked older
    // pages pass.
    RequireBlobMark(*page, found, 0, false);
  } else {
    // A fresh shared page marks itself as value page part 0, which ReadSmall and DeleteSmall later
    // check.
    page->SetBlobValueMark(page->PageNo, 0);
  }
  TQELSmallBlobPage view(page.get());
  // The page's current index value, or 0 for a page just added.
  const int32_t in_index = found >= 0 ? page_index_.ValueOfPage(session, found) : 0;
  const int16_t id = view.AddBlob(stored, stored_size, block_count, uncompressed_size, in_index);
  // Books the amount against the page, so later lookups see it as fuller.
  page_index_.AddToPage(session, amount, page->PageNo);
  // Small references are the page number plus the id the page assigned. Only large values use
  // kLargeBlobID.
  return {page->PageNo, id};
}

TQELBlobReference TQELDiskBlobManager::StoreLarge(int32_t session, const uint8_t* stored,
                                                  int64_t stored_size, int32_t block_count,
                                                  int64_t uncompressed_size) {
  const int32_t data_size = manager_.DataSize();
  // The head page holds the header, the list descriptor and the first data bytes.
  TQELPinnedPage head(manager_, manager_.AddPage(session, kTableBlobPage));
  const int32_t head_page = head->PageNo;
  // Each page says which part of which value it is: data pages in order,
  // then the list pages.
  int32_t part = 0;
  // Parts count up from 0 at the head, through the data pages, then the list pages.
  head->SetBlobValueMark(head_page, part);
  TQELBlobHeader header;
  header.BlobID = TQELBlobReference::kLargeBlobID;
  header.BlockCount = block_count;
  header.StoredSize = stored_size;
  header.UncompressedSize = uncompressed_size;
  // The header goes at the start of the head's data, and the stored bytes start at
  // kHeadDataOffset.
  header.Store(head->Data());

  // The page written to: the head, or the latest added page held in `tail`.
  TQELPinnedPage tail(manager_, nullptr);
  // A raw pointer to the page being filled. Its pin is held by head or by tail, and tail.Reset
  // drops the previous added page's pin.
  TQELPage* current = head.get();
  int32_t offset = kHeadDataOffset;
  // Data pages are not linked, because the list names them. Only list pages are chained via
  // NextPageNo, since the reader follows that chain.
  auto next_page = [&](bool link) {
    TQELPage* added = manager_.AddPage(session, kTableBlobPage);
    added->SetBlobValueMark(head_page, ++part);
    if (link) current->SetNextPageNo(added->PageNo);
    tail.Reset(added);
    current = added;
    offset = 0;
  };

  // The list of data pages starts with the head, so entry 0 always names the head page.
  std::vector<int32_t> data_pages{head->PageNo};
  int64_t done = 0;
  while (done < stored_size) {
    // A page switch happens only when more bytes remain. A value ending exactly at a page end adds
    // no empty data page, and the list then gets its own page.
    if (offset == data_size) {
      next_page(false);
      data_pages.push_back(current->PageNo);
    }
    // Example with a data size of 1000: the head takes 968 bytes, then pages take 1000 each, and
    // the last takes what remains.
    const int64_t take = std::min<int64_t>(data_size - offset, stored_size - done);
    std::memcpy(current->Data() + offset, stored + done, static_cast<size_t>(take));
    offset += static_cast<int32_t>(take);
    done += take;
  }

  // The list starts after the last byte, on a page of its own when the
  // last data page is full.
  if (offset == data_size) next_page(false);
  // The list begins right after the last stored byte, at the current page and offset.
  ListDescriptor descriptor{current->PageNo, offset, static_cast<int32_t>(data_pages.size())};
  // Entries are serialized into a buffer first, so they can straddle page boundaries like the data
  // does.
  std::vector<uint8_t> list(data_pages.size() * kListEntrySize);
  for (size_t i = 0; i < data_pages.size(); ++i) {
    StoreLE<int32_t>(list.data() + i * kListEntrySize, data_pages[i]);
  }
  size_t written = 0;
  while (written < list.size()) {
    // From here on, new pages are linked from the current page, forming the chain ReadLargeLayout
    // walks.
    if (offset == data_size) next_page(true);
    const size_t take =
        std::min<size_t>(static_cast<size_t>(data_size - offset), list.size() - written);
    std::memcpy(current->Data() + offset, list.data() + written, take);
    offset += static_cast<int32_t>(take);
    written += take;
  }
  // The descriptor is written last, once the list's start is final. It sits inside the head's data
  // at kDescriptorOffset.
  descriptor.Store(head->Data() + kDescriptorOffset);
  // Added pages are dirty already; nothing else to mark.
  return {head->PageNo, TQELBlobReference::kLargeBlobID};
}

// ------------------------------------------------------------------- read

namespace {

// A page number a reference or a list may name: inside the database.
void RequirePageNo(TQELPageManager& manager, int64_t page_no) {
  // Taken as int64 so the check also covers values read from disk. Anything below 0 or at or past
  // the page count cannot be read.
  if (page_no < 0 || page_no >= manager.GetPageCount()) RaiseCannotRead();
}

}  // namespace

TQELBlobValue TQELDiskBlobManager::ReadValue(int32_t session, const TQELBlobReference& reference) {
  // A reference without a value reads as an empty value, with no page touched.
  if (!reference.HasValue()) return {};
  const int32_t page_no = reference.PageNo;
  RequirePageNo(manager_, page_no);
  // kLargeBlobID goes straight to the large layout. Any other id except kAmbiguousBlobID is a
  // small entry.
  if (reference.BlobID == TQELBlobReference::kLargeBlobID) return ReadLarge(session, page_no);
  if (reference.BlobID != TQELBlobReference::kAmbiguousBlobID) {
    return ReadSmall(session, reference);
  }
  // For an ambiguous id both readings are possible. EitherWay tries the likelier one first.
  return EitherWay(
      session, page_no, [&] { return ReadSmall(session, reference); },
      [&] { return ReadLarge(session, page_no); });
}

TQELBlobValue TQELDiskBlobManager::ReadSmall(int32_t session, const TQELBlobReference& reference) {
  // The page holds several values, so the entry must be located by id after the mark check.
  TQELPinnedPage page(manager_, manager_.GetPage(session, reference.PageNo, true, kTableBlobPage));
  RequireBlobMark(*page, reference.PageNo, 0, false);
  TQELSmallBlobPage view(page.get());
  // A negative offset means the id is not on the page. The resulting 20171 is passed through
  // unchanged by OpenBlob.
  const int32_t offset = view.FindBlob(reference.BlobID);
  if (offset < 0) throw EQELException(20171, "Cannot find blob field");
  const TQELBlobHeader header = view.HeaderAt(offset);
  TQELBlobValue value;
  value.StoredSize = header.StoredSize;
  value.BlockCount = header.BlockCount;
  value.UncompressedSize = header.UncompressedSize;
  // A zero stored size leaves Data unallocated, and the value keeps its sizes only.
  if (header.StoredSize > 0) {
    value.Data.Allocate(header.StoredSize);
    std::memcpy(value.Data.data(), view.StoredBytesAt(offset),
                static_cast<size_t>(header.StoredSize));
  }
  return value;
}

TQELDiskBlobManager::LargeLayout TQELDiskBlobManager::ReadLargeLayout(int32_t session,
                                                                      int32_t head_page) {
  const int32_t data_size = manager_.DataSize();
  LargeLayout layout;
  ListDescriptor descriptor{};
  {
    // Scoped so the head's pin is dropped before the list pages are pinned one at a time.
    TQELPinnedPage head(manager_, manager_.GetPage(session, head_page, true, kTableBlobPage));
    if (head->PageType() != kTableBlobPage) RaiseCannotRead();
    RequireBlobMark(*head, head_page, 0, false);
    // If the head carries a mark, every data and list page must carry its own mark too (strict
    // checks below).
    layout.Marked = head->BlobValuePage() != -1;
    layout.Header = TQELBlobHeader::Load(head->Data());
    descriptor = ListDescriptor::Load(head->Data() + kDescriptorOffset);
  }
  // The size comes from disk and is checked against the descriptor before anything is allocated
  // from it.
  const int64_t stored_size = layout.Header.StoredSize;
  // The page count must be the one the size needs, and no more than the
  // database has: only then is anything sized by it.
  if (stored_size < 0 || TQELSmallBlobPage::IsSmall(stored_size, data_size) ||
      descriptor.DataPages != LargeDataPages(stored_size, data_size) ||
      descriptor.DataPages > manager_.GetPageCount()) {
    RaiseCannotRead();
  }
  const int32_t pages = descriptor.DataPages;
  // Where the stored bytes end in the last data page.
  const int64_t end =
      pages == 1 ? kHeadDataOffset + stored_size
                 : stored_size - (data_size - kHeadDataOffset) - int64_t{pages - 2} * data_size;
  // Example with a data size of 1000 and a head offset of 32: 2500 bytes on 3 pages end at 2500 -
  // 968 - 1000 = 532. A 1-page value of 968 bytes ends at 1000, which sends the list to a page of
  // its own with offset 0.
  const bool list_on_own_page = end == data_size;
  if (descriptor.Offset != (list_on_own_page ? 0 : end)) RaiseCannotRead();

  // With 3 pages the list is 12 bytes, and from offset 532 it needs ceil((532+12)/1000) = 1 page.
  const int64_t list_size = int64_t{pages} * kListEntrySize;
  const int64_t list_pages_needed = (descriptor.Offset + list_size + data_size - 1) / data_size;
  std::vector<uint8_t> list(static_cast<size_t>(list_size));
  std::vector<int32_t> visited;
  int32_t page_no = descriptor.FirstPage;
  int32_t offset = descriptor.Offset;
  int64_t done = 0;
  while (done < list_size) {
    // Caps the walk at the pages the list can need, so a looping or overlong NextPageNo chain
    // fails instead of running on.
    if (static_cast<int64_t>(visited.size()) >= list_pages_needed) RaiseCannotRead();
    RequirePageNo(manager_, page_no);
    TQELPinnedPage page(manager_, manager_.GetPage(session, page_no, true, kTableBlobPage));
    if (page->PageType() != kTableBlobPage) RaiseCannotRead();
    // The list begins in the last data page unless that page is full.
    const auto list_page = static_cast<int32_t>(visited.size());
    // The list's first page is the last data page (part pages-1) when it shares that page, else
    // part `pages`. With 3 data pages that gives parts 2,3,... or 3,4,...
    RequireBlobMark(*page, head_page, list_on_own_page ? pages + list_page : pages - 1 + list_page,
                    layout.Marked);
    const int64_t take = std::min<int64_t>(data_size - offset, list_size - done);
    std::memcpy(list.data() + done, page->Data() + offset, static_cast<size_t>(take));
    done += take;
    visited.push_back(page_no);
    // The next page number is only validated by RequirePageNo if more list bytes remain.
    page_no = page->NextPageNo();
    offset = 0;
  }
  layout.DataPages.resize(static_cast<size_t>(pages));
  for (int32_t i = 0; i < pages; ++i) {
    layout.DataPages[static_cast<size_t>(i)] =
        LoadLE<int32_t>(list.data() + int64_t{i} * kListEntrySize);
    // Every listed data page must lie in the database before ReadLarge or DeleteLarge touches it.
    RequirePageNo(manager_, layout.DataPages[static_cast<size_t>(i)]);
  }
  // Entry 0 must be the head itself, as StoreLarge wrote it.
  if (layout.DataPages.front() != head_page) RaiseCannotRead();
  // The list begins in the last data page unless that page is full.
  if (!list_on_own_page && visited.front() != layout.DataPages.back()) RaiseCannotRead();
  // When the list started in the last data page, that page is dropped from ListPages so it is
  // counted once, as a data page.
  layout.ListPages.assign(visited.begin() + (list_on_own_page ? 0 : 1), visited.end());
  // No page may count twice: deleting the value would free it twice.
  std::vector<int32_t> all = layout.DataPages;
  all.insert(all.end(), layout.ListPages.begin(), layout.ListPages.end());
  std::sort(all.begin(), all.end());
  // After sorting, any equal neighbours mean one page is listed twice.
  if (std::adjacent_find(all.begin(), all.end()) != all.end()) RaiseCannotRead();
  return layout;
}

TQELBlobValue TQELDiskBlobManager::ReadLarge(int32_t session, int32_t head_page) {
  const int32_t data_size = manager_.DataSize();
  LargeLayout layout = ReadLargeLayout(session, head_page);
  TQELBlobValue value;
  value.StoredSize = layout.Header.StoredSize;
  value.BlockCount = layout.Header.BlockCount;
  value.UncompressedSize = layout.Header.UncompressedSize;
  // StoredSize is known to be a large, non-negative size here because ReadLargeLayout checked it.
  value.Data.Allocate(value.StoredSize);
  int64_t done = 0;
  for (size_t i = 0; i < layout.DataPages.size(); ++i) {
    TQELPinnedPage page(manager_,
                        manager_.GetPage(session, layout.DataPages[i], true, kTableBlobPage));
    if (page->PageType() != kTableBlobPage) RaiseCannotRead();
    RequireBlobMark(*page, head_page, static_cast<int32_t>(i), layout.Marked);
    // Only the head's data begins after the header. Other data pages are filled from byte 0.
    const int32_t offset = i == 0 ? kHeadDataOffset : 0;
    // The last page supplies only the remainder, e.g. 532 bytes in the 2500-byte example.
    const int64_t take = std::min<int64_t>(data_size - offset, value.StoredSize - done);
    std::memcpy(value.Data.data() + done, page->Data() + offset, static_cast<size_t>(take));
    done += take;
  }
  return value;
}

// A quick guess that throws nothing of its own. A blob page whose stored size fits its
// descriptor's page count, e.g. between 1000 and 3000 bytes for 3 pages of 1000, is taken as a
// large head.
bool TQELDiskBlobManager::LooksLarge(int32_t session, int32_t page_no) {
  TQELPinnedPage page(manager_, manager_.GetPage(session, page_no, true, kTableBlobPage));
  if (page->PageType() != kTableBlobPage) return false;
  const int64_t data_size = manager_.DataSize();
  const int64_t stored_size = TQELBlobHeader::Load(page->Data()).StoredSize;
  const int64_t pages = ListDescriptor::Load(page->Data() + kDescriptorOffset).DataPages;
  return (pages - 2) * data_size < stored_size && stored_size < pages * data_size;
}

template <typename Small, typename Large>
auto TQELDiskBlobManager::EitherWay(int32_t session, int32_t page_no, Small small, Large large)
    -> decltype(small()) {
  // Only EQELException triggers the second reading. Other exceptions propagate from the first
  // attempt.
  const bool large_first = LooksLarge(session, page_no);
  try {
    return large_first ? large() : small();
  } catch (const EQELException&) {
    // The other reading; should it fail too, its error is the one reported.
  }
  return large_first ? small() : large();
}

// ----------------------------------------------------------------- delete

void TQELDiskBlobManager::DeleteValue(int32_t session, TQELBlobReference& reference) {
  // A reference without a value touches no page but is still cleared below.
  if (reference.HasValue()) {
    const int32_t page_no = reference.PageNo;
    RequirePageNo(manager_, page_no);
    if (reference.BlobID == TQELBlobReference::kLargeBlobID) {
      DeleteLarge(session, page_no);
    } else if (reference.BlobID != TQELBlobReference::kAmbiguousBlobID) {
      DeleteSmall(session, reference);
    } else {
      const TQELBlobReference copy = reference;
      EitherWay(
          session, page_no, [&] { DeleteSmall(session, copy); },
          [&] { DeleteLarge(session, page_no); });
    }
  }
  // Reached only on success, so a failed delete leaves the caller's reference intact.
  reference = {};
}

void TQELDiskBlobManager::DeleteSmall(int32_t session, const TQELBlobReference& reference) {
  TQELPinnedPage page(manager_, manager_.GetPage(session, reference.PageNo, true, kTableBlobPage));
  // The page must be a marked (or unmarked older) value page before an entry is removed from it.
  RequireBlobMark(*page, reference.PageNo, 0, false);
  TQELSmallBlobPage view(page.get());
  const int32_t freed = view.DeleteBlob(reference.BlobID);
  // DeleteBlob returns the bytes freed, negative when the id is absent.
  if (freed < 0) throw EQELException(20171, "Cannot find blob field");
  // Once the last value on the page is gone, the pin is dropped before the page is removed, and
  // the index entry is zeroed.
  if (view.BlobCount() == 0) {
    page.Release();
    manager_.RemovePage(session, reference.PageNo);
    // Whatever the index held for the page, it must not offer it again.
    page_index_.SubtractFromPage(session, freed, 0, reference.PageNo);
  } else {
    // Other values remain on the page, so it is kept. The index is still told how much was freed.
    page_index_.SubtractFromPage(session, freed, -1, reference.PageNo);
  }
}

void TQELDiskBlobManager::DeleteLarge(int32_t session, int32_t head_page) {
  // The whole layout is read and checked before the first page goes, so a
  // damaged chain fails without freeing anything.
  const LargeLayout layout = ReadLargeLayout(session, head_page);
  // DataPages already includes the head, and ListPages excludes a shared last data page, so no
  // page is removed twice.
  for (int32_t page_no : layout.DataPages) manager_.RemovePage(session, page_no);
  for (int32_t page_no : layout.ListPages) manager_.RemovePage(session, page_no);
}

void TQELDiskBlobManager::DeleteAllBlobs(int32_t session, const ReferenceWalk& walk) {
  // The walk hands each stored reference to DeleteValue, which also clears it.
  walk([&](TQELBlobReference& reference) { DeleteValue(session, reference); });
  // Every value is gone by now, so no page in the index should be offered again.
  page_index_.EmptyIndex(session);
}

void TQELDiskBlobManager::DropBlobs(int32_t session, const ReferenceWalk& walk) {
  DeleteAllBlobs(session, walk);
  // Same as DeleteAllBlobs, then the index structure itself goes.
  page_index_.DropIndex(session);
}

// --------------------------------------------------------------- metadata

void TQELDiskBlobManager::LoadFromStream(TQELStream& stream, int32_t read_code) {
  // Only the page index's root page is persisted. LoadFromStream and SaveToStream must use
  // matching codes.
  page_index_.SetRootPage(ReadStreamI32(stream, read_code));
}

void TQELDiskBlobManager::SaveToStream(TQELStream& stream, int32_t write_code) {
  WriteStreamI32(stream, page_index_.RootPage(), write_code);
}

}  // namespace qel

// ------------------------------------------------------------ record level

namespace qel {
namespace {

// The one source of cache handles for every manager of the process.
std::atomic<uint32_t> next_cache_handle{1};
// Counts cache entries left unreleased by destroyed managers. LeftCacheEntries reports it.
std::atomic<int64_t> left_cache_entries{0};

// The field's slot holds the reference bytes followed by a 4-byte cache handle.
constexpr int32_t kHandleOffset = TQELBlobReference::kSize;

// Handle 0 means no entry, so it is skipped when the counter wraps.
uint32_t NewCacheHandle() {
  uint32_t handle = next_cache_handle.fetch_add(1);
  while (handle == 0) handle = next_cache_handle.fetch_add(1);
  return handle;
}

}  // namespace

// Destructors must not throw, so unreleased entries are only counted, and asserted on in
// debug-check builds.
TQELDiskBlobManager::~TQELDiskBlobManager() {
  if (!cache_.empty()) {
    // The owner skipped CheckCacheReleased; nothing can be raised here.
    left_cache_entries.fetch_add(static_cast<int64_t>(cache_.size()));
    assert(!kDebugChecks || !"Blob cache not released");
  }
}

int64_t TQELDiskBlobManager::LeftCacheEntries() { return left_cache_entries.load(); }

// The throwing counterpart of the destructor's count, for owners to call before destruction.
void TQELDiskBlobManager::CheckCacheReleased() const {
  if (!cache_.empty()) throw EQELException(20150, "Blob cache not released");
}

const TQELFieldDefs& TQELDiskBlobManager::Fields() const {
  if (fields_ == nullptr) throw EQELException(20161, "Pointer is nil");
  return *fields_;
}

// Rejects a null record, an out-of-range field number and any non-BLOB field before returning the
// field's slot.
const uint8_t* TQELDiskBlobManager::Slot(const uint8_t* record, int32_t field_no) const {
  if (record == nullptr) throw EQELException(20161, "Pointer is nil");
  const TQELFieldDefs& fields = Fields();
  if (field_no < 0 || field_no >= fields.Count() || !fields.Field(field_no).IsBlob()) {
    RaiseCannotRead();
  }
  return record + fields.Field(field_no).BufferOffset();
}

uint8_t* TQELDiskBlobManager::Slot(uint8_t* record, int32_t field_no) const {
  return const_cast<uint8_t*>(Slot(static_cast<const uint8_t*>(record), field_no));
}

// A handle of 0, or one whose entry is no longer in this manager's cache, yields nullptr.
TQELBlobCacheEntry* TQELDiskBlobManager::Entry(const uint8_t* record, int32_t field_no) {
  const uint32_t handle = LoadLE<uint32_t>(Slot(record, field_no) + kHandleOffset);
  if (handle == 0) return nullptr;
  auto it = cache_.find(handle);
  return it == cache_.end() ? nullptr : &it->second;
}

const TQELBlobCacheEntry* TQELDiskBlobManager::CacheEntry(const uint8_t* record,
                                                          int32_t field_no) const {
  // Entry only looks things up, so casting away const here changes nothing.
  return const_cast<TQELDiskBlobManager*>(this)->Entry(record, field_no);
}

// A fresh handle is issued even when replacing an entry. The old entry is erased only after the
// new one is inserted, and the slot is written last.
void TQELDiskBlobManager::SetEntry(uint8_t* record, int32_t field_no, TQELBlobCacheEntry entry) {
  uint8_t* slot = Slot(record, field_no);
  const uint32_t old_handle = LoadLE<uint32_t>(slot + kHandleOffset);
  const uint32_t handle = NewCacheHandle();
  cache_.emplace(handle, std::move(entry));
  if (old_handle != 0) cache_.erase(old_handle);
  StoreLE<uint32_t>(slot + kHandleOffset, handle);
}

// Clears the slot's handle even when no entry existed.
void TQELDiskBlobManager::DropEntry(uint8_t* record, int32_t field_no) {
  uint8_t* slot = Slot(record, field_no);
  const uint32_t handle = LoadLE<uint32_t>(slot + kHandleOffset);
  if (handle != 0) cache_.erase(handle);
  StoreLE<uint32_t>(slot + kHandleOffset, 0);
}

// Lists every page a value occupies, data pages then list pages. Because it fully validates the
// layout, PrepareStore and PrepareDelete call it to prove a value deletable.
std::vector<int32_t> TQELDiskBlobManager::ValuePages(int32_t session,
                                                     const TQELBlobReference& reference) {
  if (!reference.HasValue()) return {};
  RequirePageNo(manager_, reference.PageNo);
  auto small = [&]() -> std::vector<int32_t> {
    TQELPinnedPage page(manager_,
                        manager_.GetPage(session, reference.PageNo, true, kTableBlobPage));
    RequireBlobMark(*page, reference.PageNo, 0, false);
    if (TQELSmallBlobPage(page.get()).FindBlob(reference.BlobID) < 0) {
      throw EQELException(20171, "Cannot find blob field");
    }
    return {reference.PageNo};
  };
  auto large = [&]() -> std::vector<int32_t> {
    LargeLayout layout = ReadLargeLayout(session, reference.PageNo);
    std::vector<int32_t> pages = layout.DataPages;
    pages.insert(pages.end(), layout.ListPages.begin(), layout.ListPages.end());
    return pages;
  };
  if (reference.BlobID == TQELBlobReference::kLargeBlobID) return large();
  if (reference.BlobID != TQELBlobReference::kAmbiguousBlobID) return small();
  return EitherWay(session, reference.PageNo, small, large);
}

// Writes each changed BLOB field's new value and puts the new reference in the record, but deletes
// nothing. Old values are only validated here, and FinishStore frees them once the record is
// safely stored.
TQELBlobStorePlan TQELDiskBlobManager::PrepareStore(int32_t session, uint8_t* record,
                                                    const uint8_t* stored) {
  const TQELFieldDefs& fields = Fields();
  TQELBlobStorePlan plan;
  try {
    for (int32_t f = 0; f < fields.Count(); ++f) {
      if (!fields.Field(f).IsBlob()) continue;
      uint8_t* slot = Slot(record, f);
      TQELBlobStorePlan::Field step{
          f, TQELBlobReference::Load(slot), TQELRecordLayout::IsFieldNull(record, f), {}, {}};
      TQELBlobCacheEntry* entry = Entry(record, f);
      // A modified cache entry means a new value must be written. Unmodified entries fall through
      // to the other cases.
      if (entry != nullptr && entry->Modified) {
        if (stored != nullptr && !TQELRecordLayout::IsFieldNull(stored, f)) {
          // The value the stored record holds is the one replaced. It is validated before writing,
          // so a damaged old value fails first.
          step.Old = TQELBlobReference::Load(Slot(stored, f));
          // The old value must be deletable before anything is written.
          ValuePages(session, step.Old);
        }
        const TQELStoredBlob& value = entry->Value;
        step.New = StoreValue(session, value.Data.data(), value.StoredSize, value.BlockCount,
                              value.UncompressedSize);
      } else if (stored != nullptr && step.BufferNull && !TQELRecordLayout::IsFieldNull(stored, f)) {
        // Set to NULL without a new value: the stored one goes all the same.
        step.Old = TQELBlobReference::Load(Slot(stored, f));
        // The stored record had no value either, so there is nothing to do for this field.
        if (!step.Old.HasValue()) continue;
        ValuePages(session, step.Old);
      } else if (stored == nullptr && !step.BufferNull && step.Buffer.HasValue()) {
        // A reference the new record would share with the one it came from.
        TQELBlobValue shared = ReadValue(session, step.Buffer);
        // With no stored record, the buffer's reference belongs to another record. Copying the
        // value gives the new record pages of its own.
        step.New = StoreValue(session, shared.Data.data(), shared.StoredSize, shared.BlockCount,
                              shared.UncompressedSize);
      } else {
        continue;
      }
      // Recorded before the slot changes, so UndoStore restores every field touched so far.
      plan.Fields.push_back(step);
      step.New.Store(slot);
      // In the NULL-only case New has no value, so the field becomes NULL and its reference is
      // emptied.
      TQELRecordLayout::SetFieldNull(record, f, !step.New.HasValue());
    }
  } catch (...) {
    // Deletes the new values already written and puts the buffer back, then rethrows the original
    // error.
    UndoStore(session, record, plan);
    throw;
  }
  return plan;
}

void TQELDiskBlobManager::FinishStore(int32_t session, uint8_t* record,
                                      const TQELBlobStorePlan& plan) {
  // Runs only after the record change succeeded. Old values are freed, and the cache entries of
  // the saved fields are dropped.
  for (const TQELBlobStorePlan::Field& step : plan.Fields) {
    TQELBlobReference old = step.Old;
    DeleteValue(session, old);
    if (record != nullptr) DropEntry(record, step.FieldNo);
  }
  // Deleted is filled only by PrepareDelete.
  for (TQELBlobReference reference : plan.Deleted) DeleteValue(session, reference);
}

void TQELDiskBlobManager::UndoStore(int32_t session, uint8_t* record,
                                    const TQELBlobStorePlan& plan) {
  // Undone in reverse order of preparation.
  for (auto it = plan.Fields.rbegin(); it != plan.Fields.rend(); ++it) {
    TQELBlobReference stored = it->New;
    DeleteValue(session, stored);
    uint8_t* slot = Slot(record, it->FieldNo);
    // The buffer gets back what it held; its cache handle never changed.
    it->Buffer.Store(slot);
    TQELRecordLayout::SetFieldNull(record, it->FieldNo, it->BufferNull);
  }
}

void TQELDiskBlobManager::StoreRecordBlobs(int32_t session, uint8_t* record,
                                           const uint8_t* stored) {
  // If PrepareStore throws, FinishStore never runs, so no old value is deleted.
  FinishStore(session, record, PrepareStore(session, record, stored));
}

// Every value is checked deletable before DeleteRecordBlobs frees any, so a damaged one stops the
// delete with nothing freed.
TQELBlobStorePlan TQELDiskBlobManager::PrepareDelete(int32_t session, const uint8_t* record) {
  const TQELFieldDefs& fields = Fields();
  TQELBlobStorePlan plan;
  for (int32_t f = 0; f < fields.Count(); ++f) {
    if (!fields.Field(f).IsBlob() || TQELRecordLayout::IsFieldNull(record, f)) continue;
    const TQELBlobReference reference = TQELBlobReference::Load(Slot(record, f));
    if (!reference.HasValue()) continue;
    ValuePages(session, reference);
    plan.Deleted.push_back(reference);
  }
  return plan;
}

void TQELDiskBlobManager::DeleteRecordBlobs(int32_t session, const uint8_t* record) {
  FinishStore(session, nullptr, PrepareDelete(session, record));
}

TQELStoredBlob TQELDiskBlobManager::OpenBlob(int32_t session, const uint8_t* record,
                                             int32_t field_no, TQELStream* target) {
  TQELStoredBlob value;
  const uint8_t* slot = Slot(record, field_no);
  // A cached value, modified or not, wins over what is on disk.
  if (TQELBlobCacheEntry* entry = Entry(record, field_no)) {
    value = entry->Value.Copy();
  } else if (!TQELRecordLayout::IsFieldNull(record, field_no)) {
    const TQELBlobReference reference = TQELBlobReference::Load(slot);
    TQELBlobValue stored;
    try {
      stored = ReadValue(session, reference);
    } catch (const EQELException& e) {
      // A missing entry (20171) and page damage keep their codes. Every other read error becomes
      // the generic cannot-read error.
      if (e.NativeError() == 20171 || IsPageDamageError(e.NativeError())) throw;
      RaiseCannotRead();
    }
    if (stored.StoredSize < 0 || stored.UncompressedSize < 0 || stored.BlockCount < 0) {
      RaiseCannotRead();
    }
    value.Data = std::move(stored.Data);
    value.StoredSize = stored.StoredSize;
    value.BlockCount = stored.BlockCount;
    value.UncompressedSize = stored.UncompressedSize;
  }
  // The target receives the stored bytes, not an uncompressed form, and nothing for an empty
  // value.
  if (target != nullptr && value.StoredSize > 0) {
    WriteStreamBytes(*target, value.Data.data(), value.StoredSize, 20162);
  }
  return value;
}

void TQELDiskBlobManager::SetBlobFromStream(uint8_t* record, int32_t field_no, TQELStream& stream) {
  // Called only to validate the record and field before any entry is made.
  Slot(record, field_no);
  TQELBlobCacheEntry entry;
  entry.Value = StoredBlobFromStream(stream, Fields().Field(field_no));
  entry.Modified = true;
  // An empty value marks the field NULL while still keeping a modified entry.
  const bool empty = entry.Value.Empty();
  SetEntry(record, field_no, std::move(entry));
  TQELRecordLayout::SetFieldNull(record, field_no, empty);
}

TQELStoredBlob TQELDiskBlobManager::GetRawBlob(int32_t session, const uint8_t* record,
                                               int32_t field_no) {
  try {
    return OpenBlob(session, record, field_no, nullptr);
  } catch (const EQELException& e) {
    // Null-pointer (20161) and page damage errors pass through. Every other failure, 20171
    // included, is reported as 20291.
    if (e.NativeError() == 20161 || IsPageDamageError(e.NativeError())) throw;
    throw EQELException(20291, kCannotRead);
  }
}

void TQELDiskBlobManager::SetRawBlob(uint8_t* record, int32_t field_no, const uint8_t* data,
                                     int32_t block_count, int64_t uncompressed_size,
                                     int64_t stored_size) {
  Slot(record, field_no);
  TQELBlobCacheEntry entry;
  entry.Modified = true;
  entry.Value = TQELStoredBlob::FromRaw(data, block_count, uncompressed_size, stored_size);
  SetEntry(record, field_no, std::move(entry));
  // Only a zero stored size counts as NULL here.
  TQELRecordLayout::SetFieldNull(record, field_no, stored_size == 0);
}

void TQELDiskBlobManager::FreeBlobCache(uint8_t* record, int32_t field_no, bool force) {
  TQELBlobCacheEntry* entry = Entry(record, field_no);
  if (entry == nullptr) {
    // A handle naming nothing (its entry or its manager went) is cleared.
    StoreLE<uint32_t>(Slot(record, field_no) + kHandleOffset, 0);
    return;
  }
  // Unsaved modifications are kept unless force is set.
  if (entry->Modified && !force) return;
  DropEntry(record, field_no);
}

}  // namespace qel
