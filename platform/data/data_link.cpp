/*
 * Keeps a link's view of a dataset in step with its data source. The source's AddDataLink and
 * RemoveDataLink set data_source_ and call UpdateState. State changes arrive as deUpdateState
 * through DataEvent, and UpdateState derives active_ and editing_ from the source's state. Other
 * dataset events reach the virtual hooks only while the link is active, and each one first
 * re-clamps first_record_ so the link's part of the dataset's window still holds the active
 * record. ActiveRecord, RecordCount and SetActiveRecord translate between positions in this part
 * and indexes in the dataset's window.
 */
#include "platform/data/data_link.h"

#include <algorithm>

#include "platform/data/data_source.h"
#include "platform/data/dataset.h"

namespace platform {

TDataLink::~TDataLink() {
  // Unregisters from the source, so the source's links_ never keeps a pointer to a destroyed link.
  if (data_source_ != nullptr) data_source_->RemoveDataLink(this);
}

void TDataLink::SetDataSource(TDataSource* source) {
  if (source == data_source_) return;
  // data_source_ is not assigned here: RemoveDataLink clears it and AddDataLink sets it, and each
  // then calls UpdateState.
  if (data_source_ != nullptr) data_source_->RemoveDataLink(this);
  if (source != nullptr) source->AddDataLink(this);
}

TDataSet* TDataLink::DataSet() const {
  return data_source_ != nullptr ? data_source_->DataSet() : nullptr;
}

void TDataLink::SetReadOnly(bool read_only) {
  if (read_only_ == read_only) return;
  read_only_ = read_only;
  UpdateState();
}

void TDataLink::SetBufferCount(int count) {
  // A link always asks for at least one buffer; zero or negative counts become 1.
  if (count < 1) count = 1;
  if (count == buffer_count_) return;
  buffer_count_ = count;
  if (active_) {
    // The dataset resizes its window to the largest count any link asks for; then this link
    // re-clamps its part against the new size.
    DataSet()->UpdateBufferCount();
    UpdateRange();
  }
}

int TDataLink::ActiveRecord() const {
  if (!active_) return 0;
  // Example: the dataset's active record at window index 5 with first_record_ 3 gives 2.
  return DataSet()->active_record_ - first_record_;
}

void TDataLink::SetActiveRecord(int index) {
  if (!active_) return;
  TDataSet* ds = DataSet();
  const int target = index + first_record_;
  // Example: first_record_ 3 and index 2 give target 5. Targets outside the filled records are
  // ignored, and with no records only target 0 is accepted.
  if (target >= 0 && target < std::max(ds->record_count_, 1)) ds->active_record_ = target;
}

int TDataLink::RecordCount() const {
  if (!active_) return 0;
  // The part never holds more than this link's own count, even when another link made the
  // dataset's window larger.
  return std::min(DataSet()->record_count_, buffer_count_);
}

bool TDataLink::Edit() {
  // The dataset's state change comes back to this link as deUpdateState, so editing_ already shows
  // whether the dataset went into edit mode.
  if (!read_only_ && data_source_ != nullptr) data_source_->Edit();
  return editing_;
}

void TDataLink::UpdateRecord() {
  // While updating_ is set, DataEvent skips RecordChanged, so field changes written by UpdateData
  // don't echo back into this link. It is cleared on exceptions too.
  updating_ = true;
  try {
    UpdateData();
  } catch (...) {
    updating_ = false;
    throw;
  }
  updating_ = false;
}

void TDataLink::UpdateRange() {
  TDataSet* ds = DataSet();
  if (ds == nullptr) return;
  const int active = ds->active_record_;
  // The active record must lie in [first, first + buffer_count - 1] and the
  // part must not start beyond what the window can fill.
  if (first_record_ > active) first_record_ = active;
  // Example: active record 7 with 3 buffers and first_record_ 2 moves the part to start at 5.
  if (first_record_ < active - buffer_count_ + 1) first_record_ = active - buffer_count_ + 1;
  // The part may not start past the window's end. With a dataset window of 10 and 3 buffers it
  // starts at 7 at most.
  const int max_first = std::max(0, ds->buffer_count_ - buffer_count_);
  if (first_record_ > max_first) first_record_ = max_first;
  if (first_record_ < 0) first_record_ = 0;
}

void TDataLink::SetActive(bool active) {
  if (active == active_) return;
  active_ = active;
  // Each activation starts the part at window index 0 before clamping.
  first_record_ = 0;
  if (active_) UpdateRange();
  ActiveChanged();
}

void TDataLink::SetEditing(bool editing) {
  if (editing == editing_) return;
  editing_ = editing;
  EditingChanged();
}

void TDataLink::UpdateState() {
  const TDataSetState state = data_source_ != nullptr ? data_source_->State() : dsInactive;
  SetActive(state != dsInactive);
  // A read-only link never reports editing, even when the dataset is in an edit state.
  SetEditing(IsEditMode(state) && !read_only_);
}

void TDataLink::DataEvent(TDataEvent event, intptr_t info) {
  if (event == deUpdateState) {
    UpdateState();
    return;
  }
  if (!active_) return;
  switch (event) {
    case deFieldChange:
    case deRecordChange:
      // Skipped while this link runs UpdateRecord, so its own field writes don't call it back.
      if (!updating_) RecordChanged(reinterpret_cast<TField*>(info));
      break;
    case deDataSetChange:
      UpdateRange();
      DataSetChanged();
      break;
    case deDataSetScroll:
      // info is the signed distance the dataset's buffers moved, so the part follows its records
      // before re-clamping. Example: first_record_ 2 with scroll -1 becomes 1.
      first_record_ += static_cast<int>(info);
      UpdateRange();
      DataSetScrolled(static_cast<int>(info));
      break;
    case deLayoutChange:
      UpdateRange();
      LayoutChanged();
      break;
    case deUpdateRecord:
      UpdateRecord();
      break;
    case deCheckBrowseMode:
      CheckBrowseMode();
      break;
    case deFocusControl:
      FocusControl(reinterpret_cast<TField*>(info));
      break;
    default:
      break;
  }
}

}  // namespace platform
