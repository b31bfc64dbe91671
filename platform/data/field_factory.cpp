/*
 * Maps a field type to the field class that handles it and creates one owned by `owner`. Several
 * types share a class: both fixed and variable strings, BCD and FMTBcd, and the memo and blob
 * families. Where the class needs to know which of its types it holds, the type is passed to its
 * constructor. A type without a case raises EDatabaseError with the type's numeric value in the
 * message.
 */
#include "platform/data/field_factory.h"

#include <string>

#include "platform/data/binary_fields.h"
#include "platform/data/blob_fields.h"
#include "platform/data/boolean_field.h"
#include "platform/data/database_error.h"
#include "platform/data/date_time_fields.h"
#include "platform/data/numeric_fields.h"
#include "platform/data/string_fields.h"

namespace platform {

TField* CreateFieldOfType(TComponent* owner, TFieldType type) {
  switch (type) {
    case ftString:
    case ftFixedChar:
      // The type is passed on so a fixed-char field keeps ftFixedChar as its DataType.
      return new TStringField(owner, type);
    case ftGuid:
      return new TGuidField(owner);
    case ftWideString:
    case ftFixedWideChar:
      return new TWideStringField(owner, type);
    case ftSmallint:
      return new TSmallintField(owner);
    case ftInteger:
      return new TIntegerField(owner);
    case ftWord:
      return new TWordField(owner);
    case ftAutoInc:
      return new TAutoIncField(owner);
    case ftLargeint:
      return new TLargeintField(owner);
    case ftBoolean:
      return new TBooleanField(owner);
    case ftFloat:
      return new TFloatField(owner);
    case ftCurrency:
      return new TCurrencyField(owner);
    case ftBCD:
    case ftFMTBcd:
      return new TBCDField(owner);
    case ftDate:
      return new TDateField(owner);
    case ftTime:
      return new TTimeField(owner);
    case ftDateTime:
      return new TDateTimeField(owner);
    case ftTimeStamp:
      return new TSQLTimeStampField(owner);
    case ftBytes:
      return new TBytesField(owner);
    case ftVarBytes:
      return new TVarBytesField(owner);
    case ftMemo:
    case ftFmtMemo:
    case ftOraClob:
      // Memo-like types share TMemoField and keep their own type through the constructor.
      return new TMemoField(owner, type);
    case ftWideMemo:
      return new TWideMemoField(owner);
    case ftGraphic:
      return new TGraphicField(owner);
    case ftBlob:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
    case ftOraBlob:
      return new TBlobField(owner, type);
    default:
      // ftADT, for one, ends here, as the field test expects. std::to_string prints the enum's
      // numeric value, not its name.
      throw EDatabaseError("No field class for field type " + std::to_string(type));
  }
}

}  // namespace platform
