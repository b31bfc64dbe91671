// TQELFreeSpaceHost: what the free-space map needs of the database file it
// lives in, and no more: the signature header's page counts, map pages read
// and written straight in the file, the file's length, and the database
// lock byte under which all of it happens. The disk page manager is the
// host; the map never sees the page cache, sessions or commits.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>

#include "engine/codec/qel_exception.h"
#include "engine/storage/pages/database_header.h"

namespace qel {

class TQELPage;

class TQELFreeSpaceHost {
 public:
  virtual ~TQELFreeSpaceHost() = default;

  virtual void ReadSignatureHeader() = 0;
  virtual void WriteSignatureHeader(bool check_external_modification) = 0;
  virtual const TQELSignatureHeader& SignatureHeader() const = 0;
  virtual TQELSignatureHeader& MutableSignatureHeader() = 0;

  // A page object for a map page, with a zero-filled buffer.
  virtual std::unique_ptr<TQELPage> NewMapPage(int32_t page_no) = 0;
  // Plain transfers: map pages are never enciphered nor cached.
  virtual bool ReadMapPage(TQELPage& page) = 0;
  virtual void WriteMapPage(TQELPage& page) = 0;
  // Part of any page straight from the file (page headers, for checks).
  virtual void ReadPagePart(void* buffer, int32_t page_no, int32_t count,
                            int32_t offset_in_page) = 0;

  // GrowFile sets the file's length for the new page count; ShrinkFile
  // writes the header with the new count first, then cuts the file.
  virtual void GrowFile(int32_t pages) = 0;
  virtual void ShrinkFile(int32_t pages) = 0;
  virtual int64_t FileLength() = 0;
  virtual void SetFileLength(int64_t length) = 0;
  virtual int64_t PageAreaOffset() const = 0;
  virtual bool ReadOnly() const = 0;

  // The database lock byte, nested; see TQELDatabaseLockGuard.
  virtual bool LockDatabase() = 0;
  virtual void UnlockDatabase() = 0;
};

// Ends a lock guard's hold: a failed unlock is reported, unless the guarded
// code is already failing (its failure is the one to report). Guards record
// std::uncaught_exceptions() when they take their lock.
template <typename Unlock>
void UnlockAtScopeEnd(int exceptions_at_lock, Unlock&& unlock) {
  if (std::uncaught_exceptions() > exceptions_at_lock) {
    try {
      unlock();
    } catch (const EQELException&) {
    }
  } else {
    unlock();
  }
}

// Holds the database lock byte for its lifetime; raises `error_code`
// ("Database is locked") when the lock cannot be had within the retries.
class TQELDatabaseLockGuard {
 public:
  TQELDatabaseLockGuard(TQELFreeSpaceHost& host, int32_t error_code)
      : host_(host), exceptions_(std::uncaught_exceptions()) {
    if (!host_.LockDatabase()) throw EQELException(error_code, "Database is locked");
  }
  ~TQELDatabaseLockGuard() noexcept(false) {
    UnlockAtScopeEnd(exceptions_, [this] { host_.UnlockDatabase(); });
  }
  TQELDatabaseLockGuard(const TQELDatabaseLockGuard&) = delete;
  TQELDatabaseLockGuard& operator=(const TQELDatabaseLockGuard&) = delete;

 private:
  TQELFreeSpaceHost& host_;
  int exceptions_;
};

}  // namespace qel
