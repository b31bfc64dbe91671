// The integrity check of a database file; see database_checker.h.
#include "engine/storage/tables/database_checker.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <map>
#include <unordered_set>
#include <utility>

#include "engine/codec/byte_io.h"
#include "engine/codec/engine_buffer.h"
#include "engine/codec/qel_exception.h"
#include "engine/core/tables/cursor_state.h"
#include "engine/core/tables/index_manager.h"
#include "engine/core/tables/session_context.h"
#include "engine/core/values/field_defs.h"
#include "engine/core/values/record_layout.h"
#include "engine/core/values/record_request.h"
#include "engine/index/btree/btree_page.h"
#include "engine/index/btree/key_path.h"
#include "engine/index/tables/btree_record_index.h"
#include "engine/storage/pages/direct_internal_file.h"
#include "engine/storage/pages/page_header.h"
#include "engine/storage/pages/pinned_page.h"
#include "engine/storage/pages/system_directory.h"
#include "engine/storage/tables/blob_header.h"
#include "engine/storage/tables/blob_value.h"
#include "engine/storage/tables/compressed_blob_stream.h"
#include "engine/storage/tables/disk_blob_manager.h"
#include "engine/storage/tables/disk_database_data.h"
#include "engine/storage/tables/disk_table_data.h"
#include "engine/storage/tables/small_blob_page.h"
#include "engine/storage/tables/small_record_page.h"

namespace qel {

namespace {

// Only values up to kTableIndexPage are passed to PageTypeName; any larger value read from a page
// header is printed as "type N" instead.
std::string TypeName(uint32_t type) {
  return type <= kTableIndexPage ? std::string(PageTypeName(type)) : "type " + std::to_string(type);
}

std::string PageText(int32_t page_no) { return "page " + std::to_string(page_no); }

// Formats an ID for messages, e.g. Number 7 and Sub 2 give "record (7, 2)".
std::string RecordText(const TQELRecordID& id) {
  return "record (" + std::to_string(id.Number) + ", " + std::to_string(id.Sub) + ")";
}

// Packs an ID into one hash-set key: Number is taken as unsigned 32 bits and shifted left 16, then
// Sub is OR-ed in, so Number 3, Sub 1 gives 0x30001 (196609).
uint64_t RecordKey(const TQELRecordID& id) {
  return (static_cast<uint64_t>(static_cast<uint32_t>(id.Number)) << 16) | id.Sub;
}

// Counts the findings of one kind and stops listing them after a few.
class Limited {
 public:
  // Keeps a reference to the findings vector, so that vector must outlive this object; every line
  // it adds starts with `about` and ": ".
  Limited(std::vector<std::string>& out, std::string about) : out_(out), about_(std::move(about)) {}
  // Appends the closing count when the object goes out of scope: after 25 calls to Add, 20 lines
  // were listed and this adds "5 more problems like these".
  ~Limited() {
    if (count_ > TQELDatabaseChecker::kMaxEntryFindings) {
      out_.push_back(about_ + ": " +
                     std::to_string(count_ - TQELDatabaseChecker::kMaxEntryFindings) +
                     " more problems like these");
    }
  }
  // Copying is disabled because each copy's destructor would append its own closing line.
  Limited(const Limited&) = delete;
  Limited& operator=(const Limited&) = delete;
  // The count grows on every call, including those past the limit, so the closing line can report
  // how many were dropped.
  void Add(const std::string& text) {
    if (++count_ <= TQELDatabaseChecker::kMaxEntryFindings) out_.push_back(about_ + ": " + text);
  }

 private:
  std::vector<std::string>& out_;
  std::string about_;
  int64_t count_ = 0;
};

}  // namespace

// Holds both by reference; the database and the session must outlive the checker.
TQELDatabaseChecker::TQELDatabaseChecker(TQELDiskDatabaseData& database,
                                         TQELSessionContext& session)
    : database_(database), session_(session) {}

// The order matters. Page facts are read first. Then the system files and the tables claim their
// pages. The stray-record scan needs all of those claims. The free-space map check runs last
// because it compares the map with the completed ownership.
std::vector<std::string> TQELDatabaseChecker::Check() {
  // Clearing here makes a second Check start afresh; findings_ is moved out at the end of the
  // previous call.
  findings_.clear();
  leaked_pages_.clear();
  TQELDiskPageManager& pages = database_.Pages();
  total_pages_ = pages.GetPageCount();
  // A negative page count gives empty vectors instead of a huge size_t.
  owners_.assign(static_cast<size_t>(std::max(total_pages_, 0)), Owner{});
  facts_.assign(owners_.size(), PageFacts{});
  for (int32_t p = 0; p < total_pages_; ++p) {
    const size_t i = static_cast<size_t>(p);
    // Map pages are owned up front and keep default facts (used is false); CheckFreeSpaceMap skips
    // them for that reason.
    if (pages.FreeSpace().IsMapPage(p)) {
      owners_[i] = {"the free-space map", true};
      continue;
    }
    uint8_t header[PageHeaderLayout::kSize];
    // Only the header bytes at offset 0 are read, not the whole page.
    pages.ReadPagePart(header, p, PageHeaderLayout::kSize, 0);
    // The type, owner and next fields below are read even without the magic, but later code uses
    // them only when has_header is true.
    facts_[i].has_header = std::equal(kPageMagic.begin(), kPageMagic.end(), header);
    facts_[i].type = LoadLE<uint16_t>(header + PageHeaderLayout::kPageType);
    facts_[i].owner_table = LoadLE<int32_t>(header + PageHeaderLayout::kOwnerTableID);
    facts_[i].next = LoadLE<int32_t>(header + PageHeaderLayout::kNextPageNo);
    facts_[i].used = pages.FreeSpace().IsPageUsed(p);
  }
  CheckSystemFiles();
  std::vector<TQELTableListEntry> entries;
  // If the catalogue cannot be read, entries stays empty, so no table is checked. Every table page
  // then turns up later as used but unowned.
  try {
    entries = database_.CatalogueEntries();
  } catch (const std::exception& e) {
    Problem(std::string("the table catalogue cannot be read: ") + e.what());
  }
  for (const TQELTableListEntry& entry : entries) CheckTable(entry);
  // This runs as a separate pass after every table has claimed its pages, so a page claimed by any
  // table is not reported as stray.
  for (const TQELTableListEntry& entry : entries) CheckStrayRecordPages(entry);
  CheckFreeSpaceMap();
  return std::move(findings_);
}

// Returns false on the first failing test, in this order: range, second owner, header, type, then
// owner table id (record pages only).
bool TQELDatabaseChecker::Claim(int32_t page_no, const std::string& what, uint16_t type,
                                int32_t table_id) {
  if (page_no < 0 || page_no >= total_pages_) {
    Problem(what + " refers to " + PageText(page_no) + ", outside the file's " +
            std::to_string(total_pages_) + " pages");
    return false;
  }
  Owner& owner = owners_[static_cast<size_t>(page_no)];
  // The first claimer keeps the page; the message names both owners.
  if (owner.claimed) {
    Problem(PageText(page_no) + " belongs to " + owner.what + " and also to " + what);
    return false;
  }
  // The owner is recorded before the header checks so that a page of the wrong type still counts
  // as owned. The free-space check then does not report it a second time as unowned.
  owner = {what, true};
  const PageFacts& facts = facts_[static_cast<size_t>(page_no)];
  if (!facts.has_header) {
    Problem(PageText(page_no) + " of " + what + " has no page header");
    return false;
  }
  const uint16_t found = facts.type;
  if (found != type) {
    Problem(PageText(page_no) + " of " + what + " is a " + TypeName(found) + ", expected a " +
            TypeName(type));
    return false;
  }
  if (type == kTableRecordPage) {
    const int32_t owner_id = facts.owner_table;
    if (owner_id != table_id) {
      Problem(PageText(page_no) + " of " + what + " is owned by table id " +
              std::to_string(owner_id) + ", expected " + std::to_string(table_id));
      return false;
    }
  }
  return true;
}

// A next value of -1 ends the chain. A chain that loops back onto itself is reported by Claim as
// owned twice. The step bound stops the walk after total_pages_ + 1 pages in any case.
void TQELDatabaseChecker::ClaimChain(int32_t start, const std::string& what, uint16_t type) {
  int32_t p = start;
  for (int32_t steps = 0; p != -1; ++steps) {
    if (steps > total_pages_) {
      Problem(what + ": the page chain does not end");
      return;
    }
    if (!Claim(p, what, type)) return;
    // Follows the next field read once in Check, not a fresh read of the page.
    p = facts_[static_cast<size_t>(p)].next;
  }
}

// A depth-first walk with an explicit stack. A negative root means the tree does not exist and is
// not a problem.
void TQELDatabaseChecker::ClaimTree(int32_t root, const std::string& what) {
  if (root < 0) return;
  TQELDiskPageManager& pages = database_.Pages();
  const int32_t session = session_.SessionID();
  const int32_t data_size = pages.DataSize();
  std::vector<int32_t> pending{root};
  while (!pending.empty()) {
    const int32_t p = pending.back();
    pending.pop_back();
    // A page that fails its claim is not opened, so its children are never followed. A child
    // reference that points back into the tree is therefore reported once and not walked again.
    if (!Claim(p, what, kTableIndexPage)) continue;
    TQELPinnedPage page(pages, nullptr);
    try {
      // kAnyPageType is used because Claim has already compared the header type.
      page.Reset(pages.GetPage(session, p, false, kAnyPageType));
    } catch (const std::exception& e) {
      Problem(PageText(p) + " of " + what + " cannot be read: " + e.what());
      continue;
    }
    const uint8_t* data = page->Data();
    // Leaf pages hold no child references, so nothing more is pushed.
    if (data[TQELBTreeLayout::kIsLeaf] != 0) continue;
    const int32_t key_size = LoadLE<uint16_t>(data + TQELBTreeLayout::kKeySize);
    const int32_t count = LoadLE<uint16_t>(data + TQELBTreeLayout::kItemCount);
    const int32_t extra = LoadLE<uint16_t>(data + TQELBTreeLayout::kExtraSize);
    // Each item of an inner page is the key, then the child page number, plus kWideItemExtra bytes
    // when the wide flag is set.
    const int32_t item_size =
        key_size + TQELBTreeLayout::kChildRefSize +
        (data[TQELBTreeLayout::kWideItems] != 0 ? TQELBTreeLayout::kWideItemExtra : 0);
    // Computed in 64 bits so that a large count cannot overflow. For example, 500 items of 12
    // bytes need 6000 bytes plus the header and extra, which is compared against DataSize before
    // any item is read.
    if (TQELBTreeLayout::kHeaderSize + extra + int64_t{count} * item_size > data_size) {
      Problem(PageText(p) + " of " + what + " holds more items than fit a page");
      continue;
    }
    for (int32_t i = 0; i < count; ++i) {
      const uint8_t* item = data + TQELBTreeLayout::kHeaderSize + extra + i * item_size;
      // The child page number sits right after the key in each item.
      pending.push_back(LoadLE<int32_t>(item + key_size));
    }
  }
}

void TQELDatabaseChecker::CheckSystemFiles() {
  TQELDiskPageManager& pages = database_.Pages();
  // The directory chain is claimed before Load, so its pages stay owned even when the directory
  // cannot be parsed.
  ClaimChain(kSystemDirectoryPageNo, "the system directory", kFileSystemDirectoryPage);
  TQELSystemDirectory directory(pages);
  try {
    directory.Load();
  } catch (const std::exception& e) {
    Problem(std::string("the system directory cannot be read: ") + e.what());
    return;
  }
  // Find returns a negative number for a file the directory does not name.
  const int32_t sessions = directory.Find(kSessionsFile);
  const int32_t catalogue = directory.Find(kTableListFile);
  if (sessions < 0) Problem("the system directory names no sessions file");
  if (catalogue < 0) Problem("the system directory names no table catalogue");
  if (sessions >= 0) ClaimChain(sessions, "the sessions file", kActiveSessionListPage);
  if (catalogue >= 0) ClaimChain(catalogue, "the table catalogue", kTableListPage);
}

void TQELDatabaseChecker::CheckTable(const TQELTableListEntry& entry) {
  const std::string name = "table " + entry.Name;
  ClaimChain(entry.MetadataStart, name + " metadata", kTableMetaDataPage);
  ClaimChain(entry.MostUpdatedStart, name + " counters", kTableMostUpdatedPage);
  // A negative start means the table has no locks file.
  if (entry.LocksStart >= 0) ClaimChain(entry.LocksStart, name + " locks file", kTableLocksPage);

  // The cast assumes that every table of this database is a TQELDiskTableData.
  auto& table = static_cast<TQELDiskTableData&>(database_.OpenTableData(entry.Name));
  TQELCursorState cursor(&session_);
  try {
    // If AddCursor throws, the function returns without RemoveCursor.
    table.AddCursor(&cursor);
  } catch (const std::exception& e) {
    Problem(name + " cannot be opened: " + e.what());
    return;
  }
  // Any exception from the steps below becomes one finding named after the table and skips that
  // table's remaining checks. RemoveCursor still runs afterwards.
  try {
    table.InitCursorRecordInfo(cursor);
    if (table.TableID() != entry.TableID) {
      Problem(name + ": the catalogue says table id " + std::to_string(entry.TableID) +
              ", the table " + std::to_string(table.TableID()));
    }
    // The trees are claimed before the record and BLOB pages, so overlaps between them are
    // reported as pages with two owners.
    ClaimTree(table.DiskRecords().PageIndex().RootPage(), name + " record page index");
    ClaimTree(table.BlobIndexRoot(), name + " BLOB page index");
    const TQELIndexDefs& defs = table.IndexManager().IndexDefs();
    for (int32_t i = 0; i < defs.Count(); ++i) {
      const TQELIndexDef& def = defs.GetIndexDef(i);
      // Temporary indexes are skipped here and in CheckIndexes.
      if (!def.Temporary()) ClaimTree(def.RootPage(), name + " index " + def.Name());
    }
    CheckRecordPages(table, name);
    CheckIndexes(table, cursor, name);
    CheckBlobs(table, name);
  } catch (const std::exception& e) {
    Problem(name + ": " + e.what());
  }
  table.RemoveCursor(&cursor);
}

void TQELDatabaseChecker::CheckBlobs(TQELDiskTableData& table, const std::string& name) {
  const TQELFieldDefs& fields = table.FieldDefs();
  std::vector<int32_t> blob_fields;
  for (int32_t f = 0; f < fields.Count(); ++f) {
    if (fields.Field(f).IsBlob()) blob_fields.push_back(f);
  }
  // A table without BLOB fields is not scanned at all.
  if (blob_fields.empty()) return;
  TQELDiskBlobManager* blobs = table.Blobs();
  if (blobs == nullptr) {
    Problem(name + " has BLOB fields but no BLOB storage");
    return;
  }
  const int32_t session = session_.SessionID();
  // Small pages and how many of their values the records name.
  std::map<int32_t, int32_t> small_pages;
  // The record buffer is reused for every record the scan returns.
  EngineBuffer record(table.RecordBufferSize());
  TQELRecordRequest request;
  request.First = true;
  request.Direction = gdNext;
  request.Buffer = record.data();
  // The first call starts from the beginning (First is true). Later calls continue from the last
  // record because First is cleared at the end of each pass.
  for (table.RecordManager().GetRecord(session, request); request.Result == grFound;
       table.RecordManager().GetRecord(session, request)) {
    const TQELRecordID id = request.RecordID;
    for (int32_t f : blob_fields) {
      // Null fields and references without a value have nothing stored to check.
      if (TQELRecordLayout::IsFieldNull(record.data(), f)) continue;
      const TQELBlobReference reference =
          TQELBlobReference::Load(record.data() + fields.Field(f).BufferOffset());
      if (!reference.HasValue()) continue;
      const std::string what = name + " record " + std::to_string(id.Number) + "/" +
                               std::to_string(id.Sub) + " field " + fields.Field(f).Name();
      std::vector<int32_t> pages;
      try {
        // A failure to list the value's pages skips the read and the claims for that field only.
        pages = blobs->ValuePages(session, reference);
      } catch (const std::exception& e) {
        Problem(what + ": its BLOB value cannot be read: " + e.what());
        continue;
      }
      try {
        // A failed read is reported, but the pages listed above are still claimed.
        ReadWholeValue(*blobs, fields.Field(f), record.data(), f);
      } catch (const std::exception& e) {
        Problem(what + ": its BLOB value cannot be read: " + e.what());
      }
      if (pages.size() == 1) {
        // A small value: its page is shared and listed in the page index.
        if (++small_pages[pages[0]] > 1) continue;
        Claim(pages[0], name + " small BLOB page", kTableBlobPage);
        // A negative result from ValueOfPage means the page is not listed in the BLOB page index.
        if (blobs->PageIndex().ValueOfPage(session, pages[0]) < 0) {
          Problem(PageText(pages[0]) + " holds BLOB values of " + name +
                  " but is not in its BLOB page index");
        }
        continue;
      }
      // Each page of a multi-page value is claimed under the record's own name. A page that two
      // values share is therefore reported as having two owners.
      for (int32_t p : pages) Claim(p, what + " BLOB value", kTableBlobPage);
    }
    request.First = false;
    request.Direction = gdNext;
  }
  // A value no record names is lost space the page keeps for ever.
  for (const auto& [p, named] : small_pages) {
    try {
      TQELPinnedPage page(database_.Pages(),
                          database_.Pages().GetPage(session, p, false, kTableBlobPage));
      const int32_t held = TQELSmallBlobPage(page.get()).BlobCount();
      if (held != named) {
        Problem(PageText(p) + " holds " + std::to_string(held) + " BLOB values of " + name +
                ", its records name " + std::to_string(named));
      }
    } catch (const std::exception& e) {
      Problem(PageText(p) + " of " + name + " cannot be read: " + e.what());
    }
  }
}

void TQELDatabaseChecker::ReadWholeValue(TQELDiskBlobManager& blobs, const TQELFieldDef& field,
                                         const uint8_t* record, int32_t field_no) {
  // As a query reads it: the stored bytes from their pages, then every
  // block decompressed and checked.
  TQELStoredBlob value = blobs.OpenBlob(session_.SessionID(), record, field_no, nullptr);
  std::unique_ptr<TQELCompressedBLOBStream> stream =
      OpenStoredBlob(value.Data.data(), value.StoredSize, value.BlockCount,
                     value.UncompressedSize, field, 20149);
  // Reading in 64 KiB chunks keeps memory bounded whatever the value's size. A 150000-byte value
  // is read as 65536, 65536 and 18928 bytes.
  constexpr int64_t kChunk = 64 * 1024;
  EngineBuffer chunk(kChunk);
  const int64_t size = stream->Size();
  stream->SetPosition(0);
  for (int64_t done = 0; done < size;) {
    const int64_t got = stream->Read(chunk.data(), std::min(kChunk, size - done));
    // A read that returns nothing before the full size means the stream ended early. It throws
    // with the position reached, and CheckBlobs turns that into a finding.
    if (got <= 0) {
      throw EQELException(10086,
                          "Cannot read from stream. Position = %d, Stream size = %d, Block size "
                          "= %d, Bytes Read = %d",
                          {done, size, kChunk, got});
    }
    done += got;
  }
}

void TQELDatabaseChecker::CheckRecordPages(TQELDiskTableData& table, const std::string& name) {
  TQELDiskPageManager& pages = database_.Pages();
  const int32_t session = session_.SessionID();
  TQELDiskRecordManager& records = table.DiskRecords();
  TQELBTreeRecordPageIndex& index = records.PageIndex();
  // Without a root there are no pages to walk, so the page and total checks are skipped.
  if (index.RootPage() < 0) {
    Problem(name + " has no record page index");
    return;
  }
  Limited limited(findings_, name + " record pages");
  int64_t total = 0;
  int32_t p = -1;
  // NextPage takes the current page and writes the following one back into p.
  for (bool more = index.FirstPage(session, p); more; more = index.NextPage(session, p, p)) {
    TQELKeyPath path;
    index.Locate(session, p, path);
    // The per-page record count the index stores, found through the key path of page p.
    const int32_t listed = index.ValueAtPath(session, path);
    // The count is added before Claim, so the total reflects everything the index lists, even
    // pages that fail their claim.
    total += listed;
    // Record pages must also carry this table's id in their header.
    if (!Claim(p, name + " records", kTableRecordPage, table.TableID())) continue;
    // One unreadable page does not hide the others.
    try {
      TQELPinnedPage page(pages, pages.GetPage(session, p, false, kAnyPageType));
      // The view counts the records on the page from its slots, using the table's stored record
      // size and records per page.
      const TQELSmallRecordPage view(page.get(), records.StoredRecordSize(),
                                     records.RecordsPerPage());
      if (view.RecordCount() != listed) {
        limited.Add(PageText(p) + " holds " + std::to_string(view.RecordCount()) +
                    " records, the record page index says " + std::to_string(listed));
      }
    } catch (const std::exception& e) {
      limited.Add(PageText(p) + " cannot be read: " + e.what());
    }
  }
  // The limited lines get their closing count only when this function returns, after this total
  // finding.
  const int64_t count = records.RecordCount();
  if (total != count) {
    Problem(name + ": the record page index counts " + std::to_string(total) +
            " records, the table " + std::to_string(count));
  }
}

void TQELDatabaseChecker::CheckIndexes(TQELDiskTableData& table, TQELCursorState& cursor,
                                       const std::string& name) {
  const int32_t session = session_.SessionID();
  // The records in physical order, with their IDs.
  std::vector<TQELRecordID> ids;
  std::unordered_set<uint64_t> known;
  // -1 selects no active index for the scan.
  cursor.ActiveIndexID = -1;
  cursor.SetBeforeFirst();
  while (table.GetRecord(cursor, gdNext) == grFound) {
    ids.push_back(cursor.RecordID);
    // The known set lets each index entry be checked against the records the scan actually found.
    known.insert(RecordKey(cursor.RecordID));
  }
  const int64_t count = table.RecordManager().RecordCount();
  if (static_cast<int64_t>(ids.size()) != count) {
    Problem(name + ": " + std::to_string(ids.size()) + " records can be read, the table counts " +
            std::to_string(count));
  }

  const TQELIndexDefs& defs = table.IndexManager().IndexDefs();
  for (int32_t i = 0; i < defs.Count(); ++i) {
    const TQELIndexDef& def = defs.GetIndexDef(i);
    if (def.Temporary()) continue;
    const std::string about = name + " index " + def.Name();
    // Index objects other than B-trees are skipped without a finding.
    auto* index = dynamic_cast<TQELBTreeRecordIndex*>(&table.Index(def.ObjectID()));
    if (index == nullptr) continue;
    try {
      // If the tree's own check fails, its entries are not walked, because a broken tree could
      // mislead the walk.
      index->CheckTree(session);
    } catch (const std::exception& e) {
      Problem(about + ": " + e.what());
      continue;
    }
    // One Limited per index, so each index gets its own 20-line cap and closing line at the end of
    // its loop pass.
    Limited limited(findings_, about);
    // Every entry names a record that exists, and none twice.
    std::unordered_set<uint64_t> seen;
    int64_t entries = 0;
    TQELKeyPath path;
    for (bool more = index->GoFirst(session, path); more;
         more = index->Step(session, false, path, true)) {
      ++entries;
      const TQELRecordID id = index->RecordIDAtPath(session, path);
      // An ID outside the scanned records is reported as missing. Otherwise a second sighting of
      // the same ID is reported as a duplicate.
      if (known.count(RecordKey(id)) == 0) {
        limited.Add("an entry names " + RecordText(id) + ", which does not exist");
      } else if (!seen.insert(RecordKey(id)).second) {
        limited.Add(RecordText(id) + " has more than one entry");
      }
    }
    // Compared with the table's count, not ids.size(), so a shortfall in the scan also shows up
    // here.
    if (entries != count) {
      Problem(about + " has " + std::to_string(entries) + " entries for " + std::to_string(count) +
              " records");
    }
    // Every record's key leads to its entry.
    for (const TQELRecordID& id : ids) {
      // The record is re-read into the cursor's buffer so that FindRecordPath can build the key
      // from its current field values.
      cursor.SetPosition(id);
      if (table.GetRecord(cursor, gdCurrent) != grFound) {
        limited.Add(RecordText(id) + " cannot be read again");
        continue;
      }
      TQELKeyPath found;
      if (!index->FindRecordPath(session, id, found, cursor.RecordBuffer())) {
        limited.Add("no entry for the key of " + RecordText(id));
      }
    }
  }
}

void TQELDatabaseChecker::CheckStrayRecordPages(const TQELTableListEntry& entry) {
  Limited limited(findings_, "table " + entry.Name + " records");
  for (int32_t p = 0; p < total_pages_; ++p) {
    const Owner& owner = owners_[static_cast<size_t>(p)];
    const PageFacts& facts = facts_[static_cast<size_t>(p)];
    // Only pages that are in use, carry a header, and were not yet claimed can be stray.
    if (owner.claimed || !facts.used || !facts.has_header) continue;
    if (facts.type == kTableRecordPage && facts.owner_table == entry.TableID) {
      limited.Add(PageText(p) +
                  " is a record page of the table that its record page index "
                  "does not list");
      // Claiming the page stops CheckFreeSpaceMap from also reporting it as unowned. It also stops
      // a later catalogue entry with the same table id from listing it again.
      owners_[static_cast<size_t>(p)] = {"table " + entry.Name + " records (unlisted)", true};
    }
  }
}

void TQELDatabaseChecker::CheckFreeSpaceMap() {
  TQELDatabaseFreeSpaceManager& map = database_.Pages().FreeSpace();
  // What the map says of itself: the file's length, the map pages, and the
  // pages in use that hold nothing (leaked).
  const TQELDatabaseFreeSpaceManager::MapReport report = map.Check();
  // Placed in a hash set so each page's leaked status is a constant-time lookup.
  const std::unordered_set<int32_t> leaked(report.Leaked.begin(), report.Leaked.end());
  {
    Limited limited(findings_, "free-space map");
    for (int32_t p = 0; p < total_pages_; ++p) {
      // Map pages were given default facts (used is false) in Check and would otherwise read as
      // owned but marked free.
      if (map.IsMapPage(p)) continue;
      const Owner& owner = owners_[static_cast<size_t>(p)];
      const PageFacts& facts = facts_[static_cast<size_t>(p)];
      if (owner.claimed && !facts.used) {
        // An owned page that the map marks free is reported.
        limited.Add(PageText(p) + " of " + owner.what + " is marked free");
      } else if (!owner.claimed && facts.used && leaked.count(p) != 0) {
        // Space only: nothing was ever committed to the page.
        leaked_pages_.push_back(p);
      } else if (!owner.claimed && facts.used) {
        // A used page that nothing owns and that the map's report does not list as leaked is
        // reported, with its header type if it has one.
        limited.Add(PageText(p) + " (" +
                    (facts.has_header ? TypeName(facts.type) : std::string("no page header")) +
                    ") is marked used but nothing owns it");
      }
    }
  }
  if (!report.LengthMatches) {
    Problem("the file holds " + std::to_string(report.FilePages) + " pages, its header says " +
            std::to_string(report.TotalPageCount));
  }
  if (report.EndsInMapPage) Problem("the file ends in a map page");
  // A second Limited with the same label counts the map's own findings separately from the page
  // scan above.
  Limited limited(findings_, "free-space map");
  for (int32_t p : report.MapPagesFree) limited.Add("map " + PageText(p) + " is marked free");
  for (int32_t p : report.UsedPastEnd) {
    limited.Add(PageText(p) + " past the end of the file is marked used");
  }
  for (int64_t x : report.WrongExtents) {
    // An extent marked full that still has free pages is reported by its extent number.
    limited.Add("extent " + std::to_string(x) + " is marked full but has free pages");
  }
}

}  // namespace qel
