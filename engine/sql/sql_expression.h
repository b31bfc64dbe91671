// TQELExpression: one parsed expression of the engine — an SQL search
// condition or value expression, a dataset filter, or a locate condition —
// owning its node tree, and what the statement processor, the operators and
// the cursors ask of it: binding, evaluation, aggregates, the conditions an
// index or a join can take over.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/sql/expression_node.h"
#include "engine/sql/sql_lexer.h"

namespace qel {

class TQELColumnSource;
class TQELCursor;
class TQELCursorColumnSource;
class TQELFieldDefs;
class TQELIndexDefs;
class TQELQueryRunner;
class TQELScanSearchConditionArray;
class TQELSearchExpression;

class TQELExpression {
 public:
  TQELExpression();
  // An expression around a ready tree (a condition moved out of another).
  explicit TQELExpression(TQELExprNode::Ptr root);
  ~TQELExpression();
  TQELExpression(const TQELExpression&) = delete;
  TQELExpression& operator=(const TQELExpression&) = delete;

  bool CaseInsensitive = false;
  bool PartialCompare = false;
  // Cleared for locate conditions, where NULL equals NULL.
  bool StrictNulls = true;
  std::string DatabaseName;
  std::string SessionName;
  // Runs sub-queries; set by the statement processor.
  TQELQueryRunner* QueryRunner = nullptr;

  // A filter over the cursor's fields: 30119 for a blank text, 30066 when it
  // is no condition, 30064 for what follows it; bound and prepared.
  void ParseForFilter(TQELCursor& cursor, const std::string& text, bool partial_compare,
                      bool case_insensitive);
  // From the lexer's current token of its current command; the lexer's
  // cursor ends after the expression. 30118 / 30136 when no token is left.
  void ParseSearchCondition(TQELLexer& lexer);
  void ParseValueExpression(TQELLexer& lexer);
  // Whether the text is exactly one value expression (markers unbound).
  static bool IsValidValueExpression(const std::string& text);

  // "field = value" for each name of `field_names` (separated by ';'), joined
  // by AND, NULL equal to NULL; 30112 when the counts differ.
  void BuildLocateCondition(TQELCursor& cursor, const std::string& field_names,
                            const std::vector<const TQELVariant*>& values, bool case_insensitive,
                            bool partial);
  // One comparison of a cursor field with a value, as the root.
  void BuildFieldComparison(TQELCursor& cursor, const std::string& field_name,
                            const TQELVariant& value, uint8_t op);
  // "expression op value" with the expression parsed from text, bound to the
  // cursor.
  void BuildValueComparison(TQELCursor& cursor, const std::string& expression,
                            const TQELVariant& value, uint8_t op);

  // The root's value; NULL becomes FALSE unless `keep_null`.
  const TQELVariant& GetValue(bool keep_null = false);
  // 30110 without a root.
  bool IsTrue();
  TQELAdvancedFieldType GetDataType() const;
  int32_t GetDataSize() const;
  bool HasAggregate() const;
  void ResetAggregates();
  void Accumulate();
  void SetCount(int32_t count);

  // Column references find their columns in `a`, else `b` (30197 when in
  // neither); then Prepare.
  void BindToOperators(const TQELColumnSource* a, const TQELColumnSource* b,
                       const TQELColumnSource* outer = nullptr);
  // Binds to the cursor's fields (30115 for an unknown one), reading the
  // cursor's record buffer until SetRecordBuffer says otherwise. A column
  // may be qualified by the table's name or by `alias`.
  void BindToCursor(TQELCursor& cursor, const std::string& alias = "");
  void SetRecordBuffer(const uint8_t* record);

  bool IsField() const;
  // 30198 when the root is not a column.
  void GetFieldNames(std::string& table, std::string& column) const;
  bool UsesOnlyFields(const std::vector<std::string>& names) const;
  void ResolveAliases(const std::vector<TQELSelectItem>& items);
  // See TQELExprNode::RenameQualifier.
  void RenameQualifier(std::string_view from, const std::string& to);

  // Joins the other expression's root into this one's AND.
  void AndWith(std::unique_ptr<TQELExpression> other);
  // Moves out the conjuncts that can be evaluated from `a` and `b` alone
  // (the whole root when it qualifies): the condition for a join of the two.
  // nullptr when none qualifies.
  std::unique_ptr<TQELExpression> PushDownToJoin(const TQELColumnSource* a,
                                                 const TQELColumnSource* b);
  // Removes every conjunct "column of a = column of b" and appends its two
  // columns to the key lists; answers how many pairs were taken.
  int32_t ExtractJoinKeys(const TQELColumnSource* a, const TQELColumnSource* b,
                          std::vector<TQELSelectItem>& a_keys, std::vector<TQELSelectItem>& b_keys);
  // Key conditions on the cursor's indexes implied by the root and its
  // conjuncts (see sql_index_conditions.cpp). The expression keeps them: a
  // search still evaluates it on every candidate.
  void AddIndexConditions(const TQELFieldDefs& fields, const TQELIndexDefs& indexes,
                          TQELScanSearchConditionArray& conditions,
                          const TQELSearchExpression* owner) const;

  TQELExprNode* Root() const { return root_.get(); }
  TQELCursorColumnSource* CursorSource() const { return cursor_source_.get(); }

 private:
  void Parse(TQELLexer& lexer, bool search_condition, int32_t end_code);
  void Prepare();
  std::vector<TQELExprNode::Ptr>* Conjuncts();

  TQELExprNode::Ptr root_;
  std::unique_ptr<TQELLexer> lexer_;
  std::unique_ptr<TQELCursorColumnSource> cursor_source_;
};

}  // namespace qel
