// TQELBaseSession: one user's connection to one database, as cursors and the
// dataset components see it — what it connects to and with, its session ID
// and transaction state (kept in a TQELSessionContext, which is all the
// table data ever sees of a session), and its named objects.
//
// The base keeps the connection attributes and the named objects; how a
// session reaches its database (connect, transactions, the database flag)
// is a subclass's: TQELLocalSession works on database datas of this process.
// The virtual operations keep the engine's slot order.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/tables/session_context.h"
#include "engine/storage/pages/disk_page_manager.h"

namespace qel {

class TQELDatabaseData;

// An object the session refers to by name or by ObjectID (-1 when it is
// addressed by name only). Names hold up to 255 single-byte characters;
// longer ones are cut there.
class TQELSessionNamedObject {
 public:
  static constexpr size_t kMaxNameLength = 255;

  TQELSessionNamedObject(std::string name, int32_t object_id);
  virtual ~TQELSessionNamedObject() = default;

  const std::string& Name() const { return name_; }
  int32_t ObjectID() const { return object_id_; }

 private:
  std::string name_;
  int32_t object_id_;
};

// The last auto-increment value the session generated or inserted for the
// field with this ObjectID.
class TQELSessionNamedObjectSequenceValue : public TQELSessionNamedObject {
 public:
  TQELSessionNamedObjectSequenceValue(std::string name, int32_t object_id, int64_t value)
      : TQELSessionNamedObject(std::move(name), object_id), value_(value) {}

  int64_t Value() const { return value_; }
  void SetValue(int64_t value) { value_ = value; }

 private:
  int64_t value_;
};

class TQELBaseSession {
 public:
  TQELBaseSession() = default;
  virtual ~TQELBaseSession() = default;
  TQELBaseSession(const TQELBaseSession&) = delete;
  TQELBaseSession& operator=(const TQELBaseSession&) = delete;

  // Connected: the session has its database data.
  virtual bool IsConnected() const = 0;
  virtual void SetConnected(bool connected) = 0;
  // A new disk database file for this session's file name.
  virtual void CreateDatabase() = 0;
  // Both connect on demand.
  virtual void GetTableNames(std::vector<std::string>& names) = 0;
  virtual bool TableExists(const std::string& table_name) = 0;
  // First removes an object with the same ObjectID (or, for an ObjectID
  // of -1, the same name).
  virtual void AddNamedObject(std::unique_ptr<TQELSessionNamedObject> object);
  // By name, letter case aside; nullptr when none.
  virtual TQELSessionNamedObject* FindNamedObjectByName(const std::string& name) const;
  virtual TQELSessionNamedObject* FindNamedObjectByID(int32_t object_id) const;
  // Removes and frees it; nothing when there is none.
  virtual void DeleteNamedObjectByID(int32_t object_id);
  virtual void StartTransaction() = 0;
  virtual void Commit(bool flush) = 0;
  virtual void Rollback() = 0;

  // What the dataset layer fills before connecting.
  std::string DatabaseName;
  std::string FileName;
  std::string SessionName;
  bool ReadOnly = false;
  bool Exclusive = false;
  int32_t MaxConnections = 0;
  TQELPassword Password;
  // What a new file is made with.
  uint16_t PageSize = kDefaultPageSize;
  uint16_t PagesPerExtent = kDefaultPagesPerExtent;

  bool MultiUser() const { return context_.MultiUser(); }
  void SetMultiUser(bool on) { context_.SetMultiUser(on); }
  int32_t SessionID() const { return context_.SessionID(); }
  bool InTransaction() const { return context_.InTransaction(); }
  // What cursors of the session hand the table data.
  TQELSessionContext& Context() { return context_; }
  // The database data it is connected to, or nullptr.
  TQELDatabaseData* DatabaseData() const { return database_; }
  int32_t NamedObjectCount() const { return static_cast<int32_t>(named_objects_.size()); }

  // The last auto-increment value of a field (by ObjectID), as the table
  // data records it in the context; a sequence-value named object added to
  // the session sets it too, and deleting that object removes it.
  std::optional<int64_t> SequenceValue(int32_t object_id) const {
    return context_.SequenceValue(object_id);
  }

 protected:
  TQELSessionContext context_;
  TQELDatabaseData* database_ = nullptr;

 private:
  std::vector<std::unique_ptr<TQELSessionNamedObject>> named_objects_;
};

}  // namespace qel
