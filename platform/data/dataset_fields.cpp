// TDataSet's fields: the field list by names, writing a field's data,
// creating, destroying and binding the field objects to the definitions, and
// the calculated and lookup fields kept in each record buffer's calc area.
#include "platform/data/dataset.h"

#include <cstring>

#include "platform/data/db_messages.h"
#include "platform/data/field.h"

namespace platform {
namespace {


// Field types a persistent field may have for a definition of another type.
bool CompatibleTypes(TFieldType field, TFieldType def) {
  // Identical types always match; otherwise both types must fall into the same nonzero group.
  // Example: a persistent ftAutoInc field over an ftInteger definition maps both to 1 and binds,
  // while ftInteger over ftFloat gives 1 against 0 and fails.
  if (field == def) return true;
  auto same_class = [](TFieldType t) -> int {
    switch (t) {
      case ftInteger:
      case ftAutoInc:
        return 1;
      case ftString:
      case ftFixedChar:
      case ftGuid:
        return 2;
      case ftWideString:
      case ftFixedWideChar:
        return 3;
      case ftMemo:
      case ftFmtMemo:
        return 4;
      case ftBlob:
      case ftGraphic:
      case ftTypedBinary:
        return 5;
      default:
        return 0;
    }
  };
  // The nonzero test keeps two different types that belong to no group (both 0) from counting as
  // compatible.
  return same_class(field) != 0 && same_class(field) == same_class(def);
}

}  // namespace

void TDataSet::GetFieldList(std::vector<TField*>& list, const std::string& names) const {
  // Appends to `list` without clearing it, in the order the names are given; FieldByName raises
  // for an unknown name, and the fields pushed before it stay in `list`.
  for (const std::string& name : SplitFieldNames(names)) list.push_back(FieldByName(name));
}

void TDataSet::CheckFieldWrite(TField* /*field*/) {
  // Editing states and the temporary states in which the dataset fills values itself (calculated
  // fields, filter, new value, internal calc) may write; browse and inactive raise kNotEditing
  // prefixed with the dataset name.
  switch (state_) {
    case dsEdit:
    case dsInsert:
    case dsSetKey:
    case dsCalcFields:
    case dsFilter:
    case dsNewValue:
    case dsInternalCalc:
      return;
    default:
      DatabaseError(kNotEditing, Name());
  }
}

void TDataSet::SetFieldData(TField* field, const void* buffer) {
  CheckFieldWrite(field);
  // In these states the dataset produces the values itself, so there is no validation and no
  // deFieldChange; computing calculated fields or testing a filter therefore sends links nothing.
  const bool temporary = state_ == dsCalcFields || state_ == dsFilter || state_ == dsNewValue;
  // Only data and internal-calc fields are validated; calculated and lookup fields skip Validate.
  if (!temporary && (field->FieldKind() == fkData || field->FieldKind() == fkInternalCalc)) {
    field->Validate(buffer);
  }
  InternalSetFieldData(field, buffer);
  // The field pointer travels as the event's info, so a link can tell which field changed
  // (RecordingLink in the tests logs "record <name>").
  if (!temporary) DataEvent(deFieldChange, reinterpret_cast<intptr_t>(field));
}

std::unique_ptr<TStream> TDataSet::CreateBlobStream(TField* /*field*/, TBlobStreamMode /*mode*/) {
  // The base has no BLOB storage; subclasses that have it override this.
  return nullptr;
}

void TDataSet::CreateFields() {
  // One field per definition, in definition order; attaching each one to this dataset is what puts
  // it into the field list.
  for (int i = 0; i < field_defs_.Count(); ++i) {
    TField* field = field_defs_[i].CreateField(this);
    field->SetDataSet(this);
  }
}

void TDataSet::DestroyFields() {
  // Iterates over a copy because deleting a field takes it out of fields_ while the loop runs;
  // fields owned by anything else, such as persistent fields, are left in place.
  for (TField* field : std::vector<TField*>(fields_.begin(), fields_.end())) {
    if (field->Owner() == this) delete field;  // leaves fields_ by itself
  }
}

void TDataSet::BindFields(bool binding) {
  // The calc area is laid out again from zero on every bind, so offsets follow the current field
  // order; unbinding leaves size 0 and every field number and offset at 0.
  calc_fields_size_ = 0;
  for (TField* field : fields_) {
    field->field_no_ = 0;
    field->offset_ = 0;
    if (!binding) continue;
    // Calculated and lookup fields have no definition; each one takes the next slot of the calc
    // area. Example: fields with CalcAreaSize 31 and 9 get offsets 0 and 31, and calc_fields_size_
    // ends at 40.
    if (field->FieldKind() == fkCalculated || field->FieldKind() == fkLookup) {
      // A lookup field needs its dataset and all three field-name lists, otherwise the open fails
      // with the field's display name.
      if (field->FieldKind() == fkLookup &&
          (field->LookupDataSet() == nullptr || field->KeyFields().empty() ||
           field->LookupKeyFields().empty() || field->LookupResultField().empty())) {
        DatabaseError(FormatMessage(kLookupInfoError, {field->DisplayName()}), Name());
      }
      field->offset_ = calc_fields_size_;
      calc_fields_size_ += field->CalcAreaSize();
      continue;
    }
    // Data fields are matched to definitions by name; a name with no definition makes the open
    // fail.
    const TFieldDef* def = field_defs_.FindDef(field->FieldName());
    if (def == nullptr) {
      DatabaseError(FormatMessage(kFieldNotFound, {field->DisplayName()}), Name());
    }
    if (!CompatibleTypes(field->DataType(), def->DataType())) {
      DatabaseError(FormatMessage(kFieldTypeMismatch,
                                  {field->DisplayName(), TField::FieldTypeName(field->DataType()),
                                   TField::FieldTypeName(def->DataType())}),
                    Name());
    }
    // Field numbers come from the definitions; in the tests they are 1-based, so Name, the second
    // definition, gets 2.
    field->field_no_ = def->FieldNo();
  }
}

void TDataSet::ClearCalcFields(TRecordBuffer buffer) {
  // Subclasses that keep calculated values elsewhere return no area, and this does nothing.
  if (uint8_t* area = CalcArea(buffer)) ClearCalcArea(area);
}

void TDataSet::ClearCalcArea(uint8_t* area) const {
  // Zeroing clears every not-null flag byte, so each calculated field reads as null until it is
  // written again.
  if (area != nullptr && calc_fields_size_ > 0) std::memset(area, 0, calc_fields_size_);
}

bool TDataSet::ReadCalcField(const uint8_t* area, const TField* field, void* out) {
  // A slot is one not-null flag byte followed by DataSize bytes of value. A null area or a zero
  // flag means no value; `out` nullptr only asks whether there is one.
  if (area == nullptr) return false;
  const uint8_t* slot = area + field->Offset();
  if (slot[0] == 0) return false;
  if (out != nullptr) std::memcpy(out, slot + 1, field->DataSize());
  return true;
}

void TDataSet::WriteCalcField(uint8_t* area, const TField* field, const void* in) {
  if (area == nullptr) return;
  uint8_t* slot = area + field->Offset();
  // A null `in` zeroes the flag and the value together, which makes the field null.
  if (in == nullptr) {
    std::memset(slot, 0, field->CalcAreaSize());
  } else {
    slot[0] = 1;
    std::memcpy(slot + 1, in, field->DataSize());
  }
}

void TDataSet::GetCalcFields(TRecordBuffer buffer) {
  // Without calculated fields there is nothing to compute. The temporary state makes
  // CurrentRecordBuffer resolve to calc_buffer_, so field reads and writes in OnCalcFields go to
  // `buffer`.
  if (calc_fields_size_ == 0 || buffer == nullptr) return;
  const TDataSetState saved = SetTempState(dsCalcFields);
  calc_buffer_ = buffer;
  // The state is restored on both paths, so a throwing handler does not leave the dataset in
  // dsCalcFields.
  try {
    CalculateFields(buffer);
  } catch (...) {
    RestoreState(saved);
    throw;
  }
  RestoreState(saved);
}

void TDataSet::CalculateFields(TRecordBuffer buffer) {
  // Clearing first keeps values from the buffer's previous record from surviving. Lookups run
  // before OnCalcFields, so the handler can read lookup values.
  ClearCalcFields(buffer);
  for (TField* field : fields_) {
    if (field->FieldKind() == fkLookup) CalcLookupValue(field);
  }
  Fire(OnCalcFields);
}

void TDataSet::CalcLookupValue(TField* field) {
  TDataSet* lookup = field->LookupDataSet();
  // With no lookup dataset, or an inactive one, the field keeps the null left by the clear.
  if (lookup == nullptr || !lookup->Active()) return;
  std::vector<TField*> keys;
  GetFieldList(keys, field->KeyFields());
  std::vector<Variant> values;
  for (TField* key : keys) {
    // A null key field leaves the lookup value null without searching.
    if (key->IsNull()) return;  // no key, no lookup value
    values.push_back(key->AsVariant());
  }
  std::vector<Variant> result =
      lookup->Lookup(field->LookupKeyFields(), values, field->LookupResultField());
  // Only the first result is used. No match gives a null, which leaves the field null (in the
  // tests, ID 3 has no city).
  if (!result.empty() && !VarIsNull(result[0])) field->SetAsVariant(result[0]);
}

void TDataSet::UpdateCalcFields() {
  // Skipped in set-key state and when AutoCalcFields is off; the computation runs on the active
  // buffer.
  if (state_ != dsSetKey && auto_calc_fields_ && calc_fields_size_ > 0) {
    GetCalcFields(ActiveBuffer());
  }
}

}  // namespace platform
