// TQELScanSearchCondition and TQELScanSearchConditionArray: the conditions a
// search of the table data gathers — SQL expressions evaluated per record,
// and key comparisons on an index that can drive the search through that
// index.
//
// A key condition compares the first KeyCount columns of an index with a key
// held in record-buffer layout (the key columns sit where the table's fields
// sit), in the index's order: on a descending column "less" means "earlier in
// the index". With PartialKey set, string key columns compare only as many
// characters as the key value holds (a key "Smi" equals "Smith").
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/codec/engine_buffer.h"
#include "engine/core/values/scan_kind.h"

namespace qel {

class TQELSearchExpression;

class TQELScanSearchCondition {
 public:
  // A key comparison; the key is copied unless `borrow` is set, when the
  // caller keeps it alive for as long as the condition.
  static std::unique_ptr<TQELScanSearchCondition> MakeKey(uint8_t kind, int32_t index_id,
                                                          const uint8_t* key, int32_t key_size,
                                                          int32_t key_count, bool partial_key,
                                                          bool borrow = false);
  static std::unique_ptr<TQELScanSearchCondition> MakeExpression(
      const TQELSearchExpression* expression);

  // An owning copy (the key is copied, the expression shared).
  std::unique_ptr<TQELScanSearchCondition> Clone() const;

  bool IsKey() const { return Kind != skExpression && IndexID != -1; }
  const uint8_t* Key() const { return key_; }

  uint8_t Kind = skExpression;
  const TQELSearchExpression* Expression = nullptr;  // not owned
  int32_t KeySize = 0;
  int32_t KeyCount = 0;
  int32_t IndexID = -1;
  bool EvaluatePerRecord = false;
  bool PartialKey = false;
  // A key condition offered by an expression: the expression, and which of
  // its parts the condition stands for.
  const TQELSearchExpression* DerivedFrom = nullptr;
  std::vector<int32_t> ExpressionParts;

 private:
  EngineBuffer owned_key_;
  const uint8_t* key_ = nullptr;
};

class TQELScanSearchConditionArray {
 public:
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  TQELScanSearchCondition& Item(int32_t index) const { return *items_[index]; }

  // A condition with neither an expression nor an index fails with 10388.
  TQELScanSearchCondition& Add(std::unique_ptr<TQELScanSearchCondition> condition);
  // Outside the array: 10413.
  void Delete(int32_t index);
  void Clear() { items_.clear(); }
  // Gives the condition up (the caller owns it), leaving the array shorter.
  std::unique_ptr<TQELScanSearchCondition> Extract(int32_t index);
  void Replace(int32_t index, std::unique_ptr<TQELScanSearchCondition> condition);

 private:
  std::vector<std::unique_ptr<TQELScanSearchCondition>> items_;
};

}  // namespace qel
