// TQELDiskBlobManager; see disk_blob_manager.h.
#include "engine/storage/disk_blob_manager.h"

#include <algorithm>
#include <cstring>

#include "engine/codec/byte_io.h"
#include "engine/codec/qel_exception.h"
#include "engine/storage/page_manager.h"
#include "engine/storage/pinned_page.h"
#include "engine/storage/small_blob_page.h"

namespace qel {
namespace {

// Message shared by every 20162 error raised in this file.
constexpr char kCannotRead[] = "Cannot read BLOB field value";
// Each page-list entry is one little-endian i32 page number, so a value with n data pages has a
// list of 4n bytes.
constexpr int kListEntrySize = 4;

// Every failed layout or chain check ends here with the same code and text; [[noreturn]] lets a
// check end its branch with this call.
[[noreturn]] void RaiseCannotRead() { throw EQELException(20162, kCannotRead); }

// The page-list descriptor of a large head page, at data offset 22.
struct ListDescriptor {
  // Page number where the page list begins: the last data page, or a fresh page when that one is
  // full.
  int32_t FirstPage;
  // Held as int32 but written as u16 at byte 4, so Store keeps only the low 16 bits.
  int32_t Offset;  // u16 in the page
  // Count of data pages, head included; ReadLargeLayout compares it with LargeDataPages before
  // anything is sized by it.
  int32_t DataPages;

  // Bytes 0-3 first page, 4-5 offset, 6-9 page count: 10 bytes, matching kDescriptorSize. Nothing
  // is checked here.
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

// The head page holds data_size - kHeadDataOffset bytes and each further page a full data_size,
// rounded up. With data_size 1000 and a head offset of 32: in_head is 968, so 968 bytes need 1
// page, 969 need 1 + (1 + 999) / 1000 = 2, and 1969 need 1 + (1001 + 999) / 1000 = 3.
int64_t TQELDiskBlobManager::LargeDataPages(int64_t stored_size, int32_t data_size) {
  const int64_t in_head = data_size - kHeadDataOffset;
  if (stored_size <= in_head) return 1;
  return 1 + (stored_size - in_head + data_size - 1) / data_size;
}

// The page index works on the same page manager as the values it tracks.
TQELDiskBlobManager::TQELDiskBlobManager(TQELPageManager& manager)
    : manager_(manager), page_index_(manager) {}

void TQELDiskBlobManager::CreateBlobStructures(int32_t session) {
  page_index_.CreateIndex(session);
}

// ------------------------------------------------------------------ store

TQELBlobReference TQELDiskBlobManager::StoreValue(int32_t session, const uint8_t* stored,
                                                  int64_t stored_size, int32_t block_count,
                                                  int64_t uncompressed_size) {
  // A zero or negative size allocates no page and answers a default reference.
  if (stored_size <= 0) return {};
  // IsSmall compares the size with the page data size; both store paths write through the caller's
  // session.
  if (TQELSmallBlobPage::IsSmall(stored_size, manager_.DataSize())) {
    return StoreSmall(session, stored, stored_size, block_count, uncompressed_size);
  }
  return StoreLarge(session, stored, stored_size, block_count, uncompressed_size);
}

TQELBlobReference TQELDiskBlobManager::StoreSmall(int32_t session, const uint8_t* stored,
                                                  int64_t stored_size, int32_t block_count,
                                                  int64_t uncompressed_size) {
  // Bytes the entry takes on its page, header overhead included; the index is credited and debited
  // in this same unit.
  const auto amount = static_cast<int32_t>(stored_size + TQELSmallBlobPage::kEntryOverhead);
  // A negative answer means no indexed page has room, and a new page is added instead.
  const int32_t found = page_index_.FindPageWithRoom(session, amount);
  TQELPinnedPage page(manager_, found >= 0 ? manager_.GetPage(session, found, true, kTableBlobPage)
                                           : manager_.AddPage(session, kTableBlobPage));
  TQELSmallBlobPage view(page.get());
  // A new page has no index value yet, so 0 is passed to AddBlob.
  const int32_t in_index = found >= 0 ? page_index_.ValueOfPage(session, found) : 0;
  const int16_t id = view.AddBlob(stored, stored_size, block_count, uncompressed_size, in_index);
  // Credits the entry's bytes to the page in the index, whether it was found there or was just
  // added.
  page_index_.AddToPage(session, amount, page->PageNo);
  return {page->PageNo, id};
}

TQELBlobReference TQELDiskBlobManager::StoreLarge(int32_t session, const uint8_t* stored,
                                                  int64_t stored_size, int32_t block_count,
                                                  int64_t uncompressed_size) {
  const int32_t data_size = manager_.DataSize();
  // The head page is added first, so its number is the reference and the first page-list entry.
  TQELPinnedPage head(manager_, manager_.AddPage(session, kTableBlobPage));
  TQELBlobHeader header;
  header.BlobID = TQELBlobReference::kLargeBlobID;
  header.BlockCount = block_count;
  header.StoredSize = stored_size;
  header.UncompressedSize = uncompressed_size;
  header.Store(head->Data());

  // The page written to: the head, or the latest added page held in `tail`.
  TQELPinnedPage tail(manager_, nullptr);
  TQELPage* current = head.get();
  int32_t offset = kHeadDataOffset;
  // Data pages are found through the list and are never chained; only a list page reached from the
  // page before it gets a NextPageNo link.
  auto next_page = [&](bool link) {
    TQELPage* added = manager_.AddPage(session, kTableBlobPage);
    if (link) current->SetNextPageNo(added->PageNo);
    tail.Reset(added);
    current = added;
    offset = 0;
  };

  std::vector<int32_t> data_pages{head->PageNo};
  int64_t done = 0;
  while (done < stored_size) {
    // The page is changed only when more bytes remain, so a value that exactly fills its last page
    // adds no empty page here.
    if (offset == data_size) {
      next_page(false);
      data_pages.push_back(current->PageNo);
    }
    // With data_size 1000 and 2500 stored bytes, the head takes 968, the second page 1000 and the
    // third 532, leaving offset 532.
    const int64_t take = std::min<int64_t>(data_size - offset, stored_size - done);
    std::memcpy(current->Data() + offset, stored + done, static_cast<size_t>(take));
    offset += static_cast<int32_t>(take);
    done += take;
  }

  // The list starts after the last byte, on a page of its own when the
  // last data page is full.
  if (offset == data_size) next_page(false);
  // Taken before the list is written, while current and offset still name where the list begins.
  ListDescriptor descriptor{current->PageNo, offset, static_cast<int32_t>(data_pages.size())};
  std::vector<uint8_t> list(data_pages.size() * kListEntrySize);
  for (size_t i = 0; i < data_pages.size(); ++i) {
    StoreLE<int32_t>(list.data() + i * kListEntrySize, data_pages[i]);
  }
  size_t written = 0;
  while (written < list.size()) {
    // A list that runs past a page continues on a new page linked from the current one, which may
    // be the last data page.
    if (offset == data_size) next_page(true);
    const size_t take =
        std::min<size_t>(static_cast<size_t>(data_size - offset), list.size() - written);
    std::memcpy(current->Data() + offset, list.data() + written, take);
    offset += static_cast<int32_t>(take);
    written += take;
  }
  // Written last, when the list's start and the page count are final; the head is still pinned.
  descriptor.Store(head->Data() + kDescriptorOffset);
  // Added pages are dirty already; nothing else to mark.
  return {head->PageNo, TQELBlobReference::kLargeBlobID};
}

// ------------------------------------------------------------------- read

namespace {

// A page number a reference or a list may name: inside the database.
void RequirePageNo(TQELPageManager& manager, int64_t page_no) {
  // Bounds any number taken from a reference or from page contents before GetPage sees it.
  if (page_no < 0 || page_no >= manager.GetPageCount()) RaiseCannotRead();
}

}  // namespace

TQELBlobValue TQELDiskBlobManager::ReadValue(int32_t session, const TQELBlobReference& reference) {
  // No page is read for an empty reference.
  if (!reference.HasValue()) return {};
  const int32_t page_no = reference.PageNo;
  // Checked once here, before any branch fetches the page.
  RequirePageNo(manager_, page_no);
  if (reference.BlobID == TQELBlobReference::kLargeBlobID) return ReadLarge(session, page_no);
  // Any id other than the large and ambiguous ones names an entry on a shared small page.
  if (reference.BlobID != TQELBlobReference::kAmbiguousBlobID) {
    return ReadSmall(session, reference);
  }
  // An id of 255 may be either layout, so both readings may be tried.
  return EitherWay(
      session, page_no, [&] { return ReadSmall(session, reference); },
      [&] { return ReadLarge(session, page_no); });
}

TQELBlobValue TQELDiskBlobManager::ReadSmall(int32_t session, const TQELBlobReference& reference) {
  // GetPage is asked to check validity and the small-page type.
  TQELPinnedPage page(manager_, manager_.GetPage(session, reference.PageNo, true, kTableBlobPage));
  TQELSmallBlobPage view(page.get());
  const int32_t offset = view.FindBlob(reference.BlobID);
  // FindBlob answers a negative offset when the id has no entry on the page.
  if (offset < 0) throw EQELException(20171, "Cannot find blob field");
  const TQELBlobHeader header = view.HeaderAt(offset);
  TQELBlobValue value;
  value.StoredSize = header.StoredSize;
  value.BlockCount = header.BlockCount;
  value.UncompressedSize = header.UncompressedSize;
  // A zero stored size leaves Data unallocated.
  if (header.StoredSize > 0) {
    value.Data.Allocate(header.StoredSize);
    std::memcpy(value.Data.data(), view.StoredBytesAt(offset),
                static_cast<size_t>(header.StoredSize));
  }
  return value;
}

// Reads and checks the whole chain of a large value, so both reading and deleting rely on the same
// checks.
TQELDiskBlobManager::LargeLayout TQELDiskBlobManager::ReadLargeLayout(int32_t session,
                                                                      int32_t head_page) {
  const int32_t data_size = manager_.DataSize();
  LargeLayout layout;
  ListDescriptor descriptor{};
  {
    TQELPinnedPage head(manager_, manager_.GetPage(session, head_page, true, kTableBlobPage));
    if (head->PageType() != kTableBlobPage) RaiseCannotRead();
    layout.Header = TQELBlobHeader::Load(head->Data());
    descriptor = ListDescriptor::Load(head->Data() + kDescriptorOffset);
  }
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
  const bool list_on_own_page = end == data_size;
  // The list must start exactly where StoreLarge put it.
  if (descriptor.Offset != (list_on_own_page ? 0 : end)) RaiseCannotRead();

  const int64_t list_size = int64_t{pages} * kListEntrySize;
  // With offset 532 and 3 pages, the 12 list bytes need (532 + 12 + 999) / 1000 = 1 page. This
  // bound stops a NextPageNo cycle or an over-long chain.
  const int64_t list_pages_needed = (descriptor.Offset + list_size + data_size - 1) / data_size;
  std::vector<uint8_t> list(static_cast<size_t>(list_size));
  std::vector<int32_t> visited;
  int32_t page_no = descriptor.FirstPage;
  int32_t offset = descriptor.Offset;
  int64_t done = 0;
  while (done < list_size) {
    if (static_cast<int64_t>(visited.size()) >= list_pages_needed) RaiseCannotRead();
    RequirePageNo(manager_, page_no);
    TQELPinnedPage page(manager_, manager_.GetPage(session, page_no, true, kTableBlobPage));
    if (page->PageType() != kTableBlobPage) RaiseCannotRead();
    // Only the first page is read from the descriptor's offset; later list pages start at 0.
    const int64_t take = std::min<int64_t>(data_size - offset, list_size - done);
    std::memcpy(list.data() + done, page->Data() + offset, static_cast<size_t>(take));
    done += take;
    visited.push_back(page_no);
    page_no = page->NextPageNo();
    offset = 0;
  }
  layout.DataPages.resize(static_cast<size_t>(pages));
  for (int32_t i = 0; i < pages; ++i) {
    layout.DataPages[static_cast<size_t>(i)] =
        LoadLE<int32_t>(list.data() + int64_t{i} * kListEntrySize);
    // Every listed data page must lie inside the database before ReadLarge or DeleteLarge fetches
    // it.
    RequirePageNo(manager_, layout.DataPages[static_cast<size_t>(i)]);
  }
  if (layout.DataPages.front() != head_page) RaiseCannotRead();
  // The list begins in the last data page unless that page is full.
  if (!list_on_own_page && visited.front() != layout.DataPages.back()) RaiseCannotRead();
  // When the list begins in the last data page, that page is already in DataPages, so it is left
  // out here.
  layout.ListPages.assign(visited.begin() + (list_on_own_page ? 0 : 1), visited.end());
  // No page may count twice: deleting the value would free it twice.
  std::vector<int32_t> all = layout.DataPages;
  all.insert(all.end(), layout.ListPages.begin(), layout.ListPages.end());
  // The sorted copy also catches a list page that is named as a data page.
  std::sort(all.begin(), all.end());
  if (std::adjacent_find(all.begin(), all.end()) != all.end()) RaiseCannotRead();
  return layout;
}

// Trusts the checked layout: the page count matches the size, so the copy fills exactly StoredSize
// bytes.
TQELBlobValue TQELDiskBlobManager::ReadLarge(int32_t session, int32_t head_page) {
  const int32_t data_size = manager_.DataSize();
  LargeLayout layout = ReadLargeLayout(session, head_page);
  TQELBlobValue value;
  value.StoredSize = layout.Header.StoredSize;
  value.BlockCount = layout.Header.BlockCount;
  value.UncompressedSize = layout.Header.UncompressedSize;
  value.Data.Allocate(value.StoredSize);
  int64_t done = 0;
  for (size_t i = 0; i < layout.DataPages.size(); ++i) {
    TQELPinnedPage page(manager_,
                        manager_.GetPage(session, layout.DataPages[i], true, kTableBlobPage));
    if (page->PageType() != kTableBlobPage) RaiseCannotRead();
    const int32_t offset = i == 0 ? kHeadDataOffset : 0;
    // Each page gives a full data area except the last, where the remaining byte count is smaller.
    const int64_t take = std::min<int64_t>(data_size - offset, value.StoredSize - done);
    std::memcpy(value.Data.data() + done, page->Data() + offset, static_cast<size_t>(take));
    done += take;
  }
  return value;
}

// Uses loose bounds from the head alone, with no page-number checks, and is used only to pick
// which reading to try first. With 3 pages and data_size 1000, a size between 1000 and 3000, both
// exclusive, passes.
bool TQELDiskBlobManager::LooksLarge(int32_t session, int32_t page_no) {
  TQELPinnedPage page(manager_, manager_.GetPage(session, page_no, true, kTableBlobPage));
  // A page of another type is tried as small first.
  if (page->PageType() != kTableBlobPage) return false;
  const int64_t data_size = manager_.DataSize();
  const int64_t stored_size = TQELBlobHeader::Load(page->Data()).StoredSize;
  const int64_t pages = ListDescriptor::Load(page->Data() + kDescriptorOffset).DataPages;
  // Computed in int64 so that pages * data_size cannot overflow even for a damaged count.
  return (pages - 2) * data_size < stored_size && stored_size < pages * data_size;
}

template <typename Small, typename Large>
auto TQELDiskBlobManager::EitherWay(int32_t session, int32_t page_no, Small small, Large large)
    -> decltype(small()) {
  // Only an EQELException from the first reading leads to the second; any other exception passes
  // straight through.
  const bool large_first = LooksLarge(session, page_no);
  try {
    return large_first ? large() : small();
  } catch (const EQELException&) {
    // The other reading; should it fail too, its error is the one reported.
  }
  // Any exception from this second attempt reaches the caller.
  return large_first ? small() : large();
}

// ----------------------------------------------------------------- delete

void TQELDiskBlobManager::DeleteValue(int32_t session, TQELBlobReference& reference) {
  // Dispatches the same way as ReadValue: large id, other small ids, then id 255 through
  // EitherWay.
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
  // Reached only when the deletion did not throw; a reference without a value is reset too.
  reference = {};
}

void TQELDiskBlobManager::DeleteSmall(int32_t session, const TQELBlobReference& reference) {
  TQELPinnedPage page(manager_, manager_.GetPage(session, reference.PageNo, true, kTableBlobPage));
  TQELSmallBlobPage view(page.get());
  // DeleteBlob answers the bytes freed, or a negative number when the id is absent.
  const int32_t freed = view.DeleteBlob(reference.BlobID);
  if (freed < 0) throw EQELException(20171, "Cannot find blob field");
  // Once the last entry is gone, the page is removed; the pin is dropped first so no pin outlives
  // the removed page.
  if (view.BlobCount() == 0) {
    page.Release();
    manager_.RemovePage(session, reference.PageNo);
    // Whatever the index held for the page, it must not offer it again.
    page_index_.SubtractFromPage(session, freed, 0, reference.PageNo);
  } else {
    // The page keeps other entries, so only the freed bytes leave its index count.
    page_index_.SubtractFromPage(session, freed, -1, reference.PageNo);
  }
}

void TQELDiskBlobManager::DeleteLarge(int32_t session, int32_t head_page) {
  // The whole layout is read and checked before the first page goes, so a
  // damaged chain fails without freeing anything.
  const LargeLayout layout = ReadLargeLayout(session, head_page);
  // ReadLargeLayout has ruled out duplicates, so no page is removed twice.
  for (int32_t page_no : layout.DataPages) manager_.RemovePage(session, page_no);
  for (int32_t page_no : layout.ListPages) manager_.RemovePage(session, page_no);
}

void TQELDiskBlobManager::DeleteAllBlobs(int32_t session, const ReferenceWalk& walk) {
  // Each reference is reset as its value goes. If one deletion throws, the exception leaves before
  // the index is emptied.
  walk([&](TQELBlobReference& reference) { DeleteValue(session, reference); });
  page_index_.EmptyIndex(session);
}

void TQELDiskBlobManager::DropBlobs(int32_t session, const ReferenceWalk& walk) {
  DeleteAllBlobs(session, walk);
  // DropIndex runs only after every value and the index contents are gone.
  page_index_.DropIndex(session);
}

// --------------------------------------------------------------- metadata

void TQELDiskBlobManager::LoadFromStream(TQELStream& stream, int32_t read_code) {
  // The codes are passed to the stream read and write, for their errors.
  page_index_.SetRootPage(ReadStreamI32(stream, read_code));
}

void TQELDiskBlobManager::SaveToStream(TQELStream& stream, int32_t write_code) {
  WriteStreamI32(stream, page_index_.RootPage(), write_code);
}

}  // namespace qel
