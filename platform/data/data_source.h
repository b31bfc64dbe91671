// TDataSource: the connector between one dataset and the data links of the
// controls and detail datasets that show or follow it. It mirrors the
// dataset's state (dsInactive while disabled), forwards the dataset's data
// events to its links and turns them into the OnStateChange, OnDataChange
// and OnUpdateData events.
#pragma once

#include <functional>
#include <vector>

#include "platform/data/component.h"
#include "platform/data/dataset_types.h"

namespace platform {

class TDataLink;
class TDataSource;

using TNotifyEvent = std::function<void(TDataSource& sender)>;
using TDataChangeEvent = std::function<void(TDataSource& sender, TField* field)>;

class TDataSource : public TComponent {
 public:
  explicit TDataSource(TComponent* owner = nullptr);
  ~TDataSource() override;

  TDataSet* DataSet() const { return dataset_; }
  // Raises "Circular datalinks are not allowed" when the dataset leads back
  // to this source through its masters.
  void SetDataSet(TDataSet* dataset);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  bool AutoEdit() const { return auto_edit_; }
  void SetAutoEdit(bool on) { auto_edit_ = on; }
  TDataSetState State() const { return state_; }
  // Puts the dataset into edit state when AutoEdit is on and it browses.
  void Edit();
  // True when `dataset` is this source's dataset or one it leads to.
  bool IsLinkedTo(const TDataSet* dataset) const;
  const std::vector<TDataLink*>& DataLinks() const { return links_; }

  // Fired on every state change (after the links heard of it).
  TNotifyEvent OnStateChange;
  // Fired on open, scroll, record and field changes; field is the changed
  // field or nullptr.
  TDataChangeEvent OnDataChange;
  // Fired just before the dataset writes a pending edit.
  TNotifyEvent OnUpdateData;

 protected:
  void Notification(TComponent* component, TOperation operation) override;

 private:
  friend class TDataSet;
  friend class TDataLink;

  void DataEvent(TDataEvent event, intptr_t info);
  void UpdateState();
  void AddDataLink(TDataLink* link);
  void RemoveDataLink(TDataLink* link);

  TDataSet* dataset_ = nullptr;
  bool enabled_ = true;
  bool auto_edit_ = true;
  TDataSetState state_ = dsInactive;
  std::vector<TDataLink*> links_;
};

}  // namespace platform
