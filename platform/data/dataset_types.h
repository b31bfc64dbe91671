// The small value types shared by the dataset framework: dataset states,
// data events, record fetch modes, bookmark flags and the option sets of
// Locate and filters.
#pragma once

#include <cstdint>
#include <vector>

namespace platform {

class TDataSet;
class TField;

// What a dataset is doing. The temporary states (calc fields, filter, new
// value, old value, current value, internal calc) are entered only for the
// duration of one callback and then left again.
enum TDataSetState : uint8_t {
  dsInactive,
  dsBrowse,
  dsEdit,
  dsInsert,
  dsSetKey,
  dsCalcFields,
  dsFilter,
  dsNewValue,
  dsOldValue,
  dsCurValue,
  dsBlockRead,
  dsInternalCalc,
  dsOpening,
};

// States in which a pending record edit exists.
inline bool IsEditMode(TDataSetState state) {
  return state == dsEdit || state == dsInsert || state == dsSetKey;
}

// Notifications a dataset sends to its data sources and data links.
enum TDataEvent : uint8_t {
  deFieldChange,      // info: the TField* that changed
  deRecordChange,     // info: the TField* or 0 for the whole record
  deDataSetChange,    // the window of records was rebuilt
  deDataSetScroll,    // info: how far the buffered records moved (see TDataLink)
  deLayoutChange,     // fields were added, removed or rearranged
  deUpdateRecord,     // a pending edit is about to be written
  deUpdateState,      // the dataset state changed
  deCheckBrowseMode,  // controls should finish their edits
  dePropertyChange,   // a property that affects the records changed
  deFieldListChange,  // the field list changed
  deFocusControl,     // info: the TField* whose control should take focus
  deParentScroll,
  deConnectChange,
  deReconcileError,
  deDisabledStateChange,
};

// How GetRecord moves the storage cursor before reading.
enum TGetMode : uint8_t { gmCurrent, gmNext, gmPrior };

enum TGetResult : uint8_t { grOK, grBOF, grEOF, grError };

// Where a record buffer stands: on a record, before the first, after the
// last, or a new record not yet posted.
enum TBookmarkFlag : uint8_t { bfCurrent, bfBOF, bfEOF, bfInserted };

// A record buffer as the storage subclass allocates it; opaque to the base.
using TRecordBuffer = uint8_t*;

// An opaque position token handed out by the storage subclass; empty means
// "no bookmark".
using TBookmark = std::vector<uint8_t>;

enum TLocateOption : uint8_t {
  loCaseInsensitive = 1,
  loPartialKey = 2,
};
using TLocateOptions = uint8_t;

enum TFilterOption : uint8_t {
  foCaseInsensitive = 1,
  foNoPartialCompare = 2,
};
using TFilterOptions = uint8_t;

// What an error handler of Post, Edit or Delete asks for.
enum TDataAction : uint8_t { daFail, daAbort, daRetry };

// How Resync rebuilds the window of records.
enum TResyncOption : uint8_t {
  rmExact = 1,   // the current record must still exist
  rmCenter = 2,  // put the active record in the middle of the window
};
using TResyncMode = uint8_t;

}  // namespace platform
