// TQELScanSearchCondition and its array: see scan_search_condition.h.
#include "engine/core/values/scan_search_condition.h"

#include <cstring>

#include "engine/codec/qel_exception.h"

namespace qel {

// Unless the key is borrowed or null, it is copied into owned_key_ and key_ points at that copy,
// so Key() stays valid and unchanged after the caller's buffer is changed or freed.
std::unique_ptr<TQELScanSearchCondition> TQELScanSearchCondition::MakeKey(
    uint8_t kind, int32_t index_id, const uint8_t* key, int32_t key_size, int32_t key_count,
    bool partial_key, bool borrow) {
  auto c = std::make_unique<TQELScanSearchCondition>();
  c->Kind = kind;
  c->IndexID = index_id;
  c->KeySize = key_size;
  c->KeyCount = key_count;
  c->PartialKey = partial_key;
  // A null key is kept as null even without borrow, so no copy is made from it.
  if (borrow || key == nullptr) {
    c->key_ = key;
  } else {
    c->owned_key_.Allocate(key_size);
    std::memcpy(c->owned_key_.data(), key, static_cast<size_t>(key_size));
    c->key_ = c->owned_key_.data();
  }
  return c;
}

std::unique_ptr<TQELScanSearchCondition> TQELScanSearchCondition::MakeExpression(
    const TQELSearchExpression* expression) {
  auto c = std::make_unique<TQELScanSearchCondition>();
  // Kind and IndexID keep their defaults (skExpression, -1), so IsKey() is false for such a
  // condition.
  c->Expression = expression;
  c->EvaluatePerRecord = true;
  return c;
}

std::unique_ptr<TQELScanSearchCondition> TQELScanSearchCondition::Clone() const {
  // Passing the default borrow of false makes the clone own a copy of the key even when the source
  // borrowed it; the expression pointers are shared, not copied.
  auto c = MakeKey(Kind, IndexID, key_, KeySize, KeyCount, PartialKey);
  c->Expression = Expression;
  c->EvaluatePerRecord = EvaluatePerRecord;
  c->DerivedFrom = DerivedFrom;
  c->ExpressionParts = ExpressionParts;
  return c;
}

TQELScanSearchCondition& TQELScanSearchConditionArray::Add(
    std::unique_ptr<TQELScanSearchCondition> condition) {
  // Only a condition with no expression and no index is refused; it is not added, so the array is
  // unchanged on failure.
  if (condition->Expression == nullptr && condition->IndexID == -1) {
    throw EQELException(10388, "Invalid scan condition - indexID = %d, count = %d",
                        {condition->IndexID, condition->KeyCount});
  }
  items_.push_back(std::move(condition));
  return *items_.back();
}

void TQELScanSearchConditionArray::Delete(int32_t index) { Extract(index); }

std::unique_ptr<TQELScanSearchCondition> TQELScanSearchConditionArray::Extract(int32_t index) {
  // Negative indexes and indexes at or past Count() raise 10413 before anything is moved.
  if (index < 0 || index >= Count()) {
    throw EQELException(10413, "Invalid item number - ItemNo = %d, ItemCount = %d",
                        {index, Count()});
  }
  auto c = std::move(items_[index]);
  // Erasing shifts every later condition down one position.
  items_.erase(items_.begin() + index);
  return c;
}

void TQELScanSearchConditionArray::Replace(int32_t index,
                                           std::unique_ptr<TQELScanSearchCondition> condition) {
  if (index < 0 || index >= Count()) {
    throw EQELException(10413, "Invalid item number - ItemNo = %d, ItemCount = %d",
                        {index, Count()});
  }
  // The condition held before is destroyed here, and its borrowed or owned key goes with it.
  items_[index] = std::move(condition);
}

}  // namespace qel
