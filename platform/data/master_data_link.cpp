/*
 * Ties a detail dataset to its master's fields. ActiveChanged re-resolves the named fields on
 * activation or layout change, then enables or disables the detail through the hooks.
 * RecordChanged passes on only the record moves and field changes that concern those fields.
 */
#include "platform/data/master_data_link.h"

#include <algorithm>

#include "platform/data/data_source.h"
#include "platform/data/dataset.h"

namespace platform {

void TMasterDataLink::SetFieldNames(const std::string& names) {
  // Unchanged names skip re-resolution and the hooks.
  if (names == field_names_) return;
  field_names_ = names;
  ActiveChanged();
}

void TMasterDataLink::ActiveChanged() {
  fields_.clear();
  if (Active()) {
    try {
      DataSet()->GetFieldList(fields_, field_names_);
    } catch (...) {
      // A failed lookup leaves no partial list behind before rethrowing.
      fields_.clear();
      throw;
    }
  }
  // Hooks are skipped while the detail is closed or being destroyed.
  if (detail_ == nullptr || !detail_->Active() || detail_->IsDestroying()) return;
  if (Active() && !fields_.empty()) {
    if (OnMasterChange) OnMasterChange();
  } else {
    if (OnMasterDisable) OnMasterDisable();
  }
}

void TMasterDataLink::CheckBrowseMode() {
  if (detail_ != nullptr && detail_->Active()) detail_->CheckBrowseMode();
}

void TMasterDataLink::RecordChanged(TField* field) {
  // Changes made while the master's source is in dsSetKey never reach the detail.
  if (DataSource() == nullptr || DataSource()->State() == dsSetKey) return;
  if (detail_ == nullptr || !detail_->Active() || fields_.empty()) return;
  // A null field means the whole record changed; any other field matters only when it is one of
  // the resolved master fields.
  if (field != nullptr && std::find(fields_.begin(), fields_.end(), field) == fields_.end()) return;
  if (OnMasterChange) OnMasterChange();
}

}  // namespace platform
