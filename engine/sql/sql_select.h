// SELECT and query expressions: TQELSQLSelect parses one SELECT and builds
// its operator tree, TQELSQLUnion parses a query expression (SELECTs
// combined by UNION, EXCEPT / MINUS and INTERSECT, with an ORDER BY for the
// whole) and builds the tree of set operators over the SELECTs' trees. Both
// run as a cursor command: the tree is opened and its root's table is the
// result dataset, or the result goes INTO a table.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/sql/query_operator.h"
#include "engine/sql/sql_command.h"

namespace qel {

class TQELDatabase;
class TQELSQLUnion;

struct TQELSortSpecification {
  std::string table;
  // A column name or the text of a 1-based output column number.
  std::string column;
  bool descending = false;
};

// One entry of a FROM list: a table, a join of two references or a derived
// table.
struct TQELTableReference {
  enum Kind : uint8_t { rkTable = 0, rkJoin = 1, rkDerived = 2 };
  TQELTableReference();
  ~TQELTableReference();

  uint8_t kind = rkTable;
  std::string database;  // a database file name given as qualifier
  std::string table;
  std::string alias;
  std::string password;
  bool in_memory = false;
  bool natural = false;
  uint8_t join_kind = 0;  // TQELJoinKind
  std::unique_ptr<TQELTableReference> left;
  std::unique_ptr<TQELTableReference> right;
  std::vector<std::string> using_columns;
  std::unique_ptr<TQELExpression> on;
  std::unique_ptr<TQELSQLUnion> derived;
  // Opened for a database qualifier while the statement runs.
  std::unique_ptr<TQELDatabase> temporary_database;

  // The names columns of this reference are qualified by: its alias, or the
  // table's name when it has none.
  void CollectNames(std::vector<std::string>& names) const;
  // The base tables of this reference, and whether a derived table is among
  // them.
  void CollectTables(std::vector<const TQELTableReference*>& tables, bool& derived) const;
};

// Base of SELECT and query expressions.
class TQELSQLCursorCommand : public TQELSQLCommand {
 public:
  using TQELSQLCommand::TQELSQLCommand;
  ~TQELSQLCursorCommand() override;

  // Builds the operator tree; `allow_remainder` accepts a WHERE or HAVING
  // part no operator can take.
  virtual std::unique_ptr<TQELAO> BuildOperatorTree(bool top_level, bool allow_remainder) = 0;
  // The table and alias names of the FROM lists.
  virtual void CollectNames(std::vector<std::string>& names) const = 0;
  // The base tables of the FROM lists (derived tables not looked into).
  virtual void CollectTables(std::vector<const TQELTableReference*>& tables,
                             bool& derived) const = 0;

  void Execute(bool top_level) override;
  TQELTable* GetResultDataSet() const override;
  bool ResultReadOnly() const override { return read_only_; }
  TQELAO* Root() const { return root_.get(); }

  // The INTO target.
  bool has_into = false;
  std::string into_database;
  std::string into_table;
  bool into_memory = false;
  bool into_immediate = false;
  std::vector<TQELSortSpecification> order_by;
  // Built as the derived table of a FROM list.
  bool as_derived_table = false;

 protected:
  // Parses [ORDER BY item {, item}] at the current token.
  void ParseOrderBy();
  // Applies `order_by` to `op`.
  void ApplyOrderBy(TQELAO& op) const;

  std::unique_ptr<TQELAO> root_;
  bool read_only_ = true;
};

class TQELSQLSelect : public TQELSQLCursorCommand {
 public:
  // Parses from the SELECT at the lexer's cursor; stops at the first token
  // no clause takes.
  TQELSQLSelect(TQELLexer& lexer, const TQELSQLContext& context);
  ~TQELSQLSelect() override;

  std::unique_ptr<TQELAO> BuildOperatorTree(bool top_level, bool allow_remainder) override;
  void CollectNames(std::vector<std::string>& names) const override;
  void CollectTables(std::vector<const TQELTableReference*>& tables,
                     bool& derived) const override;

  bool distinct = false;
  int32_t top_count = -1;
  int32_t top_first = -1;
  std::vector<TQELSelectListItem> select_list;  // empty for '*'
  std::vector<std::unique_ptr<TQELTableReference>> from;
  std::unique_ptr<TQELExpression> where;
  std::vector<TQELSelectItem> group_by;
  std::unique_ptr<TQELExpression> having;

 private:
  void ParseSelectList();
  void ParseInto();
  void ParseFrom();
  std::unique_ptr<TQELTableReference> ParseTableReference();
  std::unique_ptr<TQELTableReference> ParseTablePrimary();
  void ParseGroupBy();
  std::unique_ptr<TQELExpression> ParseCondition();
  std::unique_ptr<TQELAO> BuildReference(TQELTableReference& reference);
  // Qualifiers that name an aliased table by its table name take the
  // alias; 30327 for "name.*" naming no reference of the FROM list.
  void ResolveQualifiers();
  int32_t ParseInteger(int32_t code);
};

// A query expression: a tree of SELECTs and set operations.
class TQELSQLUnion : public TQELSQLCursorCommand {
 public:
  struct Node {
    uint8_t kind = 0;  // 0 a SELECT, 1 UNION, 2 EXCEPT, 3 INTERSECT
    std::unique_ptr<Node> left;
    std::unique_ptr<Node> right;
    bool all = false;
    bool corresponding = false;
    std::vector<std::string> corresponding_by;
    std::unique_ptr<TQELSQLSelect> select;
  };

  TQELSQLUnion(TQELLexer& lexer, const TQELSQLContext& context);
  ~TQELSQLUnion() override;

  std::unique_ptr<TQELAO> BuildOperatorTree(bool top_level, bool allow_remainder) override;
  void CollectNames(std::vector<std::string>& names) const override;
  void CollectTables(std::vector<const TQELTableReference*>& tables,
                     bool& derived) const override;
  const Node& Tree() const { return *tree_; }

 private:
  std::unique_ptr<Node> ParseExpression();
  std::unique_ptr<Node> ParseTerm();
  std::unique_ptr<Node> ParsePrimary();
  void ParseSetOptions(Node& node);
  std::unique_ptr<TQELAO> BuildNode(Node& node, bool top_level, bool allow_remainder);

  std::unique_ptr<Node> tree_;
};

// A temporary database component (`name_prefix` + GUID, silent) for a
// database file named as a qualifier; it disconnects when it goes.
std::unique_ptr<TQELDatabase> OpenQualifiedDatabase(const std::string& file_name,
                                                    const std::string& password,
                                                    const TQELSQLContext& context,
                                                    std::string_view name_prefix = "TEMP_DB");

// Runs the sub-queries of expressions: TQELQueryRunner for a statement
// context. `on_run` (when given) is called each time a sub-query's tree is
// built and run, not when kept rows answer.
std::unique_ptr<TQELQueryRunner> MakeSubqueryRunner(const TQELSQLContext& context,
                                                    std::function<void()> on_run = {});

}  // namespace qel
