// The records of a disk table; see disk_record_manager.h.
#include "engine/storage/tables/disk_record_manager.h"

#include <cstring>

#include "engine/codec/byte_io.h"
#include "engine/codec/qel_exception.h"
#include "engine/codec/qel_stream.h"
#include "engine/core/values/record_layout.h"
#include "engine/index/btree/key_path.h"
#include "engine/storage/pages/disk_page_manager.h"
#include "engine/storage/pages/page_damage.h"
#include "engine/storage/pages/pinned_page.h"
#include "engine/storage/tables/small_record_page.h"

namespace qel {

namespace {

// The highest modification count a live page carries; above it the page
// was freed.
constexpr int32_t kMaxLiveModificationCount = 0x7FFFFFFD;

}  // namespace

// Starts with no geometry: records_per_page_ and stored_size_ are zero and scratch_ is empty until
// SetGeometry runs, so SetGeometry must come before any record is read or written. The base takes
// the layout's buffer size, and index_ works through the same page manager as the records.
TQELDiskRecordManager::TQELDiskRecordManager(TQELPageManager& manager,
                                             const TQELRecordLayout& layout, int32_t table_id)
    : TQELBaseRecordManager(layout.BufferSize()),
      manager_(manager),
      layout_(layout),
      table_id_(table_id),
      index_(manager) {}

void TQELDiskRecordManager::SetGeometry(int32_t record_buffer_size, int32_t stored_record_size,
                                        int32_t /*field_count*/) {
  // RecordsPerPageFor works out how many stored records fit the page manager's data area. A result
  // of zero or less means not even one record fits, and the table cannot be created.
  const int32_t per_page =
      TQELSmallRecordPage::RecordsPerPageFor(manager_.DataSize(), stored_record_size);
  if (per_page <= 0) {
    throw EQELException(20174,
                        "Cannot create table. Record is too large to fit in current database "
                        "page. Please increase page size of database file or decrease record "
                        "size");
  }
  // Every page view below is built from stored_size_ and records_per_page_, so the two are set
  // together. index_ is given the same per-page count.
  record_size_ = record_buffer_size;
  stored_size_ = stored_record_size;
  records_per_page_ = per_page;
  index_.RecordsPerPage = per_page;
  // scratch_ holds one stored record. BufferToStored and ReadRecord write into it, so it is sized
  // to the stored size, not the buffer size.
  scratch_ = EngineBuffer(stored_record_size);
  record_count_ = 0;
  table_state_ = 0;
  Reloaded();
}

void TQELDiskRecordManager::CreateIndex() { index_.CreateIndex(kSystemSessionID); }

// The root is written as 4 little-endian bytes, and LoadIndexRoot reads the same 4 bytes back, so
// the two must stay in step.
void TQELDiskRecordManager::SaveIndexRoot(TQELStream& stream, int32_t write_code) const {
  uint8_t bytes[4];
  StoreLE<int32_t>(bytes, index_.RootPage());
  WriteStreamBytes(stream, bytes, 4, write_code);
}

void TQELDiskRecordManager::LoadIndexRoot(TQELStream& stream, int32_t read_code) {
  uint8_t bytes[4];
  ReadStreamBytes(stream, bytes, 4, read_code);
  index_.SetRootPage(LoadLE<int32_t>(bytes));
}

// Bytes 0..3 hold the change counter and bytes 4..7 the record count, both little-endian i32. The
// count is narrowed to 32 bits here.
void TQELDiskRecordManager::SaveCounts(TQELStream& stream, int32_t write_code) const {
  uint8_t bytes[8];
  StoreLE<int32_t>(bytes, table_state_);
  StoreLE<int32_t>(bytes + 4, static_cast<int32_t>(record_count_));
  WriteStreamBytes(stream, bytes, 8, write_code);
}

// Reads the 8 bytes SaveCounts wrote, in the same order.
void TQELDiskRecordManager::LoadCounts(TQELStream& stream, int32_t read_code) {
  uint8_t bytes[8];
  ReadStreamBytes(stream, bytes, 8, read_code);
  table_state_ = LoadLE<int32_t>(bytes);
  record_count_ = LoadLE<int32_t>(bytes + 4);
  Reloaded();
}

// The checks run in a fixed order: page type, then the freed mark, then the owner. With
// trust_all_pages_ set, no check is made at all.
void TQELDiskRecordManager::RequireRecordPage(const TQELPage& page) const {
  if (trust_all_pages_) return;
  if (page.PageType() != kTableRecordPage) {
    throw EQELException(20153,
                        "Invalid page type. Possible data corruption. Expecting type %d, but "
                        "found %d",
                        {static_cast<int32_t>(kTableRecordPage), page.PageType()});
  }
  // A count above kMaxLiveModificationCount marks a freed page, so it is reported even when its
  // type is right.
  if (page.ModificationCount() > kMaxLiveModificationCount) {
    throw EQELException(20154,
                        "Record page %d of table id %d is marked freed. Possible data "
                        "corruption",
                        {page.PageNo, table_id_});
  }
  if (page.OwnerTableID() != table_id_) {
    throw EQELException(20154,
                        "Record page %d belongs to table id %d, not to table id %d. Possible "
                        "data corruption",
                        {page.PageNo, page.OwnerTableID(), table_id_});
  }
}

// If the check throws, pinned still owns the page. Detach passes the page to the caller only after
// the check has passed, and the caller then owns the pin.
TQELPage* TQELDiskRecordManager::FetchListedPage(int32_t session, int32_t page_no) {
  TQELPinnedPage pinned(manager_, manager_.GetPage(session, page_no, true, kAnyPageType));
  RequireRecordPage(*pinned);
  return pinned.Detach();
}

TQELPage* TQELDiskRecordManager::FetchRecordPage(int32_t session, int32_t page_no) {
  // A negative page number finds nothing without asking the index.
  if (page_no < 0) return nullptr;
  // A record ID may outlive its page (another session deleted the page's
  // last record, and the page may since serve another table): such an ID
  // finds nothing. A page the record page index lists is the table's, so
  // anything wrong with it is damage and fails the read.
  TQELKeyPath path;
  if (!index_.Locate(session, page_no, path)) return nullptr;
  return FetchListedPage(session, page_no);
}

// Walks the index page by page and removes each listed page; the index is emptied only afterwards.
// NextPage is asked with the current page number, so the index must still be intact during the
// walk.
void TQELDiskRecordManager::EmptyTable(int32_t session) {
  int32_t page_no = 0;
  for (bool more = index_.FirstPage(session, page_no); more;
       more = index_.NextPage(session, page_no, page_no)) {
    manager_.RemovePage(session, page_no);
  }
  index_.EmptyIndex(session);
  record_count_ = 0;
  // The counter goes on rising: a page a session cached under an earlier
  // value must never match again.
  Changed();
}

bool TQELDiskRecordManager::InsertRecord(int32_t session, const uint8_t* record, TQELRecordID& id) {
  // Cleared first, so a reason left by an earlier refusal never describes this call.
  refusal_.clear();
  try {
    // FindPageWithRoom gives -1 when no listed page has a free slot. A fresh page is then added
    // and stamped with table_id_, so later RequireRecordPage checks accept it.
    const int32_t found = index_.FindPageWithRoom(session);
    TQELPinnedPage pinned(manager_, nullptr);
    if (found != -1) {
      pinned.Reset(manager_.GetPage(session, found, true, kTableRecordPage));
      RequireRecordPage(*pinned);
    } else {
      pinned.Reset(manager_.AddPage(session, kTableRecordPage));
      pinned->SetOwnerTableID(table_id_);
    }
    // The record is converted to its stored form in scratch_ and added to the page. The index's
    // count for the page then rises by one. The ID is the page number plus the slot AddRecord
    // chose, e.g. page 12, slot 3 gives (12, 3).
    TQELSmallRecordPage page(pinned.get(), stored_size_, records_per_page_);
    layout_.BufferToStored(record, scratch_.data());
    const int32_t slot = page.AddRecord(scratch_.data());
    index_.AddToPage(session, 1, pinned->PageNo);
    id = TQELRecordID{pinned->PageNo, static_cast<uint16_t>(slot)};
  } catch (const EQELException& e) {
    // A damaged page says so; any other failure is a refused insert, whose
    // cause (the file could not grow, say) goes with it.
    if (IsPageDamageError(e.NativeError())) throw;
    refusal_ = e.what();
    return false;
  }
  // The count and the change counter move only after the whole insert succeeded; a refused insert
  // leaves both untouched.
  ++record_count_;
  Changed();
  return true;
}

bool TQELDiskRecordManager::UpdateRecord(int32_t session, const uint8_t* record,
                                         const TQELRecordID& id) {
  // An ID whose page the index no longer lists returns false, as does a slot the page view's
  // UpdateRecord refuses. Neither case touches the change counter.
  TQELPinnedPage pinned(manager_, FetchRecordPage(session, id.Number));
  if (pinned.get() == nullptr) return false;
  TQELSmallRecordPage page(pinned.get(), stored_size_, records_per_page_);
  layout_.BufferToStored(record, scratch_.data());
  if (!page.UpdateRecord(scratch_.data(), id.Sub)) return false;
  Changed();
  return true;
}

bool TQELDiskRecordManager::DeleteRecord(int32_t session, const TQELRecordID& id) {
  TQELPinnedPage pinned(manager_, FetchRecordPage(session, id.Number));
  if (pinned.get() == nullptr) return false;
  TQELSmallRecordPage page(pinned.get(), stored_size_, records_per_page_);
  if (!page.DeleteRecord(id.Sub)) return false;
  // An emptied page goes back to the page manager before the index is told. SubtractFromPage gets
  // the remaining count, which is zero in that case.
  const int32_t left = page.RecordCount();
  if (left == 0) manager_.RemovePage(session, id.Number);
  index_.SubtractFromPage(session, 1, left, id.Number);
  --record_count_;
  Changed();
  return true;
}

// The stored record passes through scratch_. The caller's buffer is zeroed over record_size_
// first, so any bytes StoredToBuffer does not write stay zero. A null Buffer still receives the ID
// and grFound.
bool TQELDiskRecordManager::ReadInto(TQELPage* page, int32_t slot, TQELRecordRequest& request) {
  TQELSmallRecordPage view(page, stored_size_, records_per_page_);
  if (!view.ReadRecord(slot, scratch_.data())) return false;
  request.RecordID = TQELRecordID{page->PageNo, static_cast<uint16_t>(slot)};
  request.First = request.Last = false;
  if (request.Buffer != nullptr) {
    std::memset(request.Buffer, 0, static_cast<size_t>(record_size_));
    layout_.StoredToBuffer(scratch_.data(), request.Buffer);
  }
  request.Result = grFound;
  return true;
}

// inclusive starts the scan at page_no itself; otherwise it starts at the listed page after it.
// For example, with pages 3, 7 and 9 listed, an exclusive scan from 3 looks at 7 first. PageAfter
// writes the next page into candidate and returns false past the last. Pages with no used slot are
// passed over.
bool TQELDiskRecordManager::FirstFrom(int32_t session, int32_t page_no, bool inclusive,
                                      TQELRecordRequest& request) {
  int32_t candidate = page_no;
  bool more = inclusive ? true : index_.PageAfter(session, page_no, candidate);
  for (; more; more = index_.PageAfter(session, candidate, candidate)) {
    TQELPinnedPage pinned(manager_, FetchListedPage(session, candidate));
    TQELSmallRecordPage view(pinned.get(), stored_size_, records_per_page_);
    // NextRecord(-1) gives the first used slot of the page.
    const int32_t slot = view.NextRecord(-1);
    if (slot >= 0 && ReadInto(pinned.get(), slot, request)) return true;
  }
  return false;
}

// Mirrors FirstFrom backwards. PriorRecord(records_per_page_) starts just past the last slot, so
// it gives the last used one.
bool TQELDiskRecordManager::LastFrom(int32_t session, int32_t page_no, bool inclusive,
                                     TQELRecordRequest& request) {
  int32_t candidate = page_no;
  bool more = inclusive ? true : index_.PageBefore(session, page_no, candidate);
  for (; more; more = index_.PageBefore(session, candidate, candidate)) {
    TQELPinnedPage pinned(manager_, FetchListedPage(session, candidate));
    TQELSmallRecordPage view(pinned.get(), stored_size_, records_per_page_);
    const int32_t slot = view.PriorRecord(records_per_page_);
    if (slot >= 0 && ReadInto(pinned.get(), slot, request)) return true;
  }
  return false;
}

void TQELDiskRecordManager::GetRecord(int32_t session, TQELRecordRequest& request) {
  // An empty table answers grAfterLast to every request, whether prior, current or next.
  if (record_count_ == 0) {
    request.Result = grAfterLast;
    return;
  }
  const uint8_t direction = request.Direction;
  // First and Last mean the cursor sits before the first or after the last record. Only moving
  // inward can find a record. The result is preset to the far end, so a scan that finds nothing
  // leaves the cursor past the other side.
  if (request.First || request.Last) {
    int32_t edge = -1;
    const bool from_start = request.First;
    if (direction == gdCurrent) {
      request.Result = grNoRecord;
    } else if (from_start && direction == gdPrior) {
      request.Result = grBeforeFirst;
    } else if (!from_start && direction == gdNext) {
      request.Result = grAfterLast;
    } else if (from_start) {
      request.Result = grAfterLast;
      if (index_.FirstPage(session, edge)) FirstFrom(session, edge, true, request);
    } else {
      request.Result = grBeforeFirst;
      if (index_.LastPage(session, edge)) LastFrom(session, edge, true, request);
    }
    return;
  }
  const TQELRecordID at = request.RecordID;
  // Current rereads the record at the ID. An unlisted page or an unreadable slot leaves
  // grNoRecord.
  if (direction == gdCurrent) {
    request.Result = grNoRecord;
    TQELPinnedPage pinned(manager_, FetchRecordPage(session, at.Number));
    if (pinned.get() != nullptr) ReadInto(pinned.get(), at.Sub, request);
    return;
  }
  // Next first looks for a later slot on the same page, then for the first record on later pages.
  // The inner block ends the pin on this page before FirstFrom pins others.
  if (direction == gdNext) {
    request.Result = grAfterLast;
    {
      TQELPinnedPage pinned(manager_, FetchRecordPage(session, at.Number));
      if (pinned.get() != nullptr) {
        TQELSmallRecordPage view(pinned.get(), stored_size_, records_per_page_);
        const int32_t slot = view.NextRecord(at.Sub);
        if (slot >= 0 && ReadInto(pinned.get(), slot, request)) return;
      }
    }
    // A record ID before every page starts at the first one.
    FirstFrom(session, at.Number, false, request);
    return;
  }
  // Prior mirrors Next: earlier slots on the same page first, then the last record of earlier
  // pages. grBeforeFirst stands when neither finds one.
  request.Result = grBeforeFirst;
  {
    TQELPinnedPage pinned(manager_, FetchRecordPage(session, at.Number));
    if (pinned.get() != nullptr) {
      TQELSmallRecordPage view(pinned.get(), stored_size_, records_per_page_);
      const int32_t slot = view.PriorRecord(at.Sub);
      if (slot >= 0 && ReadInto(pinned.get(), slot, request)) return;
    }
  }
  LastFrom(session, at.Number, false, request);
}

// Orders by page number, then by slot. This is the physical order that FirstFrom, LastFrom and
// RecordByNumber follow.
int32_t TQELDiskRecordManager::CompareRecordIDs(const TQELRecordID& a,
                                                const TQELRecordID& b) const {
  if (a.Number != b.Number) return a.Number < b.Number ? -1 : 1;
  if (a.Sub != b.Sub) return a.Sub < b.Sub ? -1 : 1;
  return 0;
}

// Gives half the record count whatever the ID, e.g. 1001 records give 500 by integer division.
int64_t TQELDiskRecordManager::ApproximateRecordNo(int32_t /*session*/,
                                                   const TQELRecordID& /*id*/) {
  return record_count_ / 2;
}

bool TQELDiskRecordManager::RecordByNumber(int32_t session, int64_t n, TQELRecordID& id) {
  // n is 1-based, so it is checked against 1..record_count_. PositionToPage takes the 0-based
  // position (n = 1 gives 0) and yields the page plus the record's ordinal within that page.
  // RecordByOrdinal turns the ordinal into a slot.
  if (n < 1 || n > record_count_) return false;
  int32_t page_no = -1;
  int32_t ordinal = 0;
  index_.PositionToPage(session, n - 1, page_no, ordinal);
  TQELPinnedPage pinned(manager_, FetchListedPage(session, page_no));
  TQELSmallRecordPage view(pinned.get(), stored_size_, records_per_page_);
  id = TQELRecordID{page_no, static_cast<uint16_t>(view.RecordByOrdinal(ordinal))};
  return true;
}

// The inverse of RecordByNumber: the index turns the page and the slot's ordinal into a 0-based
// position, and one is added.
int64_t TQELDiskRecordManager::RecordNumberOf(int32_t session, const TQELRecordID& id) {
  TQELPinnedPage pinned(manager_, FetchRecordPage(session, id.Number));
  if (pinned.get() == nullptr) return -1;
  TQELSmallRecordPage view(pinned.get(), stored_size_, records_per_page_);
  if (!view.SlotUsed(id.Sub)) return -1;
  return index_.PageToPosition(session, id.Number, view.OrdinalOf(id.Sub)) + 1;
}

// Starts from an empty index and a zero count, then scans page numbers 1 to GetPageCount() - 1.
// Page 0 is never considered.
void TQELDiskRecordManager::RebuildIndex(int32_t session) {
  index_.EmptyIndex(session);
  record_count_ = 0;
  Reloaded();
  // The free-space check exists only on a disk page manager. With any other manager, every page is
  // read.
  auto* disk = dynamic_cast<TQELDiskPageManager*>(&manager_);
  const int32_t pages = manager_.GetPageCount();
  for (int32_t page_no = 1; page_no < pages; ++page_no) {
    try {
      if (disk != nullptr && !disk->FreeSpace().IsPageUsed(page_no)) continue;
      TQELPinnedPage pinned(manager_, manager_.GetPage(session, page_no, true, kAnyPageType));
      // Pages of other tables, of other types or marked freed are skipped quietly here, whereas
      // RequireRecordPage would throw.
      if (pinned->OwnerTableID() != table_id_ || pinned->PageType() != kTableRecordPage ||
          pinned->ModificationCount() > kMaxLiveModificationCount) {
        continue;
      }
      TQELSmallRecordPage view(pinned.get(), stored_size_, records_per_page_);
      const int32_t count = view.RecordCount();
      // Pages with no records are left out of the index and the count.
      if (count == 0) continue;
      index_.AddToPage(session, count, page_no);
      record_count_ += count;
    } catch (const EQELException&) {
      // A page that cannot be read or is not what it claims is left out.
    }
  }
}

void TQELDiskRecordManager::VerifyIndex(int32_t session) {
  // VerifyTotal compares the index's total with record_count_.
  index_.VerifyTotal(session, record_count_);
}

}  // namespace qel
