#include "engine/sql/cursor_column_source.h"

#include "engine/codec/qel_exception.h"
#include "engine/core/cursor.h"
#include "engine/core/meta_object_def.h"
#include "engine/core/record_field_value.h"

namespace qel {

TQELCursorColumnSource::TQELCursorColumnSource(TQELCursor& cursor)
    : cursor_(cursor), record_(cursor.RecordBuffer()) {}

const TQELFieldDefs& TQELCursorColumnSource::FieldDefs() const { return cursor_.FieldDefs(); }

bool TQELCursorColumnSource::FindColumn(std::string_view table, std::string_view column,
                                        TQELColumnInfo& info) const {
  if (!table.empty() && !SameDefName(table, cursor_.TableName) &&
      (Alias.empty() || !SameDefName(table, Alias))) {
    return false;
  }
  const TQELFieldDefs& defs = FieldDefs();
  int32_t no = -1;
  for (const TQELVisibleField& v : cursor_.VisibleFields()) {
    if (SameDefName(v.name, column)) {
      no = v.table_field_no;
      break;
    }
  }
  if (no < 0) no = defs.IndexOf(column);
  if (no < 0) return false;
  const TQELFieldDef& field = defs.Field(no);
  info.column_no = no;
  info.type = field.AdvancedType();
  info.size = field.Size();
  info.precision = 0;
  info.table_name = cursor_.TableName;
  info.column_name = field.Name();
  return true;
}

void TQELCursorColumnSource::ReadColumn(int32_t column_no, TQELVariant& value) const {
  const TQELFieldDef& field = FieldDefs().Field(column_no);
  if (field.IsBlob()) {
    throw EQELException(10540, "Field '%s' holds BLOB data, which a condition cannot read",
                        {field.Name()});
  }
  ReadFieldValue(field, column_no, record_, value);
}

}  // namespace qel
