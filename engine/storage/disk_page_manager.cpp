// TQELDiskPageManager, file-level operations; see disk_page_manager.h.
#include "engine/storage/disk_page_manager.h"

#include <string.h>  // explicit_bzero

#include <algorithm>
#include <cstring>
#include <random>

#include "engine/codec/byte_io.h"
#include "engine/codec/engine_buffer.h"
#include "engine/codec/page_cipher.h"
#include "engine/codec/qel_exception.h"
#include "engine/storage/commit_journal.h"
#include "engine/storage/engine_crc32.h"
#include "engine/storage/page_header.h"
#include "engine/storage/page.h"
#include "platform/os/file_handle.h"
#include "platform/os/file_system.h"
#include "platform/os/guid.h"
#include "platform/os/os_error.h"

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
constexpr int32_t kNextObjectIDReadCode = 30400;
constexpr int32_t kNextObjectIDWriteCode = 30404;
constexpr int32_t kNextObjectIDInitialWriteCode = 30406;
constexpr int32_t kPageWriteCode = 10469;

[[noreturn]] void RaiseNotOpened(int32_t code) {
  throw EQELException(code, "Error - database file is not opened.");
}

// Random numbers for check data and object ids; seeded from the operating
// system once per thread.
std::mt19937& Random() {
  thread_local std::mt19937 generator{std::random_device{}()};
  return generator;
}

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
                                             uint16_t pages_per_extent, uint16_t page_size) {
  if (file_.IsOpen()) {
    throw EQELException(10461, "Error - database file %s is in use.", {file_name});
  }
  if (page_size < kMinPageSize || page_size > kMaxPageSize || page_size % 512 != 0) {
    throw EQELException(30368,
                        "Invalid page size %d. It must be a multiple of 512 from %d to %d",
                        {page_size, kMinPageSize, kMaxPageSize});
  }
  if (pages_per_extent < 1 || pages_per_extent > kMaxPagesPerExtent) {
    throw EQELException(30369, "Invalid pages per extent %d. It must be from 1 to %d",
                        {pages_per_extent, kMaxPagesPerExtent});
  }
  SetPageSize(page_size);
  password_ = password;
  read_only_ = false;
  file_.CreateFile(file_name);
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
    for (uint8_t& b : crypto_.PasswordCheckData) b = static_cast<uint8_t>(byte(Random()));
    crypto_.PasswordCheckCRC = EngineCrc32(crypto_.PasswordCheckData.data(), kPasswordCheckSize);
    EncryptBuffer(crypto_.CryptoAlgorithm, crypto_.PasswordCheckData.data(), kPasswordCheckSize,
                  password_.Text);
  }

  WriteSignatureHeader(true);
  WriteCryptoHeader();
  WriteLockArea();

  // A file without its object-id counter would hand out garbage ids later:
  // fail instead of leaving it unwritten.
  if (!LockNextObjectID()) {
    throw EQELException(30401, "Cannot get NextObjectID. File area is Locked.");
  }
  uint8_t zero[kNextObjectIDSize] = {};
  try {
    file_.WriteBuffer(zero, kNextObjectIDInitialWriteCode, next_object_id_offset_,
                      kNextObjectIDSize);
  } catch (...) {
    UnlockNextObjectID();
    throw;
  }
  UnlockNextObjectID();
  free_space_ = std::make_unique<TQELDatabaseFreeSpaceManager>(*this);
  opened_ = true;
}

// Both multi-user and single-user opens let the file's other openers in, so
// the probe shares the file whatever the mode.
bool TQELDiskPageManager::ProbeReadOnly(const std::string& file_name) {
  if (platform::IsFileReadOnly(file_name)) return true;
  try {
    auto probe = platform::OpenFile(file_name, platform::FileAccess::ReadWrite,
                                    platform::FileShare::DenyNone,
                                    platform::FileCreation::OpenExisting);
    uint8_t first = 0;
    const bool writable =
        probe->ReadAt(0, &first, 1) == 1 && probe->WriteAt(0, &first, 1) == 1;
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
  if (!LockDatabase()) throw EQELException(20230, "Database is locked");
  try {
    file_.FindSignature(base);
  } catch (...) {
    UnlockDatabase();
    throw;
  }
  UnlockDatabase();
  ComputeOffsets(base, kSignatureHeaderSize, kLockAreaSize);
  if (!LockDatabase()) throw EQELException(20230, "Database is locked");
  try {
    RecoverHotJournal();
    ReadSignatureHeader();
  } catch (...) {
    UnlockDatabase();
    throw;
  }
  UnlockDatabase();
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
  free_space_ = std::make_unique<TQELDatabaseFreeSpaceManager>(*this);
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

int32_t TQELDiskPageManager::ReclaimLeakedPages() {
  return free_space_->Reclaim([this](int32_t page_no) { return IsPendingAllocation(page_no); });
}

// Nothing of the file closed may reach the next one opened with this
// manager: its sessions' pages and its cache are dropped with it.
void TQELDiskPageManager::CloseDatabaseFile() {
  if (file_.IsOpen()) file_.CloseFile();
  database_lock_depth_ = 0;
  free_space_.reset();
  opened_ = false;
  ForgetEverything();
}

void TQELDiskPageManager::ReadSignatureHeader() {
  if (!file_.IsOpen()) RaiseNotOpened(10459);
  uint8_t bytes[kSignatureHeaderSize];
  file_.BeginAccess();
  try {
    file_.Read(bytes, kSignatureReadCode, base_offset_, kSignatureHeaderSize);
  } catch (...) {
    file_.EndAccess();
    throw;
  }
  file_.EndAccess();
  signature_ = TQELSignatureHeader::Parse(bytes);
}

void TQELDiskPageManager::WriteSignatureHeader(bool check_external_modification) {
  if (!file_.IsOpen()) RaiseNotOpened(10460);
  file_.BeginAccess();
  try {
    // Another program may have written the file since we last looked (a
    // file being created has no header yet to compare with).
    if (TQELDatabaseFile::TransientHandleMode() &&
        file_.GetSize() >= base_offset_ + kSignatureHeaderSize) {
      uint8_t stored_bytes[kSignatureHeaderSize];
      file_.Read(stored_bytes, kSignatureRereadCode, base_offset_, kSignatureHeaderSize);
      auto stored = TQELSignatureHeader::Parse(stored_bytes);
      if (check_external_modification && stored.ChangeCount != signature_.ChangeCount &&
          stored.State == kStateCommitting) {
        throw EQELException(
            20196, "Cannot write changes. Database file was modified by external application");
      }
    }
    uint8_t bytes[kSignatureHeaderSize];
    signature_.Serialize(bytes);
    file_.WriteBuffer(bytes, kSignatureWriteCode, base_offset_, kSignatureHeaderSize);
  } catch (...) {
    file_.EndAccess();
    throw;
  }
  file_.EndAccess();
}

void TQELDiskPageManager::ReadCryptoHeader() {
  if (!file_.IsOpen()) RaiseNotOpened(30436);
  uint8_t bytes[kCryptoHeaderSize];
  file_.Read(bytes, kCryptoReadCode, crypto_offset_, kCryptoHeaderSize);
  crypto_ = TQELCryptoHeader::Parse(bytes);
}

void TQELDiskPageManager::WriteCryptoHeader() {
  if (!file_.IsOpen()) RaiseNotOpened(30437);
  uint8_t bytes[kCryptoHeaderSize];
  crypto_.Serialize(bytes);
  file_.WriteBuffer(bytes, kCryptoWriteCode, crypto_offset_, kCryptoHeaderSize);
}

void TQELDiskPageManager::ReadLockAreaSize() {
  if (!file_.IsOpen()) RaiseNotOpened(30441);
  uint8_t bytes[2];
  file_.Read(bytes, kLockAreaReadCode, lock_area_offset_, 2);
  lock_area_size_ = LoadLE<int16_t>(bytes);
}

void TQELDiskPageManager::WriteLockArea() {
  if (!file_.IsOpen()) RaiseNotOpened(30443);
  uint8_t bytes[kLockAreaSize] = {};
  StoreLE<int16_t>(bytes, kLockAreaSize);
  file_.WriteBuffer(bytes, kLockAreaWriteCode, lock_area_offset_, kLockAreaSize);
}

int32_t TQELDiskPageManager::GetPageCount() {  // NOLINT
  if (!LockDatabase()) throw EQELException(20236, "Database is locked");
  try {
    ReadSignatureHeader();
  } catch (...) {
    UnlockDatabase();
    throw;
  }
  UnlockDatabase();
  return signature_.TotalPageCount;
}

int64_t TQELDiskPageManager::PageOffset(int32_t page_no) const {
  if (page_no < 0) throw EQELException(10471, "Invalid PageNo = %d", {page_no});
  return page_area_offset_ + static_cast<int64_t>(page_no) * PageSize();
}

void TQELDiskPageManager::ReadPagePart(void* buffer, int32_t page_no, int32_t count,
                                       int32_t offset_in_page) {
  if (offset_in_page < 0 || count < 0 ||
      static_cast<int64_t>(offset_in_page) + count > PageSize()) {
    throw EQELException(10476, "Error - invalid page offset = %d, page size = %d",
                        {offset_in_page, PageSize()});
  }
  file_.Read(buffer, kPagePartReadCode, PageOffset(page_no) + offset_in_page, count);
}

void TQELDiskPageManager::WritePagePart(const void* buffer, int32_t page_no, int32_t count,
                                        int32_t offset_in_page) {
  if (offset_in_page < 0 || count < 0 ||
      static_cast<int64_t>(offset_in_page) + count > PageSize()) {
    throw EQELException(10477, "Error - invalid page offset = %d, page size = %d",
                        {offset_in_page, PageSize()});
  }
  file_.WriteBuffer(buffer, kPagePartWriteCode, PageOffset(page_no) + offset_in_page, count);
}

int32_t TQELDiskPageManager::ReadModificationCount(int32_t page_no) {
  // This read never raises (its code would be 20197): a page whose counter
  // cannot be read counts as changed.
  uint8_t bytes[4];
  if (page_no < 0 ||
      !file_.ReadBuffer(bytes, PageOffset(page_no) + PageHeaderLayout::kModificationCount, 4)) {
    return kFreedPageMark;
  }
  return LoadLE<int32_t>(bytes);
}

void TQELDiskPageManager::WriteModificationCount(int32_t page_no, int32_t value) {
  uint8_t bytes[4];
  StoreLE<int32_t>(bytes, value);
  file_.WriteBuffer(bytes, kModificationCountWriteCode,
                    PageOffset(page_no) + PageHeaderLayout::kModificationCount, 4);
}

// The new length follows from the page count, not from the file's current
// length: a grow that was cut short must not shift where pages lie.
void TQELDiskPageManager::GrowFile(int32_t pages) {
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
  if (pages < 1 || pages > signature_.TotalPageCount) return;
  signature_.TotalPageCount -= pages;
  WriteSignatureHeader(true);
  file_.SetSize(page_area_offset_ +
                static_cast<int64_t>(signature_.TotalPageCount) * PageSize());
}

// Under the database lock, from the header and the map as they are on disk
// now: another connection may have committed pages since this one looked.
void TQELDiskPageManager::TruncateTrailingFreePages() { free_space_->TrimTail(); }

int32_t TQELDiskPageManager::GetNextObjectID() {
  if (!file_.IsOpen()) RaiseNotOpened(30399);
  if (!LockNextObjectID()) {
    throw EQELException(30401, "Cannot get NextObjectID. File area is Locked.");
  }
  int32_t value;
  try {
    uint8_t bytes[kNextObjectIDSize];
    file_.Read(bytes, kNextObjectIDReadCode, next_object_id_offset_, kNextObjectIDSize);
    value = static_cast<int32_t>(static_cast<uint32_t>(LoadLE<int32_t>(bytes)) + 1u);
    if (file_.Access() == TQELDatabaseFile::kAccessReadWrite && !read_only_) {
      StoreLE<int32_t>(bytes, value);
      file_.WriteBuffer(bytes, kNextObjectIDWriteCode, next_object_id_offset_,
                        kNextObjectIDSize);
    } else {
      // Nothing can be stored: a random step keeps ids of concurrent
      // read-only sessions apart.
      std::uniform_int_distribution<int32_t> step(0, 9999);
      value = static_cast<int32_t>(static_cast<uint32_t>(value) +
                                   static_cast<uint32_t>(step(Random())));
    }
  } catch (...) {
    UnlockNextObjectID();
    throw;
  }
  UnlockNextObjectID();
  return value;
}

bool TQELDiskPageManager::LockTables() {
  const int64_t at = lock_area_offset_ + kTablesLockByte;
  if (!WithRetries([&] { return file_.LockByte(1, at); }, retry_)) {
    throw EQELException(20210, "Database tables are locked");
  }
  return true;
}

void TQELDiskPageManager::UnlockTables() {
  if (!file_.UnlockByte(1, lock_area_offset_ + kTablesLockByte)) {
    throw EQELException(20211, "Cannot unlock database tables");
  }
}

bool TQELDiskPageManager::LockDatabase() {
  if (database_lock_depth_ > 0) {
    ++database_lock_depth_;
    return true;
  }
  database_lock_offset_ = lock_area_offset_ + kDatabaseLockByte;
  if (!WithRetries([&] { return file_.LockByte(1, database_lock_offset_); }, retry_)) {
    return false;
  }
  database_lock_depth_ = 1;
  // Only a holder of this lock writes a journal: one found now belongs to a
  // commit that died, in this process or another, and must be rolled back
  // before anything else is written. (Also without multi-user operation:
  // another process may share the file, and a commit of this one whose undo
  // failed leaves its journal too.)
  if (opened_) {
    try {
      RecoverHotJournal();
    } catch (...) {
      UnlockDatabase();
      throw;
    }
  }
  return true;
}

void TQELDiskPageManager::UnlockDatabase() {
  if (database_lock_depth_ == 0) return;
  if (--database_lock_depth_ == 0) file_.UnlockByte(1, database_lock_offset_);
}

bool TQELDiskPageManager::LockNextObjectID() {
  return WithRetries([&] { return file_.LockByte(1, next_object_id_offset_); }, retry_);
}

void TQELDiskPageManager::UnlockNextObjectID() { file_.UnlockByte(1, next_object_id_offset_); }

bool TQELDiskPageManager::LockPageByte(int32_t page_no, int32_t offset_in_page) {
  return file_.LockByte(1, PageOffset(page_no) + offset_in_page);
}

bool TQELDiskPageManager::UnlockPageByte(int32_t page_no, int32_t offset_in_page) {
  return file_.UnlockByte(1, PageOffset(page_no) + offset_in_page);
}

bool TQELDiskPageManager::IsPageByteLocked(int32_t page_no, int32_t offset_in_page) {
  return file_.IsByteLocked(PageOffset(page_no) + offset_in_page);
}

bool TQELDiskPageManager::IsPageRegionLocked(int32_t page_no, int32_t offset_in_page,
                                             int32_t count) {
  if (count <= 0) return false;
  return file_.IsRegionLocked(count, PageOffset(page_no) + offset_in_page);
}

}  // namespace qel

namespace qel {

// Map pages and the pages of direct internal files are stored plain also in
// an encrypted database: other processes read and lock their bytes in place.
bool TQELDiskPageManager::IsPlainPage(const TQELPage& page) const {
  if (!IsEncrypted()) return true;
  if (free_space_ && free_space_->IsMapPage(page.PageNo)) return true;
  const uint16_t type = page.PageType();
  return type == kActiveSessionListPage || type == kTableLocksPage;
}

bool TQELDiskPageManager::ReadPage(TQELPage* page) {
  if (!page->HasBuffer()) page->AllocBuffer();
  if (page->PageNo < 0 ||
      !file_.ReadBuffer(page->Buffer(), PageOffset(page->PageNo), PageSize())) {
    page->SetModificationCount(kFreedPageMark);
    return false;
  }
  if (!IsPlainPage(*page)) {
    DecryptBuffer(page->CryptoAlgorithm(), page->Data(), static_cast<size_t>(page->DataSize()),
                  password_.Text);
    if (EngineCrc32(page->Data(), static_cast<size_t>(page->DataSize())) != page->DataCRC()) {
      page->SetModificationCount(kFreedPageMark);
      throw EQELException(30446, "Decrypt page error. Check CRC failed. PageNo: %d",
                          {page->PageNo});
    }
  }
  page->ReadFromDisk = true;
  return true;
}

void TQELDiskPageManager::WritePage(TQELPage* page) {
  int32_t count = page->ModificationCount();
  count = count >= kMaxModificationCount || count < 0 ? 0 : count + 1;
  page->SetModificationCount(count);
  const bool encipher = !IsPlainPage(*page) && page->EncryptOnWrite;
  if (!encipher) {
    file_.WriteBuffer(page->Buffer(), kPageWriteCode, PageOffset(page->PageNo), PageSize());
    return;
  }
  // Encipher a copy: the cached page stays plain whatever the write does.
  page->SetCryptoAlgorithm(password_.CryptoAlgorithm);
  page->SetDataCRC(EngineCrc32(page->Data(), static_cast<size_t>(page->DataSize())));
  EngineBuffer scratch(PageSize());
  std::memcpy(scratch.data(), page->Buffer(), static_cast<size_t>(PageSize()));
  EncryptBuffer(password_.CryptoAlgorithm, scratch.data() + kPageHeaderSize,
                static_cast<size_t>(page->DataSize()), password_.Text);
  file_.WriteBuffer(scratch.data(), kPageWriteCode, PageOffset(page->PageNo), PageSize());
}

void TQELDiskPageManager::AllocatePage(TQELPage* page) {
  page->PageNo = free_space_->Allocate();
  page->AllocBuffer();
}

void TQELDiskPageManager::FreePage(int32_t page_no) {
  WriteModificationCount(page_no, kFreedPageMark);
  free_space_->Release(page_no);
}

void TQELDiskPageManager::RemovePage(int32_t session, int32_t page_no) {
  free_space_->CheckNotMapPage(page_no);
  TQELPageManager::RemovePage(session, page_no);
}

TQELPage* TQELDiskPageManager::GetPage(int32_t session, int32_t page_no, bool check_validity,
                                       uint16_t expected_type) {
  free_space_->CheckNotMapPage(page_no);
  return TQELPageManager::GetPage(session, page_no, check_validity, expected_type);
}

bool TQELDiskPageManager::IsPageCacheValid(int32_t session, TQELPage* page) {
  if (!MultiUser()) return true;
  int32_t version = 0;
  int32_t page_version = 0;
  return table_pages_cache_.GetCurrentTableVersion(session, version) &&
         page->GetSessionVersion(session, page_version) && page_version == version;
}

void TQELDiskPageManager::RegisterPageVersion(int32_t session, TQELPage* page) {
  int32_t version = 0;
  if (MultiUser() && table_pages_cache_.GetCurrentTableVersion(session, version)) {
    page->SetSessionVersion(session, version);
  }
}

// Another process may have rewritten the page since it was cached: its
// ModificationCount on disk tells. Anything but the cached value, the
// freed-page mark and an unreadable counter included, means read it again.
// A re-read that fails may have overwritten part of the buffer: the page
// leaves the cache rather than stay there half old, half new.
void TQELDiskPageManager::Revalidate(TQELPage* page) {
  if (!MultiUser()) return;
  const int32_t on_disk = ReadModificationCount(page->PageNo);
  if (on_disk != kFreedPageMark && on_disk == page->ModificationCount()) return;
  page->ForgetSessionVersions();
  const int32_t page_no = page->PageNo;
  const uint16_t type = page->PageType();
  bool read = false;
  try {
    read = ReadPage(page);
  } catch (...) {
    DropCachedCopy(page_no);
    throw;
  }
  if (!read) {
    DropCachedCopy(page_no);
    throw EQELException(20299, "Error reading database file page. Page No: %d, type %d",
                        {page_no, type});
  }
}

// Every page the commit will overwrite: its changed pages, the pages it
// frees (their modification count is stamped) and the map pages recording
// them. Pages the session allocated itself are left out: nothing committed
// refers to them, so their old bytes never need to come back. Only pages
// inside the file count; freeing may also shrink the file, which the
// journal's file length undoes.
std::vector<int32_t> TQELDiskPageManager::JournalPages(int32_t session) {
  std::vector<int32_t> dirty;
  std::vector<int32_t> deleted;
  std::vector<int32_t> added;
  CommitPageNumbers(session, dirty, deleted, added);
  std::sort(added.begin(), added.end());
  std::vector<int32_t> pages;
  for (int32_t p : dirty) {
    if (!std::binary_search(added.begin(), added.end(), p)) pages.push_back(p);
  }
  for (int32_t p : deleted) {
    pages.push_back(p);
    pages.push_back(free_space_->PFSPageOf(p));
    pages.push_back(free_space_->EAMPageOf(p));
  }
  std::sort(pages.begin(), pages.end());
  pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
  const int32_t total = signature_.TotalPageCount;
  std::erase_if(pages, [total](int32_t p) { return p < 0 || p >= total; });
  return pages;
}

void TQELDiskPageManager::CommitSession(int32_t session) {
  if (!SessionHasChanges(session)) return;
  // Misuse is refused before the file is touched.
  CheckCommitPreconditions(session);
  if (!LockDatabase()) throw EQELException(20213, "Database is locked");
  TQELCommitJournal journal;
  bool frees_pages = false;
  try {
    // The header as it is on disk, with the file's length made to agree.
    free_space_->Reconcile();
    std::vector<int32_t> dirty, deleted, added;
    CommitPageNumbers(session, dirty, deleted, added);
    frees_pages = !deleted.empty();
    uint8_t header[kSignatureHeaderSize];
    signature_.Serialize(header);
    journal.Write(file_, PageSize(), base_offset_, page_area_offset_, header,
                  JournalPages(session), added, flush_after_commit_);
    signature_.State = kStateCommitting;
    WriteSignatureHeader(true);
    // Freed pages stay inside the file until the commit is durable: the
    // journal then never has to bring cut pages back.
    free_space_->SetDeferShrink(true);
    TQELPageManager::CommitSession(session);
    free_space_->SetDeferShrink(false);
    // The counter may wrap after 2^31 commits; it is compared, never ordered.
    signature_.ChangeCount =
        static_cast<int32_t>(static_cast<uint32_t>(signature_.ChangeCount) + 1u);
    signature_.State = kStateConsistent;
    WriteSignatureHeader(false);
    if (flush_after_commit_) file_.FlushFileBuffers();
    journal.Remove();
  } catch (...) {
    free_space_->SetDeferShrink(false);
    // Undo what reached the file, forget what the cache learned from the
    // commit, then drop the session's changes, giving back the pages it
    // allocated. The commit's own failure is the one reported. If the undo
    // fails too, the journal stays hot and the next open rolls the file
    // back; the session's pages are then only forgotten here.
    DiscardSharedCache();
    bool undone = true;
    try {
      if (journal.Written()) journal.Restore(file_);
      ReadSignatureHeader();
    } catch (...) {
      undone = false;
    }
    try {
      if (undone) {
        RollbackSession(session);
      } else {
        ForgetSession(session);
      }
    } catch (...) {
      ForgetSession(session);
    }
    UnlockDatabase();
    throw;
  }
  if (frees_pages) {
    // The commit stands whatever happens here: giving back the free tail is
    // housekeeping that any later release or trim repeats, and each of its
    // steps leaves a consistent file, so its failure is not the commit's.
    try {
      free_space_->ShrinkAfterCommit();
    } catch (const EQELException&) {
    } catch (const platform::OsError&) {
    }
  }
  UnlockDatabase();
}

void TQELDiskPageManager::RecoverHotJournal() {
  if (TQELCommitJournal::RecoverIfHot(file_, read_only_) ==
      TQELCommitJournal::Found::kRolledBack) {
    // Whatever was cached may come from the commit that was undone.
    DiscardSharedCache();
  }
}

}  // namespace qel
