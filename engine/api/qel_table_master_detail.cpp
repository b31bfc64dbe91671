// TQELTable as a detail table: the range that follows the master's current
// record, the master values a new record takes, and the text BLOB defaults
// a new record is given through its fields.
#include "engine/api/qel_table.h"

#include <cstring>

#include "engine/api/qel_table_internal.h"
#include "engine/core/values/default_value_kind.h"
#include "engine/core/values/field_types.h"
#include "platform/data/field.h"

namespace qel {

using platform::TField;
using table_internal::kKeyAreaSize;

void TQELTable::ApplyMasterRange(bool browse) {
  if (!master_link_.Active() || master_link_.Fields().empty() || Cursor() == nullptr) return;
  if (browse) CheckBrowseMode();
  std::vector<platform::Variant> values;
  for (TField* field : master_link_.Fields()) values.push_back(field->AsVariant());
  if (values.size() > KeyFieldNumbers().size()) {
    platform::DatabaseError("Field index out of range", Name());
  }
  SetKeyValues(kRangeStartBuffer, values);
  std::memcpy(KeyBuffer(kRangeEndBuffer), KeyBuffer(kRangeStartBuffer),
              static_cast<size_t>(KeyOffset() + kKeyAreaSize));
  SetCursorRange();
  if (browse) MoveFirstUnderRangeLock();
}

void TQELTable::MasterChanged() {
  if (!Active()) return;
  ApplyMasterRange(true);
}

void TQELTable::MasterDisabled() {
  if (!Active() || State() == platform::dsInactive) return;
  CancelRange();
}

void TQELTable::InternalInsert() {
  if (master_link_.Active() && !master_link_.Fields().empty()) {
    // The new record belongs to the master's current record.
    const platform::TDataSetState saved = SetTempState(platform::dsInsert);
    try {
      const std::vector<TField*>& masters = master_link_.Fields();
      for (size_t i = 0; i < masters.size(); ++i) {
        KeyField(i)->SetAsVariant(masters[i]->AsVariant());
      }
    } catch (...) {
      RestoreState(saved);
      throw;
    }
    RestoreState(saved);
  }
  TQELDataSet::InternalInsert();
}

void TQELTable::AfterNewRecord() {
  TQELCursor* cursor = Cursor();
  if (cursor == nullptr) return;
  // A text BLOB's default cannot live in the record buffer: it is written
  // through the field's stream.
  for (TField* field : Fields()) {
    if (field->FieldKind() != platform::fkData || field->FieldNo() < 1) continue;
    const TQELFieldDef& def = cursor->FieldDefs().Field(cursor->TableFieldNo(field->FieldNo() - 1));
    if (def.BaseType() != bftMemo && def.BaseType() != bftWideMemo) continue;
    TQELVariant value;
    bool have = false;
    if (const TQELDefaultExpression* expression = def.DefaultExpression()) {
      try {
        expression->Evaluate(value);
        have = !value.IsNull();
      } catch (const std::exception&) {
        have = false;  // the stored literal stands in
      }
    }
    if (!have && !def.DefaultValue().IsNull()) {
      value.Assign(def.DefaultValue(), true);
      have = true;
    }
    if (have) field->SetAsString(value.AsString());
  }
}

}  // namespace qel
