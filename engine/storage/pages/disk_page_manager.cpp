// TQELDiskPageManager, file-level operations; see disk_page_manager.h.
#include "engine/storage/pages/disk_page_manager.h"

#include <string.h>  // explicit_bzero

#include <algorithm>
#include <cstring>
#include <random>

#include "engine/codec/byte_io.h"
#include "engine/codec/engine_buffer.h"
#include "engine/codec/engine_crc32.h"
#include "engine/codec/page_cipher.h"
#include "engine/codec/qel_exception.h"
#include "engine/storage/pages/commit_journal.h"
#include "engine/storage/pages/page.h"
#include "engine/storage/pages/page_header.h"
#include "engine/storage/pages/storage_random.h"
#include "platform/os/file_handle.h"
#include "platform/os/file_system.h"
#include "platform/os/guid.h"
#include "platform/os/os_error.h"

namespace qel {
namespace {

// Error codes the header transfers pass to the raising read and write.
constexpr int32_t kNextObjectIDInitialWriteCode = 30406;

// Text of the signature bytes for a message: printable ASCII as it is, every
// other byte as '.'.
std::string PrintableSignature(const std::array<char, 16>& signature) {
  std::string text;
  for (char c : signature) text += (c >= 32 && c < 127) ? c : '.';
  return text;
}

}  // namespace

TQELPassword::~TQELPassword() {
  if (!Text.empty()) explicit_bzero(Text.data(), Text.size());
}

TQELDiskPageManager::TQELDiskPageManager() : TQELPageManager(kDefaultPageSize) {}

TQELDiskPageManager::~TQELDiskPageManager() {
  try {
    if (file_.IsOpen()) file_.CloseFile();
  } catch (...) {
    // A destructor cannot report; the handle is released regardless.
  }
}

void TQELDiskPageManager::ComputeOffsets(int64_t base, int16_t header_size,
                                         int16_t lock_area_size) {
  base_offset_ = base;
  crypto_offset_ = base + header_size;
  lock_area_offset_ = crypto_offset_ + kCryptoHeaderSize;
  next_object_id_offset_ = lock_area_offset_ + lock_area_size;
  page_area_offset_ = next_object_id_offset_ + kNextObjectIDSize;
}

void TQELDiskPageManager::CreateDatabaseFile(const std::string& file_name,
                                             const TQELPassword& password,
                                             uint16_t pages_per_extent, uint16_t page_size,
                                             bool replace_existing) {
  platform::ScopedLock hold(Lock);
  if (file_.IsOpen()) {
    throw EQELException(10461, "Error - database file %s is in use.", {file_name});
  }
  if (page_size < kMinPageSize || page_size > kMaxPageSize || page_size % 512 != 0) {
    throw EQELException(30368, "Invalid page size %d. It must be a multiple of 512 from %d to %d",
                        {page_size, kMinPageSize, kMaxPageSize});
  }
  if (pages_per_extent < 1 || pages_per_extent > kMaxPagesPerExtent) {
    throw EQELException(30369, "Invalid pages per extent %d. It must be from 1 to %d",
                        {pages_per_extent, kMaxPagesPerExtent});
  }
  SetPageSize(page_size);
  password_ = password;
  read_only_ = false;
  file_.CreateFile(file_name, replace_existing);
  // A journal of an earlier file of this name must never reach this one.
  TQELCommitJournal::RemoveLeftover(file_name);

  signature_ = TQELSignatureHeader{};
  std::copy(kDatabaseSignature.begin(), kDatabaseSignature.end(), signature_.Signature.begin());
  signature_.PageSize = page_size;
  signature_.PagesPerExtent = pages_per_extent;
  signature_.Encrypted = password_.Text.empty() ? 0 : kEncryptedMark;
  const platform::Guid id = platform::NewGuid();
  std::copy(id.bytes.begin(), id.bytes.end(), signature_.CreationID.begin());
  crypto_ = TQELCryptoHeader{};
  lock_area_size_ = kLockAreaSize;
  ComputeOffsets(0, kSignatureHeaderSize, kLockAreaSize);

  if (!password_.Text.empty()) {
    crypto_.CryptoAlgorithm = password_.CryptoAlgorithm;
    std::uniform_int_distribution<int> byte(0, 254);
    for (uint8_t& b : crypto_.PasswordCheckData) b = static_cast<uint8_t>(byte(StorageRandom()));
    crypto_.PasswordCheckCRC = EngineCrc32(crypto_.PasswordCheckData.data(), kPasswordCheckSize);
    EncryptBuffer(crypto_.CryptoAlgorithm, crypto_.PasswordCheckData.data(), kPasswordCheckSize,
                  password_.Text);
  }

  WriteSignatureHeader(true);
  WriteCryptoHeader();
  WriteLockArea();

  // A file without its object-id counter would hand out garbage ids later:
  // fail instead of leaving it unwritten.
  {
    TQELNextObjectIDLockGuard lock(*this);
    uint8_t zero[kNextObjectIDSize] = {};
    file_.WriteBuffer(zero, kNextObjectIDInitialWriteCode, next_object_id_offset_,
                      kNextObjectIDSize);
  }
  free_space_ =
      std::make_unique<TQELDatabaseFreeSpaceManager>(*this, PageSize(), signature_.PagesPerExtent);
  opened_ = true;
}

// Both multi-user and single-user opens let the file's other openers in, so
// the probe shares the file whatever the mode.
bool TQELDiskPageManager::ProbeReadOnly(const std::string& file_name) {
  if (platform::IsFileReadOnly(file_name)) return true;
  try {
    auto probe =
        platform::OpenFile(file_name, platform::FileAccess::ReadWrite,
                           platform::FileShare::DenyNone, platform::FileCreation::OpenExisting);
    uint8_t first = 0;
    const bool writable = probe->ReadAt(0, &first, 1) == 1 && probe->WriteAt(0, &first, 1) == 1;
    probe->Close();
    // Every commit writes its journal beside the file: where none can be
    // created, the user must learn at open that nothing can be saved, not
    // at the first commit.
    return !writable || !platform::CanCreateFileBeside(file_name);
  } catch (const platform::OsError&) {
    return true;
  }
}

void TQELDiskPageManager::OpenDatabaseFile(const std::string& file_name, TQELPassword& password,
                                           bool& multi_user, bool exclusive, bool& needs_repair,
                                           bool& read_only) {
  platform::ScopedLock hold(Lock);
  if (file_.IsOpen()) {
    throw EQELException(10462, "Error - database file %s is in use.", {file_name});
  }
  password_ = password;
  if (!read_only && platform::FileExists(file_name) && ProbeReadOnly(file_name)) {
    read_only = true;
    multi_user = false;
  }
  SetMultiUser(multi_user);
  exclusive_ = exclusive;
  read_only_ = read_only;
  uint8_t access = TQELDatabaseFile::kAccessReadWrite;
  uint8_t share = TQELDatabaseFile::kShareReadWrite;
  if (read_only) {
    access = TQELDatabaseFile::kAccessRead;
  } else if (exclusive) {
    share = TQELDatabaseFile::kShareExclusive;
    SetMultiUser(false);
  }
  file_.OpenFile(file_name, access, share);

  // The signature is found under the lock byte of a file that starts with
  // it; a file with other data in front has its lock byte after its own
  // header, and that is the lock a committer holds, so the journal check
  // and the header read happen under it.
  ComputeOffsets(0, kSignatureHeaderSize, kLockAreaSize);
  int64_t base = 0;
  {
    TQELDatabaseLockGuard lock(*this, 20230);
    file_.FindSignature(base);
  }
  ComputeOffsets(base, kSignatureHeaderSize, kLockAreaSize);
  {
    TQELDatabaseLockGuard lock(*this, 20230);
    RecoverHotJournal();
    ReadSignatureHeader();
  }
  needs_repair = signature_.State != kStateConsistent || signature_.Version < kOldestSoundVersion;

  if (!signature_.SignatureMatches()) {
    throw EQELException(10470, "Invalid file format. Found signature: '%s', expected: '%s'",
                        {PrintableSignature(signature_.Signature), kDatabaseSignature});
  }
  // Every later offset is computed from these fields: a damaged header must
  // not lead to reads at nonsense positions or a zero-sized page.
  if (signature_.HeaderSize != kSignatureHeaderSize || signature_.PageSize < 512 ||
      signature_.PageSize % 512 != 0 || signature_.PagesPerExtent < 1 ||
      signature_.TotalPageCount < 0) {
    throw EQELException(20237, "Invalid database format");
  }
  SetPageSize(signature_.PageSize);
  ComputeOffsets(base_offset_, signature_.HeaderSize, kLockAreaSize);
  ReadCryptoHeader();

  if (IsEncrypted()) {
    password_.CryptoAlgorithm = crypto_.CryptoAlgorithm;
    auto check = crypto_.PasswordCheckData;
    DecryptBuffer(crypto_.CryptoAlgorithm, check.data(), check.size(), password_.Text);
    const bool matches = EngineCrc32(check.data(), check.size()) == crypto_.PasswordCheckCRC;
    explicit_bzero(check.data(), check.size());
    if (!matches) throw EQELException(30445, "Cannot open database - incorrect password");
    password.CryptoAlgorithm = crypto_.CryptoAlgorithm;
  }
  if (crypto_offset_ + crypto_.CryptoHeaderSize != lock_area_offset_) {
    throw EQELException(20237, "Invalid database format");
  }
  ReadLockAreaSize();
  if (lock_area_size_ < kDatabaseLockByte + 1) {
    throw EQELException(20237, "Invalid database format");
  }
  ComputeOffsets(base_offset_, signature_.HeaderSize, lock_area_size_);
  free_space_ =
      std::make_unique<TQELDatabaseFreeSpaceManager>(*this, PageSize(), signature_.PagesPerExtent);
  opened_ = true;
  if (!read_only_) {
    // Make the file agree with its header (a grow or shrink cut short); with
    // the file to ourselves, also give back pages that processes which died
    // had allocated and never committed.
    if (exclusive_) {
      ReclaimLeakedPages();
    } else {
      free_space_->Reconcile();
    }
  }
}

bool TQELDiskPageManager::RolledBackAtOpen() const {
  platform::ScopedLock hold(Lock);
  return rolled_back_at_open_;
}

int32_t TQELDiskPageManager::ReclaimLeakedPages() {
  platform::ScopedLock hold(Lock);
  return free_space_->Reclaim([this](int32_t page_no) {
    platform::ScopedLock again(Lock);
    return IsPendingAllocation(page_no);
  });
}

// Nothing of the file closed may reach the next one opened with this
// manager: its sessions' pages and its cache are dropped with it.
void TQELDiskPageManager::CloseDatabaseFile() {
  platform::ScopedLock hold(Lock);
  if (file_.IsOpen()) file_.CloseFile();
  ForgetDatabaseLock();
  free_space_.reset();
  opened_ = false;
  flush_failed_ = false;
  rolled_back_at_open_ = false;
  ForgetEverything();
}

// The new length follows from the page count, not from the file's current
// length: a grow that was cut short must not shift where pages lie.
void TQELDiskPageManager::GrowFile(int32_t pages) {
  platform::ScopedLock hold(Lock);
  if (pages < 1) return;
  const int32_t total = signature_.TotalPageCount + pages;
  file_.SetSize(page_area_offset_ + static_cast<int64_t>(total) * PageSize());
  signature_.TotalPageCount = total;
}

// The header first: once it is written the cut pages are gone, and a crash
// before the file is cut leaves only a file longer than its header, which
// the next allocation trims. The other order would leave a header claiming
// pages the file no longer has.
void TQELDiskPageManager::ShrinkFile(int32_t pages) {
  platform::ScopedLock hold(Lock);
  if (pages < 1 || pages > signature_.TotalPageCount) return;
  signature_.TotalPageCount -= pages;
  WriteSignatureHeader(true);
  file_.SetSize(page_area_offset_ + static_cast<int64_t>(signature_.TotalPageCount) * PageSize());
}

// Under the database lock, from the header and the map as they are on disk
// now: another connection may have committed pages since this one looked.
void TQELDiskPageManager::TruncateTrailingFreePages() {
  platform::ScopedLock hold(Lock);
  free_space_->TrimTail();
}

TQELDatabaseFreeSpaceManager& TQELDiskPageManager::FreeSpace() {
  platform::ScopedLock hold(Lock);
  return *free_space_;
}

void TQELDiskPageManager::SetFlushAfterCommit(bool on) {
  platform::ScopedLock hold(Lock);
  flush_after_commit_ = on;
}

bool TQELDiskPageManager::FlushAfterCommit() const {
  platform::ScopedLock hold(Lock);
  return flush_after_commit_;
}

int64_t TQELDiskPageManager::BaseOffset() const {
  platform::ScopedLock hold(Lock);
  return base_offset_;
}

int64_t TQELDiskPageManager::CryptoHeaderOffset() const {
  platform::ScopedLock hold(Lock);
  return crypto_offset_;
}

int64_t TQELDiskPageManager::LockAreaOffset() const {
  platform::ScopedLock hold(Lock);
  return lock_area_offset_;
}

int64_t TQELDiskPageManager::NextObjectIDOffset() const {
  platform::ScopedLock hold(Lock);
  return next_object_id_offset_;
}

int64_t TQELDiskPageManager::PageAreaOffset() const {
  platform::ScopedLock hold(Lock);
  return page_area_offset_;
}

int16_t TQELDiskPageManager::LockAreaSizeRead() const {
  platform::ScopedLock hold(Lock);
  return lock_area_size_;
}

bool TQELDiskPageManager::Exclusive() const {
  platform::ScopedLock hold(Lock);
  return exclusive_;
}

bool TQELDiskPageManager::ReadOnly() const {
  platform::ScopedLock hold(Lock);
  return read_only_;
}

int32_t TQELDiskPageManager::DatabaseLockDepth() const {
  platform::ScopedLock hold(Lock);
  return database_lock_depth_;
}

bool TQELDiskPageManager::IsEncrypted() const {
  platform::ScopedLock hold(Lock);
  return signature_.Encrypted != 0;
}

bool TQELDiskPageManager::IsOpen() const {
  platform::ScopedLock hold(Lock);
  return file_.IsOpen();
}

void TQELDiskPageManager::SetRetryPolicy(RetryPolicy policy) {
  platform::ScopedLock hold(Lock);
  retry_ = policy;
}

RetryPolicy TQELDiskPageManager::CurrentRetryPolicy() const {
  platform::ScopedLock hold(Lock);
  return retry_;
}

}  // namespace qel
