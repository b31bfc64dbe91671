/*
 * Tests the SQL lexer only through its public surface: token streams per command, token positions,
 * error codes and messages, parameter binding, and the token cursor. Stream tests go through Lex,
 * which flattens every command into Tok values (type, text, reserved-word index), so whole
 * commands compare with one EXPECT_EQ. Error tests go through ExpectErrors, which builds a lexer
 * and requires an EQELException with a given native code, text and what() string. Binding tests
 * share a fixture whose collection holds two parameters named "a" and "A". The last test lexes
 * random scripts built from known fragments and checks every token and its position against a line
 * and column count of its own.
 */
#include "engine/sql/sql_lexer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/codec/qel_exception.h"

namespace qel {
namespace {

// A token as the tests compare it: type, text and reserved-word index.
struct Tok {
  TTokenType type;
  std::string text;
  // Helpers other than R leave this at NoReservedWord, so every non-reserved token a test expects
  // must carry that index too.
  int32_t word = NoReservedWord;

  // The defaulted comparison checks all three fields, so a wrong reserved-word index fails even
  // when type and text agree.
  bool operator==(const Tok&) const = default;
};

// gtest finds this overload by argument-dependent lookup and uses it to print mismatching Tok
// values; the index is printed only when one is set.
void PrintTo(const Tok& t, std::ostream* os) {
  *os << TokenTypeName(t.type) << " \"" << t.text << "\"";
  if (t.word != NoReservedWord) *os << " #" << t.word;
}

// Short builders keep the expected streams readable: each one fixes the token type, and only R
// sets a reserved-word index.
Tok S(std::string text) { return {tktString, std::move(text)}; }
Tok Q(std::string text) { return {tktQuotedString, std::move(text)}; }
Tok B(std::string text) { return {tktBracketedString, std::move(text)}; }
Tok I(std::string text) { return {tktInt, std::move(text)}; }
Tok F(std::string text) { return {tktFloat, std::move(text)}; }
Tok R(std::string text, int32_t word) { return {tktReservedWord, std::move(text), word}; }
// A bound marker's text is the parameter name without its ':' or quotes, or ParamN for a '?'.
Tok P(std::string text) { return {tktParameter, std::move(text)}; }
const Tok kOpen{tktLeftParenthesis, "("};
const Tok kClose{tktRightParenthesis, ")"};
const Tok kComma{tktComma, ","};
// Only a '.' that is not followed by a digit stays tktDot; ".5" becomes a float.
const Tok kDot{tktDot, "."};

using Commands = std::vector<std::vector<Tok>>;

// skip_params defaults to true, so markers stay tktString words and no collection is needed. Only
// type, text and index are copied, so positions and bound values are not compared here, and any
// lexer exception reaches the calling test.
Commands Lex(std::string_view sql, bool skip_params = true, const TQELSQLParams* params = nullptr) {
  TQELLexer lexer(sql, skip_params, params);
  Commands result;
  for (const TSQLCommand& command : lexer.Commands()) {
    result.emplace_back();
    for (const TToken& t : command.Tokens) {
      // The braces follow Tok's field order: type, text, then index.
      result.back().push_back({t.TokenType, t.Text, t.ReservedWordNo});
    }
  }
  return result;
}

struct StreamCase {
  const char* sql;
  std::vector<Tok> tokens;
};

// Every case must lex to exactly one command; the ASSERT leaves the function at the first case
// that does not, so later cases in the list go unchecked.
void ExpectStreams(const std::vector<StreamCase>& cases) {
  for (const StreamCase& c : cases) {
    // The SQL text labels every failure, so it is clear which case of the list failed.
    SCOPED_TRACE(c.sql);
    const Commands commands = Lex(c.sql);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0], c.tokens);
  }
}

TEST(SQLLexerTest, StatementsBecomeTypedTokens) {
  // The cases show that the reserved-word match ignores letter case ('select', 'Where', 'Count')
  // while Text keeps the source spelling; ":condition" stays a plain word because Lex skips
  // binding.
  ExpectStreams({
      {"SELECT a, b FROM t WHERE x = 1",
       {R("SELECT", rwSELECT), S("a"), kComma, S("b"), R("FROM", rwFROM), S("t"),
        R("WHERE", rwWHERE), S("x"), S("="), I("1")}},
      {"select Count(*) from [Personal conditions] Where condition=:condition",
       {R("select", rwSELECT), R("Count", rwCOUNT), kOpen, S("*"), kClose, R("from", rwFROM),
        B("Personal conditions"), R("Where", rwWHERE), S("condition"), S("="), S(":condition")}},
      {"INSERT INTO t (a,b) VALUES (1.5,'x')",
       {R("INSERT", rwINSERT), R("INTO", rwINTO), S("t"), kOpen, S("a"), kComma, S("b"), kClose,
        R("VALUES", rwVALUES), kOpen, F("1.5"), kComma, Q("x"), kClose}},
      {"UPDATE t SET n = n + 1 WHERE d >= 2.5e-3",
       {R("UPDATE", rwUPDATE), S("t"), R("SET", rwSET), S("n"), S("="), S("n"), S("+"), I("1"),
        R("WHERE", rwWHERE), S("d"), S(">="), F("2.5e-3")}},
      {"SELECT TOP 5, 3 * FROM MEMORY.t MINUS SELECT ROWNUM FROM u",
       {R("SELECT", rwSELECT), R("TOP", rwTOP), I("5"), kComma, I("3"), S("*"), R("FROM", rwFROM),
        R("MEMORY", rwMEMORY), kDot, S("t"), R("MINUS", rwMINUS), R("SELECT", rwSELECT),
        R("ROWNUM", rwROWNUM), R("FROM", rwFROM), S("u")}},
      {"SELECT p.Surname||', '||p.Given FROM Persons p",
       {R("SELECT", rwSELECT), S("p"), kDot, S("Surname"), S("||"), Q(", "), S("||"), S("p"), kDot,
        S("Given"), R("FROM", rwFROM), S("Persons"), S("p")}},
  });
}

TEST(SQLLexerTest, QuotedStringsAndNames) {
  // A double-quoted text is a string literal, not a name. A back-quoted reserved word becomes
  // tktReservedWord with index NoReservedWord, and other back-quoted names stay tktString. A quote
  // in the middle of a word is only another character of that word.
  ExpectStreams({
      {"SELECT 'it''s'", {R("SELECT", rwSELECT), Q("it's")}},
      {"SELECT \"it\"\"s\"", {R("SELECT", rwSELECT), Q("it\"s")}},
      {"\"it's\" 'say \"x\"'", {Q("it's"), Q("say \"x\"")}},
      {"\"order\"", {Q("order")}},  // a string, not a name
      {"[order]", {B("order")}},
      {"`order`", {R("order", NoReservedWord)}},
      {"order", {R("order", rwORDER)}},
      {"[select] `Select` \"select\"", {B("select"), R("Select", NoReservedWord), Q("select")}},
      {"`my col`", {S("my col")}},
      {"[a]]b] [[x]", {B("a]b"), B("[x")}},
      {"`a``b`", {S("a`b")}},
      {"`a\\b`", {S("ab")}},          // the backslash is dropped
      {"`a\\\\b`", {S("a\\b")}},      // and the character after it kept as it is
      {"`a\\` b", {S("a"), S("b")}},  // an escaped back quote still closes
      {"`a\\``b`", {S("a`b")}},
      {"'' \"\" [] ``", {Q(""), Q(""), B(""), S("")}},
      {"'a;b' 'x -- y' '/* z */'", {Q("a;b"), Q("x -- y"), Q("/* z */")}},
      {"'back\\slash'", {Q("back\\slash")}},
      {"'line\nbreak'", {Q("line\nbreak")}},
      // Quotes open a string only as the first character of a token.
      {"it's a'b c'd", {S("it's"), S("a'b"), S("c'd")}},
      {"x[1] y`z`", {S("x[1]"), S("y`z`")}},
      {"t.[col] t.'v'", {S("t"), kDot, B("col"), S("t"), kDot, Q("v")}},
      {"'a''b'c", {Q("a'b"), S("c")}},
  });
}

TEST(SQLLexerTest, OperatorsAndPunctuation) {
  // Two-character operators come from StartToken looking one character ahead, so "<>=" gives "<>"
  // then "=". In ") (" the depth goes to -1 and back to 0, so the command end finds no imbalance,
  // because only the net depth is checked.
  ExpectStreams({
      {"a<=b", {S("a"), S("<="), S("b")}},
      {"a<>b", {S("a"), S("<>"), S("b")}},
      {"a>=b", {S("a"), S(">="), S("b")}},
      {"a||b", {S("a"), S("||"), S("b")}},
      {"a<b", {S("a"), S("<"), S("b")}},
      {"a>b", {S("a"), S(">"), S("b")}},
      {"a|b", {S("a"), S("|"), S("b")}},
      {"a=b", {S("a"), S("="), S("b")}},
      {"<>= >>= |||", {S("<>"), S("="), S(">"), S(">="), S("||"), S("|")}},
      {"a+b-c*d/e", {S("a"), S("+"), S("b"), S("-"), S("c"), S("*"), S("d"), S("/"), S("e")}},
      {"x=-1", {S("x"), S("="), S("-"), I("1")}},
      {"**", {S("*"), S("*")}},
      {"f(a,b)", {S("f"), kOpen, S("a"), kComma, S("b"), kClose}},
      {"((),)", {kOpen, kOpen, kClose, kComma, kClose}},
      {"t.c", {S("t"), kDot, S("c")}},
      {"t.*", {S("t"), kDot, S("*")}},
      {"a.b.c", {S("a"), kDot, S("b"), kDot, S("c")}},
      {"x..y", {S("x"), kDot, kDot, S("y")}},
      // '!' is no delimiter: it belongs to the word it follows.
      {"a!=b", {S("a!"), S("="), S("b")}},
      {"a != b", {S("a"), S("!"), S("="), S("b")}},
      {"END-EXEC", {R("END", rwEND), S("-"), R("EXEC", rwEXEC)}},
      // The balance is checked only when the command ends.
      {") (", {kClose, kOpen}},
  });
}

TEST(SQLLexerTest, Numbers) {
  // "..5": the second '.' breaks the tktDot token, because a '.' continues only a tktInt. The '5'
  // after it turns the new dot into tktInt, and FinishToken makes it a float. In "1e5+2" the '+'
  // breaks the number because the character before it is '5', not an exponent mark.
  ExpectStreams({
      {"12", {I("12")}},
      {"1.5", {F("1.5")}},
      {"1e+5", {F("1e+5")}},
      {"1E5", {F("1E5")}},
      {"1e-5", {F("1e-5")}},
      {"2.5E+10", {F("2.5E+10")}},
      {"5.", {F("5.")}},
      {".5", {F(".5")}},
      {"..5", {kDot, F(".5")}},
      {".", {kDot}},
      {"1+2", {I("1"), S("+"), I("2")}},
      {"1-2", {I("1"), S("-"), I("2")}},
      {"1e5+2", {F("1e5"), S("+"), I("2")}},
      {"1.5e+3-2", {F("1.5e+3"), S("-"), I("2")}},
      {"a.5", {S("a"), F(".5")}},
      {"(1)", {kOpen, I("1"), kClose}},
      {"1,2", {I("1"), kComma, I("2")}},
      {"3*4/5=6", {I("3"), S("*"), I("4"), S("/"), I("5"), S("="), I("6")}},
      {"1<2", {I("1"), S("<"), I("2")}},
      {"1||2", {I("1"), S("||"), I("2")}},
      {"-7", {S("-"), I("7")}},
      {"00123", {I("00123")}},
  });
}

TEST(SQLLexerTest, WordsHoldAnyNonDelimiterCharacter) {
  // ':' and '?' are delimiters, so "a:b" splits into "a" and ":b", and 'b' joins the ':' token
  // because only delimiters break a word. A trailing ';' ends the command without adding an empty
  // one.
  ExpectStreams({
      {"cust# $x na!me M\xFCller _a1 a_1$#",
       {S("cust#"), S("$x"), S("na!me"), S("M\xFCller"), S("_a1"), S("a_1$#")}},
      {"a:b", {S("a"), S(":b")}},
      {"a?b", {S("a"), S("?b")}},
      {"a+b", {S("a"), S("+"), S("b")}},
      {"a;", {S("a")}},
      {"a\tb\r\nc", {S("a"), S("b"), S("c")}},
  });
}

TEST(SQLLexerTest, CommentsEndTokensAndAreSkipped) {
  ExpectStreams({
      {"x -- note\ny", {S("x"), S("y")}},
      {"x--note\ny", {S("x"), S("y")}},
      {"x -- note", {S("x")}},
      {"1--2", {I("1")}},
      {"x/*c*/y", {S("x"), S("y")}},
      {"x /* a\nb\n */ y", {S("x"), S("y")}},
      {"x /* ; ( ' */ y", {S("x"), S("y")}},
      {"x /* unterminated ( '", {S("x")}},
      {"x /*/ y", {S("x")}},
      {"a/ *b", {S("a"), S("/"), S("*"), S("b")}},
  });
}

TEST(SQLLexerTest, SemicolonsSplitCommands) {
  // Each case lists every command of the text; an empty list means the text yields no command at
  // all.
  struct Case {
    const char* sql;
    Commands commands;
  };
  // A command is created only when its first token starts, so runs of ';', blanks and comments
  // never give an empty command.
  const Case cases[] = {
      {"SELECT 1;;SELECT 2;", {{R("SELECT", rwSELECT), I("1")}, {R("SELECT", rwSELECT), I("2")}}},
      {"a;b", {{S("a")}, {S("b")}}},
      {"'a;b';c", {{Q("a;b")}, {S("c")}}},
      {"a -- ;\nb", {{S("a"), S("b")}}},
      {"a /* ; */ b", {{S("a"), S("b")}}},
      {";a;;\n;b;", {{S("a")}, {S("b")}}},
      {"", {}},
      {" \t\r\n", {}},
      {";; ;", {}},
      {"-- only a comment", {}},
      {"/* only */ ; /* comments */", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    // Unlike ExpectStreams, this compares the whole command list, so the number of commands is
    // checked as well.
    EXPECT_EQ(Lex(c.sql), c.commands);
  }
}

// Position of a token: line, column, offset.
struct Pos {
  std::string text;
  int32_t line;
  int32_t column;
  int64_t offset;

  bool operator==(const Pos&) const = default;
};

void PrintTo(const Pos& p, std::ostream* os) {
  *os << "\"" << p.text << "\" at " << p.line << ":" << p.column << " @" << p.offset;
}

TEST(SQLLexerTest, TokensKnowWhereTheyStart) {
  struct Case {
    const char* sql;
    std::vector<Pos> positions;
  };
  const Case cases[] = {
      {"SELECT a,\n  b FROM t",
       {{"SELECT", 1, 1, 0},
        {"a", 1, 8, 7},
        {",", 1, 9, 8},
        {"b", 2, 3, 12},
        {"FROM", 2, 5, 14},
        {"t", 2, 10, 19}}},
      {"a\r\nb", {{"a", 1, 1, 0}, {"b", 2, 1, 3}}},
      {"a\rb", {{"a", 1, 1, 0}, {"b", 1, 2, 2}}},  // a carriage return takes no column
      {"\tx\t\ty", {{"x", 1, 2, 1}, {"y", 1, 5, 4}}},
      {"x -- note\ny", {{"x", 1, 1, 0}, {"y", 2, 1, 10}}},
      {"-- c\n-- d\r\n  q", {{"q", 3, 3, 13}}},
      {"/* one\ntwo */ z", {{"z", 2, 8, 14}}},
      {"/* a\r\n\r\n*/ z", {{"z", 3, 4, 11}}},
      {"'a\nb' c", {{"a\nb", 1, 1, 0}, {"c", 2, 4, 6}}},
      {"'a''b' c", {{"a'b", 1, 1, 0}, {"c", 1, 8, 7}}},
      {"[x]]y] `p``q` z", {{"x]y", 1, 1, 0}, {"p`q", 1, 8, 7}, {"z", 1, 15, 14}}},
      {"a<=b<c", {{"a", 1, 1, 0}, {"<=", 1, 2, 1}, {"b", 1, 4, 3}, {"<", 1, 5, 4}, {"c", 1, 6, 5}}},
      {"x.5 .y", {{"x", 1, 1, 0}, {".5", 1, 2, 1}, {".", 1, 5, 4}, {"y", 1, 6, 5}}},
      {"a;\n  b", {{"a", 1, 1, 0}, {"b", 2, 3, 5}}},
      {":p ? :'q r'", {{":p", 1, 1, 0}, {"?", 1, 4, 3}, {":q r", 1, 6, 5}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    // A lexer is built directly because Lex drops line, column and offset.
    TQELLexer lexer(c.sql, true, nullptr);
    std::vector<Pos> found;
    for (const TSQLCommand& command : lexer.Commands()) {
      for (const TToken& t : command.Tokens) {
        found.push_back({t.Text, t.LineNum, t.ColumnNum, t.Offset});
      }
    }
    // Tokens are collected from all commands in order, so a case with ';' checks positions across
    // commands.
    EXPECT_EQ(found, c.positions);
  }
}

struct ErrorCase {
  const char* sql;
  int32_t code;
  const char* message;
};

// A lexer that raises no error fails the case. Any exception other than EQELException leaves the
// loop and fails the whole test.
void ExpectErrors(const std::vector<ErrorCase>& cases, const TQELSQLParams* params,
                  bool skip_params) {
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.sql);
    try {
      TQELLexer lexer(c.sql, skip_params, params);
      ADD_FAILURE() << "no error raised";
    } catch (const EQELException& e) {
      EXPECT_EQ(e.NativeError(), c.code);
      EXPECT_EQ(e.Text(), c.message);
      // The full message is expected to be the text followed by " - Native error: " and the code.
      EXPECT_EQ(std::string(e.what()),
                std::string(c.message) + " - Native error: " + std::to_string(c.code));
    }
  }
}

TEST(SQLLexerTest, UnbalancedParenthesesAreReportedWhenTheCommandEnds) {
  // The position cited is the last '(' or ')' of the command, not the unmatched one: in "SELECT
  // (a, (b)" the depth goes 1, 2, 1 and the second '(' at column 12 is cited. The depth starts
  // again from 0 after each ';', so "(a;b)" already fails at its first ';'.
  ExpectErrors(
      {
          {"(a", 30059, "Missing symbol ')' at line 1, column 1"},
          // The last '(' of the command is cited, not the unmatched one.
          {"SELECT (a, (b)", 30059, "Missing symbol ')' at line 1, column 12"},
          {"SELECT\n  f(x", 30059, "Missing symbol ')' at line 2, column 4"},
          {"a)", 30060, "Unexpected symbol ')' found at line 1, column 2"},
          {"x) (y)", 30060, "Unexpected symbol ')' found at line 1, column 6"},
          {"(a;b)", 30059, "Missing symbol ')' at line 1, column 1"},
          {"(a);\n(b", 30059, "Missing symbol ')' at line 2, column 1"},
          {"a; b)", 30060, "Unexpected symbol ')' found at line 1, column 5"},
          // Parentheses inside strings, names and comments do not count.
          {"(')' [)] `)` /* ) */ -- )\n", 30059, "Missing symbol ')' at line 1, column 1"},
          // The depth is checked before an open string.
          {"('abc", 30059, "Missing symbol ')' at line 1, column 1"},
          {"a)'abc", 30060, "Unexpected symbol ')' found at line 1, column 2"},
      },
      nullptr, true);
}

TEST(SQLLexerTest, UnterminatedStringsAreReportedWhereTheyBegin) {
  // The cited position is the token's start: for ":'abc" that is the ':' at column 6, not the
  // quote. A ';' inside the string is content, so "'abc;" spans the rest of the text. In "'it''"
  // the doubled quote is read as content, so the string is still open.
  ExpectErrors(
      {
          {"'abc", 30061, "Unterminated string at line 1, column 1"},
          {"SELECT\n  'abc;\n SELECT 1", 30061, "Unterminated string at line 2, column 3"},
          {"x = \"abc", 30061, "Unterminated string at line 1, column 5"},
          {"[abc", 30061, "Unterminated string at line 1, column 1"},
          {"a `abc", 30061, "Unterminated string at line 1, column 3"},
          {"`ab\\", 30061, "Unterminated string at line 1, column 1"},
          {"'it''", 30061, "Unterminated string at line 1, column 1"},
          {"a; b :'abc", 30061, "Unterminated string at line 1, column 6"},
          {"x :[p", 30061, "Unterminated string at line 1, column 3"},
      },
      nullptr, true);
}

TEST(SQLLexerTest, NumbersRejectOtherCharacters) {
  // These errors are raised while characters are appended, before the end-of-command checks, so
  // "3z; (" reports 'z' and never reaches the open '(' of the second command. '[' and a quote are
  // not delimiters, so they are appended to the number and refused.
  ExpectErrors(
      {
          {"12abc", 30062, "Invalid numeric symbol 'a' at line 1, column 3"},
          {"SELECT\n 1x", 30062, "Invalid numeric symbol 'x' at line 2, column 3"},
          {".5a", 30062, "Invalid numeric symbol 'a' at line 1, column 3"},
          {"1.5e+3f", 30062, "Invalid numeric symbol 'f' at line 1, column 7"},
          {"1$", 30062, "Invalid numeric symbol '$' at line 1, column 2"},
          {"1[a]", 30062, "Invalid numeric symbol '[' at line 1, column 2"},
          {"1'a'", 30062, "Invalid numeric symbol ''' at line 1, column 2"},
          {"1_000", 30062, "Invalid numeric symbol '_' at line 1, column 2"},
          {"a; 2b", 30062, "Invalid numeric symbol 'b' at line 1, column 5"},
          // The first error of the text wins, even when a later command has another one.
          {"3z; (", 30062, "Invalid numeric symbol 'z' at line 1, column 2"},
      },
      nullptr, true);
}

// A number has one decimal point at most and an exponent with digits: the
// character that breaks the form is cited, or the last one of a number that
// stops short.
TEST(SQLLexerTest, MalformedNumbersAreRefused) {
  // These numbers pass the per-character check and are refused by CheckNumber when the token ends.
  // In "1e-;" the ';' ends the token and the exponent has no digit, so the last character '-' at
  // column 3 is cited.
  ExpectErrors(
      {
          {"SELECT 1.2.3 AS a", 30062, "Invalid numeric symbol '.' at line 1, column 11"},
          {"SELECT a, 1e AS b", 30062, "Invalid numeric symbol 'e' at line 1, column 12"},
          {"1E", 30062, "Invalid numeric symbol 'E' at line 1, column 2"},
          {"x =\n  1e+", 30062, "Invalid numeric symbol '+' at line 2, column 5"},
          {"1e-;", 30062, "Invalid numeric symbol '-' at line 1, column 3"},
          {"1e5e3", 30062, "Invalid numeric symbol 'e' at line 1, column 4"},
          {"1ee5", 30062, "Invalid numeric symbol 'e' at line 1, column 3"},
          {"1e2.5", 30062, "Invalid numeric symbol '.' at line 1, column 4"},
          {"1..2", 30062, "Invalid numeric symbol '.' at line 1, column 3"},
          {".5.5", 30062, "Invalid numeric symbol '.' at line 1, column 3"},
      },
      nullptr, true);
  // The forms a number may take.
  for (const char* text : {"1.", ".5", "1.5e+3", "1E-2", "2e10", "0.25E3"}) {
    // Each accepted form must lex to one token of type tktFloat: a point or an exponent makes a
    // float even when no digit follows the point.
    SCOPED_TRACE(text);
    TQELLexer lexer(text, true, nullptr);
    ASSERT_EQ(lexer.CommandCount(), 1);
    ASSERT_EQ(lexer.Commands()[0].Tokens.size(), 1u);
    EXPECT_EQ(lexer.Commands()[0].Tokens[0].TokenType, tktFloat);
  }
}

TEST(SQLLexerTest, MarkersWithoutValuesFail) {
  // "known" has a name and nothing else set; the later checks rely on it still failing when no
  // collection is given.
  TQELSQLParams params;
  params.AddParam().SetName("known");
  const std::vector<ErrorCase> cases = {
      {"SELECT :p", 30358, "Value for parameter 'p' not found"},
      {"x = :\"my p\"", 30358, "Value for parameter 'my p' not found"},
      {"x = :[my p]", 30358, "Value for parameter 'my p' not found"},
      {"x = : p", 30358, "Value for parameter '' not found"},
  };
  // Without a collection no named marker can bind. In ": p" the blank ends the ':' token, so the
  // name is empty.
  ExpectErrors(cases, nullptr, false);
  // The same cases fail with a collection, because none of those names is in it.
  ExpectErrors(cases, &params, false);
  // Without a collection even '?' has no value.
  ExpectErrors({{"a = ?", 30358, "Value for parameter 'Param1' not found"},
                {"a = :known", 30358, "Value for parameter 'known' not found"}},
               nullptr, false);
}

TEST(SQLLexerTest, MarkerBeyondTheLastParameterHasNoValue) {
  TQELSQLParams params;
  params.AddParam().SetInteger(1);
  // One '?' against one parameter binds without error.
  EXPECT_NO_THROW(TQELLexer("a = ?", false, &params));
  // The '?' count runs across commands, so the '?' after ';' is the second one and has no value.
  ExpectErrors({{"a = ?; b = ?", 30358, "Value for parameter 'Param2' not found"}}, &params, false);
  TQELSQLParams none;
  // An empty collection gives even the first '?' no value.
  ExpectErrors({{"?", 30358, "Value for parameter 'Param1' not found"}}, &none, false);
}

TEST(SQLLexerTest, SkippedMarkersStayWords) {
  // With skip_params the quoted forms keep their ':' but lose their quotes, and "?x" stays one
  // word.
  ExpectStreams({
      {":p", {S(":p")}},
      {"? ?x", {S("?"), S("?x")}},
      {":'my p' :\"q\" :[r]", {S(":my p"), S(":q"), S(":r")}},
      {"x=:p+1", {S("x"), S("="), S(":p"), S("+"), I("1")}},
  });
}

class SQLLexerBindingTest : public ::testing::Test {
 protected:
  // The collection holds five parameters in this order, and the '?' tests depend on that order.
  // "A" repeats "a" in another letter case, "my p" has a blank in its name, and "nothing" is null
  // but typed.
  void SetUp() override {
    TQELSQLParam& a = params_.AddParam();
    a.SetName("a");
    a.SetInteger(5);
    TQELSQLParam& b = params_.AddParam();
    b.SetName("Name");
    b.SetString("Smith");
    TQELSQLParam& dup = params_.AddParam();
    dup.SetName("A");
    dup.SetInteger(9);
    TQELSQLParam& spaced = params_.AddParam();
    spaced.SetName("my p");
    spaced.SetFloat(2.5);
    TQELSQLParam& null_typed = params_.AddParam();
    null_typed.SetName("nothing");
    null_typed.Clear(bftDate);
  }

  // Tokens are copied from every command; a copied ParamValue shares the bound value.
  std::vector<TToken> Tokens(const TQELLexer& lexer) {
    std::vector<TToken> all;
    for (const TSQLCommand& c : lexer.Commands()) {
      all.insert(all.end(), c.Tokens.begin(), c.Tokens.end());
    }
    return all;
  }

  TQELSQLParams params_;
};

TEST_F(SQLLexerBindingTest, NamedMarkersTakeTheFirstParameterOfTheirName) {
  // The 16 tokens are SELECT, *, FROM, t, WHERE, x, =, :a, AND, n, =, :NAME, OR, y, =, :A; the
  // markers are at indices 7, 11 and 15.
  TQELLexer lexer("SELECT * FROM t WHERE x = :a AND n = :NAME OR y = :A", false, &params_);
  const std::vector<TToken> tokens = Tokens(lexer);
  ASSERT_EQ(tokens.size(), 16u);
  const struct {
    size_t index;
    const char* name;
    int32_t value;
  } markers[] = {{7, "a", 5}, {15, "A", 5}};
  for (const auto& m : markers) {
    const TToken& t = tokens[m.index];
    EXPECT_EQ(t.TokenType, tktParameter);
    EXPECT_EQ(t.Text, m.name);
    EXPECT_EQ(t.ReservedWordNo, NoReservedWord);
    ASSERT_NE(t.ParamValue, nullptr);
    EXPECT_EQ(t.ParamValue->DataType(), bftInteger);
    EXPECT_EQ(t.ParamValue->AsInteger(), m.value);
  }
  const TToken& name = tokens[11];
  EXPECT_EQ(name.TokenType, tktParameter);
  EXPECT_EQ(name.Text, "NAME");
  ASSERT_NE(name.ParamValue, nullptr);
  EXPECT_EQ(name.ParamValue->AsString(), "Smith");
  // Tokens that are not markers carry no value.
  for (size_t i : {0u, 1u, 8u, 9u}) EXPECT_EQ(tokens[i].ParamValue, nullptr);
}

TEST_F(SQLLexerBindingTest, MarkersBecomeParameterTokens) {
  // The '?' before ';' is Param1; after it, "?x" and the lone "?" become Param2 and Param3,
  // because any word starting with '?' is a marker and the count runs across commands.
  EXPECT_EQ(Lex("x=:a+?-:'my p';?x ?", false, &params_),
            (Commands{{S("x"), S("="), P("a"), S("+"), P("Param1"), S("-"), P("my p")},
                      {P("Param2"), P("Param3")}}));
}

// Errors of whole statements cite the line and column of their cause:
// comments and tabs count like any other characters.
TEST(SQLLexerTest, StatementErrorsCiteWhereTheirCauseStands) {
  ExpectErrors(
      {
          {"SELECT x\nFROM t\nWHERE (y = 1", 30059, "Missing symbol ')' at line 3, column 7"},
          {"SELECT x FROM t WHERE y = 'abc", 30061, "Unterminated string at line 1, column 27"},
          {"SELECT\t12x FROM t", 30062, "Invalid numeric symbol 'x' at line 1, column 10"},
          {"SELECT a -- note\n/* two\nlines */ FROM t WHERE b = 1)", 30060,
           "Unexpected symbol ')' found at line 3, column 28"},
      },
      nullptr, true);
  TQELSQLParams two;
  two.AddParam().SetInteger(1);
  two.AddParam().SetInteger(2);
  // Two parameters cover the first two '?'; the third has no value.
  ExpectErrors({{"SELECT ? + ? + ?", 30358, "Value for parameter 'Param3' not found"}}, &two,
               false);
}

TEST_F(SQLLexerBindingTest, QuotedAndUnquotedMarkerNamesFindTheirParameters) {
  // A local collection replaces the fixture's one here, so only "first name" and "COND" can match.
  TQELSQLParams params;
  TQELSQLParam& first = params.AddParam();
  first.SetName("first name");
  first.SetString("Ann");
  TQELSQLParam& cond = params.AddParam();
  cond.SetName("COND");
  cond.SetString("DM");
  // ":cond" finds "COND" whatever the letter case; the quoted name keeps its blank and drops the
  // colon and quotes.
  TQELLexer lexer("x = :\"first name\" AND c = :cond", false, &params);
  const std::vector<TToken> tokens = Tokens(lexer);
  ASSERT_EQ(tokens.size(), 7u);
  const struct {
    size_t index;
    const char* text;
    const char* value;
  } markers[] = {{2, "first name", "Ann"}, {6, "cond", "DM"}};
  for (const auto& m : markers) {
    const TToken& t = tokens[m.index];
    EXPECT_EQ(t.TokenType, tktParameter);
    EXPECT_EQ(t.Text, m.text);
    ASSERT_NE(t.ParamValue, nullptr);
    EXPECT_EQ(t.ParamValue->AsString(), m.value);
  }
}

TEST(SQLLexerTest, BackQuotedNamesAreNeverMarkers) {
  // Bound, with no collection: a marker here would fail with 30358.
  EXPECT_EQ(Lex("`:x` `?y` `?`", false, nullptr), (Commands{{S(":x"), S("?y"), S("?")}}));
}

TEST_F(SQLLexerBindingTest, QuotedMarkerNamesBind) {
  // All three quote forms reach "my p"; the bracketed one also shows that the name lookup ignores
  // letter case.
  for (const char* sql : {"x = :'my p'", "x = :\"my p\"", "x = :[MY P]"}) {
    SCOPED_TRACE(sql);
    TQELLexer lexer(sql, false, &params_);
    const std::vector<TToken> tokens = Tokens(lexer);
    ASSERT_EQ(tokens.size(), 3u);
    EXPECT_EQ(tokens[2].TokenType, tktParameter);
    ASSERT_NE(tokens[2].ParamValue, nullptr);
    EXPECT_EQ(tokens[2].ParamValue->AsFloat(), 2.5);
    // Four characters: the name alone, with neither the colon nor the quotes or brackets.
    EXPECT_EQ(tokens[2].Text.size(), 4u);
  }
}

TEST_F(SQLLexerBindingTest, QuestionMarksCountAcrossTheWholeText) {
  // The markers are ?, :a, ?, ?x and ?. The named one does not advance the '?' count, and "?x"
  // counts like a lone '?'.
  TQELLexer lexer("SELECT ?; SELECT :a, ?, ?x FROM t WHERE y = ?", false, &params_);
  ASSERT_EQ(lexer.CommandCount(), 2);
  std::vector<TToken> markers;
  for (const TToken& t : Tokens(lexer)) {
    if (t.TokenType == tktParameter) markers.push_back(t);
  }
  ASSERT_EQ(markers.size(), 5u);
  const char* names[] = {"Param1", "a", "Param2", "Param3", "Param4"};
  for (size_t i = 0; i < markers.size(); ++i) EXPECT_EQ(markers[i].Text, names[i]);
  // The N-th '?' takes the N-th parameter, whatever its name; ':a' does not count.
  EXPECT_EQ(markers[0].ParamValue->AsInteger(), 5);
  EXPECT_EQ(markers[1].ParamValue->AsInteger(), 5);
  EXPECT_EQ(markers[2].ParamValue->AsString(), "Smith");
  EXPECT_EQ(markers[3].ParamValue->AsInteger(), 9);
  EXPECT_EQ(markers[4].ParamValue->AsFloat(), 2.5);
}

TEST_F(SQLLexerBindingTest, NullValuesKeepTheirType) {
  // This parameter has only a name set, so its value is null with no type.
  params_.AddParam().SetName("untyped");
  // "nothing" was cleared as a null date in SetUp; its bound copy must keep that type.
  TQELLexer lexer(":nothing :untyped", false, &params_);
  const std::vector<TToken> tokens = Tokens(lexer);
  ASSERT_EQ(tokens.size(), 2u);
  ASSERT_NE(tokens[0].ParamValue, nullptr);
  EXPECT_TRUE(tokens[0].ParamValue->IsNull());
  EXPECT_EQ(tokens[0].ParamValue->DataType(), bftDate);
  ASSERT_NE(tokens[1].ParamValue, nullptr);
  EXPECT_TRUE(tokens[1].ParamValue->IsNull());
  EXPECT_EQ(tokens[1].ParamValue->DataType(), bftUnknown);
}

TEST_F(SQLLexerBindingTest, TokensHoldCopiesTakenAtCreation) {
  // Values are copied when the lexer is built, so later changes to the collection must not reach
  // the tokens.
  TQELLexer lexer("x = :a AND n = :Name", false, &params_);
  params_.Items(0).SetInteger(77);
  params_.Items(1).SetString("Jones");
  const std::vector<TToken> tokens = Tokens(lexer);
  EXPECT_EQ(tokens[2].ParamValue->AsInteger(), 5);
  EXPECT_EQ(tokens[6].ParamValue->AsString(), "Smith");
  // The bound value does not borrow from the collection, so clearing it just below leaves the
  // token readable.
  EXPECT_FALSE(tokens[6].ParamValue->IsBorrowed());
  params_.Clear();
  EXPECT_EQ(tokens[6].ParamValue->AsString(), "Smith");
  // A new lexer sees the current values.
  TQELSQLParam& p = params_.AddParam();
  p.SetName("a");
  p.SetInteger(-3);
  // Only a lexer built after the change sees the new value.
  TQELLexer again("x = :a", false, &params_);
  EXPECT_EQ(Tokens(again)[2].ParamValue->AsInteger(), -3);
}

TEST(SQLLexerCursorTest, WalksCommandsAndTokens) {
  // The second command, "DELETE", holds a single token; the first holds four.
  TQELLexer lexer("SELECT a FROM t; DELETE", true, nullptr);
  ASSERT_EQ(lexer.CommandCount(), 2);
  EXPECT_EQ(lexer.CurrentCommandNo(), -1);
  TToken token;
  // The failed read must overwrite the token, not leave it as it was.
  token.Text = "stale";
  EXPECT_FALSE(lexer.GetCurrentToken(token));
  EXPECT_EQ(token.TokenType, tktNone);
  EXPECT_EQ(token.Text, "");

  ASSERT_TRUE(lexer.GetNextCommand());
  EXPECT_EQ(lexer.GetCurrentTokenNo(), 0);
  ASSERT_TRUE(lexer.GetCurrentToken(token));
  EXPECT_EQ(token.Text, "SELECT");
  ASSERT_TRUE(lexer.LookAheadToken(token));
  EXPECT_EQ(token.Text, "a");
  EXPECT_EQ(lexer.GetCurrentTokenNo(), 0);

  const char* rest[] = {"a", "FROM", "t"};
  for (int i = 0; i < 3; ++i) {
    // GetNextToken returns the token after the cursor, then moves the cursor, so the returned
    // token and the new current token agree.
    ASSERT_TRUE(lexer.GetNextToken(token));
    EXPECT_EQ(token.Text, rest[i]);
    EXPECT_EQ(lexer.GetCurrentTokenNo(), i + 1);
    ASSERT_TRUE(lexer.GetCurrentToken(token));
    EXPECT_EQ(token.Text, rest[i]);
  }
  EXPECT_FALSE(lexer.LookAheadToken(token));
  EXPECT_EQ(token.TokenType, tktNone);
  token.Text = "stale";
  EXPECT_FALSE(lexer.GetNextToken(token));
  EXPECT_EQ(token.TokenType, tktNone);
  EXPECT_EQ(token.Text, "");
  EXPECT_FALSE(lexer.GetCurrentToken(token));
  // The cursor stops one past "t" (4 = TokenCount) and further GetNextToken calls leave it there.
  EXPECT_EQ(lexer.GetCurrentTokenNo(), 4);
  EXPECT_FALSE(lexer.GetNextToken(token));
  EXPECT_EQ(lexer.GetCurrentTokenNo(), 4);

  // Backtracking: restore a saved position.
  EXPECT_TRUE(lexer.SetCurrentTokenNo(1, token));
  EXPECT_EQ(token.Text, "a");
  // The position is stored without checking, so the read fails and yields an empty token; the
  // cursor then stays out of range until it is set again.
  EXPECT_FALSE(lexer.SetCurrentTokenNo(9, token));
  EXPECT_EQ(token.TokenType, tktNone);
  lexer.SetCurrentTokenNo(2);
  ASSERT_TRUE(lexer.GetCurrentToken(token));
  EXPECT_EQ(token.Text, "FROM");

  // Each command has its own cursor, and the constructor set all of them to 0.
  ASSERT_TRUE(lexer.GetNextCommand());
  EXPECT_EQ(lexer.GetCurrentTokenNo(), 0);
  ASSERT_TRUE(lexer.GetCurrentToken(token));
  EXPECT_TRUE(TQELLexer::IsReservedWord(token, rwDELETE));
  EXPECT_FALSE(lexer.GetNextToken(token));

  // GetNextCommand stops at CommandCount, so the command number stays at 2 however often it is
  // called.
  EXPECT_FALSE(lexer.GetNextCommand());
  EXPECT_FALSE(lexer.GetNextCommand());
  EXPECT_EQ(lexer.CurrentCommandNo(), 2);
  EXPECT_FALSE(lexer.GetCurrentToken(token));
}

TEST(SQLLexerCursorTest, EmptyTextHasNoCommand) {
  // Blanks, lone ';' and comments create no command, with binding on or off.
  for (const char* sql : {"", "  ", ";", "-- x", "/* x */;;"}) {
    TQELLexer lexer(sql, false, nullptr);
    EXPECT_EQ(lexer.CommandCount(), 0) << sql;
    // From -1 the index moves to 0, which equals the count of 0, so it returns false.
    EXPECT_FALSE(lexer.GetNextCommand());
    TToken token;
    EXPECT_FALSE(lexer.GetNextToken(token));
    EXPECT_EQ(token.TokenType, tktNone);
  }
}

TEST(SQLLexerCursorTest, StatementsCanBuildTheirOwnTokenLists) {
  TQELSQLParams params;
  TQELSQLParam& p = params.AddParam();
  p.SetName("v");
  p.SetString("kept");

  // A lexer of empty text serves as an empty container that commands and tokens are added to by
  // hand.
  TQELLexer built("", false, nullptr);
  TToken token;
  // No command is current yet (index -1), so adding a token throws.
  EXPECT_THROW(built.AddToken(token), std::logic_error);
  {
    TQELLexer source("select * from t where x = :v", false, &params);
    built.AddCommand();
    ASSERT_TRUE(source.GetNextCommand());
    // Reading the current token, then GetNextToken until it fails, copies every token once,
    // starting with token 0.
    do {
      ASSERT_TRUE(source.GetCurrentToken(token));
      built.AddToken(token);
    } while (source.GetNextToken(token));
  }  // the source lexer is gone; the copied parameter value lives on
  // Both the source lexer and the collection are gone; the copied token still shares the bound
  // value.
  params.Clear();

  EXPECT_EQ(built.CommandCount(), 1);
  EXPECT_EQ(built.CurrentCommandNo(), 0);
  // The tokens are select, *, from, t, where, x, =, :v, so index 7 is the bound marker.
  ASSERT_TRUE(built.SetCurrentTokenNo(7, token));
  EXPECT_EQ(token.TokenType, tktParameter);
  ASSERT_NE(token.ParamValue, nullptr);
  EXPECT_EQ(token.ParamValue->AsString(), "kept");
  ASSERT_TRUE(built.SetCurrentTokenNo(0, token));
  EXPECT_TRUE(TQELLexer::IsReservedWord(token, rwSELECT));

  // The new empty command becomes current, so reads fail until a token is added to it.
  built.AddCommand();
  EXPECT_EQ(built.CommandCount(), 2);
  EXPECT_EQ(built.CurrentCommandNo(), 1);
  EXPECT_FALSE(built.GetCurrentToken(token));
  TToken star;
  star.TokenType = tktString;
  star.Text = "*";
  built.AddToken(star);
  ASSERT_TRUE(built.GetCurrentToken(token));
  EXPECT_EQ(token.Text, "*");
}

TEST(SQLLexerCursorTest, IsReservedWordMatchesIndexOrAnyWord) {
  // The four tokens are a reserved word, a back-quoted reserved word (index NoReservedWord), a
  // bracketed name and a word that does not match the table.
  TQELLexer lexer("select `select` [select] sel", true, nullptr);
  const std::vector<TToken>& t = lexer.Commands().at(0).Tokens;
  ASSERT_EQ(t.size(), 4u);
  struct Case {
    size_t token;
    int32_t word;
    bool expected;
  };
  // NoReservedWord matches any tktReservedWord token, so the back-quoted name matches it but not
  // rwSELECT; the bracketed name is not a reserved-word token at all.
  const Case cases[] = {
      {0, rwSELECT, true},        {0, rwFROM, false},         {0, NoReservedWord, true},
      {1, rwSELECT, false},       {1, NoReservedWord, true},  // a back-quoted name
      {2, rwSELECT, false},       {2, NoReservedWord, false}, {3, rwSELECT, false},
      {3, NoReservedWord, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TQELLexer::IsReservedWord(t[c.token], c.word), c.expected)
        << "token " << c.token << ", word " << c.word;
  }
}

// Random scripts built from fragments whose tokens are known, joined by
// blanks, comments and command ends: the lexer must give back exactly the
// fragments, each at the line, column and offset where it was placed.
TEST(SQLLexerTest, RandomScriptsGiveBackTheirFragments) {
  struct Fragment {
    const char* source;
    Tok token;
  };
  // Each fragment lexes to exactly one token when blanks or comments surround it. With binding
  // skipped, the marker fragments stay words.
  const Fragment fragments[] = {
      {"SELECT", R("SELECT", rwSELECT)},
      {"where", R("where", rwWHERE)},
      {"Surname", S("Surname")},
      {"a1$#", S("a1$#")},
      {"'it''s'", Q("it's")},
      {"\"x;y\"", Q("x;y")},
      {"'multi\nline'", Q("multi\nline")},
      {"[Personal conditions]", B("Personal conditions")},
      {"`order`", R("order", NoReservedWord)},
      {"`a``b`", S("a`b")},
      {"12", I("12")},
      {"3.25", F("3.25")},
      {".5", F(".5")},
      {"1e+5", F("1e+5")},
      {",", kComma},
      {".", kDot},
      {"<=", S("<=")},
      {"<>", S("<>")},
      {">=", S(">=")},
      {"||", S("||")},
      {"=", S("=")},
      {"+", S("+")},
      {"-", S("-")},
      {"*", S("*")},
      {"/", S("/")},
      {":p", S(":p")},
      {"?", S("?")},
      {":'q r'", S(":q r")},
  };
  // The separators include comments holding ';', '(' and a quote, so a wrong comment skip would
  // split commands, unbalance parentheses or open a string.
  const char* separators[] = {
      " ", "\t", "\n", "\r\n", "  \n ", " -- note ; (\n", " /* c\n ' ( */ ", " /**/ "};

  // A fixed seed makes every run build the same scripts, so a failure can be replayed.
  std::mt19937 random(20240611);
  for (int round = 0; round < 300; ++round) {
    std::string sql;
    Commands expected(1);
    std::vector<std::pair<size_t, const Tok*>> placed;  // offset, token
    int depth = 0;
    const int count = 1 + static_cast<int>(random() % 30);
    for (int i = 0; i < count; ++i) {
      if (!sql.empty()) {
        // One pick in twelve ends the command, but only at depth 0, so each command stays
        // balanced. At any depth, pick 11 falls back to a separator (11 % 8 = 3).
        const unsigned pick = random() % 12;
        if (pick == 11 && depth == 0) {
          sql += " ; ";
          // A new expected command is opened only after a non-empty one, mirroring how the lexer
          // drops empty commands.
          if (!expected.back().empty()) expected.emplace_back();
        } else {
          sql += separators[pick % std::size(separators)];
        }
      }
      // One kind in ten opens a parenthesis, and one closes it when one is open; otherwise, and
      // for a close at depth 0, a fragment is placed.
      const unsigned kind = random() % 10;
      if (kind == 0) {
        ++depth;
        placed.emplace_back(sql.size(), &kOpen);
        sql += "(";
        expected.back().push_back(kOpen);
      } else if (kind == 1 && depth > 0) {
        --depth;
        placed.emplace_back(sql.size(), &kClose);
        sql += ")";
        expected.back().push_back(kClose);
      } else {
        const Fragment& f = fragments[random() % std::size(fragments)];
        placed.emplace_back(sql.size(), &f.token);
        sql += f.source;
        expected.back().push_back(f.token);
      }
    }
    // Closing parentheses follow the last fragment with no blank, which works only because ')' is
    // a delimiter that ends any fragment token.
    for (; depth > 0; --depth) {
      sql += ")";
      placed.emplace_back(sql.size() - 1, &kClose);
      expected.back().push_back(kClose);
    }
    // The lexer never reports an empty command, so an empty last entry must not be expected.
    if (expected.back().empty()) expected.pop_back();

    SCOPED_TRACE(sql);
    // On a mismatch the ASSERT ends the whole test, not just this round.
    ASSERT_EQ(Lex(sql), expected);
    // A second lexer is needed because Lex keeps no positions.
    TQELLexer lexer(sql, true, nullptr);
    size_t next = 0;
    for (const TSQLCommand& command : lexer.Commands()) {
      for (const TToken& t : command.Tokens) {
        ASSERT_LT(next, placed.size());
        // Tokens come back in the order they were placed, so the n-th token must start at the n-th
        // recorded offset.
        const size_t offset = placed[next++].first;
        // Line and column of the offset, counted independently of the lexer.
        int32_t line = 1;
        int32_t column = 1;
        for (size_t k = 0; k < offset; ++k) {
          if (sql[k] == '\n') {
            ++line;
            column = 1;
          } else if (sql[k] != '\r') {
            ++column;
          }
        }
        EXPECT_EQ(t.Offset, static_cast<int64_t>(offset)) << t.Text;
        EXPECT_EQ(t.LineNum, line) << t.Text;
        EXPECT_EQ(t.ColumnNum, column) << t.Text;
      }
    }
    // Every placed token was found; no extra or missing tokens.
    EXPECT_EQ(next, placed.size());
  }
}

}  // namespace
}  // namespace qel
