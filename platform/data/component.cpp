/*
 * Keeps the ownership tree and the watch links between components. Each component holds the
 * components it owns and the components linked to it for free notification; insertion, removal and
 * destruction update both sides and send opInsert or opRemove. Loading marks the whole tree as
 * reading, then clears reading and calls Loaded on each owned component still present and finally
 * on the owner.
 */
#include "platform/data/component.h"

#include <algorithm>
#include <exception>

#include "platform/data/database_error.h"
#include "platform/data/db_messages.h"
#include "platform/text/identifier.h"

namespace platform {
namespace {

void Erase(std::vector<TComponent*>& list, TComponent* item) {
  list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

}  // namespace

TComponent::TComponent(TComponent* owner) {
  if (owner != nullptr) owner->InsertComponent(this);
}

TComponent::~TComponent() {
  // Set first so that overrides reached while watchers and owned components are told can see
  // IsDestroying.
  state_ |= csDestroying;
  // Tell everyone watching us; they unlink themselves in Notification, so
  // work on a copy.
  std::vector<TComponent*> watchers = free_notifies_;
  for (TComponent* watcher : watchers) {
    Erase(watcher->free_notifies_, this);
    watcher->Notification(this, opRemove);
  }
  free_notifies_.clear();
  // Owned components are deleted last created first; each one takes itself out of components_
  // through RemoveComponent as its own destructor runs.
  DestroyComponents();
  if (owner_ != nullptr) owner_->RemoveComponent(this);
}

void TComponent::SetName(const std::string& name) {
  if (name == name_) return;
  if (owner_ != nullptr && !name.empty()) {
    // FindComponent ignores case, so taking a sibling's name in another case throws, while
    // changing only the case of this component's own name passes because the match is this
    // component.
    TComponent* other = owner_->FindComponent(name);
    if (other != nullptr && other != this) {
      throw EDatabaseError(FormatMessage(kDuplicateName, {name}));
    }
  }
  name_ = name;
}

TComponent* TComponent::FindComponent(const std::string& name) const {
  if (name.empty()) return nullptr;
  for (TComponent* c : components_) {
    if (SameIdentifier(c->name_, name)) return c;
  }
  return nullptr;
}

void TComponent::FreeNotification(TComponent* component) {
  if (component == nullptr || component == this) return;
  // The link is kept on both sides, each entry at most once, so whichever component is destroyed
  // first erases itself from the other's list.
  if (std::find(free_notifies_.begin(), free_notifies_.end(), component) == free_notifies_.end()) {
    free_notifies_.push_back(component);
  }
  if (std::find(component->free_notifies_.begin(), component->free_notifies_.end(), this) ==
      component->free_notifies_.end()) {
    component->free_notifies_.push_back(this);
  }
}

void TComponent::RemoveFreeNotification(TComponent* component) {
  if (component == nullptr) return;
  Erase(free_notifies_, component);
  Erase(component->free_notifies_, this);
}

void TComponent::SetReadingFlagsRecursively(bool on) {
  if (on) {
    state_ |= csLoading | csReading;
  } else {
    state_ &= static_cast<TComponentState>(~csReading);
  }
  for (TComponent* c : components_) c->SetReadingFlagsRecursively(on);
}

void TComponent::BeginLoading() { SetReadingFlagsRecursively(true); }

void TComponent::EndLoading() {
  SetReadingFlagsRecursively(false);
  // Loaded() of one component may create or destroy others; walk a snapshot
  // and skip the ones that disappeared.
  std::vector<TComponent*> snapshot = components_;
  try {
    for (TComponent* c : snapshot) {
      // A component destroyed by an earlier Loaded is no longer in components_ and is skipped
      // rather than reached through a stale pointer.
      if (std::find(components_.begin(), components_.end(), c) == components_.end()) continue;
      if (c->IsLoading()) c->Loaded();
    }
  } catch (...) {
    // On failure the loading flag is cleared on the owned components and the owner before the
    // exception goes on, so none stays marked as loading.
    for (TComponent* c : components_) c->state_ &= static_cast<TComponentState>(~csLoading);
    state_ &= static_cast<TComponentState>(~csLoading);
    throw;
  }
  if (IsLoading()) Loaded();
}

void TComponent::Notification(TComponent* component, TOperation operation) {
  if (operation == opRemove) Erase(free_notifies_, component);
}

void TComponent::Loaded() { state_ &= static_cast<TComponentState>(~csLoading); }

void TComponent::DestroyComponents() {
  while (!components_.empty()) {
    TComponent* last = components_.back();
    delete last;  // removes itself from components_
  }
}

void TComponent::SetDestroying() { state_ |= csDestroying; }

void TComponent::InsertComponent(TComponent* component) {
  // The duplicate check runs before any link is made, so a rejected component gets no owner.
  if (!component->name_.empty() && FindComponent(component->name_) != nullptr) {
    throw EDatabaseError(FormatMessage(kDuplicateName, {component->name_}));
  }
  component->owner_ = this;
  components_.push_back(component);
  for (TComponent* c : std::vector<TComponent*>(components_)) {
    if (c != component) c->Notification(component, opInsert);
  }
  Notification(component, opInsert);
}

void TComponent::RemoveComponent(TComponent* component) {
  Erase(components_, component);
  component->owner_ = nullptr;
  // Siblings may hold pointers to it (a data source to its dataset).
  for (TComponent* c : std::vector<TComponent*>(components_)) c->Notification(component, opRemove);
  Notification(component, opRemove);
}

}  // namespace platform
