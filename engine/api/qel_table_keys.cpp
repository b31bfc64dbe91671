// TQELTable's key buffers and key searches: the set-key state (SetKey,
// EditKey, and Post and Cancel ending it), the key's exclusive flag and
// field count, and GotoKey, GotoNearest, FindKey and FindNearest.
#include "engine/api/qel_table.h"

#include <cstring>

#include "engine/api/qel_table_internal.h"
#include "engine/codec/qel_exception.h"
#include "engine/core/values/scan_kind.h"
#include "platform/data/field.h"

namespace qel {

using platform::TField;
using table_internal::kKeyAreaSize;
using table_internal::ReadCount;

// Each key buffer holds a record image followed by a small key area, so the area starts at the
// cursor's record size. Throws 10286 when there is no cursor.
int32_t TQELTable::KeyOffset() const {
  if (Cursor() == nullptr) throw EQELException(10286, "Nil pointer occured");
  return Cursor()->RecordSize();
}

// Zeroing the key area clears three things: the assigned flag at its first byte, the exclusive
// flag at the second, and the field count written from the third. A cleared buffer therefore
// restricts nothing.
void TQELTable::ClearKeyBuffer(uint8_t* buffer) const {
  Cursor()->InitRecord(buffer, false);
  std::memset(buffer + KeyOffset(), 0, kKeyAreaSize);
}

void TQELTable::BeginKeyEdit(KeyBufferIndex index, bool clear) {
  CheckBrowseMode();
  uint8_t* buffer = KeyBuffer(index);
  // The whole buffer, record and key area together, is saved first. Cancel can then put back field
  // values, flags and count in one copy.
  std::memcpy(KeyBuffer(kSavedKey), buffer, static_cast<size_t>(KeyOffset() + kKeyAreaSize));
  if (clear) ClearKeyBuffer(buffer);
  editing_key_ = index;
  SetKeyRecord(buffer);
  SetState(platform::dsSetKey);
  // An already assigned buffer starts out modified. Without this, EditKey followed by a Post with
  // no change would write 0, and the key would count as never set.
  SetModified(buffer[KeyOffset()] != 0);
  DataEvent(platform::deDataSetChange, 0);
}

void TQELTable::Post() {
  if (State() != platform::dsSetKey) {
    TQELDataSet::Post();
    return;
  }
  // The update event goes out before Modified() is read into the assigned flag.
  DataEvent(platform::deUpdateRecord, 0);
  uint8_t* buffer = KeyBuffer(static_cast<KeyBufferIndex>(editing_key_));
  buffer[KeyOffset()] = Modified() ? 1 : 0;
  editing_key_ = -1;
  SetKeyRecord(nullptr);
  SetState(platform::dsBrowse);
  DataEvent(platform::deDataSetChange, 0);
}

void TQELTable::Cancel() {
  if (State() != platform::dsSetKey) {
    TQELDataSet::Cancel();
    return;
  }
  // Copying the saved image back undoes every edit made since BeginKeyEdit, flags and count
  // included.
  std::memcpy(KeyBuffer(static_cast<KeyBufferIndex>(editing_key_)), KeyBuffer(kSavedKey),
              static_cast<size_t>(KeyOffset() + kKeyAreaSize));
  editing_key_ = -1;
  SetKeyRecord(nullptr);
  SetState(platform::dsBrowse);
  DataEvent(platform::deDataSetChange, 0);
}

bool TQELTable::KeyExclusive() const {
  // The flags are reachable only in the set-key state. Otherwise editing_key_ is -1 and 10288 is
  // thrown.
  if (editing_key_ < 0) throw EQELException(10288, "Nil pointer occured");
  return WorkBuffer(editing_key_)[KeyOffset() + 1] != 0;
}

void TQELTable::SetKeyExclusive(bool exclusive) {
  if (editing_key_ < 0) throw EQELException(10288, "Nil pointer occured");
  WorkBuffer(editing_key_)[KeyOffset() + 1] = exclusive ? 1 : 0;
}

int32_t TQELTable::KeyFieldCount() const {
  if (editing_key_ < 0) throw EQELException(10288, "Nil pointer occured");
  return ReadCount(WorkBuffer(editing_key_) + KeyOffset());
}

void TQELTable::SetKeyFieldCount(int32_t count) {
  if (editing_key_ < 0) throw EQELException(10288, "Nil pointer occured");
  // The count is stored in host byte order from the key area's third byte. SearchKey and
  // SetCursorRange read 0, or a count above the index's field count, as every key field.
  std::memcpy(WorkBuffer(editing_key_) + KeyOffset() + 2, &count, sizeof count);
}

// Key positions map to the index's zero-based field numbers, while FieldNo is one-based, hence no
// + 1. A key column with no data field object raises an error naming the column.
TField* TQELTable::KeyField(size_t position) const {
  const std::vector<int32_t>& keys = KeyFieldNumbers();
  if (position >= keys.size()) platform::DatabaseError("Field index out of range", Name());
  const int32_t no = keys[position];
  for (TField* field : Fields()) {
    if (field->FieldKind() == platform::fkData && field->FieldNo() == no + 1) return field;
  }
  const std::string column = Cursor()->VisibleFields().at(static_cast<size_t>(no)).name;
  platform::DatabaseError("Cannot access index field '" + column + "'", Name());
}

void TQELTable::SetKeyValues(KeyBufferIndex index, const std::vector<platform::Variant>& values) {
  uint8_t* buffer = KeyBuffer(index);
  ClearKeyBuffer(buffer);
  // Under dsSetKey, with the key record pointing at the buffer, the fields' setters write into the
  // key buffer rather than the current record.
  const platform::TDataSetState saved = SetTempState(platform::dsSetKey);
  SetKeyRecord(buffer);
  try {
    for (size_t i = 0; i < values.size(); ++i) KeyField(i)->SetAsVariant(values[i]);
  } catch (...) {
    SetKeyRecord(nullptr);
    RestoreState(saved);
    throw;
  }
  SetKeyRecord(nullptr);
  RestoreState(saved);
  // Example: FindKey with two values marks the buffer assigned and stores count 2, so only the
  // first two key fields are compared.
  buffer[KeyOffset()] = 1;
  const auto count = static_cast<int32_t>(values.size());
  std::memcpy(buffer + KeyOffset() + 2, &count, sizeof count);
}

void TQELTable::SetKey() { BeginKeyEdit(kKeyBuffer, true); }
void TQELTable::EditKey() { BeginKeyEdit(kKeyBuffer, false); }

bool TQELTable::SearchKey(uint8_t comparison) {
  TQELCursor* cursor = Cursor();
  if (cursor == nullptr) throw EQELException(10296, "Nil pointer occured");
  CheckBrowseMode();
  const uint8_t* key = KeyBuffer(kKeyBuffer);
  int32_t count = ReadCount(key + KeyOffset());
  const auto all = static_cast<int32_t>(KeyFieldNumbers().size());
  // Example: on a three-field index, a stored count of 0 or 5 becomes 3.
  if (count <= 0 || count > all) count = all;
  DoBeforeScroll();
  const TQELCursor::SavedPosition saved = cursor->SavePosition();
  bool found = false;
  try {
    cursor->ClearKey();
    // Only the record part is copied. The count reaches the cursor through SetKeyCount, and
    // exclusiveness through the comparison kind.
    std::memcpy(cursor->State().KeyBuffer.data(), key, static_cast<size_t>(KeyOffset()));
    cursor->SetKeyCount(count, false);
    found = cursor->FindKey(comparison);
  } catch (...) {
    cursor->RestorePosition(saved);
    CursorPosChanged();
    throw;
  }
  // A miss puts the cursor back where it was, so a failed search leaves the current record
  // unchanged.
  if (!found) {
    cursor->RestorePosition(saved);
    CursorPosChanged();
    return false;
  }
  Resync(platform::rmExact | platform::rmCenter);
  DoAfterScroll();
  return true;
}

bool TQELTable::GotoKey() { return SearchKey(skEqual); }

void TQELTable::GotoNearest() {
  CheckBrowseMode();
  const bool exclusive = KeyBuffer(kKeyBuffer)[KeyOffset() + 1] != 0;
  // Exclusive asks for the first key above, otherwise the first key not below. When there is none,
  // the table moves to its last record.
  if (!SearchKey(exclusive ? skGreater : skGreaterOrEqual)) Last();
}

bool TQELTable::FindKey(const std::vector<platform::Variant>& values) {
  CheckBrowseMode();
  // FindKey and FindNearest overwrite the key buffer, so values set earlier through SetKey are
  // lost.
  SetKeyValues(kKeyBuffer, values);
  return GotoKey();
}

void TQELTable::FindNearest(const std::vector<platform::Variant>& values) {
  CheckBrowseMode();
  SetKeyValues(kKeyBuffer, values);
  GotoNearest();
}

}  // namespace qel
