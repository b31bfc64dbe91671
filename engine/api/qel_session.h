// The session components: TQELSession, a named scope owning the database
// components table and query components reach their databases through, and
// TQELSessionList, every session of the process with the engine lock.
//
// The engine lock is one process-wide recursive lock. Sessions and database
// components hold it around every change of shared state: the session list
// and its automatic-name numbers, a session's database list, activation and
// the whole connect sequence of a database component.
#pragma once

#include <bitset>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/data/component.h"
#include "platform/os/thread_annotations.h"

namespace qel {

class TQELDatabase;
class TQELSession;

// What a session's listener hears about its database components.
enum TQELDatabaseNotification : uint8_t {
  dnConnected = 0,
  dnDisconnecting = 1,
  dnRegistered = 2,
  dnRemoved = 3,
};

class TQELSessionList {
 public:
  // The sessions of the process; 20007 once the engine has shut down.
  static TQELSessionList& Instance();

  // "" names the default session; an unknown name raises 20002.
  TQELSession& FindSession(const std::string& name);
  TQELSession* FindSessionOrNull(const std::string& name);
  TQELSession& DefaultSession() { return *default_session_; }
  int32_t Count();
  TQELSession& Session(int32_t index);

  // The engine lock.
  platform::RecursiveMutex& EngineLock() RETURN_CAPABILITY(engine_lock_) { return engine_lock_; }

 private:
  friend class TQELSession;
  friend struct TQELEngineModule;
  TQELSessionList();
  ~TQELSessionList();

  void Add(TQELSession* session);
  void Remove(TQELSession* session);
  int32_t TakeAutoNumber();
  void FreeAutoNumber(int32_t number);

  platform::RecursiveMutex engine_lock_;
  std::vector<TQELSession*> sessions_ GUARDED_BY(engine_lock_);
  std::bitset<4096> auto_numbers_ GUARDED_BY(engine_lock_);
  TQELSession* default_session_ = nullptr;
};

class TQELSession : public platform::TComponent {
 public:
  explicit TQELSession(platform::TComponent* owner = nullptr);
  ~TQELSession() override;

  bool Active() const { return active_; }
  void SetActive(bool active);
  bool AutoSessionName() const { return auto_session_name_; }
  void SetAutoSessionName(bool on);
  bool KeepConnections() const { return keep_connections_; }
  void SetKeepConnections(bool on) { keep_connections_ = on; }
  const std::string& SessionName() const { return session_name_; }
  void SetSessionName(const std::string& name);
  std::function<void(TQELSession&)> OnStartup;
  // Told when a database component registers, leaves, connects or is about
  // to disconnect.
  std::function<void(TQELDatabase&, TQELDatabaseNotification)> Listener;

  // The first registered component of that database name (case-insensitive);
  // one that shares its handle and has `owner` is preferred. An unnamed
  // component counts only when the session made it.
  TQELDatabase* FindDatabase(const std::string& name, const platform::TComponent* owner = nullptr);
  // Finds the database or makes a temporary component for the name,
  // connects it and counts one more holder.
  TQELDatabase& OpenDatabase(const std::string& name, const platform::TComponent* owner = nullptr);
  // One holder fewer; at none, a component without KeepConnection is
  // disconnected, a temporary one freed.
  void CloseDatabase(TQELDatabase& database);
  int32_t DatabaseCount() const { return static_cast<int32_t>(databases_.size()); }
  TQELDatabase& Database(int32_t index) const { return *databases_.at(index); }

  void SetName(const std::string& name) override;

 protected:
  void Loaded() override;

 private:
  friend class TQELDatabase;
  friend class TQELSessionList;
  void Register(TQELDatabase* database);
  void Unregister(TQELDatabase* database);
  void Notify(TQELDatabase& database, TQELDatabaseNotification what);
  void ApplyAutoName();
  // Activates the session when it is not yet active (entering the engine
  // lock through a session does this).
  void EnsureActive();

  bool active_ = false;
  bool stored_active_ = false;
  bool auto_session_name_ = false;
  bool keep_connections_ = true;
  bool setting_auto_name_ = false;
  std::string session_name_;
  int32_t auto_number_ = -1;
  std::vector<TQELDatabase*> databases_;
};

}  // namespace qel
