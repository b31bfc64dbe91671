// TQELExprNodeSubquery: a parenthesised query expression inside an
// expression, run through the TQELQueryRunner interface. A sub-query that
// does not read the enclosing row runs once and its rows are kept; a
// correlated one asks the runner again for every evaluation, which answers
// from the rows it kept when the enclosing values are the same.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "engine/sql/expression_node.h"
#include "engine/sql/query_runner.h"

namespace qel {

class TQELExprNodeSubquery : public TQELExprNode {
 public:
  explicit TQELExprNodeSubquery(std::unique_ptr<TQELPreparedQuery> query)
      : TQELExprNode(eoNone), query_(std::move(query)) {}

  // Where exactly one row is required (the operand of a comparison).
  bool RequireOneRow = false;
  // Where only the first column is read (scalar use, IN, ANY / ALL).
  bool RequireOneColumn = true;

  // Scalar use: the first row's value (20246, 20247, 20249 as required).
  const TQELVariant& GetValue() override;
  // The first column of every row of the current run.
  const std::vector<std::unique_ptr<TQELVariant>>& Rows();
  bool HasRows();
  // IN: whether some row equals `probe` (strings ignoring case); a
  // NULL row never matches, as a NULL item of an IN list does not. A NULL
  // probe is the caller's business. The answer for the last probe is kept.
  bool Probe(const TQELVariant& probe);

  void Bind(const TQELBinding& binding) override;
  TQELAdvancedFieldType GetDataType() const override;
  bool CanEvaluateAt(const TQELColumnSource* a, const TQELColumnSource* b,
                     bool at_group_by) const override;

 private:
  // The non-NULL values of the first column in ascending order, in the type
  // a probe of `probe_type` compares them in, so that a probe is a binary
  // search. `usable` is false when a value does not convert to that type:
  // such probes scan the rows one by one, as the comparison would.
  struct ProbeIndex {
    bool usable = false;
    TQELBaseFieldType common = bftUnknown;
    std::vector<std::unique_ptr<TQELVariant>> converted;
    std::vector<const TQELVariant*> sorted;
  };

  void Run();
  bool ScanRows(const TQELVariant& probe) const;
  const ProbeIndex& IndexFor(TQELBaseFieldType probe_type);

  std::unique_ptr<TQELPreparedQuery> query_;
  const TQELColumnSource* outer_ = nullptr;
  bool has_run_ = false;
  int32_t field_count_ = 0;
  std::vector<std::unique_ptr<TQELVariant>> rows_;
  // Probes since the rows were read: a correlated sub-query's run usually
  // meets one probe, for which sorting would cost more than a scan.
  int32_t probes_ = 0;
  std::map<TQELBaseFieldType, ProbeIndex> indexes_;
  TQELVariant last_probe_;
  bool has_last_probe_ = false;
  bool last_answer_ = false;
};

}  // namespace qel
