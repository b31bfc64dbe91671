// TQELTemporaryPageManager; see temporary_page_manager.h.
#include "engine/storage/pages/temporary_page_manager.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "engine/codec/memory_manager.h"
#include "engine/codec/qel_exception.h"
#include "platform/os/os_error.h"
#include "platform/os/temp_file.h"

namespace qel {
namespace {

constexpr int32_t kReadFreedSpillPage = 10393;
constexpr int32_t kWriteFreedSpillPage = 10397;
// The disk page manager's code for a page that cannot be written: both are
// implementations of WritePage.
constexpr int32_t kPageWriteCode = 10469;
constexpr char kSpillPrefix[] = "QEL";

// Negative figures count as zero. The result is a tenth of the bytes in 4,096-byte pages, rounded
// down and capped at the int32 maximum. For example, 409,600 bytes gives 40,960 bytes, which is 10
// pages.
int32_t LimitFor(int64_t available_memory) {
  const int64_t pages = std::max<int64_t>(available_memory, 0) / 10 / kMemoryPageSize;
  return static_cast<int32_t>(std::min<int64_t>(pages, std::numeric_limits<int32_t>::max()));
}

}  // namespace

std::unique_ptr<platform::IFileHandle> CreateTemporarySpillFile() {
  return platform::CreateTempFile(kSpillPrefix);
}

// When the error carries no path, the file is named as the temp directory plus the prefix.
void RaiseSpillFileNotCreated(const platform::OsError& error) {
  const std::string name =
      error.Path().empty() ? platform::TempDirectory() + "/" + kSpillPrefix : error.Path();
  throw EQELException(10104, "Cannot create file. FileName = %s", {name});
}

// The available-memory figure is read only once, here. Later changes to it do not move the limit.
TQELTemporaryPageManager::TQELTemporaryPageManager(bool memory_only)
    : TQELTemporaryPageManager(memory_only, MemoryManager().GetAvailableMemory()) {}

TQELTemporaryPageManager::TQELTemporaryPageManager(bool memory_only, int64_t available_memory)
    : TQELPageManager(kMemoryPageSize),
      memory_only_(memory_only),
      memory_limit_(LimitFor(available_memory)) {}

// The spill handle's destructor removes the file.
TQELTemporaryPageManager::~TQELTemporaryPageManager() = default;

std::unique_ptr<platform::IFileHandle> TQELTemporaryPageManager::CreateSpillFile() {
  return CreateTemporarySpillFile();
}

bool TQELTemporaryPageManager::IsPageAllocated(int32_t page_no) const {
  platform::ScopedLock hold(Lock);
  if (page_no < 0) return false;
  return InMemory(page_no) ? memory_.IsPageAllocated(page_no) : spill_bitmap_.Test(SlotOf(page_no));
}

int32_t TQELTemporaryPageManager::GetPageCount() {
  platform::ScopedLock hold(Lock);
  return PageCount;
}

int32_t TQELTemporaryPageManager::SpilledPageCount() const {
  platform::ScopedLock hold(Lock);
  return spilled_pages_;
}

std::string TQELTemporaryPageManager::SpillFilePath() const {
  platform::ScopedLock hold(Lock);
  return spill_path_;
}

// The spill end counts every slot ever handed out, so freeing a spill page never lowers the count.
// With a limit of 4 and 8 slots, the spill end is 12. Memory pages alone give the memory manager's
// own count.
void TQELTemporaryPageManager::UpdatePageCount() {
  const int64_t spill_end =
      spill_bitmap_.Size() > 0 ? int64_t{memory_limit_} + spill_bitmap_.Size() : 0;
  PageCount = static_cast<int32_t>(std::max<int64_t>(memory_.GetPageCount(), spill_end));
}

void TQELTemporaryPageManager::RaiseFileError(const char* verb, int64_t position, int64_t count,
                                              const platform::OsError& error) const {
  // The position is reported both as Position and as FilePosition. A failed growth reports the new
  // size with a count of 0.
  const std::string format = std::string("Cannot ") + verb +
                             " file: '%s' Position = %d, Count = %d, FilePosition = %d, "
                             "FileSize = %d, ErrorCode:%d. ErrorMessage: %s";
  throw EQELException(
      kPageWriteCode, format,
      {spill_path_, position, count, position, spill_size_, error.Errno(), error.ErrorText()});
}

void TQELTemporaryPageManager::OpenSpillFile() {
  // The OS error becomes 10104. spill_ stays null and spill_path_ stays empty, so the next spill
  // tries to make the file again.
  try {
    spill_ = CreateSpillFile();
  } catch (const platform::OsError& e) {
    RaiseSpillFileNotCreated(e);
  }
  spill_path_ = spill_->Path();
  spill_size_ = 0;
}

void TQELTemporaryPageManager::CoverSlot(int32_t slot) {
  const int64_t pages = int64_t{slot} + 1;
  // Slot s needs s + 1 pages. The file grows only when it is shorter than that.
  if (spill_size_ >= pages * kMemoryPageSize) return;
  // The file grows to 1.5 times the pages needed, rounded: slot 0 gives (3+1)/2 = 2 pages, slot 2
  // gives (9+1)/2 = 5, slot 5 gives 9 and slot 9 gives (30+1)/2 = 15.
  const int64_t size = (pages * 3 + 1) / 2 * kMemoryPageSize;
  try {
    spill_->Truncate(size);
  } catch (const platform::OsError& e) {
    // spill_size_ is left at the old size, so the next allocation tries to grow the file again.
    RaiseFileError("Write to", size, 0, e);
  }
  spill_size_ = size;
}

void TQELTemporaryPageManager::AllocatePage(TQELPage* page) {
  if (memory_only_ || memory_.AllocatedPageCount() < memory_limit_) {
    // Fewer pages than the limit: the lowest free number is below it.
    {
      // The memory manager's own lock is taken inside this manager's Lock, which the caller
      // already holds.
      platform::ScopedLock memory_lock(memory_.Lock);
      memory_.AllocatePage(page);
    }
    UpdatePageCount();
    return;
  }
  // FirstClear gives the lowest free slot among those already handed out, or a negative value when
  // all of them are in use.
  int32_t slot = spill_bitmap_.FirstClear();
  const bool grow = slot < 0;
  if (grow) {
    slot = spill_bitmap_.Size();
    // No number left to hand out: AddPage reports the page still without one.
    if (slot >= std::numeric_limits<int32_t>::max() - memory_limit_) return;
  }
  // The file is opened and grown before any bookkeeping changes. If either step throws, the bitmap
  // and the count stay as they were and the next try gets the same number.
  if (!spill_) OpenSpillFile();
  page->AllocBuffer();
  CoverSlot(slot);
  if (grow) spill_bitmap_.Resize(slot + 1);
  spill_bitmap_.Set(slot);
  ++spilled_pages_;
  // Spill page numbers start at the limit: slot 0 is page memory_limit_.
  page->PageNo = memory_limit_ + slot;
  UpdatePageCount();
}

void TQELTemporaryPageManager::FreePage(int32_t page_no) {
  // Memory pages go to the embedded manager, which reports its own errors. Negative numbers,
  // including those of a memory-only manager, fall through to the 30430 check below.
  if (page_no >= 0 && InMemory(page_no)) {
    platform::ScopedLock memory_lock(memory_.Lock);
    memory_.FreePage(page_no);
    return;
  }
  if (page_no < 0 || SlotOf(page_no) >= spill_bitmap_.Size()) {
    throw EQELException(30430, "Page: %d cannot be addressed. TotalPageCount=%d",
                        {page_no, PageCount});
  }
  if (!spill_bitmap_.Test(SlotOf(page_no))) {
    throw EQELException(30427, "Page: %d already free", {page_no});
  }
  // The file keeps its size: a temporary table lives for one statement, and
  // the slot is handed out again before the file grows.
  spill_bitmap_.Clear(SlotOf(page_no));
  // PageCount is not recomputed, because the bitmap keeps its size and the slot still counts
  // toward the spill end.
  --spilled_pages_;
}

void TQELTemporaryPageManager::Empty() {
  platform::ScopedLock hold(Lock);
  // Pending changes or pinned pages are refused (20097 or 20152) before anything is cleared, so a
  // refused call leaves every page in place.
  CheckNothingPending(*this);
  ForgetEverything();
  memory_.Empty();
  spill_bitmap_ = TQELPageBitmap();
  spilled_pages_ = 0;
  spill_path_.clear();
  spill_size_ = 0;
  PageCount = 0;
  // The file goes as it does with the manager; the next spill makes a new one.
  spill_.reset();
}

bool TQELTemporaryPageManager::ReadPage(TQELPage* page) {
  const int32_t page_no = page->PageNo;
  if (page_no < 0) return false;
  if (InMemory(page_no)) {
    platform::ScopedLock memory_lock(memory_.Lock);
    return memory_.ReadPage(page);
  }
  const int32_t slot = SlotOf(page_no);
  // A slot never handed out reads as false rather than raising an error.
  if (slot >= spill_bitmap_.Size()) return false;
  // A slot that was handed out and later freed is an error (10393), not a plain miss.
  if (!spill_bitmap_.Test(slot)) {
    throw EQELException(kReadFreedSpillPage, "Page allocation not released");
  }
  if (!spill_) throw EQELException(30482, "Invalid pointer");
  if (!page->HasBuffer()) page->AllocBuffer();
  size_t read = 0;
  // An OS error or a short read both give false, so a failed read leaves nothing recorded and a
  // later read can succeed.
  try {
    read = spill_->ReadAt(int64_t{slot} * kMemoryPageSize, page->Buffer(), kMemoryPageSize);
  } catch (const platform::OsError&) {
    return false;
  }
  if (read != static_cast<size_t>(kMemoryPageSize)) return false;
  // Only reads from the spill file set this flag. Memory reads leave it to the memory manager.
  page->ReadFromDisk = true;
  return true;
}

void TQELTemporaryPageManager::WritePage(TQELPage* page) {
  const int32_t page_no = page->PageNo;
  if (page_no >= 0 && InMemory(page_no)) {
    platform::ScopedLock memory_lock(memory_.Lock);
    memory_.WritePage(page);
    return;
  }
  // Any number not in use, including a negative one or one never handed out, is refused with
  // 10397.
  if (!IsPageAllocated(page_no)) {
    throw EQELException(kWriteFreedSpillPage, "Page allocation not released");
  }
  if (!spill_) throw EQELException(30482, "Invalid pointer");
  const int64_t position = int64_t{SlotOf(page_no)} * kMemoryPageSize;
  try {
    spill_->WriteAt(position, page->Buffer(), kMemoryPageSize);
  } catch (const platform::OsError& e) {
    // Both the Position and the Count reported are those of this page's slot.
    RaiseFileError("Write to", position, kMemoryPageSize, e);
  }
}

}  // namespace qel
