// TQELDiskPageManager: the page manager of a database file.
//
// File level: creating and opening the file, its header blocks, the commit's
// header writes, growing and shrinking the page area, object ids and the
// three fixed lock bytes. Page level (the overrides of TQELPageManager):
// page I/O with encryption of the data area, allocation through the
// free-space map, the multi-user check of cached pages, and commit under the
// header protocol.
//
// Threads. The file, its header copies, the offsets, the free-space map and
// the database lock byte's nesting counter are shared by every session and
// guarded by the base's Lock, which every public operation takes. The counter
// belongs to the manager, not to a thread, so Lock is held from the outermost
// LockDatabase to its UnlockDatabase: while one thread holds the byte every
// other thread of the process waits on Lock, and no two threads can both
// believe they hold it. Waits for the other lock bytes (tables, object ids)
// happen outside Lock, one attempt at a time under it, so that the thread
// that holds such a byte can always come back to release it.
#pragma once

#include <cstdint>
#include <string>

#include "engine/storage/pages/database_file.h"
#include "engine/storage/pages/database_header.h"
#include "engine/storage/pages/free_space_host.h"
#include "engine/storage/pages/free_space_manager.h"
#include "engine/storage/pages/page_manager.h"
#include "engine/storage/pages/retry_loop.h"
#include "engine/storage/pages/table_pages_cache_manager.h"

namespace qel {

// A database password and the cipher it is used with. An empty text means
// the database is not encrypted. The text is wiped when the record dies.
struct TQELPassword {
  std::string Text;
  uint8_t CryptoAlgorithm = 0;

  TQELPassword() = default;
  TQELPassword(std::string text, uint8_t algorithm)
      : Text(std::move(text)), CryptoAlgorithm(algorithm) {}
  TQELPassword(const TQELPassword&) = default;
  TQELPassword& operator=(const TQELPassword&) = default;
  ~TQELPassword();
};

inline constexpr int kPageHeaderSize = 40;
inline constexpr uint16_t kDefaultPageSize = 4096;
inline constexpr uint16_t kDefaultPagesPerExtent = 8;
// Page sizes the engine creates: multiples of 512 in this range, so that
// every page kind keeps room for its own structures.
inline constexpr int kMinPageSize = 1024;
inline constexpr int kMaxPageSize = 32768;
inline constexpr int kMaxPagesPerExtent = 1024;

class TQELDiskPageManager : public TQELPageManager, public TQELFreeSpaceHost {
 public:
  TQELDiskPageManager();
  ~TQELDiskPageManager() override;
  TQELDiskPageManager(const TQELDiskPageManager&) = delete;
  TQELDiskPageManager& operator=(const TQELDiskPageManager&) = delete;

  // Without replace_existing an existing file of the name is left alone and
  // the create fails (30361).
  void CreateDatabaseFile(const std::string& file_name, const TQELPassword& password,
                          uint16_t pages_per_extent = kDefaultPagesPerExtent,
                          uint16_t page_size = kDefaultPageSize, bool replace_existing = true);
  // Opens an existing file. multi_user and read_only are in/out: a read-only
  // file forces read_only on and multi_user off; password's cipher becomes
  // the one the file was created with.
  void OpenDatabaseFile(const std::string& file_name, TQELPassword& password, bool& multi_user,
                        bool exclusive, bool& needs_repair, bool& read_only);
  virtual void CloseDatabaseFile();

  void ReadSignatureHeader() override;
  void WriteSignatureHeader(bool check_external_modification) override;
  void ReadCryptoHeader();
  void WriteCryptoHeader();
  void ReadLockAreaSize();
  void WriteLockArea();

  // Page-level overrides.
  int32_t GetPageCount() override;  // re-reads the header under the database lock
  bool IsPageCacheValid(int32_t session, TQELPage* page) override REQUIRES(Lock);
  void RegisterPageVersion(int32_t session, TQELPage* page) override REQUIRES(Lock);
  void AllocatePage(TQELPage* page) override REQUIRES(Lock);
  void FreePage(int32_t page_no) override REQUIRES(Lock);
  bool ReadPage(TQELPage* page) override REQUIRES(Lock);
  void WritePage(TQELPage* page) override REQUIRES(Lock);
  int32_t NextModificationCount(const TQELPage& page) REQUIRES(Lock);
  void RemovePage(int32_t session, int32_t page_no) override;
  TQELPage* GetPage(int32_t session, int32_t page_no, bool check_validity,
                    uint16_t expected_type) override;
  // Nothing when the session changed nothing. Otherwise, under the database
  // lock: the rollback journal, State 1, the session's deletions and pages,
  // ChangeCount + 1 and State 2, then the journal goes. A commit that fails
  // is undone from its journal, the session rolled back, and the failure
  // raised.
  void CommitSession(int32_t session) override;

  // The map of the open file. Its operations take the database lock, and with
  // it Lock.
  TQELDatabaseFreeSpaceManager& FreeSpace();
  TQELDiskTablePagesCacheManager& TablePagesCache() { return table_pages_cache_; }
  int64_t PageOffset(int32_t page_no) const;
  void ReadPagePart(void* buffer, int32_t page_no, int32_t count, int32_t offset_in_page) override;
  void WritePagePart(const void* buffer, int32_t page_no, int32_t count, int32_t offset_in_page);
  // The ModificationCount on disk, or the freed-page mark when it cannot be read.
  int32_t ReadModificationCount(int32_t page_no);
  void WriteModificationCount(int32_t page_no, int32_t value);

  void GrowFile(int32_t pages) override;
  void ShrinkFile(int32_t pages) override;
  void TruncateTrailingFreePages();
  // Gives back pages marked used that no commit ever wrote (allocated by a
  // process that died); pages this manager's sessions hold are kept. Only
  // sound while no other process can be allocating: an exclusive open does
  // it by itself. Returns how many pages came back.
  int32_t ReclaimLeakedPages();
  // The open rolled back a commit that was cut short: the process that made
  // it may have left pages it allocated and never committed.
  bool RolledBackAtOpen() const;

  int32_t GetNextObjectID();

  // The fixed lock bytes. Lock* wait with retries and answer whether the lock
  // was had; the database lock nests within this page manager, and holds
  // Lock as long as it is held (see the header comment).
  // Raises 20210 when the tables lock cannot be had, 20211 when it cannot
  // be released; 20212 and 20222 when the database or NextObjectID lock
  // cannot be released.
  bool LockTables();
  void UnlockTables();
  bool LockDatabase() override;
  void UnlockDatabase() override;
  bool LockNextObjectID();
  void UnlockNextObjectID();
  bool LockPageByte(int32_t page_no, int32_t offset_in_page);
  bool UnlockPageByte(int32_t page_no, int32_t offset_in_page);
  bool IsPageByteLocked(int32_t page_no, int32_t offset_in_page);
  bool IsPageRegionLocked(int32_t page_no, int32_t offset_in_page, int32_t count);

  bool IsEncrypted() const;
  bool IsOpen() const;

  // Whether a commit forces its writes to the device (journal before the
  // first database write, database before the journal is deleted). Without
  // it a commit is atomic against a crash of the process, not of the system.
  // A flush that fails is final: the commit fails, its journal stays for the
  // next connection to roll back, and this one commits nothing more (30379)
  // until the database is closed and opened again.
  void SetFlushAfterCommit(bool on);
  bool FlushAfterCommit() const;

  // The header copies, the password and the file by reference: for the
  // free-space map (it runs under the database lock, so with Lock held), and
  // for tools and tests that hold Lock or use the manager from one thread.
  const TQELSignatureHeader& SignatureHeader() const override { return signature_; }
  TQELSignatureHeader& MutableSignatureHeader() override { return signature_; }
  const TQELCryptoHeader& CryptoHeader() const { return crypto_; }
  const TQELPassword& Password() const { return password_; }
  TQELDatabaseFile& File() { return file_; }

  int64_t BaseOffset() const;
  int64_t CryptoHeaderOffset() const;
  int64_t LockAreaOffset() const;
  int64_t NextObjectIDOffset() const;
  int64_t PageAreaOffset() const override;
  int16_t LockAreaSizeRead() const;
  bool Exclusive() const;
  bool ReadOnly() const override;
  int32_t DatabaseLockDepth() const;

  // How long lock waits last (tests shorten it; the engine never does).
  void SetRetryPolicy(RetryPolicy policy);

 private:
  void Revalidate(TQELPage* page) override REQUIRES(Lock);
  // What the free-space map needs of the file (see TQELFreeSpaceHost).
  std::unique_ptr<TQELPage> NewMapPage(int32_t page_no) override;
  bool ReadMapPage(TQELPage& page) override;
  void WriteMapPage(TQELPage& page) override;
  int64_t FileLength() override;
  void SetFileLength(int64_t length) override;
  void ComputeOffsets(int64_t base, int16_t header_size, int16_t lock_area_size) REQUIRES(Lock);
  bool IsPlainPage(const TQELPage& page) const REQUIRES(Lock);
  bool IsSealedPage(const TQELPage& page) const REQUIRES(Lock);
  std::vector<int32_t> JournalPages(int32_t session) REQUIRES(Lock);
  void RecoverHotJournal() REQUIRES(Lock);
  bool ProbeReadOnly(const std::string& file_name);
  int64_t PageOffsetHeld(int32_t page_no) const REQUIRES(Lock);
  RetryPolicy CurrentRetryPolicy() const;
  // Closing under the database lock: the byte went with the file, and so go
  // the holds of Lock the LockDatabase calls took.
  void ForgetDatabaseLock() REQUIRES(Lock);

  TQELDatabaseFile file_ GUARDED_BY(Lock);
  // The page ReadPage read last, and how many reads in a row each landed a
  // little after the one before: a run of them is a scan, which reads ahead
  // (see ReadPage).
  int32_t last_read_page_no_ GUARDED_BY(Lock) = -1;
  int32_t forward_reads_ GUARDED_BY(Lock) = 0;
  TQELSignatureHeader signature_ GUARDED_BY(Lock);
  TQELCryptoHeader crypto_ GUARDED_BY(Lock);
  int16_t lock_area_size_ GUARDED_BY(Lock) = kLockAreaSize;
  TQELPassword password_ GUARDED_BY(Lock);
  int64_t base_offset_ GUARDED_BY(Lock) = 0;
  int64_t crypto_offset_ GUARDED_BY(Lock) = kSignatureHeaderSize;
  int64_t lock_area_offset_ GUARDED_BY(Lock) = kSignatureHeaderSize + kCryptoHeaderSize;
  int64_t next_object_id_offset_ GUARDED_BY(Lock) = lock_area_offset_ + kLockAreaSize;
  int64_t page_area_offset_ GUARDED_BY(Lock) = next_object_id_offset_ + kNextObjectIDSize;
  bool exclusive_ GUARDED_BY(Lock) = false;
  bool read_only_ GUARDED_BY(Lock) = false;
  int32_t database_lock_depth_ GUARDED_BY(Lock) = 0;
  // Where the outermost LockDatabase took the byte: the offsets may move
  // while it is held (the signature search at open).
  int64_t database_lock_offset_ GUARDED_BY(Lock) = 0;
  bool flush_after_commit_ GUARDED_BY(Lock) = false;
  // A flush of a commit failed: nothing more is committed until reopened.
  bool flush_failed_ GUARDED_BY(Lock) = false;
  bool rolled_back_at_open_ GUARDED_BY(Lock) = false;
  bool opened_ GUARDED_BY(Lock) = false;  // create or open finished: offsets are final
  RetryPolicy retry_ GUARDED_BY(Lock) = kDefaultRetryPolicy;
  std::unique_ptr<TQELDatabaseFreeSpaceManager> free_space_ GUARDED_BY(Lock);
  // Has its own lock: the table layer calls it outside this manager's.
  TQELDiskTablePagesCacheManager table_pages_cache_;
};

// Holds the NextObjectID lock byte for its lifetime; raises 30401 when it
// cannot be had within the retries.
class TQELNextObjectIDLockGuard {
 public:
  explicit TQELNextObjectIDLockGuard(TQELDiskPageManager& manager)
      : manager_(manager), exceptions_(std::uncaught_exceptions()) {
    if (!manager_.LockNextObjectID()) {
      throw EQELException(30401, "Cannot get NextObjectID. File area is Locked.");
    }
  }
  ~TQELNextObjectIDLockGuard() noexcept(false) {
    UnlockAtScopeEnd(exceptions_, [this] { manager_.UnlockNextObjectID(); });
  }
  TQELNextObjectIDLockGuard(const TQELNextObjectIDLockGuard&) = delete;
  TQELNextObjectIDLockGuard& operator=(const TQELNextObjectIDLockGuard&) = delete;

 private:
  TQELDiskPageManager& manager_;
  int exceptions_;
};

}  // namespace qel
