/*
 * Builds an expression tree in one of two ways: by parsing lexer text as a search condition or
 * value expression, or by assembling comparison and AND nodes for locate and value conditions. It
 * then binds the tree's column references, either to a cursor through an owned
 * TQELCursorColumnSource or to two operator column sources, and prepares it. Evaluation, aggregate
 * and naming calls forward to the root; without a root they do nothing, return an empty answer or
 * throw. The join helpers reshape a top-level AND in place, removing conjuncts and collapsing the
 * AND to its one remaining child or to no root. Binding follows building, and SetRecordBuffer
 * needs an earlier BindToCursor.
 */
#include "engine/sql/sql_expression.h"

#include <exception>

#include "engine/codec/qel_exception.h"
#include "engine/core/sessions/cursor.h"
#include "engine/core/values/field_defs.h"
#include "engine/sql/cursor_column_source.h"
#include "engine/sql/expression_nodes_conditions.h"
#include "engine/sql/expression_nodes_values.h"
#include "engine/sql/expression_parser.h"

namespace qel {

namespace {

// Both the operator and the node class are checked, so only a TQELExprNodeBoolean's children are
// ever treated as conjuncts; null gives false.
bool IsAnd(const TQELExprNode* node) {
  return node != nullptr && node->Operator == eoAnd &&
         dynamic_cast<const TQELExprNodeBoolean*>(node) != nullptr;
}

// Splits on ';', trims spaces and tabs from each piece, and drops blank pieces: "n; s;;" gives
// {"n", "s"}, so "n;;s" still counts as two names in the locate count check.
std::vector<std::string> SplitNames(const std::string& text) {
  std::vector<std::string> names;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(';', start);
    std::string name =
        text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const size_t b = name.find_first_not_of(" \t");
    const size_t e = name.find_last_not_of(" \t");
    // An all-blank piece makes b npos (and e npos too), so nothing is pushed for it.
    if (b != std::string::npos) names.push_back(name.substr(b, e - b + 1));
    // The text after the last ';' is handled before returning, so a name without a trailing ';' is
    // still kept.
    if (end == std::string::npos) return names;
    start = end + 1;
  }
}

// Whether `node` is "column of one side = column of the other".
bool JoinsSides(const TQELExprNode& node, const TQELColumnSource* a, const TQELColumnSource* b,
                bool& swapped) {
  // Only a plain equality without a quantifier between two column references qualifies; anything
  // else, including a comparison with a constant, stays where it is.
  const auto* comparison = dynamic_cast<const TQELExprNodeComparison*>(&node);
  if (comparison == nullptr || node.Operator != eoEqual || comparison->Quantifier != qnNone ||
      !node.Child(0).IsField() || !node.Child(1).IsField()) {
    return false;
  }
  // A column belongs to a side when that source alone can evaluate it; a null source never
  // matches.
  auto side = [&](const TQELExprNode& field, const TQELColumnSource* source) {
    return source != nullptr && field.CanEvaluateAt(source, nullptr, false);
  };
  const TQELExprNode& left = node.Child(0);
  const TQELExprNode& right = node.Child(1);
  // Each column must resolve on exactly one side, so a name both sources know is left alone;
  // swapped records that the left column is b's.
  if (side(left, a) && !side(left, b) && side(right, b) && !side(right, a)) {
    swapped = false;
    return true;
  }
  if (side(left, b) && !side(left, a) && side(right, a) && !side(right, b)) {
    swapped = true;
    return true;
  }
  return false;
}

// The caller has already checked that node is a field. FindColumn's result is not tested: any name
// it leaves empty falls back to the name written in the expression.
TQELSelectItem ItemOf(const TQELExprNode& node, const TQELColumnSource* source) {
  const auto& field = static_cast<const TQELExprNodeField&>(node);
  TQELColumnInfo info;
  source->FindColumn(field.TableName(), field.ColumnName(), info);
  return TQELSelectItem{info.table_name.empty() ? field.TableName() : info.table_name,
                        info.column_name.empty() ? field.ColumnName() : info.column_name, ""};
}

}  // namespace

TQELExpression::TQELExpression() = default;
// The new expression has no lexer or cursor source until it is bound.
TQELExpression::TQELExpression(TQELExprNode::Ptr root) : root_(std::move(root)) {}
TQELExpression::~TQELExpression() = default;

// ---------------------------------------------------------------- parsing

void TQELExpression::Parse(TQELLexer& lexer, bool search_condition, int32_t end_code) {
  // The old tree is dropped first, so a parse that throws leaves the expression without a root.
  root_.reset();
  // The public flags reach the parser only here, so they must be set before parsing.
  TQELParseOptions options;
  options.case_insensitive = CaseInsensitive;
  options.partial_compare = PartialCompare;
  options.strict_nulls = StrictNulls;
  options.runner = QueryRunner;
  options.session_name = SessionName;
  options.database_name = DatabaseName;
  TQELExpressionParser parser(lexer, options);
  // An empty token stream is reported with end_code (30118 or 30136) before any parsing starts.
  if (parser.AtEnd()) parser.Unexpected(end_code);
  TQELExprNode::Ptr root =
      search_condition ? parser.ParseSearchCondition() : parser.ParseValueExpression();
  // A missing tree becomes 30066, naming the current token, for a search condition, and end_code
  // for a value expression.
  if (!root) {
    if (search_condition) {
      throw EQELException(
          30066, "Boolean expression expected, but '%s' found at line %d, column %d",
          {parser.Current().Text, parser.Current().LineNum, parser.Current().ColumnNum});
    }
    parser.Unexpected(end_code);
  }
  root_ = std::move(root);
}

void TQELExpression::ParseSearchCondition(TQELLexer& lexer) { Parse(lexer, true, 30118); }

void TQELExpression::ParseValueExpression(TQELLexer& lexer) { Parse(lexer, false, 30136); }

void TQELExpression::ParseForFilter(TQELCursor& cursor, const std::string& text,
                                    bool partial_compare, bool case_insensitive) {
  // The flags are stored before Parse so the parser copies them into its options.
  PartialCompare = partial_compare;
  CaseInsensitive = case_insensitive;
  // LASTAUTOINC in a filter names a table of the cursor's own database,
  // opened through the cursor's session.
  if (DatabaseName.empty()) DatabaseName = cursor.DatabaseName;
  if (SessionName.empty()) SessionName = cursor.SessionName;
  // The lexer is kept in lexer_, so it lives as long as the expression.
  lexer_ = std::make_unique<TQELLexer>(text, true, nullptr);
  if (lexer_->CommandCount() == 0) throw EQELException(30119, "Blank SQL command");
  lexer_->GetNextCommand();
  Parse(*lexer_, true, 30063);
  TToken rest;
  // Leftover tokens in the current command, or any token in a further command, give 30064; for
  // example "n = 1 n". The tree is cleared so a rejected filter keeps no root.
  if (lexer_->GetCurrentToken(rest) ||
      (lexer_->GetNextCommand() && lexer_->GetCurrentToken(rest))) {
    root_.reset();
    throw EQELException(30064, "Unexpected token '%s' found at line %d, column %d",
                        {rest.Text, rest.LineNum, rest.ColumnNum});
  }
  // A binding failure, such as 30115 for an unknown column, also clears the tree before it is
  // rethrown.
  try {
    BindToCursor(cursor);
  } catch (...) {
    root_.reset();
    throw;
  }
}

bool TQELExpression::IsValidValueExpression(const std::string& text) {
  try {
    // Uses default parse options: no runner, session or database. The text must form exactly one
    // command, give a tree and leave the parser at its end; any std::exception becomes false.
    TQELLexer lexer(text, true, nullptr);
    if (lexer.CommandCount() != 1) return false;
    lexer.GetNextCommand();
    TQELExpressionParser parser(lexer, TQELParseOptions{});
    TQELExprNode::Ptr root = parser.ParseValueExpression();
    return root != nullptr && parser.AtEnd();
  } catch (const std::exception&) {
    return false;
  }
}

// ---------------------------------------------------------------- built conditions

void TQELExpression::BuildFieldComparison(TQELCursor& cursor, const std::string& field_name,
                                          const TQELVariant& value, uint8_t op) {
  auto field = std::make_unique<TQELExprNodeField>("", field_name);
  // The probe only checks that the column exists and reads its type; binding to the cursor comes
  // later, from the caller.
  TQELCursorColumnSource probe(cursor);
  TQELColumnInfo info;
  if (!probe.FindColumn("", field_name, info)) {
    throw EQELException(30115, "Field '%s' not found", {field_name});
  }
  auto constant = std::make_unique<TQELExprNodeConst>();
  TQELVariant& literal = constant->Literal();
  const TQELBaseFieldType base = AdvancedToBaseType(info.type);
  // For a date or time column, a non-NULL number is taken as a date-time number and converted to
  // the column's base type; any other value is assigned unchanged.
  if (IsDateTimeBaseType(base) && !value.IsNull() && value.IsNumeric()) {
    // A number given for a date is a date-time number.
    literal.Clear(bftDateTime);
    literal.SetDateTimeAsDateTime(value.AsFloat());
    literal.ConvertTo(base);
  } else {
    literal.Assign(value, true);
  }
  auto comparison = std::make_unique<TQELExprNodeComparison>(op);
  comparison->StrictNulls = StrictNulls;
  comparison->CaseInsensitive = CaseInsensitive;
  // Partial comparison is kept only for string columns, so PartialCompare has no effect on, say,
  // an integer column.
  comparison->PartialCompare = PartialCompare && IsStringBaseType(base);
  comparison->AddChild(std::move(field));
  comparison->AddChild(std::move(constant));
  // Nothing is bound here; BuildLocateCondition binds once the whole condition is assembled.
  root_ = std::move(comparison);
}

void TQELExpression::BuildLocateCondition(TQELCursor& cursor, const std::string& field_names,
                                          const std::vector<const TQELVariant*>& values,
                                          bool case_insensitive, bool partial) {
  const std::vector<std::string> names = SplitNames(field_names);
  // Blank names are already dropped, so "n;s" with one value gives "Count of FieldNames (2) not
  // equal counts of KeyValues (1)".
  if (names.size() != values.size()) {
    throw EQELException(30112, "Count of FieldNames (%d) not equal counts of KeyValues (%d)",
                        {static_cast<int64_t>(names.size()), static_cast<int64_t>(values.size())});
  }
  // Set before the loop because BuildFieldComparison copies these flags into each comparison node;
  // StrictNulls false makes NULL equal NULL.
  StrictNulls = false;
  CaseInsensitive = case_insensitive;
  PartialCompare = partial;
  std::vector<TQELExprNode::Ptr> comparisons;
  for (size_t i = 0; i < names.size(); ++i) {
    BuildFieldComparison(cursor, names[i], *values[i], eoEqual);
    // Each call overwrites root_, so each comparison is moved into the list before the next one is
    // built.
    comparisons.push_back(std::move(root_));
  }
  // A single name gives a bare comparison, not an AND with one child.
  if (comparisons.size() == 1) {
    root_ = std::move(comparisons.front());
  } else {
    auto and_node = std::make_unique<TQELExprNodeBoolean>(eoAnd);
    for (auto& c : comparisons) and_node->AddChild(std::move(c));
    root_ = std::move(and_node);
  }
  BindToCursor(cursor);
}

void TQELExpression::BuildValueComparison(TQELCursor& cursor, const std::string& expression,
                                          const TQELVariant& value, uint8_t op) {
  lexer_ = std::make_unique<TQELLexer>(expression, true, nullptr);
  if (lexer_->CommandCount() == 0) throw EQELException(30119, "Blank SQL command");
  lexer_->GetNextCommand();
  Parse(*lexer_, false, 30136);
  TToken rest;
  // Only the current command is checked for leftover tokens.
  if (lexer_->GetCurrentToken(rest)) {
    throw EQELException(30064, "Unexpected token '%s' found at line %d, column %d",
                        {rest.Text, rest.LineNum, rest.ColumnNum});
  }
  auto constant = std::make_unique<TQELExprNodeConst>();
  constant->Literal().Assign(value, true);
  TQELParseOptions options;
  options.case_insensitive = CaseInsensitive;
  options.strict_nulls = StrictNulls;
  // A second parser on the same lexer is used only to build the comparison node with the current
  // null and case flags; PartialCompare is set on the node afterwards.
  TQELExpressionParser builder(*lexer_, options);
  TQELExprNode::Ptr comparison = builder.MakeComparison(op, std::move(root_), std::move(constant));
  comparison->PartialCompare = PartialCompare;
  root_ = std::move(comparison);
  BindToCursor(cursor);
}

// ---------------------------------------------------------------- evaluation

const TQELVariant& TQELExpression::GetValue(bool keep_null) {
  if (!root_) throw EQELException(30110, "Value is Null");
  const TQELVariant& value = root_->GetValue();
  // A NULL result maps to a thread-local FALSE that is reset on each call; the returned reference
  // stays valid only until the next such call on the same thread.
  if (value.IsNull() && !keep_null) {
    static thread_local TQELVariant false_value(bftLogical);
    false_value.Clear(bftLogical);
    false_value.SetLogical(false);
    return false_value;
  }
  return value;
}

bool TQELExpression::IsTrue() {
  if (!root_) throw EQELException(30110, "Value is Null");
  // Only a truth value of exactly 1 counts as true, so a NULL result reads as false.
  return TruthOf(root_->GetValue()) == 1;
}

TQELAdvancedFieldType TQELExpression::GetDataType() const {
  if (!root_) throw EQELException(30283, "Cannot determine expression type");
  return root_->GetDataType();
}

// Without a root the size is 0 and HasAggregate is false; the aggregate calls below do nothing.
int32_t TQELExpression::GetDataSize() const { return root_ ? root_->GetDataSize() : 0; }
bool TQELExpression::HasAggregate() const { return root_ && root_->HasAggregate(); }

void TQELExpression::ResetAggregates() {
  if (root_) root_->ResetAggregates();
}

void TQELExpression::Accumulate() {
  if (root_) root_->Accumulate();
}

void TQELExpression::SetCount(int32_t count) {
  if (root_) root_->SetCount(count);
}

// ---------------------------------------------------------------- binding

void TQELExpression::Prepare() {
  if (root_) root_->Prepare();
}

void TQELExpression::BindToOperators(const TQELColumnSource* a, const TQELColumnSource* b,
                                     const TQELColumnSource* outer) {
  if (!root_) return;
  // An unresolved column reports 30197; outer is passed through to the nodes, and Prepare runs
  // only after the whole tree is bound.
  root_->Bind(TQELBinding{a, b, 30197, outer});
  Prepare();
}

void TQELExpression::BindToCursor(TQELCursor& cursor, const std::string& alias) {
  // Recreated on each call, even without a root, so SetRecordBuffer works after binding an empty
  // expression.
  cursor_source_ = std::make_unique<TQELCursorColumnSource>(cursor);
  cursor_source_->Alias = alias;
  if (!root_) return;
  // An unknown column reports 30115 here.
  root_->Bind(TQELBinding{cursor_source_.get(), nullptr, 30115, nullptr});
  Prepare();
}

void TQELExpression::SetRecordBuffer(const uint8_t* record) {
  // Without an earlier BindToCursor there is nowhere to point the record, so 30202 is thrown.
  if (!cursor_source_) throw EQELException(30202, "Value is Null");
  cursor_source_->SetRecord(record);
}

bool TQELExpression::IsField() const { return root_ && root_->IsField(); }

void TQELExpression::GetFieldNames(std::string& table, std::string& column) const {
  if (!IsField()) throw EQELException(30198, "Node is not a field");
  // The static_cast relies on the IsField check above.
  const auto& field = static_cast<const TQELExprNodeField&>(*root_);
  table = field.TableName();
  column = field.ColumnName();
}

bool TQELExpression::UsesOnlyFields(const std::vector<std::string>& names) const {
  // An empty expression counts as using only the given fields.
  return !root_ || root_->UsesOnlyFields(names);
}

void TQELExpression::ResolveAliases(const std::vector<TQELSelectItem>& items) {
  if (root_) root_->ResolveAliases(items);
}

void TQELExpression::RenameQualifier(std::string_view from, const std::string& to) {
  if (root_) root_->RenameQualifier(from, to);
}

// ---------------------------------------------------------------- moving conditions

std::vector<TQELExprNode::Ptr>* TQELExpression::Conjuncts() {
  // Returns the AND root's own child vector so callers can erase from it in place; null when the
  // root is not an AND.
  return IsAnd(root_.get()) ? &root_->Children : nullptr;
}

void TQELExpression::AndWith(std::unique_ptr<TQELExpression> other) {
  // A null or empty other changes nothing; an empty this simply takes over other's root.
  if (!other || !other->root_) return;
  if (!root_) {
    root_ = std::move(other->root_);
    return;
  }
  // Example: a with c gives AND(a, c); AND(a, b) with AND(c, d) is flattened into AND(a, b, c, d),
  // not nested.
  if (!IsAnd(root_.get())) {
    auto and_node = std::make_unique<TQELExprNodeBoolean>(eoAnd);
    and_node->AddChild(std::move(root_));
    root_ = std::move(and_node);
  }
  if (IsAnd(other->root_.get())) {
    for (auto& c : other->root_->Children) root_->AddChild(std::move(c));
  } else {
    root_->AddChild(std::move(other->root_));
  }
}

std::unique_ptr<TQELExpression> TQELExpression::PushDownToJoin(const TQELColumnSource* a,
                                                               const TQELColumnSource* b) {
  if (!root_) return nullptr;
  std::vector<TQELExprNode::Ptr>* conjuncts = Conjuncts();
  if (conjuncts == nullptr) {
    // A root that is not an AND moves out whole or not at all.
    if (!root_->CanEvaluateAt(a, b, false)) return nullptr;
    return std::make_unique<TQELExpression>(std::move(root_));
  }
  std::vector<TQELExprNode::Ptr> moved;
  // Example: in AND(x, y, z), if x and z can be evaluated from a and b, the result is AND(x, z)
  // and this expression keeps y.
  for (auto it = conjuncts->begin(); it != conjuncts->end();) {
    if ((*it)->CanEvaluateAt(a, b, false)) {
      moved.push_back(std::move(*it));
      it = conjuncts->erase(it);
    } else {
      ++it;
    }
  }
  if (moved.empty()) return nullptr;
  // An AND left with one child is replaced by that child; one left with none clears the root.
  if (conjuncts->empty()) {
    root_.reset();
  } else if (conjuncts->size() == 1) {
    // Moved to a local first because assigning root_ destroys the AND node that owns this vector.
    TQELExprNode::Ptr only = std::move(conjuncts->front());
    root_ = std::move(only);
  }
  // A single moved conjunct is returned bare.
  if (moved.size() == 1) return std::make_unique<TQELExpression>(std::move(moved.front()));
  auto and_node = std::make_unique<TQELExprNodeBoolean>(eoAnd);
  for (auto& m : moved) and_node->AddChild(std::move(m));
  return std::make_unique<TQELExpression>(std::move(and_node));
}

int32_t TQELExpression::ExtractJoinKeys(const TQELColumnSource* a, const TQELColumnSource* b,
                                        std::vector<TQELSelectItem>& a_keys,
                                        std::vector<TQELSelectItem>& b_keys) {
  if (!root_) return 0;
  // Keys are always appended a-side first, whatever the written order: "b.x = a.y" gives a.y in
  // a_keys and b.x in b_keys.
  auto take = [&](const TQELExprNode& node) {
    bool swapped = false;
    if (!JoinsSides(node, a, b, swapped)) return false;
    const TQELExprNode& on_a = node.Child(swapped ? 1 : 0);
    const TQELExprNode& on_b = node.Child(swapped ? 0 : 1);
    a_keys.push_back(ItemOf(on_a, a));
    b_keys.push_back(ItemOf(on_b, b));
    return true;
  };
  std::vector<TQELExprNode::Ptr>* conjuncts = Conjuncts();
  if (conjuncts == nullptr) {
    // A root that is not an AND yields 0 and stays unchanged, or yields 1 and is cleared.
    if (!take(*root_)) return 0;
    root_.reset();
    return 1;
  }
  int32_t count = 0;
  for (auto it = conjuncts->begin(); it != conjuncts->end();) {
    if (take(**it)) {
      it = conjuncts->erase(it);
      ++count;
    } else {
      ++it;
    }
  }
  // Collapses the remaining AND the same way PushDownToJoin does.
  if (conjuncts->empty()) {
    root_.reset();
  } else if (conjuncts->size() == 1) {
    TQELExprNode::Ptr only = std::move(conjuncts->front());
    root_ = std::move(only);
  }
  return count;
}

}  // namespace qel
