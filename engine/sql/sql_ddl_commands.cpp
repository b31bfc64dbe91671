/*
 * Parses and runs the statements that change a table's shape: CREATE, DROP, TRUNCATE, ALTER and
 * RENAME TABLE, and CREATE and DROP INDEX. Each constructor walks the lexer's tokens, using
 * Current and Advance as a cursor and Fail or FailEnd to raise numbered errors, and stores what it
 * reads in the command's fields (target, column and index definitions, names). Execute later
 * builds a TQELTargetTable on the closed table and calls one table operation. CREATE TABLE and
 * ALTER ... ADD/MODIFY share TQELDDLTableManipulation's element parser, which collects
 * TSQLFieldDef and TSQLIndexDef lists that Execute turns into the table's extended field and index
 * definitions. ALTER edits the definitions it reads from the table and restructures the table;
 * apart from a few known codes, its failures are rewrapped as one "Error altering table" error.
 */
#include "engine/sql/sql_ddl_commands.h"

#include <algorithm>
#include <charconv>
#include <string_view>

#include "engine/api/qel_database.h"
#include "engine/api/qel_table.h"
#include "engine/codec/qel_exception.h"
#include "engine/core/values/field_types.h"
#include "engine/core/values/meta_object_def.h"
#include "engine/sql/sql_expression.h"
#include "platform/data/index_defs.h"
#include "platform/text/identifier.h"

namespace qel {
namespace {

// Name prefix for the temporary database component that the table-level statements pass to
// TQELTargetTable; the index statements pass kTempDbPrefix instead.
constexpr std::string_view kExternalDbPrefix = "ExternalDb";
constexpr std::string_view kTempDbPrefix = "TEMP_DB";

// Each of these messages takes the token text, the line and the column, in that order; the
// explicit throws in this file pass them the same way.
constexpr std::string_view kSymbolOrCommaExpected =
    "')' or ',' symbol expected, but '%s' found at line %d, column %d";
constexpr std::string_view kOpenExpected =
    "'(' symbol expected, but '%s' found at line %d, column %d";
constexpr std::string_view kIndexNameExpected =
    "index name expected, but '%s' found at line %d, column %d";
constexpr std::string_view kIndexKeywordExpected =
    "'INDEX' keyword expected, but '%s' found at line %d, column %d";
constexpr std::string_view kOnKeywordExpected =
    "'ON' keyword expected, but '%s' found at line %d, column %d";
constexpr std::string_view kIntegerExpected =
    "Integer expected, but '%s' found at line %d, column %d";
constexpr std::string_view kFieldExpressionExpected =
    "Field name expected, but expression '%s...' found at line %d, column %d";

// Default values that are the time of the insert, stored by name.
constexpr std::string_view kTimeDefaults[] = {"NOW", "CURRENT_TIMESTAMP", "CURRENT_TIME",
                                              "CURRENT_DATE", "SYSDATE"};

// A token is a plain name when NameKind classes it as one of the three string kinds; IsNameToken
// accepts reserved words separately, and only when its caller allows them.
bool IsPlainName(const TToken& token) {
  const TTokenType type = NameKind(token);
  return type == tktString || type == tktQuotedString || type == tktBracketedString;
}

// The width plain AUTOINC takes from a type name in its option list;
// aftUnknown for a type it cannot count in.
TQELAdvancedFieldType AutoIncWidth(TQELAdvancedFieldType named) {
  // Maps each ordinary integer type to the autoinc type of the same width, so AUTOINC(SMALLINT)
  // becomes aftAutoIncSmallint. An autoinc type named directly is kept. Any other type, such as a
  // float or string type, gives aftUnknown, which ParseAutoIncOptions turns into error 30295.
  switch (named) {
    case aftShortint:
      return aftAutoIncShortint;
    case aftSmallint:
      return aftAutoIncSmallint;
    case aftInteger:
      return aftAutoInc;
    case aftLargeint:
      return aftAutoIncLargeint;
    case aftByte:
      return aftAutoIncByte;
    case aftWord:
      return aftAutoIncWord;
    case aftCardinal:
      return aftAutoIncCardinal;
    default:
      return IsAutoIncType(named) ? named : aftUnknown;
  }
}

// A string default is stored as a double-quoted literal, its own double
// quotes doubled, so that reading it back as an expression gives the text.
void SetQuotedDefault(TQELVariant& value, std::string_view text) {
  // Example: the text He said "hi" becomes "He said ""hi""". The result is converted to a wide
  // string, the same type the time-default names are stored as.
  std::string quoted = "\"";
  for (char c : text) {
    quoted += c;
    if (c == '"') quoted += c;
  }
  quoted += '"';
  value.SetString(quoted);
  value.ConvertTo(bftWideString);
}

// The message of an underlying failure, carried by the statement's own.
std::string Cause(const std::exception& e) { return e.what(); }

}  // namespace

// ------------------------------------------------------------ shared parsing

bool TQELDDLCommand::IsNameToken(bool reserved, int32_t code, std::string_view message) const {
  // A parameter marker is never a name: it fails with the caller's code and message before the
  // name test runs. Table and column names pass reserved = true; index names and AS aliases pass
  // false.
  if (Current().TokenType == tktParameter) Fail(code, message);
  return IsPlainName(Current()) || (reserved && Current().TokenType == tktReservedWord);
}

std::string TQELDDLCommand::ParsePassword(int32_t code) {
  // A quoted string is the password as written. A parameter supplies its bound value, but only
  // when a value is bound and is not NULL.
  if (Current().TokenType == tktQuotedString) return Current().Text;
  if (Current().TokenType == tktParameter && Current().ParamValue &&
      !Current().ParamValue->IsNull()) {
    return Current().ParamValue->AsString();
  }
  // Whatever stands there may be the password itself: never shown.
  throw EQELException(code, kPasswordExpected, {"***", Current().LineNum, Current().ColumnNum});
}

void TQELDDLCommand::ExpectEnd(int32_t code) {
  // Every constructor ends with this check, so any token left over after the statement is an error
  // carrying the given code.
  if (!AtEnd()) Fail(code, kUnexpectedToken);
}

// Reads [MEMORY] [database.]table [[AS] alias] [PASSWORD pwd] into target. It leaves the cursor on
// the first token after what it read, or at the end. name_code is used for name errors and
// password_code for password errors.
void TQELDDLCommand::ParseTarget(int32_t name_code, int32_t password_code, bool allow_alias) {
  if (AtEnd()) FailEnd(name_code);
  // MEMORY is also read as a name when it is followed by '.', '(' or TO, so in MEMORY.t it is the
  // database qualifier.
  if (IsWord(rwMEMORY)) {
    TToken next;
    // MEMORY alone is a table name.
    if (Lexer().LookAheadToken(next) && next.TokenType != tktDot &&
        next.TokenType != tktLeftParenthesis && !TQELLexer::IsReservedWord(next, rwTO)) {
      target.in_memory = true;
      Advance();
    }
  }
  if (!IsNameToken(true, name_code, kTableNameExpected)) Fail(name_code, kTableNameExpected);
  std::string name = Current().Text;
  TToken next;
  // A dot after the first name makes that name the database qualifier: db.t gives database "db"
  // and table "t". Only one qualifier is read.
  if (Lexer().LookAheadToken(next) && next.TokenType == tktDot) {
    Advance();
    if (!Advance()) FailEnd(name_code);
    if (!IsNameToken(true, name_code, kTableNameExpected)) Fail(name_code, kTableNameExpected);
    target.database = name;
    name = Current().Text;
  }
  target.table = name;
  // The statement may end right after the table name, because alias and password are optional.
  if (!Advance()) return;
  if (allow_alias) {
    if (IsWord(rwAS)) {
      if (!Advance()) FailEnd(name_code);
      if (!IsNameToken(false, name_code, kTableNameExpected)) Fail(name_code, kTableNameExpected);
      target.alias = Current().Text;
      if (!Advance()) return;
    } else if (NameKind(Current()) == tktString || Current().TokenType == tktBracketedString) {
      target.alias = Current().Text;
      if (!Advance()) return;
    }
  }
  if (IsWord(rwPASSWORD)) {
    if (!Advance()) FailEnd(password_code);
    target.password = ParsePassword(password_code);
    Advance();
  }
}

// Reads a column list with the cursor on '(' and returns with the cursor on the closing ')';
// callers step past it. When password_code is nonzero, PASSWORD pwd may take the place of a column
// after a comma and must be followed by ')'. Example: (a DESC, PASSWORD 'pw') gives one descending
// column a plus the password.
void TQELDDLCommand::ParseIndexColumns(std::vector<TSQLIndexColumn>& columns, int32_t name_code,
                                       int32_t end_code, int32_t password_code,
                                       int32_t close_code) {
  while (true) {
    if (!Advance()) FailEnd(end_code);
    // If PASSWORD is the first entry, columns is still empty, so the word is read as a column name
    // instead.
    if (password_code != 0 && IsWord(rwPASSWORD) && !columns.empty()) {
      if (!Advance()) FailEnd(end_code);
      target.password = ParsePassword(password_code);
      if (!Advance()) FailEnd(end_code);
      if (Current().TokenType != tktRightParenthesis) Fail(close_code, kSymbolOrCommaExpected);
      return;
    }
    if (!IsNameToken(true, name_code, kFieldNameExpected)) Fail(name_code, kFieldNameExpected);
    TSQLIndexColumn column;
    column.name = Current().Text;
    // Words after the name up to the next ',' or ')': the last of ASC/DESC
    // and of CASE/NOCASE counts, anything else is passed over.
    while (true) {
      if (!Advance()) FailEnd(end_code);
      if (Current().TokenType == tktComma || Current().TokenType == tktRightParenthesis) break;
      // Example: "name DESC NOCASE ASC" ends ascending and case-insensitive, because the last word
      // of each pair wins.
      if (IsWord(rwASC)) column.descending = false;
      if (IsWord(rwDESC)) column.descending = true;
      if (IsWord(rwCASE)) column.case_insensitive = false;
      if (IsWord(rwNOCASE)) column.case_insensitive = true;
    }
    columns.push_back(column);
    if (Current().TokenType == tktRightParenthesis) return;
  }
}

// ------------------------------------------------------------ elements

void TQELDDLTableManipulation::ParseElements() {
  // The cursor stands on '('.
  while (true) {
    // Each element starts on the token after '(' or ','. Input that ends inside the list is error
    // 30333. An element starting with PRIMARY, UNIQUE or INDEX is a table-level index; anything
    // else is a column definition, which must leave the cursor on ',' or ')'.
    if (!Advance()) FailEnd(30333);
    if (IsWord(rwPRIMARY) || IsWord(rwUNIQUE) || IsWord(rwINDEX)) {
      ParseIndexElement();
    } else {
      ParseColumn();
    }
    if (AtEnd()) FailEnd(30333);
    if (Current().TokenType == tktComma) continue;
    if (Current().TokenType == tktRightParenthesis) break;
    Fail(30229, kSymbolOrCommaExpected);
  }
  // Steps past ')' so that the caller's ExpectEnd or next test sees the rest of the statement.
  Advance();
}

// Accepts PRIMARY [KEY] [name] (cols), UNIQUE INDEX [name] (cols) and INDEX [name] (cols). UNIQUE
// must be followed by INDEX (30267). In the non-primary branch, the Advance below steps past
// INDEX.
void TQELDDLTableManipulation::ParseIndexElement() {
  TSQLIndexDef index;
  if (IsWord(rwPRIMARY)) {
    index.primary = true;
    if (!Advance()) FailEnd(30333);
    if (IsWord(rwKEY) && !Advance()) FailEnd(30333);
  } else {
    if (IsWord(rwUNIQUE)) {
      index.unique = true;
      if (!Advance()) FailEnd(30333);
      if (!IsWord(rwINDEX)) Fail(30267, kIndexKeywordExpected);
    }
    if (!Advance()) FailEnd(30333);
  }
  // The index name is optional: a '(' straight away leaves index.name as it was
  // default-constructed.
  if (Current().TokenType != tktLeftParenthesis) {
    if (!IsNameToken(false, 30269, kIndexNameExpected)) Fail(30269, kIndexNameExpected);
    index.name = Current().Text;
    if (!Advance()) FailEnd(30333);
    if (Current().TokenType != tktLeftParenthesis) Fail(30269, kIndexNameExpected);
  }
  ParseIndexColumns(index.columns, 30274, 30333);
  indexes.push_back(std::move(index));
  // Steps past the ')' that ParseIndexColumns stopped on.
  Advance();
}

void TQELDDLTableManipulation::ParseColumn() {
  auto field = std::make_unique<TSQLFieldDef>();
  // IF NOT EXISTS before a column name marks the column so that ApplyAdd skips it, rather than
  // failing, when the table already has it.
  if (IsWord(rwIF)) {
    ExpectWord(rwNOT, "NOT", 30488, 30333);
    ExpectWord(rwEXISTS, "EXISTS", 30489, 30333);
    field->if_not_exists = true;
    if (!Advance()) FailEnd(30333);
  }
  if (!IsNameToken(true, 30227, kFieldNameExpected)) Fail(30227, kFieldNameExpected);
  field->name = Current().Text;
  if (!Advance()) FailEnd(30333);
  // The type may be left out only where type_optional_ is set (ALTER ... MODIFY), and only when
  // the name is followed directly by ',', ')' or one of the options listed here. So MODIFY (price
  // NOT NULL) keeps the column's type, while MODIFY (price INTEGER NOT NULL) parses a new one.
  const bool option_follows = Current().TokenType == tktComma ||
                              Current().TokenType == tktRightParenthesis || IsWord(rwNOT) ||
                              IsWord(rwNULL) || IsWord(rwDEFAULT) || IsWord(rwMINVALUE) ||
                              IsWord(rwMAXVALUE) || IsWord(rwNOMINVALUE) || IsWord(rwNOMAXVALUE) ||
                              IsWord(rwBLOBBLOCKSIZE) || IsWord(rwBLOBCOMPRESSIONMODE) ||
                              IsWord(rwBLOBCOMPRESSIONALGORITHM);
  if (!type_optional_ || !option_follows) ParseType(*field);
  ParseColumnOptions(*field);
  fields.push_back(std::move(field));
}

void TQELDDLTableManipulation::ParseType(TSQLFieldDef& field) {
  constexpr std::string_view kTypeExpected =
      "Field type expected, but '%s' found at line %d, column %d";
  // A type name may be a plain word, a bracketed name or a reserved word; FindSQLFieldType maps
  // its text, and an unknown name is error 30232 with the name shown.
  if (Current().TokenType != tktString && Current().TokenType != tktBracketedString &&
      Current().TokenType != tktReservedWord) {
    Fail(30228, kTypeExpected);
  }
  const TQELAdvancedFieldType type = FindSQLFieldType(Current().Text);
  if (type == aftUnknown) {
    throw EQELException(30232, "Unknown field type '%s' at line %d, column %d",
                        {Current().Text, Current().LineNum, Current().ColumnNum});
  }
  field.type_given = true;
  field.type = type;
  // A type for which SQLTypeNeedsSize holds takes exactly one integer literal in parentheses. (40)
  // gives size 40 and sets size_given; (4x) or (40,2) fail.
  if (SQLTypeNeedsSize(type)) {
    if (!Advance()) FailEnd(30233);
    if (Current().TokenType != tktLeftParenthesis) Fail(30233, kOpenExpected);
    if (!Advance()) FailEnd(30235);
    int32_t size = 0;
    const std::string& text = Current().Text;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), size);
    // The whole token must convert to int32, so an int literal too large for int32 fails here as
    // well, because from_chars reports it out of range.
    if (Current().TokenType != tktInt || ec != std::errc() || end != text.data() + text.size()) {
      Fail(30235, "Decimal constant expected, but '%s' found at line %d, column %d");
    }
    if (!Advance()) FailEnd(30236);
    if (Current().TokenType != tktRightParenthesis) Fail(30236, kSymbolOrCommaExpected);
    field.size_given = true;
    field.size = size;
  }
  Advance();
  // Only autoinc types take an option list in parentheses. On any other type a '(' here reaches
  // ParseColumnOptions, which refuses it with 30229.
  if (IsAutoIncType(type) && Current().TokenType == tktLeftParenthesis) ParseAutoIncOptions(field);
}

// Reads the integer after the current keyword. The lexer gives an optional sign as a separate '-'
// or '+' token, which is glued back before conversion, so -9223372036854775808 parses even though
// its digits alone overflow int64. Leaves the cursor on the number. A non-integer is error 30292
// and an out-of-range value is 30291.
int64_t TQELDDLTableManipulation::ParseInteger(int32_t end_code) {
  if (!Advance()) FailEnd(end_code);
  bool negative = false;
  if (Current().TokenType == tktString && (Current().Text == "-" || Current().Text == "+")) {
    negative = Current().Text == "-";
    if (!Advance()) FailEnd(end_code);
  }
  if (Current().TokenType != tktInt) Fail(30292, kIntegerExpected);
  const std::string text = (negative ? "-" : "") + Current().Text;
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) Fail(30291, kIntegerExpected);
  return value;
}

// Options come in any order, commas between them are optional, and a later option overwrites an
// earlier one. Example: AUTOINC(INCREMENT 5, STARTVALUE 100, SMALLINT) gives increment 5, initial
// value 100 and type aftAutoIncSmallint.
void TQELDDLTableManipulation::ParseAutoIncOptions(TSQLFieldDef& field) {
  // The cursor stands on '('.
  const bool plain = field.type == aftAutoInc;
  while (true) {
    if (!Advance()) FailEnd(30290);
    if (Current().TokenType == tktComma) continue;
    if (Current().TokenType == tktRightParenthesis) break;
    if (IsWord(rwINCREMENT)) {
      field.increment = ParseInteger(30290);
      field.increment_given = true;
    } else if (IsWord(rwINITIALVALUE) || IsWord(rwSTARTVALUE)) {
      field.initial_value = ParseInteger(30290);
      field.initial_value_given = true;
    } else if (IsWord(rwMINVALUE)) {
      field.autoinc_min = ParseInteger(30290);
      field.autoinc_min_given = true;
    } else if (IsWord(rwMAXVALUE)) {
      field.autoinc_max = ParseInteger(30290);
      field.autoinc_max_given = true;
    } else if (IsWord(rwNOMINVALUE)) {
      // NOMINVALUE and NOMAXVALUE store explicit limits, 0 and the int64 maximum respectively, and
      // set the matching given flag.
      field.autoinc_min = 0;
      field.autoinc_min_given = true;
    } else if (IsWord(rwNOMAXVALUE)) {
      field.autoinc_max = std::numeric_limits<int64_t>::max();
      field.autoinc_max_given = true;
    } else if (IsWord(rwCYCLED) || IsWord(rwNOCYCLED)) {
      field.cycled = IsWord(rwCYCLED);
      field.cycled_given = true;
    } else if (plain &&
               (Current().TokenType == tktString || Current().TokenType == tktReservedWord ||
                Current().TokenType == tktBracketedString)) {
      const TQELAdvancedFieldType width = AutoIncWidth(FindSQLFieldType(Current().Text));
      if (width == aftUnknown) {
        throw EQELException(30295, "Unsupported Autoinc DataType (%s) found at line %d, column %d",
                            {Current().Text, Current().LineNum, Current().ColumnNum});
      }
      field.type = width;
    } else {
      Fail(30294, kUnexpectedToken);
    }
  }
  // Steps past the ')' that ended the option list.
  Advance();
}

// Reads the value after MINVALUE or MAXVALUE and leaves the cursor past it. An integer that fits
// int64 is stored as a largeint; an integer literal too large for int64, or a float literal, is
// stored as a double; a quoted string is stored as text and may not be signed. Examples: MAXVALUE
// -2.5 gives the float -2.5, and MAXVALUE 'Z' gives the string Z.
void TQELDDLTableManipulation::ParseLimit(TQELVariant& value, int32_t end_code) {
  if (!Advance()) FailEnd(end_code);
  bool negative = false;
  if (Current().TokenType == tktString && (Current().Text == "-" || Current().Text == "+")) {
    negative = Current().Text == "-";
    if (!Advance()) FailEnd(end_code);
  }
  const std::string text = (negative ? "-" : "") + Current().Text;
  if (Current().TokenType == tktInt) {
    int64_t number = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (ec == std::errc() && end == text.data() + text.size()) {
      value.SetLargeint(number);
      Advance();
      return;
    }
  }
  if (Current().TokenType == tktInt || Current().TokenType == tktFloat) {
    double number = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (ec != std::errc() || end != text.data() + text.size()) Fail(30229, kSymbolOrCommaExpected);
    value.SetFloat(number);
  } else if (Current().TokenType == tktQuotedString && !negative) {
    value.SetString(Current().Text);
  } else {
    Fail(30229, kSymbolOrCommaExpected);
  }
  Advance();
}

void TQELDDLTableManipulation::ParseDefault(TSQLFieldDef& field) {
  // A second DEFAULT on the same column is an error, not an overwrite.
  if (field.default_given) {
    throw EQELException(30299, "default value for column '%s' declared twice", {field.name});
  }
  if (!Advance()) FailEnd(30297);
  field.default_given = true;
  const TToken& token = Current();
  // The time names may be written as keywords or quoted, in any case, and are stored as the
  // upper-case name without quotes. This keeps them apart from a string default, which is wrapped
  // in double quotes: DEFAULT current_date stores CURRENT_DATE, while DEFAULT 'abc' stores "abc".
  if (token.TokenType == tktReservedWord || token.TokenType == tktQuotedString) {
    const std::string upper = platform::AsciiUpperCase(token.Text);
    for (std::string_view name : kTimeDefaults) {
      if (upper == name) {
        field.default_value.SetString(name);
        field.default_value.ConvertTo(bftWideString);
        Advance();
        return;
      }
    }
  }
  if (token.TokenType == tktQuotedString) {
    SetQuotedDefault(field.default_value, token.Text);
    Advance();
    return;
  }
  if (IsWord(rwNULL)) {
    // DEFAULT NULL: no default.
    field.default_value.SetNull();
    Advance();
    return;
  }
  // Anything else is a value expression evaluated once; a number keeps the
  // type of its own literal and takes the column's type when the table is
  // built.
  const TToken start = token;
  try {
    TQELExpression expression;
    expression.QueryRunner = Context().runner;
    expression.DatabaseName = Context().database_name;
    expression.SessionName = Context().session_name;
    expression.ParseValueExpression(Lexer());
    // The expression reads from the shared lexer, and Sync is called straight after it, before
    // Current is used again.
    Sync();
    // The expression is evaluated once, at parse time, so DEFAULT 2*3 stores 6. A string result is
    // quoted the same way as a literal string.
    const TQELVariant& value = expression.GetValue(true);
    if (value.IsNull()) {
      field.default_value.SetNull();
    } else if (value.IsString()) {
      SetQuotedDefault(field.default_value, value.AsString());
    } else {
      field.default_value.Assign(value, true);
    }
  } catch (const std::exception&) {
    throw EQELException(30297, "Error parsing parameter '%s' at line %d, column %d",
                        {TokenText(start), start.LineNum, start.ColumnNum});
  }
}

// Reads column options until ',', ')' or the end; the caller then decides which of these is
// allowed. Options may repeat and come in any order, and a later one overwrites an earlier one,
// except DEFAULT, which fails if given twice.
void TQELDDLTableManipulation::ParseColumnOptions(TSQLFieldDef& field) {
  while (!AtEnd() && Current().TokenType != tktComma &&
         Current().TokenType != tktRightParenthesis) {
    if (IsWord(rwNOT)) {
      if (!Advance()) FailEnd(30237);
      if (!IsWord(rwNULL)) {
        Fail(2011, "'NULL' expected (for NOT NULL), but '%s' found at line %d, column %d");
      }
      field.nullable_given = true;
      field.not_null = true;
      Advance();
    } else if (IsWord(rwNULL)) {
      field.nullable_given = true;
      field.not_null = false;
      Advance();
    } else if (IsWord(rwDEFAULT)) {
      ParseDefault(field);
    } else if (IsWord(rwMINVALUE)) {
      field.min_value_given = true;
      ParseLimit(field.min_value, 30300);
    } else if (IsWord(rwMAXVALUE)) {
      field.max_value_given = true;
      ParseLimit(field.max_value, 30300);
    } else if (IsWord(rwNOMINVALUE)) {
      field.min_value_given = true;
      field.min_value.SetNull();
      Advance();
    } else if (IsWord(rwNOMAXVALUE)) {
      field.max_value_given = true;
      field.max_value.SetNull();
      Advance();
    } else if (IsWord(rwPRIMARY) || IsWord(rwUNIQUE)) {
      TSQLIndexDef index;
      index.primary = IsWord(rwPRIMARY);
      index.unique = !index.primary;
      index.columns.push_back({field.name, false, false});
      indexes.push_back(std::move(index));
      if (Advance() && IsWord(rwKEY) && indexes.back().primary) Advance();
    } else if (IsWord(rwBLOBBLOCKSIZE) || IsWord(rwBLOBCOMPRESSIONMODE)) {
      const bool block_size = IsWord(rwBLOBBLOCKSIZE);
      // ParseInteger leaves the cursor on the number, so the Advance below moves past it. The
      // block size is narrowed to int32 as it is stored.
      const int64_t value = ParseInteger(30333);
      if (block_size) {
        field.blob_block_size_given = true;
        field.blob_block_size = static_cast<int32_t>(value);
      } else {
        // Stored as written; the table component checks the range.
        field.blob_compression_mode_given = true;
        field.blob_compression_mode = static_cast<uint8_t>(value);
      }
      Advance();
    } else if (IsWord(rwBLOBCOMPRESSIONALGORITHM)) {
      if (!Advance()) FailEnd(30333);
      const std::string name = platform::AsciiUpperCase(Current().Text);
      field.blob_compression_algorithm_given = true;
      // The algorithm name is compared in upper case. Any word other than ZLIB, BZIP or PPM gives
      // bcNone without an error.
      field.blob_compression_algorithm = name == "ZLIB"   ? bcZlib
                                         : name == "BZIP" ? bcBzip
                                         : name == "PPM"  ? bcPpm
                                                          : bcNone;
      Advance();
    } else if (IsPlainName(Current()) || Current().TokenType == tktReservedWord) {
      // Words this dialect does not know among the options are passed over.
      Advance();
    } else {
      Fail(30229, kSymbolOrCommaExpected);
    }
  }
}

// ------------------------------------------------------------ CREATE TABLE

TQELDDLCreateTable::TQELDDLCreateTable(TQELLexer& lexer, const TQELSQLContext& context)
    : TQELDDLTableManipulation(lexer, context) {
  // The first Advance steps onto a word that is not checked here (TABLE). The second must find IF
  // or the table name; if nothing is there, the statement is blank (30249).
  Advance();  // TABLE
  if (!Advance()) throw EQELException(30249, kBlankCommand);
  if (IsWord(rwIF)) {
    ExpectWord(rwNOT, "NOT", 30486);
    ExpectWord(rwEXISTS, "EXISTS", 30487);
    if_not_exists = true;
    if (!Advance()) FailEnd(30230);
  }
  ParseTarget(30230, 30238);
  // The column list is required: CREATE TABLE t with nothing after it is error 30226.
  if (AtEnd()) FailEnd(30226);
  if (Current().TokenType != tktLeftParenthesis) FailExpected(30226, "(");
  ParseElements();
  ExpectEnd(30246);
}

void TQELDDLCreateTable::Execute(bool /*top_level*/) {
  // The table is not opened: Exists and CreateTable work on the closed table. A database qualifier
  // gets a temporary database component named with kExternalDbPrefix.
  TQELTargetTable target_table(target, Context(), false, kExternalDbPrefix);
  TQELTable& table = target_table.table;
  if (table.Exists()) {
    // With IF NOT EXISTS an existing table is left as it is, and its definition is not compared
    // with the statement's.
    if (if_not_exists) return;
    throw EQELException(30247, "Cannot create table. Table '%s' already exists", {target.table});
  }
  // Columns are added in statement order, then indexes, with table-level and column-level indexes
  // in the order they were met. Any failure, including one from CreateTable, becomes 30248
  // carrying the cause's message.
  try {
    for (const auto& field : fields) {
      auto def = std::make_unique<TQELAdvFieldDef>();
      field->ApplyTo(*def);
      table.AdvFieldDefs().push_back(std::move(def));
    }
    for (const TSQLIndexDef& index : indexes) table.AdvIndexDefs().push_back(index.ToAdvIndexDef());
    table.CreateTable();
  } catch (const std::exception& e) {
    throw EQELException(30248, "Error creating table: '%s'", {Cause(e)});
  }
}

// ------------------------------------------------------------ DROP TABLE

TQELDDLDropTable::TQELDDLDropTable(TQELLexer& lexer, const TQELSQLContext& context)
    : TQELDDLTableManipulation(lexer, context) {
  Advance();  // TABLE
  if (!Advance()) throw EQELException(30251, kBlankCommand);
  // IF must be followed by EXISTS (30485), and then a name must follow.
  if (IsWord(rwIF)) {
    ExpectWord(rwEXISTS, "EXISTS", 30485);
    if_exists = true;
    if (!Advance()) FailEnd(30230);
  }
  ParseTarget(30230, 30238);
  ExpectEnd(30246);
}

void TQELDDLDropTable::Execute(bool /*top_level*/) {
  TQELTargetTable target_table(target, Context(), false, kExternalDbPrefix);
  TQELTable& table = target_table.table;
  // A table that is not there is dropped already.
  if (!table.Exists()) return;
  try {
    table.DeleteTable();
  } catch (const std::exception& e) {
    throw EQELException(30250, "Error dropping table: '%s'", {Cause(e)});
  }
}

// ------------------------------------------------------------ TRUNCATE

TQELDDLTruncateTable::TQELDDLTruncateTable(TQELLexer& lexer, const TQELSQLContext& context)
    : TQELDDLTableManipulation(lexer, context) {
  // TABLE is optional here, so TRUNCATE TABLE t and TRUNCATE t both name table t. When TABLE is
  // present, something must follow it.
  if (!Advance()) throw EQELException(30490, kBlankCommand);
  if (IsWord(rwTABLE) && !Advance()) throw EQELException(30490, kBlankCommand);
  ParseTarget(30230, 30238);
  ExpectEnd(30246);
}

void TQELDDLTruncateTable::Execute(bool /*top_level*/) {
  TQELTargetTable target_table(target, Context(), false, kExternalDbPrefix);
  try {
    // Runs on the closed table; any failure is reported as 30491 with the cause's message.
    target_table.table.EmptyTable();
  } catch (const std::exception& e) {
    throw EQELException(30491, "Error truncating table: '%s'", {Cause(e)});
  }
}

// ------------------------------------------------------------ ALTER TABLE

TQELDDLAlterTable::TQELDDLAlterTable(TQELLexer& lexer, const TQELSQLContext& context, NoParse)
    : TQELDDLTableManipulation(lexer, context) {}

// The NoParse constructor above lets RENAME TABLE reuse this class's fields and Execute while
// parsing its own syntax.
TQELDDLAlterTable::TQELDDLAlterTable(TQELLexer& lexer, const TQELSQLContext& context)
    : TQELDDLTableManipulation(lexer, context) {
  Advance();  // TABLE
  if (!Advance()) throw EQELException(30261, kBlankCommand);
  ParseTarget(30230, 30238);
  if (AtEnd()) FailEnd(30261);
  constexpr std::string_view kAlterExpected =
      "ADD, DROP or MODIFY keyword expected, but '%s' found at line %d, column %d";
  // ADD and MODIFY share the element parser, and only MODIFY lets a column leave out its type.
  // DROP and RENAME have their own parsers. Anything else fails: a reserved word with 30252, any
  // other token with 30253.
  if (IsWord(rwADD) || IsWord(rwMODIFY)) {
    kind = IsWord(rwADD) ? akAdd : akModify;
    type_optional_ = kind == akModify;
    if (!Advance()) FailEnd(30226);
    if (Current().TokenType != tktLeftParenthesis) FailExpected(30226, "(");
    ParseElements();
  } else if (IsWord(rwDROP)) {
    ParseDrop();
  } else if (IsWord(rwRENAME)) {
    ParseRename();
  } else if (Current().TokenType == tktReservedWord) {
    Fail(30252, kAlterExpected);
  } else {
    Fail(30253, kAlterExpected);
  }
  ExpectEnd(30246);
}

void TQELDDLAlterTable::ParseDrop() {
  kind = akDrop;
  // DROP ( a, b ) or DROP COLUMN a, b: anything else after DROP (INDEX, a
  // bare column name) is refused rather than read as a column to drop.
  if (!Advance()) FailEnd(10408);
  const bool parenthesised = Current().TokenType == tktLeftParenthesis;
  if (!parenthesised && !IsWord(rwCOLUMN)) Fail(10408, kFieldExpressionExpected);
  if (!Advance()) FailEnd(10408);
  if (!IsNameToken(true, 10408, kFieldExpressionExpected)) Fail(10408, kFieldExpressionExpected);
  drop_columns.push_back(Current().Text);
  // The loop stops on the first token that is not a comma. In the parenthesised form that token
  // must be ')'; otherwise it is left for ExpectEnd.
  while (Advance() && Current().TokenType == tktComma) {
    if (!Advance()) FailEnd(10406);
    if (!IsNameToken(true, 10406, kUnexpectedToken)) Fail(10406, kUnexpectedToken);
    drop_columns.push_back(Current().Text);
  }
  if (parenthesised) {
    if (AtEnd()) FailEnd(10406);
    if (Current().TokenType != tktRightParenthesis) Fail(10406, kUnexpectedToken);
    Advance();
  }
}

// RENAME TO x renames the table. Otherwise RENAME [COLUMN] a TO b [, c TO d ...] collects pairs,
// and old_names[i] is renamed to new_names[i].
void TQELDDLAlterTable::ParseRename() {
  if (!Advance()) FailEnd(30352);
  if (IsWord(rwTO)) {
    kind = akRenameTable;
    if (!Advance()) FailEnd(30231);
    if (!IsNameToken(true, 30231, kTableNameExpected)) Fail(30231, kTableNameExpected);
    new_table_name = Current().Text;
    Advance();
    return;
  }
  kind = akRenameColumn;
  if (IsWord(rwCOLUMN) && !Advance()) FailEnd(30227);
  while (true) {
    if (!IsNameToken(true, 30227, kFieldNameExpected)) Fail(30227, kFieldNameExpected);
    old_names.push_back(Current().Text);
    ExpectWord(rwTO, "TO", 30352);
    if (!Advance()) FailEnd(30227);
    if (!IsNameToken(true, 30227, kFieldNameExpected)) Fail(30227, kFieldNameExpected);
    new_names.push_back(Current().Text);
    // Any token other than a comma after a pair ends the list and is left for ExpectEnd.
    if (!Advance() || Current().TokenType != tktComma) return;
    if (!Advance()) FailEnd(30227);
  }
}

namespace {

// Searches linearly, matching names by platform::SameIdentifier, and returns a pointer into the
// table's definition list; the pointer stays valid while that list is unchanged.
TQELAdvFieldDef* FindAdvField(TQELTable& table, const std::string& name) {
  for (auto& def : table.AdvFieldDefs()) {
    if (platform::SameIdentifier(def->name, name)) return def.get();
  }
  return nullptr;
}

// SplitDefList splits index.fields into column names; the index uses the column when any of those
// names matches.
bool IndexUses(const TQELAdvIndexDef& index, const std::string& column) {
  for (const std::string& field : SplitDefList(index.fields)) {
    if (platform::SameIdentifier(field, column)) return true;
  }
  return false;
}

}  // namespace

// The check runs against the current list, which includes columns appended earlier in the same
// statement, so ADD (a INT, a INT) fails with 30351 unless the second column has IF NOT EXISTS.
// New indexes are appended after all the columns.
void TQELDDLAlterTable::ApplyAdd(TQELTable& table) const {
  for (const auto& field : fields) {
    if (FindAdvField(table, field->name) != nullptr) {
      if (field->if_not_exists) continue;
      throw EQELException(30351, "Field by name '%s' already exists", {field->name});
    }
    // A new column has no field number: the rebuilt table leaves it NULL.
    auto def = std::make_unique<TQELAdvFieldDef>();
    field->ApplyTo(*def);
    table.AdvFieldDefs().push_back(std::move(def));
  }
  for (const TSQLIndexDef& index : indexes) table.AdvIndexDefs().push_back(index.ToAdvIndexDef());
}

void TQELDDLAlterTable::ApplyDrop(TQELTable& table) const {
  auto& defs = table.AdvFieldDefs();
  // Each name is looked up after the earlier drops, so DROP COLUMN a, a fails at the second a with
  // 30259.
  for (const std::string& name : drop_columns) {
    auto found = std::find_if(defs.begin(), defs.end(), [&](const auto& def) {
      return platform::SameIdentifier(def->name, name);
    });
    if (found == defs.end()) throw EQELException(30259, "Field '%s' not found", {name});
    defs.erase(found);
    // An index over a dropped column goes with it, from both definition
    // lists: the table rebuilds from the dataset's index definitions when
    // the extended list ends up empty (the dropped column had the only
    // index).
    auto& index_defs = table.AdvIndexDefs();
    index_defs.erase(
        std::remove_if(index_defs.begin(), index_defs.end(),
                       [&](const TQELAdvIndexDef& index) { return IndexUses(index, name); }),
        index_defs.end());
    platform::TIndexDefs& plain = table.IndexDefs();
    // Walks backwards so that Delete(i) does not shift an entry that has not been checked yet.
    for (int i = plain.Count() - 1; i >= 0; --i) {
      for (const std::string& field : SplitDefList(plain[i].Fields())) {
        if (platform::SameIdentifier(field, name)) {
          plain.Delete(i);
          break;
        }
      }
    }
  }
}

void TQELDDLAlterTable::ApplyModify(TQELTable& table) const {
  for (const auto& field : fields) {
    TQELAdvFieldDef* def = FindAdvField(table, field->name);
    if (def == nullptr) throw EQELException(30259, "Field '%s' not found", {field->name});
    // ApplyTo rewrites the whole definition from the parsed column. The table's own spelling of
    // the name is saved and put back, so a name matched by SameIdentifier is not respelled as the
    // statement wrote it.
    const std::string name = def->name;
    field->ApplyTo(*def);
    def->name = name;
  }
  for (const TSQLIndexDef& index : indexes) table.AdvIndexDefs().push_back(index.ToAdvIndexDef());
}

void TQELDDLAlterTable::Execute(bool /*top_level*/) {
  TQELTargetTable target_table(target, Context(), false, kExternalDbPrefix);
  TQELTable& table = target_table.table;
  try {
    // The renames act directly on the table and return; add, drop and modify edit the definitions
    // and rebuild the table through RestructureTable.
    switch (kind) {
      case akRenameTable:
        table.RenameTable(new_table_name);
        return;
      case akRenameColumn:
        for (size_t i = 0; i < old_names.size(); ++i) table.RenameField(old_names[i], new_names[i]);
        return;
      default:
        break;
    }
    // The current definitions, read from the closed table.
    table.InitFieldDefs();
    table.UpdateIndexDefs();
    if (kind == akAdd) ApplyAdd(table);
    if (kind == akDrop) ApplyDrop(table);
    if (kind == akModify) ApplyModify(table);
    std::string log;
    if (!table.RestructureTable(log)) {
      while (!log.empty() && (log.back() == '\n' || log.back() == '\r')) log.pop_back();
      throw EQELException(30347, "Restructure table error: '%s'", {log});
    }
  } catch (const EQELException& e) {
    // 30259 (field not found), 30347 (restructure failed) and 30351 (field exists) pass through
    // unchanged. Any other engine error, and any other exception, becomes 30265 carrying its
    // message.
    switch (e.NativeError()) {
      case 30259:
      case 30347:
      case 30351:
        throw;
      default:
        throw EQELException(30265, "Error altering table: '%s'", {Cause(e)});
    }
  } catch (const std::exception& e) {
    throw EQELException(30265, "Error altering table: '%s'", {Cause(e)});
  }
}

// ------------------------------------------------------------ RENAME TABLE

TQELDDLRenameTable::TQELDDLRenameTable(TQELLexer& lexer, const TQELSQLContext& context)
    : TQELDDLAlterTable(lexer, context, NoParse{}) {
  // The kind is set before parsing because Execute switches on it; the syntax is RENAME [TABLE]
  // name TO new.
  kind = akRenameTable;
  if (!Advance()) throw EQELException(30354, kBlankCommand);
  if (IsWord(rwTABLE)) {
    TToken next;
    if (!Lexer().LookAheadToken(next)) throw EQELException(30354, kBlankCommand);
    // RENAME TABLE TO x renames a table called TABLE.
    if (!TQELLexer::IsReservedWord(next, rwTO)) Advance();
  }
  // No alias is read, so the word after the table name (or its PASSWORD) must be TO.
  ParseTarget(30230, 30238, false);
  if (AtEnd()) FailEnd(30355);
  if (!IsWord(rwTO)) FailExpected(30355, "TO");
  if (!Advance()) FailEnd(30231);
  if (!IsNameToken(true, 30231, kTableNameExpected)) Fail(30231, kTableNameExpected);
  new_table_name = Current().Text;
  Advance();
  ExpectEnd(30246);
}

// ------------------------------------------------------------ CREATE INDEX

TQELDDLCreateIndex::TQELDDLCreateIndex(TQELLexer& lexer, const TQELSQLContext& context)
    : TQELDDLCommand(lexer, context) {
  if (!Advance()) throw EQELException(30266, kBlankCommand);
  // The syntax is CREATE [UNIQUE] INDEX name ON [db.]table (cols). After UNIQUE, INDEX is required
  // (30267); without UNIQUE, a missing INDEX is 30268.
  if (IsWord(rwUNIQUE)) {
    unique = true;
    if (!Advance()) FailEnd(30277);
    if (!IsWord(rwINDEX)) Fail(30267, kIndexKeywordExpected);
  } else if (!IsWord(rwINDEX)) {
    Fail(30268, kIndexKeywordExpected);
  }
  if (!Advance()) throw EQELException(30266, kBlankCommand);
  if (!IsNameToken(false, 30269, kIndexNameExpected)) Fail(30269, kIndexNameExpected);
  index_name = Current().Text;
  if (!Advance()) FailEnd(30277);
  if (!IsWord(rwON)) {
    // A reserved word where ON should be gives 30270; any other token gives 30271.
    Fail(Current().TokenType == tktReservedWord ? 30270 : 30271, kOnKeywordExpected);
  }
  if (!Advance()) FailEnd(30277);
  // The password may follow the table name, read by ParseTarget, or close the column list. Both
  // use code 30275, and the one read later replaces the earlier.
  ParseTarget(30230, 30275, false);
  if (AtEnd()) FailEnd(30277);
  if (Current().TokenType != tktLeftParenthesis) Fail(30273, kOpenExpected);
  ParseIndexColumns(columns, 30274, 30277, 30275, 30276);
  Advance();
  ExpectEnd(30246);
}

void TQELDDLCreateIndex::Execute(bool /*top_level*/) {
  TQELTargetTable target_table(target, Context(), false, kTempDbPrefix);
  TSQLIndexDef index;
  index.columns = columns;
  // The three lists are built from the same columns with ';' separators and differ only in the
  // flags passed to ColumnList. unique adds ixUnique to the index options.
  target_table.table.AddIndex(
      index_name, index.ColumnList(';'), index.ColumnList(';', true),
      index.ColumnList(';', false, true),
      unique ? platform::TIndexOptions(platform::ixUnique) : platform::TIndexOptions());
}

// ------------------------------------------------------------ DROP INDEX

TQELDDLDropIndex::TQELDDLDropIndex(TQELLexer& lexer, const TQELSQLContext& context)
    : TQELDDLCommand(lexer, context) {
  // The syntax is DROP INDEX [db.]table.index [PASSWORD pwd]: the last dotted name is the index,
  // the one before it the table, and the first of three the database. Example:
  // sales.orders.by_date gives database sales, table orders and index by_date.
  Advance();  // INDEX
  std::vector<std::string> names;
  if (!Advance()) FailEnd(30278);
  while (true) {
    if (!IsNameToken(true, 30498, kTableNameExpected)) Fail(30498, kTableNameExpected);
    names.push_back(Current().Text);
    const TToken last = Current();
    // After three names the loop stops even if another '.' follows; that token is left for
    // ExpectEnd to refuse.
    if (!Advance() || Current().TokenType != tktDot || names.size() == 3) {
      if (names.size() == 1) {
        // Only the index: the table it belongs to is missing.
        throw EQELException(30498, kTableNameExpected,
                            {TokenText(last), last.LineNum, last.ColumnNum});
      }
      break;
    }
    if (!Advance()) FailEnd(30281);
  }
  index_name = names.back();
  target.table = names[names.size() - 2];
  if (names.size() == 3) target.database = names[0];
  if (IsWord(rwPASSWORD)) {
    if (!Advance()) FailEnd(30282);
    target.password = ParsePassword(30282);
    Advance();
  }
  ExpectEnd(30246);
}

void TQELDDLDropIndex::Execute(bool /*top_level*/) {
  // The index is deleted on the closed table, through a temporary database component named with
  // kTempDbPrefix when the name is qualified.
  TQELTargetTable target_table(target, Context(), false, kTempDbPrefix);
  target_table.table.DeleteIndex(index_name);
}

}  // namespace qel
