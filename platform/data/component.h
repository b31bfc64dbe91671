// TComponent: the base of every named, owned object of the dataset framework
// and the application (datasets, data sources, fields, database components).
//
// A component has a name and an owner. The owner destroys what it owns, in
// reverse order of creation, and tells its other components when one goes
// away. A component that refers to another one outside its owner asks for a
// free notification, so it hears of that component's destruction and can drop
// the pointer.
//
// Loading mirrors how a stored form is read: every component of the tree is
// first given its stored properties while it is "reading" (properties such as
// Active or Connected are then only remembered), and afterwards each one
// finishes loading in creation order through Loaded(), which applies the
// remembered values.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

enum TOperation : uint8_t { opInsert, opRemove };

enum TComponentStateFlag : uint16_t {
  csLoading = 1 << 0,
  csReading = 1 << 1,
  csDestroying = 1 << 2,
  csDesigning = 1 << 3,
};
using TComponentState = uint16_t;

class TComponent {
 public:
  explicit TComponent(TComponent* owner = nullptr);
  virtual ~TComponent();

  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  const std::string& Name() const { return name_; }
  // Names are unique among the components of one owner (compared without
  // regard to ASCII case); an empty name is always allowed.
  virtual void SetName(const std::string& name);

  TComponent* Owner() const { return owner_; }
  int ComponentCount() const { return static_cast<int>(components_.size()); }
  TComponent* Components(int index) const { return components_.at(index); }
  // The owned component of that name, or nullptr.
  TComponent* FindComponent(const std::string& name) const;

  TComponentState ComponentState() const { return state_; }
  bool IsLoading() const { return (state_ & csLoading) != 0; }
  bool IsReading() const { return (state_ & csReading) != 0; }
  bool IsDestroying() const { return (state_ & csDestroying) != 0; }

  // Asks to be told (Notification(component, opRemove)) when `component` is
  // destroyed. Either side may go first; the link is dropped both ways.
  void FreeNotification(TComponent* component);
  void RemoveFreeNotification(TComponent* component);

  // Marks the component and everything it owns as loading and reading.
  void BeginLoading();
  // Ends the reading phase for the tree, then finishes loading each owned
  // component in creation order and this one last.
  void EndLoading();

 protected:
  // Called when a component this one owns or watches is inserted or removed.
  virtual void Notification(TComponent* component, TOperation operation);
  // Called once the stored properties have been read. Overrides apply the
  // remembered values after calling the base, which ends the loading state.
  virtual void Loaded();
  // Destroys every owned component now. A subclass whose owned components
  // refer back to it calls this from its own destructor, while its members
  // still exist.
  void DestroyComponents();
  void SetDestroying();

 private:
  void InsertComponent(TComponent* component);
  void RemoveComponent(TComponent* component);
  void SetReadingFlagsRecursively(bool on);

  std::string name_;
  TComponent* owner_ = nullptr;
  std::vector<TComponent*> components_;
  std::vector<TComponent*> free_notifies_;
  TComponentState state_ = 0;
};

}  // namespace platform
