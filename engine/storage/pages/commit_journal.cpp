// TQELCommitJournal; see commit_journal.h.
#include "engine/storage/pages/commit_journal.h"

#include <algorithm>
#include <cstring>

#include "engine/codec/byte_io.h"
#include "engine/codec/engine_buffer.h"
#include "engine/codec/qel_exception.h"
#include "engine/storage/pages/database_file.h"
#include "engine/storage/pages/database_header.h"
#include "engine/storage/pages/page_header.h"
#include "platform/os/file_system.h"
#include "platform/os/os_error.h"

namespace qel {
namespace {

// RecoverIfHot counts a journal as complete only when it starts with these eight bytes and the
// byte at kCompleteFlag is 1.
constexpr char kMagic[8] = {'Q', 'E', 'L', 'J', 'R', 'N', 'L', '1'};
constexpr int kCompleteFlag = 108;
constexpr int kPageAreaOffset = 112;
constexpr int kAddedCountOffset = 120;
// Codes of the raising reads and writes of the database file.
constexpr int32_t kBeforeImageReadCode = 30380;
constexpr int32_t kRestoreWriteCode = 30381;
constexpr int32_t kJournalCode = 30375;

// Turns an OS failure into engine error 30375, carrying the journal path, errno and text.
[[noreturn]] void RaiseJournalError(const std::string& path, const platform::OsError& e) {
  throw EQELException(kJournalCode, "Commit journal error: '%s' ErrorCode:%d. ErrorMessage: %s",
                      {path, e.Errno(), e.ErrorText()});
}

// A damaged journal raises the same code with error number 0.
[[noreturn]] void RaiseDamagedJournal(const std::string& path) {
  throw EQELException(kJournalCode,
                      "Commit journal error: '%s' ErrorCode:%d. ErrorMessage: %s",
                      {path, 0, "the journal is damaged"});
}

void WriteAllAt(platform::IFileHandle& file, int64_t offset, const void* data, size_t count) {
  // A short write becomes an OsError too, so it goes through the same removal and reporting as any
  // other I/O failure.
  if (file.WriteAt(offset, data, count) != count) {
    throw platform::OsError(EIO, "write", file.Path(), "short write");
  }
}

// A before-image put back must not carry a counter the undone commit wrote:
// another process may hold that image in its cache and would trust it.
void MoveCounterPastUndoneCommit(uint8_t* page) {
  // Bytes without the page magic are not a page header and are written back unchanged.
  if (std::memcmp(page, kPageMagic.data(), kPageMagic.size()) != 0) return;
  uint8_t* at = page + PageHeaderLayout::kModificationCount;
  const int32_t count = LoadLE<int32_t>(at);
  // Only counts in the live range move; any other value is left as it was.
  if (count < 0 || count > kMaxModificationCount) return;  // a freed page stays marked
  StoreLE<int32_t>(at, AdvancedModificationCount(count, 2));
}

// Whether the journal's saved header describes the file as it is now: the
// same file (CreationID) at the commit's ChangeCount or the one after it.
bool JournalBelongsTo(TQELDatabaseFile& database, int64_t base,
                      const TQELSignatureHeader& saved) {
  // A file too short to hold the header, or unreadable there, does not match, so the journal is
  // treated as stale.
  uint8_t bytes[kSignatureHeaderSize];
  if (database.GetSize() < base + kSignatureHeaderSize ||
      !database.ReadBuffer(bytes, base, kSignatureHeaderSize)) {
    return false;
  }
  const TQELSignatureHeader now = TQELSignatureHeader::Parse(bytes);
  // The next count is computed in unsigned arithmetic, so INT32_MAX wraps to INT32_MIN without
  // signed overflow. A saved count of 7 accepts 7 or 8.
  const int32_t next =
      static_cast<int32_t>(static_cast<uint32_t>(saved.ChangeCount) + 1u);
  return now.SignatureMatches() && now.CreationID == saved.CreationID &&
         now.PageSize == saved.PageSize &&
         (now.ChangeCount == saved.ChangeCount || now.ChangeCount == next);
}

}  // namespace

void TQELCommitJournal::RemoveLeftover(const std::string& database_path) {
  try {
    platform::RemoveFile(PathFor(database_path));
  } catch (const platform::OsError& e) {
    RaiseJournalError(PathFor(database_path), e);
  }
}

void TQELCommitJournal::Write(TQELDatabaseFile& database, int32_t page_size,
                              int64_t base_offset, int64_t page_area_offset,
                              const uint8_t* signature_header, const std::vector<int32_t>& pages,
                              const std::vector<int32_t>& added, bool flush) {
  const std::string path = PathFor(database.FileName());
  try {
    auto journal = platform::OpenFile(path, platform::FileAccess::ReadWrite,
                                      platform::FileShare::Exclusive,
                                      platform::FileCreation::CreateAlways);
    // Zero-filled, so the reserved bytes are zero and the complete flag starts at 0.
    uint8_t header[kHeaderSize] = {};
    std::memcpy(header, kMagic, sizeof kMagic);
    StoreLE<uint32_t>(header + 8, static_cast<uint32_t>(page_size));
    StoreLE<int64_t>(header + 12, base_offset);
    StoreLE<int64_t>(header + 20, database.GetSize());
    StoreLE<int32_t>(header + 28, static_cast<int32_t>(pages.size()));
    std::memcpy(header + 32, signature_header, kSignatureHeaderSize);
    header[kCompleteFlag] = 0;
    StoreLE<int64_t>(header + kPageAreaOffset, page_area_offset);
    StoreLE<int32_t>(header + kAddedCountOffset, static_cast<int32_t>(added.size()));
    WriteAllAt(*journal, 0, header, kHeaderSize);

    // Each record is a page number plus the page: with page size 4096 a record is 4100 bytes, and
    // record i starts at 128 + i*4100.
    const int64_t record_size = 4 + int64_t{page_size};
    EngineBuffer record(record_size);
    int64_t at = kHeaderSize;
    for (int32_t page_no : pages) {
      StoreLE<int32_t>(record.data(), page_no);
      // The before-image is copied raw from the database file, so enciphered pages stay
      // enciphered. A failed read raises with the before-image code.
      database.Read(record.data() + 4, kBeforeImageReadCode,
                    page_area_offset + int64_t{page_no} * page_size, page_size);
      WriteAllAt(*journal, at, record.data(), static_cast<size_t>(record_size));
      at += record_size;
    }
    if (!added.empty()) {
      // The allocated page numbers follow directly after the last record.
      std::vector<uint8_t> numbers(added.size() * 4);
      for (size_t i = 0; i < added.size(); ++i) StoreLE<int32_t>(&numbers[4 * i], added[i]);
      WriteAllAt(*journal, at, numbers.data(), numbers.size());
    }
    // The records are flushed before the flag is set, so the device can never hold a complete flag
    // whose records are missing.
    if (flush) journal->Flush();
    const uint8_t complete = 1;
    WriteAllAt(*journal, kCompleteFlag, &complete, 1);
    if (flush) {
      journal->Flush();
      platform::SyncDirectoryOf(path);
    }
    journal->Close();
  } catch (const platform::OsError& e) {
    try {
      platform::RemoveFile(path);
    } catch (const platform::OsError&) {
      // An incomplete journal left behind is deleted at the next open.
    }
    RaiseJournalError(path, e);
  } catch (...) {
    try {
      platform::RemoveFile(path);
    } catch (const platform::OsError&) {
    }
    throw;
  }
  // Recorded only once the complete journal is closed.
  path_ = path;
}

void TQELCommitJournal::Restore(TQELDatabaseFile& database) {
  // Rolls back by reading the journal from disk through the recovery path; a journal this object
  // wrote is complete, so it is put back.
  RecoverIfHot(database, /*read_only=*/false);
  path_.clear();
}

void TQELCommitJournal::Remove(bool flush) {
  if (path_.empty()) return;
  const std::string path = path_;
  // path_ is cleared before deleting, so a failed removal is not tried again by a later Remove.
  path_.clear();
  try {
    platform::RemoveFile(path);
    if (flush) platform::SyncDirectoryOf(path);
  } catch (const platform::OsError& e) {
    RaiseJournalError(path, e);
  }
}

TQELCommitJournal::Found TQELCommitJournal::RecoverIfHot(TQELDatabaseFile& database,
                                                          bool read_only) {
  const std::string path = PathFor(database.FileName());
  if (!platform::FileExists(path)) return Found::kNone;
  try {
    std::unique_ptr<platform::IFileHandle> journal;
    try {
      journal = platform::OpenFile(path, platform::FileAccess::Read, platform::FileShare::DenyNone,
                                   platform::FileCreation::OpenExisting);
    } catch (const platform::OsError& e) {
      if (e.Errno() == ENOENT) return Found::kNone;  // removed meanwhile
      throw;
    }
    uint8_t header[kHeaderSize];
    // A header that is short, has the wrong magic or lacks the flag is incomplete.
    const bool whole_header = journal->ReadAt(0, header, kHeaderSize) == kHeaderSize;
    const bool complete = whole_header && std::memcmp(header, kMagic, sizeof kMagic) == 0 &&
                          header[kCompleteFlag] == 1;
    if (!complete) {
      // Written only partly: the commit never reached the database file.
      journal->Close();
      // A read-only connection leaves the incomplete journal in place.
      if (!read_only) platform::RemoveFile(path);
      return Found::kIncomplete;
    }
    if (read_only) {
      throw EQELException(30378,
                          "Database file '%s' holds an unfinished commit. Open it once for "
                          "writing to roll the commit back",
                          {database.FileName()});
    }
    // A journal is outside input once it is on disk: every field is checked
    // before it can move a write, so a damaged one is refused rather than
    // written anywhere. The largest sensible file holds 2^31 pages.
    const int64_t page_size = LoadLE<uint32_t>(header + 8);
    const int64_t base = LoadLE<int64_t>(header + 12);
    const int64_t length = LoadLE<int64_t>(header + 20);
    const int32_t count = LoadLE<int32_t>(header + 28);
    const int64_t page_area = LoadLE<int64_t>(header + kPageAreaOffset);
    const int32_t added_count = LoadLE<int32_t>(header + kAddedCountOffset);
    // Capping offsets at 2^50 keeps sums such as page_area + page_no*page_size far inside int64.
    constexpr int64_t kMaxFileOffset = int64_t{1} << 50;
    // count is at most INT32_MAX and the page size at most 65535, so this product fits in int64.
    // Two 4096-byte records put the list at 128 + 2*4100 = 8328.
    const int64_t added_at = kHeaderSize + int64_t{count} * (4 + page_size);
    // The journal must also be long enough for every record and the whole allocated list.
    if (page_size < 512 || page_size > 65535 || base < 0 || base > kMaxFileOffset ||
        page_area < base + kSignatureHeaderSize || page_area > kMaxFileOffset ||
        length < page_area || length - page_area > int64_t{INT32_MAX} * page_size ||
        count < 0 || added_count < 0 ||
        journal->Size() < added_at + int64_t{added_count} * 4) {
      RaiseDamagedJournal(path);
    }
    // The header copy must be this database's, and it says how many pages
    // the file had: the rollback restores no more length than those need, so
    // a damaged length cannot blow the file up.
    const TQELSignatureHeader saved = TQELSignatureHeader::Parse(header + 32);
    if (!saved.SignatureMatches() || saved.HeaderSize != kSignatureHeaderSize ||
        saved.PageSize != page_size || saved.TotalPageCount < 0 ||
        length - page_area < int64_t{saved.TotalPageCount} * page_size) {
      RaiseDamagedJournal(path);
    }
    if (!JournalBelongsTo(database, base, saved)) {
      // Left beside a file it does not describe: rolling it back would
      // write another file's pages here.
      journal->Close();
      if (!read_only) platform::RemoveFile(path);
      return Found::kStale;
    }
    const int64_t pages_in_file = saved.TotalPageCount;
    std::vector<int32_t> added(static_cast<size_t>(added_count));
    if (added_count > 0) {
      std::vector<uint8_t> numbers(added.size() * 4);
      if (journal->ReadAt(added_at, numbers.data(), numbers.size()) != numbers.size()) {
        RaiseDamagedJournal(path);
      }
      for (size_t i = 0; i < added.size(); ++i) {
        added[i] = LoadLE<int32_t>(&numbers[4 * i]);
        // A negative number cannot name a page.
        if (added[i] < 0) RaiseDamagedJournal(path);
      }
    }
    // Every record is checked before the first write.
    for (int32_t i = 0; i < count; ++i) {
      uint8_t number[4];
      const int64_t at = kHeaderSize + int64_t{i} * (4 + page_size);
      if (journal->ReadAt(at, number, 4) != 4) RaiseDamagedJournal(path);
      const int32_t page_no = LoadLE<int32_t>(number);
      // A record outside the saved page count would write past the restored page area.
      if (page_no < 0 || page_no >= pages_in_file) RaiseDamagedJournal(path);
    }
    const int64_t needed = page_area + pages_in_file * page_size;
    // The file is at least large enough for the saved pages and no longer than the recorded
    // length, but is never grown toward that length. With page area 1024 and 100 pages of 4096,
    // needed is 410624: a current size of 300000 becomes 410624, and a current size of 500000 with
    // a recorded length of 450000 becomes 450000.
    database.SetSize(std::max(needed, std::min(length, database.GetSize())));
    EngineBuffer record(4 + page_size);
    for (int32_t i = 0; i < count; ++i) {
      const int64_t at = kHeaderSize + int64_t{i} * (4 + page_size);
      if (journal->ReadAt(at, record.data(), static_cast<size_t>(4 + page_size)) !=
          static_cast<size_t>(4 + page_size)) {
        RaiseDamagedJournal(path);
      }
      const int32_t page_no = LoadLE<int32_t>(record.data());
      const int64_t offset = page_area + int64_t{page_no} * page_size;
      // The counter is moved before the image goes back, so no process trusts a cached copy from
      // the undone commit.
      MoveCounterPastUndoneCommit(record.data() + 4);
      database.WriteBuffer(record.data() + 4, kRestoreWriteCode, offset, page_size);
    }
    for (int32_t page_no : added) {
      // Pages at or past the saved count lie outside the restored page area and are not stamped.
      if (page_no >= pages_in_file) continue;
      uint8_t mark[4];
      StoreLE<int32_t>(mark, kFreedPageMark);
      // Only the ModificationCount field is overwritten, so a later reclaim sees the page as
      // freed.
      database.WriteBuffer(mark, kRestoreWriteCode,
                           page_area + int64_t{page_no} * page_size +
                               PageHeaderLayout::kModificationCount,
                           4);
    }
    // The header is written after every page, which puts the ChangeCount and page count back as
    // they were before the commit.
    database.WriteBuffer(header + 32, kRestoreWriteCode, base, kSignatureHeaderSize);
    // The rollback reaches the device before the journal that could redo it is deleted.
    database.FlushFileBuffers();
    journal->Close();
    platform::RemoveFile(path);
    platform::SyncDirectoryOf(path);
    return Found::kRolledBack;
  } catch (const platform::OsError& e) {
    // OS failures anywhere, removal included, become journal errors; engine errors such as a
    // damaged journal pass through as they are.
    RaiseJournalError(path, e);
  }
}

}  // namespace qel
