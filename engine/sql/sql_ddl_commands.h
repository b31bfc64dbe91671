// The data definition statements: CREATE TABLE, DROP TABLE, TRUNCATE,
// ALTER TABLE, RENAME TABLE, CREATE [UNIQUE] INDEX and DROP INDEX. Each
// parses itself in its constructor and acts in Execute through a table
// component on the target table: the columns and indexes parsed here become
// the component's extended definitions, and the component creates,
// restructures, renames, empties or deletes the table. A database qualifier
// opens a temporary database component for the other file (ExternalDb + GUID
// for the table statements, TEMP_DB + GUID for the index statements) that
// lives only while the statement runs. None of them counts rows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/sql/sql_command.h"
#include "engine/sql/sql_data_commands.h"
#include "engine/sql/sql_ddl_defs.h"

namespace qel {

// Parsing shared by every data definition statement: the target table and
// a parenthesised list of index columns.
class TQELDDLCommand : public TQELSQLCommand {
 public:
  using TQELSQLCommand::TQELSQLCommand;
  void Execute(bool top_level) override = 0;

  TQELSQLTarget target;

 protected:
  // [MEMORY] [database .] table [[AS] alias] [PASSWORD 'password'], from
  // the current token; leaves the cursor on the token after it (or at the
  // end). `name_code` for a missing table name, `password_code` for a
  // password that is no quoted string.
  void ParseTarget(int32_t name_code, int32_t password_code, bool allow_alias = true);
  // The list of index columns from the current `(` to its `)`, each a name
  // with ASC / DESC / CASE / NOCASE after it. With `password_code` a
  // `, PASSWORD 'password'` may end the list. Leaves the cursor on `)`.
  void ParseIndexColumns(std::vector<TSQLIndexColumn>& columns, int32_t name_code, int32_t end_code,
                         int32_t password_code = 0, int32_t close_code = 0);
  // A quoted password (or a parameter's value) at the current token; the
  // message never shows what was found.
  std::string ParsePassword(int32_t code);
  // Nothing may follow the statement.
  void ExpectEnd(int32_t code);
  // Whether the current token may be a name: a word, quoted string,
  // bracketed name, and with `reserved` a reserved word. A parameter is
  // refused with `code` and `message`.
  bool IsNameToken(bool reserved, int32_t code, std::string_view message) const;
};

// The base of the table statements: the target with the columns and the
// indexes parsed from a list of elements.
class TQELDDLTableManipulation : public TQELDDLCommand {
 public:
  using TQELDDLCommand::TQELDDLCommand;

  TSQLFieldDefs fields;
  std::vector<TSQLIndexDef> indexes;

 protected:
  // `(` element {`,` element} `)` from the current `(`; leaves the cursor
  // on the token after the `)`.
  void ParseElements();
  // MODIFY may leave a column's type as it is and change only options.
  bool type_optional_ = false;

 private:
  void ParseColumn();
  void ParseIndexElement();
  void ParseType(TSQLFieldDef& field);
  void ParseAutoIncOptions(TSQLFieldDef& field);
  void ParseColumnOptions(TSQLFieldDef& field);
  void ParseDefault(TSQLFieldDef& field);
  // A literal of MINVALUE / MAXVALUE: its own type (LARGEINT, DOUBLE or
  // text), converted to the column's type when the table is built.
  void ParseLimit(TQELVariant& value, int32_t end_code);
  int64_t ParseInteger(int32_t end_code);
};

class TQELDDLCreateTable : public TQELDDLTableManipulation {
 public:
  TQELDDLCreateTable(TQELLexer& lexer, const TQELSQLContext& context);
  void Execute(bool top_level) override;

  bool if_not_exists = false;
};

class TQELDDLDropTable : public TQELDDLTableManipulation {
 public:
  TQELDDLDropTable(TQELLexer& lexer, const TQELSQLContext& context);
  void Execute(bool top_level) override;

  bool if_exists = false;
};

class TQELDDLTruncateTable : public TQELDDLTableManipulation {
 public:
  TQELDDLTruncateTable(TQELLexer& lexer, const TQELSQLContext& context);
  void Execute(bool top_level) override;
};

enum TQELAlterKind : uint8_t {
  akAdd = 0,
  akDrop = 1,
  akModify = 2,
  akRenameColumn = 3,
  akRenameTable = 4,
};

class TQELDDLAlterTable : public TQELDDLTableManipulation {
 public:
  TQELDDLAlterTable(TQELLexer& lexer, const TQELSQLContext& context);
  void Execute(bool top_level) override;

  TQELAlterKind kind = akAdd;
  std::vector<std::string> drop_columns;
  std::vector<std::string> old_names;
  std::vector<std::string> new_names;
  std::string new_table_name;

 protected:
  // For RENAME [TABLE]: the parse is its own.
  struct NoParse {};
  TQELDDLAlterTable(TQELLexer& lexer, const TQELSQLContext& context, NoParse);

 private:
  void ParseDrop();
  void ParseRename();
  void ApplyAdd(TQELTable& table) const;
  void ApplyDrop(TQELTable& table) const;
  void ApplyModify(TQELTable& table) const;
};

// RENAME [TABLE] target TO new: an ALTER TABLE ... RENAME TO.
class TQELDDLRenameTable : public TQELDDLAlterTable {
 public:
  TQELDDLRenameTable(TQELLexer& lexer, const TQELSQLContext& context);
};

class TQELDDLCreateIndex : public TQELDDLCommand {
 public:
  TQELDDLCreateIndex(TQELLexer& lexer, const TQELSQLContext& context);
  void Execute(bool top_level) override;

  std::string index_name;
  bool unique = false;
  std::vector<TSQLIndexColumn> columns;
};

class TQELDDLDropIndex : public TQELDDLCommand {
 public:
  TQELDDLDropIndex(TQELLexer& lexer, const TQELSQLContext& context);
  void Execute(bool top_level) override;

  std::string index_name;
};

}  // namespace qel
