// TQELActiveSessionsFile: the sessions file of a database, a direct internal
// file (page type 5) of N bytes whose contents are never read or written:
// stream position s is the lock byte of connection slot s, in use while some
// file handle holds it. A multi-user session owns one slot while it is
// connected; a single-user process claims all of them, so that neither a
// multi-user session nor another single-user writer can come in meanwhile.
// The first byte of the file's first page is the file's mutex: slot
// allocation and the claim test and take bytes only while holding it.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/storage/pages/direct_internal_file.h"

namespace qel {

class TQELDiskPageManager;

class TQELActiveSessionsFile {
 public:
  explicit TQELActiveSessionsFile(TQELDiskPageManager& pages) : pages_(pages) {}

  // Makes the file with `slots` bytes in the system session (the caller
  // commits) and answers its start page.
  static int32_t CreateFile(TQELDiskPageManager& pages, int32_t slots);

  void Open(int32_t start_page_no);
  void Close() { file_.reset(); }
  bool IsOpen() const { return file_ != nullptr; }
  // The size as stored, no more than the chain opened holds.
  int32_t SlotCount() const { return slots_; }

  // The first free slot, its byte kept locked; 0 without touching the file
  // when the database file is open exclusively. 20094 when every slot is in
  // use (or a single-user process claims them all).
  int32_t ConnectSession();
  // Gives the slot back (20095, 20096); nothing for an exclusive file.
  void DisconnectSession(int32_t slot);
  // Takes every slot when none is in use anywhere. True only when every
  // slot byte was had; otherwise whatever was taken goes back and the
  // answer is false (the process then works read-only).
  bool ClaimAllSlots();
  void ReleaseAllSlots();

 private:
  TQELInternalDBDirectAccessFile& Need() const;
  // The file's mutex with the retry loop; an engine error when it cannot
  // be had, since nothing may be tested or taken without it.
  void LockMutex();
  void UnlockMutex(int32_t code);

  TQELDiskPageManager& pages_;
  std::unique_ptr<TQELInternalDBDirectAccessFile> file_;
  int32_t slots_ = 0;
};

}  // namespace qel
