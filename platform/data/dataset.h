// TDataSet: the dataset state machine the engine's table and query
// components and the application build on.
//
// The base class owns everything that does not depend on where records live:
// the state (inactive, browse, edit, insert and the temporary states), a
// window of record buffers sized by the largest data link, navigation,
// editing with its before/after events and error events, field objects,
// calculated and lookup fields, data sources and links, bookmarks and the
// filter settings. A storage subclass supplies the records through the
// protected hooks: it allocates record buffers, fills one from its cursor
// (GetRecord), positions the cursor (InternalFirst, InternalLast,
// InternalGotoBookmark, InternalSetToRecord), writes and removes records
// (InternalPost, InternalDelete), reads and writes field values in a buffer
// (GetFieldData, InternalSetFieldData) and keeps bookmark data in its buffers.
//
// The window: buffers_[0 .. record_count_-1] hold consecutive records in
// cursor order, active_record_ is the current one and current_record_ the
// buffer the subclass's cursor stands on (-1 when unknown). One more buffer
// (buffers_[record_count_]) is scratch space for fetching the next record.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/data/component.h"
#include "platform/data/database_error.h"
#include "platform/data/dataset_types.h"
#include "platform/data/field_defs.h"
#include "platform/data/fields.h"
#include "platform/data/stream.h"
#include "platform/data/variant.h"

namespace platform {

class TDataLink;
class TDataSource;
class TField;

using TDataSetNotifyEvent = std::function<void(TDataSet& dataset)>;
using TDataSetErrorEvent =
    std::function<void(TDataSet& dataset, EDatabaseError& error, TDataAction& action)>;
using TFilterRecordEvent = std::function<void(TDataSet& dataset, bool& accept)>;

class TDataSet : public TComponent {
 public:
  explicit TDataSet(TComponent* owner = nullptr);
  ~TDataSet() override;

  // --- opening and closing ---
  bool Active() const { return state_ != dsInactive; }
  // While the component is being read, the value is only remembered and
  // applied by Loaded().
  void SetActive(bool active);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  TDataSetState State() const { return state_; }

  // --- navigation ---
  void First();
  void Last();
  void Next() { MoveBy(1); }
  void Prior() { MoveBy(-1); }
  // Moves up to `distance` records; returns how far it moved (negative
  // backwards).
  int MoveBy(int distance);
  bool Bof() const { return bof_; }
  bool Eof() const { return eof_; }
  bool IsEmpty() const { return bof_ && eof_; }
  // 1-based number of the active record, -1 when unknown.
  int RecNo() const { return GetRecNo(); }
  void SetRecNo(int value) { SetRecNoValue(value); }
  // -1 when the subclass cannot tell.
  int RecordCount() const { return GetRecordCount(); }

  // --- editing ---
  void Edit();
  void Insert();
  void Append();
  // Virtual so a subclass can finish its own temporary states (set key).
  virtual void Post();
  virtual void Cancel();
  void Delete();
  // Tells controls to write their pending edits into the fields.
  void UpdateRecord();
  void Refresh();
  // Posts or cancels a pending edit (post when modified).
  void CheckBrowseMode();
  void CheckActive() const;
  void CheckInactive() const;
  bool Modified() const { return modified_; }
  bool CanModify() const { return GetCanModify(); }

  // --- controls ---
  void DisableControls();
  void EnableControls();
  bool ControlsDisabled() const { return disable_count_ != 0; }

  // --- fields ---
  TFields& Fields() { return fields_; }
  const TFields& Fields() const { return fields_; }
  int FieldCount() const { return fields_.Count(); }
  TField* FindField(const std::string& name) const { return fields_.FindField(name); }
  TField* FieldByName(const std::string& name) const { return fields_.FieldByName(name); }
  // Fills `list` with the fields named in "A;B;C" (raising for a missing one).
  void GetFieldList(std::vector<TField*>& list, const std::string& names) const;
  TFieldDefs& FieldDefs() { return field_defs_; }
  const TFieldDefs& FieldDefs() const { return field_defs_; }
  // Reads the field definitions without opening (the subclass's
  // InternalInitFieldDefs).
  void InitFieldDefs();
  bool DefaultFields() const { return default_fields_; }
  bool AutoCalcFields() const { return auto_calc_fields_; }
  void SetAutoCalcFields(bool on) { auto_calc_fields_ = on; }

  // Field value exchange in the native form, for TField. GetFieldData reads
  // the buffer that stands for the current record in the current state
  // (buffer nullptr: only report whether there is a value).
  virtual bool GetFieldData(TField* field, void* buffer) = 0;
  // Checks the write is allowed (CheckFieldWrite), validates data fields,
  // writes through InternalSetFieldData and sends the field-change event
  // outside the calculated-field, filter and new-value states.
  void SetFieldData(TField* field, const void* buffer);
  // A stream over a BLOB or memo field of the current record; nullptr when
  // the subclass has no BLOB storage.
  virtual std::unique_ptr<TStream> CreateBlobStream(TField* field, TBlobStreamMode mode);

  // --- bookmarks ---
  // An empty bookmark when there is no current record.
  TBookmark GetBookmark() const;
  void GotoBookmark(const TBookmark& bookmark);
  virtual bool BookmarkValid(const TBookmark& bookmark) const;
  // -1, 0 or 1.
  virtual int CompareBookmarks(const TBookmark& a, const TBookmark& b) const;
  bool BookmarkAvailable() const;

  // --- searching and filtering ---
  virtual bool Locate(const std::string& key_fields, const std::vector<Variant>& key_values,
                      TLocateOptions options);
  bool Locate(const std::string& key_field, const Variant& key_value, TLocateOptions options) {
    return Locate(key_field, std::vector<Variant>{key_value}, options);
  }
  // Values of the result fields ("A;B") of the first record whose key fields
  // equal the values, without moving; nulls when there is none.
  virtual std::vector<Variant> Lookup(const std::string& key_fields,
                                      const std::vector<Variant>& key_values,
                                      const std::string& result_fields);
  bool FindFirst() { return FindRecord(true, true); }
  bool FindLast() { return FindRecord(true, false); }
  bool FindNext() { return FindRecord(false, true); }
  bool FindPrior() { return FindRecord(false, false); }
  bool Found() const { return found_; }

  bool Filtered() const { return filtered_; }
  virtual void SetFiltered(bool on);
  const std::string& Filter() const { return filter_text_; }
  virtual void SetFilterText(const std::string& text);
  TFilterOptions FilterOptions() const { return filter_options_; }
  virtual void SetFilterOptions(TFilterOptions options);
  const TFilterRecordEvent& OnFilterRecord() const { return on_filter_record_; }
  virtual void SetOnFilterRecord(TFilterRecordEvent handler);

  // --- data sources and master links ---
  // True when `source` leads, through data sources and masters, back to this
  // dataset.
  bool IsLinkedTo(const TDataSource* source) const;
  // The master data source of a detail dataset, nullptr otherwise.
  virtual TDataSource* GetDataSource() const { return nullptr; }

  // --- events ---
  TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
  TDataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
  TDataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
  TDataSetNotifyEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
  TDataSetNotifyEvent BeforeRefresh, AfterRefresh;
  TDataSetNotifyEvent OnNewRecord, OnCalcFields;
  TDataSetErrorEvent OnPostError, OnEditError, OnDeleteError;

  // Sends a notification to the data sources (and through them the links).
  void DataEvent(TDataEvent event, intptr_t info);

  // --- window of record buffers, for data links and subclasses ---
  int BufferCount() const { return buffer_count_; }
  // Records held in the window.
  int BufferedRecordCount() const { return record_count_; }
  int ActiveRecordIndex() const { return active_record_; }
  // The buffer of the active record (nullptr while the window is empty).
  TRecordBuffer ActiveBuffer() const;
  // Total bytes of the calculated and lookup fields' area of a record buffer
  // (each field: a not-null flag byte and its native value).
  int CalcFieldsSize() const { return calc_fields_size_; }

 protected:
  // --- hooks the storage subclass implements ---
  virtual TRecordBuffer AllocRecordBuffer() = 0;
  virtual void FreeRecordBuffer(TRecordBuffer& buffer) = 0;
  // Empties a buffer for a new record.
  virtual void InternalInitRecord(TRecordBuffer buffer) = 0;
  // Moves the cursor by `mode` and reads that record into buffer. With
  // do_check, a failure other than BOF/EOF raises.
  virtual TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool do_check) = 0;
  virtual void InternalFirst() = 0;  // cursor before the first record
  virtual void InternalLast() = 0;   // cursor after the last record
  virtual void InternalGotoBookmark(const TBookmark& bookmark) = 0;
  virtual void InternalSetToRecord(TRecordBuffer buffer) = 0;
  virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) const = 0;
  virtual void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) = 0;
  virtual TBookmark GetBookmarkData(TRecordBuffer buffer) const = 0;
  virtual void SetBookmarkData(TRecordBuffer buffer, const TBookmark& data) = 0;
  virtual void InternalOpen() = 0;
  virtual void InternalClose() = 0;
  virtual bool IsCursorOpen() const = 0;
  // Writes the active buffer: an insert in dsInsert (its bookmark flag says
  // where: bfInserted before the record of its bookmark data, bfBOF first,
  // bfEOF last), an update in dsEdit. The cursor ends on the written record.
  virtual void InternalPost() = 0;
  // Removes the record the cursor stands on.
  virtual void InternalDelete() = 0;
  virtual void InternalSetFieldData(TField* field, const void* buffer) = 0;

  // Optional hooks.
  // Runs in the insert state right after OnNewRecord: values a subclass
  // gives every new record whatever the handler did.
  virtual void AfterNewRecord() {}
  virtual void InternalInitFieldDefs() {}
  virtual void InternalEdit() {}
  virtual void InternalInsert() {}
  virtual void InternalCancel() {}
  virtual void InternalRefresh() {}
  // Default: clears the calculated-field area through ClearCalcArea when
  // the subclass gives one (CalcArea).
  virtual void ClearCalcFields(TRecordBuffer buffer);
  // The calculated-field area of a buffer (CalcFieldsSize() bytes), nullptr
  // when the subclass keeps calculated values elsewhere.
  virtual uint8_t* CalcArea(TRecordBuffer /*buffer*/) const { return nullptr; }
  virtual int GetRecordCount() const { return -1; }
  virtual int GetRecNo() const { return -1; }
  virtual void SetRecNoValue(int /*value*/) {}
  virtual bool GetCanModify() const { return true; }
  // Searches from the first/last (restart) or the current record forward or
  // backward through the filter; the base finds nothing.
  virtual bool FindRecord(bool restart, bool go_forward);
  // Called when the filter settings changed on an open dataset, before the
  // dataset moves to its first record; the subclass (un)installs its filter.
  virtual void UpdateFilter() {}
  // Raises unless a field may be written in the current state; a subclass
  // adds its own rules (key fields in set-key state).
  virtual void CheckFieldWrite(TField* field);
  // For failures inside callbacks that cannot propagate (a filter handler):
  // passes the current exception to the process-wide handler.
  virtual void InternalHandleException();
  void Loaded() override;
  void Notification(TComponent* component, TOperation operation) override;

  // --- helpers for subclasses ---
  // The buffer that stands for the current record in the current state:
  // the calc buffer in dsCalcFields, the filter buffer in dsFilter, else the
  // active buffer (nullptr for an empty dataset in browse state).
  TRecordBuffer CurrentRecordBuffer() const;
  void SetFilterBuffer(TRecordBuffer buffer) { filter_buffer_ = buffer; }
  // Enters a temporary state (controls are disabled meanwhile).
  TDataSetState SetTempState(TDataSetState state);
  void RestoreState(TDataSetState state);
  void SetState(TDataSetState state);
  void SetFound(bool found) { found_ = found; }
  void SetModified(bool modified) { modified_ = modified; }
  // Rebuilds the window around the cursor's record.
  void Resync(TResyncMode mode);
  void CursorPosChanged() { current_record_ = -1; }
  void UpdateCursorPos();
  void DoBeforeScroll() { Fire(BeforeScroll); }
  void DoAfterScroll() { Fire(AfterScroll); }
  // Creates default fields from the field definitions (owned by the dataset).
  void CreateFields();
  // Binds fields to definitions (field numbers, type check) and lays out the
  // calculated-field area; binding=false unbinds.
  void BindFields(bool binding);
  void DestroyFields();
  // Computes calculated and lookup fields of `buffer` in dsCalcFields state.
  void GetCalcFields(TRecordBuffer buffer);
  // Reads and writes one calculated value in a calculated-field area.
  static bool ReadCalcField(const uint8_t* area, const TField* field, void* out);
  static void WriteCalcField(uint8_t* area, const TField* field, const void* in);
  void ClearCalcArea(uint8_t* area) const;
  // The filter callback for subclasses: runs OnFilterRecord in dsFilter
  // state with `buffer` as the current record; failures go to
  // InternalHandleException and count as accepted.
  bool RecordPassesFilterHandler(TRecordBuffer buffer);

 private:
  friend class TDataLink;
  friend class TField;
  friend class TDataSource;

  void Fire(const TDataSetNotifyEvent& handler) {
    if (handler) handler(*this);
  }
  void DoInternalOpen();
  void OpenCursor();
  void CloseCursor();
  // Runs an operation, offering EDatabaseError failures to `handler`.
  void CheckOperation(const std::function<void()>& operation, const TDataSetErrorEvent& handler);
  void CheckRequiredFields();
  void CheckCanModify() const;
  void BeginInsertAppend();
  void EndInsertAppend();
  void InitRecord(TRecordBuffer buffer);
  void UpdateCalcFields();
  void CalculateFields(TRecordBuffer buffer);
  void CalcLookupValue(TField* field);

  // Window management.
  void SetBufListSize(int size);
  void SetBufferCount(int count);
  void UpdateBufferCount();
  void ClearBuffers();
  void ActivateBuffers();
  void MoveBuffer(int from, int to);
  void SetCurrentRecord(int index);
  bool GetNextRecord();
  bool GetPriorRecord();
  int GetNextRecords();
  int GetPriorRecords();
  // Reads into buffer and computes its calculated fields.
  TGetResult FetchRecord(TRecordBuffer buffer, TGetMode mode, bool do_check);
  void ShiftLinks(int delta);

  void AddDataSource(TDataSource* source);
  void RemoveDataSource(TDataSource* source);

  TDataSetState state_ = dsInactive;
  TFields fields_;
  TFieldDefs field_defs_;
  std::vector<TDataSource*> data_sources_;
  std::vector<TRecordBuffer> buffers_;
  int buffer_count_ = 0;
  int record_count_ = 0;
  int active_record_ = 0;
  int current_record_ = -1;
  bool bof_ = true;
  bool eof_ = true;
  bool modified_ = false;
  bool found_ = false;
  bool default_fields_ = false;
  bool auto_calc_fields_ = true;
  bool streamed_active_ = false;
  bool internal_open_complete_ = false;
  int calc_fields_size_ = 0;
  int disable_count_ = 0;
  TDataSetState disable_state_ = dsInactive;
  bool enable_event_pending_ = false;
  TRecordBuffer calc_buffer_ = nullptr;
  TRecordBuffer filter_buffer_ = nullptr;
  bool filtered_ = false;
  std::string filter_text_;
  TFilterOptions filter_options_ = 0;
  TFilterRecordEvent on_filter_record_;
};

// The process-wide handler of exceptions that a dataset cannot propagate
// (see TDataSet::InternalHandleException); unset, they are dropped.
void SetDataSetExceptionHandler(std::function<void(std::exception_ptr)> handler);

}  // namespace platform
