// The owner's view of one tree: operations start at the pinned root.
#include "engine/index/btree.h"

#include <algorithm>
#include <cstring>

#include "engine/codec/qel_exception.h"
#include "engine/index/btree_page.h"

namespace qel {

namespace {

// The fewest items a page must hold, enforced by CheckItemsFitPage.
constexpr int32_t kMinItemsPerPage = 4;

}  // namespace

// Sizes an item as the larger of a leaf item (key plus ref) and a node item (key plus child
// reference). It throws 10530 unless the key size is positive and kMinItemsPerPage such items fit
// after the page header.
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

// Checks the key layout before allocating, so an oversized key allocates no page. It returns the
// new root's page number, which is also stored in root_page_.
int32_t TQELBTree::Create(int32_t session) {
  CheckItemsFitPage(key_ref_, manager_.DataSize());
  TQELBTreePage root(manager_, key_ref_, session, TQELBTreePage::NewPage{});
  root.InitEmptyRoot();
  root.MarkDirty();
  root_page_ = root.PageNo();
  return root_page_;
}

// Each entry point opens the page at root_page_ and lets it walk down. Insert and Delete need no
// result path, so they use a local one.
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

// Clears the caller's path first, so it holds only the steps of this search afterwards.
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

// Works from the caller's path, not the root, and uses step_codes_ for its error codes.
bool TQELBTree::Next(int32_t session, TQELKeyPath& path) {
  return NextEntry(manager_, session, path, step_codes_);
}

bool TQELBTree::Prior(int32_t session, TQELKeyPath& path) {
  return PriorEntry(manager_, session, path, step_codes_);
}

// The path's last step must be a leaf slot below the page's item count. An empty or stale path
// throws step_codes_.EmptyNext. A null key or ref skips that copy.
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

// Frees the tree's pages with flag true, then re-initialises the same root page, so root_page_
// stays valid.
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

// Checks the tree by walking it from the root with a fresh path.
void TQELBTree::Check(int32_t session) {
  TQELBTreePage root(manager_, key_ref_, session, root_page_);
  TQELKeyPath path;
  root.CheckTree(session, path);
}

}  // namespace qel
