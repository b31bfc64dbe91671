// The engine's data types: the declared type of a column
// (TQELAdvancedFieldType), the storage type that decides its bytes
// (TQELBaseFieldType), the type-name table that maps them to each other, to
// SQL names and to the dataset framework's field types, their class tests and
// the size of a value in a record.
//
// Every lookup walks the 62-row table from its first row and takes the first
// match, so the order of the rows decides which of several names or types is
// the canonical one (the name of storage type 13 is FLOAT, ftWideString maps
// to WIDECHAR).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "platform/data/field_type.h"

namespace qel {

enum TQELAdvancedFieldType : uint8_t {
  aftUnknown = 0,
  aftChar = 1,
  aftString = 2,
  aftWideChar = 3,
  aftWideString = 4,
  aftShortint = 5,
  aftSmallint = 6,
  aftInteger = 7,
  aftLargeint = 8,
  aftByte = 9,
  aftWord = 10,
  aftCardinal = 11,
  aftAutoInc = 12,
  aftAutoIncShortint = 13,
  aftAutoIncSmallint = 14,
  aftAutoIncInteger = 15,
  aftAutoIncLargeint = 16,
  aftAutoIncByte = 17,
  aftAutoIncWord = 18,
  aftAutoIncCardinal = 19,
  aftSingle = 20,
  aftFloat = 21,
  aftExtended = 22,
  aftLogical = 23,
  aftCurrency = 24,
  aftDate = 25,
  aftTime = 26,
  aftDateTime = 27,
  aftTimeStamp = 28,
  aftBytes = 29,
  aftVarBytes = 30,
  aftBlob = 31,
  aftGraphic = 32,
  aftMemo = 33,
  aftFormattedMemo = 34,
  aftWideMemo = 35,
  aftGuid = 36,
};
inline constexpr int kLastAdvancedFieldType = 36;

enum TQELBaseFieldType : uint8_t {
  bftUnknown = 0,
  bftChar = 1,
  bftWideChar = 2,
  bftString = 3,
  bftWideString = 4,
  bftShortint = 5,
  bftSmallint = 6,
  bftInteger = 7,
  bftLargeint = 8,
  bftByte = 9,
  bftWord = 10,
  bftCardinal = 11,
  bftSingle = 12,
  bftFloat = 13,
  bftExtended = 14,
  bftDate = 15,
  bftTime = 16,
  bftDateTime = 17,
  bftBlob = 18,
  bftMemo = 19,
  bftWideMemo = 20,
  bftLogical = 21,
  bftCurrency = 22,
  bftBytes = 23,
  bftVarBytes = 24,
};
inline constexpr int kLastBaseFieldType = 24;

// One row of the type-name table.
struct TSQLFieldType {
  std::string_view name;
  TQELAdvancedFieldType advanced;
  TQELBaseFieldType base;
  platform::TFieldType field_type;
};

inline constexpr int kSQLFieldTypeCount = 62;
extern const std::array<TSQLFieldType, kSQLFieldTypeCount> kSQLFieldTypes;

// Lookups; 0 (or "Unknown") when no row matches.
TQELBaseFieldType AdvancedToBaseType(TQELAdvancedFieldType type);
TQELAdvancedFieldType BaseToAdvancedType(TQELBaseFieldType type);
platform::TFieldType AdvancedToFieldType(TQELAdvancedFieldType type);
std::string_view AdvancedTypeName(TQELAdvancedFieldType type);
std::string_view BaseTypeName(TQELBaseFieldType type);
// Raises 30289 when no row has the dataset field type.
TQELAdvancedFieldType FieldTypeToAdvancedType(platform::TFieldType type);

// Class tests on declared types.
bool IsAutoIncType(TQELAdvancedFieldType type);
bool IsStringType(TQELAdvancedFieldType type);  // 1-4 and GUID
bool IsWideType(TQELAdvancedFieldType type);
bool IsByteArrayType(TQELAdvancedFieldType type);
bool IsSizedType(TQELAdvancedFieldType type);  // GUID is a string but not sized
bool IsBlobType(TQELAdvancedFieldType type);

// Class tests on storage types.
bool IsStringBaseType(TQELBaseFieldType type);   // CHAR, WIDECHAR, STRING, WIDESTRING
bool IsWideBaseType(TQELBaseFieldType type);     // WIDECHAR, WIDESTRING
bool IsNumericBaseType(TQELBaseFieldType type);  // integers, floats, CURRENCY
bool IsIntegerBaseType(TQELBaseFieldType type);  // SHORTINT ... CARDINAL
bool IsFloatBaseType(TQELBaseFieldType type);    // SINGLE, FLOAT, EXTENDED
bool IsDateTimeBaseType(TQELBaseFieldType type);
bool IsBlobBaseType(TQELBaseFieldType type);

// Bytes of a value in a record buffer; `size` is the declared size of a sized
// column. Raises 30050 for an unknown type.
int32_t ValueSize(TQELBaseFieldType type, int32_t size);

}  // namespace qel
