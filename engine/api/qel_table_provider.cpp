// TQELTable's provider interface: the command text, key fields and default
// order a provider asks for, and the range its parameters give.
#include "engine/api/qel_table.h"

#include "platform/data/field.h"
#include "platform/data/param.h"
#include "platform/data/params.h"

namespace qel {

using platform::TField;

namespace {

bool AllFieldsExist(const platform::TDataSet& dataset, const std::string& fields) {
  const std::vector<std::string> names = SplitDefList(fields);
  if (names.empty()) return false;
  for (const std::string& name : names) {
    if (dataset.FindField(name) == nullptr) return false;
  }
  return true;
}

}  // namespace

void TQELTable::PSSetCommandText(const std::string& text) {
  if (!text.empty()) SetTableName(text);
}

std::string TQELTable::PSGetKeyFields() {
  if (Active()) UpdateIndexDefs();
  for (int i = 0; i < index_defs_.Count(); ++i) {
    const platform::TIndexDef& def = index_defs_[i];
    if ((def.Options() & (platform::ixUnique | platform::ixPrimary)) != 0 &&
        AllFieldsExist(*this, def.Fields())) {
      return def.Fields();
    }
  }
  std::string all;
  for (TField* field : Fields()) {
    if (field->FieldKind() != platform::fkData) continue;
    if (!all.empty()) all += ';';
    all += field->FieldName();
  }
  return all;
}

std::string TQELTable::PSGetDefaultOrder() {
  if (Active()) UpdateIndexDefs();
  if (Cursor() != nullptr && !Cursor()->ActiveIndexName().empty()) {
    if (const platform::TIndexDef* def = index_defs_.FindIndex(Cursor()->ActiveIndexName())) {
      return def->Fields();
    }
  }
  for (int i = 0; i < index_defs_.Count(); ++i) {
    if (index_defs_[i].Options() & platform::ixPrimary) return index_defs_[i].Fields();
  }
  for (int i = 0; i < index_defs_.Count(); ++i) {
    const platform::TIndexDef& def = index_defs_[i];
    if ((def.Options() & platform::ixUnique) && AllFieldsExist(*this, def.Fields())) {
      return def.Fields();
    }
  }
  return {};
}

void TQELTable::PSSetParams(const platform::TParams& params) {
  if (params.Count() > 0) {
    Open();
    // A parameter named after an index field gives its value; the others
    // fill the index fields in order.
    std::vector<platform::Variant> values;
    for (size_t i = 0; i < KeyFieldNumbers().size(); ++i) {
      TField* field = KeyField(i);
      if (const platform::TParam* param = params.FindParam(field->FieldName())) {
        values.push_back(param->Value());
      } else if (static_cast<int>(i) < params.Count()) {
        values.push_back(params[static_cast<int>(i)].Value());
      } else {
        break;
      }
    }
    if (values.size() > static_cast<size_t>(params.Count())) {
      values.resize(static_cast<size_t>(params.Count()));
    }
    SetRange(values, values);
  } else if (Active()) {
    CancelRange();
  }
  // The records are read anew from the first (reopening would drop the
  // range just set).
  if (Active()) First();
}

}  // namespace qel
