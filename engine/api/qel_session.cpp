/*
 * Keeps the engine-wide list of sessions and the sessions in it. A static module object, built
 * when the library loads, creates the registry, the list and a session named "Default", and
 * installs the session-based database access; its destructor undoes this, after which
 * TQELSessionList::Instance throws. Each session adds itself to the list when constructed and
 * leaves it when destroyed. A session tracks its registered databases, opens temporary ones by
 * name on demand, and counts opens so that CloseDatabase closes or deletes a database on the last
 * release. The list's recursive engine lock guards the list and each session's database list.
 */
#include "engine/api/qel_session.h"

#include <algorithm>

#include "engine/api/qel_database.h"
#include "engine/api/session_database_access.h"
#include "engine/codec/qel_exception.h"
#include "engine/core/sessions/database_registry.h"
#include "engine/core/values/meta_object_def.h"
#include "platform/data/database_error.h"
#include "platform/text/identifier.h"

namespace qel {

namespace {

using EngineGuard = platform::ScopedLock<platform::RecursiveMutex>;

constexpr char kDefaultSessionName[] = "Default";

}  // namespace

// The components' start-up and shut-down: the in-memory and temporary stores
// (made by the registry), the session list and the default session exist
// from the moment the engine library is loaded until it is unloaded.
struct TQELEngineModule {
  TQELEngineModule() {
    // Called only to create the registry, so its stores exist before any session does.
    TQELDatabaseRegistry::Instance();
    list = new TQELSessionList();
    // The list pointer is already set, so the default session's constructor can reach Instance()
    // and add itself to sessions_.
    list->default_session_ = new TQELSession();
    list->default_session_->SetSessionName(kDefaultSessionName);
    // Datasets reach their databases through the sessions.
    if (DefaultDatabaseAccess() == nullptr) {
      SetDefaultDatabaseAccess(&TQELSessionDatabaseAccess::Instance());
    }
    // The SQL layer's services (filter and default compilation, LASTAUTOINC,
    // providers' statements) are wired by engine/api/query/engine_wiring.cpp.
  }
  ~TQELEngineModule() {
    if (DefaultDatabaseAccess() == &TQELSessionDatabaseAccess::Instance()) {
      SetDefaultDatabaseAccess(nullptr);
    }
    // The pointer is cleared first, so the default session's destructor skips freeing its number
    // and removing itself from a list that is deleted next.
    TQELSessionList* gone = list;
    list = nullptr;
    delete gone->default_session_;
    delete gone;
  }
  // Non-null only between the module's construction and destruction; Instance() tests it.
  static inline TQELSessionList* list = nullptr;
};

namespace {
TQELEngineModule g_engine_module;
}  // namespace

// ---------------------------------------------------------------- list

TQELSessionList::TQELSessionList() = default;
TQELSessionList::~TQELSessionList() = default;

TQELSessionList& TQELSessionList::Instance() {
  if (TQELEngineModule::list == nullptr) {
    throw EQELException(20007, "Database Engine is not initialized");
  }
  return *TQELEngineModule::list;
}

TQELSession* TQELSessionList::FindSessionOrNull(const std::string& name) {
  // An empty name always means the default session and needs no lock.
  if (name.empty()) return default_session_;
  EngineGuard guard(engine_lock_);
  for (TQELSession* s : sessions_) {
    // The first session in insertion order whose name matches by SameIdentifier wins.
    if (platform::SameIdentifier(s->SessionName(), name)) return s;
  }
  return nullptr;
}

TQELSession& TQELSessionList::FindSession(const std::string& name) {
  TQELSession* found = FindSessionOrNull(name);
  if (found == nullptr) throw EQELException(20002, "Invalid session name '%s'", {name});
  return *found;
}

int32_t TQELSessionList::Count() {
  EngineGuard guard(engine_lock_);
  return static_cast<int32_t>(sessions_.size());
}

TQELSession& TQELSessionList::Session(int32_t index) {
  EngineGuard guard(engine_lock_);
  // at() throws for a bad index; a negative index becomes a huge size_t and is caught the same
  // way.
  return *sessions_.at(static_cast<size_t>(index));
}

void TQELSessionList::Add(TQELSession* session) {
  EngineGuard guard(engine_lock_);
  sessions_.push_back(session);
}

void TQELSessionList::Remove(TQELSession* session) {
  EngineGuard guard(engine_lock_);
  // Removes every occurrence; a session not in the list leaves it unchanged.
  sessions_.erase(std::remove(sessions_.begin(), sessions_.end(), session), sessions_.end());
}

int32_t TQELSessionList::TakeAutoNumber() {
  EngineGuard guard(engine_lock_);
  // Hands out the lowest free number: with 0 and 2 taken, 1 is returned and marked. It throws once
  // every bit is taken.
  for (size_t i = 0; i < auto_numbers_.size(); ++i) {
    if (!auto_numbers_.test(i)) {
      auto_numbers_.set(i);
      return static_cast<int32_t>(i);
    }
  }
  throw EQELException(20002, "Invalid session name '%s'", {"(no automatic name left)"});
}

void TQELSessionList::FreeAutoNumber(int32_t number) {
  EngineGuard guard(engine_lock_);
  // -1 is the "no number held" value and is ignored.
  if (number >= 0) auto_numbers_.reset(static_cast<size_t>(number));
}

// ---------------------------------------------------------------- session

TQELSession::TQELSession(platform::TComponent* owner) : platform::TComponent(owner) {
  // A new session may not join an owner that already has an auto-named session.
  if (owner != nullptr) {
    for (int i = 0; i < owner->ComponentCount(); ++i) {
      auto* other = dynamic_cast<TQELSession*>(owner->Components(i));
      if (other != nullptr && other != this && other->AutoSessionName()) {
        const std::string name = other->SessionName();
        // The half-made component must leave its owner before it fails.
        SetDestroying();
        platform::DatabaseError(
            "Cannot add a session to the form or data-module while session '" + name +
            "' has AutoSessionName enabled");
      }
    }
  }
  // The session joins the list only after the owner check has passed.
  TQELSessionList::Instance().Add(this);
}

TQELSession::~TQELSession() {
  SetDestroying();
  try {
    // Deactivating deletes the temporary databases and closes the others.
    SetActive(false);
  } catch (...) {
    // A destructor reports nothing.
  }
  // Components that stay behind lose their session.
  for (TQELDatabase* d : std::vector<TQELDatabase*>(databases_)) {
    d->session_ = nullptr;
    if (d->temporary_) delete d;
  }
  databases_.clear();
  // The list is null only while the module is tearing down.
  if (TQELEngineModule::list != nullptr) {
    TQELEngineModule::list->FreeAutoNumber(auto_number_);
    TQELEngineModule::list->Remove(this);
  }
}

void TQELSession::EnsureActive() {
  if (!active_) SetActive(true);
}

void TQELSession::SetActive(bool active) {
  // While the component is being read, the value is only stored; Loaded applies it.
  if (IsReading()) {
    stored_active_ = active;
    return;
  }
  if (active == active_) return;
  TQELSessionList& list = TQELSessionList::Instance();
  EngineGuard guard(list.EngineLock());
  if (active) {
    // OnStartup runs while active_ is still false, so it may still set the session name before the
    // check below.
    if (OnStartup) OnStartup(*this);
    if (session_name_.empty()) platform::DatabaseError("Session name missing", Name());
    // A non-default session first brings up the default one; the default session skips this step,
    // so nothing recurses.
    if (this != &list.DefaultSession()) list.DefaultSession().EnsureActive();
    active_ = true;
    return;
  }
  // Temporary components go; the others are closed.
  for (TQELDatabase* d : std::vector<TQELDatabase*>(databases_)) {
    if (d->temporary_) {
      delete d;
    } else {
      d->Close();
    }
  }
  active_ = false;
}

void TQELSession::SetSessionName(const std::string& name) {
  // setting_auto_name_ lets ApplyAutoName through while every other caller is refused.
  if (auto_session_name_ && !setting_auto_name_) {
    platform::DatabaseError("Cannot modify SessionName while AutoSessionName is enabled", Name());
  }
  if (active_) {
    platform::DatabaseError("Cannot perform this operation on an active session", Name());
  }
  if (name == session_name_) return;
  TQELSessionList& list = TQELSessionList::Instance();
  // The lookup is skipped for an empty name, since FindSessionOrNull("") would return the default
  // session and report a false duplicate.
  TQELSession* other = name.empty() ? nullptr : list.FindSessionOrNull(name);
  if (other != nullptr && other != this && !name.empty()) {
    platform::DatabaseError("Duplicate session name '" + name + "'", Name());
  }
  session_name_ = name;
}

void TQELSession::SetAutoSessionName(bool on) {
  if (on == auto_session_name_) return;
  if (on) {
    // Enabling is refused if the owner holds any other session.
    if (Owner() != nullptr) {
      for (int i = 0; i < Owner()->ComponentCount(); ++i) {
        auto* other = dynamic_cast<TQELSession*>(Owner()->Components(i));
        if (other != nullptr && other != this) {
          platform::DatabaseError(
              "Cannot enable AutoSessionName property with more than one session on a form or "
              "data-module",
              Name());
        }
      }
    }
    auto_session_name_ = true;
    // The number is taken before the name is built from it.
    auto_number_ = TQELSessionList::Instance().TakeAutoNumber();
    ApplyAutoName();
    return;
  }
  auto_session_name_ = false;
  TQELSessionList::Instance().FreeAutoNumber(auto_number_);
  auto_number_ = -1;
}

void TQELSession::ApplyAutoName() {
  if (!auto_session_name_) return;
  // For example, a component named "Session1" holding number 0 gets "Session1_1".
  const std::string name = Name() + "_" + std::to_string(auto_number_ + 1);
  setting_auto_name_ = true;
  try {
    SetSessionName(name);
  } catch (...) {
    // The flag is reset on failure too, so later manual renames are still refused.
    setting_auto_name_ = false;
    throw;
  }
  setting_auto_name_ = false;
  // The owner's database components follow the session.
  if (Owner() != nullptr) {
    for (int i = 0; i < Owner()->ComponentCount(); ++i) {
      auto* d = dynamic_cast<TQELDatabase*>(Owner()->Components(i));
      // The owner's databases are renamed only where they differ.
      if (d != nullptr && d->SessionName() != name) d->SetSessionName(name);
    }
  }
}

void TQELSession::SetName(const std::string& name) {
  platform::TComponent::SetName(name);
  // Renaming the component rebuilds the automatic session name.
  if (auto_session_name_) ApplyAutoName();
}

void TQELSession::Loaded() {
  platform::TComponent::Loaded();
  // Applies the Active value stored while reading.
  if (stored_active_) SetActive(true);
}

TQELDatabase* TQELSession::FindDatabase(const std::string& name,
                                         const platform::TComponent* owner) {
  EngineGuard guard(TQELSessionList::Instance().EngineLock());
  TQELDatabase* first = nullptr;
  for (TQELDatabase* d : databases_) {
    // Unnamed databases are skipped unless temporary.
    if (d->DatabaseName().empty() && !d->Temporary()) continue;
    if (!platform::SameIdentifier(d->DatabaseName(), name)) continue;
    // A handle-shared database of the same owner is preferred; otherwise the first name match is
    // returned.
    if (owner != nullptr && d->HandleShared && d->Owner() == owner) return d;
    if (first == nullptr) first = d;
  }
  return first;
}

TQELDatabase& TQELSession::OpenDatabase(const std::string& name,
                                         const platform::TComponent* owner) {
  EngineGuard guard(TQELSessionList::Instance().EngineLock());
  EnsureActive();
  TQELDatabase* database = FindDatabase(name, owner);
  if (database == nullptr) {
    // Held in a unique_ptr until Open succeeds and ownership passes to the session's list.
    auto made = std::make_unique<TQELDatabase>(this);
    made->temporary_ = true;
    made->SetDatabaseName(name);
    // A name no component provides names the file itself (the stores
    // "MEMORY" and "TEMP" need none).
    if (name != TQELDatabaseRegistry::kMemoryDatabaseName &&
        name != TQELDatabaseRegistry::kTemporaryDatabaseName) {
      made->SetDatabaseFileName(name);
    }
    made->SetSessionName(session_name_);
    made->SetKeepConnection(keep_connections_);
    made->SilentMode = true;
    made->Open();  // a failure frees it with `made`
    database = made.release();
  } else {
    database->Open();
  }
  // Each OpenDatabase call adds one; CloseDatabase takes one away.
  ++database->open_count_;
  return *database;
}

void TQELSession::CloseDatabase(TQELDatabase& database) {
  EngineGuard guard(TQELSessionList::Instance().EngineLock());
  // The count never goes below zero.
  if (database.open_count_ > 0) --database.open_count_;
  // Closing happens only on the last release, and never for a database that keeps its connection.
  if (database.open_count_ > 0 || database.KeepConnection()) return;
  // A database that is closing its datasets finishes that by itself.
  if (database.disconnecting_) return;
  // A temporary database is deleted unless it is already being destroyed; then it is only closed.
  if (database.Temporary() && !database.IsDestroying()) {
    delete &database;
  } else {
    database.Close();
  }
}

void TQELSession::Register(TQELDatabase* database) {
  EngineGuard guard(TQELSessionList::Instance().EngineLock());
  // A repeated registration is ignored, so the listener hears only of real additions.
  if (std::find(databases_.begin(), databases_.end(), database) != databases_.end()) return;
  databases_.push_back(database);
  Notify(*database, dnRegistered);
}

void TQELSession::Unregister(TQELDatabase* database) {
  EngineGuard guard(TQELSessionList::Instance().EngineLock());
  auto it = std::find(databases_.begin(), databases_.end(), database);
  // Unregistering an unknown database is a no-op and sends no notification.
  if (it == databases_.end()) return;
  databases_.erase(it);
  Notify(*database, dnRemoved);
}

void TQELSession::Notify(TQELDatabase& database, TQELDatabaseNotification what) {
  // The Listener is optional; with none set, notifications are dropped.
  if (Listener) Listener(database, what);
}

}  // namespace qel
