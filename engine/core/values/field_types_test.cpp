/*
 * Checks the field-type mapping functions against hand-written expectations. It covers each
 * declared advanced type's base type, dataset field type and name; the size and ends of
 * kSQLFieldTypes; which advanced type comes back when several share a field or base type; the
 * error for a dataset type with no row; the class predicates over every code; and ValueSize for
 * each storage type. Most checks are table-driven loops that stream the row's name or code into
 * the failure message, so a failure names the type it concerns.
 */
#include "engine/core/values/field_types.h"

#include <gtest/gtest.h>

#include "testing/engine/test_values.h"

namespace qel {
namespace {

using namespace platform;

// The rows follow code order 1 through 36, the same numbering the predicate ranges below rely on.
// Several advanced types share one field type, so the reverse mapping cannot be one-to-one. For
// example, aftShortint and aftSmallint both give ftSmallint, and aftAutoIncLargeint gives
// ftLargeint rather than ftAutoInc.
TEST(FieldTypesTest, EveryDeclaredTypeMapsAsTheTypeTableSays) {
  struct Row {
    TQELAdvancedFieldType type;
    TQELBaseFieldType base;
    TFieldType field_type;
    std::string_view name;
  };
  const Row rows[] = {
      {aftChar, bftChar, ftFixedChar, "CHAR"},
      {aftString, bftString, ftString, "STRING"},
      {aftWideChar, bftWideChar, ftWideString, "WIDECHAR"},
      {aftWideString, bftWideString, ftWideString, "WIDESTRING"},
      {aftShortint, bftShortint, ftSmallint, "SHORTINT"},
      {aftSmallint, bftSmallint, ftSmallint, "SMALLINT"},
      {aftInteger, bftInteger, ftInteger, "INTEGER"},
      {aftLargeint, bftLargeint, ftLargeint, "LARGEINT"},
      {aftByte, bftByte, ftWord, "BYTE"},
      {aftWord, bftWord, ftWord, "WORD"},
      {aftCardinal, bftCardinal, ftLargeint, "CARDINAL"},
      {aftAutoInc, bftInteger, ftAutoInc, "AUTOINC"},
      {aftAutoIncShortint, bftShortint, ftAutoInc, "AUTOINCSHORTINT"},
      {aftAutoIncSmallint, bftSmallint, ftAutoInc, "AUTOINCSMALLINT"},
      {aftAutoIncInteger, bftInteger, ftAutoInc, "AUTOINCINTEGER"},
      {aftAutoIncLargeint, bftLargeint, ftLargeint, "AUTOINCLARGEINT"},
      {aftAutoIncByte, bftByte, ftAutoInc, "AUTOINCBYTE"},
      {aftAutoIncWord, bftWord, ftAutoInc, "AUTOINCWORD"},
      {aftAutoIncCardinal, bftCardinal, ftAutoInc, "AUTOINCCARDINAL"},
      {aftSingle, bftSingle, ftFloat, "SINGLE"},
      {aftFloat, bftFloat, ftFloat, "FLOAT"},
      {aftExtended, bftExtended, ftFloat, "EXTENDED"},
      {aftLogical, bftLogical, ftBoolean, "LOGICAL"},
      {aftCurrency, bftCurrency, ftCurrency, "CURRENCY"},
      {aftDate, bftDate, ftDate, "DATE"},
      {aftTime, bftTime, ftTime, "TIME"},
      {aftDateTime, bftDateTime, ftDateTime, "DATETIME"},
      {aftTimeStamp, bftDateTime, ftTimeStamp, "TIMESTAMP"},
      {aftBytes, bftBytes, ftBytes, "BYTES"},
      {aftVarBytes, bftVarBytes, ftVarBytes, "VARBYTES"},
      {aftBlob, bftBlob, ftBlob, "BLOB"},
      {aftGraphic, bftBlob, ftGraphic, "GRAPHIC"},
      {aftMemo, bftMemo, ftMemo, "MEMO"},
      {aftFormattedMemo, bftMemo, ftFmtMemo, "FORMATTEDMEMO"},
      {aftWideMemo, bftWideMemo, ftWideMemo, "WIDEMEMO"},
      {aftGuid, bftChar, ftGuid, "GUID"},
  };
  // The count guard makes a row deleted from the list fail here, instead of quietly shrinking what
  // the loop covers.
  ASSERT_EQ(std::size(rows), 36u);
  for (const Row& r : rows) {
    EXPECT_EQ(AdvancedToBaseType(r.type), r.base) << r.name;
    EXPECT_EQ(AdvancedToFieldType(r.type), r.field_type) << r.name;
    EXPECT_EQ(AdvancedTypeName(r.type), r.name);
  }
  EXPECT_EQ(AdvancedToBaseType(aftUnknown), bftUnknown);
  // 37 is one past the last declared row, so the name falls back to "Unknown" rather than failing.
  EXPECT_EQ(AdvancedTypeName(static_cast<TQELAdvancedFieldType>(37)), "Unknown");
}

// There are 62 rows against 36 advanced types because names repeat; six rows are all named "BLOB".
TEST(FieldTypesTest, TableHasItsRowsInOrderWithRepeatedNames) {
  EXPECT_EQ(kSQLFieldTypes.size(), 62u);
  EXPECT_EQ(kSQLFieldTypes.front().name, "CHAR");
  EXPECT_EQ(kSQLFieldTypes.back().name, "GUID");
  int blobs = 0;
  for (const TSQLFieldType& row : kSQLFieldTypes) blobs += row.name == "BLOB";
  EXPECT_EQ(blobs, 6);
}

// These are the picks where a field type has several candidates. ftWideString gives aftWideChar,
// not aftWideString; ftWord gives aftWord, not aftByte; ftLargeint gives aftLargeint, not
// aftCardinal or aftAutoIncLargeint. ftBCD and ftOraClob have no row in the first table, yet still
// map, to aftFloat and aftBlob.
TEST(FieldTypesTest, FirstMatchDecidesCanonicalTypesAndNames) {
  struct Case {
    TFieldType field_type;
    TQELAdvancedFieldType expected;
  };
  for (Case c : {Case{ftBCD, aftFloat}, Case{ftWideString, aftWideChar}, Case{ftString, aftString},
                 Case{ftAutoInc, aftAutoInc}, Case{ftSmallint, aftSmallint}, Case{ftWord, aftWord},
                 Case{ftLargeint, aftLargeint}, Case{ftOraClob, aftBlob},
                 Case{ftFixedChar, aftChar}, Case{ftGuid, aftGuid}, Case{ftFloat, aftFloat}}) {
    EXPECT_EQ(FieldTypeToAdvancedType(c.field_type), c.expected) << int(c.field_type);
  }
  struct BaseCase {
    TQELBaseFieldType base;
    TQELAdvancedFieldType advanced;
    std::string_view name;
  };
  // Each base type maps back to the advanced type of the same name, and bftUnknown to aftUnknown
  // with the name "Unknown".
  for (BaseCase c :
       {BaseCase{bftFloat, aftFloat, "FLOAT"}, BaseCase{bftInteger, aftInteger, "INTEGER"},
        BaseCase{bftChar, aftChar, "CHAR"}, BaseCase{bftBlob, aftBlob, "BLOB"},
        BaseCase{bftDateTime, aftDateTime, "DATETIME"}, BaseCase{bftMemo, aftMemo, "MEMO"},
        BaseCase{bftLogical, aftLogical, "LOGICAL"}, BaseCase{bftUnknown, aftUnknown, "Unknown"}}) {
    EXPECT_EQ(BaseToAdvancedType(c.base), c.advanced) << c.name;
    EXPECT_EQ(BaseTypeName(c.base), c.name);
  }
}

// FAIL is reached only if the call returns. An exception of another type is not caught here and
// fails the test on its own.
TEST(FieldTypesTest, DatasetTypeWithoutRowFails) {
  try {
    FieldTypeToAdvancedType(ftCursor);
    FAIL();
  } catch (const EQELException& e) {
    EXPECT_EQ(e.NativeError(), 30289);
    EXPECT_EQ(e.Text(), "Unknown DataType: '22'");
  }
}

// Advanced codes: auto-increment 12–19; text 1–4 plus 36 (GUID, stored as bftChar); wide 3–4; byte
// arrays 29–30. Sized is text without GUID plus the byte arrays. BLOB is 31–35.
TEST(FieldTypesTest, ClassTestsOfDeclaredTypes) {
  for (int code = 0; code <= kLastAdvancedFieldType; ++code) {
    auto t = static_cast<TQELAdvancedFieldType>(code);
    EXPECT_EQ(IsAutoIncType(t), code >= 12 && code <= 19) << code;
    EXPECT_EQ(IsStringType(t), (code >= 1 && code <= 4) || code == 36) << code;
    EXPECT_EQ(IsWideType(t), code == 3 || code == 4) << code;
    EXPECT_EQ(IsByteArrayType(t), code == 29 || code == 30) << code;
    EXPECT_EQ(IsSizedType(t), (code >= 1 && code <= 4) || code == 29 || code == 30) << code;
    EXPECT_EQ(IsBlobType(t), code >= 31 && code <= 35) << code;
  }
  // Base codes: text 1–4, wide 2 and 4; numeric 5–14 plus 22 (currency); date and time 15–17; BLOB
  // 18–20.
  for (int code = 0; code <= kLastBaseFieldType; ++code) {
    auto t = static_cast<TQELBaseFieldType>(code);
    EXPECT_EQ(IsStringBaseType(t), code >= 1 && code <= 4) << code;
    EXPECT_EQ(IsWideBaseType(t), code == 2 || code == 4) << code;
    EXPECT_EQ(IsNumericBaseType(t), (code >= 5 && code <= 14) || code == 22) << code;
    EXPECT_EQ(IsDateTimeBaseType(t), code >= 15 && code <= 17) << code;
    EXPECT_EQ(IsBlobBaseType(t), code >= 18 && code <= 20) << code;
  }
}

// With n = 7, char and string take 8 bytes (n + 1) and their wide forms 16. Bytes and varbytes
// also take 8. BLOB and memo types take a fixed 10 whatever n is. Slot 0 of the array is never
// read, since the loop starts at 1.
TEST(FieldTypesTest, ValueSizeOfEveryStorageType) {
  const int32_t n = 7;
  const int32_t expected[] = {0,  n + 1, 2 * (n + 1), n + 1, 2 * (n + 1), 1,     2,    4, 8,
                              1,  2,     4,           4,     8,           10,    4,    4, 8,
                              10, 10,    10,          2,     8,           n + 1, n + 1};
  for (int code = 1; code <= kLastBaseFieldType; ++code) {
    EXPECT_EQ(ValueSize(static_cast<TQELBaseFieldType>(code), n), expected[code]) << code;
  }
  // Three codes are tried: 0, 25 (one past the last base code) and a far value. All fail with
  // 30050, and the message shows 'Unknown' instead of the code.
  for (int code : {0, 25, 200}) {
    try {
      ValueSize(static_cast<TQELBaseFieldType>(code), n);
      FAIL() << code;
    } catch (const EQELException& e) {
      EXPECT_EQ(e.NativeError(), 30050);
      EXPECT_EQ(e.Text(), "Unknown DataType: 'Unknown'");
    }
  }
}

}  // namespace
}  // namespace qel
