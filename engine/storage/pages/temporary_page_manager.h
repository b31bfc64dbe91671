// TQELTemporaryPageManager: page storage of temporary tables (sort and
// result tables of SQL statements), in memory up to a limit and in a
// temporary file beyond it.
//
// The memory limit is a tenth of the available physical memory, in 4,096-byte
// pages, taken once when the manager is made; the figure can be passed in so
// that a test (or a caller that knows better) sets a small limit. Pages are
// kept in an embedded memory page manager while it holds fewer pages than the
// limit: it hands out its lowest free number, which is then below the limit.
// Beyond that a page gets a number at or above the limit and lives in the
// spill file at offset (number - limit) * 4,096. The file is made on the
// first spill by platform::CreateTempFile (mode 0600, prefix "QEL", in
// $TMPDIR), grows by half again whenever a page lies past its end, and is
// removed when the manager goes. Freed spill numbers are handed out again,
// lowest first, before the file grows. A memory-only manager keeps every page
// in memory and never makes a file.
//
// Sessions, the shared cache, commit and rollback are the base class's. The
// spill file and its bookkeeping are guarded by the base's Lock; the embedded
// memory manager has its own, always taken after this one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/storage/pages/memory_page_manager.h"
#include "engine/storage/pages/page_bitmap.h"
#include "platform/os/file_handle.h"
#include "platform/os/os_error.h"

namespace qel {

// A new spill file for temporary storage (prefix "QEL", mode 0600, in
// $TMPDIR), and the failure of making one: 10104 naming the file.
std::unique_ptr<platform::IFileHandle> CreateTemporarySpillFile();
[[noreturn]] void RaiseSpillFileNotCreated(const platform::OsError& error);

class TQELTemporaryPageManager : public TQELPageManager {
 public:
  // The limit from the engine memory manager's available-memory figure.
  explicit TQELTemporaryPageManager(bool memory_only = false);
  // The limit from `available_memory` bytes (a tenth of it, in pages).
  TQELTemporaryPageManager(bool memory_only, int64_t available_memory);
  ~TQELTemporaryPageManager() override;

  // One past the highest page number that may be in use.
  int32_t GetPageCount() override;
  // A page that needs the spill file and cannot have it: 10104 when the file
  // cannot be made, 10469 when it cannot be grown.
  void AllocatePage(TQELPage* page) override REQUIRES(Lock);
  // A number never handed out: 30430; a number not in use: 30427.
  void FreePage(int32_t page_no) override REQUIRES(Lock);
  // false for a number never handed out or a spill file that cannot be read;
  // a number not in use: 10392 (memory) or 10393 (spill file).
  bool ReadPage(TQELPage* page) override REQUIRES(Lock);
  // A number not in use: 10396 (memory) or 10397 (spill file); a spill file
  // that cannot be written: 10469.
  void WritePage(TQELPage* page) override REQUIRES(Lock);

  // Gives every page back and removes the spill file, as when a temporary
  // table is emptied. Refused while a session has uncommitted pages (20097)
  // or a page is pinned (20152).
  void Empty();

  int32_t MemoryLimit() const { return memory_limit_; }
  bool MemoryOnly() const { return memory_only_; }
  bool IsPageAllocated(int32_t page_no) const;
  // Whether the page number belongs to the spill file.
  bool IsSpillPage(int32_t page_no) const { return !InMemory(page_no); }
  int32_t SpilledPageCount() const;
  // Empty until the first page spills.
  std::string SpillFilePath() const;
  const TQELMemoryPageManager& MemoryPages() const { return memory_; }

 protected:
  // The spill file; tests put a handle that fails on purpose in front of it.
  virtual std::unique_ptr<platform::IFileHandle> CreateSpillFile();

 private:
  bool InMemory(int32_t page_no) const { return memory_only_ || page_no < memory_limit_; }
  int32_t SlotOf(int32_t page_no) const { return page_no - memory_limit_; }
  void OpenSpillFile() REQUIRES(Lock);
  // Grows the file, by half again, when the slot lies past its end.
  void CoverSlot(int32_t slot) REQUIRES(Lock);
  [[noreturn]] void RaiseFileError(const char* verb, int64_t position, int64_t count,
                                   const platform::OsError& error) const REQUIRES(Lock);
  void UpdatePageCount() REQUIRES(Lock);

  bool memory_only_;
  int32_t memory_limit_;
  TQELMemoryPageManager memory_;
  std::unique_ptr<platform::IFileHandle> spill_ GUARDED_BY(Lock);
  std::string spill_path_ GUARDED_BY(Lock);
  int64_t spill_size_ GUARDED_BY(Lock) = 0;
  // Spill slots in use: bit s is page number limit + s. Slots below
  // Size() have been handed out at least once.
  TQELPageBitmap spill_bitmap_ GUARDED_BY(Lock);
  int32_t spilled_pages_ GUARDED_BY(Lock) = 0;
};

}  // namespace qel
