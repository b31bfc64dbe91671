// The B-tree page view: header fields, item access and block moves of items,
// and the hand-over of tree operations to the page's controller.
#include "engine/index/btree/btree_page.h"

#include <cstring>

#include "engine/codec/byte_io.h"
#include "engine/codec/qel_exception.h"
#include "engine/index/btree/btree_checker.h"

namespace qel {

// Delegates to the constructor that takes a pinned page, so the one pin GetPage returns is handed
// to pin_ and released when the view goes.
TQELBTreePage::TQELBTreePage(TQELPageManager& manager, TQELBTreeKeyRef& key_ref, int32_t session,
                             int32_t page_no)
    : TQELBTreePage(manager, key_ref,
                    manager.GetPage(session, page_no, true, TQELBTreeLayout::kPageType)) {}

TQELBTreePage::TQELBTreePage(TQELPageManager& manager, TQELBTreeKeyRef& key_ref, int32_t session,
                             NewPage)
    : TQELBTreePage(manager, key_ref, manager.AddPage(session, TQELBTreeLayout::kPageType)) {
  // The header is blank here, KeySize and IsLeaf included, so ItemSize is not usable until
  // CopyItemsFrom copies another page's header in.
  InitPage();
}

// leaf_ and node_ are bound to this view; data_ starts at the pinned buffer but may later point to
// the scratch copy, so every item access goes through data_.
TQELBTreePage::TQELBTreePage(TQELPageManager& manager, TQELBTreeKeyRef& key_ref, TQELPage* pinned)
    : manager_(&manager),
      key_ref_(&key_ref),
      pin_(manager, pinned),
      data_size_(pinned->DataSize()),
      data_(pinned->Data()),
      leaf_(*this),
      node_(*this) {}

TQELBTreePage::~TQELBTreePage() = default;

int32_t TQELBTreePage::PrevPage() const {
  return LoadLE<int32_t>(data_ + TQELBTreeLayout::kPrevPage);
}
void TQELBTreePage::SetPrevPage(int32_t page_no) {
  StoreLE<int32_t>(data_ + TQELBTreeLayout::kPrevPage, page_no);
}
int32_t TQELBTreePage::NextPage() const {
  return LoadLE<int32_t>(data_ + TQELBTreeLayout::kNextPage);
}
void TQELBTreePage::SetNextPage(int32_t page_no) {
  StoreLE<int32_t>(data_ + TQELBTreeLayout::kNextPage, page_no);
}
int32_t TQELBTreePage::KeySize() const {
  return LoadLE<uint16_t>(data_ + TQELBTreeLayout::kKeySize);
}
int32_t TQELBTreePage::ItemCount() const {
  return LoadLE<uint16_t>(data_ + TQELBTreeLayout::kItemCount);
}
void TQELBTreePage::SetItemCount(int32_t count) {
  StoreLE<uint16_t>(data_ + TQELBTreeLayout::kItemCount, static_cast<uint16_t>(count));
}
int32_t TQELBTreePage::ExtraSize() const {
  return LoadLE<uint16_t>(data_ + TQELBTreeLayout::kExtraSize);
}

int32_t TQELBTreePage::RefSize() const {
  // Because the reference size follows IsLeaf, flipping IsLeaf changes ItemSize; SplitRoot empties
  // the page before turning it into a node.
  return IsLeaf() ? key_ref_->RefSize : TQELBTreeLayout::kChildRefSize;
}

int32_t TQELBTreePage::ItemSize() const {
  // Example: a node with 8-byte keys has items of 8 + 4 = 12 bytes, or 18 when WideItems is set.
  return KeySize() + RefSize() + (WideItems() != 0 ? TQELBTreeLayout::kWideItemExtra : 0);
}

// Example: data size 100, no extra, 12-byte items: with 6 items, 18 + 7 * 12 = 102 > 100, so the
// page is full; with 7 items, 18 + 84 = 102 and it is over capacity.
bool TQELBTreePage::IsFull() const {
  return TQELBTreeLayout::kHeaderSize + ExtraSize() + (ItemCount() + 1) * ItemSize() > data_size_;
}

bool TQELBTreePage::IsOverCapacity() const {
  return TQELBTreeLayout::kHeaderSize + ExtraSize() + ItemCount() * ItemSize() > data_size_;
}

// The half is rounded down: with the numbers above, (100 - 18) / 2 = 41, so 3 items (36 bytes) are
// underfull and 4 (48) are not.
bool TQELBTreePage::IsUnderfull() const {
  return ItemCount() * ItemSize() < (data_size_ - ExtraSize() - TQELBTreeLayout::kHeaderSize) / 2;
}

// There is no bounds check; index ItemCount() addresses the slot just past the last item, which
// InsertItem and AppendItemsFrom write into.
uint8_t* TQELBTreePage::ItemAt(int32_t index) const {
  return data_ + TQELBTreeLayout::kHeaderSize + ExtraSize() + index * ItemSize();
}

uint8_t* TQELBTreePage::ItemKey(int32_t index) const { return ItemAt(index); }
uint8_t* TQELBTreePage::ItemRef(int32_t index) const { return ItemAt(index) + KeySize(); }
// Reads the reference as a little-endian 32-bit number, which is meaningful only on a node.
int32_t TQELBTreePage::ChildPage(int32_t index) const { return LoadLE<int32_t>(ItemRef(index)); }

void TQELBTreePage::SetItemKey(int32_t index, const uint8_t* key) {
  uint8_t* target = ItemKey(index);
  if (key == nullptr) {
    std::memset(target, 0, static_cast<size_t>(KeySize()));
  } else {
    std::memcpy(target, key, static_cast<size_t>(KeySize()));
  }
}

void TQELBTreePage::SetItemRef(int32_t index, const uint8_t* ref) {
  std::memcpy(ItemRef(index), ref, static_cast<size_t>(RefSize()));
}

// After the switch, every item access works on the scratch copy, and the pinned buffer keeps its
// old contents until SettleOverflow.
void TQELBTreePage::MoveToOverflow() {
  const int32_t item_size = ItemSize();
  overflow_.Allocate(data_size_ + item_size);
  std::memcpy(overflow_.data(), data_, static_cast<size_t>(data_size_));
  data_ = overflow_.data();
}

// Only data_size_ bytes are copied back, so the caller must first cut ItemCount so that the items
// fit; SplitRoot sets it to 0, and SplitPage to n / 2.
void TQELBTreePage::SettleOverflow() {
  if (overflow_.empty()) return;
  uint8_t* page_data = pin_->Data();
  std::memcpy(page_data, overflow_.data(), static_cast<size_t>(data_size_));
  data_ = page_data;
  overflow_.Free();
}

void TQELBTreePage::InsertItem(int32_t index, const uint8_t* key, const uint8_t* ref) {
  // The scratch copy has room for exactly one extra item, so a full page takes a single insert
  // before a split settles it.
  if (IsFull() && overflow_.empty()) MoveToOverflow();
  const int32_t count = ItemCount();
  const int32_t item_size = ItemSize();
  uint8_t* at = ItemAt(index);
  // Shifts the count - index items from the gap onward; when index equals count, nothing moves.
  // Example: with count 3 and index 1, two items shift.
  std::memmove(at + item_size, at, static_cast<size_t>((count - index) * item_size));
  // Zeroing the whole item clears the wide-item extra bytes too, and leaves the zero key when key
  // is null.
  std::memset(at, 0, static_cast<size_t>(item_size));
  if (key != nullptr) std::memcpy(at, key, static_cast<size_t>(KeySize()));
  std::memcpy(at + KeySize(), ref, static_cast<size_t>(RefSize()));
  SetItemCount(count + 1);
}

void TQELBTreePage::RemoveItem(int32_t index) {
  const int32_t count = ItemCount();
  if (count <= 0) throw EQELException(20025, "Index error: page is empty");
  const int32_t item_size = ItemSize();
  uint8_t* at = ItemAt(index);
  // Moves the count - index - 1 items after the removed one down over it.
  std::memmove(at, at + item_size, static_cast<size_t>((count - index - 1) * item_size));
  SetItemCount(count - 1);
}

void TQELBTreePage::CopyItemsFrom(const TQELBTreePage& other, int32_t start, int32_t count) {
  // The header comes with the items, so KeySize, IsLeaf, ExtraSize, IsRoot and the links are the
  // other page's; ExtraSize matching keeps ItemAt offsets aligned. Callers reset the root flag and
  // links as needed.
  std::memcpy(data_, other.data_, TQELBTreeLayout::kHeaderSize + other.ExtraSize());
  std::memcpy(ItemAt(0), other.ItemAt(start), static_cast<size_t>(count * ItemSize()));
  SetItemCount(count);
}

// No room check is made here; merges check CanMergeWith before calling.
void TQELBTreePage::AppendItemsFrom(const TQELBTreePage& other, int32_t start, int32_t count) {
  const int32_t have = ItemCount();
  std::memcpy(ItemAt(have), other.ItemAt(start), static_cast<size_t>(count * ItemSize()));
  SetItemCount(have + count);
}

void TQELBTreePage::PrependItemsFrom(const TQELBTreePage& other, int32_t start, int32_t count) {
  const int32_t have = ItemCount();
  const int32_t item_size = ItemSize();
  // memmove, because the shifted range overlaps its destination.
  std::memmove(ItemAt(count), ItemAt(0), static_cast<size_t>(have * item_size));
  std::memcpy(ItemAt(0), other.ItemAt(start), static_cast<size_t>(count * item_size));
  SetItemCount(have + count);
}

void TQELBTreePage::InitPage() {
  // Zeroes only the header (not a root, a node, KeySize 0, no items, ExtraSize 0); the item area
  // keeps whatever it held.
  std::memset(data_, 0, TQELBTreeLayout::kHeaderSize);
  SetPrevPage(-1);
  SetNextPage(-1);
}

void TQELBTreePage::InitEmptyRoot() {
  InitPage();
  SetIsRoot(true);
  SetIsLeaf(true);
  data_[TQELBTreeLayout::kEmptyRootMark] = 1;
  // KeySize comes from the key format, so ItemSize is valid for this leaf before any item exists.
  StoreLE<uint16_t>(data_ + TQELBTreeLayout::kKeySize, static_cast<uint16_t>(key_ref_->KeySize));
}

void TQELBTreePage::CheckChanged(int32_t session, int32_t first, int32_t last) {
  TQELBTreeChecker(session).CheckChangedPage(*this, first, last);
}

void TQELBTreePage::CheckChildBetweenSeparators(int32_t session, int32_t index,
                                                TQELBTreePage* child) {
  // A leaf has no children, and an index outside the items has no child to check.
  if (IsLeaf() || index < 0 || index >= ItemCount()) return;
  if (child != nullptr) {
    TQELBTreeChecker(session).CheckChildBetweenSeparators(*this, index, *child);
    return;
  }
  // The child is pinned only for the check; the pin is released when `pinned` goes out of scope.
  TQELBTreePage pinned(*manager_, *key_ref_, session, ChildPage(index));
  TQELBTreeChecker(session).CheckChildBetweenSeparators(*this, index, pinned);
}

// The choice is made on every call from the current IsLeaf, so after SplitRoot turns the root into
// a node, its InsertChild calls reach the node controller.
TQELBTreePageController& TQELBTreePage::Controller() {
  if (IsLeaf()) return leaf_;
  return node_;
}

void TQELBTreePage::Insert(int32_t session, const uint8_t* key, TQELKeyPath& path,
                           const uint8_t* ref) {
  Controller().Insert(session, key, path, ref);
}

void TQELBTreePage::InsertChild(int32_t session, const uint8_t* key, TQELKeyPath& path,
                                int32_t child) {
  // Calls node_ directly, because only the node controller has InsertChild.
  if (IsLeaf()) throw EQELException(20020, "Internal index error");
  node_.InsertChild(session, key, path, child);
}

bool TQELBTreePage::Delete(int32_t session, const uint8_t* key, TQELKeyPath& path,
                           const uint8_t* ref) {
  return Controller().Delete(session, key, path, ref);
}

void TQELBTreePage::RemoveChild(int32_t session, TQELKeyPath& path, bool merged_into_left,
                                const uint8_t* separator) {
  if (IsLeaf()) throw EQELException(20024, "Internal index error");
  node_.RemoveChild(session, path, merged_into_left, separator);
}

bool TQELBTreePage::FindEntry(int32_t session, const uint8_t* key, TQELKeyPath& path,
                              const uint8_t* ref) {
  return Controller().FindEntry(session, key, path, ref);
}

bool TQELBTreePage::GoFirst(int32_t session, TQELKeyPath& path) {
  return Controller().GoFirst(session, path);
}

bool TQELBTreePage::GoLast(int32_t session, TQELKeyPath& path) {
  return Controller().GoLast(session, path);
}

bool TQELBTreePage::Seek(int32_t session, bool forward, TQELKeyPath& path, int32_t kind,
                         const uint8_t* key) {
  // This also spares the controllers a search of a page without items, such as an empty root leaf.
  if (ItemCount() == 0) return false;
  return Controller().Seek(session, forward, path, kind, key);
}

void TQELBTreePage::FreeTree(int32_t session, bool keep_root) {
  Controller().FreeTree(session, keep_root);
}

void TQELBTreePage::CheckTree(int32_t session, TQELKeyPath& path) {
  Controller().CheckTree(session, path);
}

bool TQELBTreePage::GetFirstKey(int32_t session, uint8_t* key) {
  return Controller().GetFirstKey(session, key);
}

bool TQELBTreePage::GetLastKey(int32_t session, uint8_t* key) {
  return Controller().GetLastKey(session, key);
}

bool TQELBTreePage::GetFirstEntry(int32_t session, uint8_t* key, uint8_t* ref) {
  return Controller().GetFirstEntry(session, key, ref);
}

bool TQELBTreePage::GetLastEntry(int32_t session, uint8_t* key, uint8_t* ref) {
  return Controller().GetLastEntry(session, key, ref);
}

}  // namespace qel
