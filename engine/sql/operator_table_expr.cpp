#include "engine/sql/operator_table_expr.h"

#include "engine/codec/qel_exception.h"

namespace qel {

TQELAOTableExpr::TQELAOTableExpr(std::unique_ptr<TQELAO> input) {
  if (!input) throw EQELException(10300, "Nil pointer occured");
  left_ = std::move(input);
  AddInputFields(left_.get());
}

void TQELAOTableExpr::PushDownCondition() {
  if (!condition_) return;
  left_->AddCondition(condition_->PushDownToJoin(left_.get(), nullptr));
  if (condition_->Root() == nullptr) condition_.reset();
}

TQELAOSQLTopRowCount::TQELAOSQLTopRowCount(std::unique_ptr<TQELAO> input) {
  if (!input) throw EQELException(10300, "Nil pointer occured");
  // Its SELECT's own WHERE is below it; a condition given to it comes from
  // a query reading it as a derived table and filters its rows.
  filter_after_limit_ = true;
  left_ = std::move(input);
  AddInputFields(left_.get());
}

void TQELAOSQLTopRowCount::SetRowLimit(int64_t first, int64_t count) {
  TQELAO::SetRowLimit(first, count);
  if (count < 0 || left_->HasOrderBy() || left_->HasDistinct()) return;
  left_->SetRowLimit(-1, first > 1 ? first - 1 + count : count);
}

}  // namespace qel
