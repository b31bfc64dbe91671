// TQELDiskPageManager: the header blocks and the direct transfers of page
// parts and counters, straight to and from the file; see
// disk_page_manager.h.
#include "engine/codec/byte_io.h"
#include "engine/codec/qel_exception.h"
#include "engine/storage/pages/disk_page_manager.h"
#include "engine/storage/pages/page_header.h"

namespace qel {
namespace {

// Error codes the header transfers pass to the raising read and write.
constexpr int32_t kSignatureReadCode = 10464;
constexpr int32_t kSignatureWriteCode = 10462;
constexpr int32_t kSignatureRereadCode = 20195;
constexpr int32_t kCryptoReadCode = 30439;
constexpr int32_t kCryptoWriteCode = 30438;
constexpr int32_t kLockAreaReadCode = 30442;
constexpr int32_t kLockAreaWriteCode = 30444;
constexpr int32_t kPagePartReadCode = 10474;
constexpr int32_t kPagePartWriteCode = 10475;
constexpr int32_t kModificationCountWriteCode = 20198;

// Each header transfer passes its own code here, so a failure tells which call found the file
// closed.
[[noreturn]] void RaiseNotOpened(int32_t code) {
  throw EQELException(code, "Error - database file is not opened.");
}

}  // namespace

void TQELDiskPageManager::ReadSignatureHeader() {
  platform::ScopedLock hold(Lock);
  if (!file_.IsOpen()) RaiseNotOpened(10459);
  uint8_t bytes[kSignatureHeaderSize];
  {
    TQELFileAccessGuard access(file_);
    // The access guard covers only the read; the bytes are parsed into signature_ after it has
    // been released.
    file_.Read(bytes, kSignatureReadCode, base_offset_, kSignatureHeaderSize);
  }
  signature_ = TQELSignatureHeader::Parse(bytes);
}

// With check_external_modification off, the header is written whatever the file holds. The commit
// uses that for its second write, after the first has already stored the committing state.
void TQELDiskPageManager::WriteSignatureHeader(bool check_external_modification) {
  platform::ScopedLock hold(Lock);
  if (!file_.IsOpen()) RaiseNotOpened(10460);
  TQELFileAccessGuard access(file_);
  // Another program may have written the file since we last looked (a file
  // being created has no header yet to compare with).
  if (TQELDatabaseFile::TransientHandleMode() &&
      file_.GetSize() >= base_offset_ + kSignatureHeaderSize) {
    uint8_t stored_bytes[kSignatureHeaderSize];
    file_.Read(stored_bytes, kSignatureRereadCode, base_offset_, kSignatureHeaderSize);
    auto stored = TQELSignatureHeader::Parse(stored_bytes);
    // Refused only when all three hold. For example, with our ChangeCount at 7, a stored 8 in
    // state committing raises 20196. A stored 8 that is consistent is simply overwritten.
    if (check_external_modification && stored.ChangeCount != signature_.ChangeCount &&
        stored.State == kStateCommitting) {
      throw EQELException(
          20196, "Cannot write changes. Database file was modified by external application");
    }
  }
  uint8_t bytes[kSignatureHeaderSize];
  signature_.Serialize(bytes);
  file_.WriteBuffer(bytes, kSignatureWriteCode, base_offset_, kSignatureHeaderSize);
}

void TQELDiskPageManager::ReadCryptoHeader() {
  platform::ScopedLock hold(Lock);
  if (!file_.IsOpen()) RaiseNotOpened(30436);
  uint8_t bytes[kCryptoHeaderSize];
  // Unlike the signature header, this read takes no file access guard.
  file_.Read(bytes, kCryptoReadCode, crypto_offset_, kCryptoHeaderSize);
  crypto_ = TQELCryptoHeader::Parse(bytes);
}

void TQELDiskPageManager::WriteCryptoHeader() {
  platform::ScopedLock hold(Lock);
  if (!file_.IsOpen()) RaiseNotOpened(30437);
  uint8_t bytes[kCryptoHeaderSize];
  crypto_.Serialize(bytes);
  file_.WriteBuffer(bytes, kCryptoWriteCode, crypto_offset_, kCryptoHeaderSize);
}

void TQELDiskPageManager::ReadLockAreaSize() {
  platform::ScopedLock hold(Lock);
  if (!file_.IsOpen()) RaiseNotOpened(30441);
  uint8_t bytes[2];
  file_.Read(bytes, kLockAreaReadCode, lock_area_offset_, 2);
  // Only the first two bytes are read: the little-endian size that WriteLockArea stores at the
  // start of the area.
  lock_area_size_ = LoadLE<int16_t>(bytes);
}

void TQELDiskPageManager::WriteLockArea() {
  platform::ScopedLock hold(Lock);
  if (!file_.IsOpen()) RaiseNotOpened(30443);
  // The area is written as zeros, apart from its first two bytes, which hold kLockAreaSize.
  uint8_t bytes[kLockAreaSize] = {};
  StoreLE<int16_t>(bytes, kLockAreaSize);
  file_.WriteBuffer(bytes, kLockAreaWriteCode, lock_area_offset_, kLockAreaSize);
}

int32_t TQELDiskPageManager::GetPageCount() {  // NOLINT
  platform::ScopedLock hold(Lock);
  // The page count is reread from the file on each call, under the database lock. It therefore
  // includes pages that another process's finished commit added.
  TQELDatabaseLockGuard lock(*this, 20236);
  ReadSignatureHeader();
  return signature_.TotalPageCount;
}

int64_t TQELDiskPageManager::PageOffset(int32_t page_no) const {
  platform::ScopedLock hold(Lock);
  return PageOffsetHeld(page_no);
}

// The caller must hold Lock. The product is taken in 64 bits: page 1,000,000 with 4096-byte pages
// lies 4,096,000,000 bytes past the page area, which is beyond int32.
int64_t TQELDiskPageManager::PageOffsetHeld(int32_t page_no) const {
  if (page_no < 0) throw EQELException(10471, "Invalid PageNo = %d", {page_no});
  return page_area_offset_ + static_cast<int64_t>(page_no) * PageSize();
}

void TQELDiskPageManager::ReadPagePart(void* buffer, int32_t page_no, int32_t count,
                                       int32_t offset_in_page) {
  platform::ScopedLock hold(Lock);
  // The sum is widened so that a large offset cannot wrap. For example, offset 4000 plus count 200
  // on a 4096-byte page gives 4200, which raises 10476; WritePagePart applies the same rule with
  // 10477.
  if (offset_in_page < 0 || count < 0 ||
      static_cast<int64_t>(offset_in_page) + count > PageSize()) {
    throw EQELException(10476, "Error - invalid page offset = %d, page size = %d",
                        {offset_in_page, PageSize()});
  }
  file_.Read(buffer, kPagePartReadCode, PageOffsetHeld(page_no) + offset_in_page, count);
}

void TQELDiskPageManager::WritePagePart(const void* buffer, int32_t page_no, int32_t count,
                                        int32_t offset_in_page) {
  platform::ScopedLock hold(Lock);
  if (offset_in_page < 0 || count < 0 ||
      static_cast<int64_t>(offset_in_page) + count > PageSize()) {
    throw EQELException(10477, "Error - invalid page offset = %d, page size = %d",
                        {offset_in_page, PageSize()});
  }
  file_.WriteBuffer(buffer, kPagePartWriteCode, PageOffsetHeld(page_no) + offset_in_page, count);
}

int32_t TQELDiskPageManager::ReadModificationCount(int32_t page_no) {
  // This read never raises (its code would be 20197): a page whose counter
  // cannot be read counts as changed.
  platform::ScopedLock hold(Lock);
  uint8_t bytes[4];
  // A negative page number is caught here, because PageOffsetHeld would throw for it. That case
  // and a failed read both return kFreedPageMark instead of raising.
  if (page_no < 0 ||
      !file_.ReadBuffer(bytes, PageOffsetHeld(page_no) + PageHeaderLayout::kModificationCount, 4)) {
    return kFreedPageMark;
  }
  return LoadLE<int32_t>(bytes);
}

void TQELDiskPageManager::WriteModificationCount(int32_t page_no, int32_t value) {
  platform::ScopedLock hold(Lock);
  uint8_t bytes[4];
  StoreLE<int32_t>(bytes, value);
  // Only the four counter bytes at their header offset are written; the rest of the page stays as
  // it is on disk.
  file_.WriteBuffer(bytes, kModificationCountWriteCode,
                    PageOffsetHeld(page_no) + PageHeaderLayout::kModificationCount, 4);
}

}  // namespace qel
