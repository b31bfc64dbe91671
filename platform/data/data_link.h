// TDataLink: how a control or a detail dataset follows a dataset through a
// data source. A link asks for a number of record buffers (BufferCount); the
// dataset keeps a window as large as its largest link needs, and each link
// sees its own part of that window: ActiveRecord is the active record's
// position inside the link's part, RecordCount how many records the part
// holds. Subclasses override the notification hooks.
//
// TDetailDataLink adds the dataset that depends on the link, so that
// circular master/detail chains can be detected.
#pragma once

#include "platform/data/dataset_types.h"

namespace platform {

class TDataSource;

class TDataLink {
 public:
  TDataLink() = default;
  virtual ~TDataLink();
  TDataLink(const TDataLink&) = delete;
  TDataLink& operator=(const TDataLink&) = delete;

  TDataSource* DataSource() const { return data_source_; }
  void SetDataSource(TDataSource* source);
  TDataSet* DataSet() const;
  bool Active() const { return active_; }
  bool Editing() const { return editing_; }
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool read_only);

  int BufferCount() const { return buffer_count_; }
  void SetBufferCount(int count);
  // Position of the dataset's active record inside this link's buffers.
  int ActiveRecord() const;
  // Makes record `index` of this link's buffers the dataset's active record
  // (a grid does this while it paints its rows; set it back afterwards).
  void SetActiveRecord(int index);
  int RecordCount() const;
  // The window index of this link's first buffer.
  int FirstRecord() const { return first_record_; }

  // Puts the dataset into edit mode through the source; true when editing.
  bool Edit();
  // Runs UpdateData (the control writes its pending value into the field).
  void UpdateRecord();

 protected:
  virtual void ActiveChanged() {}
  virtual void CheckBrowseMode() {}
  // Default: RecordChanged(nullptr).
  virtual void DataSetChanged() { RecordChanged(nullptr); }
  // distance: how far the buffered records moved (see TDataSet); default:
  // DataSetChanged().
  virtual void DataSetScrolled(int /*distance*/) { DataSetChanged(); }
  virtual void EditingChanged() {}
  // Default: DataSetChanged().
  virtual void LayoutChanged() { DataSetChanged(); }
  virtual void RecordChanged(TField* /*field*/) {}
  virtual void UpdateData() {}
  virtual void FocusControl(TField* /*field*/) {}

 private:
  friend class TDataSource;
  friend class TDataSet;

  void DataEvent(TDataEvent event, intptr_t info);
  void UpdateState();
  void SetActive(bool active);
  void SetEditing(bool editing);
  // Keeps the active record inside this link's part of the window.
  void UpdateRange();

  TDataSource* data_source_ = nullptr;
  int buffer_count_ = 1;
  int first_record_ = 0;
  bool active_ = false;
  bool editing_ = false;
  bool read_only_ = false;
  bool updating_ = false;
};

class TDetailDataLink : public TDataLink {
 public:
  // The dataset that follows this link (nullptr for plain controls).
  virtual TDataSet* DetailDataSet() const { return nullptr; }
};

}  // namespace platform
