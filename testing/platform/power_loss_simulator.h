// PowerLossSimulator: what a power cut leaves of the files in one directory.
//
// While it lives, every file opened in the directory goes through a handle
// that passes its calls on and remembers, per file, what is durable: the
// content as of its last successful Flush, and whether its directory entry
// exists as of the last directory sync (a creation or removal that no sync
// followed is not durable). CutPower() then puts every file the simulator
// saw back to that state: content written since the last flush is lost, a
// file created and never synced disappears, a file removed and never synced
// comes back. Like a device that drops its write cache, with nothing torn
// inside a flushed write.
//
// FreezeAfterSyncs(n) makes the power cut happen at the n-th durability
// point: from the (n+1)-th flush or directory sync on, each fails (EIO) and
// nothing more becomes durable, so the code under test stops there as it
// would when the machine went down.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/os/file_system.h"
#include "platform/os/scoped_file_opener.h"

namespace platform {

class PowerLossSimulator {
 public:
  explicit PowerLossSimulator(std::string directory);
  ~PowerLossSimulator();
  PowerLossSimulator(const PowerLossSimulator&) = delete;
  PowerLossSimulator& operator=(const PowerLossSimulator&) = delete;

  void FreezeAfterSyncs(int64_t syncs);
  // Flushes and directory syncs that made something durable so far.
  int64_t Syncs() const;
  // Puts every file seen back to its durable state (the handles still open
  // keep working on the real files; close them first).
  void CutPower();

  // Called by the tracking handles.
  void Track(const std::string& path);
  void Flushed(const std::string& path);
  bool Frozen();

 private:
  struct FileState {
    bool durable_exists = false;
    std::vector<uint8_t> durable_content;
    bool exists_now = false;
  };
  bool InDirectory(const std::string& path) const;
  bool Remove(const std::string& path);
  void SyncDirectory(const std::string& file_path);

  std::string directory_;
  mutable std::mutex mutex_;
  std::map<std::string, FileState> files_;
  int64_t syncs_ = 0;
  int64_t freeze_after_ = -1;
  std::unique_ptr<ScopedFileOpener> opener_;
  std::unique_ptr<ScopedDirectoryOps> directory_ops_;
};

}  // namespace platform
