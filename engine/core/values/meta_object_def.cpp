// TQELMetaObjectDef and TQELMetaObjectDefs; see meta_object_def.h.
#include "engine/core/values/meta_object_def.h"

#include <stdexcept>

#include "engine/codec/qel_exception.h"
#include "engine/core/values/def_stream.h"
#include "platform/text/identifier.h"

namespace qel {

// Cutting the name here means its length always fits the single length byte that SaveToStream
// writes.
void TQELMetaObjectDef::SetName(std::string_view name) { name_ = LimitDefName(name); }

// Copies only the base part: name and ObjectID. Self-assignment returns at once.
void TQELMetaObjectDef::Assign(const TQELMetaObjectDef& source) {
  if (&source == this) return;
  name_ = source.name_;
  object_id_ = source.object_id_;
}

// The length, bytes and ID are read into locals and stored only after all three reads succeed, so
// a failed read leaves the name and ID unchanged.
void TQELMetaObjectDef::LoadFromStream(TQELValueStream& stream) {
  uint8_t length = ReadDefU8(stream, 10166);
  std::string name(length, '\0');
  ReadDefBytes(stream, name.data(), length, 10167);
  int32_t id = ReadDefI32(stream, 10169);
  name_ = std::move(name);
  object_id_ = id;
}

// Write codes 10164, 10165 and 10168 differ from the read codes in LoadFromStream, so a failure
// shows which element and which direction failed.
void TQELMetaObjectDef::SaveToStream(TQELValueStream& stream) const {
  WriteDefU8(stream, static_cast<uint8_t>(name_.size()), 10164);
  WriteDefBytes(stream, name_.data(), static_cast<int64_t>(name_.size()), 10165);
  WriteDefI32(stream, object_id_, 10168);
}

// The check runs before the push, so a null or refused definition is never added. After the
// append, Count() - 1 is the new position.
int32_t TQELMetaObjectDefs::Add(std::unique_ptr<TQELMetaObjectDef> def) {
  CheckAccepted(def.get());
  items_.push_back(std::move(def));
  return Count() - 1;
}

// The base list always throws here, so AddCopyOf, and with it Assign, works only in a subclass
// that overrides CreateAndAdd.
TQELMetaObjectDef& TQELMetaObjectDefs::CreateAndAdd() {
  throw EQELException(30339, "The method '%s' not overrided in class '%s'",
                      {"InternalAddCreated", ClassName()});
}

// stream_count_ is set to 0 before the read, so a failed read leaves 0 rather than the previous
// count. Subclasses then read stream_count_ definitions.
void TQELMetaObjectDefs::LoadFromStream(TQELValueStream& stream) {
  Clear();
  stream_count_ = 0;
  stream_count_ = ReadDefCount(stream, 10159);
}

// Saves only the count; WriteCount takes its count as a parameter, so a subclass may write a count
// other than Count().
void TQELMetaObjectDefs::SaveToStream(TQELValueStream& stream) const {
  WriteCount(stream, Count());
}

void TQELMetaObjectDefs::WriteCount(TQELValueStream& stream, int32_t count) const {
  WriteDefI32(stream, count, 10158);
}

// Repeats are found on the source before Clear, and the self check keeps Clear from emptying the
// source. Copies made before the repeat stay: for names A, B, a, repeated is 2, so A and B are
// copied and then 10424 is raised.
void TQELMetaObjectDefs::Assign(const TQELMetaObjectDefs& source) {
  if (&source == this) return;
  const int32_t repeated = source.FirstRepeatedName();
  Clear();
  for (size_t i = 0; i < source.items_.size(); ++i) {
    const TQELMetaObjectDef& def = *source.items_[i];
    if (static_cast<int32_t>(i) == repeated) {
      throw EQELException(10424, "Duplicate field name %s", {def.Name()});
    }
    AddCopyOf(def);
  }
}

// Each named entry is compared with every earlier one, so the first repeat found is the lowest
// later position. A non-empty name never matches an empty earlier one because their lengths
// differ.
int32_t TQELMetaObjectDefs::FirstRepeatedName() const {
  // Every cursor open copies its table's lists, so this runs often: names of
  // different lengths never match, which settles most pairs without folding.
  for (size_t i = 1; i < items_.size(); ++i) {
    const std::string& name = items_[i]->Name();
    if (name.empty()) continue;
    for (size_t j = 0; j < i; ++j) {
      const std::string& earlier = items_[j]->Name();
      if (earlier.size() == name.size() && platform::SameIdentifier(earlier, name)) {
        return static_cast<int32_t>(i);
      }
    }
  }
  return -1;
}

TQELMetaObjectDef& TQELMetaObjectDefs::AddCopyOf(const TQELMetaObjectDef& source) {
  TQELMetaObjectDef& copy = CreateAndAdd();
  copy.Assign(source);
  return copy;
}

// The limit is Count(), so only existing positions are accepted.
void TQELMetaObjectDefs::Delete(int32_t index) {
  CheckIndex(index, Count());
  items_.erase(items_.begin() + index);
}

void TQELMetaObjectDefs::Insert(int32_t index, std::unique_ptr<TQELMetaObjectDef> def) {
  // The limit is Count() + 1, so position Count() appends at the end.
  CheckIndex(index, Count() + 1);
  CheckAccepted(def.get());
  items_.insert(items_.begin() + index, std::move(def));
}

// Both positions must already exist. The element is erased and then inserted at to: [A, B, C] with
// Move(0, 2) gives [B, C, A].
void TQELMetaObjectDefs::Move(int32_t from, int32_t to) {
  CheckIndex(from, Count());
  CheckIndex(to, Count());
  if (from == to) return;
  std::unique_ptr<TQELMetaObjectDef> moved = std::move(items_[from]);
  items_.erase(items_.begin() + from);
  items_.insert(items_.begin() + to, std::move(moved));
}

void TQELMetaObjectDefs::Clear() { items_.clear(); }

// The list keeps ownership; the returned reference is valid only while the definition stays in the
// list.
TQELMetaObjectDef& TQELMetaObjectDefs::Item(int32_t index) const {
  CheckIndex(index, Count());
  return *items_[index];
}

// A linear search whose first match wins, so with repeated names it returns the earliest position.
int32_t TQELMetaObjectDefs::IndexOf(std::string_view name) const {
  for (int32_t i = 0; i < Count(); ++i) {
    if (platform::SameIdentifier(items_[i]->Name(), name)) return i;
  }
  return -1;
}

TQELMetaObjectDef* TQELMetaObjectDefs::Find(std::string_view name) const {
  int32_t i = IndexOf(name);
  return i < 0 ? nullptr : items_[i].get();
}

// Unassigned definitions share ObjectID -1, so looking up -1 finds the first of them.
int32_t TQELMetaObjectDefs::IndexOfObjectID(int32_t object_id) const {
  for (int32_t i = 0; i < Count(); ++i) {
    if (items_[i]->ObjectID() == object_id) return i;
  }
  return -1;
}

TQELMetaObjectDef* TQELMetaObjectDefs::FindByObjectID(int32_t object_id) const {
  int32_t i = IndexOfObjectID(object_id);
  return i < 0 ? nullptr : items_[i].get();
}

bool TQELMetaObjectDefs::Accepts(const TQELMetaObjectDef&) const { return true; }

// A null pointer is refused the same way as a definition the list does not accept.
void TQELMetaObjectDefs::CheckAccepted(const TQELMetaObjectDef* def) const {
  if (def == nullptr || !Accepts(*def)) {
    throw std::invalid_argument(std::string(ClassName()) + " cannot hold this definition");
  }
}

// The limit is exclusive: positions 0 to limit - 1 pass.
void TQELMetaObjectDefs::CheckIndex(int32_t index, int32_t limit) const {
  if (index < 0 || index >= limit) {
    throw std::out_of_range(std::string(ClassName()) + ": position " + std::to_string(index) +
                            " out of range");
  }
}

}  // namespace qel
