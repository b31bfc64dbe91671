// TQELActiveSessionsFile; see active_sessions_file.h.
#include "engine/storage/pages/active_sessions_file.h"

#include <algorithm>
#include <vector>

#include "engine/codec/qel_exception.h"
#include "engine/core/values/cursor_lock_waits.h"
#include "engine/storage/pages/disk_page_manager.h"
#include "engine/storage/pages/page_header.h"
#include "platform/os/clock.h"

namespace qel {

int32_t TQELActiveSessionsFile::CreateFile(TQELDiskPageManager& pages, int32_t slots) {
  TQELInternalDBDirectAccessFile file(pages, kActiveSessionListPage);
  file.Create(slots);
  return file.StartPageNo();
}

void TQELActiveSessionsFile::Open(int32_t start_page_no) {
  auto file = std::make_unique<TQELInternalDBDirectAccessFile>(pages_, kActiveSessionListPage);
  file->Open(start_page_no);
  // The slot count is the stored size, capped by what the opened chain holds and clamped at 0, so
  // a negative stored size gives no slots.
  slots_ = std::max(std::min(file->GetSize(), file->FileSize()), 0);
  // file_ is set only after Open succeeded, so a failed open leaves IsOpen false.
  file_ = std::move(file);
}

TQELInternalDBDirectAccessFile& TQELActiveSessionsFile::Need() const {
  if (!file_) throw EQELException(20098, "Cannot lock sessions file");
  return *file_;
}

void TQELActiveSessionsFile::LockMutex() {
  TQELInternalDBDirectAccessFile& file = Need();
  // Up to `attempts` tries, with a sleep between tries but none after the last: 3 attempts sleep
  // twice. With 0 attempts the error is raised at once.
  const TQELLockWait wait = CursorLockWaits().file_retry;
  for (int32_t i = 0; i < wait.attempts; ++i) {
    if (file.LockFile()) return;
    if (i + 1 < wait.attempts) platform::Sleep(wait.SleepMs());
  }
  throw EQELException(20098, "Cannot lock sessions file");
}

void TQELActiveSessionsFile::UnlockMutex(int32_t code) {
  if (!Need().UnlockFile()) throw EQELException(code, "Cannot unlock sessions file");
}

int32_t TQELActiveSessionsFile::ConnectSession() {
  if (!pages_.MultiUser()) return 0;
  TQELInternalDBDirectAccessFile& file = Need();
  LockMutex();
  int32_t slot = -1;
  try {
    // A LockByte that fails means another handle holds that slot; the loop stops at the first byte
    // it gets.
    for (int32_t s = 0; s < slots_ && slot < 0; ++s) {
      if (file.LockByte(s)) slot = s;
    }
  } catch (...) {
    file.UnlockFile();
    throw;
  }
  if (slot < 0) {
    file.UnlockFile();
    throw EQELException(20094,
                        "Cannot connect session. Maximum connections quantity exceeded or "
                        "database is open in single-user mode");
  }
  // When the mutex cannot be let go, the slot byte is given back too, so the failed connect leaves
  // no slot held.
  if (!file.UnlockFile()) {
    file.UnlockByte(slot);
    throw EQELException(20093, "Cannot unlock sessions file");
  }
  return slot;
}

void TQELActiveSessionsFile::DisconnectSession(int32_t slot) {
  if (!pages_.MultiUser()) return;
  TQELInternalDBDirectAccessFile& file = Need();
  LockMutex();
  bool released = false;
  try {
    released = file.UnlockByte(slot);
  } catch (...) {
    file.UnlockFile();
    throw;
  }
  // A slot that could not be unlocked leaves the mutex released quietly, and 20095 is raised in
  // place of the unlock code.
  if (!released) {
    file.UnlockFile();
    throw EQELException(20095, "Cannot disconnect session");
  }
  UnlockMutex(20096);
}

bool TQELActiveSessionsFile::ClaimAllSlots() {
  TQELInternalDBDirectAccessFile& file = Need();
  LockMutex();
  bool claimed = false;
  try {
    // Nothing is taken when any slot byte is held anywhere, and nothing is taken when there are no
    // slots, so the answer is false.
    if (slots_ > 0 && !file.IsRegionLocked(0, slots_)) {
      std::vector<int32_t> taken;
      taken.reserve(static_cast<size_t>(slots_));
      for (int32_t s = 0; s < slots_; ++s) {
        if (file.LockByte(s)) taken.push_back(s);
      }
      claimed = static_cast<int32_t>(taken.size()) == slots_;
      // A partial claim keeps nobody out reliably: give it all back.
      if (!claimed) {
        for (int32_t s : taken) file.UnlockByte(s);
      }
    }
  } catch (...) {
    file.UnlockFile();
    throw;
  }
  UnlockMutex(20240);
  return claimed;
}

void TQELActiveSessionsFile::ReleaseAllSlots() {
  TQELInternalDBDirectAccessFile& file = Need();
  LockMutex();
  try {
    // Every byte is unlocked whether or not this handle held it; the results are ignored.
    for (int32_t s = 0; s < slots_; ++s) file.UnlockByte(s);
  } catch (...) {
    file.UnlockFile();
    throw;
  }
  UnlockMutex(20241);
}

}  // namespace qel
