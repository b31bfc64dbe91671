// TDataSet: opening and closing, the state and its events, the window of
// record buffers, navigation, editing, bookmarks and the filter settings.
// The field objects, calculated and lookup fields are in dataset_fields.cpp.
#include "platform/data/dataset.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/data/abort.h"
#include "platform/data/data_link.h"
#include "platform/data/data_source.h"
#include "platform/data/db_messages.h"
#include "platform/data/field.h"

namespace platform {
namespace {

// A function-local static holds the process-wide handler. It stays empty until
// SetDataSetExceptionHandler stores one.
std::function<void(std::exception_ptr)>& ExceptionHandler() {
  static std::function<void(std::exception_ptr)> handler;
  return handler;
}

}  // namespace

void SetDataSetExceptionHandler(std::function<void(std::exception_ptr)> handler) {
  ExceptionHandler() = std::move(handler);
}

TDataSet::TDataSet(TComponent* owner) : TComponent(owner), fields_(this) {}

TDataSet::~TDataSet() {
  // From here on RemoveDataSource, reached through each source's SetDataSet(nullptr), skips
  // resizing the window.
  SetDestroying();
  // The storage hooks are gone by now: a subclass closes the dataset in its
  // own destructor. What is left is unhooking sources and fields.
  std::vector<TDataSource*> sources = data_sources_;
  // Iterates a copy because SetDataSet(nullptr) erases the source from data_sources_.
  for (TDataSource* source : sources) source->SetDataSet(nullptr);
  DestroyComponents();
  for (TField* field : std::vector<TField*>(fields_.begin(), fields_.end())) {
    field->dataset_ = nullptr;
  }
  fields_.Clear();
}

// ---------------------------------------------------------------------------
// Opening and closing

void TDataSet::SetActive(bool active) {
  // While streaming, the requested state is only stored; Loaded applies it once loading ends.
  if (IsReading()) {
    streamed_active_ = active;
    return;
  }
  if (active == Active()) return;
  if (active) {
    // If BeforeOpen or OpenCursor throws, the state stays dsInactive and no source hears anything.
    Fire(BeforeOpen);
    OpenCursor();
    // The dataset is open for AfterOpen and AfterScroll; its data sources
    // and controls hear of it afterwards, so that what they show includes
    // whatever those events did.
    state_ = dsBrowse;
    modified_ = false;
    Fire(AfterOpen);
    if (!IsEmpty()) DoAfterScroll();
    DataEvent(deUpdateState, 0);
  } else {
    if (!IsDestroying()) Fire(BeforeClose);
    // A pending edit or insert is discarded, not posted.
    if (state_ == dsEdit || state_ == dsInsert) InternalCancel();
    // Sources and links go inactive before the cursor and buffers are released.
    SetState(dsInactive);
    CloseCursor();
    if (!IsDestroying()) Fire(AfterClose);
  }
}

void TDataSet::OpenCursor() {
  // Cleared so UpdateBufferCount ignores calls made while InternalOpen runs. A failure closes the
  // cursor again before rethrowing.
  internal_open_complete_ = false;
  try {
    DoInternalOpen();
  } catch (...) {
    CloseCursor();
    throw;
  }
}

void TDataSet::DoInternalOpen() {
  // True when no field objects existed before InternalOpen.
  default_fields_ = fields_.Count() == 0;
  InternalOpen();
  internal_open_complete_ = true;
  // Sizes the window only now. Growing from 0 fetches the first records. Example: links asking for
  // 5 buffers give 6 buffers and up to 5 records.
  UpdateBufferCount();
  bof_ = true;
}

void TDataSet::CloseCursor() {
  internal_open_complete_ = false;
  ClearBuffers();
  // Frees every buffer, the spare one included.
  SetBufListSize(0);
  buffer_count_ = 0;
  InternalClose();
  default_fields_ = false;
}

void TDataSet::Loaded() {
  TComponent::Loaded();
  if (streamed_active_) {
    streamed_active_ = false;
    SetActive(true);
  }
}

void TDataSet::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
}

void TDataSet::CheckActive() const {
  if (state_ == dsInactive) DatabaseError(kDataSetClosed, Name());
}

void TDataSet::CheckInactive() const {
  if (state_ != dsInactive) DatabaseError(kDataSetOpen, Name());
}

void TDataSet::CheckCanModify() const {
  if (!CanModify()) DatabaseError(kDataSetReadOnly, Name());
}

void TDataSet::InitFieldDefs() { InternalInitFieldDefs(); }

// ---------------------------------------------------------------------------
// State and events

void TDataSet::SetState(TDataSetState state) {
  if (state == state_) return;
  state_ = state;
  // Every real state change resets modified_.
  modified_ = false;
  DataEvent(deUpdateState, 0);
}

TDataSetState TDataSet::SetTempState(TDataSetState state) {
  const TDataSetState saved = state_;
  state_ = state;
  // Raising disable_count_ holds any data event raised during the temporary state; each call must
  // be paired with RestoreState.
  ++disable_count_;
  modified_ = false;
  return saved;
}

void TDataSet::RestoreState(TDataSetState state) {
  state_ = state;
  --disable_count_;
  modified_ = false;
}

void TDataSet::DisableControls() {
  if (disable_count_ == 0) {
    // Only the outermost call records the state, so EnableControls can tell whether it changed
    // while controls were disabled.
    disable_state_ = state_;
    enable_event_pending_ = false;
  }
  ++disable_count_;
}

void TDataSet::EnableControls() {
  if (disable_count_ == 0) return;
  if (--disable_count_ != 0) return;
  // Example: disabled in dsBrowse and closed meanwhile sends only deUpdateState, since the dataset
  // is now dsInactive.
  if (disable_state_ != state_) DataEvent(deUpdateState, 0);
  if (disable_state_ != dsInactive && state_ != dsInactive) DataEvent(deDataSetChange, 0);
  enable_event_pending_ = false;
}

void TDataSet::DataEvent(TDataEvent event, intptr_t info) {
  if (event == deFieldChange) {
    TField* field = reinterpret_cast<TField*>(info);
    // Only data and internal-calc fields mark the record modified. The field's Change and the
    // recalculation run even while controls are disabled.
    if (field->FieldKind() == fkData || field->FieldKind() == fkInternalCalc) modified_ = true;
    field->Change();
    UpdateCalcFields();
  }
  if (disable_count_ != 0) {
    // Held events are not replayed; EnableControls sends a single deDataSetChange instead.
    enable_event_pending_ = true;
    return;
  }
  // Iterates a copy so a source that detaches during the event doesn't disturb the loop.
  for (TDataSource* source : std::vector<TDataSource*>(data_sources_)) {
    source->DataEvent(event, info);
  }
}

void TDataSet::AddDataSource(TDataSource* source) {
  data_sources_.push_back(source);
  UpdateBufferCount();
}

void TDataSet::RemoveDataSource(TDataSource* source) {
  data_sources_.erase(std::remove(data_sources_.begin(), data_sources_.end(), source),
                      data_sources_.end());
  if (!IsDestroying()) UpdateBufferCount();
}

bool TDataSet::IsLinkedTo(const TDataSource* source) const {
  const TDataSet* current = source != nullptr ? source->DataSet() : nullptr;
  for (int guard = 0; current != nullptr && guard < 1000; ++guard) {
    if (current == this) return true;
    const TDataSource* master = current->GetDataSource();
    current = master != nullptr ? master->DataSet() : nullptr;
  }
  return false;
}

void TDataSet::CheckOperation(const std::function<void()>& operation,
                              const TDataSetErrorEvent& handler) {
  // Repeats while the handler answers daRetry. daFail (the default, also when no handler is set)
  // rethrows. Other exception types pass through untouched.
  for (;;) {
    try {
      operation();
      return;
    } catch (EDatabaseError& error) {
      TDataAction action = daFail;
      if (handler) handler(*this, error, action);
      if (action == daFail) throw;
      if (action == daAbort) Abort();
      // daRetry: run the operation again.
    }
  }
}

void TDataSet::InternalHandleException() {
  auto& handler = ExceptionHandler();
  // With no handler installed, the exception is swallowed.
  if (handler) handler(std::current_exception());
}

// ---------------------------------------------------------------------------
// The window of record buffers

void TDataSet::SetBufListSize(int size) {
  while (static_cast<int>(buffers_.size()) < size) buffers_.push_back(AllocRecordBuffer());
  // Buffers are added and freed only at the end, so the records at the front keep their buffers.
  while (static_cast<int>(buffers_.size()) > size) {
    TRecordBuffer buffer = buffers_.back();
    buffers_.pop_back();
    FreeRecordBuffer(buffer);
  }
}

// Moves every active link's part by delta window positions and re-clamps it; inactive links are
// skipped.
void TDataSet::ShiftLinks(int delta) {
  for (TDataSource* source : data_sources_) {
    for (TDataLink* link : source->DataLinks()) {
      if (!link->Active()) continue;
      link->first_record_ += delta;
      link->UpdateRange();
    }
  }
}

void TDataSet::SetBufferCount(int count) {
  if (count == buffer_count_) return;
  const bool growing = count > buffer_count_;
  if (!growing && record_count_ > 0) {
    // Keep the active record in the smaller window: drop records before it.
    const int drop = active_record_ - (count - 1);
    // Each front buffer is rotated to the end, where SetBufListSize frees it.
    for (int i = 0; i < drop; ++i) MoveBuffer(0, static_cast<int>(buffers_.size()) - 1);
    if (drop > 0) {
      active_record_ -= drop;
      record_count_ -= drop;
      // A dropped current record becomes -1, so the next SetCurrentRecord repositions the cursor.
      current_record_ = current_record_ >= drop ? current_record_ - drop : -1;
      ShiftLinks(-drop);
    }
    record_count_ = std::min(record_count_, count);
    if (current_record_ >= record_count_) current_record_ = -1;
  }
  // One buffer beyond count is the scratch slot, buffers_[record_count_] in a full window, that
  // GetNextRecord, GetPriorRecord and Resync fetch into.
  SetBufListSize(count + 1);
  buffer_count_ = count;
  // Growing first fills records after the window, then records in front. Each record added in
  // front moves every link's part by one.
  if (growing && IsCursorOpen()) {
    GetNextRecords();
    ShiftLinks(GetPriorRecords());
  }
}

void TDataSet::UpdateBufferCount() {
  // Ignored until the open finishes, so the window is sized once after InternalOpen.
  if (!IsCursorOpen() || !internal_open_complete_) return;
  // With no links at all, the window still holds one record.
  int wanted = 1;
  for (TDataSource* source : data_sources_) {
    for (TDataLink* link : source->DataLinks()) wanted = std::max(wanted, link->BufferCount());
  }
  SetBufferCount(wanted);
}

void TDataSet::ClearBuffers() {
  record_count_ = 0;
  active_record_ = 0;
  current_record_ = -1;
  bof_ = true;
  eof_ = true;
}

void TDataSet::ActivateBuffers() {
  record_count_ = 1;
  active_record_ = 0;
  current_record_ = 0;
  bof_ = false;
  eof_ = false;
}

void TDataSet::MoveBuffer(int from, int to) {
  if (from == to) return;
  TRecordBuffer buffer = buffers_[from];
  if (from < to) {
    // Rotates the range. Example: from 0 to 3 turns [A,B,C,D] into [B,C,D,A]; from 3 to 0 gives
    // [D,A,B,C].
    std::move(buffers_.begin() + from + 1, buffers_.begin() + to + 1, buffers_.begin() + from);
  } else {
    std::move_backward(buffers_.begin() + to, buffers_.begin() + from, buffers_.begin() + from + 1);
  }
  buffers_[to] = buffer;
}

void TDataSet::SetCurrentRecord(int index) {
  // current_record_ tracks the buffer the cursor sits on, so repositioning is skipped when it is
  // already there.
  if (current_record_ == index) return;
  TRecordBuffer buffer = buffers_[index];
  // BOF and EOF flags mark an end rather than a stored record, so the cursor goes to that end.
  switch (GetBookmarkFlag(buffer)) {
    case bfCurrent:
    case bfInserted:
      InternalSetToRecord(buffer);
      break;
    case bfBOF:
      InternalFirst();
      break;
    case bfEOF:
      InternalLast();
      break;
  }
  current_record_ = index;
}

void TDataSet::UpdateCursorPos() {
  if (record_count_ > 0) SetCurrentRecord(active_record_);
}

TGetResult TDataSet::FetchRecord(TRecordBuffer buffer, TGetMode mode, bool do_check) {
  const TGetResult result = GetRecord(buffer, mode, do_check);
  // Calculated fields are filled only for records that were fetched.
  if (result == grOK) GetCalcFields(buffer);
  return result;
}

bool TDataSet::GetNextRecord() {
  // The cursor must sit on the last buffered record so gmNext fetches the one after it.
  if (record_count_ > 0) SetCurrentRecord(record_count_ - 1);
  if (FetchRecord(buffers_[record_count_], gmNext, true) != grOK) {
    CursorPosChanged();
    return false;
  }
  if (record_count_ == 0) {
    ActivateBuffers();
  } else if (record_count_ < buffer_count_) {
    ++record_count_;
  } else {
    // Full window: the first record leaves, everything moves down by one.
    MoveBuffer(0, record_count_);
    if (active_record_ > 0) --active_record_;
  }
  current_record_ = record_count_ - 1;
  return true;
}

bool TDataSet::GetPriorRecord() {
  // The cursor must sit on the first buffered record so gmPrior fetches the one before it.
  if (record_count_ > 0) SetCurrentRecord(0);
  if (FetchRecord(buffers_[record_count_], gmPrior, true) != grOK) {
    CursorPosChanged();
    return false;
  }
  if (record_count_ == 0) {
    ActivateBuffers();
  } else {
    // The new record goes in front; in a full window the last one leaves.
    MoveBuffer(record_count_, 0);
    if (record_count_ < buffer_count_) ++record_count_;
    // The active record follows its record up by one. If that record left a full window, the index
    // stays on the last slot.
    active_record_ = std::min(active_record_ + 1, record_count_ - 1);
  }
  current_record_ = 0;
  return true;
}

int TDataSet::GetNextRecords() {
  int count = 0;
  while (record_count_ < buffer_count_ && GetNextRecord()) ++count;
  return count;
}

int TDataSet::GetPriorRecords() {
  int count = 0;
  while (record_count_ < buffer_count_ && GetPriorRecord()) ++count;
  return count;
}

void TDataSet::Resync(TResyncMode mode) {
  TRecordBuffer scratch = buffers_[record_count_];
  // rmExact requires the cursor's own record and raises otherwise. Otherwise the current, next or
  // prior record is accepted in that order, and if none exists the window is emptied.
  if (mode & rmExact) {
    CursorPosChanged();
    if (FetchRecord(scratch, gmCurrent, true) != grOK) DatabaseError(kRecordNotFound, Name());
  } else if (FetchRecord(scratch, gmCurrent, false) != grOK &&
             FetchRecord(scratch, gmNext, false) != grOK &&
             FetchRecord(scratch, gmPrior, false) != grOK) {
    ClearBuffers();
    DataEvent(deDataSetChange, 0);
    return;
  }
  // before is how many records to place ahead of the active one: half the window with rmCenter
  // (window 5 gives 2); otherwise the active record keeps its index.
  int before = (mode & rmCenter) ? (buffer_count_ - 1) / 2 : active_record_;
  // The fetched scratch buffer becomes the only record, at index 0.
  MoveBuffer(record_count_, 0);
  ActivateBuffers();
  try {
    while (before > 0 && GetPriorRecord()) --before;
    // After up to `before` prior records, the rest is filled with later records. If data ran out,
    // the second GetPriorRecords uses the leftover room.
    GetNextRecords();
    GetPriorRecords();
  } catch (...) {
    // Links hear of the partly filled window even when a fetch fails.
    DataEvent(deDataSetChange, 0);
    throw;
  }
  DataEvent(deDataSetChange, 0);
}

TRecordBuffer TDataSet::ActiveBuffer() const {
  if (record_count_ == 0 || buffers_.empty()) return nullptr;
  return buffers_[active_record_];
}

TRecordBuffer TDataSet::CurrentRecordBuffer() const {
  // Inside calc-field or filter callbacks, field reads use the buffer under evaluation, not the
  // active one.
  switch (state_) {
    case dsCalcFields:
      return calc_buffer_;
    case dsFilter:
      return filter_buffer_;
    default:
      return ActiveBuffer();
  }
}

// ---------------------------------------------------------------------------
// Navigation

void TDataSet::First() {
  // A pending edit is posted or cancelled before moving.
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  try {
    InternalFirst();
    GetNextRecord();
    GetNextRecords();
  } catch (...) {
    bof_ = true;
    DataEvent(deDataSetChange, 0);
    throw;
  }
  // Set after fetching, because ActivateBuffers inside GetNextRecord clears bof_.
  bof_ = true;
  DataEvent(deDataSetChange, 0);
  DoAfterScroll();
}

void TDataSet::Last() {
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  try {
    InternalLast();
    GetPriorRecord();
    GetPriorRecords();
  } catch (...) {
    eof_ = true;
    DataEvent(deDataSetChange, 0);
    throw;
  }
  // Set after fetching, because ActivateBuffers inside GetPriorRecord clears eof_.
  eof_ = true;
  DataEvent(deDataSetChange, 0);
  DoAfterScroll();
}

int TDataSet::MoveBy(int distance) {
  CheckBrowseMode();
  int moved = 0;
  DoBeforeScroll();
  // At an end in the direction of travel nothing moves: no deDataSetScroll and no AfterScroll,
  // though BeforeScroll already fired.
  if ((distance > 0 && !eof_) || (distance < 0 && !bof_)) {
    bof_ = false;
    eof_ = false;
    int scroll = 0;  // how far the buffered records moved
    try {
      while (distance > 0) {
        if (active_record_ < record_count_ - 1) {
          ++active_record_;
        } else {
          // A fetch into a full window shifts the records down by one; a fetch that only grows the
          // window leaves them in place. Example: MoveBy(2) from the last slot of a full window of
          // 3 gives scroll -2.
          const bool full = record_count_ >= buffer_count_;
          if (!GetNextRecord()) {
            eof_ = true;
            break;
          }
          if (full) --scroll;
          active_record_ = record_count_ - 1;
        }
        --distance;
        ++moved;
      }
      while (distance < 0) {
        if (active_record_ > 0) {
          --active_record_;
        } else {
          if (!GetPriorRecord()) {
            bof_ = true;
            break;
          }
          // GetPriorRecord always puts the new record in front, so the records move up by one.
          ++scroll;
          active_record_ = 0;
        }
        ++distance;
        --moved;
      }
    } catch (...) {
      // Sent even on failure so links follow the buffers that already moved.
      DataEvent(deDataSetScroll, scroll);
      throw;
    }
    DataEvent(deDataSetScroll, scroll);
    DoAfterScroll();
  }
  // The signed count actually moved. Example: MoveBy(5) with only 2 records left returns 2 and
  // sets eof_.
  return moved;
}

// ---------------------------------------------------------------------------
// Editing

void TDataSet::CheckBrowseMode() {
  CheckActive();
  // Links flush first. Then modified_ decides between Post and Cancel, because UpdateRecord lets
  // controls write their pending values.
  DataEvent(deCheckBrowseMode, 0);
  switch (state_) {
    case dsEdit:
    case dsInsert:
      UpdateRecord();
      if (modified_) {
        Post();
      } else {
        Cancel();
      }
      break;
    case dsSetKey:
      Post();
      break;
    default:
      break;
  }
}

void TDataSet::UpdateRecord() {
  if (!IsEditMode(state_)) DatabaseError(kNotEditing, Name());
  DataEvent(deUpdateRecord, 0);
}

void TDataSet::Edit() {
  // Editing an already editing or inserting dataset does nothing; an empty dataset inserts
  // instead.
  if (state_ == dsEdit || state_ == dsInsert) return;
  if (record_count_ == 0) {
    Insert();
    return;
  }
  CheckBrowseMode();
  CheckCanModify();
  Fire(BeforeEdit);
  // The cursor must be on the active record before InternalEdit; OnEditError may retry it.
  UpdateCursorPos();
  CheckOperation([this] { InternalEdit(); }, OnEditError);
  GetCalcFields(ActiveBuffer());
  SetState(dsEdit);
  DataEvent(deRecordChange, 0);
  Fire(AfterEdit);
}

void TDataSet::InitRecord(TRecordBuffer buffer) {
  InternalInitRecord(buffer);
  ClearCalcFields(buffer);
  SetBookmarkFlag(buffer, bfInserted);
}

void TDataSet::BeginInsertAppend() {
  CheckBrowseMode();
  CheckCanModify();
  // A new record is not a move to another record: no scroll events.
  Fire(BeforeInsert);
}

void TDataSet::EndInsertAppend() {
  SetState(dsInsert);
  try {
    Fire(OnNewRecord);
    AfterNewRecord();
  } catch (...) {
    // If OnNewRecord fails, the new record is abandoned by returning to browse and re-reading the
    // window around the cursor.
    UpdateCursorPos();
    SetState(dsBrowse);
    Resync(0);
    throw;
  }
  // Defaults set by OnNewRecord do not count as a change.
  modified_ = false;
  DataEvent(deDataSetChange, 0);
  Fire(AfterInsert);
}

void TDataSet::Insert() {
  BeginInsertAppend();
  const bool empty = record_count_ == 0;
  TBookmark before;
  if (!empty) before = GetBookmarkData(ActiveBuffer());
  // The spare buffer moves into the active slot. Example: [A,B,C] with spare S and active 1
  // becomes [A,S,B,C]; in a full window C falls out.
  MoveBuffer(record_count_, active_record_);
  TRecordBuffer buffer = buffers_[active_record_];
  InitRecord(buffer);
  if (empty) {
    SetBookmarkFlag(buffer, bfBOF);
  } else {
    // The new record carries the bookmark of the record it was inserted before; in an empty
    // dataset it is flagged bfBOF instead.
    SetBookmarkData(buffer, before);
  }
  if (record_count_ < buffer_count_) ++record_count_;
  bof_ = false;
  eof_ = false;
  CursorPosChanged();
  InternalInsert();
  EndInsertAppend();
}

void TDataSet::Append() {
  BeginInsertAppend();
  // Append discards the window and rebuilds it around one new record flagged bfEOF.
  ClearBuffers();
  TRecordBuffer buffer = buffers_[0];
  InitRecord(buffer);
  SetBookmarkFlag(buffer, bfEOF);
  record_count_ = 1;
  bof_ = false;
  // SetCurrentRecord turns bfEOF into InternalLast, so gmPrior fetches the last stored records in
  // front of the new one, which stays active.
  GetPriorRecords();
  InternalInsert();
  EndInsertAppend();
}

void TDataSet::CheckRequiredFields() {
  for (TField* field : fields_) {
    // Only editable data fields are checked; the first null one raises an error naming it.
    if (field->Required() && !field->ReadOnly() && field->FieldKind() == fkData &&
        field->IsNull()) {
      DatabaseError(FormatMessage(kFieldRequired, {field->DisplayName()}));
    }
  }
}

void TDataSet::Post() {
  // Pending control values are written first; UpdateRecord raises outside an edit state.
  UpdateRecord();
  if (state_ != dsEdit && state_ != dsInsert) return;
  DataEvent(deCheckBrowseMode, 0);
  Fire(BeforePost);
  CheckOperation(
      [this] {
        CheckRequiredFields();
        // Inserted records are written without repositioning the cursor; edits need it on the
        // active record.
        if (state_ == dsEdit) UpdateCursorPos();
        InternalPost();
      },
      OnPostError);
  SetState(dsBrowse);
  // The window is re-read around the cursor so the stored record is shown.
  Resync(0);
  Fire(AfterPost);
}

void TDataSet::Cancel() {
  if (state_ != dsEdit && state_ != dsInsert) return;
  DataEvent(deCheckBrowseMode, 0);
  Fire(BeforeCancel);
  // Cancelling an insert removes a record from view and so fires scroll events; cancelling an edit
  // does not.
  const bool scroll_events = state_ == dsInsert;
  if (scroll_events) DoBeforeScroll();
  UpdateCursorPos();
  InternalCancel();
  SetState(dsBrowse);
  Resync(0);
  Fire(AfterCancel);
  if (scroll_events) DoAfterScroll();
}

void TDataSet::Delete() {
  CheckActive();
  if (state_ == dsInsert || state_ == dsSetKey) {
    // Deleting a record still being inserted just cancels it.
    Cancel();
    return;
  }
  if (record_count_ == 0) DatabaseError(kDataSetEmpty, Name());
  DataEvent(deCheckBrowseMode, 0);
  Fire(BeforeDelete);
  DoBeforeScroll();
  CheckOperation(
      [this] {
        UpdateCursorPos();
        InternalDelete();
      },
      OnDeleteError);
  SetState(dsBrowse);
  // The window is refilled around wherever the cursor stands after the deletion.
  Resync(0);
  Fire(AfterDelete);
  DoAfterScroll();
}

void TDataSet::Refresh() {
  Fire(BeforeRefresh);
  CheckBrowseMode();
  // The cursor is put on the active record so Resync rebuilds the window around it, also when the
  // refresh fails.
  UpdateCursorPos();
  try {
    InternalRefresh();
  } catch (...) {
    Resync(0);
    throw;
  }
  Resync(0);
  Fire(AfterRefresh);
}

// ---------------------------------------------------------------------------
// Bookmarks, searching, filtering

bool TDataSet::BookmarkAvailable() const {
  // Only buffers flagged bfCurrent count; inserted records and end markers yield no bookmark.
  return (state_ == dsBrowse || state_ == dsEdit || state_ == dsInsert) && !IsEmpty() &&
         ActiveBuffer() != nullptr && GetBookmarkFlag(ActiveBuffer()) == bfCurrent;
}

TBookmark TDataSet::GetBookmark() const {
  // Returns an empty bookmark when none is available, which GotoBookmark ignores.
  if (!BookmarkAvailable()) return {};
  return GetBookmarkData(ActiveBuffer());
}

void TDataSet::GotoBookmark(const TBookmark& bookmark) {
  if (bookmark.empty()) return;
  CheckBrowseMode();
  DoBeforeScroll();
  InternalGotoBookmark(bookmark);
  // Centres the window on the target and raises when the record no longer exists.
  Resync(rmExact | rmCenter);
  DoAfterScroll();
}

bool TDataSet::BookmarkValid(const TBookmark& /*bookmark*/) const { return false; }

int TDataSet::CompareBookmarks(const TBookmark& /*a*/, const TBookmark& /*b*/) const { return 0; }

bool TDataSet::Locate(const std::string& /*key_fields*/, const std::vector<Variant>& /*values*/,
                      TLocateOptions /*options*/) {
  return false;
}

std::vector<Variant> TDataSet::Lookup(const std::string& /*key_fields*/,
                                      const std::vector<Variant>& /*key_values*/,
                                      const std::string& result_fields) {
  return std::vector<Variant>(std::max<size_t>(1, SplitFieldNames(result_fields).size()),
                              VarNull{});
}

bool TDataSet::FindRecord(bool /*restart*/, bool /*go_forward*/) {
  found_ = false;
  return false;
}

void TDataSet::SetFiltered(bool on) {
  // While the dataset is closed, only the flag is stored.
  if (!Active()) {
    filtered_ = on;
    return;
  }
  CheckBrowseMode();
  // The filter is rebuilt only when the flag changes, but an open dataset always moves to its
  // first record.
  if (filtered_ != on) {
    filtered_ = on;
    UpdateFilter();
  }
  First();
}

void TDataSet::SetFilterText(const std::string& text) {
  if (Active()) CheckBrowseMode();
  filter_text_ = text;
  if (Active() && filtered_) {
    UpdateFilter();
    First();
  }
}

void TDataSet::SetFilterOptions(TFilterOptions options) {
  if (Active()) CheckBrowseMode();
  filter_options_ = options;
  if (Active() && filtered_) {
    UpdateFilter();
    First();
  }
}

void TDataSet::SetOnFilterRecord(TFilterRecordEvent handler) {
  const bool had = static_cast<bool>(on_filter_record_);
  if (Active()) CheckBrowseMode();
  on_filter_record_ = std::move(handler);
  if (!Active()) return;
  // Filtering is rebuilt only when a handler is added or removed; replacing one handler with
  // another only moves to the first record.
  if (had != static_cast<bool>(on_filter_record_)) UpdateFilter();
  if (filtered_) First();
}

bool TDataSet::RecordPassesFilterHandler(TRecordBuffer buffer) {
  if (!on_filter_record_) return true;
  // dsFilter makes field reads use filter_buffer_, and the temporary state holds data events until
  // RestoreState.
  const TDataSetState saved = SetTempState(dsFilter);
  filter_buffer_ = buffer;
  bool accept = true;
  try {
    on_filter_record_(*this, accept);
  } catch (...) {
    // An exception from the handler goes to the global exception handler, and the record's fate
    // rests on whatever accept held when it was thrown.
    InternalHandleException();
  }
  RestoreState(saved);
  return accept;
}

}  // namespace platform
