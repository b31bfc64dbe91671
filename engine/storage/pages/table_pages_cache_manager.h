// TQELDiskTablePagesCacheManager: per session and table, the table version
// under which the session's cached pages of that table can be trusted.
//
// In multi-user operation a table's version counter changes whenever another
// process commits to the table. While a session holds a read or commit lock
// on a table it records the version it read; a cached page that the session
// last validated under that same version needs no disk access. When the
// session's last lock on the table goes, the version is forgotten and every
// page is checked again on next use.
//
// Tables are identified by their table-data object, seen here only as an
// opaque pointer.
//
// Every session of the database shares one of these: its own small lock
// guards the session records (it is a leaf: nothing is called while it is
// held, so it nests under any other lock).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/os/thread_annotations.h"

namespace qel {

using TQELTableDataRef = const void*;

struct TQELDTPCTableInfo {
  TQELTableDataRef TableData = nullptr;
  int32_t ReadLocks = 0;
  int32_t CommitLocks = 0;
  bool VersionKnown = false;
  int32_t Version = -1;
};

struct TQELDTPCSessionInfo {
  std::vector<TQELDTPCTableInfo> Tables;
  std::vector<TQELTableDataRef> CurrentTables;  // top is the current table

  TQELDTPCTableInfo& TableInfo(TQELTableDataRef table);
};

class TQELDiskTablePagesCacheManager {
 public:
  void AddReadLock(int32_t session, TQELTableDataRef table);
  void RemoveReadLock(int32_t session, TQELTableDataRef table);
  void AddCommitLock(int32_t session, TQELTableDataRef table);
  void RemoveCommitLock(int32_t session, TQELTableDataRef table);
  bool IsVersionKnown(int32_t session, TQELTableDataRef table);
  // Ignored when the version is already known.
  void SetVersion(int32_t session, TQELTableDataRef table, int32_t version);
  void PushCurrentTable(int32_t session, TQELTableDataRef table);
  void PopCurrentTable(int32_t session, TQELTableDataRef table);
  // Known when the session's current table is locked and its version known.
  bool GetCurrentTableVersion(int32_t session, int32_t& version);

 private:
  TQELDTPCSessionInfo& Session(int32_t session) REQUIRES(mutex_);
  static void ForgetIfUnlocked(TQELDTPCTableInfo& info);

  platform::Mutex mutex_;
  // index: session id + 2
  std::vector<std::unique_ptr<TQELDTPCSessionInfo>> sessions_ GUARDED_BY(mutex_);
};

}  // namespace qel
