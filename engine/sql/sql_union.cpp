// TQELSQLUnion: a query expression, SELECTs joined by UNION, EXCEPT and
// INTERSECT with their set options, and the operator tree that combines the
// SELECTs' results.
#include "engine/sql/sql_select.h"

#include "engine/codec/qel_exception.h"
#include "engine/sql/operator_union.h"

namespace qel {


TQELSQLUnion::TQELSQLUnion(TQELLexer& lexer, const TQELSQLContext& context)
    : TQELSQLCursorCommand(lexer, context) {
  if (AtEnd()) throw EQELException(30155, kBlankCommand);
  tree_ = ParseExpression();
  ParseOrderBy();
  // Kind 0 is a lone SELECT with no set operator. This command takes over its INTO settings and
  // clears has_into on the SELECT. Any ORDER BY read after the expression is appended to the
  // SELECT's own keys, so the SELECT sorts by its own keys first.
  if (tree_->kind == 0) {
    TQELSQLSelect& select = *tree_->select;
    has_into = select.has_into;
    into_database = select.into_database;
    into_table = select.into_table;
    into_memory = select.into_memory;
    into_immediate = select.into_immediate;
    select.has_into = false;
    if (!order_by.empty()) {
      select.order_by.insert(select.order_by.end(), order_by.begin(), order_by.end());
      order_by.clear();
    }
  } else if (order_by.empty() && tree_->right && tree_->right->kind == 0) {
    // The last SELECT took the ORDER BY that belongs to the whole.
    order_by = std::move(tree_->right->select->order_by);
    // A moved-from vector is valid but unspecified, so the clear makes sure the last SELECT no
    // longer sorts on its own.
    tree_->right->select->order_by.clear();
  }
}

TQELSQLUnion::~TQELSQLUnion() = default;

// Reads ALL, then CORRESPONDING, then an optional BY with a parenthesised name list. For example,
// UNION ALL CORRESPONDING BY (a, b) sets all and corresponding, and sets corresponding_by to {a,
// b}. ALL written after CORRESPONDING is not read here.
void TQELSQLUnion::ParseSetOptions(Node& node) {
  if (IsWord(rwALL)) {
    node.all = true;
    Advance();
  }
  if (IsWord(rwCORRESPONDING)) {
    node.corresponding = true;
    Advance();
    if (IsWord(rwBY)) {
      if (!Advance()) FailEnd(30161);
      if (Current().TokenType != tktLeftParenthesis) FailExpected(30193, "(");
      Expect(kNameTokens, 10408,
             "Field name expected, but expression '%s...' found at line %d, column %d");
      // Each pass stores one name. A comma requires a name token next through Expect, and any
      // other token ends the list.
      while (true) {
        node.corresponding_by.push_back(NameOf(Current(), 10408, kFieldNameExpected));
        Advance();
        if (Current().TokenType != tktComma) break;
        Expect(kNameTokens, 10406, kUnexpectedToken);
      }
      if (Current().TokenType == tktRightParenthesis) Advance();
    }
  }
}

// INTERSECT binds tighter, since ParseTerm handles it, and operators of equal precedence group to
// the left. A UNION B EXCEPT C gives a kind 2 node whose left is (kind 1 over A and B) and whose
// right is C.
std::unique_ptr<TQELSQLUnion::Node> TQELSQLUnion::ParseExpression() {
  std::unique_ptr<Node> left = ParseTerm();
  while (IsWord(rwUNION) || IsWord(rwEXCEPT) || IsWord(rwMINUS)) {
    auto node = std::make_unique<Node>();
    // UNION gives kind 1, EXCEPT and MINUS both give kind 2, and ParseTerm uses kind 3 for
    // INTERSECT.
    node->kind = IsWord(rwUNION) ? 1 : 2;
    Advance();
    ParseSetOptions(*node);
    node->left = std::move(left);
    node->right = ParseTerm();
    left = std::move(node);
  }
  return left;
}

std::unique_ptr<TQELSQLUnion::Node> TQELSQLUnion::ParseTerm() {
  std::unique_ptr<Node> left = ParsePrimary();
  while (IsWord(rwINTERSECT)) {
    auto node = std::make_unique<Node>();
    node->kind = 3;
    Advance();
    ParseSetOptions(*node);
    node->left = std::move(left);
    node->right = ParsePrimary();
    left = std::move(node);
  }
  return left;
}

// A primary is either a SELECT, whose own constructor consumes its tokens from the shared lexer,
// or a parenthesised expression parsed recursively. Any other token fails, with a separate error
// when the command has ended.
std::unique_ptr<TQELSQLUnion::Node> TQELSQLUnion::ParsePrimary() {
  if (IsWord(rwSELECT)) {
    auto node = std::make_unique<Node>();
    node->select = std::make_unique<TQELSQLSelect>(Lexer(), Context());
    // Called after the nested SELECT has consumed its tokens, before this command looks at the
    // current token again.
    Sync();
    if (IsWord(rwUNION) || IsWord(rwEXCEPT) || IsWord(rwMINUS) || IsWord(rwINTERSECT) ||
        Current().TokenType == tktRightParenthesis || AtEnd()) {
      // Set operations check INTO once the whole expression is known.
    }
    return node;
  }
  if (Current().TokenType == tktLeftParenthesis) {
    if (!Advance()) FailEnd(30161);
    std::unique_ptr<Node> node = ParseExpression();
    if (Current().TokenType == tktRightParenthesis) Advance();
    return node;
  }
  if (AtEnd()) FailEnd(30161);
  FailExpected(30194, "SELECT");
}

// Uses an explicit stack and collects from every SELECT leaf. The right child is pushed last, so
// each right subtree is visited before its left sibling.
void TQELSQLUnion::CollectNames(std::vector<std::string>& names) const {
  std::vector<const Node*> stack = {tree_.get()};
  while (!stack.empty()) {
    const Node* node = stack.back();
    stack.pop_back();
    if (node->select) node->select->CollectNames(names);
    if (node->left) stack.push_back(node->left.get());
    if (node->right) stack.push_back(node->right.get());
  }
}

// Same traversal and order as CollectNames. The derived flag is passed to every SELECT leaf in
// turn.
void TQELSQLUnion::CollectTables(std::vector<const TQELTableReference*>& tables,
                                 bool& derived) const {
  std::vector<const Node*> stack = {tree_.get()};
  while (!stack.empty()) {
    const Node* node = stack.back();
    stack.pop_back();
    if (node->select) node->select->CollectTables(tables, derived);
    if (node->left) stack.push_back(node->left.get());
    if (node->right) stack.push_back(node->right.get());
  }
}

// Builds one TQELAOUnion for each set-operator node, with children built using top_level false. A
// direct child that is a SELECT still holding INTO is refused with 20272. Deeper leaves are
// checked when the recursion reaches their parent.
std::unique_ptr<TQELAO> TQELSQLUnion::BuildNode(Node& node, bool top_level,
                                                bool allow_remainder) {
  if (node.kind == 0) return node.select->BuildOperatorTree(top_level, allow_remainder);
  if (node.left->kind == 0 && node.left->select->has_into) {
    throw EQELException(20272,
                        "UNION subselect cannot contain INTO caluse. Use SELECT * INTO table FROM "
                        "(select ... union select ...) instead");
  }
  if (node.right->kind == 0 && node.right->select->has_into) {
    throw EQELException(20272,
                        "UNION subselect cannot contain INTO caluse. Use SELECT * INTO table FROM "
                        "(select ... union select ...) instead");
  }
  std::unique_ptr<TQELAO> left = BuildNode(*node.left, false, allow_remainder);
  std::unique_ptr<TQELAO> right = BuildNode(*node.right, false, allow_remainder);
  // Maps kind 1, 2 and 3 to ukUnion, ukExcept and ukIntersect.
  const uint8_t kind = node.kind == 1 ? ukUnion : node.kind == 2 ? ukExcept : ukIntersect;
  return std::make_unique<TQELAOUnion>(std::move(left), std::move(right), kind, node.all,
                                       node.corresponding, node.corresponding_by);
}

// A lone SELECT gets back the has_into flag the constructor cleared, plus the derived-table flag,
// and builds itself with the ORDER BY it absorbed. A set expression instead gets the trailing
// ORDER BY applied on its root operator.
std::unique_ptr<TQELAO> TQELSQLUnion::BuildOperatorTree(bool top_level, bool allow_remainder) {
  if (tree_->kind == 0) {
    tree_->select->has_into = has_into;
    tree_->select->as_derived_table = as_derived_table;
    return tree_->select->BuildOperatorTree(top_level, allow_remainder);
  }
  std::unique_ptr<TQELAO> root = BuildNode(*tree_, top_level, allow_remainder);
  ApplyOrderBy(*root);
  return root;
}

}  // namespace qel
