// Scalar nodes: arithmetic and concatenation, the string, numeric and date
// functions, CAST, CASE / COALESCE and the system values (ROWNUM,
// LASTAUTOINC, MIMETOBIN). sql_functions.cpp holds their evaluation.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/values/date_formater.h"
#include "engine/sql/expression_node.h"

namespace qel {

// + (n-ary sum), unary -, *, / and || (n-ary concatenation).
class TQELExprNodeArithmetic : public TQELExprNode {
 public:
  explicit TQELExprNodeArithmetic(uint8_t op) : TQELExprNode(op) {}
  const TQELVariant& GetValue() override;
  TQELAdvancedFieldType GetDataType() const override;
  int32_t GetDataSize() const override;
};

// ROUND's modes, in the order of their reserved words.
enum TQELRoundMode : uint8_t {
  rmHalfEven,
  rmHalfPos,
  rmHalfNeg,
  rmHalfDown,
  rmHalfUp,
  rmRndNeg,
  rmRndPos,
  rmRndDown,
  rmRndUp,
};

// UPPER ... SUBSTRING, LENGTH, POSITION, the math functions and ROUND.
class TQELExprNodeFunction : public TQELExprNode {
 public:
  explicit TQELExprNodeFunction(uint8_t op) : TQELExprNode(op) {}
  TQELRoundMode RoundMode = rmHalfEven;
  const TQELVariant& GetValue() override;
  TQELAdvancedFieldType GetDataType() const override;
  int32_t GetDataSize() const override;

 private:
  void StringFunction();
  void MathFunction();
};

class TQELExprNodeCast : public TQELExprNode {
 public:
  TQELExprNodeCast(TQELAdvancedFieldType target, int32_t length)
      : TQELExprNode(eoCast), target_(target), length_(length) {}
  const TQELVariant& GetValue() override;
  TQELAdvancedFieldType GetDataType() const override { return target_; }
  int32_t GetDataSize() const override;

 private:
  TQELAdvancedFieldType target_;
  int32_t length_;  // -1 when none was given
};

// CASE (simple or searched) and COALESCE. Children hold nothing; the parts
// are kept in their own lists.
class TQELExprNodeCase : public TQELExprNode {
 public:
  TQELExprNodeCase() : TQELExprNode(eoNone) {}
  Ptr Input;  // simple CASE only
  std::vector<Ptr> Whens;
  std::vector<Ptr> Thens;
  Ptr Else;
  bool Coalesce = false;  // the arguments are in Thens

  void Prepare() override;
  const TQELVariant& GetValue() override;
  bool HasAggregate() const override;
  void ResetAggregates() override;
  void Accumulate() override;
  void SetCount(int32_t count) override;
  void Bind(const TQELBinding& binding) override;
  TQELAdvancedFieldType GetDataType() const override;
  int32_t GetDataSize() const override;
  bool CanEvaluateAt(const TQELColumnSource* a, const TQELColumnSource* b,
                     bool at_group_by) const override;
  void ResolveAliases(const std::vector<TQELSelectItem>& items) override;
  void RenameQualifier(std::string_view from, const std::string& to) override;
  bool UsesOnlyFields(const std::vector<std::string>& names) const override;

 private:
  template <typename Fn>
  void ForEachPart(Fn&& fn) const;
};

// NOW, CURRENT_DATE, CURRENT_TIME, TODATE, TOSTRING, EXTRACT.
class TQELExprNodeDateFunction : public TQELExprNode {
 public:
  explicit TQELExprNodeDateFunction(uint8_t op) : TQELExprNode(op) {}
  std::unique_ptr<TDateFormater> Formater;
  uint8_t DatePart = 0;  // EXTRACT: 0 YEAR ... 5 SECOND

  const TQELVariant& GetValue() override;
  TQELAdvancedFieldType GetDataType() const override;
  int32_t GetDataSize() const override;
};

// What LASTAUTOINC reads: the last auto-increment value issued for one
// column of one table, through a table opened read-only when the expression
// is parsed and kept open by the node.
class TQELLastAutoIncReader {
 public:
  virtual ~TQELLastAutoIncReader() = default;
  // The column's declared type.
  virtual TQELAdvancedFieldType ColumnType() const = 0;
  // The value as of now, in the column's base type.
  virtual void LastValue(TQELVariant& value) = 0;
};

// Opens LASTAUTOINC readers. The table component provides it; until one is
// installed LASTAUTOINC raises 10537 when evaluated.
class TQELLastAutoIncSource {
 public:
  virtual ~TQELLastAutoIncSource() = default;
  // `table` of `database` (an in-memory table with `in_memory`) through the
  // named session (the default one when empty); raises 30337 for an unknown
  // column and passes on the table's own failures.
  virtual std::unique_ptr<TQELLastAutoIncReader> Open(const std::string& session,
                                                      const std::string& database,
                                                      const std::string& table, bool in_memory,
                                                      const std::string& column) = 0;
};
TQELLastAutoIncSource* LastAutoIncSource();
void SetLastAutoIncSource(TQELLastAutoIncSource* source);

// ROWNUM, LASTAUTOINC and MIMETOBIN.
class TQELExprNodeSystem : public TQELExprNode {
 public:
  explicit TQELExprNodeSystem(uint8_t op) : TQELExprNode(op) {}
  std::string SessionName;
  std::string DatabaseName;
  std::string TableName;
  std::string ColumnName;
  bool InMemory = false;
  TQELAdvancedFieldType ColumnType = aftUnknown;
  // LASTAUTOINC's open table; none when no source was installed.
  std::unique_ptr<TQELLastAutoIncReader> Reader;
  std::string Text;  // MIMETOBIN's Base64 text

  const TQELVariant& GetValue() override;
  TQELAdvancedFieldType GetDataType() const override;

 private:
  int32_t row_counter_ = 0;
};

// Rounds `value` to `digits` decimals by `mode`, on its shortest decimal
// form, so that 0.125 is a tie and 0.121 is not.
double RoundDecimal(double value, int32_t digits, TQELRoundMode mode);

}  // namespace qel
