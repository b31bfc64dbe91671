// TQELDatabaseRegistry: the process-wide list of open database datas that
// sessions connect through.
//
// A session names its database: "MEMORY" and "TEMP" are the in-memory and
// the temporary database, one of each for the whole process, created with
// the registry and never freed. Any other session names a database file.
// Sessions that name the same file share one TQELDiskDatabaseData, however
// they spell the name: files are matched by their identity on the file
// system (device and inode), so a relative path, an absolute one, a path
// through a symbolic link and "./x/../x" all find the same data, while two
// files that differ only in letter case never do. Multi-user sessions that
// give different session names get separate datas for one file.
//
// The registry hands a session its ID as it connects (the lowest ID no other
// session of that database uses) and frees a disk database data when its
// last session leaves. One lock guards the list and the whole connect and
// disconnect sequence; it is taken before any database lock, never under one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/pages/disk_page_manager.h"
#include "platform/os/thread_annotations.h"

namespace qel {

class TQELDatabaseData;
class TQELDiskDatabaseData;
class TQELMemoryDatabaseData;
class TQELSessionContext;
class TQELTemporaryDatabaseData;

// What a session connects with.
struct TQELConnectRequest {
  // "MEMORY", "TEMP", or anything else for the file below.
  std::string DatabaseName;
  std::string FileName;
  // Multi-user sessions only: sessions with different names use separate
  // database datas.
  std::string SessionName;
  bool ReadOnly = false;
  bool Exclusive = false;
  TQELPassword Password;
};

// Where a file lies on the file system: equal for every name of one file.
struct TQELFileIdentity {
  uint64_t Device = 0;
  uint64_t Inode = 0;
  bool operator==(const TQELFileIdentity&) const = default;
};

class TQELDatabaseRegistry {
 public:
  static constexpr const char* kMemoryDatabaseName = "MEMORY";
  static constexpr const char* kTemporaryDatabaseName = "TEMP";

  // The one registry of the process.
  static TQELDatabaseRegistry& Instance();

  TQELDatabaseRegistry();
  ~TQELDatabaseRegistry();
  TQELDatabaseRegistry(const TQELDatabaseRegistry&) = delete;
  TQELDatabaseRegistry& operator=(const TQELDatabaseRegistry&) = delete;

  // Finds the database data the request names, or creates it, and adds the
  // session to it with a fresh session ID. A disk database whose file has a
  // password refuses a different one (20298). When adding the session fails,
  // a database data made for it is freed again and the failure passes on.
  TQELDatabaseData& Connect(const TQELConnectRequest& request, TQELSessionContext& session)
      EXCLUDES(lock_);
  // Removes the session from its database data (its ID becomes -1) and frees
  // a disk database data no session uses any more.
  void Disconnect(TQELDatabaseData& database, TQELSessionContext& session) EXCLUDES(lock_);

  // The disk database data open for the file (and session name), if any.
  TQELDiskDatabaseData* FindDiskDatabase(const std::string& file_name,
                                         const std::string& session_name = {}) EXCLUDES(lock_);
  // Disk database datas open now.
  int32_t DiskDatabaseCount() const EXCLUDES(lock_);

  TQELMemoryDatabaseData& MemoryDatabase() const { return *memory_; }
  TQELTemporaryDatabaseData& TemporaryDatabase() const { return *temporary_; }

  // The identity of an existing file; false when it cannot be looked up.
  static bool IdentifyFile(const std::string& file_name, TQELFileIdentity& identity);

 private:
  struct Entry {
    TQELDatabaseData* Database = nullptr;
    std::unique_ptr<TQELDiskDatabaseData> Owned;  // disk databases only
    bool Identified = false;
    TQELFileIdentity Identity;
    std::string SessionName;
    std::vector<TQELSessionContext*> Sessions;
  };

  Entry* FindEntry(const TQELConnectRequest& request) REQUIRES(lock_);
  Entry* EntryOf(const TQELDatabaseData& database) REQUIRES(lock_);
  static int32_t LowestFreeSessionID(const Entry& entry);

  mutable platform::Mutex lock_;
  std::unique_ptr<TQELMemoryDatabaseData> memory_;
  std::unique_ptr<TQELTemporaryDatabaseData> temporary_;
  std::vector<std::unique_ptr<Entry>> entries_ GUARDED_BY(lock_);
};

}  // namespace qel
