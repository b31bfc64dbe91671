/*
 * Checks the reserved-word table against word lists written out by hand. It covers the table's
 * exact contents and size, its layout as a sorted standard block followed by the engine's words in
 * a fixed order, the round trip from index to text and back, the generated rw names, and the case
 * rules of look-up. The three lists together must make the 292 words, so adding or removing a word
 * means changing a list, the count checks and the boundary indexes 230 and 291 pinned below. The
 * set comparison ignores order, so only kEngineWords has an order that is checked, position by
 * position.
 */
#include "engine/sql/reserved_words.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace qel {
namespace {

// The reserved words of SQL-92, written out here independently of the table.
const std::vector<std::string> kSql92Words = {"ABSOLUTE",
                                              "ACTION",
                                              "ADD",
                                              "ALL",
                                              "ALLOCATE",
                                              "ALTER",
                                              "AND",
                                              "ANY",
                                              "ARE",
                                              "AS",
                                              "ASC",
                                              "ASSERTION",
                                              "AT",
                                              "AUTHORIZATION",
                                              "AVG",
                                              "BEGIN",
                                              "BETWEEN",
                                              "BIT",
                                              "BIT_LENGTH",
                                              "BOTH",
                                              "BY",
                                              "CASCADE",
                                              "CASCADED",
                                              "CASE",
                                              "CAST",
                                              "CATALOG",
                                              "CHAR",
                                              "CHARACTER",
                                              "CHAR_LENGTH",
                                              "CHARACTER_LENGTH",
                                              "CHECK",
                                              "CLOSE",
                                              "COALESCE",
                                              "COLLATE",
                                              "COLLATION",
                                              "COLUMN",
                                              "COMMIT",
                                              "CONNECT",
                                              "CONNECTION",
                                              "CONSTRAINT",
                                              "CONSTRAINTS",
                                              "CONTINUE",
                                              "CONVERT",
                                              "CORRESPONDING",
                                              "COUNT",
                                              "CREATE",
                                              "CROSS",
                                              "CURRENT",
                                              "CURRENT_DATE",
                                              "CURRENT_TIME",
                                              "CURRENT_TIMESTAMP",
                                              "CURRENT_USER",
                                              "CURSOR",
                                              "DATE",
                                              "DAY",
                                              "DEALLOCATE",
                                              "DEC",
                                              "DECIMAL",
                                              "DECLARE",
                                              "DEFAULT",
                                              "DEFERRABLE",
                                              "DEFERRED",
                                              "DELETE",
                                              "DESC",
                                              "DESCRIBE",
                                              "DESCRIPTOR",
                                              "DIAGNOSTICS",
                                              "DISCONNECT",
                                              "DISTINCT",
                                              "DOMAIN",
                                              "DOUBLE",
                                              "DROP",
                                              "ELSE",
                                              "END",
                                              "END-EXEC",
                                              "ESCAPE",
                                              "EXCEPT",
                                              "EXCEPTION",
                                              "EXEC",
                                              "EXECUTE",
                                              "EXISTS",
                                              "EXTERNAL",
                                              "EXTRACT",
                                              "FALSE",
                                              "FETCH",
                                              "FIRST",
                                              "FLOAT",
                                              "FOR",
                                              "FOREIGN",
                                              "FOUND",
                                              "FROM",
                                              "FULL",
                                              "GET",
                                              "GLOBAL",
                                              "GO",
                                              "GOTO",
                                              "GRANT",
                                              "GROUP",
                                              "HAVING",
                                              "HOUR",
                                              "IDENTITY",
                                              "IMMEDIATE",
                                              "IN",
                                              "INDICATOR",
                                              "INITIALLY",
                                              "INNER",
                                              "INPUT",
                                              "INSENSITIVE",
                                              "INSERT",
                                              "INT",
                                              "INTEGER",
                                              "INTERSECT",
                                              "INTERVAL",
                                              "INTO",
                                              "IS",
                                              "ISOLATION",
                                              "JOIN",
                                              "KEY",
                                              "LANGUAGE",
                                              "LAST",
                                              "LEADING",
                                              "LEFT",
                                              "LEVEL",
                                              "LIKE",
                                              "LOCAL",
                                              "LOWER",
                                              "MATCH",
                                              "MAX",
                                              "MIN",
                                              "MINUTE",
                                              "MODULE",
                                              "MONTH",
                                              "NAMES",
                                              "NATIONAL",
                                              "NATURAL",
                                              "NCHAR",
                                              "NEXT",
                                              "NO",
                                              "NOT",
                                              "NULL",
                                              "NULLIF",
                                              "NUMERIC",
                                              "OCTET_LENGTH",
                                              "OF",
                                              "ON",
                                              "ONLY",
                                              "OPEN",
                                              "OPTION",
                                              "OR",
                                              "ORDER",
                                              "OUTER",
                                              "OUTPUT",
                                              "OVERLAPS",
                                              "PAD",
                                              "PARTIAL",
                                              "POSITION",
                                              "PRECISION",
                                              "PREPARE",
                                              "PRESERVE",
                                              "PRIMARY",
                                              "PRIOR",
                                              "PRIVILEGES",
                                              "PROCEDURE",
                                              "PUBLIC",
                                              "READ",
                                              "REAL",
                                              "REFERENCES",
                                              "RELATIVE",
                                              "RESTRICT",
                                              "REVOKE",
                                              "RIGHT",
                                              "ROLLBACK",
                                              "ROWS",
                                              "SCHEMA",
                                              "SCROLL",
                                              "SECOND",
                                              "SECTION",
                                              "SELECT",
                                              "SESSION",
                                              "SESSION_USER",
                                              "SET",
                                              "SIZE",
                                              "SMALLINT",
                                              "SOME",
                                              "SPACE",
                                              "SQL",
                                              "SQLCODE",
                                              "SQLERROR",
                                              "SQLSTATE",
                                              "SUBSTRING",
                                              "SUM",
                                              "SYSTEM_USER",
                                              "TABLE",
                                              "TEMPORARY",
                                              "THEN",
                                              "TIME",
                                              "TIMESTAMP",
                                              "TIMEZONE_HOUR",
                                              "TIMEZONE_MINUTE",
                                              "TO",
                                              "TRAILING",
                                              "TRANSACTION",
                                              "TRANSLATE",
                                              "TRANSLATION",
                                              "TRIM",
                                              "TRUE",
                                              "UNION",
                                              "UNIQUE",
                                              "UNKNOWN",
                                              "UPDATE",
                                              "UPPER",
                                              "USAGE",
                                              "USER",
                                              "USING",
                                              "VALUE",
                                              "VALUES",
                                              "VARCHAR",
                                              "VARYING",
                                              "VIEW",
                                              "WHEN",
                                              "WHENEVER",
                                              "WHERE",
                                              "WITH",
                                              "WORK",
                                              "WRITE",
                                              "YEAR",
                                              "ZONE"};

// These dialect words are filed inside the standard block at their ASCII places rather than after
// it. The ordering test below expects them among the first 230 entries: MEMORY between MAX and
// MIN, MINUS between MIN and MINUTE, and TOP between TO and TRAILING.
const std::vector<std::string> kDialectWords = {"MEMORY", "MINUS", "TOP"};

// The engine's own words, in their table order right after the SQL-92 block.
const std::vector<std::string> kEngineWords = {"PASSWORD",
                                               "BLOBBLOCKSIZE",
                                               "BLOBCOMPRESSIONMODE",
                                               "BLOBCOMPRESSIONALGORITHM",
                                               "LASTAUTOINC",
                                               "MODIFY",
                                               "NEW",
                                               "INDEX",
                                               "NOCASE",
                                               "LTRIM",
                                               "RTRIM",
                                               "POS",
                                               "LENGTH",
                                               "SYSDATE",
                                               "NOW",
                                               "TODATE",
                                               "TOSTRING",
                                               "AUTOINDEXES",
                                               "NOAUTOINDEXES",
                                               "INCREMENT",
                                               "LASTVALUE",
                                               "MAXVALUE",
                                               "MINVALUE",
                                               "CYCLED",
                                               "NOMAXVALUE",
                                               "NOMINVALUE",
                                               "NOCYCLED",
                                               "INITIALVALUE",
                                               "STARTVALUE",
                                               "RENAME",
                                               "START",
                                               "FLUSH",
                                               "AUTOINC",
                                               "MIMETOBIN",
                                               "ROWNUM",
                                               "IF",
                                               "TRUNCATE",
                                               "ABS",
                                               "ACOS",
                                               "ASIN",
                                               "ATAN",
                                               "CEIL",
                                               "COS",
                                               "EXP",
                                               "FLOOR",
                                               "LOG",
                                               "POWER",
                                               "RAND",
                                               "ROUND",
                                               "SIGN",
                                               "SIN",
                                               "SQR",
                                               "SQRT",
                                               "HALFEVEN",
                                               "HALFPOS",
                                               "HALFNEG",
                                               "HALFDOWN",
                                               "HALFUP",
                                               "RNDNEG",
                                               "RNDPOS",
                                               "RNDDOWN",
                                               "RNDUP"};

// Proves the table's contents as a set: every listed word is in it and nothing else is. Together
// with the count checks, this also rules out a repeated text, because 292 entries yield 292
// distinct texts only when none repeats.
TEST(ReservedWordsTest, TableHoldsExactlyTheListedWords) {
  // Guards the hand-written lists themselves, so a word lost or doubled while editing a list fails
  // here with a plain count before the set comparison runs; 227 + 3 + 62 = 292.
  ASSERT_EQ(kSql92Words.size(), 227u);
  ASSERT_EQ(kEngineWords.size(), 62u);
  EXPECT_EQ(kReservedWordCount, 292);
  // NoReservedWord doubles as the count, one past the last index; int{} widens the int16_t-based
  // enumerator without narrowing.
  EXPECT_EQ(int{NoReservedWord}, 292);

  // The expected set merges all three lists, since the table holds them as one sequence of 292
  // texts.
  std::set<std::string> expected(kSql92Words.begin(), kSql92Words.end());
  expected.insert(kDialectWords.begin(), kDialectWords.end());
  expected.insert(kEngineWords.begin(), kEngineWords.end());
  // Getting 292 distinct texts from 227 + 3 + 62 entries shows the lists share no word and hold no
  // repeat. The final comparison therefore tests the table, not the lists.
  ASSERT_EQ(expected.size(), 292u);

  // The texts are copied into owning strings so they can be compared with the expected set.
  std::set<std::string> in_table;
  for (int32_t i = 0; i < kReservedWordCount; ++i) {
    // Reads back every index 0 .. 291. A repeated table text would collapse in the set and leave
    // in_table smaller than expected.
    in_table.insert(std::string(ReservedWordText(i)));
  }
  // Equality of the sets fails both on a listed word missing from the table and on a table word
  // that no list names.
  EXPECT_EQ(in_table, expected);
}

// Checks the layout that the parsers rely on through the rw positions. The engine words form one
// block at the end in the listed order, and the standard block before them is sorted by byte
// value.
TEST(ReservedWordsTest, EngineWordsFollowTheStandardBlockInTheirOrder) {
  // 292 - 62 = 230, so the engine words fill indexes 230 .. 291.
  const int32_t first_engine_word = kReservedWordCount - static_cast<int32_t>(kEngineWords.size());
  // Pinning 230 catches a change to the engine list that the count alone would hide.
  EXPECT_EQ(first_engine_word, 230);
  for (size_t i = 0; i < kEngineWords.size(); ++i) {
    // Compared position by position, so reordering kEngineWords or the table's engine block fails
    // here even when the set test still passes.
    EXPECT_EQ(ReservedWordText(first_engine_word + static_cast<int32_t>(i)), kEngineWords[i]);
  }
  // The standard block, MEMORY, MINUS and TOP included, is kept in ASCII order.
  for (int32_t i = 1; i < first_engine_word; ++i) {
    // Strict less-than, so a repeated word fails too. The order is by byte value: '-' (0x2D) sorts
    // before letters and '_' (0x5F) after them. This gives CHARACTER < CHARACTER_LENGTH <
    // CHAR_LENGTH and END < END-EXEC < ESCAPE, and the streamed index names the first pair out of
    // order.
    EXPECT_LT(ReservedWordText(i - 1), ReservedWordText(i)) << "at " << i;
  }
}

// Tests the round trip through look-up: the text at each index must lead back to that index.
// Look-up searches its own sorted copy, so this holds for the unsorted engine block too. It passes
// only while every text is unique, because a binary search on a repeated text can return only one
// of its indexes.
TEST(ReservedWordsTest, EveryWordIsFoundAtItsOwnIndex) {
  for (int32_t i = 0; i < kReservedWordCount; ++i) {
    // The table texts are already upper case, so this also passes only if upper-casing leaves each
    // text unchanged, including its '-' and '_' characters.
    EXPECT_EQ(FindReservedWord(ReservedWordText(i)), i) << ReservedWordText(i);
  }
}

// Ties the rw names generated from the shared list to the texts, so each name must stand for the
// word at its own position. The cases take the ends of both blocks and names whose id and text
// differ, as END_EXEC does for END-EXEC.
TEST(ReservedWordsTest, NamedIndexesSpellTheirWords) {
  struct Case {
    int32_t index;
    const char* text;
  };
  // Given the ordering test, ABSOLUTE and ZONE are the lowest and highest words of the standard
  // block, so they fall at 0 and 229, while PASSWORD and RNDUP sit at 230 and 291.
  const Case cases[] = {{rwABSOLUTE, "ABSOLUTE"},
                        {rwSELECT, "SELECT"},
                        {rwEND_EXEC, "END-EXEC"},
                        {rwMEMORY, "MEMORY"},
                        {rwTOP, "TOP"},
                        {rwZONE, "ZONE"},
                        {rwPASSWORD, "PASSWORD"},
                        {rwINDEX, "INDEX"},
                        {rwTRUNCATE, "TRUNCATE"},
                        {rwRNDUP, "RNDUP"},
                        {rwCHAR_LENGTH, "CHAR_LENGTH"}};
  // ReservedWordText returns a string_view, compared here by content against each literal.
  for (const Case& c : cases) EXPECT_EQ(ReservedWordText(c.index), c.text);
  // Pins the block boundary. Moving a word across it shifts every engine rw value, and the parsers
  // compare tokens against those values.
  EXPECT_EQ(rwPASSWORD, 230);
  EXPECT_EQ(rwRNDUP, 291);
}

// Look-up upper-cases ASCII letters only, then needs an exact match of the whole text: no
// trimming, no prefix match, and no mapping of any other character.
TEST(ReservedWordsTest, LookUpIgnoresAsciiCaseOnly) {
  struct Case {
    const char* text;
    int16_t expected;
  };
  // Each miss lands the binary search beside a real word and then fails the equality check. SELEC
  // and SELECTX fall next to SELECT, ORDERS next to ORDER, INDEXES next to INDEX. END_EXEC misses
  // because the table's text has a hyphen, and the underscore exists only in the rw name. LIMIT is
  // not in the table, though TOP and ROWNUM are.
  const Case cases[] = {{"select", rwSELECT},
                        {"SeLeCt", rwSELECT},
                        {"minus", rwMINUS},
                        {"top", rwTOP},
                        {"Rownum", rwROWNUM},
                        {"end-exec", rwEND_EXEC},
                        {"current_date", rwCURRENT_DATE},
                        {"", NoReservedWord},
                        {"SELECTX", NoReservedWord},
                        {"SELEC", NoReservedWord},
                        {" SELECT", NoReservedWord},
                        {"END_EXEC", NoReservedWord},
                        {"INDEXES", NoReservedWord},
                        {"Param1", NoReservedWord},
                        {"LIMIT", NoReservedWord},
                        {"ORDERS", NoReservedWord},
                        // A byte beyond ASCII is never case-mapped: not "SELECT" in any locale.
                        {"s\xC9LECT", NoReservedWord}};
  // Streaming c.text names the failing input in the test output.
  for (const Case& c : cases) EXPECT_EQ(FindReservedWord(c.text), c.expected) << c.text;
}

// Indexes outside 0 .. 291 give an empty view rather than reading past the table. 292 is
// NoReservedWord itself, so the number carried by a token that is not a reserved word has no text.
TEST(ReservedWordsTest, TextOutsideTheTableIsEmpty) {
  EXPECT_EQ(ReservedWordText(-1), "");
  EXPECT_EQ(ReservedWordText(292), "");
}

}  // namespace
}  // namespace qel
