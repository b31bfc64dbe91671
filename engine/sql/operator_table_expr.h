// TQELAOTableExpr passes its input's visible columns through and adds the
// computed columns of a select list; TQELAOSQLTopRowCount passes its
// input's columns through and keeps rows `first` to `first + count - 1` of
// the input in the input's order (TOP count, first).
#pragma once

#include <cstdint>
#include <memory>

#include "engine/sql/query_operator.h"

namespace qel {

class TQELAOTableExpr : public TQELAO {
 public:
  explicit TQELAOTableExpr(std::unique_ptr<TQELAO> input);

 protected:
  // WHERE conjuncts that read only the input's columns go into it.
  void PushDownCondition() override;
};

class TQELAOSQLTopRowCount : public TQELAO {
 public:
  explicit TQELAOSQLTopRowCount(std::unique_ptr<TQELAO> input);
  // Also gives the input a limit of `first - 1 + count` rows when the input
  // has neither ORDER BY nor DISTINCT, so that it stops reading early.
  void SetRowLimit(int64_t first, int64_t count) override;
};

}  // namespace qel
