// TQELExpressionParser's built-in functions: date arithmetic and date
// functions, string and numeric functions, CAST, CASE and COALESCE.
#include "engine/sql/expression_parser.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "engine/codec/qel_exception.h"
#include "engine/core/values/date_formater.h"
#include "engine/sql/expression_nodes_scalar.h"
#include "engine/sql/expression_parser_internal.h"
#include "platform/text/identifier.h"

namespace qel {

using parser_internal::Make;
using parser_internal::Ptr;
using parser_internal::Binary;
using parser_internal::Unary;

namespace {

// The CAST target of a type name, aftUnknown when there is none.
TQELAdvancedFieldType TypeByName(const std::string& name) {
  // Names are matched in upper case, so 'int' and 'Int' both reach the INT case; any other name is
  // compared with the rows of kSQLFieldTypes, and the first equal row gives the type.
  const std::string upper = platform::AsciiUpperCase(name);
  if (upper == "INT") return aftInteger;
  for (const TSQLFieldType& row : kSQLFieldTypes) {
    if (row.name == upper) return row.advanced;
  }
  return aftUnknown;
}

}  // namespace

// ---------------------------------------------------------------- dates

Ptr TQELExpressionParser::ParseDateExpression() {
  const TToken& t = Current();
  // A parameter counts as a date only when it carries a value of a date or time base type; any
  // other parameter matches none of the words below and gives nullptr.
  if (t.TokenType == tktParameter && t.ParamValue && IsDateTimeBaseType(t.ParamValue->DataType())) {
    return ParseLiteral();
  }
  // ParseDateLiteral gives nullptr and consumes nothing when no quoted string follows, so a bare
  // DATE is left to other rules.
  if (IsWord(rwDATE) || IsWord(rwTIME) || IsWord(rwTIMESTAMP)) return ParseDateLiteral();
  uint8_t op = eoNone;
  if (IsWord(rwSYSDATE) || IsWord(rwNOW) || IsWord(rwCURRENT_TIMESTAMP))
    op = eoNow;
  else if (IsWord(rwCURRENT_DATE))
    op = eoCurrentDate;
  else if (IsWord(rwCURRENT_TIME))
    op = eoCurrentTime;
  else if (IsWord(rwTODATE))
    return ParseToDate();
  if (op == eoNone) return nullptr;
  ++pos_;
  return Make<TQELExprNodeDateFunction>(op);
}

// Tries two shapes: a date expression, then '+' or '-' and a value; then a string primary, '-' and
// a date expression. CURRENT_DATE - 3 gives Add(CurrentDate, Negate(3)), and x - CURRENT_DATE
// gives Add(x, Negate(CurrentDate)).
Ptr TQELExpressionParser::ParseDateArithmetic() {
  const int32_t start = pos_;
  // TODATE(...) is a string primary too: what this rule gives up is set
  // aside for the string expression tried next.
  const bool to_date = IsWord(rwTODATE);
  if (Ptr date = ParseDateExpression()) {
    const int32_t date_end = pos_;
    // Noting the span lets SetAside keep this TODATE node, so the string branch below, or a later
    // alternative at this start, takes it back instead of parsing the call again.
    if (to_date) NoteSpan(start, date_end, PrimaryKind::kOther);
    if (IsSymbol("+") || IsSymbol("-")) {
      const bool minus = IsSymbol("-");
      ++pos_;
      Ptr other = ParseValueExpression();
      // Nothing follows the operator, so the rule gives up; only a TODATE node is kept, since only
      // its span was noted above.
      if (!other) {
        if (to_date) SetAside(start, date_end, std::move(date));
        return nullptr;
      }
      if (minus) other = Unary(Make<TQELExprNodeArithmetic>(eoNegate), std::move(other));
      return Binary(Make<TQELExprNodeArithmetic>(eoAdd), std::move(date), std::move(other));
    }
    // No operator follows; a TODATE node is set aside so that ParseStringPrimary below takes it
    // straight back.
    if (to_date) SetAside(start, date_end, std::move(date));
  }
  pos_ = start;
  Ptr text = ParseStringPrimary();
  if (!text) return nullptr;
  const int32_t text_end = pos_;
  // Only '-' forms this shape; otherwise the primary is set aside for the alternative tried next
  // at this start.
  if (!IsSymbol("-")) {
    SetAside(start, text_end, std::move(text));
    return nullptr;
  }
  ++pos_;
  Ptr date = ParseDateExpression();
  if (!date) {
    SetAside(start, text_end, std::move(text));
    return nullptr;
  }
  return Binary(Make<TQELExprNodeArithmetic>(eoAdd), std::move(text),
                Unary(Make<TQELExprNodeArithmetic>(eoNegate), std::move(date)));
}

// TODATE ( value , 'format' ): the format must be a quoted string constant, and its TDateFormater
// is built now, while parsing; the value becomes the node's only child.
Ptr TQELExpressionParser::ParseToDate() {
  ++pos_;
  Expect(tktLeftParenthesis, 30105, "(");
  Ptr text = ParseValueExpression();
  if (!text) ArgumentExpected(30107, "ToDate");
  Expect(tktComma, 30108, ",");
  if (!IsType(tktQuotedString)) {
    Raise(30109, "Const DateFormat string expected, but '%s' found at line %d, column %d",
          Current().Text);
  }
  auto node = Make<TQELExprNodeDateFunction>(eoToDate);
  node->Formater = std::make_unique<TDateFormater>(Current().Text);
  ++pos_;
  Expect(tktRightParenthesis, 30106, ")");
  node->AddChild(std::move(text));
  return node;
}

// TOSTRING ( value , 'format' ) or TOSTRING ( value FROM 'format' ); as in TODATE, the format must
// be a quoted string and its formatter is built while parsing.
Ptr TQELExpressionParser::ParseToString() {
  ++pos_;
  Expect(tktLeftParenthesis, 30093, "(");
  Ptr value = ParseValueExpression();
  if (!value) ArgumentExpected(30094, "TOSTRING");
  // FROM is accepted as the separator too, though the message names only ','.
  if (!IsType(tktComma) && !IsWord(rwFROM)) TokenExpected(30095, ",");
  ++pos_;
  if (!IsType(tktQuotedString)) {
    Raise(30096, "Const DateFormat string expected, but '%s' found at line %d, column %d",
          Current().Text);
  }
  auto node = Make<TQELExprNodeDateFunction>(eoToString);
  node->Formater = std::make_unique<TDateFormater>(Current().Text);
  ++pos_;
  Expect(tktRightParenthesis, 30097, ")");
  node->AddChild(std::move(value));
  return node;
}

Ptr TQELExpressionParser::ParseExtract() {
  ++pos_;
  Expect(tktLeftParenthesis, 20277, "(");
  static const char* kParts = "YEAR or MONTH or DAY or HOUR or MINUTE or SECOND";
  // A token that is not a reserved word fails with 20278; a reserved word outside the six parts
  // fails with 20279.
  if (!IsType(tktReservedWord)) TokenExpected(20278, kParts);
  static const int16_t kWords[] = {rwYEAR, rwMONTH, rwDAY, rwHOUR, rwMINUTE, rwSECOND};
  int part = -1;
  for (int i = 0; i < 6; ++i) {
    if (IsWord(kWords[i])) part = i;
  }
  if (part < 0) TokenExpected(20279, kParts);
  ++pos_;
  if (!IsWord(rwFROM)) TokenExpected(20280, "FROM");
  ++pos_;
  // The argument is a primary value or, failing that, a date expression; no wider value expression
  // is read here.
  Ptr value = ParsePrimaryValue();
  if (!value) value = ParseDateExpression();
  if (!value) ArgumentExpected(20281, "EXTRACT (... FROM ...)");
  Expect(tktRightParenthesis, 20282, ")");
  auto node = Make<TQELExprNodeDateFunction>(eoExtract);
  // DatePart is the word's index in kWords: EXTRACT(MINUTE FROM t) stores 4, YEAR stores 0.
  node->DatePart = static_cast<uint8_t>(part);
  node->AddChild(std::move(value));
  return node;
}

// ---------------------------------------------------------------- strings

Ptr TQELExpressionParser::ParseStringExpression() {
  // Concatenates string primaries joined by '||' or '+'; when no operator follows the first
  // primary, that primary is returned alone, without a concatenation node.
  const int32_t start = pos_;
  Ptr first = ParseStringPrimary();
  if (!first) return nullptr;
  if (!IsSymbol("||") && !IsSymbol("+")) return first;
  const int32_t first_end = pos_;
  std::vector<Ptr> rest;
  while (IsSymbol("||") || IsSymbol("+")) {
    ++pos_;
    Ptr next = ParseStringPrimary();
    // One missing operand fails the whole chain: the first primary is set aside for the next
    // alternative and the position returns to the start, while primaries parsed after it are
    // dropped.
    if (!next) {
      SetAside(start, first_end, std::move(first));
      pos_ = start;
      return nullptr;
    }
    rest.push_back(std::move(next));
  }
  // All operands become children of one eoConcat node, in order: a || b || c gives Concat(a, b,
  // c), not nested pairs.
  auto concat = Make<TQELExprNodeArithmetic>(eoConcat);
  concat->AddChild(std::move(first));
  for (Ptr& next : rest) concat->AddChild(std::move(next));
  return concat;
}

Ptr TQELExpressionParser::ParseStringPrimary() {
  const int32_t start = pos_;
  // ~0u accepts a set-aside node of any kind, since each kind is a string primary.
  if (Ptr kept = TakeSetAside(start, ~0u)) return kept;
  if (Ptr value = ParsePrimaryValue()) return value;
  PrimaryKind kind = PrimaryKind::kOther;
  Ptr node = ParseStringFunction();
  if (!node) node = ParseDateExpression();
  if (!node) {
    node = ParseNumericFunction();
    kind = PrimaryKind::kNumericFunction;
  }
  if (node) NoteSpan(start, pos_, kind);
  return node;
}

// UPPER, LOWER, TRIM, LTRIM and RTRIM take one value argument; SUBSTRING and TOSTRING have their
// own parsers. Any other token gives nullptr and consumes nothing.
Ptr TQELExpressionParser::ParseStringFunction() {
  uint8_t op = eoNone;
  if (IsWord(rwUPPER))
    op = eoUpper;
  else if (IsWord(rwLOWER))
    op = eoLower;
  else if (IsWord(rwTRIM))
    op = eoTrim;
  else if (IsWord(rwLTRIM))
    op = eoLTrim;
  else if (IsWord(rwRTRIM))
    op = eoRTrim;
  else if (IsWord(rwSUBSTRING))
    return ParseSubstring();
  else if (IsWord(rwTOSTRING))
    return ParseToString();
  if (op == eoNone) return nullptr;
  ++pos_;
  Expect(tktLeftParenthesis, 30090, "(");
  Ptr argument = ParseValueExpression();
  if (!argument) {
    Raise(30092,
          "String argument expected for function '" + std::string(OperatorDisplayName(op)) +
              "', but '%s' found at line %d, column %d",
          Current().Text);
  }
  Expect(tktRightParenthesis, 30091, ")");
  return Unary(Make<TQELExprNodeFunction>(op), std::move(argument));
}

// Accepts SUBSTRING(text, start[, length]) and SUBSTRING(text FROM start [FOR length]), with the
// separators free to mix; the node has two or three children in that order.
Ptr TQELExpressionParser::ParseSubstring() {
  ++pos_;
  Expect(tktLeftParenthesis, 30098, "(");
  auto node = Make<TQELExprNodeFunction>(eoSubstring);
  Ptr text = ParseValueExpression();
  if (!text) ArgumentExpected(30099, "SUBSTRING");
  node->AddChild(std::move(text));
  if (!IsType(tktComma) && !IsWord(rwFROM)) TokenExpected(30100, ",' or 'from");
  ++pos_;
  Ptr start = ParseValueExpression();
  if (!start) ArgumentExpected(30101, "SUBSTRING");
  node->AddChild(std::move(start));
  if (IsType(tktComma) || IsWord(rwFOR)) {
    ++pos_;
    Ptr length = ParseValueExpression();
    if (!length) ArgumentExpected(30101, "SUBSTRING");
    node->AddChild(std::move(length));
    Expect(tktRightParenthesis, 30104, ")");
  } else {
    Expect(tktRightParenthesis, 30103, ")' or ',' or 'FOR");
  }
  return node;
}

// MIMETOBIN takes only a quoted string constant, stored in the node's Text; no child node is
// built.
Ptr TQELExpressionParser::ParseMimeToBin() {
  ++pos_;
  Expect(tktLeftParenthesis, 30479, "(");
  if (!IsType(tktQuotedString)) {
    Raise(30480,
          "String argument expected for function 'MimeToBin()', but '%s' found at line %d, "
          "column %d",
          Current().Text);
  }
  auto node = Make<TQELExprNodeSystem>(eoMimeToBin);
  node->Text = Current().Text;
  ++pos_;
  Expect(tktRightParenthesis, 30481, ")");
  return node;
}

// ---------------------------------------------------------------- numeric functions

Ptr TQELExpressionParser::ParseNumericFunction() {
  if (IsWord(rwPOSITION) || IsWord(rwPOS)) return ParsePosition();
  if (IsWord(rwEXTRACT)) return ParseExtract();
  if (IsWord(rwLENGTH)) return ParseLength();
  if (IsWord(rwLASTAUTOINC)) return ParseLastAutoInc();
  if (IsWord(rwROWNUM)) {
    ++pos_;
    return Make<TQELExprNodeSystem>(eoRowNum);
  }
  if (IsWord(rwROUND)) return ParseRound();
  if (IsWord(rwPOWER)) return ParsePower();
  static const struct {
    int16_t word;
    uint8_t op;
  } kMath[] = {{rwABS, eoAbs},   {rwACOS, eoAcos}, {rwASIN, eoAsin}, {rwATAN, eoAtan},
               {rwCEIL, eoCeil}, {rwCOS, eoCos},   {rwEXP, eoExp},   {rwFLOOR, eoFloor},
               {rwLOG, eoLog},   {rwRAND, eoRand}, {rwSIGN, eoSign}, {rwSIN, eoSin},
               {rwSQR, eoSqr},   {rwSQRT, eoSqrt}};
  for (const auto& m : kMath) {
    if (IsWord(m.word)) return ParseMathFunction(m.op);
  }
  return nullptr;
}

// The name is read before its token is skipped, so the error can show it in upper case: abs( )
// reports ABS.
Ptr TQELExpressionParser::ParseMathFunction(uint8_t op) {
  const std::string name = Current().Text;
  ++pos_;
  Expect(tktLeftParenthesis, 20261, "(");
  Ptr argument = ParseValueExpression();
  if (!argument) ArgumentExpected(20262, platform::AsciiUpperCase(name));
  Expect(tktRightParenthesis, 20263, ")");
  return Unary(Make<TQELExprNodeFunction>(op), std::move(argument));
}

Ptr TQELExpressionParser::ParsePower() {
  ++pos_;
  Expect(tktLeftParenthesis, 20264, "(");
  Ptr base = ParseValueExpression();
  if (!base) ArgumentExpected(20265, "POWER");
  if (!IsType(tktComma)) {
    // A ')' right after the base reports the missing comma with 20266; any other token gets the
    // generic 20267 message.
    if (IsType(tktRightParenthesis)) TokenExpected(20266, ",");
    RaiseAt(20267, "comma (\",\") expected but not found at line %d, column %d");
  }
  ++pos_;
  Ptr exponent = ParseValueExpression();
  if (!exponent) ArgumentExpected(20268, "POWER");
  Expect(tktRightParenthesis, 20266, ")");
  return Binary(Make<TQELExprNodeFunction>(eoPower), std::move(base), std::move(exponent));
}

// ROUND ( value [ , digits [ , mode ] ] ) builds one or two children; RoundMode is set only when
// the third argument is given.
Ptr TQELExpressionParser::ParseRound() {
  ++pos_;
  Expect(tktLeftParenthesis, 30502, "(");
  auto node = Make<TQELExprNodeFunction>(eoRound);
  Ptr value = ParseValueExpression();
  if (!value) ArgumentExpected(30503, "ROUND");
  node->AddChild(std::move(value));
  if (IsType(tktComma)) {
    ++pos_;
    Ptr digits = ParseValueExpression();
    if (!digits) ArgumentExpected(30504, "ROUND");
    node->AddChild(std::move(digits));
    if (IsType(tktComma)) {
      ++pos_;
      static const int16_t kModes[] = {rwHALFEVEN, rwHALFPOS, rwHALFNEG, rwHALFDOWN, rwHALFUP,
                                       rwRNDNEG,   rwRNDPOS,  rwRNDDOWN, rwRNDUP};
      int mode = -1;
      for (int i = 0; i < 9; ++i) {
        if (IsWord(kModes[i])) mode = i;
      }
      // Any other word, reserved or not, would leave the mode undefined.
      if (mode < 0) {
        TokenExpected(30505,
                      "HALFEVEN, HALFPOS, HALFNEG, HALFDOWN, HALFUP, RNDNEG, RNDPOS, RNDDOWN or "
                      "RNDUP");
      }
      // The mode is the word's index in kModes, cast to TQELRoundMode: HALFEVEN gives 0, RNDDOWN
      // gives 7, RNDUP gives 8.
      node->RoundMode = static_cast<TQELRoundMode>(mode);
      ++pos_;
    }
  }
  Expect(tktRightParenthesis, 30506, ")");
  return node;
}

// POS ( part , whole ) or POSITION ( part IN whole ); the children are part, then whole, whichever
// separator is used.
Ptr TQELExpressionParser::ParsePosition() {
  ++pos_;
  Expect(tktLeftParenthesis, 30078, "(");
  Ptr part = ParseValueExpression();
  if (!part) ArgumentExpected(30079, "POS");
  if (!IsType(tktComma) && !IsWord(rwIN)) TokenExpected(30080, ",' or 'IN");
  ++pos_;
  Ptr whole = ParseValueExpression();
  if (!whole) ArgumentExpected(30081, "POS");
  Expect(tktRightParenthesis, 30082, ")");
  return Binary(Make<TQELExprNodeFunction>(eoPosition), std::move(part), std::move(whole));
}

Ptr TQELExpressionParser::ParseLength() {
  ++pos_;
  Expect(tktLeftParenthesis, 30083, "(");
  Ptr argument = ParseValueExpression();
  if (!argument) ArgumentExpected(30085, "LENGTH");
  Expect(tktRightParenthesis, 30084, ")");
  return Unary(Make<TQELExprNodeFunction>(eoLength), std::move(argument));
}

// LASTAUTOINC ( table [MEMORY] , column ): session and database come from the parse options, and
// table and column are the texts of whatever tokens stand there.
Ptr TQELExpressionParser::ParseLastAutoInc() {
  ++pos_;
  Expect(tktLeftParenthesis, 30086, "(");
  auto node = Make<TQELExprNodeSystem>(eoLastAutoInc);
  node->SessionName = options_.session_name;
  node->DatabaseName = options_.database_name;
  if (AtEnd()) Unexpected();
  node->TableName = Current().Text;
  ++pos_;
  if (IsWord(rwMEMORY)) {
    node->InMemory = true;
    ++pos_;
  }
  Expect(tktComma, 30334, ",");
  if (AtEnd()) Unexpected();
  node->ColumnName = Current().Text;
  ++pos_;
  Expect(tktRightParenthesis, 30089, ")");
  // When LastAutoIncSource() gives a source, the reader is opened now, during parsing, and the
  // column type comes from it; otherwise the type is taken as aftLargeint.
  if (TQELLastAutoIncSource* source = LastAutoIncSource()) {
    node->Reader = source->Open(node->SessionName, node->DatabaseName, node->TableName,
                                node->InMemory, node->ColumnName);
    node->ColumnType = node->Reader->ColumnType();
  } else {
    node->ColumnType = aftLargeint;
  }
  return node;
}

// ---------------------------------------------------------------- CAST, CASE, COALESCE

Ptr TQELExpressionParser::ParseCast() {
  ++pos_;
  Expect(tktLeftParenthesis, 30064, "(");
  Ptr value = ParseValueExpression();
  if (!value) Unexpected();
  if (!IsType(tktComma) && !IsWord(rwAS)) TokenExpected(30064, "AS");
  ++pos_;
  if (AtEnd()) Unexpected();
  const std::string type_name = Current().Text;
  const TQELAdvancedFieldType target = TypeByName(type_name);
  if (target == aftUnknown || AdvancedToBaseType(target) == bftUnknown) {
    throw EQELException(30077, "Cannot convert an expression to specified type: '%s'", {type_name});
  }
  ++pos_;
  int32_t length = -1;
  if (IsType(tktLeftParenthesis)) {
    ++pos_;
    if (!IsType(tktInt)) TokenExpected(30064, "length");
    // The length is capped at 1 << 30: a length of 5000000000 becomes 1073741824. With no length
    // given it stays -1.
    length = static_cast<int32_t>(std::min<long long>(std::atoll(Current().Text.c_str()), 1 << 30));
    ++pos_;
    Expect(tktRightParenthesis, 30465, ")");
  }
  Expect(tktRightParenthesis, 30076, ")");
  return Unary(Make<TQELExprNodeCast>(target, length), std::move(value));
}

// CASE is searched when WHEN follows at once, and each WHEN then takes a search condition;
// otherwise an input expression comes first and each WHEN takes a value. Whens and Thens grow in
// pairs; ELSE is optional, END required.
Ptr TQELExpressionParser::ParseCase() {
  ++pos_;
  auto node = Make<TQELExprNodeCase>();
  const bool searched = IsWord(rwWHEN);
  auto when_expected = [this](int32_t code) {
    Raise(code, "When Expression for CASE function expected, but '%s' found at line %d, column %d",
          Current().Text);
  };
  if (!searched) {
    node->Input = ParseValueExpression();
    if (!node->Input) {
      Raise(30467,
            "Input expression for CASE function expected, but '%s' found at line %d, column %d",
            Current().Text);
    }
    if (!IsWord(rwWHEN)) TokenExpected(30468, "WHEN");
  }
  while (IsWord(rwWHEN)) {
    ++pos_;
    Ptr when = searched ? ParseSearchCondition() : ParseValueExpression();
    if (!when) {
      if (searched) {
        Raise(30474,
              "Search Condition for CASE function expected, but '%s' found at line %d, column %d",
              Current().Text);
      }
      when_expected(30469);
    }
    if (!IsWord(rwTHEN)) TokenExpected(searched ? 30475 : 30470, "THEN");
    ++pos_;
    Ptr then = ParseValueExpression();
    if (!then) when_expected(searched ? 30476 : 30469);
    node->Whens.push_back(std::move(when));
    node->Thens.push_back(std::move(then));
  }
  if (node->Whens.empty()) TokenExpected(30473, "WHEN");
  if (IsWord(rwELSE)) {
    ++pos_;
    node->Else = ParseValueExpression();
    if (!node->Else) {
      Raise(searched ? 30477 : 30471,
            "'Else Result Expression' for CASE function expected, but '%s' found at line %d, "
            "column %d",
            Current().Text);
    }
  }
  if (!IsWord(rwEND)) TokenExpected(searched ? 30478 : 30472, "END");
  ++pos_;
  return node;
}

// COALESCE is built as a case node with Coalesce set and its arguments in Thens, in order:
// COALESCE(a, b, c) gives Thens a, b, c.
Ptr TQELExpressionParser::ParseCoalesce() {
  ++pos_;
  Expect(tktLeftParenthesis, 20275, "(");
  auto node = Make<TQELExprNodeCase>();
  node->Coalesce = true;
  for (;;) {
    Ptr argument = ParseValueExpression();
    if (!argument) {
      // No argument at all gives 20276; an argument missing after a comma, as in COALESCE(a, ),
      // gives the generic Unexpected error.
      if (node->Thens.empty()) {
        RaiseAt(20276, "COALESCE arguments are missing at line %d, column %d");
      }
      Unexpected();
    }
    node->Thens.push_back(std::move(argument));
    if (!IsType(tktComma)) break;
    ++pos_;
  }
  Expect(tktRightParenthesis, 30064, ")");
  return node;
}

}  // namespace qel
