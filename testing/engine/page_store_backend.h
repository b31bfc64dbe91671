// The three kinds of page storage a B-tree runs on, behind one face so a
// test can run the same case on each: in memory, temporary (with a memory
// limit low enough to spill to its file) and a real database file.
//
// Commit() makes the session's pages the committed state; Reopen() commits
// and then brings the storage back as a new manager: the memory pages
// through a save and load, the database file through a close and an open.
// A temporary store cannot be reopened: it only commits.
#pragma once

#include <memory>
#include <string>

#include "engine/codec/qel_stream.h"
#include "engine/storage/pages/disk_page_manager.h"
#include "engine/storage/pages/memory_page_manager.h"
#include "engine/storage/pages/temporary_page_manager.h"
#include "testing/platform/scratch_directory.h"

namespace qel::testing_util {

enum class PageStoreKind { Memory, Temporary, Disk };

inline const char* PageStoreName(PageStoreKind kind) {
  switch (kind) {
    case PageStoreKind::Memory:
      return "Memory";
    case PageStoreKind::Temporary:
      return "Temporary";
    case PageStoreKind::Disk:
      return "Disk";
  }
  return "?";
}

class PageStoreBackend {
 public:
  // The temporary store keeps `temporary_memory_pages` pages in memory and
  // spills the rest.
  explicit PageStoreBackend(PageStoreKind kind, int32_t temporary_memory_pages = 8) : kind_(kind) {
    switch (kind) {
      case PageStoreKind::Memory:
        manager_ = std::make_unique<TQELMemoryPageManager>();
        break;
      case PageStoreKind::Temporary:
        manager_ = std::make_unique<TQELTemporaryPageManager>(
            false, int64_t{temporary_memory_pages} * 10 * kMemoryPageSize);
        break;
      case PageStoreKind::Disk: {
        path_ = dir_.File("tree.QEL");
        {
          TQELDiskPageManager creator;
          creator.CreateDatabaseFile(path_, TQELPassword{});
        }
        OpenDisk();
        break;
      }
    }
  }
  ~PageStoreBackend() {
    if (kind_ == PageStoreKind::Disk) {
      try {
        static_cast<TQELDiskPageManager&>(*manager_).CloseDatabaseFile();
      } catch (...) {
      }
    }
  }

  PageStoreKind Kind() const { return kind_; }
  TQELPageManager& Manager() const { return *manager_; }
  bool CanReopen() const { return kind_ != PageStoreKind::Temporary; }

  void Commit(int32_t session) { manager_->CommitSession(session); }

  void Reopen(int32_t session) {
    Commit(session);
    if (kind_ == PageStoreKind::Memory) {
      TQELMemoryStream stream;
      manager_->SaveToStream(stream);
      stream.SetPosition(0);
      manager_ = std::make_unique<TQELMemoryPageManager>();
      manager_->LoadFromStream(stream);
    } else if (kind_ == PageStoreKind::Disk) {
      static_cast<TQELDiskPageManager&>(*manager_).CloseDatabaseFile();
      OpenDisk();
    }
  }

  // Pages in use, where the store can say (the database file's own pages
  // are counted too); -1 when it cannot.
  int32_t AllocatedPages() const {
    switch (kind_) {
      case PageStoreKind::Memory:
        return static_cast<TQELMemoryPageManager&>(*manager_).AllocatedPageCount();
      case PageStoreKind::Temporary: {
        auto& temporary = static_cast<TQELTemporaryPageManager&>(*manager_);
        return temporary.MemoryPages().AllocatedPageCount() + temporary.SpilledPageCount();
      }
      case PageStoreKind::Disk:
        return -1;
    }
    return -1;
  }

  // Pages in the spill file of a temporary store.
  int32_t SpilledPages() const {
    if (kind_ != PageStoreKind::Temporary) return 0;
    return static_cast<TQELTemporaryPageManager&>(*manager_).SpilledPageCount();
  }

 private:
  void OpenDisk() {
    auto disk = std::make_unique<TQELDiskPageManager>();
    TQELPassword password;
    bool multi_user = false;
    bool needs_repair = false;
    bool read_only = false;
    disk->OpenDatabaseFile(path_, password, multi_user, true, needs_repair, read_only);
    manager_ = std::move(disk);
  }

  PageStoreKind kind_;
  platform::ScratchDirectory dir_;
  std::string path_;
  std::unique_ptr<TQELPageManager> manager_;
};

}  // namespace qel::testing_util
