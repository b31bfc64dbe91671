// TQELSQLSelect: the table references of FROM, the ORDER BY of a cursor
// command, and parsing a SELECT and building its operator tree. Query
// expressions (UNION, EXCEPT, INTERSECT) are in sql_union.cpp.
#include "engine/sql/sql_select.h"

#include <algorithm>
#include <cctype>

#include "engine/api/qel_database.h"
#include "engine/api/qel_table.h"
#include "engine/codec/qel_exception.h"
#include "engine/sql/expression_nodes_aggregates.h"
#include "engine/sql/operator_group_by.h"
#include "engine/sql/operator_join.h"
#include "engine/sql/operator_table.h"
#include "engine/sql/operator_table_expr.h"
#include "engine/sql/query_runner.h"
#include "engine/sql/sql_expression.h"
#include "platform/os/guid.h"
#include "platform/text/identifier.h"

namespace qel {
namespace {

// Reported when a non-blank command does not begin with SELECT; the placeholders take the text,
// line and column of the token that was found.
constexpr std::string_view kSqlTokenExpected =
    "SQL token expected, but '%s' found at line %d, column %d";
// The message users see for a bad ORDER BY item.
constexpr std::string_view kSortItemExpected =
    "Sort specification expected, but '%s' found at line %d, column %d";
// Used by ParseInteger when a TOP count is neither an integer literal nor an integer-typed
// parameter.
constexpr std::string_view kIntegerExpected = "Integer expected, but '%s' found at line %d, column %d";
// Reported when no usable alias name follows AS, in the select list and in FROM table references.
constexpr std::string_view kPseudonymExpected =
    "Field pseudonym expected, but '%s' found at line %d, column %d";

// A word that can stand as an alias without AS: a name, not an operator
// symbol.
bool IsAliasToken(const TToken& token) {
  // A bracketed name always counts as an alias.
  if (token.TokenType == tktBracketedString) return true;
  // A back-quoted reserved word is a name.
  if (NameKind(token) != token.TokenType) return true;
  // Only a plain string token whose first character is a letter, an underscore or a byte of 0x80
  // or more counts, so "t1" or "_x" qualifies and "+" or an empty text does not; quoted strings
  // are refused here and are accepted separately where the caller allows them.
  if (token.TokenType != tktString || token.Text.empty()) return false;
  // The cast to unsigned char keeps std::isalpha defined for bytes above 0x7F, which would be
  // negative as plain char.
  const unsigned char c = static_cast<unsigned char>(token.Text[0]);
  return std::isalpha(c) != 0 || c == '_' || c >= 0x80;
}

// An aggregate whose argument holds an aggregate (SUM(COUNT(*))): the inner
// one would have to be evaluated for each row, where no group exists.
bool HasNestedAggregate(const TQELExprNode& node) {
  // Subtrees without any aggregate are pruned at once.
  if (!node.HasAggregate()) return false;
  // Below an aggregate node, any aggregate in a child means nesting; elsewhere the search
  // recurses. For SUM(COUNT(*)) the root SUM finds COUNT in its child and returns true; for
  // COUNT(*) + 1 the root recurses into COUNT, whose children hold no aggregate, so the result is
  // false.
  const bool aggregate = dynamic_cast<const TQELExprNodeAggregated*>(&node) != nullptr;
  for (const auto& child : node.Children) {
    if (aggregate ? child->HasAggregate() : HasNestedAggregate(*child)) return true;
  }
  return false;
}

// Only these integer types may supply a TOP count through a parameter; a floating or string
// parameter makes ParseInteger fail with kIntegerExpected.
bool IsIntegerParameter(const TQELVariant& value) {
  switch (value.DataType()) {
    case bftShortint:
    case bftSmallint:
    case bftInteger:
    case bftLargeint:
    case bftByte:
    case bftWord:
    case bftCardinal:
      return true;
    default:
      return false;
  }
}

// Wraps a name in brackets and doubles each closing bracket inside it, so "a]b" becomes "[a]]b]"
// and still lexes as one name.
std::string Bracketed(const std::string& name) {
  std::string out = "[";
  for (char c : name) {
    out += c;
    if (c == ']') out += ']';
  }
  return out + "]";
}

// "a = b AND ..." over the key pairs taken out of a WHERE condition.
std::unique_ptr<TQELExpression> KeyCondition(const std::vector<TQELSelectItem>& a,
                                             const std::vector<TQELSelectItem>& b,
                                             TQELQueryRunner* runner) {
  // Gives "[t].[c]" for a qualified item and "[c]" when the table is empty.
  auto name = [](const TQELSelectItem& item) {
    return item.table.empty() ? Bracketed(item.column)
                              : Bracketed(item.table) + "." + Bracketed(item.column);
  };
  // Pairs are joined by position and a decides the count: two pairs give "[t1].[id] = [t2].[id]
  // AND [t1].[k] = [t2].[k]".
  std::string text;
  for (size_t i = 0; i < a.size(); ++i) {
    if (i > 0) text += " AND ";
    text += name(a[i]) + " = " + name(b[i]);
  }
  // The generated text is lexed and parsed like user SQL, so the join receives an ordinary parsed
  // search condition bound to the same query runner.
  TQELLexer lexer(text, true, nullptr);
  lexer.GetNextCommand();
  auto condition = std::make_unique<TQELExpression>();
  condition->QueryRunner = runner;
  condition->ParseSearchCondition(lexer);
  return condition;
}

// The select items that rename a column, for conditions naming the alias.
std::vector<TQELSelectItem> AliasItems(const std::vector<TQELSelectListItem>& list) {
  // Only plain column items that carry an alias are kept, and "*" is excluded. "SELECT a AS x"
  // yields {"", "a", "x"}, which lets WHERE and HAVING refer to x.
  std::vector<TQELSelectItem> items;
  for (const TQELSelectListItem& item : list) {
    if (!item.Expression && !item.Alias.empty() && item.Column != "*") {
      items.push_back(TQELSelectItem{item.Table, item.Column, item.Alias});
    }
  }
  return items;
}

}  // namespace

// ------------------------------------------------------------ references

std::unique_ptr<TQELDatabase> OpenQualifiedDatabase(const std::string& file_name,
                                                    const std::string& password,
                                                    const TQELSQLContext& context,
                                                    std::string_view name_prefix) {
  // The database name is the prefix plus a fresh GUID, so two references to the same file get
  // distinct names. The session name is set only when the context has one. The caller owns the
  // opened component: BuildReference stores it in the reference's temporary_database, and the
  // reference's destructor closes it.
  auto component = std::make_unique<TQELDatabase>();
  component->SetDatabaseName(std::string(name_prefix) + platform::NewGuid().ToString());
  component->SetDatabaseFileName(file_name);
  if (!context.session_name.empty()) component->SetSessionName(context.session_name);
  component->Password = password;
  component->SilentMode = true;
  component->Open();
  return component;
}

TQELTableReference::TQELTableReference() = default;

TQELTableReference::~TQELTableReference() {
  // The operators reading through the temporary database are gone by now;
  // a failing disconnect must not mask the statement's own error.
  if (temporary_database) {
    try {
      temporary_database->Close();
    } catch (...) {
    }
  }
}

// The walk is depth first: this reference's exposed name, then the left, right and derived parts.
// A join node has neither table nor alias and adds nothing itself. A derived reference adds its
// alias and then the names of its inner query.
void TQELTableReference::CollectNames(std::vector<std::string>& names) const {
  // A table read under an alias is known by the alias alone.
  if (!alias.empty()) {
    names.push_back(alias);
  } else if (!table.empty()) {
    names.push_back(table);
  }
  if (left) left->CollectNames(names);
  if (right) right->CollectNames(names);
  if (derived) derived->CollectNames(names);
}

// Only base tables are gathered. Derived references set the flag without descending into their
// query, unlike CollectNames. Left parts come before right parts.
void TQELTableReference::CollectTables(std::vector<const TQELTableReference*>& tables,
                                       bool& has_derived) const {
  if (kind == rkTable) tables.push_back(this);
  if (kind == rkDerived) has_derived = true;
  if (left) left->CollectTables(tables, has_derived);
  if (right) right->CollectTables(tables, has_derived);
}

// ------------------------------------------------------------ cursor command

TQELSQLCursorCommand::~TQELSQLCursorCommand() = default;

// Grammar: ORDER BY item [ASC|DESC] {, item}, where an item is an integer, a column or
// table.column. Each Expect steps to the next token and checks it against the mask.
void TQELSQLCursorCommand::ParseOrderBy() {
  if (!IsWord(rwORDER)) return;
  ExpectWord(rwBY, "BY", 30188);
  Expect(kNameTokens | TokenBit(tktInt), 30190, kSortItemExpected);
  while (true) {
    TQELSortSpecification item;
    // The mask admits plain string tokens, so symbols such as "+" are rejected here.
    if (Current().TokenType == tktString && !IsAliasToken(Current())) {
      Fail(30190, kSortItemExpected);
    }
    // An integer item is kept as column text, so "ORDER BY 2" stores "2" and passes it on
    // unchanged.
    if (Current().TokenType == tktInt) {
      item.column = Current().Text;
    } else {
      const std::string name = NameOf(Current(), 30187, kFieldNameExpected);
      // Peeks at the next token without consuming it to tell "t.c" from "c".
      TToken next;
      Lexer().LookAheadToken(next);
      if (next.TokenType == tktDot) {
        Advance();
        Expect(kNameTokens, 30187, kFieldNameExpected);
        item.table = name;
        item.column = NameOf(Current(), 30187, kFieldNameExpected);
      } else {
        item.column = name;
      }
    }
    // Steps past the last name or integer. ASC is the default, so only DESC sets a flag.
    Advance();
    if (IsWord(rwASC)) {
      Advance();
    } else if (IsWord(rwDESC)) {
      item.descending = true;
      Advance();
    }
    order_by.push_back(item);
    // The loop stops at the first token that is not a comma and leaves it current for the caller.
    if (Current().TokenType != tktComma) break;
    Expect(kNameTokens | TokenBit(tktInt), 30191, kSortItemExpected);
  }
}

// Builds semicolon-separated lists: "ORDER BY t.a, b DESC" gives fields "t.a;b" and descending
// "b". Nothing is set when there is no ORDER BY.
void TQELSQLCursorCommand::ApplyOrderBy(TQELAO& op) const {
  if (order_by.empty()) return;
  std::string fields, descending;
  for (const TQELSortSpecification& item : order_by) {
    const std::string name = item.table.empty() ? item.column : item.table + "." + item.column;
    fields += (fields.empty() ? "" : ";") + name;
    if (item.descending) descending += (descending.empty() ? "" : ";") + name;
  }
  op.SetOrderBy(fields, descending, "");
}

// The previous tree is released first. The new root is stored only after Open returns, so a
// failing Open leaves root_ empty. A live result is asked for only at top level, when the context
// requests it and there is no INTO. INTO falls back to the context database and is in memory if
// INTO MEMORY was given or the context is in memory.
void TQELSQLCursorCommand::Execute(bool top_level) {
  root_.reset();
  std::unique_ptr<TQELAO> root = BuildOperatorTree(top_level, false);
  if (has_into) {
    root->SetInto(into_table, into_database.empty() ? Context().database_name : into_database,
                  into_memory || Context().in_memory, into_immediate);
  }
  root->SetLive(top_level && Context().request_live && !has_into);
  root->Open();
  root_ = std::move(root);
  TQELTable* table = root_->Table();
  // The result counts as read-only when there is no table, when the table is read-only, or when it
  // cannot be modified.
  read_only_ = table == nullptr || table->ReadOnly() || !table->CanModify();
}

// Returns null until Execute has stored a root.
TQELTable* TQELSQLCursorCommand::GetResultDataSet() const {
  return root_ ? root_->Table() : nullptr;
}

// ------------------------------------------------------------ SELECT

TQELSQLSelect::TQELSQLSelect(TQELLexer& lexer, const TQELSQLContext& context)
    : TQELSQLCursorCommand(lexer, context) {
  // A blank command has no token to report, so it throws directly instead of going through Fail.
  if (AtEnd()) throw EQELException(30155, kBlankCommand);
  if (!IsWord(rwSELECT)) Fail(30156, kSqlTokenExpected);
  // Clauses are read in one fixed order: [ALL|DISTINCT] [TOP n[, m]] list [INTO] FROM [WHERE]
  // [GROUP BY] [HAVING] [ORDER BY]. Parsing stops at the first token no clause takes.
  if (!Advance()) FailEnd(30161);
  if (IsWord(rwALL)) {
    Advance();
  } else if (IsWord(rwDISTINCT)) {
    distinct = true;
    Advance();
  }
  // "TOP n" sets top_count. "TOP n, m" also sets top_first, and both are later handed to
  // SetRowLimit as (top_first, top_count).
  if (IsWord(rwTOP)) {
    Advance();
    top_count = ParseInteger(30158);
    if (Current().TokenType == tktComma) {
      Advance();
      top_first = ParseInteger(30159);
    }
  }
  ParseSelectList();
  ParseInto();
  ParseFrom();
  if (IsWord(rwWHERE)) {
    Advance();
    where = ParseCondition();
  }
  ParseGroupBy();
  if (IsWord(rwHAVING)) {
    Advance();
    having = ParseCondition();
  }
  ParseOrderBy();
}

TQELSQLSelect::~TQELSQLSelect() = default;

// Accepts an integer literal or a bound, non-null, integer-typed parameter and consumes the token.
// "TOP 10" yields 10.
int32_t TQELSQLSelect::ParseInteger(int32_t code) {
  int64_t value = 0;
  const TToken& token = Current();
  if (token.TokenType == tktInt) {
    value = std::stoll(token.Text);
  } else if (token.TokenType == tktParameter && token.ParamValue && !token.ParamValue->IsNull() &&
             IsIntegerParameter(*token.ParamValue)) {
    value = token.ParamValue->AsLargeint();
  } else {
    Fail(code, kIntegerExpected);
  }
  Advance();
  return static_cast<int32_t>(value);
}

// The expression parser reads straight from the shared lexer. Sync follows so that Current()
// reflects where the condition ended.
std::unique_ptr<TQELExpression> TQELSQLSelect::ParseCondition() {
  auto condition = std::make_unique<TQELExpression>();
  condition->QueryRunner = Context().runner;
  condition->DatabaseName = Context().database_name;
  condition->SessionName = Context().session_name;
  condition->ParseSearchCondition(Lexer());
  Sync();
  return condition;
}

// A list may not be empty or start with FROM, INTO or a comma.
void TQELSQLSelect::ParseSelectList() {
  if (AtEnd() || IsWord(rwFROM) || IsWord(rwINTO) || Current().TokenType == tktComma) {
    Fail(30164, "Field list expected, but '%s' found at line %d, column %d");
  }
  bool first = true;
  // A lone "*" returns with select_list still empty, and that empty list stands for every column.
  // "*, item" instead records an explicit "*" item and continues.
  if (IsSymbol("*")) {
    Advance();
    if (AtEnd() || Current().TokenType != tktComma) return;
    // "*, item, ...": every column, then the items.
    select_list.push_back(TQELSelectListItem::Col("", "*"));
    Advance();
    first = false;
  }
  while (true) {
    // After a comma an item must follow, so "a, FROM" fails.
    if (!first && (AtEnd() || IsWord(rwFROM) || IsWord(rwINTO) ||
                   Current().TokenType == tktComma)) {
      Fail(30163, kFieldNameExpected);
    }
    first = false;
    TToken next;
    Lexer().LookAheadToken(next);
    bool took_star = false;
    // A "*" later in the list, as in "a, *".
    if (IsSymbol("*")) {
      select_list.push_back(TQELSelectListItem::Col("", "*"));
      Advance();
      took_star = true;
    } else if ((NameKind(Current()) == tktString || Current().TokenType == tktBracketedString ||
                Current().TokenType == tktQuotedString) &&
               next.TokenType == tktDot) {
      // table.* here; a qualified column is an expression, read below.
      const int32_t at = Lexer().GetCurrentTokenNo();
      // This path consumes the name and the dot. If no "*" follows, it rewinds to the saved token
      // and resyncs, so "t.a" is read again from "t" by the expression parser.
      const std::string table = Current().Text;
      Advance();
      Advance();
      if (IsSymbol("*")) {
        select_list.push_back(TQELSelectListItem::Col(table, "*"));
        Advance();
        took_star = true;
      } else {
        Lexer().SetCurrentTokenNo(at);
        Sync();
      }
    }
    if (!took_star) {
      // End of input where an item should start.
      if (AtEnd()) FailEnd(30161);
      auto expression = std::make_unique<TQELExpression>();
      expression->QueryRunner = Context().runner;
      expression->DatabaseName = Context().database_name;
      expression->SessionName = Context().session_name;
      // An expression error with native code 30136 is reported as 30160 at the current token; any
      // other error propagates unchanged.
      try {
        expression->ParseValueExpression(Lexer());
      } catch (const EQELException& e) {
        if (e.NativeError() == 30136) Fail(30160, "Expression expected, but '%s' found at line %d, column %d");
        throw;
      }
      Sync();
      std::string alias;
      // After AS the alias may be a plain, quoted or bracketed name. Without AS an alias-like word
      // or a quoted string is taken, so both "a x" and "a 'x'" rename a.
      if (IsWord(rwAS)) {
        Expect(TokenBit(tktString) | TokenBit(tktQuotedString) | TokenBit(tktBracketedString),
               30162, kPseudonymExpected);
        alias = Current().Text;
        Advance();
      } else if (IsAliasToken(Current()) || Current().TokenType == tktQuotedString) {
        alias = Current().Text;
        Advance();
      }
      // A bare field reference becomes a column item, so "t.a AS x" gives Col("t", "a", "x"). Any
      // other expression, such as "a+1", keeps its parsed tree.
      if (expression->IsField()) {
        std::string table, column;
        expression->GetFieldNames(table, column);
        select_list.push_back(TQELSelectListItem::Col(table, column, alias));
      } else {
        select_list.push_back(TQELSelectListItem::Expr(std::move(expression), alias));
      }
    }
    if (Current().TokenType != tktComma) break;
    Advance();
  }
}

// Grammar: INTO [MEMORY [IMMEDIATE]] [db.]table. Each Expect steps to the next token before the
// word or name is checked.
void TQELSQLSelect::ParseInto() {
  if (!IsWord(rwINTO)) return;
  has_into = true;
  Expect(kTableNameTokens, 30165, kTableNameExpected);
  if (IsWord(rwMEMORY)) {
    into_memory = true;
    Expect(kTableNameTokens, 30165, kTableNameExpected);
    if (IsWord(rwIMMEDIATE)) {
      into_immediate = true;
      Expect(kTableNameTokens, 30165, kTableNameExpected);
    }
  }
  std::string name = NameOf(Current(), 30165, kTableNameExpected);
  TToken next;
  Lexer().LookAheadToken(next);
  // A dot after the first name makes that name the database and the following token the table.
  if (next.TokenType == tktDot) {
    Advance();
    Expect(kTableNameTokens, 30166, kTableNameExpected);
    into_database = name;
    name = NameOf(Current(), 30166, kTableNameExpected);
  }
  into_table = name;
  // Consumes the table name.
  Advance();
}

// FROM is mandatory. Comma-separated references become separate entries of from, and
// BuildOperatorTree joins them later; explicit JOINs nest inside one entry.
void TQELSQLSelect::ParseFrom() {
  if (AtEnd()) FailEnd(30184);
  if (!IsWord(rwFROM)) FailExpected(30184, "FROM");
  if (!Advance()) FailEnd(30161);
  from.push_back(ParseTableReference());
  while (Current().TokenType == tktComma) {
    if (!Advance()) FailEnd(30161);
    from.push_back(ParseTableReference());
  }
}

// Builds a left-deep chain: "a JOIN b ON ... LEFT JOIN c USING (x)" becomes join(join(a, b), c).
// CROSS sets jkCross and NATURAL only a flag; a following INNER, LEFT, RIGHT or FULL [OUTER] sets
// the kind.
std::unique_ptr<TQELTableReference> TQELSQLSelect::ParseTableReference() {
  std::unique_ptr<TQELTableReference> left = ParseTablePrimary();
  while (true) {
    bool cross = false, natural = false;
    uint8_t kind = jkInner;
    if (IsWord(rwCROSS)) {
      cross = true;
      kind = jkCross;
      Expect(TokenBit(tktReservedWord), 30168, kUnexpectedToken);
    } else if (IsWord(rwNATURAL)) {
      natural = true;
      Expect(TokenBit(tktReservedWord), 30169, kUnexpectedToken);
    }
    if (IsWord(rwINNER)) {
      kind = jkInner;
      Expect(TokenBit(tktReservedWord), 30170, kUnexpectedToken);
    } else if (IsWord(rwLEFT) || IsWord(rwRIGHT) || IsWord(rwFULL)) {
      kind = IsWord(rwLEFT) ? jkLeftOuter : IsWord(rwRIGHT) ? jkRightOuter : jkFullOuter;
      Expect(TokenBit(tktReservedWord), 30171, kUnexpectedToken);
      if (IsWord(rwOUTER)) Expect(TokenBit(tktReservedWord), 30172, kUnexpectedToken);
    }
    // If a join word was consumed, JOIN must follow; kind differs from jkInner after CROSS, LEFT,
    // RIGHT or FULL.
    if (!IsWord(rwJOIN)) {
      if (cross || natural || kind != jkInner) FailExpected(30175, "JOIN");
      // An INNER with nothing after it was taken above; nothing else joins.
      return left;
    }
    // Input ending right after JOIN fails.
    if (!Advance()) FailEnd(30176);
    auto join = std::make_unique<TQELTableReference>();
    join->kind = TQELTableReference::rkJoin;
    join->join_kind = kind;
    join->natural = natural;
    join->left = std::move(left);
    join->right = ParseTablePrimary();
    // ON gives a parsed condition, and USING gives a list of column names. With neither, the join
    // carries no condition of its own.
    if (IsWord(rwON)) {
      Advance();
      join->on = ParseCondition();
    } else if (IsWord(rwUSING)) {
      if (!Advance()) FailEnd(30161);
      // USING needs "("; the Expect then steps onto the first column name.
      if (Current().TokenType != tktLeftParenthesis) FailExpected(30167, "(");
      Expect(kNameTokens, 10408,
             "Field name expected, but expression '%s...' found at line %d, column %d");
      while (true) {
        join->using_columns.push_back(NameOf(Current(), 10408, kFieldNameExpected));
        Advance();
        if (Current().TokenType != tktComma) break;
        Expect(kNameTokens, 10406, kUnexpectedToken);
      }
      // A closing parenthesis is consumed if present.
      if (Current().TokenType == tktRightParenthesis) Advance();
    }
    left = std::move(join);
  }
}

// Three forms: a parenthesised query (derived table), a parenthesised reference, or [MEMORY]
// [db.]table [alias] [PASSWORD value].
std::unique_ptr<TQELTableReference> TQELSQLSelect::ParseTablePrimary() {
  auto reference = std::make_unique<TQELTableReference>();
  // Takes AS name or a bare alias word. A parameter in alias position is rejected rather than left
  // for later clauses.
  auto parse_alias = [&](bool allow_quoted_after_as) {
    if (IsWord(rwAS)) {
      const uint32_t allowed = TokenBit(tktString) | TokenBit(tktBracketedString) |
                               (allow_quoted_after_as ? TokenBit(tktQuotedString) : 0);
      Expect(allowed, 30177, kPseudonymExpected);
      reference->alias = Current().Text;
      Advance();
    } else if (IsAliasToken(Current())) {
      reference->alias = Current().Text;
      Advance();
    } else if (Current().TokenType == tktParameter) {
      Fail(30177, kPseudonymExpected);
    }
  };
  if (Current().TokenType == tktLeftParenthesis) {
    if (!Advance()) FailEnd(30179);
    // The inner query is parsed by TQELSQLUnion from the same lexer, so UNION, EXCEPT and
    // INTERSECT may appear inside. Sync follows because that parser moved the lexer.
    if (IsWord(rwSELECT) || Current().TokenType == tktLeftParenthesis) {
      // A parenthesised reference starting with '(' is taken as a query.
      reference->kind = TQELTableReference::rkDerived;
      reference->derived = std::make_unique<TQELSQLUnion>(Lexer(), Context());
      Sync();
      if (Current().TokenType == tktRightParenthesis) Advance();
      parse_alias(true);
      return reference;
    }
    // Rejects an empty "()".
    if (Current().TokenType == tktRightParenthesis) Fail(30179, kFieldNameExpected);
    // A parenthesised reference such as "(a JOIN b ON ...)" is returned as parsed. Only a non-join
    // result, as in "(t) x", may take an alias.
    reference = ParseTableReference();
    if (Current().TokenType == tktRightParenthesis) Advance();
    if (reference->kind != TQELTableReference::rkJoin) parse_alias(true);
    return reference;
  }
  if (IsWord(rwMEMORY)) {
    reference->in_memory = true;
    if (!Advance()) FailEnd(30161);
  }
  // The token must be one of the table-name kinds before its name is read.
  if ((kTableNameTokens & TokenBit(Current().TokenType)) == 0) Fail(30180, kTableNameExpected);
  std::string name = NameOf(Current(), 30180, kTableNameExpected);
  TToken next;
  Lexer().LookAheadToken(next);
  // Both the database name and the dot are consumed. The database qualifier is later opened as a
  // file name by OpenQualifiedDatabase.
  if (next.TokenType == tktDot) {
    Advance();
    if (!Advance()) FailEnd(30181);
    reference->database = name;
    name = NameOf(Current(), 30181, kTableNameExpected);
  }
  reference->table = name;
  Advance();
  parse_alias(true);
  // The password comes from a quoted string or a non-null parameter and is used only when the
  // qualified database is opened.
  if (IsWord(rwPASSWORD)) {
    if (!Advance()) FailEnd(30161);
    const TToken& token = Current();
    if (token.TokenType == tktQuotedString) {
      reference->password = token.Text;
    } else if (token.TokenType == tktParameter && token.ParamValue &&
               !token.ParamValue->IsNull()) {
      reference->password = token.ParamValue->AsString();
    } else {
      // A password is never repeated in a message.
      throw EQELException(30178, kPasswordExpected, {"***", token.LineNum, token.ColumnNum});
    }
    Advance();
  }
  return reference;
}

// Only column names or table.column are allowed; anything else is reported as an expression, each
// position with its own code.
void TQELSQLSelect::ParseGroupBy() {
  if (!IsWord(rwGROUP)) return;
  ExpectWord(rwBY, "BY", 30185);
  constexpr std::string_view kExpressionFound =
      "Field name expected, but expression '%s...' found at line %d, column %d";
  Expect(kNameTokens, 10409, kExpressionFound);
  while (true) {
    TQELSelectItem item;
    item.column = NameOf(Current(), 10411, kExpressionFound);
    TToken next;
    Lexer().LookAheadToken(next);
    if (next.TokenType == tktDot) {
      Advance();
      Expect(kNameTokens, 10412, kExpressionFound);
      item.table = item.column;
      item.column = NameOf(Current(), 10412, kExpressionFound);
    }
    group_by.push_back(item);
    // Steps past the column name.
    Advance();
    if (Current().TokenType != tktComma) break;
    Expect(kNameTokens, 10410, kUnexpectedToken);
  }
}

// Delegates to each FROM entry in order.
void TQELSQLSelect::CollectNames(std::vector<std::string>& names) const {
  for (const auto& reference : from) reference->CollectNames(names);
}

// Delegates to each FROM entry in order.
void TQELSQLSelect::CollectTables(std::vector<const TQELTableReference*>& tables,
                                  bool& derived) const {
  for (const auto& reference : from) reference->CollectTables(tables, derived);
}

// Recurses over the reference tree. A join builds its left side and then its right side and moves
// the ON condition into the operator, so the reference no longer holds that condition afterwards.
std::unique_ptr<TQELAO> TQELSQLSelect::BuildReference(TQELTableReference& reference) {
  // A derived query is built as a non-top-level derived table and takes the reference's alias as
  // its name.
  if (reference.kind == TQELTableReference::rkDerived) {
    reference.derived->as_derived_table = true;
    std::unique_ptr<TQELAO> op = reference.derived->BuildOperatorTree(false, true);
    op->MarkDerived(reference.alias);
    return op;
  }
  if (reference.kind == TQELTableReference::rkJoin) {
    std::unique_ptr<TQELAO> left = BuildReference(*reference.left);
    std::unique_ptr<TQELAO> right = BuildReference(*reference.right);
    auto join = std::make_unique<TQELAOJoin>(std::move(left), std::move(right),
                                             reference.join_kind, std::move(reference.on));
    if (!reference.using_columns.empty()) join->SetUsing(reference.using_columns);
    if (reference.natural) join->SetNatural();
    return join;
  }
  // A qualified reference opens its own database under a unique name. The component is kept on the
  // reference, so it lives as long as the reference.
  std::string database = Context().database_name;
  if (!reference.database.empty()) {
    reference.temporary_database =
        OpenQualifiedDatabase(reference.database, reference.password, Context());
    database = reference.temporary_database->DatabaseName();
  }
  const bool in_memory = reference.in_memory || Context().in_memory;
  // Only unqualified references may borrow an already open table from the context's pool.
  // In-memory tables are looked up under the database name "MEMORY".
  if (reference.database.empty() && Context().tables != nullptr) {
    std::unique_ptr<TQELTable> borrowed = Context().tables->Borrow(
        in_memory ? std::string("MEMORY") : database, reference.table);
    if (borrowed) {
      return std::make_unique<TQELAOTable>(reference.table, reference.alias, std::move(borrowed),
                                           Context().tables);
    }
  }
  // Otherwise the operator opens the table by name, again with "MEMORY" as the database of an
  // in-memory table.
  return std::make_unique<TQELAOTable>(reference.table, reference.alias,
                                       in_memory ? std::string("MEMORY") : database, in_memory,
                                       Context().session_name);
}

namespace {

// A name the FROM list gives: a table (with its alias, if any) or a
// derived table (its alias).
struct TQELScopeName {
  // Empty for a derived table, whose exposed name is therefore its alias.
  std::string table;
  std::string alias;
  bool derived = false;
  const std::string& Exposed() const { return alias.empty() ? table : alias; }
};

// Join nodes contribute only their leaves. A derived table contributes only its alias, not the
// tables inside it, unlike CollectNames.
void CollectScope(const TQELTableReference& reference, std::vector<TQELScopeName>& names) {
  switch (reference.kind) {
    case TQELTableReference::rkTable:
      names.push_back(TQELScopeName{reference.table, reference.alias, false});
      break;
    case TQELTableReference::rkDerived:
      names.push_back(TQELScopeName{"", reference.alias, true});
      break;
    default:
      if (reference.left) CollectScope(*reference.left, names);
      if (reference.right) CollectScope(*reference.right, names);
      break;
  }
}

// Renames a qualifier in every ON condition of a join tree.
void RenameInJoins(TQELTableReference& reference, std::string_view from, const std::string& to) {
  if (reference.on) reference.on->RenameQualifier(from, to);
  if (reference.left) RenameInJoins(*reference.left, from, to);
  if (reference.right) RenameInJoins(*reference.right, from, to);
}

}  // namespace

// Example: with "FROM orders o", the qualifier "orders.id" in WHERE becomes "o.id". With "FROM
// orders o1, orders o2" the count is 2 and nothing is renamed. With "FROM orders o, orders" the
// name orders is already exposed, so the entry is skipped.
void TQELSQLSelect::ResolveQualifiers() {
  std::vector<TQELScopeName> scope;
  for (const auto& reference : from) CollectScope(*reference, scope);
  auto exposed = [&](std::string_view name) {
    return std::any_of(scope.begin(), scope.end(), [&](const TQELScopeName& s) {
      return platform::SameIdentifier(s.Exposed(), name);
    });
  };
  // A table read under an alias may still be named by its table name, as
  // long as no other reference is known by that name and no other table of
  // that name is aliased too: the qualifier then means that reference.
  for (const TQELScopeName& entry : scope) {
    if (entry.derived || entry.alias.empty() || exposed(entry.table)) continue;
    const auto same_table = std::count_if(scope.begin(), scope.end(), [&](const TQELScopeName& s) {
      return !s.derived && !s.alias.empty() && platform::SameIdentifier(s.table, entry.table);
    });
    if (same_table != 1) continue;
    const std::string& from_name = entry.table;
    const std::string& to = entry.alias;
    // Every place that may carry a qualifier is rewritten: select items and their expressions,
    // WHERE, HAVING, ON conditions, GROUP BY and ORDER BY.
    for (TQELSelectListItem& item : select_list) {
      if (!item.Table.empty() && platform::SameIdentifier(item.Table, from_name)) item.Table = to;
      if (item.Expression) item.Expression->RenameQualifier(from_name, to);
    }
    if (where) where->RenameQualifier(from_name, to);
    if (having) having->RenameQualifier(from_name, to);
    for (auto& reference : from) RenameInJoins(*reference, from_name, to);
    for (TQELSelectItem& item : group_by) {
      if (!item.table.empty() && platform::SameIdentifier(item.table, from_name)) item.table = to;
    }
    for (TQELSortSpecification& item : order_by) {
      if (!item.table.empty() && platform::SameIdentifier(item.table, from_name)) item.table = to;
    }
  }
  // "name.*" must name a reference of the FROM list.
  for (const TQELSelectListItem& item : select_list) {
    if (item.Expression || item.Column != "*" || item.Table.empty() || exposed(item.Table)) {
      continue;
    }
    // The message shows the first FROM entry's table and alias next to the bad name, or empty
    // values when the scope is empty.
    const TQELScopeName none;
    const TQELScopeName& first = scope.empty() ? none : scope.front();
    throw EQELException(30327,
                        "Invalid table name in reference. Table name = %s, table alias = %s, "
                        "tname = %s",
                        {first.table, first.alias, item.Table});
  }
}

// Steps run in a fixed order: qualifiers, FROM operators, WHERE, grouping or select list, ORDER
// BY, TOP. WHERE, HAVING, the select list and ON conditions are moved into operators, so the
// parsed statement no longer holds them after one build.
std::unique_ptr<TQELAO> TQELSQLSelect::BuildOperatorTree(bool top_level, bool /*allow_remainder*/) {
  ResolveQualifiers();
  // FROM: references separated by ',' are joined left to right on the
  // equalities WHERE holds between them.
  std::unique_ptr<TQELAO> top;
  for (auto& reference : from) {
    std::unique_ptr<TQELAO> op = BuildReference(*reference);
    if (!top) {
      top = std::move(op);
      continue;
    }
    std::unique_ptr<TQELExpression> on;
    if (where) {
      std::vector<TQELSelectItem> a, b;
      // Example: "FROM a, b WHERE a.id = b.id AND a.x > 1" extracts the pair, joins a and b as
      // inner on "[a].[id] = [b].[id]", and leaves "a.x > 1" in WHERE. With no pair the join is a
      // cross join.
      if (where->ExtractJoinKeys(top.get(), op.get(), a, b) > 0) {
        on = KeyCondition(a, b, Context().runner);
      }
      // Drops WHERE when the extracted equalities were all it held, so no empty condition is
      // attached.
      if (where->Root() == nullptr) where.reset();
    }
    const uint8_t kind = on ? jkInner : jkCross;
    top = std::make_unique<TQELAOJoin>(std::move(top), std::move(op), kind, std::move(on));
  }
  const std::vector<TQELSelectItem> aliases = AliasItems(select_list);
  // Any aggregate in the select list also groups, so "SELECT COUNT(*) FROM t" forms one group
  // without GROUP BY.
  bool grouping = !group_by.empty();
  bool has_expression = false;
  for (const TQELSelectListItem& item : select_list) {
    if (item.Expression) {
      has_expression = true;
      if (item.Expression->HasAggregate()) grouping = true;
    }
  }
  if (where) {
    // Aggregates are evaluated only where groups are formed, which is above
    // every place a WHERE condition can go.
    if (where->HasAggregate()) throw EQELException(30144, "Search condition is not applicable");
    // Lets "SELECT a AS x FROM t WHERE x = 1" resolve x to column a.
    if (!aliases.empty()) where->ResolveAliases(aliases);
    // The remaining condition goes onto the top of the joined FROM tree.
    top->AddCondition(std::move(where));
  }
  // HAVING is a condition on groups: without grouping there is no operator
  // it could be put on.
  if (having && !grouping) throw EQELException(20244, "'Having' condition is not applicable");
  for (const TQELSelectListItem& item : select_list) {
    if (item.Expression && item.Expression->Root() &&
        HasNestedAggregate(*item.Expression->Root())) {
      throw EQELException(30144, "Search condition is not applicable");
    }
  }
  if (having && having->Root() && HasNestedAggregate(*having->Root())) {
    throw EQELException(30144, "Search condition is not applicable");
  }
  // A derived table is a copy, so that its alias qualifies its own columns.
  const bool live =
      as_derived_table ? false : top_level ? Context().request_live && !has_into : true;
  if (grouping) {
    // An expression item that a GROUP BY item names by its alias is computed
    // below the grouping, which then groups by that column. A GROUP BY name
    // that is a column of the FROM list means that column, whatever the
    // select list calls its items.
    std::vector<TQELSelectListItem> computed;
    // Example: "SELECT a+b AS s, COUNT(*) FROM t GROUP BY s" finds no field s in the FROM tree.
    // a+b is then computed in a table expression below the grouping, and the select item becomes
    // the plain column s.
    for (TQELSelectListItem& item : select_list) {
      if (!item.Expression || item.Expression->HasAggregate() || item.Alias.empty()) continue;
      const bool grouped = std::any_of(group_by.begin(), group_by.end(), [&](const auto& g) {
        return g.table.empty() && platform::SameIdentifier(g.column, item.Alias) &&
               top->FindFirstField(g.column, "", false) < 0;
      });
      if (!grouped) continue;
      const std::string alias = item.Alias;
      computed.push_back(TQELSelectListItem::Expr(std::move(item.Expression), alias));
      item = TQELSelectListItem::Col("", alias);
    }
    if (!computed.empty()) {
      // The leading "*" passes every FROM column up alongside the computed ones.
      computed.insert(computed.begin(), TQELSelectListItem::Col("", "*"));
      auto expression = std::make_unique<TQELAOTableExpr>(std::move(top));
      expression->SetSelectList(std::move(computed), false);
      top = std::move(expression);
    }
    // HAVING aliases are resolved the same way as for WHERE.
    auto group = std::make_unique<TQELAOGroupBy>(std::move(top), group_by);
    if (having) {
      if (!aliases.empty()) having->ResolveAliases(aliases);
      group->SetHaving(std::move(having));
    }
    group->SetSelectList(std::move(select_list), distinct);
    top = std::move(group);
  } else {
    // The select list is wrapped in a table expression for a lone derived reference, or for a base
    // table when there are expressions, a non-live result without TOP, or INTO. Otherwise it goes
    // directly onto the table or join, as with a live "SELECT a FROM t".
    const bool base = dynamic_cast<TQELAOTable*>(top.get()) != nullptr;
    // A derived table keeps its own select list; this one goes above it.
    const bool derived = from.size() == 1 && from[0]->kind == TQELTableReference::rkDerived;
    if (derived || (base && (has_expression || (!live && top_count < 0) || has_into))) {
      top = std::make_unique<TQELAOTableExpr>(std::move(top));
    }
    top->SetSelectList(std::move(select_list), distinct);
  }
  select_list.clear();
  // ORDER BY is set on the operator below the TOP limit, so the limit wraps the sorted result.
  ApplyOrderBy(*top);
  // A limit is added whenever TOP gave a count of zero or more, so "TOP 0" still adds one.
  if (top_count >= 0) {
    auto limit = std::make_unique<TQELAOSQLTopRowCount>(std::move(top));
    limit->SetRowLimit(top_first, top_count);
    top = std::move(limit);
  }
  return top;
}

}  // namespace qel
