// TQELFieldValuesCondition: "these fields hold these values", the condition a
// cursor's Locate searches with. It is built from the field numbers and the
// typed values themselves — no text is composed and parsed — so a value can
// never change what is searched for.
//
// Each value is converted once to its field's storage type. A record
// matches when every field equals its value (NULL matches NULL only); with
// loCaseInsensitive text compares ignoring case, with loPartialKey a text
// field matches when it starts with the value. An index whose leading
// columns are exactly the located fields is offered as an equality key
// condition, so that a locate on an indexed field reads through the index.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/codec/engine_buffer.h"
#include "engine/core/values/qel_variant.h"
#include "engine/core/values/search_expression.h"

namespace qel {

class TQELFieldDefs;

enum TQELLocateOption : uint8_t {
  loCaseInsensitive = 1,
  loPartialKey = 2,
};

class TQELFieldValuesCondition : public TQELSearchExpression {
 public:
  // `field_numbers` index the table's fields; `values` has one value per
  // field. A value that does not convert to its field's type raises the
  // conversion's error; a BLOB field raises 20295.
  TQELFieldValuesCondition(const TQELFieldDefs& fields, const std::vector<int32_t>& field_numbers,
                           const std::vector<const TQELVariant*>& values, uint8_t options);
  ~TQELFieldValuesCondition() override;

  bool Evaluate(const uint8_t* record) const override;
  void AddKeyConditions(const TQELFieldDefs& fields, const TQELIndexDefs& indexes,
                        TQELScanSearchConditionArray& conditions) const override;

 private:
  struct Item {
    int32_t field_no;
    int32_t offset;
    TQELBaseFieldType type;
    int32_t limit;  // characters compared under loPartialKey, else -1
  };
  std::vector<Item> items_;
  uint8_t options_;
  int32_t record_size_;
  // The values in record-buffer layout, each at its field's place: what
  // records are compared with, and the key of an offered index condition.
  EngineBuffer key_;
};

}  // namespace qel
