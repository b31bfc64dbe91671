// The session's named objects; see base_session.h.
#include "engine/core/sessions/base_session.h"

#include <algorithm>

#include "platform/text/identifier.h"

namespace qel {

TQELSessionNamedObject::TQELSessionNamedObject(std::string name, int32_t object_id)
    : name_(std::move(name)), object_id_(object_id) {
  // Names are cut in bytes; a 300-character name keeps its first 255.
  if (name_.size() > kMaxNameLength) name_.resize(kMaxNameLength);
}

void TQELBaseSession::AddNamedObject(std::unique_ptr<TQELSessionNamedObject> object) {
  // An object with a real ObjectID replaces any object with that ID. This also drops that ID's
  // sequence value from the context. An object with ID -1 replaces only other ID -1 objects with
  // the same name, letter case aside.
  if (object->ObjectID() != -1) {
    DeleteNamedObjectByID(object->ObjectID());
  } else {
    const std::string& name = object->Name();
    named_objects_.erase(std::remove_if(named_objects_.begin(), named_objects_.end(),
                                        [&](const auto& o) {
                                          return o->ObjectID() == -1 &&
                                                 platform::SameIdentifier(o->Name(), name);
                                        }),
                         named_objects_.end());
  }
  // Only sequence values with a real ObjectID reach the context. Since any old value was removed
  // above, the new one takes its place.
  if (const auto* sequence = dynamic_cast<const TQELSessionNamedObjectSequenceValue*>(object.get());
      sequence != nullptr && sequence->ObjectID() != -1) {
    context_.SetSequenceValue(sequence->ObjectID(), sequence->Value());
  }
  // New objects go to the end, so lookups find older objects first.
  named_objects_.push_back(std::move(object));
}

// Objects with and without an ObjectID are both searched; the first one with a matching name wins.
TQELSessionNamedObject* TQELBaseSession::FindNamedObjectByName(const std::string& name) const {
  for (const auto& o : named_objects_) {
    if (platform::SameIdentifier(o->Name(), name)) return o.get();
  }
  return nullptr;
}

TQELSessionNamedObject* TQELBaseSession::FindNamedObjectByID(int32_t object_id) const {
  for (const auto& o : named_objects_) {
    if (o->ObjectID() == object_id) return o.get();
  }
  return nullptr;
}

// Every object with this ID is removed, and the context's sequence value for it is cleared even
// when no object matched.
void TQELBaseSession::DeleteNamedObjectByID(int32_t object_id) {
  named_objects_.erase(std::remove_if(named_objects_.begin(), named_objects_.end(),
                                      [&](const auto& o) { return o->ObjectID() == object_id; }),
                       named_objects_.end());
  context_.RemoveSequenceValue(object_id);
}

}  // namespace qel
