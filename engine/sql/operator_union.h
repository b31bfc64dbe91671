// TQELAOUnion: UNION, INTERSECT and EXCEPT of two query results.
//
// Columns pair by position, by name (CORRESPONDING) or by a name list
// (CORRESPONDING BY); the output column takes the left column's name and
// type and the larger size. Rows compare column by column with NULL equal
// to NULL and lower than any value, strings case-sensitively. Without ALL
// the result holds each distinct row once. INTERSECT and EXCEPT merge
// inputs ordered by all paired columns; UNION reads the left rows, then the
// right rows.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/sql/query_operator.h"

namespace qel {

enum TQELUnionKind : uint8_t { ukUnion = 0, ukIntersect = 1, ukExcept = 2 };

class TQELAOUnion : public TQELAO {
 public:
  // 10336 for another kind; 10338 when positional pairing meets inputs of
  // different column counts; 10337 / 10339 when nothing pairs.
  TQELAOUnion(std::unique_ptr<TQELAO> left, std::unique_ptr<TQELAO> right, uint8_t kind,
              bool all, bool corresponding = false,
              const std::vector<std::string>& corresponding_by = {});

  uint8_t Kind() const { return kind_; }
  void GetFieldValue(int32_t no, TQELVariant& value) const override;
  TQELFieldSource FieldSource(int32_t no, TQELCursor*& cursor, int32_t& field_no) const override;

 protected:
  void PrepareInputs() override;
  void Produce(const std::function<bool()>& emit) override;

 private:
  // -1, 0 or 1 as the current left row compares with the current right row.
  int CompareRows();

  uint8_t kind_;
  bool all_;
  std::vector<int32_t> left_pairs_;
  std::vector<int32_t> right_pairs_;
  bool from_left_ = true;
};

}  // namespace qel
