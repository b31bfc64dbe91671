// Leaf nodes: constants (literals and parameter values) and column
// references bound through a TQELColumnSource.
#pragma once

#include <cstdint>
#include <string>

#include "engine/sql/column_source.h"
#include "engine/sql/expression_node.h"

namespace qel {

class TQELExprNodeConst : public TQELExprNode {
 public:
  TQELExprNodeConst() : TQELExprNode(eoNone) {}
  // The literal lives in the value holder.
  TQELVariant& Literal() { return value_; }
  const TQELVariant& GetValue() override { return value_; }
  TQELAdvancedFieldType GetDataType() const override;
  int32_t GetDataSize() const override;
  bool IsConst() const override { return true; }

  // The value of a column of the enclosing query's row (a correlated
  // sub-query's run): the NULL rules of comparisons treat it as a column.
  bool OuterRow = false;
};

class TQELExprNodeField : public TQELExprNode {
 public:
  TQELExprNodeField(std::string table, std::string column)
      : TQELExprNode(eoNone), table_name_(std::move(table)), column_name_(std::move(column)) {}

  const TQELVariant& GetValue() override;
  void Bind(const TQELBinding& binding) override;
  TQELAdvancedFieldType GetDataType() const override { return info_.type; }
  int32_t GetDataSize() const override { return info_.size; }
  int32_t GetPrecision() const override { return info_.precision; }
  bool CanEvaluateAt(const TQELColumnSource* a, const TQELColumnSource* b,
                     bool at_group_by) const override;
  void ResolveAliases(const std::vector<TQELSelectItem>& items) override;
  void RenameQualifier(std::string_view from, const std::string& to) override;
  bool UsesOnlyFields(const std::vector<std::string>& names) const override;
  bool IsField() const override { return true; }

  const std::string& TableName() const { return table_name_; }
  const std::string& ColumnName() const { return column_name_; }
  // "table.column", or the column alone, as messages show it.
  std::string QualifiedName() const;
  const TQELColumnSource* Source() const { return source_; }
  int32_t ColumnNo() const { return info_.column_no; }
  bool Bound() const { return source_ != nullptr; }

 private:
  std::string table_name_;
  std::string column_name_;
  const TQELColumnSource* source_ = nullptr;
  TQELColumnInfo info_;
};

}  // namespace qel
