// The owner's view of one tree: operations start at the pinned root.
#include "engine/index/btree/btree.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/codec/byte_io.h"
#include "engine/codec/qel_exception.h"
#include "engine/index/btree/btree_page.h"

namespace qel {

namespace {

// The fewest items a page must hold, enforced by CheckItemsFitPage.
constexpr int32_t kMinItemsPerPage = 4;

}  // namespace

// Takes the larger of a leaf item (KeySize + RefSize) and a node item (KeySize + kChildRefSize)
// and requires kMinItemsPerPage of them in data_size minus the header. A non-positive key size
// also throws 10530.
void CheckItemsFitPage(const TQELBTreeKeyRef& key_ref, int32_t data_size) {
  const int32_t leaf_item = key_ref.KeySize + key_ref.RefSize;
  const int32_t node_item = key_ref.KeySize + TQELBTreeLayout::kChildRefSize;
  const int32_t item = std::max(leaf_item, node_item);
  const int32_t room = data_size - TQELBTreeLayout::kHeaderSize;
  if (key_ref.KeySize <= 0 || item * kMinItemsPerPage > room) {
    throw EQELException(10530,
                        "Index key too long: %d-byte items, of which a %d-byte page must hold "
                        "at least %d",
                        {item, data_size, kMinItemsPerPage});
  }
}

TQELBTree::TQELBTree(TQELPageManager& manager, TQELBTreeKeyRef& key_ref, int32_t root_page,
                     const TQELPathStepCodes& step_codes)
    : manager_(manager), key_ref_(key_ref), root_page_(root_page), step_codes_(step_codes) {}

// Checks the key layout before the new page is allocated. It then stores and returns the root page
// number.
int32_t TQELBTree::Create(int32_t session) {
  CheckItemsFitPage(key_ref_, manager_.DataSize());
  TQELBTreePage root(manager_, key_ref_, session, TQELBTreePage::NewPage{});
  root.InitEmptyRoot();
  root.MarkDirty();
  root_page_ = root.PageNo();
  return root_page_;
}

void TQELBTree::Insert(int32_t session, const uint8_t* key, const uint8_t* ref) {
  TQELBTreePage root(manager_, key_ref_, session, root_page_);
  TQELKeyPath path;
  root.Insert(session, key, path, ref);
}

bool TQELBTree::Delete(int32_t session, const uint8_t* key, const uint8_t* ref) {
  TQELBTreePage root(manager_, key_ref_, session, root_page_);
  TQELKeyPath path;
  return root.Delete(session, key, path, ref);
}

bool TQELBTree::FindEntry(int32_t session, const uint8_t* key, const uint8_t* ref,
                          TQELKeyPath& path) {
  TQELBTreePage root(manager_, key_ref_, session, root_page_);
  path.Clear();
  return root.FindEntry(session, key, path, ref);
}

bool TQELBTree::Seek(int32_t session, bool forward, int32_t kind, const uint8_t* key,
                     TQELKeyPath& path) {
  TQELBTreePage root(manager_, key_ref_, session, root_page_);
  path.Clear();
  return root.Seek(session, forward, path, kind, key);
}

bool TQELBTree::GoFirst(int32_t session, TQELKeyPath& path) {
  TQELBTreePage root(manager_, key_ref_, session, root_page_);
  path.Clear();
  return root.GoFirst(session, path);
}

bool TQELBTree::GoLast(int32_t session, TQELKeyPath& path) {
  TQELBTreePage root(manager_, key_ref_, session, root_page_);
  path.Clear();
  return root.GoLast(session, path);
}

bool TQELBTree::Next(int32_t session, TQELKeyPath& path) {
  return NextEntry(manager_, session, path, step_codes_);
}

bool TQELBTree::Prior(int32_t session, TQELKeyPath& path) {
  return PriorEntry(manager_, session, path, step_codes_);
}

void TQELBTree::ReadEntry(int32_t session, const TQELKeyPath& path, uint8_t* key, uint8_t* ref) {
  if (path.Count() == 0)
    throw EQELException(step_codes_.EmptyNext, "Index error: invalid position");
  const TQELKeyPathEntry& leaf = path.Entry(path.Count() - 1);
  TQELBTreePage page(manager_, key_ref_, session, leaf.PageNo);
  if (!page.IsLeaf() || leaf.ItemIndex < 0 || leaf.ItemIndex >= page.ItemCount()) {
    throw EQELException(step_codes_.EmptyNext, "Index error: invalid position");
  }
  if (key != nullptr) {
    std::memcpy(key, page.ItemKey(leaf.ItemIndex), static_cast<size_t>(page.KeySize()));
  }
  if (ref != nullptr) {
    std::memcpy(ref, page.ItemRef(leaf.ItemIndex), static_cast<size_t>(page.RefSize()));
  }
}

// Fills an empty tree bottom-up from `count` leaf items packed back to back, each KeySize +
// RefSize bytes, in the order given. Items fill the leaves. Each level's first keys and page
// numbers then become the level above, until they fit in the root page, which keeps root_page_. A
// root that is not an empty leaf throws 10531. A count of zero or less changes nothing.
void TQELBTree::BulkLoad(int32_t session, const uint8_t* items, int64_t count) {
  TQELBTreePage root(manager_, key_ref_, session, root_page_);
  if (!root.IsLeaf() || root.ItemCount() != 0) {
    throw EQELException(10531, "Index bulk load needs an empty tree");
  }
  if (count <= 0) return;
  const int32_t key_size = key_ref_.KeySize;
  const int32_t room = manager_.DataSize() - TQELBTreeLayout::kHeaderSize;

  // One level: the pages made and the first key of each (the separator its
  // parent gets).
  struct Level {
    std::vector<int32_t> pages;
    std::vector<uint8_t> first_keys;
  };
  // Spreads `n` items over the fewest pages of `capacity` items, evenly, so
  // no page is left nearly empty; `fill` writes item j into page slot i.
  auto build_level = [&](int64_t n, int32_t capacity, bool leaf, auto&& fill) {
    Level level;
    // Fewest pages by ceiling division: 10 items at capacity 4 give (10 + 3) / 4 = 3 pages.
    const int64_t page_count = (n + capacity - 1) / capacity;
    // One page's worth is left for the caller to write into the root, so no new page is made.
    if (page_count == 1) return level;  // the root takes these items
    int64_t next = 0;
    int32_t previous = -1;
    TQELBTreePage* previous_page = nullptr;
    // Keeps the previous page object alive so the next iteration can set its next link.
    // Reassigning it releases the page before.
    std::unique_ptr<TQELBTreePage> held;
    for (int64_t p = 0; p < page_count; ++p) {
      // Spreads the remainder over the first pages: 10 items over 3 pages take 4, 3, 3.
      const int64_t take = n / page_count + (p < n % page_count ? 1 : 0);
      auto page =
          std::make_unique<TQELBTreePage>(manager_, key_ref_, session, TQELBTreePage::NewPage{});
      page->SetIsLeaf(leaf);
      page->SetPrevPage(previous);
      // Writes the key size as 16-bit little-endian at the kKeySize offset of each new page.
      StoreLE<uint16_t>(page->Page()->Data() + TQELBTreeLayout::kKeySize,
                        static_cast<uint16_t>(key_size));
      for (int64_t j = 0; j < take; ++j) fill(*page, static_cast<int32_t>(j), next + j);
      page->SetItemCount(static_cast<int32_t>(take));
      page->MarkDirty();
      page->AssertWhole(session);
      if (previous_page != nullptr) previous_page->SetNextPage(page->PageNo());
      level.pages.push_back(page->PageNo());
      // The page's first key becomes its separator in the parent level.
      level.first_keys.insert(level.first_keys.end(), page->ItemKey(0),
                              page->ItemKey(0) + key_size);
      previous = page->PageNo();
      held = std::move(page);
      previous_page = held.get();
      next += take;
    }
    return level;
  };

  const int32_t leaf_item = key_size + key_ref_.RefSize;
  // Capacity is whole items per page room. Leaves hold key+ref items, and nodes hold key+child
  // items.
  const int32_t leaf_capacity = room / leaf_item;
  const int32_t node_capacity = room / (key_size + TQELBTreeLayout::kChildRefSize);
  auto put_leaf_item = [&](TQELBTreePage& page, int32_t slot, int64_t j) {
    // Copies key and ref as one leaf_item block, starting at the slot's key.
    std::memcpy(page.ItemKey(slot), items + j * leaf_item, static_cast<size_t>(leaf_item));
  };
  Level level = build_level(count, leaf_capacity, true, put_leaf_item);
  // All items fit one page, so they go straight into the root leaf.
  if (level.pages.empty()) {
    for (int64_t j = 0; j < count; ++j) {
      put_leaf_item(root, static_cast<int32_t>(j), j);
    }
    root.SetItemCount(static_cast<int32_t>(count));
    root.MarkDirty();
    root.AssertWhole(session);
    return;
  }
  for (;;) {
    const Level& below = level;
    auto put_child = [&](TQELBTreePage& page, int32_t slot, int64_t j) {
      page.SetItemKey(slot, below.first_keys.data() + j * key_size);
      uint8_t child[TQELBTreeLayout::kChildRefSize];
      // The child's page number is stored little-endian as its ref.
      StoreLE<int32_t>(child, below.pages[static_cast<size_t>(j)]);
      page.SetItemRef(slot, child);
    };
    const int64_t n = static_cast<int64_t>(below.pages.size());
    Level above = build_level(n, node_capacity, false, put_child);
    // The children fit one page, so the root becomes an internal node holding them.
    if (above.pages.empty()) {
      // The top level: its children go straight into the root page.
      root.SetIsLeaf(false);
      for (int64_t j = 0; j < n; ++j) put_child(root, static_cast<int32_t>(j), j);
      root.SetItemCount(static_cast<int32_t>(n));
      // Slot 0's key, written by put_child, is set again with nullptr.
      root.SetItemKey(0, nullptr);
      root.MarkDirty();
      root.AssertWhole(session);
      return;
    }
    // The pages just built become the children of the next pass.
    level = std::move(above);
  }
}

// Frees the tree with flag true and re-initialises the same root page, so root_page_ stays valid.
void TQELBTree::Empty(int32_t session) {
  TQELBTreePage root(manager_, key_ref_, session, root_page_);
  root.FreeTree(session, true);
  root.InitEmptyRoot();
  root.MarkDirty();
}

void TQELBTree::Drop(int32_t session) {
  {
    TQELBTreePage root(manager_, key_ref_, session, root_page_);
    root.FreeTree(session, false);
  }
  root_page_ = -1;
}

// Checks the whole tree from the root with a fresh path.
void TQELBTree::Check(int32_t session) {
  TQELBTreePage root(manager_, key_ref_, session, root_page_);
  TQELKeyPath path;
  root.CheckTree(session, path);
}

}  // namespace qel
