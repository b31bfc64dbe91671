// The B-tree record index; see btree_record_index.h.
#include "engine/index/tables/btree_record_index.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/codec/byte_io.h"
#include "engine/codec/qel_exception.h"
#include "engine/core/tables/cursor_state.h"
#include "engine/core/tables/index_manager.h"
#include "engine/core/tables/table_parts.h"
#include "engine/core/values/record_bitmap.h"
#include "engine/core/values/scan_search_condition.h"
#include "engine/index/btree/btree_page.h"

namespace qel {

namespace {

// Keeps one B-tree entry per record: the key built from the record's indexed columns by the record
// key format, with the record ID as its reference. Every operation opens a TQELBTree view on the
// definition's root page, using the temporary page manager for temporary indexes, and SetRoot
// copies root changes to every definition that holds one. Build fills a new tree from the table's
// records, sorting entries by key and then ID in memory and bulk loading them, or inserting them
// one by one when they would take too much memory. Reads find a path either by seeking a key or by
// finding an exact key-and-ID pair, then step along the tree; scans, record numbers, uniqueness
// checks and insert, delete and update upkeep all build on these.
constexpr char kInvalidPageNumber[] = "Invalid page number";
constexpr char kInvalidPosition[] = "Index error: invalid position";
constexpr char kEntryNotFound[] = "Index error: cannot delete entry. Entry not found";
// Above this many bytes of entries an index is built by inserting them.
constexpr int64_t kMaxBulkLoadBytes = int64_t{512} << 20;

// Keeps the key format's compared columns and compare limits as they were
// when the scope began, so a partial or shortened search never leaks into
// the next comparison, failures included.
class KeyFormatScope {
 public:
  // Copies the limits vector, not a reference to it, so later changes to CompareLimits cannot
  // alter what the destructor restores.
  explicit KeyFormatScope(TQELRecordKeyRef& key_ref)
      : key_ref_(key_ref), columns_(key_ref.ComparedColumns), limits_(key_ref.CompareLimits) {}
  // The destructor also runs when a seek or comparison throws, so the narrowed settings never
  // outlive the scope.
  ~KeyFormatScope() {
    key_ref_.ComparedColumns = columns_;
    key_ref_.CompareLimits = limits_;
  }
  KeyFormatScope(const KeyFormatScope&) = delete;
  KeyFormatScope& operator=(const KeyFormatScope&) = delete;

 private:
  TQELRecordKeyRef& key_ref_;
  int32_t columns_;
  std::vector<int32_t> limits_;
};

// The record ID's stored form, used as the entry's reference in the tree.
std::array<uint8_t, TQELRecordID::kSize> IDBytes(const TQELRecordID& id) {
  std::array<uint8_t, TQELRecordID::kSize> bytes{};
  id.Store(bytes.data());
  return bytes;
}

// Nothing lies that way: after the last (forward) or before the first.
void AnswerPastTheEnd(TQELRecordRequest& request, bool forward) {
  if (forward) {
    request.Result = grAfterLast;
    request.Last = true;
  } else {
    request.Result = grBeforeFirst;
    request.First = true;
  }
}

}  // namespace

bool TQELBTreeRecordIndex::TableSource::HasFieldManager() const { return table_.HasFieldManager(); }

const TQELFieldDefs* TQELBTreeRecordIndex::TableSource::IndexedFieldDefs() const {
  return table_.HasFieldManager() ? &table_.IndexedFieldDefs() : nullptr;
}

int32_t TQELBTreeRecordIndex::TableSource::RecordBufferSize() const {
  return table_.RecordBufferSize();
}

// Hands the key format a record read by ID, decoding the ID from its stored bytes first.
int32_t TQELBTreeRecordIndex::TableSource::ReadRecordForIndex(int32_t session,
                                                              const uint8_t* record_id,
                                                              uint8_t* buffer) {
  return table_.ReadRecordForIndex(session, TQELRecordID::Load(record_id), buffer);
}

TQELBTreeRecordIndex::TQELBTreeRecordIndex(TQELBaseIndexManager& manager)
    : TQELIndex(manager), source_(manager.Table()) {}

TQELBTreeRecordIndex::~TQELBTreeRecordIndex() = default;

TQELPageManager& TQELBTreeRecordIndex::Pages() const {
  TQELPageManager* temporary = Manager().TemporaryPageManager();
  // A temporary index falls back to the table's regular page manager when no temporary manager
  // exists.
  if (Def().Temporary() && temporary != nullptr) return *temporary;
  return *Manager().PageManager();
}

TQELBTree TQELBTreeRecordIndex::Tree() {
  // The root is read from the definition on every call, so a root set by SetRoot is seen by the
  // next operation.
  return TQELBTree(Pages(), key_ref_, Def().RootPage(), kRecordIndexStepCodes);
}

void TQELBTreeRecordIndex::RequireTree(int32_t code) const {
  if (Def().RootPage() == -1) throw EQELException(code, kInvalidPageNumber);
}

void TQELBTreeRecordIndex::PrepareKeyFormat() {
  key_ref_.PrepareFromIndexDef(Def(), &source_);
  // The reference size is set to the record ID size after the definition prepares the format,
  // whatever the preparation left there.
  key_ref_.RefSize = TQELRecordID::kSize;
  key_size_ = key_ref_.KeySize;
  ref_size_ = TQELRecordID::kSize;
}

void TQELBTreeRecordIndex::SetRoot(int32_t root, TQELIndexDef* owner_def) {
  MutableDef().SetRootPage(root);
  if (owner_def != nullptr) owner_def->SetRootPage(root);
  // The index manager keeps the definition it saves with the table.
  TQELIndexDef* listed = Manager().IndexDefs().FindIndexByObjectID(Def().ObjectID());
  // The manager's listed definition is updated only when it is a different object from owner_def,
  // so no definition is set twice.
  if (listed != nullptr && listed != owner_def) listed->SetRootPage(root);
}

void TQELBTreeRecordIndex::KeyOf(const uint8_t* record, EngineBuffer& key) {
  // Allocates only when the buffer is empty, so a caller can reuse one buffer across several
  // records.
  if (key.empty()) key = key_ref_.NewKey();
  key_ref_.MakeKey(record, key.data());
}

int32_t TQELBTreeRecordIndex::ColumnsFor(int32_t count) const {
  const int32_t all = key_ref_.ColumnCount();
  // Zero, negative or too-large counts mean all columns. With 3 columns, 0, -1 and 5 all give 3,
  // while 2 gives 2.
  return count <= 0 || count > all ? all : count;
}

void TQELBTreeRecordIndex::CreateIndex(TQELCursorState* cursor, TQELIndexDef& def) {
  TQELIndex::CreateIndex(cursor, def);
  // The key format must be ready before the tree is created, because the tree is built around
  // key_ref_.
  PrepareKeyFormat();
  const int32_t session = cursor != nullptr ? cursor->SessionID() : kSystemSessionID;
  TQELBTree tree(Pages(), key_ref_, -1, kRecordIndexStepCodes);
  SetRoot(tree.Create(session), &def);
  // Without a cursor the tree is left empty, and records are entered later as they change.
  if (cursor != nullptr) Build(session);
}

void TQELBTreeRecordIndex::Build(int32_t session) {
  TQELTableParts& table = Manager().Table();
  if (!table.HasRecordManager()) return;
  const int32_t key_size = key_ref_.KeySize;
  const int32_t item_size = key_size + TQELRecordID::kSize;
  const int64_t expected = table.RecordManager().RecordCount();
  TQELBTree tree = Tree();
  // The entries of every record, sorted, then loaded from the leaves up;
  // a table too large to hold its entries in memory gets them one by one.
  const bool bulk = expected * item_size <= kMaxBulkLoadBytes;
  const bool unique = Def().Unique() || Def().Primary();
  std::vector<uint8_t> items;
  if (bulk) items.reserve(static_cast<size_t>(expected * item_size));
  EngineBuffer record(table.RecordBufferSize());
  EngineBuffer key = key_ref_.NewKey();
  TQELRecordRequest request;
  request.Direction = gdNext;
  // The first request starts at the table's first record; every later one asks for the next
  // record.
  request.First = true;
  request.Buffer = record.data();
  for (;;) {
    table.RecordManager().GetRecord(session, request);
    if (request.Result != grFound) break;
    key_ref_.MakeKey(record.data(), key.data());
    const auto ref = IDBytes(request.RecordID);
    if (bulk) {
      items.insert(items.end(), key.data(), key.data() + key_size);
      items.insert(items.end(), ref.begin(), ref.end());
    } else {
      TQELKeyPath path;
      // In the one-by-one path, a unique index checks for an equal key before each insert and
      // stops at the first duplicate.
      if (unique && tree.Seek(session, true, skEqual, key.data(), path)) DuplicateKey();
      tree.Insert(session, key.data(), ref.data());
    }
    request.First = false;
    request.Direction = gdNext;
  }
  // An empty table leaves the tree exactly as Create made it.
  if (!bulk || items.empty()) return;
  const int64_t count = static_cast<int64_t>(items.size()) / item_size;
  // Sorting 32-bit positions moves only 4 bytes per entry, and the entries are copied once, in
  // order, afterwards.
  std::vector<uint32_t> order(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) order[static_cast<size_t>(i)] = static_cast<uint32_t>(i);
  const uint8_t* base = items.data();
  // Orders by key, with the record ID breaking ties, so the bulk-loaded leaves follow the same
  // order as inserted entries.
  auto before = [&](uint32_t a, uint32_t b) {
    const uint8_t* key_a = base + int64_t{a} * item_size;
    const uint8_t* key_b = base + int64_t{b} * item_size;
    const int32_t c =
        key_ref_.CompareKeys(key_a, key_b, key_b + key_size, key_a + key_size, session, true);
    if (c != 0) return c < 0;
    return CompareRecordIDs(key_a + key_size, key_b + key_size, TQELRecordID::kSize) < 0;
  };
  // An empty result, which covers fewer than 1024 entries or a first column with too many values,
  // falls back to whole-key comparisons.
  const std::vector<std::vector<uint32_t>> ranks = LeadingColumnRanks(base, item_size, count);
  if (ranks.empty()) {
    std::sort(order.begin(), order.end(), before);
  } else {
    // Keys tying on every ranked column tie there as whole values, except
    // perhaps on the last (a truncated value filling its part), which is
    // therefore compared again.
    const auto last_ranked = static_cast<int32_t>(ranks.size()) - 1;
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
      for (const std::vector<uint32_t>& rank : ranks) {
        if (rank[a] != rank[b]) return rank[a] < rank[b];
      }
      const uint8_t* key_a = base + int64_t{a} * item_size;
      const uint8_t* key_b = base + int64_t{b} * item_size;
      const int32_t c = key_ref_.CompareKeysFrom(last_ranked, key_a, key_b, key_b + key_size,
                                                 key_a + key_size, session, true);
      if (c != 0) return c < 0;
      return CompareRecordIDs(key_a + key_size, key_b + key_size, TQELRecordID::kSize) < 0;
    });
  }
  // Only runs after sorting; the first pair of adjacent equal keys raises the constraint error.
  if (unique) {
    // Equal keys sit side by side once sorted.
    for (int64_t i = 1; i < count; ++i) {
      const uint8_t* key_a = base + int64_t{order[static_cast<size_t>(i - 1)]} * item_size;
      const uint8_t* key_b = base + int64_t{order[static_cast<size_t>(i)]} * item_size;
      if (key_ref_.CompareKeys(key_a, key_b, key_b + key_size, key_a + key_size, session, true) ==
          0) {
        DuplicateKey();
      }
    }
  }
  std::vector<uint8_t> sorted(items.size());
  for (int64_t i = 0; i < count; ++i) {
    std::memcpy(sorted.data() + i * item_size,
                base + int64_t{order[static_cast<size_t>(i)]} * item_size,
                static_cast<size_t>(item_size));
  }
  // The unsorted entries are released before BulkLoad runs. Until then, both copies are held in
  // memory at once.
  items.clear();
  items.shrink_to_fit();
  tree.BulkLoad(session, sorted.data(), count);
}

// The constraint name joins the columns: columns a and b give C_PK$a$b for a primary key, or
// C_Unique$a$b otherwise.
void TQELBTreeRecordIndex::DuplicateKey() const {
  const bool primary = Def().Primary();
  std::string name = primary ? "C_PK" : "C_Unique";
  for (const TQELIndexColumn& column : Def().Columns()) name += "$" + column.name;
  if (primary) {
    throw EQELException(30319, "Primary Key constraint '%s' violated. Duplicate found.", {name});
  }
  throw EQELException(30320, "Constraint unique '%s' violated. Duplicate found.", {name});
}

// A sort of many keys spends its time comparing them, and comparing text
// through the collation costs far more than comparing two numbers. A leading
// column that holds few distinct values (a condition, a measure name) has
// each value ranked once, and keys are ordered by these ranks column by
// column; only keys whose ranked columns all tie are compared whole. The
// ranks follow the column's own comparison, which decides every pair of
// keys whose earlier columns tie and whose values there differ, so the
// order is the one whole comparisons give. Ranking stops at a column with
// too many distinct values, and after a truncated column unless all its
// values end inside the kept width (else a tie there may be decided by the
// full values instead of the next column).
namespace {

// Whether every value of a truncated column (one key of each given) is
// single-byte text that ends before the kept width: two keys tying there
// then tie as whole values and the next column decides, as for a column
// that is not truncated.
bool EveryValueEndsInside(const TQELKeyColumn& column, const std::vector<int64_t>& keys,
                          const uint8_t* items, int32_t item_size) {
  // Only fixed and variable single-byte text can qualify; any other truncated type stops ranking.
  if (column.StorageType != bftChar && column.StorageType != bftString) return false;
  // The part's first byte is skipped, and the allowance is taken off the end. For example, part
  // size 12 with allowance 3 keeps 8 bytes, and each value needs a zero byte among them.
  const int32_t kept = column.KeyPartSize - 1 - column.TruncationAllowance;
  for (int64_t key : keys) {
    const uint8_t* part = items + key * item_size + column.KeyOffset;
    const uint8_t* value = part + 1;
    if (std::find(value, value + kept, uint8_t{0}) == value + kept) return false;
  }
  return true;
}

}  // namespace

// Returns one vector per ranked leading column, indexed by entry position and holding that entry's
// rank.
std::vector<std::vector<uint32_t>> TQELBTreeRecordIndex::LeadingColumnRanks(const uint8_t* items,
                                                                            int32_t item_size,
                                                                            int64_t count) {
  constexpr int64_t kMinKeys = 1024;
  constexpr int64_t kKeysPerValue = 8;
  constexpr int32_t kMostColumns = 4;
  std::vector<std::vector<uint32_t>> ranks;
  if (count < kMinKeys) return ranks;
  // At most four columns are ranked, and never more than the compared columns.
  const int32_t columns =
      std::min(std::clamp(key_ref_.ComparedColumns, 0, key_ref_.ColumnCount()), kMostColumns);
  // A column may hold at most one distinct value per 8 keys. With 1024 keys that is 128 values,
  // and a 129th distinct value stops ranking at this column.
  const size_t most = static_cast<size_t>(count / kKeysPerValue);
  for (int32_t j = 0; j < columns; ++j) {
    const TQELKeyColumn& column = key_ref_.Columns[static_cast<size_t>(j)];
    // The distinct parts of the column (byte for byte) and the first key of each.
    std::unordered_map<std::string_view, uint32_t> distinct;
    std::vector<int64_t> first_key;
    std::vector<uint32_t> value_of(static_cast<size_t>(count));
    bool too_many = false;
    for (int64_t i = 0; i < count && !too_many; ++i) {
      const std::string_view part(
          reinterpret_cast<const char*>(items + i * item_size + column.KeyOffset),
          static_cast<size_t>(column.KeyPartSize));
      // Value numbers follow first appearance. The string_views point into items, which must stay
      // alive while the map is used.
      const auto [it, added] = distinct.try_emplace(part, static_cast<uint32_t>(first_key.size()));
      if (added) {
        too_many = first_key.size() >= most;
        first_key.push_back(i);
      }
      value_of[static_cast<size_t>(i)] = it->second;
    }
    // This column and all later ones stay unranked; ranks already found for earlier columns are
    // kept.
    if (too_many) break;
    // The values in key order; values the comparison ties (another case of a
    // case-insensitive text, say) share a rank.
    const auto compare = [&](uint32_t x, uint32_t y) {
      // Each value is compared through the first key that holds it, which stands for all keys
      // sharing those bytes.
      return key_ref_.CompareColumnPart(j, items + first_key[x] * item_size,
                                        items + first_key[y] * item_size);
    };
    std::vector<uint32_t> values(first_key.size());
    for (size_t v = 0; v < values.size(); ++v) values[v] = static_cast<uint32_t>(v);
    std::sort(values.begin(), values.end(),
              [&](uint32_t x, uint32_t y) { return compare(x, y) < 0; });
    std::vector<uint32_t> rank_of_value(values.size());
    uint32_t rank = 0;
    for (size_t v = 0; v < values.size(); ++v) {
      // A rank goes up only where neighbours differ by the column's comparison. For example,
      // case-insensitive abc, ABC and b get ranks 0, 0 and 1.
      if (v > 0 && compare(values[v - 1], values[v]) != 0) ++rank;
      rank_of_value[values[v]] = rank;
    }
    // Value numbers are replaced by ranks, so the vector gives each entry its rank directly.
    for (uint32_t& value : value_of) value = rank_of_value[value];
    ranks.push_back(std::move(value_of));
    if (column.TruncationAllowance > 0 &&
        !EveryValueEndsInside(column, first_key, items, item_size)) {
      break;
    }
  }
  return ranks;
}

void TQELBTreeRecordIndex::DropIndex(int32_t session) {
  // With no tree this raises 20119. Afterwards the root is -1 in every definition SetRoot reaches.
  RequireTree(20119);
  Tree().Drop(session);
  SetRoot(-1, nullptr);
}

void TQELBTreeRecordIndex::EmptyIndex(int32_t session) {
  RequireTree(20120);
  Tree().Empty(session);
}

void TQELBTreeRecordIndex::OpenIndex(const TQELIndexDef& def) {
  TQELIndex::OpenIndex(def);
  // Opening rebuilds the key format from the definition, because nothing is read from the tree
  // itself.
  PrepareKeyFormat();
}

void TQELBTreeRecordIndex::RebuildIndex(TQELCursorState& cursor) {
  // Drops the old tree if any, then creates and builds a new one from a copy of the current
  // definition, using the cursor's session.
  if (Def().RootPage() != -1) DropIndex(cursor.SessionID());
  TQELIndexDef copy;
  copy.Assign(Def());
  CreateIndex(&cursor, copy);
}

bool TQELBTreeRecordIndex::GoFirst(int32_t session, TQELKeyPath& path) {
  RequireTree(20121);
  // descents_ counts walks from the root; stepping along an existing path does not add to it.
  ++descents_;
  return Tree().GoFirst(session, path);
}

bool TQELBTreeRecordIndex::GoLast(int32_t session, TQELKeyPath& path) {
  RequireTree(20122);
  ++descents_;
  return Tree().GoLast(session, path);
}

bool TQELBTreeRecordIndex::Step(int32_t session, bool jump, TQELKeyPath& path, bool forward) {
  // A jump goes to the first entry when moving forward and to the last when moving back, instead
  // of stepping.
  if (jump) return forward ? GoFirst(session, path) : GoLast(session, path);
  TQELBTree tree = Tree();
  return forward ? tree.Next(session, path) : tree.Prior(session, path);
}

TQELRecordID TQELBTreeRecordIndex::RecordIDAtPath(int32_t session, const TQELKeyPath& path) {
  // An empty path raises 20068 before any page is read.
  if (path.Count() == 0) throw EQELException(20068, kInvalidPosition);
  uint8_t ref[TQELRecordID::kSize];
  Tree().ReadEntry(session, path, nullptr, ref);
  return TQELRecordID::Load(ref);
}

void TQELBTreeRecordIndex::Found(int32_t session, const TQELKeyPath& path,
                                 TQELRecordRequest& request, int32_t table_state,
                                 TQELIndexPositionCache* cache) {
  request.Result = grFound;
  request.First = request.Last = false;
  request.RecordID = RecordIDAtPath(session, path);
  if (request.Buffer != nullptr) {
    const uint8_t direction = request.Direction;
    // With a buffer, the result becomes whatever the table's read reports. The caller's direction
    // is put back after the read.
    request.Result = static_cast<uint8_t>(
        Manager().Table().ReadRecordForIndex(session, request.RecordID, request.Buffer));
    request.Direction = direction;
  }
  if (cache != nullptr) {
    cache->IndexID = Def().ObjectID();
    cache->TableState = table_state;
    cache->RecordID = request.RecordID;
    // The cache keeps the path with the index, record ID and table state. The next GetRecord for
    // this record can reuse it when all three still match.
    cache->Path = path;
  }
}

void TQELBTreeRecordIndex::GetRecord(int32_t session, TQELRecordRequest& request,
                                     int32_t table_state, TQELIndexPositionCache* cache) {
  // Moves one entry away from the record in request.RecordID, or goes to an end when First or Last
  // is set. The current entry cannot be asked for.
  if (request.Direction == gdCurrent) {
    throw EQELException(20053, "Invalid 'get record' mode for index: grmCurrent");
  }
  RequireTree(20123);
  const bool forward = request.Direction == gdNext;
  TQELKeyPath path;
  if (request.First || request.Last) {
    const bool located = request.First ? GoFirst(session, path) : GoLast(session, path);
    if (!located) {
      request.Result = grNoRecord;
      return;
    }
    // The first (last) entry is the answer itself.
    Found(session, path, request, table_state, cache);
    return;
  }
  // A matching cache skips the search for the current record's entry.
  if (cache != nullptr && cache->Matches(Def().ObjectID(), request.RecordID, table_state) &&
      cache->Path.Count() > 0) {
    path = cache->Path;
  } else if (!FindRecordPath(session, request.RecordID, path, request.Buffer)) {
    request.Result = grNoRecord;
    return;
  }
  // Stepping past either end reports after-last or before-first rather than no record.
  if (!Step(session, false, path, forward)) {
    AnswerPastTheEnd(request, forward);
    return;
  }
  Found(session, path, request, table_state, cache);
}

void TQELBTreeRecordIndex::GetRecordByKey(int32_t session, TQELRecordRequest& request,
                                          int32_t table_state, TQELIndexPositionCache* cache) {
  RequireTree(20293);
  const bool forward = request.Direction == gdNext;
  EngineBuffer key;
  KeyOf(request.Buffer, key);
  TQELKeyPath path;
  ++descents_;
  // The seek is strict: moving forward finds the first key greater than the buffer's key, so
  // entries with an equal key are skipped.
  if (!Tree().Seek(session, forward, forward ? skGreater : skLess, key.data(), path)) {
    AnswerPastTheEnd(request, forward);
    return;
  }
  Found(session, path, request, table_state, cache);
}

bool TQELBTreeRecordIndex::FindRecordPath(int32_t session, const TQELRecordID& id,
                                          TQELKeyPath& path, const uint8_t* record) {
  RequireTree(20124);
  path.Clear();
  EngineBuffer key;
  KeyOf(record, key);
  // Key and record ID together pick one entry among equal keys.
  const auto ref = IDBytes(id);
  ++descents_;
  return Tree().FindEntry(session, key.data(), ref.data(), path);
}

int32_t TQELBTreeRecordIndex::ComparePaths(const TQELKeyPath* a, const TQELKeyPath* b) {
  // Each side has its own code, so a caller can tell which path was null.
  if (a == nullptr) throw EQELException(10384, "Nil pointer occured");
  if (b == nullptr) throw EQELException(10385, "Nil pointer occured");
  return qel::ComparePaths(*a, *b);
}

int64_t TQELBTreeRecordIndex::GetRecNo(int32_t session, const TQELRecordID& id,
                                       const uint8_t* record) {
  TQELKeyPath path;
  if (!FindRecordPath(session, id, path, record)) return -1;
  const TQELKeyPathEntry& leaf = path.Entry(path.Count() - 1);
  // Counts from 1. For example, item 2 of a leaf preceded by leaves of 10 and 12 entries is number
  // 3 + 22 = 25.
  int64_t number = leaf.ItemIndex + 1;
  int32_t page_no = -1;
  {
    TQELBTreePage page(Pages(), key_ref_, session, leaf.PageNo);
    page_no = page.PrevPage();
  }
  // Follows the leaves' back links, reading every earlier leaf. The cost grows with the number's
  // distance from the start.
  while (page_no != -1) {
    TQELBTreePage page(Pages(), key_ref_, session, page_no);
    number += page.ItemCount();
    page_no = page.PrevPage();
  }
  return number;
}

// n counts from 1. With leaves of 10 and 12 entries, n = 15 passes the first leaf (total 10) and
// takes item 15 - 10 - 1 = 4 of the second.
void TQELBTreeRecordIndex::GetRecordIDByRecNo(int32_t session, TQELRecordID& id, int64_t n) {
  TQELKeyPath path;
  if (!GoFirst(session, path)) {
    throw EQELException(20074, "Cannot retrieve record from empty index");
  }
  if (n >= 1) {
    int64_t total = 0;
    int32_t page_no = path.Entry(path.Count() - 1).PageNo;
    while (page_no != -1) {
      TQELBTreePage page(Pages(), key_ref_, session, page_no);
      const int32_t count = page.ItemCount();
      if (total + count >= n) {
        id = TQELRecordID::Load(page.ItemRef(static_cast<int32_t>(n - total - 1)));
        return;
      }
      total += count;
      page_no = page.NextPage();
    }
  }
  // Reached for n below 1 or above the number of entries.
  throw EQELException(20075, "Cannot set RecNo greater than RecordCount");
}

// Within each run of entries equal on the first columns, keeps the first whose bit is set and
// clears the bits of later ones. Entries with a clear bit are neither compared nor kept.
void TQELBTreeRecordIndex::RemoveDuplicates(int32_t session, TQELRecordBitmap* bitmap,
                                            int32_t columns) {
  if (bitmap == nullptr) throw EQELException(20076, "Pointer is nil");
  KeyFormatScope scope(key_ref_);
  key_ref_.ComparedColumns = ColumnsFor(columns);
  TQELKeyPath path;
  if (!GoFirst(session, path)) return;
  TQELBTree tree = Tree();
  const int32_t max_items = MaxItemsPerPage();
  EngineBuffer kept_key = key_ref_.NewKey();
  uint8_t kept_ref[TQELRecordID::kSize];
  EngineBuffer key = key_ref_.NewKey();
  uint8_t ref[TQELRecordID::kSize];
  bool have_kept = false;
  TQELBitsArray& bits = bitmap->Bits();
  do {
    // Turns the path into the entry's position, the index the bitmap uses for it.
    const int64_t position = path.PathToPosition(max_items);
    // Inside a do-while, continue jumps to the loop condition, so the walk still steps to the next
    // entry.
    if (position >= bits.Size() || !bits.Bit(position)) continue;
    tree.ReadEntry(session, path, key.data(), ref);
    if (have_kept &&
        key_ref_.CompareKeys(key.data(), kept_key.data(), kept_ref, ref, session, true) == 0) {
      bits.ClearBit(position);
      continue;
    }
    std::memcpy(kept_key.data(), key.data(), static_cast<size_t>(key_ref_.KeySize));
    std::memcpy(kept_ref, ref, sizeof ref);
    have_kept = true;
  } while (tree.Next(session, path));
}

bool TQELBTreeRecordIndex::SeekCondition(int32_t session, const TQELScanSearchCondition& condition,
                                         bool forward, bool partial, TQELKeyPath& path) {
  KeyFormatScope scope(key_ref_);
  // The compared columns and compare limits apply to this seek only; the scope puts them back
  // afterwards.
  key_ref_.ComparedColumns = ColumnsFor(condition.KeyCount);
  EngineBuffer key;
  KeyOf(condition.Key(), key);
  key_ref_.SetCompareLimits(condition.Key(), partial);
  path.Clear();
  ++descents_;
  return Tree().Seek(session, forward, condition.Kind, key.data(), path);
}

// Returns the next record ID of a scan, bounded by the start and end conditions when given. The
// first call fixes the end path, and later calls step from CurrentPath.
bool TQELBTreeRecordIndex::ScanNext(int32_t session, bool restart, TQELIndexScanState* scan,
                                    TQELRecordID& id, const uint8_t* record,
                                    const TQELScanSearchCondition* end,
                                    const TQELScanSearchCondition* start, bool forward) {
  if (scan == nullptr) throw EQELException(20077, "Pointer is nil");
  if (restart && scan->Started) throw EQELException(20078, "Index error: invalid params");
  RequireTree(20124);
  TQELKeyPath& current = scan->CurrentPath;
  bool step = !restart;
  // Positions the scan on a restart or first call. Otherwise CurrentPath is stepped from where the
  // last call left it.
  if (restart || !scan->Started) {
    if (start != nullptr) {
      TQELKeyPath bound;
      if (!SeekCondition(session, *start, forward, start->PartialKey, bound)) return false;
      if (restart) {
        current = bound;
      } else {
        TQELKeyPath at;
        if (!FindRecordPath(session, id, at, record)) return false;
        const int32_t c = qel::ComparePaths(at, bound);
        // At or past the bound in the scan's direction, the scan continues from the record's own
        // entry.
        if (forward ? c >= 0 : c <= 0) {
          current = at;
        } else {
          // The record lies before the bound: the scan begins on the bound
          // itself (stepping back from it and forth again would fail on the
          // tree's first entry).
          current = bound;
          step = false;
        }
      }
      if (!scan->Started && !scan->CallerChecksEnd) {
        // With no end condition, the start condition limits both ends. It is sought in the
        // opposite direction to find the last entry it matches.
        const TQELScanSearchCondition& last = end != nullptr ? *end : *start;
        TQELKeyPath end_path;
        if (!SeekCondition(session, last, !forward, last.PartialKey, end_path)) return false;
        scan->EndPath = std::make_unique<TQELKeyPath>(end_path);
      }
    } else if (restart) {
      if (!(forward ? GoFirst(session, current) : GoLast(session, current))) return false;
    } else if (!FindRecordPath(session, id, current, record)) {
      return false;
    }
  }
  if (step && !Step(session, false, current, forward)) return false;
  if (scan->EndPath) {
    // Stops once the current entry moves past the end path in the scan's direction; an entry on
    // the end path itself is still returned.
    const int32_t c = qel::ComparePaths(current, *scan->EndPath);
    if (forward ? c > 0 : c < 0) return false;
  }
  id = RecordIDAtPath(session, current);
  if (!scan->Started) {
    // Direction is stored as 1 for forward and 2 for backward.
    scan->Direction = forward ? 1 : 2;
    scan->Started = true;
  }
  return true;
}

int32_t TQELBTreeRecordIndex::CompareRecordKeys(const uint8_t* record1, const uint8_t* record2,
                                                int32_t columns) {
  EngineBuffer full1 = key_ref_.NewFullKey();
  EngineBuffer full2 = key_ref_.NewFullKey();
  // Full keys are built before the scope begins, using the format's settings at that point.
  key_ref_.MakeFullKey(record1, full1.data());
  key_ref_.MakeFullKey(record2, full2.data());
  KeyFormatScope scope(key_ref_);
  key_ref_.ComparedColumns = ColumnsFor(columns);
  // Every compare limit is set to -1 for this comparison only, and the scope restores the old
  // values.
  std::fill(key_ref_.CompareLimits.begin(), key_ref_.CompareLimits.end(), -1);
  return key_ref_.CompareFullKeys(full1.data(), full2.data());
}

int64_t TQELBTreeRecordIndex::EstimateRangeCount(int32_t session, const TQELScanSearchCondition& a,
                                                 const TQELScanSearchCondition& b, int64_t total) {
  RequireTree(20125);
  const TQELScanSearchCondition* low = nullptr;
  const TQELScanSearchCondition* high = nullptr;
  // Two conditions that bound the same side make no range: nothing narrows
  // the count.
  if (!RangeEnds(a, b, low, high)) return total;
  const TQELScanSearchCondition& lower = *low;
  const TQELScanSearchCondition& upper = *high;
  TQELKeyPath low_path;
  TQELKeyPath high_path;
  // Each bound is compared over its own columns.
  if (!SeekCondition(session, lower, true, lower.PartialKey, low_path)) return 0;
  if (!SeekCondition(session, upper, false, upper.PartialKey, high_path)) return 0;
  // The count is estimated from the share of the tree between the two paths. For example,
  // fractions 0.25 and 0.40 with 1000 records give 150.
  const double share = high_path.ApproximateFraction() - low_path.ApproximateFraction();
  const double estimate = std::nearbyint(share * static_cast<double>(total));
  // This also catches a NaN or negative share, giving 0. Estimates at or above total are capped at
  // total.
  if (!(estimate > 0)) return 0;
  if (estimate >= static_cast<double>(total)) return total;
  return static_cast<int64_t>(estimate);
}

bool TQELBTreeRecordIndex::IsUniqueForInsert(int32_t session, const uint8_t* record) {
  RequireTree(20126);
  // A non-unique index accepts every record. For unique and primary indexes, any entry with an
  // equal key makes the record a duplicate.
  if (!Def().Unique() && !Def().Primary()) return true;
  EngineBuffer key;
  KeyOf(record, key);
  TQELKeyPath path;
  ++descents_;
  return !Tree().Seek(session, true, skEqual, key.data(), path);
}

bool TQELBTreeRecordIndex::IsUniqueForUpdate(int32_t session, const uint8_t* old_record,
                                             const uint8_t* new_record) {
  // An update that keeps the key is accepted without a seek, since the record's own entry would
  // otherwise be found as a duplicate.
  if (CompareRecordKeys(old_record, new_record, -1) == 0) return true;
  return IsUniqueForInsert(session, new_record);
}

void TQELBTreeRecordIndex::InsertRecord(TQELCursorState& cursor) {
  RequireTree(20127);
  EngineBuffer key;
  KeyOf(cursor.RecordBuffer(), key);
  const auto ref = IDBytes(cursor.RecordID);
  ++descents_;
  Tree().Insert(cursor.SessionID(), key.data(), ref.data());
}

void TQELBTreeRecordIndex::DeleteRecord(TQELCursorState& cursor) {
  RequireTree(20127);
  EngineBuffer key;
  KeyOf(cursor.RecordBuffer(), key);
  const auto ref = IDBytes(cursor.RecordID);
  ++descents_;
  // A delete that finds no entry for this key and ID raises 20027.
  if (!Tree().Delete(cursor.SessionID(), key.data(), ref.data())) {
    throw EQELException(20027, kEntryNotFound);
  }
}

// Called once before the record changes and once after. The first call deletes the old key's entry
// and the second inserts the new one; both do nothing when the keys compare equal.
void TQELBTreeRecordIndex::UpdateRecord(TQELCursorState& cursor, bool before) {
  RequireTree(20127);
  if (CompareRecordKeys(cursor.OldRecordBuffer(), cursor.RecordBuffer(), -1) == 0) return;
  const auto ref = IDBytes(cursor.RecordID);
  EngineBuffer key;
  ++descents_;
  if (before) {
    KeyOf(cursor.OldRecordBuffer(), key);
    if (!Tree().Delete(cursor.SessionID(), key.data(), ref.data())) {
      throw EQELException(20250, kEntryNotFound);
    }
  } else {
    KeyOf(cursor.RecordBuffer(), key);
    Tree().Insert(cursor.SessionID(), key.data(), ref.data());
  }
}

void TQELBTreeRecordIndex::CheckTree(int32_t session) {
  RequireTree(20124);
  Tree().Check(session);
}

int32_t TQELBTreeRecordIndex::MaxItemsPerPage() {
  // For example, a 4096-byte data area with 16 bytes per key plus child reference gives 256.
  return Pages().DataSize() / (key_ref_.KeySize + TQELBTreeLayout::kChildRefSize);
}

// Descends from the root by the path's item indexes instead of trusting its page numbers. A bad
// index, or a leaf reached before the path's last level, raises 20068.
void TQELBTreeRecordIndex::GetRecordIDAtPath(int32_t session, const TQELKeyPath& path,
                                             TQELRecordID& id) {
  if (path.Count() == 0) throw EQELException(20068, kInvalidPosition);
  RequireTree(20124);
  int32_t page_no = Def().RootPage();
  for (int32_t level = 0; level < path.Count(); ++level) {
    TQELBTreePage page(Pages(), key_ref_, session, page_no);
    const int32_t index = path.Entry(level).ItemIndex;
    if (index < 0 || index >= page.ItemCount()) throw EQELException(20068, kInvalidPosition);
    if (page.IsLeaf()) {
      if (level != path.Count() - 1) throw EQELException(20068, kInvalidPosition);
      id = TQELRecordID::Load(page.ItemRef(index));
      return;
    }
    // The item index at this level picks the child page to descend into.
    page_no = page.ChildPage(index);
  }
  throw EQELException(20068, kInvalidPosition);
}

std::unique_ptr<TQELIndex> TQELBTreeRecordIndexFactory::CreateIndexObject(
    TQELBaseIndexManager& manager) const {
  return std::make_unique<TQELBTreeRecordIndex>(manager);
}

const TQELIndexFactory& DefaultIndexFactory() {
  // A function-local static is built once, on first use, and shared by every caller.
  static const TQELBTreeRecordIndexFactory factory;
  return factory;
}

}  // namespace qel
