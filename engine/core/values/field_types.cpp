// The type-name table and the type functions; see field_types.h.
#include "engine/core/values/field_types.h"

#include "engine/codec/qel_exception.h"

namespace qel {

using namespace platform;  // the ft... names

// Rows are searched from the top and the first match wins, so a row whose value in a column
// already appeared higher up is reached only through its other columns. The second FLOAT row lets
// ftBCD map to aftFloat while aftFloat still maps to ftFloat, and the extra BLOB rows map further
// dataset field types to aftBlob. Putting a row above an existing one can change which name or
// type a lookup returns.
const std::array<TSQLFieldType, kSQLFieldTypeCount> kSQLFieldTypes = {{
    {"CHAR", aftChar, bftChar, ftFixedChar},
    {"FIXEDCHAR", aftChar, bftChar, ftFixedChar},
    {"STRING", aftString, bftString, ftString},
    {"VARCHAR", aftString, bftString, ftString},
    {"VARCHAR2", aftString, bftString, ftString},
    {"WIDECHAR", aftWideChar, bftWideChar, ftWideString},
    {"FIXEDWIDECHAR", aftWideChar, bftWideChar, ftWideString},
    {"WIDESTRING", aftWideString, bftWideString, ftWideString},
    {"WIDEVARCHAR", aftWideString, bftWideString, ftWideString},
    {"SMALLINT", aftSmallint, bftSmallint, ftSmallint},
    {"SIGNEDINT16", aftSmallint, bftSmallint, ftSmallint},
    {"SHORTINT", aftShortint, bftShortint, ftSmallint},
    {"SIGNEDINT8", aftShortint, bftShortint, ftSmallint},
    {"INTEGER", aftInteger, bftInteger, ftInteger},
    {"SIGNEDINT32", aftInteger, bftInteger, ftInteger},
    {"LARGEINT", aftLargeint, bftLargeint, ftLargeint},
    {"INT64", aftLargeint, bftLargeint, ftLargeint},
    {"SIGNEDINT64", aftLargeint, bftLargeint, ftLargeint},
    {"WORD", aftWord, bftWord, ftWord},
    {"UNSIGNEDINT16", aftWord, bftWord, ftWord},
    {"BYTE", aftByte, bftByte, ftWord},
    {"UNSIGNEDINT8", aftByte, bftByte, ftWord},
    {"CARDINAL", aftCardinal, bftCardinal, ftLargeint},
    {"UNSIGNEDINT32", aftCardinal, bftCardinal, ftLargeint},
    {"AUTOINC", aftAutoInc, bftInteger, ftAutoInc},
    {"AUTOINCSHORTINT", aftAutoIncShortint, bftShortint, ftAutoInc},
    {"AUTOINCSMALLINT", aftAutoIncSmallint, bftSmallint, ftAutoInc},
    {"AUTOINCINTEGER", aftAutoIncInteger, bftInteger, ftAutoInc},
    {"AUTOINCLARGEINT", aftAutoIncLargeint, bftLargeint, ftLargeint},
    {"AUTOINCBYTE", aftAutoIncByte, bftByte, ftAutoInc},
    {"AUTOINCWORD", aftAutoIncWord, bftWord, ftAutoInc},
    {"AUTOINCCARDINAL", aftAutoIncCardinal, bftCardinal, ftAutoInc},
    {"FLOAT", aftFloat, bftFloat, ftFloat},
    {"FLOAT", aftFloat, bftFloat, ftBCD},
    {"SINGLE", aftSingle, bftSingle, ftFloat},
    {"DOUBLE", aftFloat, bftFloat, ftFloat},
    {"EXTENDED", aftExtended, bftExtended, ftFloat},
    {"LOGICAL", aftLogical, bftLogical, ftBoolean},
    {"BOOLEAN", aftLogical, bftLogical, ftBoolean},
    {"BOOL", aftLogical, bftLogical, ftBoolean},
    {"BIT", aftLogical, bftLogical, ftBoolean},
    {"CURRENCY", aftCurrency, bftCurrency, ftCurrency},
    {"MONEY", aftCurrency, bftCurrency, ftCurrency},
    {"DATE", aftDate, bftDate, ftDate},
    {"TIME", aftTime, bftTime, ftTime},
    {"DATETIME", aftDateTime, bftDateTime, ftDateTime},
    {"TIMESTAMP", aftTimeStamp, bftDateTime, ftTimeStamp},
    {"BYTES", aftBytes, bftBytes, ftBytes},
    {"VARBYTES", aftVarBytes, bftVarBytes, ftVarBytes},
    {"BLOB", aftBlob, bftBlob, ftBlob},
    {"BLOB", aftBlob, bftBlob, ftParadoxOle},
    {"BLOB", aftBlob, bftBlob, ftTypedBinary},
    {"BLOB", aftBlob, bftBlob, ftDBaseOle},
    {"BLOB", aftBlob, bftBlob, ftOraBlob},
    {"BLOB", aftBlob, bftBlob, ftOraClob},
    {"GRAPHIC", aftGraphic, bftBlob, ftGraphic},
    {"MEMO", aftMemo, bftMemo, ftMemo},
    {"CLOB", aftMemo, bftMemo, ftMemo},
    {"FORMATTEDMEMO", aftFormattedMemo, bftMemo, ftFmtMemo},
    {"WIDEMEMO", aftWideMemo, bftWideMemo, ftWideMemo},
    {"WIDECLOB", aftWideMemo, bftWideMemo, ftWideMemo},
    {"GUID", aftGuid, bftChar, ftGuid},
}};

namespace {

// Scans the rows in order and returns a pointer into the static table, which stays valid, or
// nullptr when no row matches.
template <typename Match>
const TSQLFieldType* FirstRow(Match match) {
  for (const TSQLFieldType& row : kSQLFieldTypes) {
    if (match(row)) return &row;
  }
  return nullptr;
}

}  // namespace

// aftUnknown has no row, so it gives bftUnknown. aftGraphic gives bftBlob and aftGuid gives
// bftChar.
TQELBaseFieldType AdvancedToBaseType(TQELAdvancedFieldType type) {
  const TSQLFieldType* row = FirstRow([&](const TSQLFieldType& r) { return r.advanced == type; });
  return row ? row->base : bftUnknown;
}

// Several declared types share a storage type, and the first row wins. For example, bftInteger
// gives aftInteger (INTEGER comes before AUTOINC), and bftChar gives aftChar, never aftGuid.
TQELAdvancedFieldType BaseToAdvancedType(TQELBaseFieldType type) {
  const TSQLFieldType* row = FirstRow([&](const TSQLFieldType& r) { return r.base == type; });
  return row ? row->advanced : aftUnknown;
}

// aftByte gives ftWord and aftCardinal gives ftLargeint, as their rows list them.
TFieldType AdvancedToFieldType(TQELAdvancedFieldType type) {
  const TSQLFieldType* row = FirstRow([&](const TSQLFieldType& r) { return r.advanced == type; });
  return row ? row->field_type : ftUnknown;
}

// Returns the first row's name, so aftLogical is "LOGICAL" and aftFloat is "FLOAT".
std::string_view AdvancedTypeName(TQELAdvancedFieldType type) {
  const TSQLFieldType* row = FirstRow([&](const TSQLFieldType& r) { return r.advanced == type; });
  return row ? row->name : "Unknown";
}

std::string_view BaseTypeName(TQELBaseFieldType type) {
  const TSQLFieldType* row = FirstRow([&](const TSQLFieldType& r) { return r.base == type; });
  return row ? row->name : "Unknown";
}

// Unlike the other lookups, this raises 30289, with the type's numeric value as the text, instead
// of returning a zero value. ftSmallint gives aftSmallint because SMALLINT comes before SHORTINT.
TQELAdvancedFieldType FieldTypeToAdvancedType(TFieldType type) {
  const TSQLFieldType* row = FirstRow([&](const TSQLFieldType& r) { return r.field_type == type; });
  if (row == nullptr) {
    throw EQELException(30289, "Unknown DataType: '%s'", {std::to_string(static_cast<int>(type))});
  }
  return row->advanced;
}

// The class tests rely on the numeric order of the enums; IsAutoIncType covers 12 to 19. Inserting
// or renumbering enum values changes these results, and also the type bytes that field definitions
// write as U8 values.
bool IsAutoIncType(TQELAdvancedFieldType t) { return t >= aftAutoInc && t <= aftAutoIncCardinal; }
bool IsStringType(TQELAdvancedFieldType t) {
  return (t >= aftChar && t <= aftWideString) || t == aftGuid;
}
bool IsWideType(TQELAdvancedFieldType t) { return t == aftWideChar || t == aftWideString; }
bool IsByteArrayType(TQELAdvancedFieldType t) { return t == aftBytes || t == aftVarBytes; }
bool IsSizedType(TQELAdvancedFieldType t) {
  return (t >= aftChar && t <= aftWideString) || IsByteArrayType(t);
}
// Covers 31 to 35, so GRAPHIC and FORMATTEDMEMO count as BLOB types.
bool IsBlobType(TQELAdvancedFieldType t) { return t >= aftBlob && t <= aftWideMemo; }

bool IsStringBaseType(TQELBaseFieldType t) { return t >= bftChar && t <= bftWideString; }
bool IsWideBaseType(TQELBaseFieldType t) { return t == bftWideChar || t == bftWideString; }
// Covers 5 to 11, which takes in the unsigned BYTE, WORD and CARDINAL.
bool IsIntegerBaseType(TQELBaseFieldType t) { return t >= bftShortint && t <= bftCardinal; }
bool IsFloatBaseType(TQELBaseFieldType t) { return t >= bftSingle && t <= bftExtended; }
bool IsNumericBaseType(TQELBaseFieldType t) {
  // CURRENCY (22) lies outside 5 to 14 and is added on its own. The date and time types are not
  // numeric.
  return (t >= bftShortint && t <= bftExtended) || t == bftCurrency;
}
bool IsDateTimeBaseType(TQELBaseFieldType t) { return t >= bftDate && t <= bftDateTime; }
bool IsBlobBaseType(TQELBaseFieldType t) { return t >= bftBlob && t <= bftWideMemo; }

// The size matters only for the sized storage types. Single-byte ones add a terminator byte
// (STRING(10) gives 11), and wide ones take two bytes per character plus a wide terminator
// (WIDESTRING(5) gives 12). At kMaxFieldSize, 1,073,741,822, the largest result is 2,147,483,646,
// which still fits an int32.
int32_t ValueSize(TQELBaseFieldType type, int32_t size) {
  switch (type) {
    case bftChar:
    case bftString:
    case bftBytes:
    case bftVarBytes:
      return size + 1;
    case bftWideChar:
    case bftWideString:
      return 2 * (size + 1);
    case bftShortint:
    case bftByte:
      return 1;
    case bftSmallint:
    case bftWord:
    case bftLogical:
      return 2;
    case bftInteger:
    case bftCardinal:
    case bftSingle:
    case bftDate:
    case bftTime:
      return 4;
    case bftLargeint:
    case bftFloat:
    case bftDateTime:
    case bftCurrency:
      return 8;
    case bftExtended:
    case bftBlob:
    case bftMemo:
    case bftWideMemo:
      // The BLOB storage types take 10 bytes in the buffer whatever size argument they are given.
      return 10;
    // bftUnknown and any value outside the enum end here and raise 30050, which names the type as
    // "Unknown".
    default:
      throw EQELException(30050, "Unknown DataType: '%s'", {BaseTypeName(type)});
  }
}

}  // namespace qel
