/*
 * Connects one dataset to a list of data links. SetDataSet registers this source with the dataset
 * and asks for a free notification, so Notification clears dataset_ when that dataset goes away.
 * AddDataLink and RemoveDataLink keep links_ and make the dataset resize its window. UpdateState
 * derives the source's state from enabled_ and the dataset, tells every link through
 * deUpdateState, then fires OnStateChange, plus OnDataChange when leaving dsInactive. DataEvent
 * drops events while inactive; otherwise it passes them to the links first and then fires
 * OnDataChange or OnUpdateData.
 */
#include "platform/data/data_source.h"

#include <algorithm>

#include "platform/data/data_link.h"
#include "platform/data/database_error.h"
#include "platform/data/dataset.h"
#include "platform/data/db_messages.h"

namespace platform {

TDataSource::TDataSource(TComponent* owner) : TComponent(owner) {}

TDataSource::~TDataSource() {
  // From here on RemoveDataLink doesn't resize the dataset's window for each detached link, and
  // UpdateState runs no handlers.
  SetDestroying();
  // Links outlive their source only as detached links.
  std::vector<TDataLink*> links = links_;
  // Iterates a copy because each SetDataSource(nullptr) erases the link from links_ through
  // RemoveDataLink.
  for (TDataLink* link : links) link->SetDataSource(nullptr);
  if (dataset_ != nullptr) {
    dataset_->RemoveDataSource(this);
    RemoveFreeNotification(dataset_);
    dataset_ = nullptr;
  }
}

void TDataSource::SetDataSet(TDataSet* dataset) {
  if (dataset == dataset_) return;
  // Checked before the old dataset is unhooked, so a rejected dataset leaves the source unchanged.
  if (dataset != nullptr && IsLinkedTo(dataset)) DatabaseError(kCircularDataLink, Name());
  if (dataset_ != nullptr) {
    dataset_->RemoveDataSource(this);
    RemoveFreeNotification(dataset_);
  }
  dataset_ = dataset;
  if (dataset_ != nullptr) {
    FreeNotification(dataset_);
    dataset_->AddDataSource(this);
  }
  // Entering or leaving dsInactive here notifies the links and fires the events.
  UpdateState();
}

void TDataSource::SetEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  UpdateState();
}

void TDataSource::Edit() {
  // Only acts from dsBrowse; the dataset's own Edit turns an empty dataset into an insert.
  if (auto_edit_ && state_ == dsBrowse && dataset_ != nullptr) dataset_->Edit();
}

bool TDataSource::IsLinkedTo(const TDataSet* dataset) const {
  // Follow the chain of masters starting at `dataset`; it is circular when it
  // comes back to this source.
  const TDataSet* current = dataset;
  // guard ends the walk after 1000 steps, so a master chain that loops without passing through
  // this source still stops, returning false.
  for (int guard = 0; current != nullptr && guard < 1000; ++guard) {
    const TDataSource* master = current->GetDataSource();
    if (master == nullptr) return false;
    if (master == this) return true;
    // Example: for dataset D1 mastered by S2, whose dataset D2 is mastered by this source, the
    // second step finds this source and returns true.
    current = master->DataSet();
  }
  return false;
}

void TDataSource::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  // Only the removal of this source's own dataset matters; other components just get the base
  // handling.
  if (operation == opRemove && component == dataset_) {
    dataset_ = nullptr;
    UpdateState();
  }
}

void TDataSource::AddDataLink(TDataLink* link) {
  links_.push_back(link);
  link->data_source_ = this;
  // The new link may ask for more buffers than the current window holds.
  if (dataset_ != nullptr) dataset_->UpdateBufferCount();
  link->UpdateState();
}

void TDataSource::RemoveDataLink(TDataLink* link) {
  // A link that is not in the list leaves links_ unchanged but is still detached.
  links_.erase(std::remove(links_.begin(), links_.end(), link), links_.end());
  link->data_source_ = nullptr;
  link->UpdateState();
  if (dataset_ != nullptr && !IsDestroying()) dataset_->UpdateBufferCount();
}

void TDataSource::UpdateState() {
  // A disabled source, or one with no dataset, reads as dsInactive whatever the dataset's state
  // is.
  const TDataSetState state = (enabled_ && dataset_ != nullptr) ? dataset_->State() : dsInactive;
  if (state == state_) return;
  const TDataSetState prior = state_;
  state_ = state;
  // Iterates a copy, so a link that attaches or detaches in its hooks doesn't disturb the loop.
  for (TDataLink* link : std::vector<TDataLink*>(links_)) link->DataEvent(deUpdateState, 0);
  // During destruction the links are still updated, but no handlers run.
  if (IsDestroying()) return;
  if (OnStateChange) OnStateChange(*this);
  // Coming to life is a data change too: the source now has records.
  if (prior == dsInactive && OnDataChange) OnDataChange(*this, nullptr);
}

void TDataSource::DataEvent(TDataEvent event, intptr_t info) {
  if (event == deUpdateState) {
    UpdateState();
    return;
  }
  // While inactive (disabled or without a dataset) every other event is dropped.
  if (state_ == dsInactive) return;
  for (TDataLink* link : std::vector<TDataLink*>(links_)) link->DataEvent(event, info);
  switch (event) {
    case deFieldChange:
    case deRecordChange:
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange: {
      // Only deFieldChange carries a field in info; the other data changes report nullptr.
      TField* field = event == deFieldChange ? reinterpret_cast<TField*>(info) : nullptr;
      if (OnDataChange) OnDataChange(*this, field);
      break;
    }
    case deUpdateRecord:
      if (OnUpdateData) OnUpdateData(*this);
      break;
    default:
      break;
  }
}

}  // namespace platform
