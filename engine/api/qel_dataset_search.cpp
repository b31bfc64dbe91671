// TQELDataSet's searches: the filter expression and callback a cursor
// applies, FindFirst/FindNext over the filter, Locate and Lookup.
#include "engine/api/qel_dataset.h"

#include <algorithm>
#include <cstring>

#include "engine/api/qel_dataset_internal.h"
#include "engine/codec/qel_exception.h"
#include "engine/core/values/expression_compiler.h"
#include "engine/core/values/field_values_condition.h"
#include "engine/core/values/record_request.h"
#include "platform/data/field.h"
#include "platform/data/string_fields.h"

namespace qel {

using dataset_internal::NilPointer;
using platform::TField;
using platform::TRecordBuffer;

// Called by the framework when filtering is switched. Filtered hands the filter text and handler
// to the cursor. Unfiltered takes both away, so the cursor stops filtering entirely.
void TQELDataSet::UpdateFilter() {
  if (Filtered()) {
    InstallFilter(false);
  } else {
    RemoveFilter();
  }
}

// The `force` flag lets FindRecord install the filter for a single search while Filtered is false.
// Without it an unfiltered dataset installs nothing. Empty filter text cancels the cursor's
// expression, but the OnFilterRecord callback can still be installed on its own.
void TQELDataSet::InstallFilter(bool force) {
  TQELCursor& cursor = CheckedCursor(10269);
  if (!Filtered() && !force) return;
  if (Filter().empty()) {
    cursor.CancelFilter();
  } else {
    // The cursor takes the filter's own option bits (not a locate's).
    uint8_t options = 0;
    // Only these two platform option bits are carried over, into the cursor's own bits. Any other
    // filter option is not passed to the cursor.
    if (FilterOptions() & platform::foCaseInsensitive) options |= foCaseInsensitive;
    if (FilterOptions() & platform::foNoPartialCompare) options |= foNoPartialCompare;
    cursor.SetFilter(Filter(), options);
  }
  if (OnFilterRecord()) {
    // The lambda captures `this`, so the callback must be cleared before the dataset's cursor
    // state goes away. RemoveFilter does this.
    cursor.SetFilterCallback([this](const uint8_t* record) { return FilterRecord(record); });
  } else {
    cursor.SetFilterCallback(nullptr);
  }
  filter_installed_ = true;
}

void TQELDataSet::RemoveFilter() {
  TQELCursor& cursor = CheckedCursor(10270);
  cursor.CancelFilter();
  cursor.SetFilterCallback(nullptr);
  filter_installed_ = false;
}

// The cursor passes candidates in its record layout with no framework area. This builds a
// framework-layout copy so the handler's field objects can read it: record bytes, an all-0xFF
// bookmark (the candidate's ID is not used), flag bfCurrent, and a cleared calculated area.
bool TQELDataSet::FilterRecord(const uint8_t* record) {
  if (cursor_ == nullptr || !filter_buffer_) NilPointer(10275);
  uint8_t* candidate = filter_buffer_.data();
  std::memcpy(candidate, record, static_cast<size_t>(record_size_));
  std::memset(candidate + record_size_, 0xFF, TQELRecordID::kSize);
  candidate[record_size_ + TQELRecordID::kSize] = platform::bfCurrent;
  // The calculated area starts at cursor_buffer_size_, i.e. RecordSize+7 in the header's layout.
  // It is cleared only when calculated or lookup fields exist.
  if (CalcFieldsSize() > 0) ClearCalcArea(candidate + cursor_buffer_size_);
  return RecordPassesFilterHandler(candidate);
}

// FindFirst, FindLast, FindNext and FindPrior all arrive here. A restart moves the cursor to the
// first or last record, depending on direction. Otherwise UpdateCursorPos puts the cursor on the
// active record so the step starts from it. A temporarily installed filter is removed on every
// exit path, including exceptions.
bool TQELDataSet::FindRecord(bool restart, bool go_forward) {
  CheckBrowseMode();
  TQELCursor& cursor = CheckedCursor(10268);
  DoBeforeScroll();
  SetFound(false);
  const bool temporary = !Filtered();
  if (temporary) InstallFilter(true);
  bool found = false;
  try {
    if (restart) {
      if (go_forward) {
        cursor.First();
      } else {
        cursor.Last();
      }
    } else {
      UpdateCursorPos();
    }
    found = cursor.GetRecord(go_forward ? gdNext : gdPrior) == grFound;
  } catch (...) {
    if (temporary) RemoveFilter();
    CursorPosChanged();
    throw;
  }
  if (temporary) RemoveFilter();
  if (!found) {
    CursorPosChanged();
    return false;
  }
  // Found: the framework refills its buffers around the cursor's record, centred on it.
  Resync(platform::rmExact | platform::rmCenter);
  SetFound(true);
  DoAfterScroll();
  return true;
}

// ---------------------------------------------------------------------------
// Locate and lookup

bool TQELDataSet::CursorLocate(const std::string& key_fields,
                               const std::vector<platform::Variant>& values,
                               platform::TLocateOptions options) {
  // "ID;Lastname" becomes {"ID", "Lastname"}. Each value is converted into its own heap
  // TQELVariant, so the pointers handed to the cursor stay valid while `held` grows.
  const std::vector<std::string> names = platform::SplitFieldNames(key_fields);
  std::vector<std::unique_ptr<TQELVariant>> held;
  std::vector<const TQELVariant*> pointers;
  for (const platform::Variant& value : values) {
    held.push_back(std::make_unique<TQELVariant>());
    held.back()->AssignFromPlatformVariant(value);
    pointers.push_back(held.back().get());
  }
  uint8_t cursor_options = 0;
  if (options & platform::loCaseInsensitive) cursor_options |= loCaseInsensitive;
  if (options & platform::loPartialKey) cursor_options |= loPartialKey;
  // The filter handler may run for candidates: it sees them in the filter
  // state, as it does while browsing.
  return cursor_->Locate(names, pointers, cursor_options);
}

// On a miss or an exception the cursor's saved position is restored, so the dataset stays on the
// record it was on. Only a hit fires AfterScroll.
bool TQELDataSet::Locate(const std::string& key_fields,
                         const std::vector<platform::Variant>& key_values,
                         platform::TLocateOptions options) {
  if (!Active() || cursor_ == nullptr) {
    throw EQELException(10271, "Cannot perform LOCATE on a closed dataset");
  }
  CheckBrowseMode();
  DoBeforeScroll();
  const TQELCursor::SavedPosition saved = cursor_->SavePosition();
  bool found = false;
  try {
    found = CursorLocate(key_fields, key_values, options);
  } catch (...) {
    cursor_->RestorePosition(saved);
    CursorPosChanged();
    throw;
  }
  if (!found) {
    cursor_->RestorePosition(saved);
    CursorPosChanged();
    return false;
  }
  Resync(platform::rmExact | platform::rmCenter);
  DoAfterScroll();
  return true;
}

// Fields are read through the filter state from a separate buffer, so the active record and the
// framework's buffers are never touched. The cursor's record buffer and position, which the locate
// overwrites, are saved and restored around the search. The match is exact and case-sensitive
// because the options are 0.
std::vector<platform::Variant> TQELDataSet::Lookup(const std::string& key_fields,
                                                   const std::vector<platform::Variant>& key_values,
                                                   const std::string& result_fields) {
  std::vector<TField*> results;
  GetFieldList(results, result_fields);
  // There is always at least one slot. A closed dataset, an empty result list or a miss therefore
  // still returns one NULL.
  std::vector<platform::Variant> out(std::max<size_t>(1, results.size()), platform::VarNull{});
  if (!Active() || cursor_ == nullptr) return out;
  CheckBrowseMode();
  const CursorSnapshot snapshot = SaveCursor();
  bool found = false;
  try {
    found = CursorLocate(key_fields, key_values, 0);
    if (found) {
      uint8_t* buffer = lookup_buffer_.data();
      std::memcpy(buffer, cursor_->RecordBuffer(), static_cast<size_t>(record_size_));
      // Unlike a filter candidate, the found record's real record ID is stored. This lets
      // calculated and lookup fields see a proper bookmark.
      cursor_->RecordID().Store(buffer + record_size_);
      buffer[record_size_ + TQELRecordID::kSize] = platform::bfCurrent;
      GetCalcFields(buffer);
      const platform::TDataSetState reading = SetTempState(platform::dsFilter);
      SetFilterBuffer(buffer);
      try {
        for (size_t i = 0; i < results.size(); ++i) out[i] = results[i]->AsVariant();
      } catch (...) {
        RestoreState(reading);
        throw;
      }
      RestoreState(reading);
    }
  } catch (...) {
    RestoreCursor(snapshot);
    throw;
  }
  RestoreCursor(snapshot);
  return out;
}

}  // namespace qel
