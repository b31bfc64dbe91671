// TQELAOJoin: joins two inputs. The output columns are the left input's
// followed by the right input's, whichever input drives the iteration.
//
// Equality conjuncts between one column of each side become key pairs;
// with keys both inputs are ordered by them (ascending, strings
// case-sensitively, by an index only when its rules are exactly these) and
// merged; without keys every left row meets every right row. A merge needs
// both inputs in the order of the type their keys are compared in: when a
// key pair's types do not share an order (a number against text, compared
// as text), the keys are compared for every pair of rows instead. Inner and
// full joins are driven by the input with fewer rows. WHERE conjuncts go
// below the join only into an input whose rows the join never extends with
// NULLs; the rest is evaluated on the join's output.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/sql/query_operator.h"

namespace qel {

enum TQELJoinKind : uint8_t {
  jkCross = 0,
  jkInner = 1,
  jkLeftOuter = 2,
  jkRightOuter = 3,
  jkFullOuter = 4,
};

class TQELAOJoin : public TQELAO {
 public:
  // `on` may be empty; an inner join without keys or condition is a cross
  // join.
  TQELAOJoin(std::unique_ptr<TQELAO> left, std::unique_ptr<TQELAO> right, uint8_t kind,
             std::unique_ptr<TQELExpression> on);

  // USING (names): each name pairs the first column of that name on each
  // side (10331 when a side has none). NATURAL: every visible column name
  // the two sides share.
  void SetUsing(const std::vector<std::string>& names);
  void SetNatural();

  uint8_t Kind() const { return kind_; }
  const std::vector<int32_t>& LeftKeys() const { return left_keys_; }
  const std::vector<int32_t>& RightKeys() const { return right_keys_; }

  void GetFieldValue(int32_t no, TQELVariant& value) const override;
  TQELFieldSource FieldSource(int32_t no, TQELCursor*& cursor, int32_t& field_no) const override;

 protected:
  void PushDownCondition() override;
  void BindExpressions() override;
  void PrepareInputs() override;
  void Produce(const std::function<bool()>& emit) override;

 private:
  void AddKeyPair(const TQELSelectItem& left, const TQELSelectItem& right, int32_t i);
  bool Merge(TQELAO* a, TQELAO* b, const std::vector<int32_t>& ka,
             const std::vector<int32_t>& kb, bool* a_null, bool* b_null, bool outer_a,
             bool outer_b, const std::function<bool()>& emit);
  bool NestedLoops(TQELAO* a, TQELAO* b, bool* a_null, bool* b_null, bool outer_a, bool outer_b,
                   const std::function<bool()>& emit);
  // 1 for a pair the ON condition accepts, 0 for one it refuses, -1 when
  // the output asked to stop. Without a merge the keys are checked here.
  int Pair(const std::function<bool()>& emit);
  // Whether the current rows' keys are equal (a NULL key equals nothing).
  bool KeysEqual();
  // Whether each key pair's types sort alike, so that inputs each ordered
  // by their own keys can be merged.
  bool KeysShareOrder() const;

  uint8_t kind_;
  std::unique_ptr<TQELExpression> on_;
  std::vector<std::string> using_;
  bool natural_ = false;
  bool merge_ = true;
  std::vector<int32_t> left_keys_;
  std::vector<int32_t> right_keys_;
  // The side of the current row that is NULL (an outer join's lone row).
  bool left_null_ = false;
  bool right_null_ = false;
};

}  // namespace qel
