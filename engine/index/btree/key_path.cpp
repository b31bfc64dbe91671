// Key path operations: pushing and popping levels, comparing two positions,
// and the rank estimate and position numbers computed from a path.
#include "engine/index/btree/key_path.h"

#include <cmath>

#include "engine/codec/qel_exception.h"

namespace qel {

namespace {

constexpr char kInvalidPath[] = "Invalid index key path";

}  // namespace

void TQELKeyPath::Clear() noexcept {
  count_ = 0;
  current_level_ = 0;
}

void TQELKeyPath::Push(int32_t page_no, int32_t item_index, int32_t item_count) {
  // Both the slot written and the count must stay inside the fixed array.
  if (current_level_ < 0 || current_level_ >= kMaxLevels || count_ >= kMaxLevels) {
    throw EQELException(10515, "Index key path is too deep: more than %d levels",
                        {FormatArg(kMaxLevels)});
  }
  entries_[current_level_] = {page_no, item_index, item_count};
  ++current_level_;
  ++count_;
}

void TQELKeyPath::Pop() {
  if (count_ <= 0) throw EQELException(10516, kInvalidPath);
  --current_level_;
  --count_;
}

int32_t TQELKeyPath::CurrentPage() const noexcept {
  if (current_level_ < 0 || current_level_ >= count_) return -1;
  return entries_[current_level_].PageNo;
}

bool TQELKeyPath::ContainsPage(int32_t page_no) const noexcept {
  for (int32_t level = 0; level < count_; ++level) {
    if (entries_[level].PageNo == page_no) return true;
  }
  return false;
}

double TQELKeyPath::ApproximateFraction() const noexcept {
  // Sum of i_l / (c_0 * ... * c_l), evaluated from the leaf up so that no
  // product of counts is ever formed.
  int32_t depth = 0;
  while (depth < count_ && entries_[depth].ItemCount > 0) ++depth;
  double fraction = 0.0;
  for (int32_t level = depth - 1; level >= 0; --level) {
    const TQELKeyPathEntry& entry = entries_[level];
    fraction = (entry.ItemIndex + fraction) / entry.ItemCount;
  }
  // In trees whose counts multiply beyond 2^53 the last position can round
  // up to 1; the estimate is a share before the position and stays below 1.
  if (fraction >= 1.0) fraction = std::nextafter(1.0, 0.0);
  if (fraction < 0.0) fraction = 0.0;
  return fraction;
}

int64_t TQELKeyPath::PathToPosition(int32_t max_items) const {
  // Horner's scheme in exact integer arithmetic: the same numbers as summing
  // rounded floating-point powers while those are exact, and still invertible
  // by PositionToPath beyond 2^53.
  const int64_t base = static_cast<int64_t>(max_items) + 1;
  int64_t position = 0;
  for (int32_t level = 0; level < count_; ++level) {
    const int64_t digit = static_cast<int64_t>(entries_[level].ItemIndex) + 1;
    if (__builtin_mul_overflow(position, base, &position) ||
        __builtin_add_overflow(position, digit, &position)) {
      throw EQELException(10517, "Index position out of range: %d levels of up to %d items",
                          {FormatArg(count_), FormatArg(max_items)});
    }
  }
  return position;
}

void TQELKeyPath::PositionToPath(int64_t position, int32_t max_items) {
  if (position < 0 || max_items < 1) {
    throw EQELException(10518, "Invalid index position");
  }
  const int64_t base = static_cast<int64_t>(max_items) + 1;
  // Digits come out least significant first, that is leaf first.
  std::array<int32_t, 64> digits{};
  int32_t depth = 0;
  for (int64_t rest = position; rest > 0; rest /= base) {
    digits[depth++] = static_cast<int32_t>(rest % base);
  }
  Clear();
  for (int32_t level = depth - 1; level >= 0; --level) {
    Push(-1, digits[level] - 1, 0);
  }
}

int32_t ComparePaths(const TQELKeyPath& a, const TQELKeyPath& b) {
  if (a.Count() != b.Count()) throw EQELException(20051, kInvalidPath);
  for (int32_t level = 0; level < a.Count(); ++level) {
    const TQELKeyPathEntry& x = a.Entry(level);
    const TQELKeyPathEntry& y = b.Entry(level);
    if (x.PageNo != y.PageNo) throw EQELException(20052, kInvalidPath);
    if (x.ItemIndex != y.ItemIndex) return x.ItemIndex < y.ItemIndex ? -1 : 1;
  }
  return 0;
}

}  // namespace qel
