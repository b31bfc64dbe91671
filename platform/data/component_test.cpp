/*
 * Tests ownership, naming, free notification and loading of TComponent through Probe, which
 * appends its destruction, its loss of a watched component and its loading to a log the fixture
 * installs. Each test checks component state and the exact order of log lines, which shows the
 * order in which the base class destroys, notifies and loads.
 */
#include "platform/data/component.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/data/database_error.h"

namespace platform {
namespace {

// Points at the current test's log only between SetUp and TearDown; probes destroyed outside that
// window log nothing.
std::vector<std::string>* g_log = nullptr;

// Records its notifications, its destruction and its loading.
class Probe : public TComponent {
 public:
  explicit Probe(TComponent* owner, std::string tag) : TComponent(owner), tag_(std::move(tag)) {}
  ~Probe() override {
    if (g_log != nullptr) g_log->push_back("destroy " + tag_);
  }
  TComponent* watched = nullptr;
  bool streamed_connected = false;
  bool connected = false;

  // While reading the value is only remembered, as a stored property would be; Loaded applies it
  // once reading has ended.
  void SetConnected(bool on) {
    if (IsReading()) {
      streamed_connected = on;
    } else {
      connected = on;
    }
  }

 protected:
  void Notification(TComponent* component, TOperation operation) override {
    TComponent::Notification(component, operation);
    if (operation == opRemove && component == watched) {
      watched = nullptr;
      if (g_log != nullptr) g_log->push_back(tag_ + " lost watched");
    }
  }
  void Loaded() override {
    // Reading has already ended before Loaded runs, so SetConnected below sets connected instead
    // of remembering the value again.
    TComponent::Loaded();
    if (g_log != nullptr) g_log->push_back("loaded " + tag_);
    if (streamed_connected) SetConnected(true);
  }

 private:
  std::string tag_;
};

class ComponentTest : public ::testing::Test {
 protected:
  void SetUp() override { g_log = &log_; }
  void TearDown() override { g_log = nullptr; }
  std::vector<std::string> log_;
};

TEST_F(ComponentTest, OwnerDestroysOwnedComponentsInReverseOrder) {
  auto* owner = new Probe(nullptr, "owner");
  auto* a = new Probe(owner, "a");
  new Probe(owner, "b");
  new Probe(a, "a1");
  EXPECT_EQ(owner->ComponentCount(), 2);
  EXPECT_EQ(a->Owner(), owner);
  // Probe's destructor body logs before the base destructor deletes owned components, so the owner
  // comes first, then b before a in reverse creation order, and a1 only as a is torn down.
  delete owner;
  // Each probe logs as its destructor starts, before its own components go.
  EXPECT_EQ(log_,
            (std::vector<std::string>{"destroy owner", "destroy b", "destroy a", "destroy a1"}));
}

TEST_F(ComponentTest, DestroyingAnOwnedComponentRemovesItAndTellsSiblings) {
  Probe owner(nullptr, "owner");
  auto* a = new Probe(&owner, "a");
  auto* b = new Probe(&owner, "b");
  b->watched = a;
  // Deleting a makes the owner remove it and notify the remaining sibling b, which drops its
  // pointer after a has logged.
  delete a;
  EXPECT_EQ(owner.ComponentCount(), 1);
  EXPECT_EQ(b->watched, nullptr);
  EXPECT_EQ(log_, (std::vector<std::string>{"destroy a", "b lost watched"}));
}

TEST_F(ComponentTest, NamesAreUniquePerOwnerIgnoringCase) {
  Probe owner(nullptr, "owner");
  auto* a = new Probe(&owner, "a");
  auto* b = new Probe(&owner, "b");
  a->SetName("QELTable1");
  EXPECT_EQ(owner.FindComponent("qeltable1"), a);
  EXPECT_EQ(owner.FindComponent("QELTable2"), nullptr);
  try {
    b->SetName("QELTABLE1");
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "A component named QELTABLE1 already exists");
  }
  // The rejected rename leaves the earlier empty name in place.
  EXPECT_EQ(b->Name(), "");
  Probe other_owner(nullptr, "other");
  Probe* c = new Probe(&other_owner, "c");
  c->SetName("QELTable1");  // another owner: allowed
  EXPECT_EQ(c->Name(), "QELTable1");
}

TEST_F(ComponentTest, FreeNotificationTellsTheWatcherEitherWayRound) {
  auto* source = new Probe(nullptr, "source");
  auto* watcher = new Probe(nullptr, "watcher");
  watcher->watched = source;
  // Neither probe has an owner, so only this link carries the notification.
  watcher->FreeNotification(source);
  delete source;
  EXPECT_EQ(watcher->watched, nullptr);
  EXPECT_EQ(log_, (std::vector<std::string>{"destroy source", "watcher lost watched"}));

  // The watcher going first must not leave a dangling entry behind.
  log_.clear();
  auto* second = new Probe(nullptr, "second");
  watcher->watched = second;
  watcher->FreeNotification(second);
  // The watcher's destructor erases itself from second's list, so deleting second afterwards
  // notifies nobody.
  delete watcher;
  delete second;
  EXPECT_EQ(log_, (std::vector<std::string>{"destroy watcher", "destroy second"}));
}

TEST_F(ComponentTest, RemovedFreeNotificationIsNotSent) {
  Probe source(nullptr, "source");
  {
    auto* s2 = new Probe(nullptr, "s2");
    source.watched = s2;
    source.FreeNotification(s2);
    source.RemoveFreeNotification(s2);
    delete s2;
  }
  // watched still holds the deleted pointer; it is only compared here, never followed.
  EXPECT_NE(source.watched, nullptr) << "no notification after removal";
}

TEST_F(ComponentTest, StoredValuesAreAppliedWhenLoadingEndsInCreationOrder) {
  Probe form(nullptr, "form");
  auto* db = new Probe(&form, "db");
  auto* table = new Probe(&form, "table");
  form.BeginLoading();
  EXPECT_TRUE(form.IsLoading());
  EXPECT_TRUE(table->IsReading());
  // Both calls come while reading, so they only set streamed_connected.
  table->SetConnected(true);
  db->SetConnected(true);
  EXPECT_FALSE(db->connected);
  EXPECT_FALSE(table->connected);
  form.EndLoading();
  EXPECT_TRUE(db->connected);
  EXPECT_TRUE(table->connected);
  EXPECT_FALSE(table->IsLoading());
  EXPECT_FALSE(form.IsLoading());
  // Owned components finish loading in creation order and the owner last.
  EXPECT_EQ(log_, (std::vector<std::string>{"loaded db", "loaded table", "loaded form"}));
}

}  // namespace
}  // namespace platform
