// TQELKeyPath: a position in one B-tree, the chain of pages from the root down
// to a leaf with the chosen item on each level.
//
// The tree controllers push an entry per level as they descend and use the
// current level as a cursor to reach a page's parent while splitting and
// merging. Cursors keep a path to resume index walks; the record index turns a
// path into a number that grows with the key order (PathToPosition) and back.
// A path is a plain value: it owns no pages and no engine buffers.
#pragma once

#include <array>
#include <cstdint>

namespace qel {

// One level of a path: the page, the item chosen on it and the page's item
// count when the entry was made (the count stays as recorded even if the page
// changes later, which is what stepping and the rank estimate rely on).
struct TQELKeyPathEntry {
  int32_t PageNo = -1;
  int32_t ItemIndex = 0;
  int32_t ItemCount = 0;
};

class TQELKeyPath {
 public:
  // Deeper trees are refused: with at least two items per page, 32 levels hold
  // more entries than any page manager can address.
  static constexpr int32_t kMaxLevels = 32;

  void Clear() noexcept;
  void Assign(const TQELKeyPath& other) noexcept { *this = other; }

  // Writes the entry at the current level; the current level and the number
  // of entries grow by one. A 33rd level raises 10515.
  void Push(int32_t page_no, int32_t item_index, int32_t item_count);
  // The current level and the number of entries shrink by one; popping an
  // empty path raises 10516.
  void Pop();

  void LevelUp() noexcept { --current_level_; }
  void LevelDown() noexcept { ++current_level_; }

  // The page of the entry at the current level, or -1 when the current level
  // names no entry.
  int32_t CurrentPage() const noexcept;
  bool ContainsPage(int32_t page_no) const noexcept;

  int32_t Count() const noexcept { return count_; }
  int32_t CurrentLevel() const noexcept { return current_level_; }
  // Level 0 is the root. The level must be below kMaxLevels; levels at or
  // above Count() hold whatever was last written there.
  const TQELKeyPathEntry& Entry(int32_t level) const { return entries_[level]; }
  TQELKeyPathEntry& Entry(int32_t level) { return entries_[level]; }

  // The share of the tree before this position, in [0, 1), estimated from the
  // item indexes and recorded counts alone. Levels from the first one without
  // a recorded count (paths rebuilt by PositionToPath) add nothing.
  double ApproximateFraction() const noexcept;

  // The sum over levels l of (item index + 1) * (max_items + 1)^(depth-1-l):
  // with max_items at least the largest item count of any page the numbers
  // grow with the key order (with gaps). Raises 10517 when the number leaves
  // the signed 64-bit range.
  int64_t PathToPosition(int32_t max_items) const;

  // The inverse of PathToPosition: one level per base-(max_items + 1) digit of
  // the position, most significant digit at the root, each digit minus one as
  // the item index; pages are -1 and counts 0. Raises 10518 for a negative
  // position or a max_items below 1.
  void PositionToPath(int64_t position, int32_t max_items);

 private:
  std::array<TQELKeyPathEntry, kMaxLevels> entries_{};
  int32_t count_ = 0;
  int32_t current_level_ = 0;
};

// -1, 0 or 1 as a's position comes before, at or after b's. Both paths must
// have the same number of entries (20051) and run through the same pages down
// to and including the first level whose item indexes differ (20052); below
// that level the paths are in different subtrees and their pages differ.
int32_t ComparePaths(const TQELKeyPath& a, const TQELKeyPath& b);

}  // namespace qel
