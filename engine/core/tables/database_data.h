// TQELDatabaseData: one open database as every session using it shares it —
// the database lock under which every table-data operation runs, the
// sessions, the table datas of its open tables, its page manager, and the
// ObjectID counter of databases that live in the process.
//
// Storage subclasses (memory, temporary, disk) make their own table datas.
// The virtual operations keep the engine's slot order.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/os/owner_depth_mutex.h"
#include "platform/os/thread_annotations.h"

namespace qel {

class TQELPageManager;
class TQELSessionContext;
class TQELTableData;

// Tables that a rebuild or a copy fills before they take their final name
// carry this prefix: the copy under way, and the table it replaced until
// that is dropped. Listings leave them out; the first process to have the
// file to itself for writing drops those a crash or a failure left behind.
inline constexpr char kWorkTablePrefix[] = "~QELWORK~";
bool IsWorkTableName(const std::string& name);
// The prefix and a new GUID.
std::string NewWorkTableName();

class TQELDatabaseData {
 public:
  static constexpr int32_t kTuningA = 20;
  static constexpr int32_t kTuningB = 50;

  explicit TQELDatabaseData(std::string name);
  virtual ~TQELDatabaseData();
  TQELDatabaseData(const TQELDatabaseData&) = delete;
  TQELDatabaseData& operator=(const TQELDatabaseData&) = delete;

  const std::string& Name() const { return name_; }
  TQELPageManager* PageManager() const { return page_manager_; }

  // A session starts or stops using the database.
  virtual void AddSession(TQELSessionContext* session);
  virtual void RemoveSession(TQELSessionContext* session);
  // True when no session uses the database any more, so that its owner
  // may destroy it.
  virtual bool FreeIfUnused();
  // The tables a user sees, work tables left out.
  virtual void GetTableNames(std::vector<std::string>& names);
  // Every table, work tables included.
  virtual void GetAllTableNames(std::vector<std::string>& names);
  // A new table data of the storage for `table_name`, not yet in the list.
  virtual std::unique_ptr<TQELTableData> CreateTableData(const std::string& table_name) = 0;
  // By name, letter case aside; nullptr when none.
  virtual TQELTableData* FindTableData(const std::string& table_name);
  // Found, or created and listed.
  virtual TQELTableData& OpenTableData(const std::string& table_name);
  // A new database-wide ObjectID (the counter + 1).
  virtual int32_t NextObjectID();
  // A session's page changes made permanent or thrown away; a
  // rollback then tells every table data.
  virtual void Commit(int32_t session);
  virtual void Rollback(TQELSessionContext* session);
  // Asks the operating system to write the database file's buffers to the
  // disk; nothing for a database without a file.
  virtual void FlushFileBuffers() {}

  // Work tables included: a work name is in use as long as it is listed.
  bool TableExists(const std::string& table_name);
  int32_t SessionCount() const;
  int32_t TableDataCount() const;
  // Takes a table data out of the list and destroys it (a deleted table).
  void ReleaseTableData(TQELTableData* table);

  // The database lock: every operation of this object and of its table
  // datas runs under it. It nests, and a lock wait gives up all its levels
  // while it sleeps (ScopedFullRelease).
  mutable platform::OwnerDepthMutex Lock;

 protected:
  void SetPageManager(TQELPageManager* manager) { page_manager_ = manager; }

  std::string name_;
  std::vector<TQELSessionContext*> sessions_;
  std::vector<std::unique_ptr<TQELTableData>> tables_;
  TQELPageManager* page_manager_ = nullptr;
  int32_t object_id_counter_ = 0;
};

}  // namespace qel
