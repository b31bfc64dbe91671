// Page indexes: entries (page number → 16-bit value) in a B-tree, with the
// searches disk tables need for placing records and small BLOBs and for
// numbering records in page order.
#include "engine/index/tables/btree_page_index.h"

#include "engine/codec/byte_io.h"
#include "engine/codec/qel_exception.h"
#include "engine/index/btree/btree_page.h"

namespace qel {

namespace {

// Keeps a 16-bit count per page number in a B-tree whose keys are little-endian page numbers and
// whose references are the counts. Every operation builds a fresh TQELBTree view over root_
// through Tree(). Locate seeks an exact key, and the *AtPath methods read or write the entry its
// path ends on. AddToPage and SubtractFromPage keep each page's count and remove the entry when it
// reaches zero, while each subclass's HasRoom decides what room means. The record subclass walks
// entries in page order to turn record positions into page and ordinal and back.
constexpr char kInvalidPosition[] = "Index error: invalid position";
constexpr char kIndexInvalidPageNumber[] = "Index error: invalid page number";
constexpr char kInvalidPageNumber[] = "Invalid page number";

// Builds the 4-byte little-endian key the page key format compares as a signed number.
std::array<uint8_t, 4> PageKey(int32_t page_no) {
  std::array<uint8_t, 4> key{};
  StoreLE<int32_t>(key.data(), page_no);
  return key;
}

// Only the low 16 bits are stored, so ValueAtPath reads back 0..65535. For example, 65537 is kept
// as 1.
std::array<uint8_t, 2> ValueRef(int32_t value) {
  std::array<uint8_t, 2> ref{};
  StoreLE<uint16_t>(ref.data(), static_cast<uint16_t>(value));
  return ref;
}

}  // namespace

TQELBTreePageIndex::TQELBTreePageIndex(TQELPageManager& manager) : manager_(manager) {}

// A new view is made per call around the current root_. It is not kept between calls, so a root
// changed by SetRootPage or CreateIndex is used at once.
TQELBTree TQELBTreePageIndex::Tree() {
  return TQELBTree(manager_, key_ref_, root_, kPageIndexStepCodes);
}

// A root of -1 means no tree exists. Each caller passes its own error code so failures can be told
// apart.
void TQELBTreePageIndex::RequireRoot(int32_t code) const {
  if (root_ == -1) throw EQELException(code, kIndexInvalidPageNumber);
}

// Create returns the new root page number, which becomes root_. The owner must save it with the
// table.
void TQELBTreePageIndex::CreateIndex(int32_t session) { root_ = Tree().Create(session); }

// Dropping with no tree does nothing. Resetting root_ afterwards makes later calls raise their
// no-tree codes.
void TQELBTreePageIndex::DropIndex(int32_t session) {
  if (root_ == -1) return;
  Tree().Drop(session);
  root_ = -1;
}

// Emptying keeps the root page, unlike DropIndex, so root_ stays valid.
void TQELBTreePageIndex::EmptyIndex(int32_t session) {
  if (root_ == -1) return;
  Tree().Empty(session);
}

bool TQELBTreePageIndex::Locate(int32_t session, int32_t page_no, TQELKeyPath& path) {
  RequireRoot(20117);
  const auto key = PageKey(page_no);
  // An exact, forward seek. On success the path ends on the page's entry and can be handed to the
  // *AtPath methods.
  return Tree().Seek(session, true, skEqual, key.data(), path);
}

int32_t TQELBTreePageIndex::ValueAtPath(int32_t session, const TQELKeyPath& path) {
  if (path.Count() == 0) throw EQELException(20107, kInvalidPosition);
  uint8_t ref[2];
  // Only the reference part (the count) is read; the key is skipped by passing null.
  Tree().ReadEntry(session, path, nullptr, ref);
  return LoadLE<uint16_t>(ref);
}

int32_t TQELBTreePageIndex::PageAtPath(int32_t session, const TQELKeyPath& path) {
  if (path.Count() == 0) throw EQELException(20103, kInvalidPosition);
  uint8_t key[4];
  Tree().ReadEntry(session, path, key, nullptr);
  return LoadLE<int32_t>(key);
}

void TQELBTreePageIndex::SetValueAtPath(int32_t session, const TQELKeyPath& path, int32_t value) {
  if (path.Count() == 0) throw EQELException(20108, kInvalidPosition);
  // The path's last entry is the leaf and item the seek ended on.
  const TQELKeyPathEntry& leaf = path.Entry(path.Count() - 1);
  TQELBTreePage page(manager_, key_ref_, session, leaf.PageNo);
  // The page is reread and the item index is checked against it, so a stale or non-leaf path
  // raises 20108 instead of writing outside the page.
  if (!page.IsLeaf() || leaf.ItemIndex < 0 || leaf.ItemIndex >= page.ItemCount()) {
    throw EQELException(20108, kInvalidPosition);
  }
  const auto ref = ValueRef(value);
  // The count is rewritten in place. The key is unchanged, so the entry keeps its place in the
  // tree. MarkDirty makes the session's page copy be written.
  page.SetItemRef(leaf.ItemIndex, ref.data());
  page.MarkDirty();
}

// No tree gives -1 rather than an error code. For the record index, HasRoom ignores amount and
// only asks whether the count is below RecordsPerPage.
int32_t TQELBTreePageIndex::FindPageWithRoom(int32_t session, int32_t amount) {
  if (root_ == -1) return -1;
  TQELBTree tree = Tree();
  TQELKeyPath path;
  // The last leaf from its end, then the first leaf from its start: the
  // pages a table grew last, and those it began with. Each leaf is read
  // once, its entries straight from the pinned page.
  auto scan_leaf = [&](bool from_end) {
    // The leaf is the page the path currently ends on, after GoLast or GoFirst.
    TQELBTreePage leaf(manager_, key_ref_, session, path.Entry(path.Count() - 1).PageNo);
    const int32_t count = leaf.ItemCount();
    for (int32_t k = 0; k < count; ++k) {
      // With count 4, from_end visits items 3, 2, 1, 0; otherwise it visits 0, 1, 2, 3.
      const int32_t i = from_end ? count - 1 - k : k;
      if (HasRoom(LoadLE<uint16_t>(leaf.ItemRef(i)), amount)) {
        return LoadLE<int32_t>(leaf.ItemKey(i));
      }
    }
    return -1;
  };
  if (tree.GoLast(session, path)) {
    const int32_t found = scan_leaf(true);
    if (found != -1) return found;
  }
  // When the tree has a single leaf, GoFirst reaches the same leaf just scanned from its end, so
  // this second pass finds nothing new.
  if (tree.GoFirst(session, path)) return scan_leaf(false);
  return -1;
}

void TQELBTreePageIndex::AddToPage(int32_t session, int32_t amount, int32_t page_no) {
  RequireRoot(20118);
  TQELKeyPath path;
  // A page not yet in the index is entered with amount as its count without asking HasRoom.
  if (!Locate(session, page_no, path)) {
    const auto key = PageKey(page_no);
    const auto ref = ValueRef(amount);
    Tree().Insert(session, key.data(), ref.data());
    return;
  }
  const int32_t value = ValueAtPath(session, path);
  // Record index with RecordsPerPage 5: a page holding 5 is refused with 20106, while one holding
  // 4 rises to 5.
  if (!HasRoom(value, amount)) {
    throw EQELException(20106, "Cannot add data item to page. Page is full");
  }
  SetValueAtPath(session, path, value + amount);
}

void TQELBTreePageIndex::SubtractFromPage(int32_t session, int32_t amount, int32_t new_value,
                                          int32_t page_no) {
  if (root_ == -1) throw EQELException(20110, kInvalidPageNumber);
  TQELKeyPath path;
  if (!Locate(session, page_no, path)) throw EQELException(20111, kInvalidPageNumber);
  const int32_t value = ValueAtPath(session, path);
  // A new_value of -1 means subtract amount. For example, value 3 minus amount 5 gives 0, and the
  // entry is removed below.
  if (new_value == -1) {
    if (value == 0) throw EQELException(20112, "Index error: page is empty");
    // A value never goes below zero: what is not there cannot be taken.
    new_value = value > amount ? value - amount : 0;
  }
  // Any nonzero new_value is written as is, even above the current count.
  if (new_value != 0) {
    SetValueAtPath(session, path, new_value);
    return;
  }
  const auto key = PageKey(page_no);
  // The delete is given the entry's stored count as its reference, so it matches the exact entry
  // found above.
  const auto ref = ValueRef(value);
  Tree().Delete(session, key.data(), ref.data());
}

// Without a tree this raises 20115, while an empty tree returns false and leaves page_no
// untouched.
bool TQELBTreeRecordPageIndex::FirstPage(int32_t session, int32_t& page_no) {
  RequireRoot(20115);
  TQELKeyPath path;
  if (!Tree().GoFirst(session, path)) return false;
  page_no = PageAtPath(session, path);
  return true;
}

bool TQELBTreeRecordPageIndex::LastPage(int32_t session, int32_t& page_no) {
  RequireRoot(20116);
  TQELKeyPath path;
  if (!Tree().GoLast(session, path)) return false;
  page_no = PageAtPath(session, path);
  return true;
}

// The page must itself have an entry: Locate positions the path on it before stepping.
bool TQELBTreeRecordPageIndex::NextPage(int32_t session, int32_t page_no, int32_t& next) {
  TQELKeyPath path;
  if (root_ == -1 || !Locate(session, page_no, path)) {
    throw EQELException(20104, kInvalidPageNumber);
  }
  if (!Tree().Next(session, path)) return false;
  next = PageAtPath(session, path);
  return true;
}

bool TQELBTreeRecordPageIndex::PriorPage(int32_t session, int32_t page_no, int32_t& prior) {
  TQELKeyPath path;
  if (root_ == -1 || !Locate(session, page_no, path)) {
    throw EQELException(20105, kInvalidPageNumber);
  }
  if (!Tree().Prior(session, path)) return false;
  prior = PageAtPath(session, path);
  return true;
}

// A forward seek for the first key strictly greater than page_no, so this works whether or not
// page_no is present.
bool TQELBTreeRecordPageIndex::PageAfter(int32_t session, int32_t page_no, int32_t& next) {
  if (root_ == -1) return false;
  const auto key = PageKey(page_no);
  TQELKeyPath path;
  if (!Tree().Seek(session, true, skGreater, key.data(), path)) return false;
  next = PageAtPath(session, path);
  return true;
}

bool TQELBTreeRecordPageIndex::PageBefore(int32_t session, int32_t page_no, int32_t& prior) {
  if (root_ == -1) return false;
  const auto key = PageKey(page_no);
  TQELKeyPath path;
  // A backward seek for the nearest key strictly below page_no.
  if (!Tree().Seek(session, false, skLess, key.data(), path)) return false;
  prior = PageAtPath(session, path);
  return true;
}

// Adds up counts in page order until position falls inside a page. With counts {2, 5, 1, 3},
// position 6 passes page 1 (total 2) and lands in page 2 at ordinal 6 - 2 = 4.
void TQELBTreeRecordPageIndex::PositionToPage(int32_t session, int64_t position, int32_t& page_no,
                                              int32_t& ordinal) {
  TQELBTree tree = Tree();
  TQELKeyPath path;
  int64_t total = 0;
  if (root_ != -1 && position >= 0 && tree.GoFirst(session, path)) {
    do {
      const int32_t value = ValueAtPath(session, path);
      if (position < total + value) {
        page_no = PageAtPath(session, path);
        ordinal = static_cast<int32_t>(position - total);
        return;
      }
      total += value;
    } while (tree.Next(session, path));
  }
  // Reached with no tree, a negative position, an empty index, or a position at or past the sum of
  // all counts.
  throw EQELException(20113, "Cannot set RecNo greater than RecordCount");
}

int64_t TQELBTreeRecordPageIndex::PageToPosition(int32_t session, int32_t page_no,
                                                 int32_t ordinal) {
  TQELKeyPath path;
  if (root_ == -1 || !Locate(session, page_no, path)) {
    throw EQELException(20114, kInvalidPageNumber);
  }
  TQELBTree tree = Tree();
  int64_t before = 0;
  while (tree.Prior(session, path)) before += ValueAtPath(session, path);
  return before + ordinal;
}

// The sum walks every entry, and an index with no tree sums to 0. The message reports both totals.
void TQELBTreeRecordPageIndex::VerifyTotal(int32_t session, int64_t expected) {
  int64_t sum = 0;
  TQELBTree tree = Tree();
  TQELKeyPath path;
  if (root_ != -1 && tree.GoFirst(session, path)) {
    do {
      sum += ValueAtPath(session, path);
    } while (tree.Next(session, path));
  }
  if (sum != expected) {
    throw EQELException(20292,
                        "Invalid table RecordPageIndex or MostUpdated. "
                        "RecordPageIndex.RecordCount=%d, MostUpdated.RecordCount=%d",
                        {sum, expected});
  }
}

bool TQELBTreeBlobPageIndex::HasRoom(int32_t value, int32_t amount) const {
  // The comparison is strict. For example, if DataSize() - 2 were 4000, a page at 3900 could take
  // at most 99 more bytes.
  return value + amount < manager_.DataSize() - 2;
}

// Both a missing tree and a missing entry give -1.
int32_t TQELBTreeBlobPageIndex::ValueOfPage(int32_t session, int32_t page_no) {
  if (root_ == -1) return -1;
  TQELKeyPath path;
  if (!Locate(session, page_no, path)) return -1;
  return ValueAtPath(session, path);
}

}  // namespace qel
